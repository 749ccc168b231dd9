#!/bin/sh
# Fails on any clang-tidy finding in the tree's own sources, under the .clang-tidy files of the
# tree, with clang's thread-safety analysis on. Needs a configured and built tree
# (compile_commands.json, generated sources).
# Usage: scripts/check-tidy.sh [BUILD_DIR]   (default build/ci)
set -eu
cd "$(dirname "$0")/.."

build=${1:-build/ci}
log="$build/clang-tidy.log"
status=0
run-clang-tidy-16 -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wthread-safety \
  "^$(pwd)/(src|tests|bench|demo)/" >"$log" 2>&1 || status=$?
# A finding is a "file:line:column: warning|error:" line; a clang-tidy that could not run, or
# that crashed or was killed, leaves other lines. Show whichever explains the failure: the log
# stays in the build folder, which a CI run does not keep.
if grep -E -A3 ':[0-9]+:[0-9]+: (warning|error): ' "$log"; then
  status=1
elif [ "$status" -ne 0 ]; then
  grep -E 'terminated by signal|ASTMatcher: Processing|FunctionDecl|Unable to run|could not find|^error: ' \
    "$log" ||
    tail -n 60 "$log"
  # A known fault of this clang-tidy, which leaves the file unchecked.
  if grep -q 'terminated by signal' "$log"; then
    echo "clang-tidy crashed: its optional-access check (LLVM 16) fails on a structured binding" \
      "in a function that also reads an optional; bind by name there" >&2
  fi
fi
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (full output in $log)" >&2
fi
exit "$status"
