#!/usr/bin/env python3
"""Draws the bundled sample pictures (samples/) from nothing but arithmetic.

JPEG files go through cjpeg (libjpeg-turbo-progs); BMP files are written here.
Run once by a developer; the results are committed.
"""
import math
import os
import struct
import subprocess
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "samples")
os.makedirs(out, exist_ok=True)


def clamp(v):
    return max(0, min(255, int(v)))


def sunset(x, y, w, h):
    t = y / h
    r, g, b = 255 * (1 - 0.3 * t), 120 + 100 * t, 80 + 150 * t
    cx, cy, rad = w * 0.62, h * 0.58, h * 0.16
    if (x - cx) ** 2 + (y - cy) ** 2 < rad * rad:
        r, g, b = 255, 220, 120
    if y > h * 0.66 + 12 * math.sin(x / 37.0):
        r, g, b = 30 + 40 * t, 60 + 30 * t, 90 + 60 * t
    return clamp(r), clamp(g), clamp(b)


def tower(x, y, w, h):
    r, g, b = 90 + 100 * y / h, 140 + 80 * y / h, 230
    if abs(x - w / 2) < w * (0.08 + 0.25 * y / h) and y > h * 0.2:
        shade = 60 + 40 * ((x // 12 + y // 18) % 2)
        r, g, b = shade, shade, shade + 20
    return clamp(r), clamp(g), clamp(b)


def checker(x, y, w, h):
    on = (x // 40 + y // 40) % 2
    return (240, 200, 60) if on else (40, 90, 170)


def waves(x, y, w, h):
    v = 128 + 60 * math.sin(x / 23.0) + 60 * math.cos(y / 17.0 + x / 90.0)
    return clamp(v * 0.4), clamp(v * 0.8), clamp(100 + v * 0.6)


def grey(x, y, w, h):
    v = 128 + 120 * math.sin(math.hypot(x - w / 2, y - h / 2) / 18.0)
    return clamp(v), clamp(v), clamp(v)


def rows(fn, w, h):
    for y in range(h):
        yield bytes(c for x in range(w) for c in fn(x, y, w, h))


def write_jpeg(name, fn, w, h, *opts):
    ppm = b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows(fn, w, h))
    args = ["cjpeg", "-quality", "88", *opts, "-outfile", os.path.join(out, name)]
    subprocess.run(args, input=ppm, check=True)


def write_bmp(name, fn, w, h):
    stride = (w * 3 + 3) // 4 * 4
    body = bytearray()
    all_rows = list(rows(fn, w, h))
    for row in reversed(all_rows):
        px = bytearray()
        for i in range(0, len(row), 3):
            px += bytes((row[i + 2], row[i + 1], row[i]))
        body += px + b"\0" * (stride - len(px))
    head = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 0, 0, 0, 0)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + info + body)


write_jpeg("01_sunset.jpg", sunset, 1024, 768)
write_jpeg("02_tower.jpg", tower, 600, 900, "-progressive")
write_bmp("03_checker.bmp", checker, 320, 240)
write_bmp("04_waves.bmp", waves, 1200, 360)
write_jpeg("05_rings.jpg", grey, 800, 800, "-grayscale")
