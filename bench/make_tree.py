#!/usr/bin/env python3
"""Writes a reproducible tree of files of mixed sizes and kinds for the extraction benchmark.

usage: make_tree.py DIR [TOTAL_BYTES] [FILES]

Sizes are log-uniform (hundreds of bytes to megabytes) scaled to the total. A third of the
files is incompressible (like packed textures), a third text-like (scripts, configuration),
a third binary with structure (runs of zeros between random stretches)."""
import os
import random
import sys

root = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
count = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
rng = random.Random(20240101)

raw = [2 ** rng.uniform(9, 23) for _ in range(count)]
scale = total / sum(raw)
sizes = [max(1, int(s * scale)) for s in raw]

words = [b"velmora", b"client", b"map", b"sprite", b"item", b"monster", b"=", b"{", b"}",
         b"local", b"function", b"end", b"return", b"\n", b"  ", b"0", b"1", b"255"]
text_pool = b" ".join(rng.choice(words) + str(rng.randrange(1000)).encode()
                      for _ in range(1 << 20))
noise_pool = rng.randbytes(16 << 20)


def text(size):
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(text_pool) - 65536)
        out += text_pool[start:start + rng.randrange(256, 65536)]
    return bytes(out[:size])


def noise(size):
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(noise_pool) - 65536)
        out += noise_pool[start:start + 65536]
    return bytes(out[:size])


def structured(size):
    out = bytearray()
    while len(out) < size:
        out += noise(rng.randrange(64, 4096))
        out += bytes(rng.randrange(16, 2048))
    return bytes(out[:size])


kinds = [noise, text, structured]
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"d{i % 40:02d}", f"s{i % 7}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:04d}.bin"), "wb") as f:
        f.write(kinds[i % 3](size))
