#!/usr/bin/env python3
"""Copies a reproducible choice of this machine's own files into a tree, for benchmarks of real
data (what make_tree.py's generated files cannot show: real names, real compressibility).

usage: real_tree.py KIND DIR

KIND mixed: 10,000 files of mixed sizes from /usr/lib and /usr/share, most under 100 KB, 900 of
            them from 100 KB to 64 MiB (~0.9 GB in all on a Debian machine)
KIND small: 5,000 files of 4 KiB to 64 KiB (~85 MB)

The same machine gives the same tree: the choice is seeded and the candidates are sorted. Only
regular readable files whose paths are plain ASCII letters, digits and ._+- are taken, so no
name is refused for its characters. Prints the count and the total size."""
import os
import random
import re
import shutil
import sys

SOURCES = ("/usr/lib", "/usr/share")
PLAIN = re.compile(r"[A-Za-z0-9._+-]+")


def candidates():
    found = []
    for top in SOURCES:
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            if not all(PLAIN.fullmatch(part) for part in os.path.relpath(folder, "/").split("/")):
                dirs.clear()
                continue
            for name in sorted(names):
                path = os.path.join(folder, name)
                if not PLAIN.fullmatch(name) or os.path.islink(path) or not os.access(path, os.R_OK):
                    continue
                try:
                    size = os.stat(path).st_size
                except OSError:
                    continue
                if size > 0:
                    found.append((path, size))
    return found


def choose(kind, found):
    rng = random.Random(20261218)
    if kind == "small":
        return rng.sample([f for f in found if 4096 <= f[1] <= 65536], 5000)
    if kind == "mixed":
        small = [f for f in found if f[1] < 100_000]
        large = [f for f in found if 100_000 <= f[1] <= 64 << 20]
        return rng.sample(small, 9100) + rng.sample(large, 900)
    sys.exit(f"real_tree.py: unknown kind {kind!r} (mixed or small)")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    kind, root = sys.argv[1], sys.argv[2]
    chosen = choose(kind, candidates())
    total = 0
    for path, size in chosen:
        target = os.path.join(root, os.path.relpath(path, "/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(path, target)
        total += size
    print(f"{len(chosen)} files, {total / 1e6:.0f} MB copied from {' and '.join(SOURCES)}")


if __name__ == "__main__":
    main()
