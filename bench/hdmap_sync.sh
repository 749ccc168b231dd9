#!/usr/bin/env bash
# The HD map synchronisation of a fresh installation: ~60 MB in 600 atlas files of 4 KiB to
# 1 MiB (incompressible, like packed images), published with velmora-publish and served by it
# on loopback, the client itself already current, against the standard tools on the same files
# in the same run, at 0 ms and at 50 ms round trip (at 50 ms every command goes through one
# latency_proxy in front of the server):
#   velmora-cli sync  vs  curl -Z --parallel-max 8 of all files + md5sum -c
#                     vs  one curl for all files (one connection) + md5sum -c
#                     vs  the same + sync -d of the files (flushed to disk, as the launcher
#                         flushes them before it marks the revision complete)
# Prints medians and ratios. RUNS=n sets the number of runs (default 5); CLI=path times another
# build of velmora-cli in place of this one; BASELINE_CLI=path times another build beside it
# (an older version of the launcher) and prints the ratio between the two.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build
bench_baseline
# On the disk, not in memory: flushing a tmpfs costs nothing.
bench_work velmora-hdmap-bench "${BENCH_DIR:-$PWD/build}"

python3 - "$work/atlas" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(20240601)
raw = [2 ** rng.uniform(12, 20) for _ in range(600)]
scale = 60e6 / sum(raw)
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

bench_serve "$work/site"
base=http://127.0.0.1:$port

# md5sum's list of digests; curl's list of addresses and files for each round trip's port.
declare -A linked
for rtt in "${ROUND_TRIPS[@]}"; do link_port "linked[$rtt]" "$port" "$rtt"; done
python3 - "$work" "${linked[@]/#/http://127.0.0.1:}" <<'PY'
import json, sys
work, bases = sys.argv[1], sys.argv[2:]
latest = json.load(open(f"{work}/site/hdmap/latest.json"))
files = sorted(latest["files"].items())
with open(f"{work}/sums", "w") as sums:
    sums.writelines(f"{entry['hash']}  {name}\n" for name, entry in files)
for base in bases:
    with open(f"{work}/curl-{base.rsplit(':', 1)[1]}.cfg", "w") as cfg:
        for name, entry in files:
            cfg.write(f'url = "{base}/hdmap/{latest["rev"]}/{name}?hash={entry["hash"]}"\n')
            cfg.write(f'output = "{name}"\n')
PY

player=$work/player
hdmap=$player/data/Velmora/velm/data/hdmap
out=$work/out
sync_command() {  # CLI ROUND_TRIP
  echo "env XDG_DATA_HOME=$player/data HOME=$player $1 --config $work/config-$2.json sync >/dev/null 2>&1"
}
runs=()
for rtt in "${ROUND_TRIPS[@]}"; do
  base=http://127.0.0.1:${linked[$rtt]}
  cat >"$work/config-$rtt.json" <<JSON
{"S3_CDN_URL": {"linux": "$base/client"}, "HDMAP_CDN_URL": "$base/hdmap",
 "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
  cfg=$work/curl-${linked[$rtt]}.cfg
  fetch="cd $out && curl -sSf -K $cfg && md5sum -c --quiet $work/sums"
  runs+=(-n "sync@$rtt" "$(sync_command "$cli" "$rtt")")
  [ -z "$baseline" ] || runs+=(-n "baseline@$rtt" "$(sync_command "$baseline" "$rtt")")
  runs+=(-n "curl-Z+md5sum@$rtt" "cd $out && curl -sSf -Z --parallel-max 8 -K $cfg && md5sum -c --quiet $work/sums")
  runs+=(-n "curl+md5sum@$rtt" "$fetch" -n "curl+md5sum+sync@$rtt" "$fetch && sync -d $out/*")
done
# The client, once: every timed run finds it current.
eval "$(sync_command "$cli" 0)"
[ "$(cat "$hdmap/atlas.json")" = '{"rev":"r1"}' ] || { echo "the HD map was not synchronised" >&2; exit 1; }

hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/times.json" \
  --prepare "rm -rf $hdmap $out && mkdir -p $out && sync" "${runs[@]}" >/dev/null

python3 - "$work/times.json" "${ROUND_TRIPS[@]}" <<'PY'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for rtt in sys.argv[2:]:
    sync, parallel = m[f"sync@{rtt}"], m[f"curl-Z+md5sum@{rtt}"]
    serial, flushed = m[f"curl+md5sum@{rtt}"], m[f"curl+md5sum+sync@{rtt}"]
    print(f"at {rtt} ms round trip: HD map sync {sync:.2f} s; curl -Z + md5sum -c {parallel:.2f} s;"
          f" one curl + md5sum -c {serial:.2f} s; the same + sync -d {flushed:.2f} s (medians)")
    print(f"  sync / (curl -Z + md5sum): {sync / parallel:.2f}" + (" (target at most 1.2)" if rtt != "0" else ""))
    print(f"  sync / (curl + md5sum): {sync / serial:.2f}")
    print(f"  sync / (curl + md5sum + sync -d): {sync / flushed:.2f}")
    print(f"  what flushing costs the tools: {flushed / serial:.2f}")
    if f"baseline@{rtt}" in m:
        old = m[f"baseline@{rtt}"]
        print(f"  baseline build {old:.2f} s; sync / baseline: {sync / old:.2f}"
              + (" (target at most 1.0)" if rtt == "0" else ""))
PY
