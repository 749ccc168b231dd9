#!/usr/bin/env bash
# The download speed limit: a fresh install whose archive takes 20 s at the limit, through
# velmora-cli session ("set_download_speed_limit", then "start_download"), from nginx on
# loopback. The rate held is the archive's bytes over the time nginx took to send them (its own
# $request_time, not the launcher's report). Prints the median of rate / limit over RUNS runs
# (default 3) for each limit.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
source bench/preamble.sh
bench_build
nginx=$(command -v nginx || echo /usr/sbin/nginx)
LIMITS_MIB=(${LIMITS_MIB:-2 8})
SECONDS_AT_LIMIT=20

bench_on_exit() {
  if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
}
bench_work velmora-speed-bench

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx" "$work/site"
cat >"$work/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format timed escape=none '\$request_uri\t\$status\t\$body_bytes_sent\t\$request_time';
  access_log $work/nginx/access.log timed;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/nginx/error.log"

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
  ratios=()
  for run in $(seq "$RUNS"); do
    player=$work/player-$mib-$run
    before=$(wc -l <"$work/nginx/access.log")
    printf '%s\n' \
      "{\"id\":1,\"cmd\":\"set_download_speed_limit\",\"args\":{\"bytesPerSecond\":$limit}}" \
      '{"id":2,"cmd":"start_download","args":{}}' |
      env XDG_DATA_HOME="$player/data" HOME="$player" "$cli" --config "$work/config-$mib.json" \
        session >"$work/session.out" 2>>"$work/session.err"
    grep -q '"id":2,"ok"' "$work/session.out" || { echo "the sync failed" >&2; cat "$work/session.out" >&2; exit 1; }
    ratios+=("$(tail -n +"$((before + 1))" "$work/nginx/access.log" |
      awk -F'\t' -v limit="$limit" '$1 ~ /\.zip/ && $2 == 200 {printf "%.4f\n", $3 / $4 / limit}')")
    rm -rf "$player"
  done
  python3 - "$mib" "${ratios[@]}" <<'PY'
import statistics, sys
mib, ratios = sys.argv[1], [float(r) for r in sys.argv[2:]]
print(f"limit {mib} MiB/s over a 20 s transfer: rate held / limit, median of {len(ratios)}: "
      f"{statistics.median(ratios):.3f} (runs: {', '.join(f'{r:.3f}' for r in ratios)})")
PY
done
