#!/usr/bin/env bash
# The whole job on this machine: installs what is needed, builds the launcher against a local
# content server, publishes the demo client and HD map signed with a demo key (made on the first
# run; the demo build trusts it), serves them on loopback and brings the demo installation up to
# date: in the launcher window when there is a display, otherwise with
# velmora-cli. Run it again and everything is current.
#
#   VELMORA_DEMO_UI     "window" (default when a display is set) or "cli"
#   VELMORA_DEMO_PORT   loopback port of the demo server (default 47180, compiled into the build)
#   VELMORA_DEMO_HOME   where the player's data goes (default build/demo-player)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

port=${VELMORA_DEMO_PORT:-47180}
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

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "demo: port $port on 127.0.0.1 is already taken; free it or set VELMORA_DEMO_PORT" >&2
  exit 1
fi

./scripts/install-deps.sh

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
public_key=$(base64 -w0 "$keys/demo.pub")
cat >"$config.new" <<JSON
{
  "WEBSITE_URL": "https://www.velmora.example",
  "WIKI_URL": "https://wiki.velmora.example",
  "REGISTER_URL": "https://www.velmora.example/account/create",
  "DISCORD_INVITE": "https://discord.velmora.example/invite",
  "API_URL": "$base/api",
  "S3_CDN_URL": {"linux": "$base/client"},
  "HDMAP_CDN_URL": "$base/hdmap",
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

log=$root/build/demo-serve.log
"$publish" serve "$site" --port "$port" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^Serving' "$log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "demo: the server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^Serving' "$log" || { echo "demo: the server did not answer in time" >&2; exit 1; }
echo "Serving $site at $base"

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
echo "(with the demo server running: $publish serve $site --port $port)"
