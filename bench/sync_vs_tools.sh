#!/usr/bin/env bash
# A download run of a client (Deflate), published with velmora-publish and served by it on
# loopback, against the standard tools on the same data in the same run. TREE picks the client:
#   synthetic (default)  ~1 GB in ~3,000 generated files (bench/make_tree.py)
#   mixed                10,000 of this machine's own files of mixed sizes (bench/real_tree.py)
#   small                5,000 of this machine's own small files, ~85 MB
# FORMAT=old strips what older launchers do not read from the manifest ("archive_index",
# "chunk_tables", the SHA-256s), so that an older build and this one do the same work.
#   fresh install:    velmora-cli sync  vs  curl -o + the faster of bsdtar -xf / 7z x
#                                           + md5sum -c in two processes (sum of medians)
#   already current:  velmora-cli sync  vs  md5sum of the tree in two processes
#   (both at 0 ms and at 50 ms round trip: at 50 ms sync and curl go through one latency_proxy)
#   archive download: the launcher's download_archive  vs  curl -o
#   progress events:  "download-progress" events of the archive  vs  bytes / 65536 + 1
# Prints medians and ratios. RUNS=n sets the number of runs (default 5); CLI=path times another
# build of velmora-cli in place of this one; BASELINE_CLI=path times another build beside it
# (an older version of the launcher) on the fresh install and the current check, and prints
# the ratio between the two.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build download_bench
bench_baseline
download=$PWD/$BUILD/bench/download_bench
bench_work velmora-sync-bench

case ${TREE:=synthetic} in
  synthetic) python3 bench/make_tree.py "$work/tree" ;;
  mixed | small) python3 bench/real_tree.py "$TREE" "$work/tree" ;;
  *) echo "TREE is synthetic, mixed or small" >&2; exit 2 ;;
esac
"$publish" client "$work/tree" "$work/site/client" >/dev/null
rm -rf "$work/tree"
case ${FORMAT:=current} in
  current) ;;
  old)
    python3 - "$work/site/client/manifest.json" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
for key in ("archive_index", "chunk_tables"):
    manifest.pop(key, None)
for record in [manifest["archive"], *manifest["files"].values()]:
    record.pop("sha256", None)
json.dump(manifest, open(path, "w"))
PY
    ;;
  *) echo "FORMAT is current or old" >&2; exit 2 ;;
esac
echo "tree: $TREE, manifest format: $FORMAT"

bench_serve "$work/site"
base=http://127.0.0.1:$port/client

# md5sum -c lists for two processes, balanced by bytes; and the archive's address.
archive=$(python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
manifest = json.load(open(f"{work}/site/client/manifest.json"))
lists, loads = [[], []], [0, 0]
for path, entry in sorted(manifest["files"].items(), key=lambda item: -item[1]["size"]):
    i = loads.index(min(loads))
    lists[i].append(f"{entry['hash']}  {path}\n")
    loads[i] += entry["size"]
for i in (0, 1):
    open(f"{work}/sums.{i}", "w").writelines(lists[i])
archive = manifest["archive"]
print(f"{archive['name']}?hash={archive['hash']}")
PY
)
echo "archive: $(du -h "$work/site/client/"*.zip | cut -f1), $(unzip -Z1 "$work/site/client/"*.zip | wc -l) entries"

url=$base/$archive

