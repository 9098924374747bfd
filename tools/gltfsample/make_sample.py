#!/usr/bin/env python3
# Writes the sample 3D sources of data/models/ once (they are committed with
# this script): "walker.gltf", a skinned character of 14 bones with a skinned
# body (node "body_lod0"), a rigid hat on its head bone in every LOD, a second,
# coarser LOD of the body ("body_lod1"), a cloth cape (node "cape", its
# settings in the node's "extras") and the clips "idle", "run" and "wave"
# (the right arm only); "crate.gltf", a rigid scenery prop; "lantern.gltf",
# a small glowing lamp; and the textures "cape.png" and "glow.png". Run it
# from anywhere: python3 tools/gltfsample/make_sample.py
import json, math, os, struct, zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'data', 'models')


class Builder:
    """Collects buffer views and accessors into one .bin."""

    def __init__(self):
        self.bin = bytearray()
        self.views, self.accessors = [], []

    def add(self, fmt, rows, kind, component, target=None, minmax=False):
        while len(self.bin) % 4:
            self.bin.append(0)
        start = len(self.bin)
        for r in rows:
            self.bin += struct.pack('<' + fmt, *(r if isinstance(r, (list, tuple)) else [r]))
        view = {'buffer': 0, 'byteOffset': start, 'byteLength': len(self.bin) - start}
        if target:
            view['target'] = target
        self.views.append(view)
        acc = {'bufferView': len(self.views) - 1, 'componentType': component, 'count': len(rows), 'type': kind}
        if minmax:
            cols = list(zip(*[r if isinstance(r, (list, tuple)) else [r] for r in rows]))
            acc['min'] = [round(min(c), 6) for c in cols]
            acc['max'] = [round(max(c), 6) for c in cols]
        self.accessors.append(acc)
        return len(self.accessors) - 1


