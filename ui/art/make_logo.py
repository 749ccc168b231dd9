#!/usr/bin/env python3
"""Draws the game logo raster: an amber shield with a dark chevron "V", transparent around it.

Writes a PAM (RGBA) to stdout at the given size (portrait, the logo's 596.75 x 668.01 aspect).
"""
import sys

W = int(sys.argv[1]) if len(sys.argv) > 1 else 298
H = round(W * 668.01 / 596.75)
SS = 3  # supersampling per axis


def inside_shield(u, v):
    # u, v in 0..1. Flat top with notched corners, straight sides, curved point at the bottom.
    if v < 0.04 or v > 0.98:
        return False
    if v < 0.12 and (u < 0.04 + (0.12 - v) * 0.6 or u > 0.96 - (0.12 - v) * 0.6):
        return False
    if v <= 0.55:
        return 0.04 <= u <= 0.96
    t = (v - 0.55) / 0.43
    half = 0.46 * (1 - t ** 1.6)
    return abs(u - 0.5) <= half


def inside_v(u, v):
    # A chevron: two slanted bars meeting at the bottom.
    if not (0.22 <= v <= 0.78):
        return False
    t = (v - 0.22) / 0.56
    centre_left = 0.22 + 0.28 * t
    centre_right = 0.78 - 0.28 * t
    width = 0.085
    return abs(u - centre_left) < width or abs(u - centre_right) < width


def colour(u, v):
    border = not inside_shield(0.5 + (u - 0.5) / 0.9, 0.05 + (v - 0.05) / 0.93)
    if border:
        return (110, 70, 24)
    if inside_v(u, v):
        return (26, 20, 16)
    t = v
    top, mid, low = (245, 196, 122), (242, 175, 78), (160, 104, 32)
    if t < 0.5:
        return tuple(a + (b - a) * t / 0.5 for a, b in zip(top, mid))
    return tuple(a + (b - a) * (t - 0.5) / 0.5 for a, b in zip(mid, low))


out = bytearray()
for y in range(H):
    for x in range(W):
        acc = [0.0, 0.0, 0.0]
        alpha = 0
        for sy in range(SS):
            for sx in range(SS):
                u = (x + (sx + 0.5) / SS) / W
                v = (y + (sy + 0.5) / SS) / H
                if inside_shield(u, v):
                    c = colour(u, v)
                    acc = [a + b for a, b in zip(acc, c)]
                    alpha += 1
        if alpha:
            out += bytes(int(a / alpha) for a in acc) + bytes([round(255 * alpha / (SS * SS))])
        else:
            out += b"\0\0\0\0"

sys.stdout.buffer.write(
    b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
sys.stdout.buffer.write(out)
