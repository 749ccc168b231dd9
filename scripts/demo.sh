#!/usr/bin/env bash
# The whole job on this machine: installs what is needed, builds the launcher against local
# servers, publishes the demo client and HD map signed with a demo key (made on the first run;
# the demo build trusts it), uploads them to an S3-compatible server on loopback (s3rver, from
# tests/s3server) and brings the demo installation up to date from its bucket: in the launcher
# window when there is a display, otherwise with velmora-cli. The news feed is served from the
# published folder. When the S3 server cannot start, the demo says so and serves the published
# folder itself instead. Run it again and everything is current.
#
#   VELMORA_DEMO_UI       "window" (default when a display is set) or "cli"
#   VELMORA_DEMO_PORT     loopback port of the demo's static server (default 47180)
#   VELMORA_DEMO_S3_PORT  loopback port of the demo's S3 server (default 47181)
#   VELMORA_DEMO_HOME     where the player's data goes (default build/demo-player)
# The addresses are compiled into the demo build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

port=${VELMORA_DEMO_PORT:-47180}
s3_port=${VELMORA_DEMO_S3_PORT:-47181}
bucket=velmora-demo
player=${VELMORA_DEMO_HOME:-$root/build/demo-player}
build=$root/build/demo
site=$root/build/demo-site
config=$root/build/demo-config/launcher-config.json
keys=$root/build/demo-key
ui=${VELMORA_DEMO_UI:-}
if [ -z "$ui" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then ui=window; else ui=cli; fi
fi
case $ui in
  window | cli) ;;
  *) echo "demo: VELMORA_DEMO_UI must be \"window\" or \"cli\", not \"$ui\"" >&2; exit 1 ;;
esac

for taken in "$port:VELMORA_DEMO_PORT" "$s3_port:VELMORA_DEMO_S3_PORT"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/${taken%%:*}") 2>/dev/null; then
    echo "demo: port ${taken%%:*} on 127.0.0.1 is already taken; free it or set ${taken#*:}" >&2
    exit 1
  fi
done

./scripts/install-deps.sh

servers=()
trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done' EXIT

# start_server NAME LOG LINE COMMAND...: starts a server in the background and waits until its
# log holds LINE; fails when it ends first or does not get there in ten seconds.
start_server() {
  local name=$1 log=$2 line=$3
  shift 3
  "$@" >"$log" 2>&1 &
  servers+=("$!")
  for _ in $(seq 100); do
    grep -q "$line" "$log" && return 0
    kill -0 "${servers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo: the $name did not start:" >&2
  cat "$log" >&2
  return 1
}

# The S3 server, its bucket kept in build/demo-s3 across runs. Without it the launcher reads the
# published folder from the static server.
s3rver=$root/tests/s3server/node_modules/s3rver/bin/s3rver.js
s3_base=""
if [ ! -f "$s3rver" ]; then
  echo "demo: s3rver is not installed in tests/s3server (npm ci failed?); serving the published folder instead" >&2
elif ! command -v node >/dev/null 2>&1; then
  echo "demo: node is not installed, so the S3 server cannot run; serving the published folder instead" >&2
elif start_server "S3 server" "$root/build/demo-s3.log" "listening on" \
  node "$s3rver" --directory "$root/build/demo-s3" --address 127.0.0.1 --port "$s3_port" \
  --configure-bucket "$bucket" --silent; then
  s3_base="http://127.0.0.1:$s3_port/$bucket"
else
  echo "demo: the S3 server did not start (above); serving the published folder instead" >&2
fi

# The operator's signing key, without a password: it signs only this demo. Kept across runs, so
# the installation goes on trusting what the next run publishes.
if [ ! -f "$keys/demo.sec" ]; then
  mkdir -p "$keys"
  minisign -G -W -p "$keys/demo.pub" -s "$keys/demo.sec" >/dev/null
fi

# The window reads only its compiled-in configuration, so the demo build carries one that
# points at the demo server and trusts the demo key. Rewritten only when it changes, so a
# second run rebuilds nothing.
mkdir -p "$(dirname "$config")"
base="http://127.0.0.1:$port"
content=${s3_base:-$base}
public_key=$(base64 -w0 "$keys/demo.pub")
cat >"$config.new" <<JSON
{
  "WEBSITE_URL": "https://www.velmora.example",
  "WIKI_URL": "https://wiki.velmora.example",
  "REGISTER_URL": "https://www.velmora.example/account/create",
  "DISCORD_INVITE": "https://discord.velmora.example/invite",
  "API_URL": "$base/api",
  "S3_CDN_URL": {"linux": "$content/client"},
  "HDMAP_CDN_URL": "$content/hdmap",
  "CLIENTS": {"linux": {"OpenGL": "velm"}},
  "MANIFEST_PUBLIC_KEYS": ["$public_key"]
}
JSON
if cmp -s "$config.new" "$config"; then rm "$config.new"; else mv "$config.new" "$config"; fi

cmake --preset demo >/dev/null
cmake --build --preset demo

publish=$build/src/publish/velmora-publish
cli=$build/src/cli/velmora-cli
"$publish" client "$build/demo/client" "$site/client" --version 1 --sign "$keys/demo.sec"
"$publish" hdmap "$build/demo/hdmap" "$site/hdmap" --rev demo-1 --sign "$keys/demo.sec"

# The news feed the page reads from API_URL.
mkdir -p "$site/api/launcher"
cat >"$site/api/launcher/news.php" <<'JSON'
[
  {"type": "update", "title": "Demo client 1 published", "date": "2026-12-15", "link": "https://www.velmora.example/news/demo-1"},
  {"type": "event", "title": "HD map revision demo-1 is out", "date": "2026-12-15"},
  {"type": "news", "title": "Welcome to the Velmora Launcher demo", "date": "2026-12-14"}
]
JSON

start_server "static server" "$root/build/demo-serve.log" '^Serving' \
  "$publish" serve "$site" --port "$port"
echo "Serving $site at $base"

if [ -n "$s3_base" ]; then
  # The keys s3rver knows; a real bucket takes the operator's own from the environment or
  # ~/.aws/credentials.
  for part in client hdmap; do
    AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER \
      "$publish" upload "$site/$part" "s3://$bucket/$part" --endpoint "http://127.0.0.1:$s3_port" \
      --prune --public-key "$keys/demo.pub"
  done
  echo "The launcher syncs from the bucket at $s3_base"
fi

export XDG_DATA_HOME=$player/data HOME=$player
mkdir -p "$XDG_DATA_HOME"
install_dir=$XDG_DATA_HOME/Velmora/velm
case $ui in
  window)
    echo "demo: the launcher window brings the installation up to date; Play starts the demo client"
    "$build/src/main/launcher"
    ;;
  cli)
    "$cli" sync
    (cd "$install_dir" && VELM_DEMO_SECONDS=0 ./velm)
    ;;
esac

echo
echo "The demo client is installed in $install_dir"
echo "Open the window on the same installation with:"
echo "  XDG_DATA_HOME=$XDG_DATA_HOME HOME=$HOME $build/src/main/launcher"
echo "(with the demo servers running: $publish serve $site --port $port, and the S3 server:"
echo "  node $s3rver --directory $root/build/demo-s3 --address 127.0.0.1 --port $s3_port)"
