#!/usr/bin/env bash
# The HD map synchronisation of a fresh installation: ~300 MB in 400 atlas files of 16 KiB to
# 4 MiB (incompressible, like packed images), published with velmora-publish and served by it
# on loopback, the client itself already current, against the standard tools on the same files
# in the same run:
#   velmora-cli sync  vs  one curl for all files (one connection) + md5sum -c
#                     vs  the same + sync -d of the files (flushed to disk, as the launcher
#                         flushes them before it marks the revision complete)
# Prints medians and ratios. RUNS=n sets the number of runs (default 5); CLI=path times another
# build of velmora-cli on the same data (to compare two versions of the launcher).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
BUILD=build/bench

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
  -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target velmora-cli velmora-publish >/dev/null
cli=${CLI:-$PWD/$BUILD/src/cli/velmora-cli}
publish=$PWD/$BUILD/src/publish/velmora-publish

# On the disk, not in memory: flushing a tmpfs costs nothing.
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/velmora-hdmap-bench-XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

python3 - "$work/atlas" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(20240601)
raw = [2 ** rng.uniform(14, 22) for _ in range(400)]
scale = 300e6 / sum(raw)
pool = rng.randbytes(8 << 20)
for i, r in enumerate(raw):
    size = min(len(pool), max(1, int(r * scale)))
    start = rng.randrange(len(pool) - size + 1)
    with open(os.path.join(root, f"region-{i:03}.atlas"), "wb") as f:
        f.write(pool[start:start + size])
PY
mkdir -p "$work/client"
printf '#!/bin/sh\n' >"$work/client/velm"
"$publish" client "$work/client" "$work/site/client" >/dev/null
"$publish" hdmap "$work/atlas" "$work/site/hdmap" --rev r1 >/dev/null
echo "HD map: $(du -sh "$work/atlas" | cut -f1) in $(ls "$work/atlas" | wc -l) files"
rm -rf "$work/atlas"

"$publish" serve "$work/site" --port 0 >"$work/serve.out" 2>/dev/null &
server=$!
for _ in $(seq 100); do grep -q '^Serving' "$work/serve.out" && break; sleep 0.1; done
port=$(sed -n 's/^Serving .* at http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.out")
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
base=http://127.0.0.1:$port

# curl's list of addresses and files, and md5sum's list of digests.
python3 - "$work" "$base" <<'PY'
import json, sys
work, base = sys.argv[1], sys.argv[2]
latest = json.load(open(f"{work}/site/hdmap/latest.json"))
with open(f"{work}/curl.cfg", "w") as cfg, open(f"{work}/sums", "w") as sums:
    for name, entry in sorted(latest["files"].items()):
        cfg.write(f'url = "{base}/hdmap/{latest["rev"]}/{name}?hash={entry["hash"]}"\n')
        cfg.write(f'output = "{name}"\n')
        sums.write(f"{entry['hash']}  {name}\n")
PY

cat >"$work/config.json" <<JSON
{"S3_CDN_URL": {"linux": "$base/client"}, "HDMAP_CDN_URL": "$base/hdmap",
 "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
player=$work/player
sync="env XDG_DATA_HOME=$player/data HOME=$player $cli --config $work/config.json sync >/dev/null 2>&1"
eval "$sync"  # the client, once: every timed run finds it current
hdmap=$player/data/Velmora/velm/data/hdmap
[ "$(cat "$hdmap/atlas.json")" = '{"rev":"r1"}' ] || { echo "the HD map was not synchronised" >&2; exit 1; }
out=$work/out
fetch="cd $out && curl -sSf -K $work/curl.cfg && md5sum -c --quiet $work/sums"

hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/times.json" \
  --prepare "rm -rf $hdmap $out && mkdir -p $out && sync" \
  -n sync "$sync" \
  -n curl+md5sum "$fetch" \
  -n curl+md5sum+sync "$fetch && sync -d $out/*" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"HD map sync {m['sync']:.2f} s; curl + md5sum -c {m['curl+md5sum']:.2f} s;"
      f" the same + sync -d {m['curl+md5sum+sync']:.2f} s (medians)")
print(f"  sync / (curl + md5sum): {m['sync'] / m['curl+md5sum']:.2f}")
print(f"  sync / (curl + md5sum + sync -d): {m['sync'] / m['curl+md5sum+sync']:.2f}")
print(f"  what flushing costs the tools: {m['curl+md5sum+sync'] / m['curl+md5sum']:.2f}")
PY
