#!/usr/bin/python3
"""Draws the launcher's placeholder pictures as TGA files (32-bit, top-left
origin) into the folder given: box art, the pad, the brand mark, the verdict
icons and the memory card. Every view falls back without them."""
import math
import os
import struct
import sys


def write_tga(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) for each pixel, top row first."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixel(x, y)
            rows += bytes((b, g, r, a))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header + bytes(rows))
    os.replace(tmp, path)


def disc(cx, cy, r, colour, inner=0.0, inner_colour=(0, 0, 0, 0)):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if d <= inner:
            return inner_colour
        return colour if d <= r else (0, 0, 0, 0)
    return pixel


def rounded(w, h, radius, colour, border=None):
    def pixel(x, y):
        dx = max(radius - x - 0.5, 0, x + 0.5 - (w - radius))
        dy = max(radius - y - 0.5, 0, y + 0.5 - (h - radius))
        d = math.hypot(dx, dy)
        if d > radius:
            return (0, 0, 0, 0)
        if border and (d > radius - 2 or x < 2 or y < 2 or x >= w - 2 or y >= h - 2):
            return border
        return colour
    return pixel


def verdict(colour, mark):
    size = 48
    base = disc(24, 24, 22, colour)

    def pixel(x, y):
        r = base(x, y)
        if r[3] == 0:
            return r
        u, v = (x + 0.5) / size, (y + 0.5) / size
        if mark(u, v):
            return (255, 255, 255, 255)
        return r
    return size, pixel


def near_segment(u, v, a, b, width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - ax - t * dx, v - ay - t * dy) <= width


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_tga(os.path.join(out, "boxart.tga"), 120, 160, rounded(120, 160, 8, (28, 39, 64, 255), (46, 125, 255, 255)))
    pad = rounded(160, 100, 30, (60, 66, 80, 255), (140, 150, 170, 255))
    for name in ("pad.tga", "pad_analog.tga", "pad_digital.tga"):
        write_tga(os.path.join(out, name), 160, 100, pad)
    write_tga(os.path.join(out, "brand_psx.tga"), 64, 64, disc(32, 32, 30, (46, 125, 255, 255), 10, (10, 12, 20, 255)))
    write_tga(os.path.join(out, "brand_mark.tga"), 64, 64, disc(32, 32, 30, (143, 92, 245, 255), 10, (10, 12, 20, 255)))
    marks = {
        "verdict_ok.tga": ((70, 227, 155, 255), lambda u, v: near_segment(u, v, (0.28, 0.52), (0.44, 0.68), 0.05)
                           or near_segment(u, v, (0.44, 0.68), (0.74, 0.34), 0.05)),
        "verdict_warn.tga": ((245, 178, 60, 255), lambda u, v: (abs(u - 0.5) < 0.05 and 0.25 < v < 0.6)
                             or math.hypot(u - 0.5, v - 0.72) < 0.05),
        "verdict_bad.tga": ((241, 82, 82, 255), lambda u, v: near_segment(u, v, (0.32, 0.32), (0.68, 0.68), 0.05)
                            or near_segment(u, v, (0.32, 0.68), (0.68, 0.32), 0.05)),
        "verdict_none.tga": ((126, 138, 163, 255), lambda u, v: abs(v - 0.5) < 0.05 and 0.3 < u < 0.7),
    }
    for name, (colour, mark) in marks.items():
        size, pixel = verdict(colour, mark)
        write_tga(os.path.join(out, name), size, size, pixel)
    write_tga(os.path.join(out, "memcard.tga"), 40, 52, rounded(40, 52, 4, (52, 58, 74, 255), (150, 160, 180, 255)))


if __name__ == "__main__":
    main()