def box(cx, cy, cz, sx, sy, sz):
    """A box's 24 vertices (position, normal, uv) and 36 indices."""
    faces = [((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (0, 0, 1), (1, 0, 0)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (0, 1, 0), (1, 0, 0))]
    pos, nrm, uv, idx = [], [], [], []
    for n, u, v in faces:
        base = len(pos)
        for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [n[k] + a * u[k] + b * v[k] for k in range(3)]
            pos.append([cx + p[0] * sx / 2, cy + p[1] * sy / 2, cz + p[2] * sz / 2])
            nrm.append(list(n))
            uv.append([(a + 1) / 2, (b + 1) / 2])
        idx += [base, base + 1, base + 2, base, base + 2, base + 3]
    return pos, nrm, uv, idx


def mesh(b, name, parts, skinned):
    """One primitive from boxes; each box is [box args..., joint]."""
    pos, nrm, uv, idx, joints, weights = [], [], [], [], [], []
    for *args, joint in parts:
        p, n, t, i = box(*args)
        idx += [len(pos) + k for k in i]
        pos += p
        nrm += n
        uv += t
        joints += [[joint, 0, 0, 0]] * len(p)
        weights += [[1.0, 0.0, 0.0, 0.0]] * len(p)
    attrs = {'POSITION': b.add('3f', pos, 'VEC3', 5126, 34962, True),
             'NORMAL': b.add('3f', nrm, 'VEC3', 5126, 34962),
             'TEXCOORD_0': b.add('2f', uv, 'VEC2', 5126, 34962)}
    if skinned:
        attrs['JOINTS_0'] = b.add('4B', joints, 'VEC4', 5121, 34962)
        attrs['WEIGHTS_0'] = b.add('4f', weights, 'VEC4', 5126, 34962)
    return {'name': name, 'primitives': [{'attributes': attrs, 'indices': b.add('H', idx, 'SCALAR', 5123, 34963)}]}


def quat(axis, degrees):
    h = math.radians(degrees) / 2
    s = math.sin(h)
    return [round(axis[0] * s, 6), round(axis[1] * s, 6), round(axis[2] * s, 6), round(math.cos(h), 6)]


def write(name, doc, b):
    doc['asset'] = {'version': '2.0', 'generator': 'tools/gltfsample/make_sample.py'}
    doc['buffers'] = [{'uri': name + '.bin', 'byteLength': len(b.bin)}]
    doc['bufferViews'] = b.views
    doc['accessors'] = b.accessors
    with open(os.path.join(OUT, name + '.gltf'), 'w') as f:
        json.dump(doc, f, indent=1)
        f.write('\n')
    with open(os.path.join(OUT, name + '.bin'), 'wb') as f:
        f.write(b.bin)


def walker():
    b = Builder()
    # name, parent, translation from the parent (metres, Y up)
    bones = [('root', -1, (0, 0, 0)), ('hips', 0, (0, 1.0, 0)), ('spine', 1, (0, 0.2, 0)),
             ('chest', 2, (0, 0.25, 0)), ('neck', 3, (0, 0.25, 0)), ('head', 4, (0, 0.1, 0)),
             ('arm_l', 3, (0.25, 0.2, 0)), ('forearm_l', 6, (0.3, 0, 0)),
             ('arm_r', 3, (-0.25, 0.2, 0)), ('forearm_r', 8, (-0.3, 0, 0)),
             ('thigh_l', 1, (0.12, -0.05, 0)), ('shin_l', 10, (0, -0.45, 0)),
             ('thigh_r', 1, (-0.12, -0.05, 0)), ('shin_r', 12, (0, -0.45, 0))]
    world = []
    for _, parent, t in bones:
        w = world[parent] if parent >= 0 else (0, 0, 0)
        world.append(tuple(w[k] + t[k] for k in range(3)))
    nodes = []
    for i, (name, parent, t) in enumerate(bones):
        node = {'name': name, 'translation': list(t)}
        kids = [j for j, bb in enumerate(bones) if bb[1] == i]
        if kids:
            node['children'] = kids
        nodes.append(node)
    # Body boxes: each hangs below or beside its bone, in model space.
    def at(j, dx=0, dy=0, dz=0):
        return world[j][0] + dx, world[j][1] + dy, world[j][2] + dz
    fine = [(*at(1, dy=0.1), 0.3, 0.2, 0.2, 1), (*at(2, dy=0.12), 0.32, 0.25, 0.2, 2),
            (*at(3, dy=0.12), 0.4, 0.25, 0.22, 3), (*at(5, dy=0.12), 0.2, 0.22, 0.2, 5),
            (*at(6, dx=0.15), 0.3, 0.1, 0.1, 6), (*at(7, dx=0.15), 0.3, 0.09, 0.09, 7),
            (*at(8, dx=-0.15), 0.3, 0.1, 0.1, 8), (*at(9, dx=-0.15), 0.3, 0.09, 0.09, 9),
            (*at(10, dy=-0.22), 0.13, 0.45, 0.13, 10), (*at(11, dy=-0.22), 0.11, 0.45, 0.11, 11),
            (*at(12, dy=-0.22), 0.13, 0.45, 0.13, 12), (*at(13, dy=-0.22), 0.11, 0.45, 0.11, 13)]
    coarse = [(*at(2, dy=0.1), 0.4, 0.6, 0.22, 2), (*at(5, dy=0.12), 0.2, 0.22, 0.2, 5),
              (*at(10, dy=-0.45), 0.14, 0.9, 0.14, 10), (*at(12, dy=-0.45), 0.14, 0.9, 0.14, 12)]
    meshes = [mesh(b, 'body', fine, True), mesh(b, 'body', coarse, True),
              mesh(b, 'hat', [(0, 0.27, 0, 0.26, 0.06, 0.26, 0), (0, 0.34, 0, 0.16, 0.1, 0.16, 0)], False)]
    # Inverse bind matrices: the inverse of each bone's rest transform (translations only).
    ibm = []
    for w in world:
        ibm.append([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w[0], -w[1], -w[2], 1])
    skin = {'joints': list(range(len(bones))), 'skeleton': 0,
            'inverseBindMatrices': b.add('16f', ibm, 'MAT4', 5126)}
    nodes.append({'name': 'body_lod0', 'mesh': 0, 'skin': 0})
    nodes.append({'name': 'body_lod1', 'mesh': 1, 'skin': 0})
    nodes[5].setdefault('children', []).append(len(nodes))
    nodes.append({'name': 'hat', 'mesh': 2})
    # The cape: a grid hanging behind the chest, its top row pinned to the
    # chest bone, the rest simulated as cloth kept off the torso and thighs.
    cols, rows = 5, 6
    cpos, cuv, cidx = [], [], []
    for r in range(rows):
        for c in range(cols):
            cpos.append([round(0.22 - c * 0.11, 6), round(1.66 - r * 0.15, 6), -0.14])
            cuv.append([c / (cols - 1), r / (rows - 1)])
    for r in range(rows - 1):
        for c in range(cols - 1):
            a, d = r * cols + c, (r + 1) * cols + c
            cidx += [a, d, a + 1, a + 1, d, d + 1]
    meshes.append({'name': 'cape', 'primitives': [{'attributes': {
        'POSITION': b.add('3f', cpos, 'VEC3', 5126, 34962, True),
        'TEXCOORD_0': b.add('2f', cuv, 'VEC2', 5126, 34962),
        'JOINTS_0': b.add('4B', [[3, 0, 0, 0]] * len(cpos), 'VEC4', 5121, 34962),
        'WEIGHTS_0': b.add('4f', [[1.0, 0.0, 0.0, 0.0]] * len(cpos), 'VEC4', 5126, 34962)},
        'indices': b.add('H', cidx, 'SCALAR', 5123, 34963), 'material': 0}]})
    cloth = {'pinned': list(range(cols)), 'stiffness': 1.0, 'bend': 0.5, 'damping': 0.3, 'response': 1.0,
             'iterations': 2, 'pullOnly': True,
             'capsules': [{'joint': 'hips', 'start': [0, 0.9, 0], 'axis': [0, 1, 0], 'length': 0.75, 'radius': 0.13},
                          {'joint': 'thigh_l', 'start': [0.12, 0.95, 0], 'axis': [0, -1, 0], 'length': 0.45, 'radius': 0.08},
                          {'joint': 'thigh_r', 'start': [-0.12, 0.95, 0], 'axis': [0, -1, 0], 'length': 0.45, 'radius': 0.08}],
             'spheres': [{'joint': 'chest', 'centre': [0, 1.55, 0], 'radius': 0.13}]}
    nodes.append({'name': 'cape', 'mesh': 3, 'skin': 0, 'extras': {'cloth': cloth}})
    # Clips: rotations of a few bones keyed at 10 keys a second, looping.
    def clip(name, seconds, tracks):
        times = [i / 10 for i in range(int(seconds * 10) + 1)]
        t_acc = b.add('f', times, 'SCALAR', 5126, None, True)
        samplers, channels = [], []
        for bone, axis, swing, phase, lift, *base in tracks:
            keys = [quat(axis, sum(base) + swing * math.sin(2 * math.pi * t / seconds + phase)) for t in times]
            samplers.append({'input': t_acc, 'output': b.add('4f', keys, 'VEC4', 5126), 'interpolation': 'LINEAR'})
            channels.append({'sampler': len(samplers) - 1, 'target': {'node': bone, 'path': 'rotation'}})
            if lift:
                moves = [[bones[bone][2][0], bones[bone][2][1] + lift * abs(math.sin(2 * math.pi * t / seconds)),
                          bones[bone][2][2]] for t in times]
                samplers.append({'input': t_acc, 'output': b.add('3f', moves, 'VEC3', 5126), 'interpolation': 'LINEAR'})
                channels.append({'sampler': len(samplers) - 1, 'target': {'node': bone, 'path': 'translation'}})
        return {'name': name, 'samplers': samplers, 'channels': channels}
    animations = [clip('idle', 2.0, [(3, (1, 0, 0), 4, 0, 0), (5, (0, 1, 0), 10, 1, 0), (6, (0, 0, 1), -60, 0, 0),
                                     (8, (0, 0, 1), 60, 0, 0)]),
                  clip('run', 0.8, [(1, (0, 1, 0), 8, 0, 0.05), (10, (1, 0, 0), 40, 0, 0),
                                    (12, (1, 0, 0), 40, math.pi, 0), (11, (1, 0, 0), 30, 1, 0),
                                    (13, (1, 0, 0), 30, 1 + math.pi, 0), (6, (1, 0, 0), 35, math.pi, 0),
                                    (8, (1, 0, 0), 35, 0, 0)]),
                  # Only the right arm: layered over the others, it waves while the legs go on.
                  clip('wave', 1.0, [(8, (0, 0, 1), 10, 0, 0, -80), (9, (0, 0, 1), 35, 0, 0, -20)])]
    doc = {'scene': 0, 'scenes': [{'name': 'walker', 'nodes': [0, len(bones), len(bones) + 1, len(bones) + 3]}],
           'nodes': nodes, 'meshes': meshes, 'skins': [skin], 'animations': animations, 'materials': [{'name': 'q3_cape'}]}
    write('walker', doc, b)


def png(name, width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = b''.join(b'\x00' + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def lantern():
    b = Builder()
    doc = {'scene': 0, 'scenes': [{'name': 'lantern', 'nodes': [0]}], 'nodes': [{'name': 'lantern', 'mesh': 0}],
           'meshes': [mesh(b, 'lantern', [(0, 0, 0, 0.14, 0.18, 0.14, 0), (0, 0.11, 0, 0.06, 0.04, 0.06, 0)], False)],
           'materials': [{'name': 'q3_glow'}]}
    doc['meshes'][0]['primitives'][0]['material'] = 0
    write('lantern', doc, b)


def crate():
    b = Builder()
    doc = {'scene': 0, 'scenes': [{'name': 'crate', 'nodes': [0]}], 'nodes': [{'name': 'crate', 'mesh': 0}],
           'meshes': [mesh(b, 'crate', [(0, 0.4, 0, 0.8, 0.8, 0.8, 0), (0, 0.82, 0, 0.6, 0.04, 0.6, 0)], False)]}
    write('crate', doc, b)


os.makedirs(OUT, exist_ok=True)
walker()
crate()
lantern()
# The cape's cloth: red with darker stripes down it; the glow: white.
png('cape.png', 16, 16, lambda x, y: (150, 20, 30, 255) if x % 4 else (100, 10, 20, 255))
png('glow.png', 16, 16, lambda x, y: (255, 255, 255, 255))
