#!/usr/bin/env bash
# An update inside a large file, hosted by nginx on loopback, in one run: a client of one ~1 GB
# pack built from the machine's own files (compressible, not random) and ~3,000 small files.
# Version 2: 20 scattered 4 KiB edits in the pack, a 64 KiB insertion near its start, a 64 KiB
# deletion near its end, 10 small files changed.
#   pieces:  published as velmora-publish does by default (large files in pieces).
#   entries: the same trees published with --chunk-threshold 0 (no pieces): the update fetches
#            the pack's whole entry, as every launcher did before pieces.
# Prints, for the pieces: the archive bytes the server sent against the compressed pieces that
# hold a change plus the chunk tables and the central directory, and against the pack's entry;
# the update time at 0 ms and 50 ms round trip against the entries' update; and what pieces cost
# elsewhere: archive size, publish time and fresh install time against the entries' publication.
# RUNS=n sets the number of runs (default 5); PACK_MIB the pack's size (default 1024); LINK_MBIT
# caps the 50 ms link at a player's line speed (bench/link.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/preamble.sh
bench_build
bench_work velmora-piece-bench

# The trees: version 1, then version 2 beside it.
python3 - "$work" "${PACK_MIB:-1024}" <<'PY'
import os, random, shutil, sys
work, pack_mib = sys.argv[1], int(sys.argv[2])
v1 = os.path.join(work, "v1tree")
rng = random.Random(11)
# The pack: the machine's own files one after another, the way game packs hold many assets.
pieces, size = [], 0
for top in ("/usr/share", "/usr/lib"):
    for folder, _, names in os.walk(top):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read(4 << 20)
            except OSError:
                continue
            pieces.append(data)
            size += len(data)
            if size >= pack_mib << 20:
                break
        if size >= pack_mib << 20:
            break
    if size >= pack_mib << 20:
        break
pack = b"".join(pieces)[: pack_mib << 20]
os.makedirs(os.path.join(v1, "data"), exist_ok=True)
with open(os.path.join(v1, "data", "pack.bin"), "wb") as f:
    f.write(pack)
