#!/usr/bin/env bash
# Updates of a ~1 GB client of ~3,000 files, published with velmora-publish and hosted by nginx
# on loopback (a static host, as operators use), in one run:
#   delta update:  1 % of the files changed (spread over the archive), one new, one removed;
#                  velmora-cli sync from version 1 with the manifest's "archive_index", against
#                  the same sync of the same change with the key taken out (the whole archive).
#                  Bytes the server sent against the changed entries' compressed size plus the
#                  central directory; wall time against the whole-archive update.
#                  Timed at 0 ms and at 50 ms round trip (at 50 ms through one latency_proxy in
#                  front of nginx), with curl of one file of the changed entries' size (one
#                  full transfer of the changed bytes) over the same link.
#   cut transfer:  a fresh install whose archive transfer a relay cuts at 80 %; the bytes the
#                  whole run received against the archive's size.
# Prints medians and ratios. RUNS=n sets the number of runs (default 5); CLI=path times another
# build of velmora-cli in place of this one; BASELINE_CLI=path times another build beside it (an
# older version of the launcher, from its own installation of version 1) on the same update of
# the publication with the key, and prints the ratio between the two.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build
bench_baseline

relay=""
bench_on_exit() {
  if [ -n "$relay" ]; then kill "$relay" 2>/dev/null || true; wait "$relay" 2>/dev/null || true; fi
}
bench_work velmora-delta-bench

# Version 1, then version 2: 1 % of the files get a new stretch of 4 KiB in their middle (the
# larger half of the tree, evenly spread over it), one file is new and one is gone.
python3 bench/make_tree.py "$work/tree"
"$publish" client "$work/tree" "$work/v1" >/dev/null
python3 - "$work/tree" >"$work/changed" <<'PY'
import os, random, sys
root = sys.argv[1]
files = sorted(os.path.relpath(os.path.join(d, f), root)
               for d, _, names in os.walk(root) for f in names)
