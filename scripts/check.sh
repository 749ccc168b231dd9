#!/bin/sh
# The checks beyond the test suites, run by CI after scripts/test.sh: clang-tidy over the tree's
# sources, on the ci build that test.sh made, then every fuzz target built and run briefly from
# its seeds.
# Usage: scripts/check.sh [--changed]
#   --changed  clang-tidy only on the sources changed since the merge base with main
set -eu
cd "$(dirname "$0")/.."

if [ ! -f build/ci/compile_commands.json ]; then
  echo "check: no ci build to check; run ./scripts/test.sh first" >&2
  exit 1
fi
./scripts/check-tidy.sh ${1:+"$1"} build/ci
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
