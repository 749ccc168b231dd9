#!/usr/bin/env bash
# The download speed limit: a fresh install whose archive takes 20 s at the limit, through
# velmora-cli session ("set_download_speed_limit", then "start_download"), from nginx on
# loopback. The rate held is measured where the limit applies, on the receiving side, by this
# script's own clock: bytes between the first and the last progress line of the archive over the
# time between their arrival (nginx's own timing ends when the last bytes enter the socket
# buffers, megabytes early on loopback). Prints the median of rate / limit over RUNS runs
# (default 3) for each limit.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
source bench/preamble.sh
bench_build
LIMITS_MIB=(${LIMITS_MIB:-2 8})
SECONDS_AT_LIMIT=20

bench_work velmora-speed-bench

bench_nginx "$work/site"

for mib in "${LIMITS_MIB[@]}"; do
  limit=$((mib * 1024 * 1024))
  # One incompressible file of 20 s at the limit; the whole archive is fetched (no index).
  mkdir -p "$work/tree-$mib"
  head -c $((limit * SECONDS_AT_LIMIT)) /dev/urandom >"$work/tree-$mib/data.bin"
  "$publish" client "$work/tree-$mib" "$work/site/$mib" >/dev/null
  python3 - "$work/site/$mib/manifest.json" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
manifest.pop("archive_index", None)
json.dump(manifest, open(path, "w"))
PY
  cat >"$work/config-$mib.json" <<JSON
{"S3_CDN_URL": {"linux": "http://127.0.0.1:$port/$mib"}, "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
  python3 - "$mib" "$limit" "$RUNS" "$work" "$cli" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time
mib, limit, runs, work, cli = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
ratios = []
for run in range(runs):
    player = f"{work}/player-{mib}-{run}"
    env = dict(os.environ, XDG_DATA_HOME=f"{player}/data", HOME=player)
    calls = (json.dumps({"id": 1, "cmd": "set_download_speed_limit", "args": {"bytesPerSecond": limit}}) + "\n"
             + json.dumps({"id": 2, "cmd": "start_download", "args": {}}) + "\n")
    session = subprocess.Popen([cli, "--config", f"{work}/config-{mib}.json", "session"], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    session.stdin.write(calls)
    session.stdin.close()
    points, ok = [], False
    for line in session.stdout:
        now = time.monotonic()
        message = json.loads(line)
        if message.get("event") == "download-progress" and message["payload"]["phase"] == "client":
            points.append((now, message["payload"]["received"]))
        ok = ok or message.get("id") == 2 and "ok" in message
    session.wait()
    shutil.rmtree(player, ignore_errors=True)
    if not ok or len(points) < 2:
        sys.exit(f"the sync failed (run {run + 1})")
    (t0, b0), (t1, b1) = points[0], points[-1]
    ratios.append((b1 - b0) / (t1 - t0) / limit)
print(f"limit {mib} MiB/s over a 20 s transfer: rate held / limit, median of {len(ratios)}: "
      f"{statistics.median(ratios):.3f} (runs: {', '.join(f'{r:.3f}' for r in ratios)})")
PY
done
