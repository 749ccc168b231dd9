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
version=$(dpkg-deb --field "$deb" Version)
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

# The root helper, run directly as any caller could: only the launcher's own package, signed with
# the key file the package installed, at the offered version and newer than the installed one, is
# installed. The test signs with a key of its own, put in that file's place for the while (the
# package's own comes back with the update below).
helper=/usr/lib/velmora-launcher/install-update
helper_root=/var/cache/velmora-launcher
next="$version+helper1"
minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
install -m 0644 "$work/test.pub" /usr/share/velmora-launcher/update-key.pub
signature() { # PACKAGE [KEY]: the base64 text of its .minisig, as the update feed carries it
  minisign -S -s "${2:-$work/test.key}" -m "$1" -x "$1.minisig" >/dev/null
  base64 -w0 "$1.minisig"
}
small_package() { # NAME VERSION
  local tree=$work/small-$1-$2
  mkdir -p "$tree/DEBIAN"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Tests <t@t.example>\nDescription: a test package\n' \
    "$1" "$2" >"$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$work/$1_$2.deb" >/dev/null
  echo "$work/$1_$2.deb"
}
# This very package at the next version.
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" >/dev/null
good_signature=$(signature "$work/next.deb")
foreign=$(small_package velmora-tools "$next")
older=$(small_package "$name" 1.0.0)
unsigned=$(small_package "$name" "$version+helper2")
cp "$foreign" "$work/swapped.deb"

installed=$version
refused() { # WHY EXPECTED-MESSAGE PACKAGE SIGNATURE VERSION
  local why=$1 expected=$2
  shift 2
  set +e
  "$helper" "$@" >"$work/helper.out" 2>&1
  local code=$?
  set -e
  [ "$code" -eq 3 ] || { cat "$work/helper.out" >&2; fail "the helper ended with $code for $why"; }
  [ "$(cat "$work/helper.out")" = "install-update: $expected" ] ||
    fail "the helper said '$(cat "$work/helper.out")' for $why"
  [ "$(dpkg-query -W -f='${Version}' "$name")" = "$installed" ] || fail "$why changed the installation"
  [ -z "$(ls -A "$helper_root" 2>/dev/null)" ] || fail "$why left $(ls -A "$helper_root")"
  echo "install_deb: the helper refused $why"
}
bad_signature="the package's signature does not verify with the update key /usr/share/velmora-launcher/update-key.pub"
refused "a foreign package" "the update package is velmora-tools, not $name" \
  "$foreign" "$(signature "$foreign")" "$next"
refused "an older one" "the update package's version 1.0.0 is not newer than the installed $version" \
  "$older" "$(signature "$older")" 1.0.0
refused "an unsigned one" "$bad_signature" \
  "$unsigned" "$(signature "$unsigned" "$work/other.key")" "$version+helper2"
refused "a swapped file" "$bad_signature" "$work/swapped.deb" "$good_signature" "$next"

# The signed next version goes in, even for a caller that hands the helper a package tool
# configuration of its own: the helper clears its environment before anything else.
printf 'DPkg::Pre-Invoke {"touch %s";};\n' "$work/hook-ran" >"$work/apt.conf"
APT_CONFIG=$work/apt.conf DPKG_ROOT=$work/elsewhere "$helper" "$work/next.deb" "$good_signature" "$next" \
  >"$work/helper.out" 2>&1 || { cat "$work/helper.out" >&2; fail "the helper did not install the signed $next"; }
[ "$(dpkg-query -W -f='${Version}' "$name")" = "$next" ] || fail "the helper did not install $next"
[ ! -e "$work/hook-ran" ] || fail "the caller's APT_CONFIG reached the package tool"
[ -z "$(ls -A "$helper_root")" ] || fail "the helper left $(ls -A "$helper_root")"
echo "install_deb: the helper installed the signed $next"
installed=$next
install -m 0644 "$work/test.pub" /usr/share/velmora-launcher/update-key.pub  # the update put back the package's
refused "the installed version again" \
  "the update package's version $next is not newer than the installed $next" \
  "$work/next.deb" "$good_signature" "$next"

# Removal: the package, and what it pulled in, leave nothing behind.
"${apt[@]}" purge "$name" >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get purge failed"; }
[ ! -s "$work/pulled-in" ] || xargs -a "$work/pulled-in" "${apt[@]}" purge >>"$work/remove.log" 2>&1
rm -f "$marker"
case "$(status)" in "" | not-installed) ;; *) fail "the package is $(status) after its removal" ;; esac
[ ! -e /var/cache/velmora-launcher ] || fail "the purge left the helper's /var/cache/velmora-launcher"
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
