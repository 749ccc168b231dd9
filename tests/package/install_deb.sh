#!/usr/bin/env bash
# Installs the player's package on this machine the way a player does (apt-get install ./….deb),
# runs velmora-cli and the window program from their installed paths, then removes the package
# and checks that nothing of it is left. Packages the installation pulled in are removed again,
# so the machine ends as it began; a run that was killed half-way is cleaned up by the next.
# Needs root and an X display (the test runs it under xvfb-run). Exit 77: skipped.
# Usage: install_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
name=velmora-launcher
# Written before the installation and removed after the removal: a package found installed with
# this marker present was left by an interrupted run of this test, not installed by a person.
marker=/var/tmp/velmora-deb-install-test.marker

fail() { echo "install_deb: $*" >&2; exit 1; }
skip() { echo "install_deb: skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root, and this runs as $(id -un)"
[ -n "${DISPLAY:-}" ] || fail "no X display to start the launcher on"

# One run at a time on this machine.
exec 9>/tmp/velmora-deb-install-test.lock
flock 9

# A package system left broken by something else refuses every install; that is not this package's fault.
audit=$(dpkg --audit 2>&1 || true)
[ -z "$audit" ] || skip "dpkg reports an interrupted installation on this machine (dpkg --configure -a): $audit"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends)
status() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }
installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" {print $2}' | sort
}

case "$(status)" in
  "" | not-installed) rm -f "$marker" ;;
  *)
    [ -e "$marker" ] || skip "$name is installed on this machine, not by this test; left alone"
    echo "install_deb: removing the package an interrupted run left installed"
    "${apt[@]}" purge "$name" >/dev/null
    rm -f "$marker"
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb-install-XXXXXX")
launcher_pid=""
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  if [ -e "$marker" ]; then
    "${apt[@]}" purge "$name" >/dev/null 2>&1 || true
    [ ! -s "$work/pulled-in" ] || xargs -a "$work/pulled-in" "${apt[@]}" purge >/dev/null 2>&1 || true
    rm -f "$marker"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the machine has before: installed packages, and the folders the package shares.
installed_packages >"$work/before"
dpkg-deb --contents "$deb" | awk '{print $1, $6}' >"$work/contents"
while read -r mode path; do
  path=${path#.}
  path=${path%/}
  if [ "${mode:0:1}" = d ] && [ -n "$path" ] && [ -d "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/shared-dirs"

touch "$marker"
"${apt[@]}" install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
[ "$(status)" = installed ] || fail "the package is $(status) after the installation"
installed_packages | comm -13 "$work/before" - | grep -vx "$name" >"$work/pulled-in" || true
[ ! -s "$work/pulled-in" ] || echo "install_deb: the installation pulled in $(tr '\n' ' ' <"$work/pulled-in")"

# From the installed paths, for a user whose home is a scratch folder.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
[ "$(command -v velmora-cli)" = /usr/bin/velmora-cli ] || fail "velmora-cli is not /usr/bin/velmora-cli"
answer=$(/usr/bin/velmora-cli invoke get_config '{"key":"CLIENTS"}')
[ "$answer" = '{"ok":{"OpenGL":"velm"}}' ] || fail "the installed velmora-cli answered $answer"
[ "$(man -w velmora-launcher 2>/dev/null)" = /usr/share/man/man1/velmora-launcher.1.gz ] ||
  fail "man does not find velmora-launcher's page"

/usr/bin/velmora-launcher >"$work/launcher.log" 2>&1 &
launcher_pid=$!
window=""
for _ in $(seq 1 120); do
  kill -0 "$launcher_pid" 2>/dev/null || { cat "$work/launcher.log" >&2; fail "velmora-launcher ended before its window showed"; }
  for id in $(xwininfo -root -tree | awk '/"Velmora Launcher"/ {print $1}'); do
    if xprop -id "$id" _NET_WM_PID | grep -q "= $launcher_pid\$"; then window=$id; fi
  done
  [ -z "$window" ] || break
  sleep 0.5
done
[ -n "$window" ] || { cat "$work/launcher.log" >&2; fail "no window of the installed velmora-launcher appeared"; }
size=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
[ "$size" = 960x680 ] || fail "the window is $size, not 960x680"
echo "install_deb: the installed velmora-launcher shows its window ($window, $size)"
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=""

# Removal: the package, and what it pulled in, leave nothing behind.
"${apt[@]}" purge "$name" >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get purge failed"; }
[ ! -s "$work/pulled-in" ] || xargs -a "$work/pulled-in" "${apt[@]}" purge >>"$work/remove.log" 2>&1
rm -f "$marker"
case "$(status)" in "" | not-installed) ;; *) fail "the package is $(status) after its removal" ;; esac
installed_packages | diff -u "$work/before" - || fail "the installed packages differ from before"
left=""
while read -r mode path; do
  path=${path#.}
  path=${path%/}
  [ -n "$path" ] || continue
  if [ "${mode:0:1}" = d ] && grep -qxF "$path" "$work/shared-dirs"; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done <"$work/contents"
[ -z "$left" ] || fail "left behind:$left"
echo "install_deb: installed, ran and removed $(basename "$deb"); nothing of it is left"
