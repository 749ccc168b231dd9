#!/usr/bin/env bash
# velmora-publish against zip and unzip on a tree of about a GB of this machine's own files
# (shared libraries, compiler files, icons, documentation), in the same run:
#   from scratch:  velmora-publish client         vs  zip -qr   (and the archive sizes)
#   republish:     velmora-publish client --previous, 1 % of the files changed  vs  zip -qr
#   verify:        velmora-publish verify         vs  unzip -tq on the same archive
#   encoders:      zlib 6 against libdeflate's levels on a part of the tree (deflate_encoders_bench)
# Prints medians and ratios. RUNS=n sets the number of runs (default 5); TREE_MB the tree's size
# (default 1024); BUILD=dir uses an existing build folder configured with benchmarks as it is;
# PUBLISH=program and ENCODERS=program use those programs and build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
TREE_MB=${TREE_MB:-1024}
if [ -n "${PUBLISH:-}" ] && [ -n "${ENCODERS:-}" ]; then
  publish=$PUBLISH
  encoders=$ENCODERS
else
  if [ -z "${BUILD:-}" ]; then
    BUILD=build/bench
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
      -DVELMORA_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$BUILD" -j2 --target velmora-publish deflate_encoders_bench >/dev/null
  publish=$PWD/$BUILD/src/publish/velmora-publish
  encoders=$PWD/$BUILD/bench/deflate_encoders_bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-publish-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Regular files only (zip would store a link's target, the publisher the link), taken in a
# fixed order from the machine's own libraries and data until the tree holds TREE_MB.
python3 - "$work/tree" "$TREE_MB" <<'PY'
import os, shutil, sys
dest, limit = sys.argv[1], int(sys.argv[2]) << 20
total = files = 0
for root in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc", "/usr/share/icons", "/usr/share/doc",
             "/usr/share"):
    for top, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            src = os.path.join(top, name)
            rel = os.path.relpath(src, "/usr")
            out = os.path.join(dest, rel)
            if total >= limit or os.path.islink(src) or not os.path.isfile(src) or os.path.exists(out):
                continue
            try:
                os.makedirs(os.path.dirname(out), exist_ok=True)
                shutil.copyfile(src, out)
            except OSError:
                continue
            total += os.path.getsize(out)
            files += 1
print(f"tree: {files} files, {total / 2**20:.0f} MiB")
PY

time_it() {  # JSON hyperfine-arguments...
  local json=$1
  shift
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$json" "$@" >/dev/null
}

time_it "$work/scratch.json" \
  --prepare "rm -rf $work/out $work/zip.zip" -n publish "$publish client $work/tree $work/out" \
  -n zip "cd $work/tree && zip -qr $work/zip.zip ."
"$publish" client "$work/tree" "$work/base" >/dev/null
(cd "$work/tree" && zip -qr "$work/zip.zip" .)

# 1 % of the files, spread over the tree, each rewritten with a changed first line.
python3 - "$work/tree" <<'PY'
import os, sys
paths = sorted(os.path.join(top, n) for top, _, names in os.walk(sys.argv[1]) for n in names)
for path in paths[::100]:
    with open(path, "r+b") as f:
        head = f.read(64)
        f.seek(0)
        f.write(bytes(b ^ 0x55 for b in head))
print(f"changed {len(paths[::100])} of {len(paths)} files")
PY
time_it "$work/republish.json" --prepare "rm -rf $work/next" \
  -n republish "$publish client $work/tree $work/next --previous $work/base"
"$publish" client "$work/tree" "$work/next" --previous "$work/base" >/dev/null
time_it "$work/verify.json" -n verify "$publish verify $work/next >/dev/null" \
  -n unzip "unzip -tq $work/next/client-1.zip >/dev/null"

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
def medians(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{work}/{name}.json"))["results"]}
scratch, republish, verify = medians("scratch"), medians("republish"), medians("verify")
ours = os.path.getsize(f"{work}/base/client-1.zip")
theirs = os.path.getsize(f"{work}/zip.zip")
print(f"from scratch: publish {scratch['publish']:.2f} s, zip -qr {scratch['zip']:.2f} s")
print(f"  publish / zip: {scratch['publish'] / scratch['zip']:.3f} (target at most 0.5)")
print(f"  archive: {ours} bytes, zip's {theirs} bytes: {ours / theirs:.4f} (target at most 1.0)")
print(f"republish after changing 1 %: {republish['republish']:.2f} s")
print(f"  republish / zip: {republish['republish'] / scratch['zip']:.3f} (target at most 0.10)")
print(f"verify: {verify['verify']:.2f} s, unzip -tq {verify['unzip']:.2f} s")
print(f"  verify / unzip: {verify['verify'] / verify['unzip']:.3f} (target at most 1.0)")
PY

# The encoders themselves, one thread, on the tree's first 300 MiB.
python3 - "$work/tree" "$work/sample" <<'PY'
import os, shutil, sys
total = 0
for top, dirs, names in os.walk(sys.argv[1]):
    dirs.sort()
    for name in sorted(names):
        if total >= 300 << 20:
            break
        src = os.path.join(top, name)
        out = os.path.join(sys.argv[2], os.path.relpath(src, sys.argv[1]))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(src, out)
        total += os.path.getsize(out)
PY
"$encoders" "$work/sample" 3
