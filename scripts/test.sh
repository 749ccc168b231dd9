#!/bin/sh
# Installs what is needed, checks the formatting, builds with warnings as errors and runs every
# test suite. clang-tidy and the fuzz targets are scripts/check.sh, which CI runs after this.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/check-format.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
