#!/bin/sh
# Installs, with apt, everything the build, the tests, the benchmarks and the demo need
# on a fresh Debian 12 machine. Safe to run again: apt skips what is already there.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git lld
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

# The S3-compatible server the upload tests and the demo run on loopback: s3rver from the npm
# registry, at the versions of tests/s3server/package-lock.json, into tests/s3server. Without
# it those tests skip and the demo serves its folder directly, so a failure here only warns.
s3server="$(cd "$(dirname "$0")/.." && pwd)/tests/s3server"
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends npm || true
fi
if [ ! -f "$s3server/node_modules/.package-lock.json" ] ||
  [ "$s3server/package-lock.json" -nt "$s3server/node_modules/.package-lock.json" ]; then
  if ! (cd "$s3server" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    echo "install-deps: could not install s3rver into $s3server (npm ci failed)" >&2
  fi
fi

# The accessibility checker the end-to-end tests inject into the real window: axe-core from the
# npm registry, at the version of tests/e2e/package-lock.json, into tests/e2e.
e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [ ! -f "$e2e/node_modules/.package-lock.json" ] ||
  [ "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]; then
  if ! (cd "$e2e" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    echo "install-deps: could not install axe-core into $e2e (npm ci failed)" >&2
  fi
fi
