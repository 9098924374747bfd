#!/usr/bin/env python3
# Writes the sample landscape source data/land/meadow.gltf and its buffer
# meadow.bin: two ground pieces, "Meadow" (grass, with a coarser far level)
# and "Hollow" (stone), each in its region, joined by the portal "Gate".
# Run once; its output is committed.
import json
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "land")
blob = bytearray()
accessors, views = [], []


def add(data, fmt, kind, count, target, extra=None):
    while len(blob) % 4:
        blob.append(0)
    views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
    blob.extend(data)
    a = {"bufferView": len(views) - 1, "componentType": fmt, "count": count, "type": kind}
    a.update(extra or {})
    accessors.append(a)
    return len(accessors) - 1


def grid(x0, x1, z0, z1, cells):
    """A flat grid at y = 0, facing up; triangles wound anticlockwise from above."""
    pos, nor, uv, idx = [], [], [], []
    for j in range(cells + 1):
        for i in range(cells + 1):
            pos.append((x0 + (x1 - x0) * i / cells, 0.0, z0 + (z1 - z0) * j / cells))
            nor.append((0.0, 1.0, 0.0))
            uv.append((i / cells, j / cells))
    for j in range(cells):
        for i in range(cells):
            a = j * (cells + 1) + i
            b, c, d = a + 1, a + cells + 1, a + cells + 2
            idx += [a, c, b, b, c, d]
    return pos, nor, uv, idx


def mesh(name, parts, material=None):
    pos, nor, uv, idx = parts
    attributes = {"POSITION": add(b"".join(struct.pack("<3f", *p) for p in pos), 5126, "VEC3", len(pos), 34962,
                                  {"min": [min(p[k] for p in pos) for k in range(3)],
                                   "max": [max(p[k] for p in pos) for k in range(3)]})}
    if nor:
        attributes["NORMAL"] = add(b"".join(struct.pack("<3f", *n) for n in nor), 5126, "VEC3", len(nor), 34962)
    if uv:
        attributes["TEXCOORD_0"] = add(b"".join(struct.pack("<2f", *t) for t in uv), 5126, "VEC2", len(uv), 34962)
    primitive = {"attributes": attributes,
                 "indices": add(struct.pack("<%dH" % len(idx), *idx), 5123, "SCALAR", len(idx), 34963)}
    if material is not None:
        primitive["material"] = material
    return {"name": name, "primitives": [primitive]}


meshes = [
    mesh("meadow_ground", grid(-8, 0, -4, 4, 2), 0),
    mesh("meadow_ground_far", grid(-8, 0, -4, 4, 1), 0),
    mesh("hollow_ground", grid(0, 8, -4, 4, 2), 1),
    # The opening between the two: an upright quad at x = 0.
    mesh("gate", ([(0, 0, -2), (0, 0, 2), (0, 3, -2), (0, 3, 2)], [], [], [0, 1, 2, 2, 1, 3])),
]
gltf = {
    "asset": {"version": "2.0", "generator": "make_meadow.py"},
    "scene": 0,
    "scenes": [{"nodes": [0, 3, 5]}],
    "nodes": [
        {"name": "Meadow", "children": [1],
         "extras": {"region": "Meadow", "min": [-8, -1, -4], "max": [0, 6, 4]}},
        {"name": "meadow_ground", "mesh": 0, "children": [2], "extras": {"lod": 30}},
        {"name": "meadow_ground_far", "mesh": 1, "extras": {"lod": 1000}},
        {"name": "Hollow", "children": [4],
         "extras": {"region": "Hollow", "min": [0, -1, -4], "max": [8, 6, 4]}},
        {"name": "hollow_ground", "mesh": 2},
        {"name": "Gate", "mesh": 3, "extras": {"portal": ["Meadow", "Hollow"]}},
    ],
    "materials": [{"name": "meadow_grass"}, {"name": "hollow_stone"}],
    "meshes": meshes,
    "accessors": accessors,
    "bufferViews": views,
    "buffers": [{"uri": "meadow.bin", "byteLength": len(blob)}],
}
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "meadow.bin"), "wb") as f:
    f.write(blob)
with open(os.path.join(out, "meadow.gltf"), "w") as f:
    json.dump(gltf, f, indent=1)
    f.write("\n")
