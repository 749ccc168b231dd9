# shellcheck shell=bash disable=SC2034  # sets variables for the script that sources it
# Sourced by the transfer benchmarks, from the tree's top: builds what they time, serves a
# folder, and tears all of it down when the script ends.
#   bench_build TARGET…      configures build/bench (Release, benchmarks, no tests) and builds
#                            velmora-cli, velmora-publish, latency_proxy and TARGET…; sets cli,
#                            publish and latency_proxy to their paths
#   bench_work PREFIX [DIR]  makes the work folder $work in DIR (default $TMPDIR or /tmp) and
#                            sets the exit trap: links, server and the script's bench_on_exit (if
#                            it defines one) stopped, $work removed
#   bench_serve DIR          serves DIR with velmora-publish serve: sets server (its pid) and port
# and, from bench/link.sh, the links of each round trip (link_port).
BUILD=build/bench
RUNS=${RUNS:-5}
# shellcheck source=bench/link.sh
source bench/link.sh

bench_build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target velmora-cli velmora-publish latency_proxy "$@" >/dev/null
  cli=$PWD/$BUILD/src/cli/velmora-cli
  publish=$PWD/$BUILD/src/publish/velmora-publish
  latency_proxy=$PWD/$BUILD/bench/latency_proxy
}

server=""
bench_cleanup() {
  link_stop_all
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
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
