#!/usr/bin/python3
"""Draws assets/tray_icon.ico: a Windows icon file with 16, 24, 32 and 48 pixel
images (32-bit BMP entries with their AND masks), so that every tray picks
the size it needs. The artwork is geometric: a cyan disc with a white ring
and dot, the look of a signal being received.

  /usr/bin/python3 tools/make_tray_icon.py assets/tray_icon.ico
"""

import math
import struct
import sys

SIZES = (16, 24, 32, 48)
DISC = (0x00, 0x97, 0xA7)   # a darker shade of the accent, readable on light and dark trays
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4                 # per axis, for smooth edges


def coverage(size, x, y, inside):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = (x + (sx + 0.5) / SAMPLES) / size * 2 - 1
            py = (y + (sy + 0.5) / SAMPLES) / size * 2 - 1
            hits += inside(px, py)
    return hits / (SAMPLES * SAMPLES)


def pixel(size, x, y):
    disc = coverage(size, x, y, lambda px, py: math.hypot(px, py) <= 0.94)
    ring = coverage(size, x, y, lambda px, py: 0.46 <= math.hypot(px, py) <= 0.62)
    dot = coverage(size, x, y, lambda px, py: math.hypot(px, py) <= 0.22)
    white = min(1.0, ring + dot)
    rgb = tuple(round(d * (1 - white) + w * white) for d, w in zip(DISC, WHITE))
    return rgb, round(disc * 255)


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    row_bytes = ((size + 31) // 32) * 4
    for y in reversed(range(size)):          # bottom-up rows
        row_mask = bytearray(row_bytes)
        for x in range(size):
            (r, g, b), a = pixel(size, x, y)
            pixels += bytes((b, g, r, a))
            if a == 0:
                row_mask[x // 8] |= 0x80 >> (x % 8)
        mask += row_mask
    return header + pixels + mask


def main(path):
    images = [image(s) for s in SIZES]
    offset = 6 + 16 * len(SIZES)
    out = bytearray(struct.pack("<HHH", 0, 1, len(SIZES)))
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/tray_icon.ico")
