#!/bin/sh
# Installs what is needed, checks the formatting, builds with warnings as errors, runs every test
# suite, checks the sources with clang-tidy, and runs each fuzz target briefly from its seeds.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/check-format.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
./scripts/check-tidy.sh build/ci
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
