#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS (default 300): the extraction
# fuzzer over seeds made here and the ZIP corpus, the inflater over Deflate streams made by
# zlib. Findings land in build/fuzz/findings.
set -eu
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-300}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null
work=build/fuzz/run
rm -rf "$work" && mkdir -p "$work/zip" "$work/inflate" "$work/zip-seeds" "$work/inflate-seeds" \
  build/fuzz/findings

python3 tests/fuzz/make_seeds.py "$work/zip-seeds"
cp tests/data/zip-corpus/*.zip "$work/zip-seeds/"
head -c 200000 /usr/share/common-licenses/GPL-3 > "$work/text"
for method in Deflate64 BZip2 LZMA XZ; do
  7z a -tzip -bd -mm=$method "$work/zip-seeds/7z-$method.zip" "$work/text" >/dev/null
done
python3 - "$work/text" "$work/inflate-seeds" <<'PY'
import sys, zlib
text = open(sys.argv[1], "rb").read()
for level in (0, 1, 6, 9):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_RLE):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        data = c.compress(text[: 5000 * (level + 1)]) + c.flush()
        open(f"{sys.argv[2]}/l{level}s{strategy}", "wb").write(data)
PY

fuzz=build/fuzz/tests/fuzz
"$fuzz/extract_zip_fuzz" -max_total_time="$SECONDS_TO_RUN" -timeout=20 -rss_limit_mb=4096 \
  -dict=tests/fuzz/zip.dict -artifact_prefix=build/fuzz/findings/zip- -print_final_stats=1 \
  "$work/zip" "$work/zip-seeds"
"$fuzz/inflate_fuzz" -max_total_time="$SECONDS_TO_RUN" -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix=build/fuzz/findings/inflate- -print_final_stats=1 \
  "$work/inflate" "$work/inflate-seeds"
