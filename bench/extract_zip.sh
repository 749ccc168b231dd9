#!/bin/sh
# Unpacking a ~1 GB Deflate archive of ~3,000 files into an empty folder: extract_zip against
# unzip, bsdtar and 7z on the same archive in the same run. Prints the median of each and the
# ratio (their time / ours; above 1 means we are faster). RUNS=n sets the number of runs.
set -eu
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON \
  -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j2 --target extract_zip_bench >/dev/null
ours=$PWD/build/bench/bench/extract_zip_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
python3 bench/make_tree.py "$work/tree"
(cd "$work/tree" && zip -q -r -6 "$work/archive.zip" .)
rm -rf "$work/tree"
echo "archive: $(du -h "$work/archive.zip" | cut -f1), $(unzip -Z1 "$work/archive.zip" | wc -l) entries"

# Our output must be unzip's, file for file.
"$ours" "$work/archive.zip" "$work/check-ours"
unzip -q "$work/archive.zip" -d "$work/check-unzip"
diff -r "$work/check-ours" "$work/check-unzip" >/dev/null
rm -rf "$work/check-ours" "$work/check-unzip"

out=$work/out
hyperfine --runs "$RUNS" --warmup 1 --style basic --prepare "rm -rf $out && mkdir $out && sync" \
  --export-json "$work/times.json" \
  -n extract_zip "$ours $work/archive.zip $out" \
  -n unzip "unzip -q -o $work/archive.zip -d $out" \
  -n bsdtar "bsdtar -xf $work/archive.zip -C $out" \
  -n 7z "7z x -y -bd -o$out $work/archive.zip" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ours = results.pop("extract_zip")
print(f"extract_zip median {ours:.2f} s")
for name, median in results.items():
    print(f"{name:>7} median {median:.2f} s   ratio {median / ours:.2f}")
print(f"fastest standard tool / extract_zip: {min(results.values()) / ours:.2f}")
PY
