#!/bin/sh
# Installs what is needed, builds with warnings as errors, and runs every test suite.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
