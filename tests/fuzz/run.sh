#!/bin/sh
# Builds the fuzz targets with clang and runs them one after another, each for SECONDS (default
# 300) from its seeds, at the lowest priority; REGEX picks targets by name. Then prints, for each
# target, the inputs run and the edges its grown corpus covers in each source file it reaches.
# Logs land in build/fuzz/logs, findings in build/fuzz/findings, the grown corpus in
# build/fuzz/tests/fuzz/corpus. usage: run.sh [SECONDS [REGEX]]
set -eu
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-300}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
fuzz=build/fuzz/tests/fuzz
logs=build/fuzz/logs
mkdir -p "$logs"
targets=$(ctest --preset fuzz -N ${2:+-R "$2"} | sed -n 's/^ *Test *#[0-9]*: //p')
failed=""
for target in $targets; do
  echo "== $target, $SECONDS_TO_RUN s"
  VELMORA_FUZZ_SECONDS=$SECONDS_TO_RUN nice -n 19 ctest --preset fuzz -j1 --verbose \
    --timeout $((SECONDS_TO_RUN + 600)) -R "^$target\$" >"$logs/$target.log" 2>&1 ||
    failed="$failed $target"
  grep -E 'DONE|stat::number_of_executed_units|stat::average_exec_per_sec|==ERROR|SUMMARY' \
    "$logs/$target.log" | sed 's/^[0-9]*: //' || true
  # Every input of the grown corpus run once more, with the edges it reaches per source file.
  nice -n 19 "$fuzz/$target" -runs=0 -print_coverage=1 "$fuzz/corpus/$target" 2>&1 |
    awk -v root="$(pwd)/" '
      /^(UN)?COVERED_FUNC:/ {
        file = $NF; sub(/:[0-9]+$/, "", file)
        while (sub(/\/[^\/.][^\/]*\/\.\.\//, "/", file)) {}  # build/fuzz/../../src → src
        if (index(file, root "src/") != 1) next
        file = substr(file, length(root) + 1)
        split($5, e, "/"); covered[file] += e[1]; total[file] += e[2]
      }
      END { for (f in total) if (covered[f] > 0) printf "  %-44s %5d / %5d edges\n", f, covered[f], total[f] }' |
    sort
done
[ -z "$failed" ] || { echo "findings in:$failed (see $logs and build/fuzz/findings)"; exit 1; }
