#!/bin/sh
# Installs, with apt, everything the build, the tests, the benchmarks and the demo need
# on a fresh Debian 12 machine. Safe to run again: apt skips what is already there.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git
  clang clang-tidy-16 clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev ca-certificates openssl
  libzip-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libisal-dev libdeflate-dev
  nlohmann-json3-dev libfmt-dev libcli11-dev libexpected-dev libcpp-httplib-dev
  libsodium-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev
  esbuild nodejs
  xvfb xauth x11-utils xdotool webkit2gtk-driver bubblewrap xdg-dbus-proxy dbus-x11 imagemagick
  p7zip-full unzip zip libarchive-tools minisign
  python3 hyperfine time curl nginx-light
  dpkg-dev desktop-file-utils lintian scdoc appstream man-db
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# An installation cut off half-way (a killed apt, a machine that stopped) leaves dpkg refusing
# every later install; finish what was configured and reinstall what was left half-unpacked.
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
  echo "install-deps: repairing an interrupted package installation" >&2
  $SUDO dpkg --configure -a
  broken=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk 'substr($1, 2, 1) ~ /[HUFWt]/ || substr($1, 3, 1) == "R" {print $2}')
  if [ -n "$broken" ]; then
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --reinstall --no-install-recommends $broken
  fi
fi

if [ -n "$missing" ]; then
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
