#!/usr/bin/env bash
# Unpacking a ~1 GB Deflate archive of ~3,000 files into an empty folder: extract_zip against
# unzip, bsdtar and 7z on the same archive in the same run. Prints the median of each and the
# ratio (their time / ours; above 1 means we are faster). RUNS=n sets the number of runs;
# BASELINE_CLI=path (an older build, with its bench programs beside it) or BASELINE_BENCH=path
# (an older extract_zip_bench itself) times the older extract_zip beside this one and prints the
# ratio between the two.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build extract_zip_bench
bench_baseline extract_zip_bench
ours=$PWD/$BUILD/bench/extract_zip_bench
bench_work velmora-extract-bench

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
runs=(-n extract_zip "$ours $work/archive.zip $out")
[ -z "$baseline_program" ] || runs+=(-n baseline "$baseline_program $work/archive.zip $out")
hyperfine --runs "$RUNS" --warmup 1 --style basic --prepare "rm -rf $out && mkdir $out && sync" \
  --export-json "$work/times.json" "${runs[@]}" \
  -n unzip "unzip -q -o $work/archive.zip -d $out" \
  -n bsdtar "bsdtar -xf $work/archive.zip -C $out" \
  -n 7z "7z x -y -bd -o$out $work/archive.zip" >/dev/null

python3 - "$work/times.json" "$RUNS" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"medians of {sys.argv[2]} runs")
ours = results.pop("extract_zip")
baseline = results.pop("baseline", None)
print(f"extract_zip median {ours:.2f} s")
for name, median in results.items():
    print(f"{name:>7} median {median:.2f} s   ratio {median / ours:.2f}")
print(f"fastest standard tool / extract_zip: {min(results.values()) / ours:.2f}")
if baseline is not None:
    print(f"baseline build's extract_zip median {baseline:.2f} s; extract_zip / baseline: {ours / baseline:.2f}")
PY
