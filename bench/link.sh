# Sourced by the transfer benchmarks: links of a set round trip in front of a loopback server,
# so the launcher and the standard tool are timed over the same link.
#   ROUND_TRIPS            the round trips each script times, in ms (0: straight to the server)
#   link_port VAR PORT MS  sets VAR to the port to use for PORT at MS ms: PORT itself at 0,
#                          else a latency_proxy's, started here and stopped by link_stop_all
#   link_stop_all          from the script's cleanup
#   LINK_MBIT              when set, the links of a round trip above 0 also carry at most this
#                          many Mbit/s each way (a player's line rather than loopback's)
# Needs $latency_proxy, the path of the built program.
ROUND_TRIPS=(0 50)
link_pids=()

link_port() {
  local -n port_var=$1
  if [ "$3" = 0 ]; then
    port_var=$2
    return
  fi
  local out
  out=$(mktemp "${TMPDIR:-/tmp}/velmora-link-XXXXXX")
  "$latency_proxy" "$2" "$3" ${LINK_MBIT:+$((LINK_MBIT * 125000))} >"$out" &
  link_pids+=($!)
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  port_var=$(head -n 1 "$out")
  rm -f "$out"
  [ -n "$port_var" ] || { echo "the latency proxy did not start" >&2; return 1; }
}

link_stop_all() {
  local pid
  for pid in "${link_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  link_pids=()
}
