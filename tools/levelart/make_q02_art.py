#!/usr/bin/env python3
# Writes the 3D level's pictures into data/art/ as RGBA PNGs: the ground's
# grass and stone, the water, the bank (volume body) earth, the blob shadow
# and the snowflake atlas (a particle quad shows one 8 x 8 cell of a 128 x 128
# picture, the top-left one). Patterns come from a fixed-seed generator, so
# a run writes the same bytes every time. Run once; its output is committed.
import math
import os
import random
import struct
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "art")


def png(name, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(c))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def noise(size, seed):
    rng = random.Random(seed)
    return [[rng.random() for _ in range(size)] for _ in range(size)]


grass = noise(64, 1)
png("q3_grass.png", 64, 64,
    lambda x, y: (40 + 50 * grass[y][x], 110 + 90 * grass[y][x] * ((x * 7 + y * 3) % 5 != 0), 30 + 30 * grass[y][x], 255))

stone = noise(64, 2)


def stone_pixel(x, y):
    # Cobbles 16 texels wide in rows offset by half a cobble; dark joints.
    row = y // 16
    cx = (x + 8 * (row % 2)) % 16
    joint = cx < 1 or y % 16 < 1
    v = 70 if joint else 135 + 60 * stone[y][x]
    return (v, v * 0.95, v * 0.9, 255)


png("q3_stone.png", 64, 64, stone_pixel)



def water(x, y):
    # Soft ripples: two waves whose whole periods fit the tile, so it repeats
    # without seams, in a narrow band of blues; hard-edged lines alias into
    # stripes once the pond stretches the picture.
    a = math.sin(2 * math.pi * (2 * x + y) / 32)
    b = math.sin(2 * math.pi * (x - 2 * y) / 32 + 1.3)
    v = 0.5 + 0.25 * (a + b)
    return (55 + 30 * v, 120 + 40 * v, 190 + 25 * v, 255)


png("q3_water.png", 32, 32, water)

earth = noise(32, 3)
png("q3_earth.png", 32, 32, lambda x, y: (110 + 50 * earth[y][x], 75 + 35 * earth[y][x], 40 + 20 * earth[y][x], 255))


def blob(x, y):
    # White with alpha falling from the middle to nothing at the rim.
    d = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5 / 16
    return (255, 255, 255, 255 * max(0.0, 1 - d) ** 1.5)


png("q3_blob.png", 32, 32, blob)


def flake(x, y):
    if x >= 8 or y >= 8:
        return (0, 0, 0, 0)
    d = ((x - 3.5) ** 2 + (y - 3.5) ** 2) ** 0.5 / 4
    return (255, 255, 255, 255 * max(0.0, 1 - d))


png("q3_snow.png", 128, 128, flake)
