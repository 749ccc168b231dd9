#!/usr/bin/env python3
"""Writes a client-like tree: ~3,000 files, ~1 GB, mostly small files and a few of tens of MB."""
import os
import random
import sys


def main() -> None:
    root = sys.argv[1]
    rng = random.Random(20240601)
    block = os.urandom(1 << 20)
    sizes = ([rng.randint(1 << 10, 64 << 10) for _ in range(2700)] +
             [rng.randint(100 << 10, 3 << 20) for _ in range(270)] +
             [rng.randint(20 << 20, 50 << 20) for _ in range(15)])
    rng.shuffle(sizes)
    total = 0
    for index, size in enumerate(sizes):
        folder = os.path.join(root, f"dir{index // 100:02d}", f"sub{index % 7}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file{index:04d}.bin"), "wb") as out:
            left = size
            offset = index % len(block)
            while left:
                piece = block[offset:offset + left]
                out.write(piece)
                left -= len(piece)
                offset = 0
        total += size
    print(f"{len(sizes)} files, {total} bytes")


if __name__ == "__main__":
    main()
