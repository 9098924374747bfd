// A compiled row for the deferred shadows' sixteen-tap jitter program, the
// largest single pass of a 3D frame: one full-screen triangle whose pixels
// each read the depth, four jitter textures, a projected texture and sixteen
// shadow-map taps, with some 120 arithmetic steps between them.
//
// The general row path runs each of those steps over the whole row and keeps
// every result in memory. The row here runs the program's reads as the
// general path makes them (the same requests to the same samplers, a row at a
// time) and the arithmetic between them a quad at a time in registers: every
// float operation in the program's order, with the interpreter's forms of
// mad, lrp, cmp and saturation, so each pixel gets the general path's bits.
// It is taken only for that program, instruction for instruction; any other
// program runs as before.
#pragma once
#include <xmmintrin.h>

#include <cstdint>

#include "platform/d3d9/shader/shaderInterp.h"

class d3d9Samplers;

struct d3d9JitterProgram {
  bool matched = false;
  // c0-c31 as the program reads them (defs over bound values), each
  // component on four lanes.
  __m128 c[32][4] = {};
  // The four cascades' values of each constant the cascade picks (c8-c19's
  // rows a component at a time, then c26-c29's), twice over: a table for
  // eight lanes to look up by cascade.
  float cascades[16][8] = {};
};

// The compiled form of `program` with `constants` bound: matched false where
// the program is not the jitter program.
d3d9JitterProgram d3d9MatchJitter(const sh::ShaderProgram& program, const sh::ShaderConstants& constants);

// Quads 0..count-1 (count <= sh::ShaderPlan::kRowQuads): t0[q] the quad's
// interpolated texture coordinates, colour[q] gets its colour 0, all four
// lanes of every quad, as a row of the general path gives them.
void d3d9JitterRow(const d3d9JitterProgram& program, const sh::ShaderQuad* t0, unsigned count, d3d9Samplers& samplers,
                   sh::ShaderQuad* colour);
