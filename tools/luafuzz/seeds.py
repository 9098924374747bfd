#!/usr/bin/env python3
"""Writes the fuzz seeds: a few source chunks (first byte even) and binary
chunk bodies (first byte odd) laid out as the loader reads them."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")

def text(name, source):
    with open(os.path.join(here, name), "wb") as f:
        f.write(b"\x00" + source.encode())

class Body:
    def __init__(self):
        self.b = bytearray()
    def pos(self):
        return 11 + len(self.b)  # after the signature and the header
    def pad(self):
        while self.pos() % 4:
            self.b.append(0)
    def int(self, v):
        self.pad(); self.b += struct.pack("<i", v)
    def flt(self, v):
        self.pad(); self.b += struct.pack("<f", v)
    def string(self, s):
        if s is None:
            self.int(0)
        else:
            self.int(len(s) + 1); self.b += s.encode() + b"\x00"

def abc(op, a, b, c): return op | (a << 7) | (c << 15) | (b << 23)
def abx(op, a, bx): return op | (a << 7) | (bx << 15)

def function(w, code, consts, maxstack=4, nested=()):
    w.string(None); w.int(0); w.int(0)
    w.b += bytes([0, 0, 2, maxstack])
    w.int(len(code))
    for i in code: w.b += struct.pack("<I", i)
    w.int(len(consts))
    for tag, *v in consts:
        w.b.append(tag & 0xff)
        if tag == 1: w.b.append(v[0])
        elif tag == 3: w.flt(v[0])
        elif tag in (4, 5):
            for x in v: w.flt(x)
        elif tag == 6: w.string(v[0])
    w.int(len(nested))
    for n in nested: n(w)
    w.int(len(code))
    for i in range(len(code)): w.int(i + 1)
    w.int(0); w.int(0)

def binary(name, build):
    w = Body(); build(w)
    with open(os.path.join(here, name), "wb") as f:
        f.write(b"\x01" + bytes(w.b))

os.makedirs(here, exist_ok=True)
text("vectors.lua", "local v = fv3(1, 2, 3) fv3_setnormalise(v) local w = fv2_const(1, -2) "
     "return fv3_length(v) + fv2_length(w), tostring(v), fv3_rotatearound(v, fv3_const(0,0,1), 1)")
text("tables.lua", "local t = {1, 2, x = 'y', [fv2(1,2)] = 3} for k, v in pairs(t) do t[k] = v end "
     "table.sort({3, 1, 2}) return #t, string.format('%d %s', 1, 'a')")
text("closures.lua", "local function f(n) if n < 2 then return n end return f(n-1) + f(n-2) end "
     "local co = coroutine.wrap(function(a) coroutine.yield(a) end) co(1) return f(10), select('#', 1, 2)")
# RETURN 0 4 0 after three LOADKs
binary("constants.bin", lambda w: function(w, [abx(1, 0, 0), abx(1, 1, 1), abx(1, 2, 2), abc(30, 0, 4, 0)],
                                           [(3, 42.0), (6, "hello"), (5, 1.0, 2.0, 3.0)]))
# GETGLOBAL print; LOADK; CALL; CLOSURE of a nested function; RETURN
binary("call.bin", lambda w: function(w, [abx(5, 0, 0), abx(1, 1, 1), abc(28, 0, 2, 1), abx(36, 0, 0),
                                          abc(30, 0, 1, 0)],
                                      [(6, "print"), (4, 1.0, 0.5)],
                                      nested=[lambda w: function(w, [abc(30, 0, 1, 0)], [])]))

def built(name, shape, frame, params, code):
    """A chunk the target builds word by word: each instruction as
    [opcode, A, byte, byte], folded by the opcode's modes."""
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes([2, shape, frame, params, len(code) - 1]) + b"".join(bytes(i) for i in code))

# a numeric loop over 1..3 in registers 0..3, adding into register 4
built("loop.built", 1, 3, 0, [[1, 0, 0, 2], [1, 1, 0, 3], [1, 2, 0, 2], [32, 0, 0, 6], [12, 4, 3, 0x82],
                              [31, 0, 0, 5], [30, 4, 2, 0]])
# return select(...): open varargs taken by a call whose results are returned open
built("varargs.built", 1, 2, 0, [[5, 0, 0, 9], [37, 1, 0, 0], [28, 0, 0, 0], [30, 0, 0, 0]])
