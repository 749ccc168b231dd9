#!/usr/bin/env bash
# Builds the player's Debian package from this build tree and checks what a player would get:
# the control data, the file list, the desktop entry, and programs that run from an unpacked
# copy. Usage: check_deb.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
[ "$(basename "$deb")" = velmora-launcher_2.0.1_amd64.deb ] || fail "unexpected file name $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velmora-launcher ] || fail "Package is $(field Package)"
[ "$(field Version)" = 2.0.1 ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libzip4 bubblewrap xdg-dbus-proxy; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
grep -q '\bpkexec\b' <<<"$(field Recommends)" || fail "Recommends lacks pkexec"

# Exactly these paths, nothing from the build or test tree.
dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
./usr/bin/velmora-cli
./usr/bin/velmora-launcher
./usr/lib/velmora-launcher/launcher
./usr/share/applications/com.velmora.launcher.desktop
./usr/share/icons/hicolor/128x128/apps/com.velmora.launcher.png
./usr/share/icons/hicolor/256x256/apps/com.velmora.launcher.png
./usr/share/icons/hicolor/32x32/apps/com.velmora.launcher.png
LIST
diff -u "$work/expected" "$work/files" || fail "the file list differs"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/com.velmora.launcher.desktop"
[ -x "$root/usr/bin/velmora-launcher" ] || fail "velmora-launcher does not lead to a program"
[ "$(readlink -f "$root/usr/bin/velmora-launcher")" = "$root/usr/lib/velmora-launcher/launcher" ] ||
  fail "velmora-launcher leads elsewhere"
file_type=$(od -An -c -N4 "$root/usr/lib/velmora-launcher/launcher" | tr -d ' ')
[ "$file_type" = 177ELF ] || fail "the window program is not an executable"
if readelf -S "$root/usr/lib/velmora-launcher/launcher" | grep -q '\.debug_info'; then
  fail "the window program was not stripped"
fi

# The unpacked command-line program answers from its built-in configuration.
answer=$("$root/usr/bin/velmora-cli" invoke get_config '{"key":"CLIENTS"}')
[ "$answer" = '{"ok":{"OpenGL":"velm"}}' ] || fail "velmora-cli answered $answer"
echo "check_deb: $(basename "$deb") is complete"