# The same server at each round trip: the timed commands that fetch, one of each per round trip.
player=$work/player
older=$work/player-baseline
fresh_runs=() curl_runs=() current_runs=()
sync_command() {  # CLI PLAYER ROUND_TRIP
  echo "env XDG_DATA_HOME=$2/data HOME=$2 $1 --config $work/config-$3.json sync >/dev/null 2>&1"
}
for rtt in "${ROUND_TRIPS[@]}"; do
  link_port linked "$port" "$rtt"
  cat >"$work/config-$rtt.json" <<JSON
{"S3_CDN_URL": {"linux": "http://127.0.0.1:$linked/client"}, "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
  sync=$(sync_command "$cli" "$player" "$rtt")
  fresh_runs+=(-n "sync-fresh@$rtt" "$sync")
  current_runs+=(-n "sync-current@$rtt" "$sync")
  if [ -n "$baseline" ]; then
    # Its own installation: the current check finds what the same build installed.
    sync=$(sync_command "$baseline" "$older" "$rtt")
    fresh_runs+=(-n "baseline-fresh@$rtt" "$sync")
    current_runs+=(-n "baseline-current@$rtt" "$sync")
  fi
  curl_runs+=(-n "curl@$rtt" "curl -sSf -o $work/dl.zip 'http://127.0.0.1:$linked/client/$archive'")
done
install=$player/data/Velmora/velm
out=$work/out
md5check="cd $out && md5sum -c --quiet $work/sums.0 & p=\$!; cd $out && md5sum -c --quiet $work/sums.1 && wait \$p"
md5tree="find $install -type f -print0 | xargs -0 -P2 -n 32 md5sum >/dev/null"

time_it() {  # NAME JSON hyperfine-arguments...
  local json=$1
  shift
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$json" "$@" >/dev/null
}

time_it "$work/fresh.json" --prepare "rm -rf $player $older" "${fresh_runs[@]}"
time_it "$work/curl.json" --prepare "rm -f $work/dl.zip" "${curl_runs[@]}"
time_it "$work/unpack.json" --prepare "rm -rf $out && mkdir $out" \
  -n bsdtar "bsdtar -xf $work/dl.zip -C $out" -n 7z "7z x -y -bd -o$out $work/dl.zip >/dev/null"
rm -rf "$out" && mkdir "$out" && bsdtar -xf "$work/dl.zip" -C "$out"
time_it "$work/check.json" -n md5sum-c "$md5check"
# Each build's current check finds the installation its own last fresh install left.
time_it "$work/current.json" "${current_runs[@]}" -n md5sum-tree "$md5tree"
time_it "$work/download.json" --prepare "rm -rf $work/dl && mkdir $work/dl" \
  -n download_archive "$download $base $work/dl >/dev/null" -n curl "curl -sSf -o $work/dl/x.zip '$url'"

time_it "$work/md5.json" -n md5 "openssl md5 $work/dl.zip >/dev/null"

# Where the download's time goes: the last byte's arrival and the verification, timed inside
# the download, against curl's own transfer time. The last run also counts the events.
: >"$work/phases"
for _ in $(seq "$RUNS"); do
  rm -rf "$work/dl" && mkdir "$work/dl"
  "$download" "$base" "$work/dl" >>"$work/phases"
  curl -sSf -o "$work/dl/x.zip" -w '%{time_total}\n' "$url" >>"$work/curl-times"
done
read -r events bytes _ _ < <(tail -n 1 "$work/phases")
peak_kb() {  # CLI PLAYER: the peak resident memory of a fresh install
  rm -rf "$2"
  env XDG_DATA_HOME="$2/data" HOME="$2" /usr/bin/time -f %M "$1" --config "$work/config-0.json" sync \
    2>&1 >/dev/null | tail -n 1
}
cli_peak_kb=$(peak_kb "$cli" "$player")
baseline_peak_kb=0
[ -z "$baseline" ] || baseline_peak_kb=$(peak_kb "$baseline" "$older")
rm -rf "$player"
cli_events=$(env XDG_DATA_HOME="$player/data" HOME="$player" "$cli" --config "$work/config-0.json" \
  invoke start_download | grep -c '"phase":"client"' || true)
server_peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server/status")

python3 - "$work" "$events" "$cli_events" "$bytes" "$server_peak_kb" "$cli_peak_kb" "$baseline_peak_kb" \
  "${ROUND_TRIPS[@]}" <<'PY'
import json, os, statistics, sys
work, events, cli_events, size, peak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
cli_peak, baseline_peak = int(sys.argv[6]), int(sys.argv[7])
round_trips = sys.argv[8:]
runs = len(json.load(open(f"{work}/fresh.json"))["results"][0]["times"])
print(f"medians of {runs} runs")
def medians(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{name}.json"))["results"]}
unpack = medians("unpack")
check = medians("check")["md5sum-c"]
current = medians("current")
download = medians("download")
for rtt in round_trips:
    fresh = medians("fresh")[f"sync-fresh@{rtt}"]
    curl = medians("curl")[f"curl@{rtt}"]
    tools = curl + min(unpack.values()) + check
    print(f"fresh install at {rtt} ms round trip: sync {fresh:.2f} s; curl {curl:.2f} + bsdtar {unpack['bsdtar']:.2f}"
          f" / 7z {unpack['7z']:.2f} + md5sum -c {check:.2f} = {tools:.2f} s")
    # Small files cost per file, where the tools' own overhead is lowest.
    goal = 0.7 if os.environ.get("TREE") == "small" else 0.6
    print(f"  sync / tools: {fresh / tools:.2f} (target at most {goal})")
    old = medians("fresh").get(f"baseline-fresh@{rtt}")
    if old:
        print(f"  baseline build {old:.2f} s; sync / baseline: {fresh / old:.2f} (target at most 0.85);"
              f" baseline / tools: {old / tools:.2f}")
for rtt in round_trips:
    sync = current[f"sync-current@{rtt}"]
    print(f"already current at {rtt} ms round trip: sync {sync:.3f} s, md5sum -P2 {current['md5sum-tree']:.3f} s")
    print(f"  md5sum / sync: {current['md5sum-tree'] / sync:.2f} (target at least 1.0)")
    old = current.get(f"baseline-current@{rtt}")
    if old:
        print(f"  baseline build {old:.3f} s; sync / baseline: {sync / old:.2f}")
print(f"archive download: download_archive {download['download_archive']:.2f} s, curl {download['curl']:.2f} s"
      f" ({size / download['curl'] / 1e9:.2f} GB/s)")
print(f"  throughput against curl: {download['curl'] / download['download_archive']:.2f} (target at least 0.95)")
phases = [line.split() for line in open(f"{work}/phases")]
last_byte = statistics.median(float(p[2]) for p in phases)
verified = statistics.median(float(p[3]) for p in phases)
curl_transfer = statistics.median(float(t) for t in open(f"{work}/curl-times"))
md5 = medians("md5")["md5"]
print(f"  inside it: last byte after {last_byte:.2f} s, verified after {verified:.2f} s;"
      f" curl's own transfer {curl_transfer:.2f} s (transfer alone against curl: {curl_transfer / last_byte:.2f})")
print(f"  one MD5 of the archive (openssl md5): {md5:.2f} s, {size / md5 / 1e9:.2f} GB/s;"
      f" the verified archive cannot come sooner")
limit = size // 65536 + 1
print(f"progress events: {events} (download alone), {cli_events} (velmora-cli start_download);"
      f" throttle {limit} (target: within it)")
print(f"fresh install peak resident memory: {cli_peak / 1024:.1f} MiB"
      + (f", baseline build {baseline_peak / 1024:.1f} MiB" if baseline_peak else ""))
print(f"server peak resident memory: {peak / 1024:.1f} MiB for a {size / 2**20:.0f} MiB archive")
PY
