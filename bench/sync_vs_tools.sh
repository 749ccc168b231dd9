#!/usr/bin/env bash
# A download run of a ~1 GB client of ~3,000 files (Deflate), published with velmora-publish
# and served by it on loopback, against the standard tools on the same data in the same run:
#   fresh install:    velmora-cli sync  vs  curl -o + the faster of bsdtar -xf / 7z x
#                                           + md5sum -c in two processes (sum of medians)
#   already current:  velmora-cli sync  vs  md5sum of the tree in two processes
#   (both at 0 ms and at 50 ms round trip: at 50 ms sync and curl go through one latency_proxy)
#   archive download: the launcher's download_archive  vs  curl -o
#   progress events:  "download-progress" events of the archive  vs  bytes / 65536 + 1
# Prints medians and ratios. RUNS=n sets the number of runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build download_bench
download=$PWD/$BUILD/bench/download_bench
bench_work velmora-sync-bench

python3 bench/make_tree.py "$work/tree"
"$publish" client "$work/tree" "$work/site/client"
rm -rf "$work/tree"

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
fresh_runs=() curl_runs=() current_runs=()
for rtt in "${ROUND_TRIPS[@]}"; do
  link_port linked "$port" "$rtt"
  cat >"$work/config-$rtt.json" <<JSON
{"S3_CDN_URL": {"linux": "http://127.0.0.1:$linked/client"}, "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
  sync="env XDG_DATA_HOME=$player/data HOME=$player $cli --config $work/config-$rtt.json sync >/dev/null 2>&1"
  fresh_runs+=(-n "sync-fresh@$rtt" "$sync")
  current_runs+=(-n "sync-current@$rtt" "$sync")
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

time_it "$work/fresh.json" --prepare "rm -rf $player" "${fresh_runs[@]}"
time_it "$work/curl.json" --prepare "rm -f $work/dl.zip" "${curl_runs[@]}"
time_it "$work/unpack.json" --prepare "rm -rf $out && mkdir $out" \
  -n bsdtar "bsdtar -xf $work/dl.zip -C $out" -n 7z "7z x -y -bd -o$out $work/dl.zip >/dev/null"
rm -rf "$out" && mkdir "$out" && bsdtar -xf "$work/dl.zip" -C "$out"
time_it "$work/check.json" -n md5sum-c "$md5check"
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
rm -rf "$player"
cli_events=$(env XDG_DATA_HOME="$player/data" HOME="$player" "$cli" --config "$work/config-0.json" \
  invoke start_download | grep -c '"phase":"client"' || true)
server_peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server/status")

python3 - "$work" "$events" "$cli_events" "$bytes" "$server_peak_kb" "${ROUND_TRIPS[@]}" <<'PY'
import json, statistics, sys
work, events, cli_events, size, peak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
round_trips = sys.argv[6:]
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
    print(f"  sync / tools: {fresh / tools:.2f} (target at most 1.0)")
for rtt in round_trips:
    sync = current[f"sync-current@{rtt}"]
    print(f"already current at {rtt} ms round trip: sync {sync:.3f} s, md5sum -P2 {current['md5sum-tree']:.3f} s")
    print(f"  md5sum / sync: {current['md5sum-tree'] / sync:.2f} (target at least 1.0)")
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
print(f"server peak resident memory: {peak / 1024:.1f} MiB for a {size / 2**20:.0f} MiB archive")
PY
