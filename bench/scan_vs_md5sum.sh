#!/bin/sh
# Digesting a client-like tree (~3,000 files, ~1 GB, warm cache): read_local_files against
# md5sum in two parallel processes, on the same tree in the same run. Prints the medians, their
# ratio and the scan's peak resident memory. Usage: bench/scan_vs_md5sum.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
RUNS="${1:-7}"
BUILD=build/bench

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target scan_bench -j2 >/dev/null

TREE="$(mktemp -d "${TMPDIR:-/tmp}/velmora-scan-bench-XXXXXX")"
RESULTS="$(mktemp "${TMPDIR:-/tmp}/velmora-scan-bench-XXXXXX.json")"
trap 'rm -rf "$TREE" "$RESULTS"' EXIT INT TERM

python3 bench/make_tree.py "$TREE"
# Warm the page cache so both sides digest from memory.
find "$TREE" -type f -exec cat {} + >/dev/null

# xargs would hand every path to a single md5sum; -n keeps both processes busy to the end.
MD5SUM="find '$TREE' -type f -print0 | xargs -0 -P2 -n 32 md5sum >/dev/null"
BENCH="$BUILD/bench/scan_bench"
# The launcher's scan, and each way of digesting it can use, for comparison.
set -- -n md5sum "$MD5SUM" -n scan "$BENCH '$TREE' auto >/dev/null" \
  -n per-file "$BENCH '$TREE' per-file >/dev/null"
for engine in avx512 avx2; do
  if "$BENCH" "$TREE" "$engine" >/dev/null 2>&1; then
    set -- "$@" -n "$engine" "$BENCH '$TREE' $engine >/dev/null"
  fi
done
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$RESULTS" "$@" >/dev/null

PEAK_KB="$(/usr/bin/time -v "$BENCH" "$TREE" 2>&1 >/dev/null |
  sed -n 's/.*Maximum resident set size (kbytes): //p')"
BYTES="$(du -sb "$TREE" | cut -f1)"

python3 - "$RESULTS" "$BYTES" "$PEAK_KB" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
peak_mib = int(sys.argv[3]) / 1024
md5sum = results.pop("md5sum")
print(f"{'md5sum -P2':<12} median {md5sum:6.3f} s  {size / md5sum / 1e9:5.2f} GB/s")
for name, median in results.items():
    print(f"{name:<12} median {median:6.3f} s  {size / median / 1e9:5.2f} GB/s  "
          f"ratio {md5sum / median:4.2f}x")
print(f"ratio of the launcher's scan (md5sum / scan): {md5sum / results['scan']:.2f}x "
      "(target at least 1.5x)")
print(f"scan peak resident memory: {peak_mib:.1f} MiB (target below 64 MiB)")
PY