large = [p for p in files if os.path.getsize(os.path.join(root, p)) >= 256 * 1024]
count = max(1, len(files) // 100)
rng = random.Random(7)
for p in large[len(large) // (2 * count)::len(large) // count][:count]:
    with open(os.path.join(root, p), "r+b") as f:
        size = f.seek(0, 2)
        f.seek(size // 2)
        f.write(rng.randbytes(4096))
    print(p)
os.makedirs(os.path.join(root, "new"), exist_ok=True)
with open(os.path.join(root, "new", "added.bin"), "wb") as f:
    f.write(rng.randbytes(1 << 20))
print("new/added.bin")
removed = files[len(files) // 3]
os.remove(os.path.join(root, removed))
print(f"removed: {removed}", file=sys.stderr)
PY
"$publish" client "$work/tree" "$work/v2" >/dev/null
rm -rf "$work/tree"

# The publication with the key, and the same one without it.
mkdir -p "$work/site/delta" "$work/site/full"
cp -a "$work/v2" "$work/site/delta/client"
cp -a "$work/v2" "$work/site/full/client"
python3 - "$work" <<'PY'
import hashlib, json, struct, sys
work = sys.argv[1]
delta_path = f"{work}/site/delta/client/manifest.json"
delta = json.load(open(delta_path))
if "archive_index" not in delta:
    # A publisher that does not write the key yet: add it the way the agreed format says, from
    # the archive's end records.
    data = open(f"{work}/site/delta/client/{delta['archive']['name']}", "rb").read()
    end = data.rfind(b"PK\x05\x06")
    offset = struct.unpack_from("<I", data, end + 16)[0]
    if offset == 0xFFFFFFFF:
        offset = struct.unpack_from("<Q", data, struct.unpack_from("<Q", data, end - 12)[0] + 48)[0]
    delta["archive_index"] = {"offset": offset, "size": len(data) - offset,
                              "hash": hashlib.md5(data[offset:]).hexdigest()}
    json.dump(delta, open(delta_path, "w"))
    print("note: velmora-publish wrote no \"archive_index\"; the benchmark added it")
full_path = f"{work}/site/full/client/manifest.json"
full = json.load(open(full_path))
full.pop("archive_index", None)
json.dump(full, open(full_path, "w"))
PY

bench_nginx "$work/site"

config() {  # NAME BASE
  cat >"$work/$1.json" <<JSON
{"S3_CDN_URL": {"linux": "$2"}, "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
}
config delta "http://127.0.0.1:$port/delta/client"
config full "http://127.0.0.1:$port/full/client"
sync_command() {  # CONFIG PLAYER [CLI]
  echo "env XDG_DATA_HOME=$2/data HOME=$2 ${3:-$cli} --config $work/$1.json sync >/dev/null 2>>$work/sync.err"
}

# Version 1 installed once, copied afresh before each update.
mkdir -p "$work/site/v1" && ln -s "$work/v1" "$work/site/v1/client"
config v1 "http://127.0.0.1:$port/v1/client"
eval "$(sync_command v1 "$work/base")"
player=$work/player
restore="rm -rf $player && cp -a $work/base $player"
older=$work/player-baseline
restore_all=$restore
if [ -n "$baseline" ]; then
  eval "$(sync_command v1 "$work/base-baseline" "$baseline")"
  restore_all="$restore && rm -rf $older && cp -a $work/base-baseline $older"
fi

# Bytes: one update of each kind with the server's log around it.
archive_bytes() {  # bytes the server sent for the archive since log line $1
  tail -n +"$(($1 + 1))" "$work/nginx/access.log" | awk -F'\t' '$1 ~ /\.zip/ {s += $3} END {print s + 0}'
}
measure_bytes() {  # CONFIG
  eval "$restore"
  local before
  before=$(wc -l <"$work/nginx/access.log")
  eval "$(sync_command "$1" "$player")"
  archive_bytes "$before"
}
delta_bytes=$(measure_bytes delta)
full_bytes=$(measure_bytes full)
python3 - "$work" "$delta_bytes" "$full_bytes" >"$work/delta-check" <<'PY'
import json, sys, zipfile
work, delta, full = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
manifest = json.load(open(f"{work}/site/delta/client/manifest.json"))
archive = f"{work}/site/delta/client/{manifest['archive']['name']}"
changed = {line.strip() for line in open(f"{work}/changed") if line.strip()}
entries = {info.filename: info.compress_size for info in zipfile.ZipFile(archive).infolist()}
compressed = sum(entries[p] for p in changed)
directory = manifest["archive_index"]["size"]
print(json.dumps({"delta": delta, "full": full, "changed": len(changed),
                  "compressed": compressed, "directory": directory,
                  "archive": manifest["archive"]["size"]}))
PY

# One file of the changed entries' compressed size plus the central directory: the bytes a
# delta update cannot do without, in one transfer.
needed=$(python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); print(c["compressed"] + c["directory"])' \
  "$work/delta-check")
head -c "$needed" /dev/urandom >"$work/site/changed.bin"

# The updates, the floor and the one transfer at each round trip.
updates=() currents=() transfers=()
for rtt in "${ROUND_TRIPS[@]}"; do
  link_port linked "$port" "$rtt"
  config "delta-$rtt" "http://127.0.0.1:$linked/delta/client"
  config "full-$rtt" "http://127.0.0.1:$linked/full/client"
  updates+=(-n "delta@$rtt" "$(sync_command "delta-$rtt" "$player")")
  updates+=(-n "full@$rtt" "$(sync_command "full-$rtt" "$player")")
  [ -z "$baseline" ] || updates+=(-n "baseline@$rtt" "$(sync_command "delta-$rtt" "$older" "$baseline")")
  currents+=(-n "current@$rtt" "$(sync_command "delta-$rtt" "$player")")
  transfers+=(-n "transfer@$rtt" "curl -sSf -o $work/changed.out http://127.0.0.1:$linked/changed.bin")
done
hyperfine --style basic --runs "$RUNS" --warmup 1 --prepare "$restore_all" --export-json "$work/times.json" \
  "${updates[@]}" >/dev/null
hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/transfer.json" \
  "${transfers[@]}" >/dev/null

# The installation after a delta update equals version 2's tree; a sync of it that finds it
# current is the floor of any update (manifest, and the digests of the installed files).
eval "$restore" && eval "$(sync_command delta "$player")"
hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/current.json" \
  "${currents[@]}" >/dev/null
rm -rf "$work/v2tree" && mkdir "$work/v2tree" && bsdtar -xf "$work/site/delta/client/"*.zip -C "$work/v2tree"
diff -r --no-dereference "$work/v2tree" "$player/data/Velmora/velm" >/dev/null ||
  { echo "the delta update did not give version 2's tree" >&2; exit 1; }
rm -rf "$work/v2tree"

# A fresh install whose archive transfer is cut at 80 %, through the relay.
size=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["archive"]["size"])' \
  "$work/site/full/client/manifest.json")
: >"$work/resume"
for _ in $(seq "$RUNS"); do
  python3 bench/cut_relay.py "$port" "$size" "$((size * 8 / 10))" "$work/relayed" >"$work/relay.out" &
  relay=$!
  for _ in $(seq 100); do grep -q '^port' "$work/relay.out" 2>/dev/null && break; sleep 0.1; done
  config cut "http://127.0.0.1:$(cut -d' ' -f2 "$work/relay.out")/full/client"
  rm -rf "$player"
  eval "$(sync_command cut "$player")"
  kill "$relay" && wait "$relay" 2>/dev/null || true
  relay=""
  test -f "$player/data/Velmora/velm/new/added.bin"
  cat "$work/relayed" >>"$work/resume"
done

python3 - "$work" "$size" "${ROUND_TRIPS[@]}" <<'PY'
import json, statistics, sys
work, size, round_trips = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def medians(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{name}.json"))["results"]}
check = json.load(open(f"{work}/delta-check"))
times, transfers, currents = medians("times"), medians("transfer"), medians("current")
runs = len(json.load(open(f"{work}/times.json"))["results"][0]["times"])
print(f"medians of {runs} runs")
print(f"archive: {check['archive'] / 2**20:.0f} MiB; {check['changed']} entries changed or new,"
      f" {check['compressed'] / 2**20:.1f} MiB compressed; central directory {check['directory'] / 1024:.0f} KiB")
bound = check["compressed"] + check["directory"]
print(f"delta update: server sent {check['delta'] / 2**20:.1f} MiB for the archive"
      f" (whole-archive update: {check['full'] / 2**20:.0f} MiB)")
print(f"  bytes / (changed entries + central directory): {check['delta'] / bound:.3f} (target at most 1.2)")
for rtt in round_trips:
    delta, full = times[f"delta@{rtt}"], times[f"full@{rtt}"]
    transfer, current = transfers[f"transfer@{rtt}"], currents[f"current@{rtt}"]
    print(f"at {rtt} ms round trip: delta {delta:.2f} s, whole archive {full:.2f} s; one transfer of"
          f" the changed bytes {transfer:.3f} s; a sync that finds version 2 current {current:.2f} s (medians)")
    print(f"  delta / whole archive: {delta / full:.3f} (target at most 0.10)")
    print(f"  delta / one transfer of the changed bytes: {delta / transfer:.2f}"
          + (" (target at most 2)" if rtt != "0" else ""))
    print(f"  (delta - current sync) / one transfer: {(delta - current) / transfer:.2f}"
          f" (what the update adds to the floor)")
    print(f"  floor: current sync / whole archive {current / full:.3f}")
    if f"baseline@{rtt}" in times:
        old = times[f"baseline@{rtt}"]
        print(f"  baseline build on the same publication {old:.2f} s; delta / baseline: {delta / old:.3f}")
runs = [int(line) for line in open(f"{work}/resume") if line.strip()]
print(f"cut at 80 %: the run received {statistics.median(runs) / 2**20:.0f} MiB (median) of a"
      f" {size / 2**20:.0f} MiB archive")
print(f"  received / archive: {statistics.median(runs) / size:.3f} (target at most 1.25)")
PY
