#!/usr/bin/env python3
# Draws the splash movie's four frames once (committed with this script):
# data/movies/splash_<n>.png, 128 x 72, a ring that grows over a dark field
# with a bar that fills from left to right. The build encodes them into
# "Videos/splash.wmv". Run it from anywhere: python3 tools/moviewriter/make_splash_frames.py
import os, struct, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'data', 'movies')
W, H, FRAMES = 128, 72, 4


def png(path, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''.join(b'\0' + bytes(r) for r in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


os.makedirs(OUT, exist_ok=True)
for n in range(FRAMES):
    radius = 10 + 6 * n
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            d = ((x - W / 2) ** 2 + (y - H / 2 + 6) ** 2) ** 0.5
            colour = (24, 28, 48)
            if abs(d - radius) < 3:
                colour = (240, 200, 60)
            if 60 <= y < 66 and 8 <= x < 120:
                colour = (200, 60, 40) if x < 8 + 112 * (n + 1) // FRAMES else (70, 70, 80)
            row += colour
        rows.append(row)
    png(os.path.join(OUT, 'splash_%d.png' % n), rows)
