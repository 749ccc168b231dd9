#!/usr/bin/env python3
"""Draws the launcher's background art: a dusk over layered mountain ridges in the amber theme.

Deterministic (fixed seed). Writes a binary PPM to stdout; make_art.sh turns it into the JPEG.
"""
import math
import random
import sys

W, H = 1920, 1047
rng = random.Random(20261215)


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(lerp(x, y, t) for x, y in zip(c1, c2))


def ridge(base, amplitude, roughness, seed):
    """A mountain ridge height per column, by midpoint displacement."""
    r = random.Random(seed)
    n = 2048
    pts = [0.0] * (n + 1)
    pts[0], pts[n] = r.uniform(-1, 1), r.uniform(-1, 1)
    step, scale = n, 1.0
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            pts[i] = (pts[i - half] + pts[i + half]) / 2 + r.uniform(-1, 1) * scale
        step, scale = half, scale * roughness
    return [base - amplitude * pts[int(x * n / W)] for x in range(W)]


SKY = [(0.00, (14, 10, 12)), (0.35, (38, 22, 16)), (0.55, (110, 58, 22)),
       (0.64, (214, 138, 58)), (0.70, (245, 190, 110))]


def sky(y):
    t = y / H
    for (t0, c0), (t1, c1) in zip(SKY, SKY[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return SKY[-1][1]


layers = [
    # base height, amplitude, roughness, colour, haze
    (0.56 * H, 150, 0.55, (70, 40, 30), 0.55),
    (0.64 * H, 130, 0.52, (44, 28, 24), 0.35),
    (0.74 * H, 120, 0.50, (26, 18, 16), 0.18),
    (0.86 * H, 90, 0.48, (12, 9, 9), 0.05),
]
ridges = [ridge(b, a, r, 100 + i) for i, (b, a, r, _, _) in enumerate(layers)]
stars = {(rng.randrange(W), rng.randrange(int(H * 0.45))): rng.uniform(0.3, 1.0) for _ in range(420)}
sun_x, sun_y = 0.63 * W, 0.61 * H

out = bytearray()
for y in range(H):
    base = sky(y)
    for x in range(W):
        c = base
        d = math.hypot((x - sun_x) / W, (y - sun_y) / H)
        glow = math.exp(-d * d * 38.0)
        c = mix(c, (255, 214, 140), 0.55 * glow)
        s = stars.get((x, y))
        if s:
            c = mix(c, (255, 240, 220), s * (1 - y / (H * 0.45)))
        for (b, a, r, colour, haze), top in zip(layers, ridges):
            if y >= top[x]:
                depth = min(1.0, (y - top[x]) / 260.0)
                ground = mix(colour, (colour[0] * 0.6, colour[1] * 0.6, colour[2] * 0.6), depth)
                c = mix(ground, (230, 150, 70), haze * glow + haze * 0.25 * (1 - depth))
        out += bytes(max(0, min(255, int(v))) for v in c)

sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (W, H))
sys.stdout.buffer.write(out)
