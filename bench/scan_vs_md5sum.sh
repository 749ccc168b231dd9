#!/usr/bin/env bash
# Digesting a client-like tree (~3,000 files, ~1 GB, warm cache): read_local_files against
# md5sum in two parallel processes, on the same tree in the same run. Prints the medians, their
# ratio and the scan's peak resident memory. Usage: bench/scan_vs_md5sum.sh [RUNS] (or RUNS=n;
# default 7). BASELINE_CLI=path (an older build, with its bench programs beside it) or
# BASELINE_BENCH=path (an older scan_bench itself) times the older scan beside this one and
# prints the ratio between the two.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-${RUNS:-7}}
source bench/preamble.sh
bench_build scan_bench
bench_baseline scan_bench
bench_work velmora-scan-bench

tree=$work/tree
python3 bench/make_tree.py "$tree"
# Warm the page cache so both sides digest from memory.
find "$tree" -type f -exec cat {} + >/dev/null

# xargs would hand every path to a single md5sum; -n keeps both processes busy to the end.
md5sum_tree="find '$tree' -type f -print0 | xargs -0 -P2 -n 32 md5sum >/dev/null"
scan=$PWD/$BUILD/bench/scan_bench
# The launcher's scan, and each way of digesting it can use, for comparison.
runs=(-n md5sum "$md5sum_tree" -n scan "$scan '$tree' auto >/dev/null"
  -n per-file "$scan '$tree' per-file >/dev/null")
[ -z "$baseline_program" ] || runs+=(-n baseline "$baseline_program '$tree' auto >/dev/null")
for engine in avx512 avx2; do
  if "$scan" "$tree" "$engine" >/dev/null 2>&1; then
    runs+=(-n "$engine" "$scan '$tree' $engine >/dev/null")
  fi
done
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$work/times.json" "${runs[@]}" >/dev/null

peak_kb=$(/usr/bin/time -f %M "$scan" "$tree" 2>&1 >/dev/null | tail -n 1)
bytes=$(du -sb "$tree" | cut -f1)

python3 - "$work/times.json" "$bytes" "$peak_kb" "$RUNS" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
peak_mib = int(sys.argv[3]) / 1024
print(f"medians of {sys.argv[4]} runs")
md5sum = results.pop("md5sum")
baseline = results.pop("baseline", None)
print(f"{'md5sum -P2':<12} median {md5sum:6.3f} s  {size / md5sum / 1e9:5.2f} GB/s")
for name, median in results.items():
    print(f"{name:<12} median {median:6.3f} s  {size / median / 1e9:5.2f} GB/s  "
          f"ratio {md5sum / median:4.2f}x")
print(f"ratio of the launcher's scan (md5sum / scan): {md5sum / results['scan']:.2f}x "
      "(target at least 1.5x)")
if baseline is not None:
    print(f"baseline build's scan median {baseline:6.3f} s; scan / baseline: {results['scan'] / baseline:.2f}")
print(f"scan peak resident memory: {peak_mib:.1f} MiB (target below 64 MiB)")
PY
