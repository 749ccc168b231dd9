#!/bin/sh
# Builds the fuzz targets with clang and runs the extraction fuzzer for SECONDS (default 300)
# over seeds made here and the ZIP corpus; findings land in build/fuzz/findings.
set -eu
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-300}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target extract_zip_fuzz >/dev/null
work=build/fuzz/run
rm -rf "$work" && mkdir -p "$work/corpus" build/fuzz/findings
python3 tests/fuzz/make_seeds.py "$work/seeds"
cp tests/data/zip-corpus/*.zip "$work/seeds/"
build/fuzz/tests/fuzz/extract_zip_fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=20 \
  -rss_limit_mb=4096 -dict=tests/fuzz/zip.dict -artifact_prefix=build/fuzz/findings/ \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
