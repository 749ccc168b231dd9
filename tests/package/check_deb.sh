#!/usr/bin/env bash
# Builds the player's Debian package from this build tree into OUT_DIR and checks what a
# distribution's reviewer and a player would look at: lintian without an error, a warning or a
# tag that is not overridden with a reason, the control data, the file list, the desktop entry
# and AppStream metadata, hardened and stripped programs, and programs that run from an unpacked
# copy. The package stays in OUT_DIR for the install test. Usage: check_deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/*.deb)
[ "$(basename "$deb")" = "velmora-launcher_${version}_amd64.deb" ] || fail "unexpected file name $(basename "$deb")"

# lintian: every tag fails the test unless the package overrides it (with its reason).
if ! lintian --pedantic --display-info --display-experimental \
    --fail-on error,warning,info,pedantic,experimental \
    "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"; then
  cat "$work/lintian.txt" "$work/lintian.err" >&2
  fail "lintian found the tags above"
fi
cat "$work/lintian.txt"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velmora-launcher ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section is $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.example\>$ ]] || fail "Maintainer is $(field Maintainer)"
depends=$(field Depends)
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libzip4 bubblewrap xdg-dbus-proxy \
    'pkexec | sudo'; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# The long description as written, each line indented by one space, "." for a paragraph break.
diff -u <(sed 's/^/ /' "$source_dir/packaging/deb/description") <(field Description | tail -n +2) ||
  fail "the long description is not packaging/deb/description"

# Exactly these paths, nothing from the build or test tree, nor the operator's tool.
dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
./usr/bin/velmora-cli
./usr/bin/velmora-launcher
./usr/lib/velmora-launcher/install-update
./usr/lib/velmora-launcher/launcher
./usr/share/applications/com.velmora.launcher.desktop
./usr/share/doc/velmora-launcher/changelog.gz
./usr/share/doc/velmora-launcher/copyright
./usr/share/icons/hicolor/128x128/apps/com.velmora.launcher.png
./usr/share/icons/hicolor/256x256/apps/com.velmora.launcher.png
./usr/share/icons/hicolor/32x32/apps/com.velmora.launcher.png
./usr/share/lintian/overrides/velmora-launcher
./usr/share/man/man1/velmora-cli.1.gz
./usr/share/man/man1/velmora-launcher.1.gz
./usr/share/metainfo/com.velmora.launcher.metainfo.xml
./usr/share/polkit-1/actions/com.velmora.launcher.install-update.policy
./usr/share/velmora-launcher/update-key.pub
LIST
diff -u "$work/expected" "$work/files" || fail "the file list differs"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/com.velmora.launcher.desktop"
grep -q '^Keywords=.' "$root/usr/share/applications/com.velmora.launcher.desktop" ||
  fail "the desktop entry has no Keywords"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.velmora.launcher.metainfo.xml"
appstreamcli validate-tree --no-net "$root"

# The newest changelog entry and AppStream release are this version.
changelog_version=$(zcat "$root/usr/share/doc/velmora-launcher/changelog.gz" |
  dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version"
release=$(grep -o -m1 '<release version="[^"]*"' \
  "$root/usr/share/metainfo/com.velmora.launcher.metainfo.xml" | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the AppStream metadata's newest release is $release"
cmp -s "$root/usr/share/doc/velmora-launcher/copyright" "$source_dir/packaging/deb/copyright" ||
  fail "the copyright file is not packaging/deb/copyright"

[ -x "$root/usr/bin/velmora-launcher" ] || fail "velmora-launcher does not lead to a program"
[ "$(readlink -f "$root/usr/bin/velmora-launcher")" = "$root/usr/lib/velmora-launcher/launcher" ] ||
  fail "velmora-launcher leads elsewhere"

# Hardened and stripped: PIE, full RELRO, immediate binding, stack protector, fortified calls;
# no symbol table, debug information or compiler notes.
for program in usr/lib/velmora-launcher/launcher usr/lib/velmora-launcher/install-update \
    usr/bin/velmora-cli; do
  elf=$root/$program
  readelf -h "$elf" | grep -q 'Type:.*DYN' || fail "$program is not position-independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$elf" | grep -Eq '\(BIND_NOW\)|FLAGS_1.*\bNOW\b' || fail "$program does not bind now"
  readelf --dyn-syms -W "$elf" >"$work/syms"
  grep -q '__stack_chk_fail' "$work/syms" || fail "$program has no stack protector"
  grep -Eq '__[a-z0-9_]+_chk\b' <(grep -v __stack_chk_fail "$work/syms") ||
    fail "$program calls no fortified function"
  if readelf -SW "$elf" | grep -Eq '\.(symtab|debug_info|comment) '; then
    fail "$program was not stripped"
  fi
done

# The polkit action runs exactly the installed helper, so its prompt names the launcher.
policy=$root/usr/share/polkit-1/actions/com.velmora.launcher.install-update.policy
helper_path=$(grep -o '<annotate key="org.freedesktop.policykit.exec.path">[^<]*' "$policy" | cut -d'>' -f2)
[ "$helper_path" = /usr/lib/velmora-launcher/install-update ] ||
  fail "the polkit action runs '$helper_path'"
[ -x "$root$helper_path" ] || fail "the polkit action's program is not in the package"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" ||
  fail "the polkit policy is not well-formed XML"

# The helper's key is the one the launcher embeds, in a file of root's that only root may change.
key=usr/share/velmora-launcher/update-key.pub
embedded=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["updater"]["pubkey"])' \
  "$source_dir/manifest/launcher.json")
[ "$(base64 -w0 "$root/$key")" = "$embedded" ] || fail "$key is not the launcher's update key"
head -n1 "$root/$key" | grep -q '^untrusted comment: ' || fail "$key is not a minisign public key file"
dpkg-deb --contents "$deb" | grep -q "^-rw-r--r-- root/root .* \./$key\$" ||
  fail "$key is not root's, mode 0644: $(dpkg-deb --contents "$deb" | grep "$key")"
# Purging the package removes the helper's work folder, which holds nothing between runs.
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./postrm | grep -q 'rm -rf /var/cache/velmora-launcher' ||
  fail "the package's postrm does not remove /var/cache/velmora-launcher on purge"

# The unpacked command-line program answers from its built-in configuration.
answer=$("$root/usr/bin/velmora-cli" invoke get_config '{"key":"CLIENTS"}')
[ "$answer" = '{"ok":{"OpenGL":"velm"}}' ] || fail "velmora-cli answered $answer"
echo "check_deb: $(basename "$deb") is complete"
