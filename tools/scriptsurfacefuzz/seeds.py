#!/usr/bin/env python3
# Writes the seeds beside this script: runs that make a value of each kind
# (bodies, joints, objects, trails, GUI, colours, rects, ...) and hand it to
# other functions, operators, frames, slot and pad changes. Calls are chosen
# by name from the list the target prints, so after the surface changes the
# seeds are made again with:
#   SCRIPTSURFACEFUZZ_LIST=1 FUZZER -runs=1 seeds 2>&1 | tools/scriptsurfacefuzz/seeds.py
import os
import random
import struct
import sys

names = {}
classes = 0
for line in sys.stdin:
    parts = line.split()
    if len(parts) == 2 and parts[0].isdigit():
        names[parts[1]] = int(parts[0])
    elif len(parts) == 4 and parts[3] == "classes":
        classes = int(parts[2])
count = len(names)
random.seed(7)
here = os.path.dirname(os.path.abspath(__file__))


def call(name, args):
    v = names[name] - 1
    return bytes([v >> 8, v & 0xFF, len(args)]) + b"".join(args)


def number(x):
    return bytes([1]) + struct.pack(">f", x)


def small(k):
    return bytes([2, (k + 8) * 2 & 0xFF])


def string(i):
    return bytes([5, i])


def kept(k):
    return bytes([6, k])


def any_call():
    v = random.randrange(count)
    args = [random.choice([kept(random.randrange(16)), small(random.randrange(-4, 8)), number(random.uniform(-5, 5)),
                           bytes([11, random.randrange(256)])]) for _ in range(random.randrange(4))]
    return bytes([v >> 8, v & 0xFF, len(args)]) + b"".join(args)


makers = [
    ("VelmarshLib.Create", [string(9), string(0)]),
    ("physics.CreateBody", []),
    ("LuaLib.CreateGameObject2D", [string(4)]),
    ("LuaLib.CreateGameObject3D", []),
    ("LuaLib.CreateTextureTrail2D", [small(4)]),
    ("LuaLib.CreateSnowfield", []),
    ("LuaLib.CreateAccelerometers", []),
    ("gui.CreateMinigameGUI", []),
    ("colour.new", [small(1), small(1), small(1), small(1)]),
    ("fRect.new", [small(0), small(0), small(2), small(2)]),
    ("orientation.new", []),
    ("Flagset.New", [small(3)]),
    ("DrawnCircleDetector.new", []),
    ("CSpriteLib.CreateParticleEmitterSetup", []),
]
os.makedirs(os.path.join(here, "seeds"), exist_ok=True)
for i, (maker, args) in enumerate(makers):
    if maker not in names:
        continue
    run = call(maker, args) * 2
    for _ in range(20):
        run += any_call()
        if random.random() < 0.2:
            run += bytes([0xFD, random.randrange(15), 2]) + kept(random.randrange(16)) + kept(random.randrange(16))
        if random.random() < 0.1:
            run += bytes([0xFF, 3])
        if random.random() < 0.05:
            run += bytes([0xFE, random.randrange(10), 1, 1, random.randrange(4), 1, 0, random.randrange(2)])
        if random.random() < 0.05:
            run += bytes([0xFC, random.randrange(256), 1, 1, 0, 0x3F, 0, 0, 0, 0, 1])
    with open(os.path.join(here, "seeds", "run%02d.bin" % i), "wb") as f:
        f.write(run)

# Every class's finaliser broken (the operator a[b] = a sets the class's
# __gc to the class table), then calls given dead wrappers of every class and
# frames, so collections in calls, frames and the take-down meet the broken
# finalisers.
run = b""
for k in range(min(classes, 40)):
    run += bytes([0xFD, 1, 2, 13, k, 5, 19])
for k in range(20):
    v = random.randrange(count)
    run += bytes([v >> 8, v & 0xFF, 2, 11, 2 * k, 11, 2 * k + 1])
    if k % 5 == 4:
        run += bytes([0xFF, 3])
with open(os.path.join(here, "seeds", "brokenfinalisers.bin"), "wb") as f:
    f.write(run)

# The standard libraries' whole numbers at the int edges: every function that
# reads one is given -2^31, 2^31 - 1, 2^31, 2^24 + 1, NaN and the infinities
# (raw floats), with small tables and texts beside them. Inputs end at 64
# calls, so the runs are split.
def table(*values):
    # {[1] = v1, [2] = v2, ...}: number keys are a byte % 24 - 4
    out = bytes([15, len(values)])
    for i, v in enumerate(values):
        out += bytes([0, i + 5]) + v
    return out


edges = [-2.0 ** 31, 2.0 ** 31 - 1, 2.0 ** 31, 2.0 ** 24 + 1, float("nan"), float("inf"), -float("inf")]
pairs = [(a, b) for a in edges for b in edges if a != b][::3]
abc = table(string(20), string(21), string(22))
uses = [
    ("unpack", lambda a, b: [abc, number(a), number(b)]),
    ("select", lambda a, b: [number(a), string(20), string(21)]),
    ("ipairs.step", lambda a, b: [abc, number(a)]),
    ("table.insert", lambda a, b: [abc, number(a), string(20)]),
    ("table.remove", lambda a, b: [abc, number(a)]),
    ("table.concat", lambda a, b: [abc, string(21), number(a), number(b)]),
    ("table.setn", lambda a, b: [abc, number(a)]),
    ("math.random", lambda a, b: [number(a), number(b)]),
    ("math.random", lambda a, b: [number(a)]),
    ("math.ldexp", lambda a, b: [number(a), number(b)]),
    ("math.randomseed", lambda a, b: [number(a)]),
    ("string.sub", lambda a, b: [string(9), number(a), number(b)]),
    ("string.byte", lambda a, b: [string(9), number(a), number(b)]),
    ("string.char", lambda a, b: [number(a), number(b)]),
    ("string.rep", lambda a, b: [string(20), number(a)]),
    ("string.format", lambda a, b: [string(50), number(a), number(b), number(a), number(b), string(9)]),
    ("string.find", lambda a, b: [string(9), string(20), number(a)]),
    ("string.gsub", lambda a, b: [string(9), string(45), string(20), number(a)]),
    ("string.gfind", lambda a, b: [string(9), string(47)]),
    ("tonumber", lambda a, b: [string(21), number(a)]),
    ("getfenv", lambda a, b: [number(a)]),
    ("collectgarbage", lambda a, b: [string(51), number(a)]),
]
run, calls, n = b"", 0, 0
for name, args in uses:
    if name not in names:
        continue
    for a, b in pairs[:8] if name != "string.gfind" else pairs[:1]:
        run += call(name, args(a, b))
        calls += 1
        if calls == 60 or len(run) > 1900:
            with open(os.path.join(here, "seeds", "intedges%02d.bin" % n), "wb") as f:
                f.write(run)
            run, calls, n = b"", 0, n + 1
if run:
    with open(os.path.join(here, "seeds", "intedges%02d.bin" % n), "wb") as f:
        f.write(run)
