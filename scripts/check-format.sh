#!/bin/sh
# Fails when clang-format would change any C or C++ file of the tree (the style is .clang-format).
set -eu
cd "$(dirname "$0")/.."

git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