# ~3,000 small files: slices of the same kind of content.
small = []
for i in range(3000):
    path = os.path.join("assets", f"d{i % 30}", f"f{i}.dat")
    at = rng.randrange(0, len(pack) - 65536)
    data = pack[at : at + rng.randrange(1000, 60000)]
    os.makedirs(os.path.join(v1, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(v1, path), "wb") as f:
        f.write(data)
    small.append(path)
with open(os.path.join(v1, "velm"), "w") as f:
    f.write("#!/bin/sh\n")
os.chmod(os.path.join(v1, "velm"), 0o755)

v2 = os.path.join(work, "v2tree")
shutil.copytree(v1, v2, symlinks=True)
changed = bytearray(pack)
for k in range(20):
    at = (k + 1) * len(changed) // 22
    changed[at : at + 4096] = rng.randbytes(4096)
changed[len(changed) // 50 : len(changed) // 50] = rng.randbytes(65536)
end = len(changed) - len(changed) // 40
del changed[end : end + 65536]
with open(os.path.join(v2, "data", "pack.bin"), "wb") as f:
    f.write(changed)
for path in rng.sample(small, 10):
    with open(os.path.join(v2, path), "ab") as f:
        f.write(rng.randbytes(512))
PY

# Both publications of both versions, timed: the publish of version 2 in each form.
publish_times=() publish_prepares=()
for form in pieces entries; do
  threshold=$([ "$form" = pieces ] && echo 8M || echo 0)
  "$publish" client "$work/v1tree" "$work/site/$form/v1" --version 1 --chunk-threshold "$threshold" \
    >/dev/null
  publish_prepares+=(--prepare "rm -rf $work/out-$form")
  publish_times+=(-n "publish-$form" "$publish client $work/v2tree $work/out-$form --version 2 --chunk-threshold $threshold --no-cache >/dev/null")
done
hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/publish.json" \
  "${publish_prepares[@]}" "${publish_times[@]}" >/dev/null
for form in pieces entries; do mv "$work/out-$form" "$work/site/$form/v2"; done

bench_nginx "$work/site"

config() {  # NAME BASE
  cat >"$work/$1.json" <<JSON
{"S3_CDN_URL": {"linux": "$2"}, "CLIENTS": {"linux": {"OpenGL": "velm-bench-$$"}}}
JSON
}
sync_command() {  # CONFIG PLAYER
  echo "env XDG_DATA_HOME=$2/data HOME=$2 $cli --config $work/$1.json sync >/dev/null 2>>$work/sync.err"
}

# Version 1 installed once per form, copied afresh before each update.
for form in pieces entries; do
  config "$form-v1" "http://127.0.0.1:$port/$form/v1"
  config "$form" "http://127.0.0.1:$port/$form/v2"
  eval "$(sync_command "$form-v1" "$work/base-$form")"
done

# Bytes of one update of each form.
sent_since() {  # LINE PATTERN: bytes sent for matching requests since log line LINE
  tail -n +"$(($1 + 1))" "$work/nginx/access.log" |
    awk -F'\t' -v p="$2" '$1 ~ p {s += $3} END {print s + 0}'
}
for form in pieces entries; do
  rm -rf "$work/player" && cp -a "$work/base-$form" "$work/player"
  before=$(wc -l <"$work/nginx/access.log")
  eval "$(sync_command "$form" "$work/player")"
  echo "$(sent_since "$before" '\.(zip|chunks)')" >"$work/bytes-$form"
  diff -r --no-dereference "$work/v2tree" "$work/player/data/Velmora/velm" >/dev/null ||
    { echo "the $form update did not give version 2's tree" >&2; exit 1; }
done
if grep -q 'instead of' "$work/sync.err"; then
  echo "an update fell back:" >&2
  grep 'instead of' "$work/sync.err" >&2
fi

# What an update by pieces cannot do without: the stored pieces that hold a change, the tables
# and the central directory.
python3 - "$work" >"$work/needed" <<'PY'
import hashlib, json, struct, sys
work = sys.argv[1]
def tables(version):
    site = f"{work}/site/pieces/{version}"
    manifest = json.load(open(f"{site}/manifest.json"))
    listed = manifest["chunk_tables"]
    data = open(f"{site}/{listed['name']}", "rb").read()
    out = {}
    for path, ref in listed["files"].items():
        t = data[ref["offset"] : ref["offset"] + ref["size"]]
        count = struct.unpack_from("<I", t, 24)[0]
        out[path] = [struct.unpack_from("<II32s", t, 28 + 40 * i) for i in range(count)]
    return manifest, out
manifest2, new = tables("v2")
_, old = tables("v1")
needed = manifest2["archive_index"]["size"]
entry = 0
for path, pieces in new.items():
    known = {digest for _, _, digest in old.get(path, [])}
    entry += sum(stored for _, stored, _ in pieces)
    needed += sum(stored for _, stored, digest in pieces if digest not in known)
    needed += 40 * len(pieces) + 32
print(json.dumps({"needed": needed, "entry": entry}))
PY

# Update times at each round trip, and fresh installs. Each command's own --prepare restores the
# player's version 1 (or removes the fresh install) untimed: copying the gigabyte cost both forms
# alike and hid their difference.
updates=() update_prepares=() installs=() install_prepares=()
for rtt in "${ROUND_TRIPS[@]}"; do
  link_port linked "$port" "$rtt"
  for form in pieces entries; do
    config "$form-$rtt" "http://127.0.0.1:$linked/$form/v2"
    update_prepares+=(--prepare "rm -rf $work/player && cp -a $work/base-$form $work/player && sync")
    updates+=(-n "$form@$rtt" "$(sync_command "$form-$rtt" "$work/player")")
  done
done
for form in pieces entries; do
  install_prepares+=(--prepare "rm -rf $work/fresh")
  installs+=(-n "install-$form" "$(sync_command "$form" "$work/fresh")")
done
hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/updates.json" \
  "${update_prepares[@]}" "${updates[@]}" >/dev/null
hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$work/installs.json" \
  "${install_prepares[@]}" "${installs[@]}" >/dev/null

python3 - "$work" <<'PY'
import json, os, statistics, sys
work = sys.argv[1]
def medians(name):
    return {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{work}/{name}.json"))["results"]}
needed = json.load(open(f"{work}/needed"))
sent = int(open(f"{work}/bytes-pieces").read())
print(f"bytes sent by the update in pieces: {sent}")
print(f"  / (changed pieces + tables + central directory): {sent / needed['needed']:.3f}   (goal <= 1.5)")
print(f"  / the pack's stored entry:                      {sent / needed['entry']:.4f}  (goal <= 0.02)")
print(f"bytes sent by the update of entries: {int(open(f'{work}/bytes-entries').read())}")
updates = medians("updates")
for key in sorted(updates):
    print(f"{key}: {updates[key]:.3f} s")
for rtt in sorted({k.split("@")[1] for k in updates}, key=int):
    ratio = updates[f"pieces@{rtt}"] / updates[f"entries@{rtt}"]
    goal = "   (goal <= 0.1)" if rtt == "50" else ""
    line = f" and {os.environ['LINK_MBIT']} Mbit/s" if rtt != "0" and os.environ.get("LINK_MBIT") else ""
    print(f"update in pieces / update of entries at {rtt} ms{line}: {ratio:.3f}{goal}")
size = {f: os.path.getsize(f"{work}/site/{f}/v2/client-2.zip") for f in ("pieces", "entries")}
print(f"archive size, pieces / entries: {size['pieces'] / size['entries']:.4f}   (goal <= 1.01)")
publish = medians("publish")
print(f"publish time, pieces / entries: {publish['publish-pieces'] / publish['publish-entries']:.3f}   (goal <= 1.1)")
installs = medians("installs")
print(f"fresh install, pieces / entries: {installs['install-pieces'] / installs['install-entries']:.3f}   (goal <= 1.05)")
PY
