# shellcheck shell=bash disable=SC2034  # sets variables for the script that sources it
# Sourced by the transfer benchmarks, from the tree's top: builds what they time, serves a
# folder, and tears all of it down when the script ends.
#   bench_build TARGET…      configures build/bench (Release, benchmarks, no tests) and builds
#                            velmora-cli, velmora-publish, latency_proxy and TARGET…; sets cli,
#                            publish and latency_proxy to their paths (cli: $CLI, when set, times
#                            another build in place of this one)
#   bench_baseline [PROGRAM] sets baseline to $BASELINE_CLI, an older build of velmora-cli timed
#                            beside this one (empty when unset); with PROGRAM, a bench program,
#                            sets baseline_program to the older build's PROGRAM: $BASELINE_BENCH,
#                            else PROGRAM in the bench folder of BASELINE_CLI's build tree (empty
#                            when neither is set)
#   bench_work PREFIX [DIR]  makes the work folder $work in DIR (default $TMPDIR or /tmp) and
#                            sets the exit trap: links, server and the script's bench_on_exit (if
#                            it defines one) stopped, $work removed
#   bench_serve DIR          serves DIR with velmora-publish serve: sets server (its pid) and port
#   bench_nginx DIR          serves DIR with nginx (a real static host with ranges) on a free
#                            loopback port: sets port; each request's URI, status and body bytes
#                            go to $work/nginx/access.log
# and, from bench/link.sh, the links of each round trip (link_port).
BUILD=build/bench
RUNS=${RUNS:-5}
# shellcheck source=bench/link.sh
source bench/link.sh

bench_build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target velmora-cli velmora-publish latency_proxy "$@" >/dev/null
  cli=${CLI:-$PWD/$BUILD/src/cli/velmora-cli}
  publish=$PWD/$BUILD/src/publish/velmora-publish
  latency_proxy=$PWD/$BUILD/bench/latency_proxy
}

bench_baseline() {
  baseline=${BASELINE_CLI:-}
  baseline_program=${BASELINE_BENCH:-}
  if [ -n "$baseline" ]; then
    [ -x "$baseline" ] || { echo "BASELINE_CLI: $baseline is not a program" >&2; exit 1; }
    baseline=$(realpath "$baseline")
    [ $# = 0 ] || baseline_program=${baseline_program:-$(dirname "$baseline")/../../bench/$1}
  fi
  [ -n "$baseline_program" ] || return 0
  [ -x "$baseline_program" ] || {
    echo "no baseline $1 at $baseline_program: build it beside BASELINE_CLI" \
      "(-DVELMORA_BUILD_BENCH=ON, target $1) or name it in BASELINE_BENCH" >&2
    exit 1
  }
  baseline_program=$(realpath "$baseline_program")
}

server=""
bench_cleanup() {
  link_stop_all
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  if declare -F bench_on_exit >/dev/null; then bench_on_exit; fi
  rm -rf "$work"
}

bench_work() {
  work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/$1-XXXXXX")
  trap bench_cleanup EXIT INT TERM
}

bench_serve() {
  "$publish" serve "$1" --port 0 >"$work/serve.out" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do grep -q '^Serving' "$work/serve.out" && break; sleep 0.1; done
  port=$(sed -n 's/^Serving .* at http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.out")
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
}

bench_nginx() {
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx" "$1"
  cat >"$work/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format bytes escape=none '\$request_uri\t\$status\t\$body_bytes_sent';
  access_log $work/nginx/access.log bytes;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $1; }
}
CONF
  "$nginx" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/nginx/error.log"
}
