// The draw path of the software device: vertex fetch through the declaration,
// vertex shading, primitive assembly, clipping (clip z in 0..w), viewport
// transform, culling, the top-left fill rule with pixel centres on whole
// coordinates, perspective-correct interpolation, pixel shading one 2x2 quad
// at a time, and the output merger (alpha test, depth and stencil, blending,
// write masks, four targets, scissor, sRGB writes).
#pragma once
#include "platform/d3d9/d3d9State.h"

// Draws one checked draw call into the bound targets; returns the samples
// that passed the depth and stencil tests (for occlusion queries). A draw
// split across the workers may be queued (see d3d9Workers.h) and answer 0,
// unless `samplesNow` asks for its count, when it is waited for.
UINT d3d9Rasterise(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw,
                   bool samplesNow = true);

// Fills the rectangle of `target` with one texel on the drawing threads,
// queued behind the draws queued before it like a draw; false, with nothing
// done, where there is one drawing thread or the fill is too small to share
// and nothing is queued.
bool d3d9QueueFill(d3d9Surface& target, const RECT& rect, const uint8_t* texel);
// The same with each row of the rectangle passed to write(context, row,
// texels) instead; the context's `size` bytes are copied.
bool d3d9QueueRowWrites(d3d9Surface& target, const RECT& rect,
                        void (*write)(const void* context, uint8_t* row, LONG texels), const void* context,
                        size_t size);

// Copies the rectangle's bytes of `source` to `target` at `at` the same way,
// once the queued work that writes the source has finished (the caller goes
// on); false, with nothing done, where a fill would be, or for compressed formats.
bool d3d9QueueCopy(const d3d9Surface& source, const RECT& rect, d3d9Surface& target, POINT at);

// A D3DCMP comparison of a with b (depth, stencil and alpha tests); unknown functions pass.
bool d3d9Compare(DWORD func, uint32_t a, uint32_t b);
