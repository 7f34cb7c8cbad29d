#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the application icon: a switch seen from the front, with its ports,
its link lights and the waves of a broadcast above it. Writes
icons/quorwin-<size>.png for each size. Plain Python: run it after a change."""
import math
import os
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def arc(x, y, cx, cy, radius, width, half_angle):
    d = math.hypot(x - cx, y - cy)
    if abs(d - radius) > width / 2 or y > cy:
        return False
    ang = math.degrees(math.atan2(cx - x, cy - y))
    return abs(ang) <= half_angle


# Shapes in a 64-unit square, painted in order (later ones on top).
def shapes():
    out = [((30, 52, 84), lambda x, y: rounded_rect(x, y, 4, 30, 60, 56, 5)),      # body
           ((58, 96, 148), lambda x, y: rounded_rect(x, y, 6, 32, 58, 40, 3))]     # top face
    for i in range(6):
        x0 = 9 + i * 8
        out.append(((12, 18, 28), lambda x, y, x0=x0: rounded_rect(x, y, x0, 43, x0 + 6, 52, 1)))
        out.append(((96, 220, 110), lambda x, y, x0=x0: rounded_rect(x, y, x0 + 1, 44, x0 + 3, 45.5, 0.5)))
    for radius in (8, 15, 22):
        out.append(((255, 176, 32), lambda x, y, r=radius: arc(x, y, 32, 29, r, 3.2, 48)))
    out.append(((255, 176, 32), lambda x, y: (x - 32) ** 2 + (y - 27) ** 2 <= 3.2 ** 2))
    return out


def render(size):
    scale = 64.0 / size
    layers = shapes()
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for rgb, inside in layers:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([int(acc[0] / n), int(acc[1] / n), int(acc[2] / n),
                              int(255 * n / (SAMPLES * SAMPLES))])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(w, h, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for size in (16, 32, 48, 64, 128):
        with open(os.path.join(here, "icons", "quorwin-%d.png" % size), "wb") as f:
            f.write(render(size))
