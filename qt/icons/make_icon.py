#!/usr/bin/env python3
"""Draws the program's icon (a slide frame with hills and a sun) as PNG files.

Run once by hand when the design changes; the PNGs (and zededuzuv.svg, the same
design drawn by hand as a scalable icon) are kept in the tree so the
build needs nothing but Qt. Pixels are supersampled 4x4 for smooth edges.
"""
import struct
import sys
import zlib


def inside(x, y):
    """The colour (r, g, b, a) of the design at x, y in 0..1 coordinates."""
    # Outer frame with rounded corners.
    r = 0.12
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    if x < 0.09 or x > 0.91 or y < 0.09 or y > 0.91:
        return (38, 56, 110, 255)          # frame: dark blue
    # Sun.
    if (x - 0.68) ** 2 + (y - 0.30) ** 2 < 0.11 ** 2:
        return (250, 170, 40, 255)
    # Back hill and front hill.
    if y > 0.62 - 0.28 * max(0.0, 1 - abs(x - 0.36) / 0.36):
        front = y > 0.74 - 0.16 * max(0.0, 1 - abs(x - 0.72) / 0.30)
        return (70, 150, 70, 255) if front else (40, 110, 60, 255)
    # Sky, lighter toward the bottom.
    t = (y - 0.09) / 0.82
    return (int(120 + 90 * t), int(180 + 50 * t), 240, 255)


def render(size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = inside((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            a = acc[3] / (n * n)
            if acc[3]:
                row += bytes(int(acc[i] / acc[3]) for i in range(3)) + bytes([int(a)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for s in (16, 22, 24, 32, 48, 64, 128, 256):
        with open(f"{out}/zededuzuv-{s}.png", "wb") as f:
            f.write(png(s))
