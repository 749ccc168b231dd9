#!/bin/sh
# Runs one fuzz target from its seeds for $VELMORA_FUZZ_SECONDS (default 5), with a fresh
# working corpus so the seeds stay as made. usage: fuzz_one.sh FUZZER SEEDS CORPUS [OPTION…]
set -eu
fuzzer=$1 seeds=$2 corpus=$3
shift 3
rm -rf "$corpus" && mkdir -p "$corpus"
exec "$fuzzer" -max_total_time="${VELMORA_FUZZ_SECONDS:-5}" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 "$@" "$corpus" "$seeds"
