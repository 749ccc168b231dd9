#!/usr/bin/env bash
# velmora-publish against zip and unzip on a tree of about a GB of this machine's own files
# (shared libraries, compiler files, icons), in the same run:
#   from scratch:  velmora-publish client         vs  zip -qr   (and the archive sizes)
#   republish:     velmora-publish client into the same OUT after 1 % of the files changed in
#                  place, with the digest cache beside OUT and with --no-cache  vs  zip -qr
#   verify:        velmora-publish verify         vs  unzip -tq on the same archive
#   encoders:      zlib 6 against libdeflate's levels on a part of the tree (deflate_encoders_bench)
# Prints medians and ratios. RUNS=n sets the number of rounds (default 5); TREE_MB the tree's size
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

# Regular files only (zip would store a link's target, the publisher the link), taken in a fixed
# order from the machine's shared libraries, compiler files and icons, about as many bytes from
# each while it lasts, until the tree holds TREE_MB: large and small files, like a game client
# (1 GB gives about 9,000 files).
python3 - "$work/tree" "$TREE_MB" <<'PY'
import os, shutil, sys
dest, limit = sys.argv[1], int(sys.argv[2]) << 20
def files_of(root):
    for top, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            src = os.path.join(top, name)
            if not os.path.islink(src) and os.path.isfile(src):
                yield src
sources = {root: files_of(root)
           for root in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc", "/usr/share/icons")}
taken = dict.fromkeys(sources, 0)
total = files = 0
while sources and total < limit:
    root = min(sources, key=lambda r: taken[r])  # the one that gave the fewest bytes yet
    src = next(sources[root], None)
    if src is None:
        del sources[root]
        continue
    out = os.path.join(dest, os.path.relpath(src, "/usr"))
    if os.path.exists(out):
        continue
    try:
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.copyfile(src, out)
    except OSError:
        continue
    size = os.path.getsize(out)
    taken[root] += size
    total += size
    files += 1
print(f"tree: {files} files, {total / 2**20:.0f} MiB")
PY

# Every round runs each command once, one after the other, so a load that comes and goes on a
# shared machine falls on both tools alike; the medians are over the rounds.
python3 - "$work" "$publish" "$RUNS" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, publish, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tree = f"{work}/tree"

def timed(argv, cwd=None):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

def fresh(*paths):
    for path in paths:
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)

# A copy of the tree published once into "next"; each round changes 1 % of its files in place (the
# first 64 bytes of every hundredth file, spread over the tree; the same files flip back and forth)
# and publishes it into "next" again, as an operator republishes, once trusting the digest cache
# beside "next" and once with --no-cache.
shutil.copytree(tree, f"{work}/changed")
subprocess.run([publish, "client", f"{work}/changed", f"{work}/next"], check=True,
               stdout=subprocess.DEVNULL)
paths = sorted(os.path.join(top, n) for top, _, names in os.walk(f"{work}/changed") for n in names)
print(f"changing {len(paths[::100])} of {len(paths)} files before each republish")

def change_one_percent():
    for path in paths[::100]:
        with open(path, "r+b") as f:
            head = f.read(64)
            f.seek(0)
            f.write(bytes(b ^ 0x55 for b in head))

def republish(*extra):
    change_one_percent()
    return timed([publish, "client", f"{work}/changed", f"{work}/next", *extra])

times = {name: [] for name in ("publish", "zip", "republish", "no_cache", "verify", "unzip")}
for _ in range(runs + 1):  # the first round warms the cache and is not counted
    fresh(f"{work}/out", f"{work}/zip.zip")
    round_times = {
        "publish": timed([publish, "client", tree, f"{work}/out"]),
        "zip": timed(["zip", "-qr", f"{work}/zip.zip", "."], cwd=tree),
        "republish": republish(),
        "no_cache": republish("--no-cache"),
        "verify": timed([publish, "verify", f"{work}/next"]),
        "unzip": timed(["unzip", "-tq", f"{work}/next/client-1.zip"]),
    }
    for name, seconds in round_times.items():
        times[name].append(seconds)
m = {name: statistics.median(values[1:]) for name, values in times.items()}

ours = os.path.getsize(f"{work}/out/client-1.zip")
theirs = os.path.getsize(f"{work}/zip.zip")
print(f"medians of {runs} rounds")
print(f"from scratch: publish {m['publish']:.2f} s, zip -qr {m['zip']:.2f} s")
print(f"  publish / zip: {m['publish'] / m['zip']:.3f} (target at most 0.5)")
print(f"  archive: {ours} bytes, zip's {theirs} bytes: {ours / theirs:.4f} (target at most 1.0)")
print(f"republish after changing 1 %, digest cache: {m['republish']:.2f} s")
print(f"  republish / zip: {m['republish'] / m['zip']:.3f} (target at most 0.05)")
print(f"republish after changing 1 %, --no-cache: {m['no_cache']:.2f} s")
print(f"  republish --no-cache / zip: {m['no_cache'] / m['zip']:.3f}")
print(f"verify: {m['verify']:.2f} s, unzip -tq {m['unzip']:.2f} s")
print(f"  verify / unzip: {m['verify'] / m['unzip']:.3f} (target at most 1.0)")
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
