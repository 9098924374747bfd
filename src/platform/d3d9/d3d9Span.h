// The fixed-point pixel path of the software device: triangles whose three
// vertices share w (every 2D, sprite and full-screen draw) drawn span by span
// with plain integer arithmetic when the pixel shader is a product of at most
// one 2D texture read and one interpolated colour, the target 8-bit ARGB and
// the blend a sum of ZERO / ONE / SRCALPHA / INVSRCALPHA terms. Coverage comes
// from the same integer edge functions as the general path, so the two paths
// cover the same pixels; colours agree within one step of 255.
#pragma once
#include <cstdint>

#include "platform/d3d9/d3d9Workers.h"
#include "platform/d3d9/d3d9types.h"
#include "platform/d3d9/shader/shaderProgram.h"

// What a pixel shader computes when it is such a product. Registers are named
// by type and index (REG_TEXTURE or REG_INPUT); type 0xFF: that factor is absent.
struct d3d9Combiner {
  uint8_t coordType = 0xFF, colourType = 0xFF;
  uint16_t coordIndex = 0, colourIndex = 0;
  unsigned sampler = 0;
  bool Textured() const { return coordType != 0xFF; }
  bool Coloured() const { return colourType != 0xFF; }
};

// Recognises colour output 0 of `ps` as texture x colour, texture, or colour;
// false for anything else (other outputs, modifiers, swizzles, other opcodes).
bool d3d9TranslateCombiner(const sh::ShaderProgram& ps, d3d9Combiner* out);

// One mip level read with one filter, 8-bit ARGB texels.
struct d3d9SpanTexture {
  const uint8_t* bits = nullptr;
  int pitch = 0, width = 0, height = 0;
  bool linear = false;
  bool wrapU = false, wrapV = false;  // wrap (power-of-two size) or clamp
  bool alpha = true;                  // false: X8R8G8B8 reads alpha 1
};

// Per draw: the target and the output merger.
struct d3d9SpanTarget {
  uint8_t* bits = nullptr;
  int pitch = 0;
  bool alpha = true;          // the target stores alpha (else it is written 255)
  uint32_t keep = 0;          // ARGB bits the colour write mask leaves alone
  bool blend = false;
  // Blend factors as base + sign * source alpha, in 1/65536: ZERO (0, 0),
  // ONE (65536, 0), SRCALPHA (0, 1), INVSRCALPHA (65536, -1).
  int32_t srcBase = 65536, srcSign = 0, dstBase = 0, dstSign = 0;
  int32_t srcBaseA = 65536, srcSignA = 0, dstBaseA = 0, dstSignA = 0;
  uint8_t alphaPasses[256];  // 1 where an alpha byte passes the alpha test (see d3d9SpanAlphaTest)
  bool allPass = true;       // every alpha byte passes
};

// Fills target->alphaPasses and allPass for the alpha test (every value passes when it is off).
void d3d9SpanAlphaTest(d3d9SpanTarget* target, bool enabled, DWORD func, DWORD ref);

// Factor of a blend mode in the form above; false for modes the path leaves alone.
bool d3d9SpanBlendFactor(DWORD mode, int32_t* base, int32_t* sign);

// Per triangle. Pixel (x, y) is covered when every edge value
// eRow[e] + eA[e] * (x - ox) + eB[e] * (y - oy) is >= 0 and it lies in
// [x0, x1] x [y0, y1]. Attributes are planes over the same origin:
// value = p[0] + p[1] * (x - ox) + p[2] * (y - oy).
struct d3d9SpanTriangle {
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1, ox = 0, oy = 0;
  int64_t eA[3] = {}, eB[3] = {}, eRow[3] = {};
  double u[3] = {}, v[3] = {};  // texel units of the level read
  double colour[4][3] = {};     // r, g, b, a in 0..1
  // Where set, only these rows of the box are drawn; every choice of route
  // is still made for the whole box, so the rows come out as a whole walk
  // draws them. Only a share that counts counts the triangles.
  const d3d9RowShare* share = nullptr;
};

// Filtered texel sums of one level for one filter phase (weights in
// sixteenths), two words a texel, made once a draw has read enough pixels
// with that phase to pay for them. One draw's: textures do not change within
// it. The words live in a buffer of the drawing thread that later draws reuse.
struct d3d9SpanSums {
  const uint8_t* bits = nullptr;    // the level they come from
  int fu = -1, fv = -1;             // the phase
  int64_t pixels = 0;               // pixels read with it so far (bounding boxes, halved)
  const uint32_t* words = nullptr;  // null until made
};

// Draws the covered pixels and counts those written (alpha test passed).
// False, with nothing drawn, when texel coordinates leave +-2^30 or colour
// planes are too steep for the fixed-point steps. The caller has checked that
// colours are in 0..1 at the vertices (so they stay there inside).
// `sums` (may be null) keeps filtered sums across the triangles of a draw.
bool d3d9DrawSpans(const d3d9Combiner& combiner, const d3d9SpanTexture& texture, const d3d9SpanTarget& target,
                   const d3d9SpanTriangle& triangle, unsigned* written, d3d9SpanSums* sums = nullptr);

// The span path is on unless a test switched it off (to compare both paths).
bool d3d9SpanPathEnabled();
// Runs four pixels at a time where they can (on unless a test compares them with the one-pixel runs).
void d3d9SetSpanVectors(bool enabled);
// Pixels drawn four at a time so far.
uint32_t d3d9SpanVectorPixelCount();
// Groups of four pixels drawn so far from one texel without filtering it.
uint32_t d3d9SpanOneTexelGroupCount();
