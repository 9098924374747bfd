// The device state a draw reads, kept as plain records: the pipeline state that
// state blocks record (d3d9State, with d3d9StateMask telling which parts a block
// holds) and the bound targets (d3d9Targets), which state blocks leave alone.
// Object slots hold bindings (d3d9Counted::Bind), released by d3d9ReleaseState.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/d3d9/d3d9Resource.h"
#include "platform/d3d9/d3d9Shader.h"

constexpr UINT d3d9kPixelSamplers = 16;
constexpr UINT d3d9kVertexSamplers = 4;
// Sampler slots: 0-15 pixel samplers, 16 the displacement-map sampler, 17-20 vertex samplers.
constexpr UINT d3d9kSamplerSlots = 21;
constexpr UINT d3d9kStreams = 16;
constexpr UINT d3d9kRenderTargets = 4;
constexpr UINT d3d9kClipPlanes = 6;
constexpr UINT d3d9kVertexConstantsF = 256;
constexpr UINT d3d9kPixelConstantsF = 224;
constexpr UINT d3d9kConstantsI = 16;
constexpr UINT d3d9kConstantsB = 16;

// Slot of a Direct3D sampler number, or -1 when it names none.
inline int d3d9SamplerSlot(DWORD sampler) {
  if (sampler < d3d9kPixelSamplers) return int(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) return int(sampler - D3DDMAPSAMPLER + 16);
  return -1;
}

// A stream binding; Buffer is the device's vertex buffer class.
template <class Buffer>
struct d3d9StreamSourceOf {
  Buffer* buffer;
  UINT offset;
  UINT stride;
  UINT frequency;  // 1, or a D3DSTREAMSOURCE_INDEXEDDATA / INSTANCEDATA setting
};

struct d3d9ShaderConstants {
  float f[d3d9kVertexConstantsF][4];
  int i[d3d9kConstantsI][4];
  BOOL b[d3d9kConstantsB];
};

// The record of one device's objects: Objects names its classes (Texture,
// VertexBuffer, IndexBuffer, Declaration, VertexShader, PixelShader), so the
// software and OpenGL devices keep the same record and state-block rules.
template <class Objects>
struct d3d9StateOf {
  DWORD renderState[D3DRS_COUNT];
  DWORD samplerState[d3d9kSamplerSlots][D3DSAMP_COUNT];
  typename Objects::Texture* texture[d3d9kSamplerSlots];
  d3d9StreamSourceOf<typename Objects::VertexBuffer> stream[d3d9kStreams];
  typename Objects::IndexBuffer* indices;
  typename Objects::Declaration* declaration;
  typename Objects::VertexShader* vertexShader;
  typename Objects::PixelShader* pixelShader;
  d3d9ShaderConstants vs;
  d3d9ShaderConstants ps;  // only the first 224 float registers are used
  D3DVIEWPORT9 viewport;
  RECT scissor;
  float clipPlane[d3d9kClipPlanes][4];
};

struct d3d9Objects {
  using Texture = d3d9TextureBase;
  using VertexBuffer = d3d9VertexBuffer;
  using IndexBuffer = d3d9IndexBuffer;
  using Declaration = d3d9VertexDeclaration;
  using VertexShader = d3d9VertexShader;
  using PixelShader = d3d9PixelShader;
};
using d3d9State = d3d9StateOf<d3d9Objects>;
using d3d9StreamSource = d3d9StreamSourceOf<d3d9VertexBuffer>;

// Which parts of a d3d9State a state block holds.
struct d3d9StateMask {
  uint32_t renderState[(D3DRS_COUNT + 31) / 32];
  uint32_t samplerState[d3d9kSamplerSlots];  // bit per sampler-state type
  uint32_t textures;                         // bit per sampler slot
  uint32_t streams;                          // bit per stream: buffer, offset, stride
  uint32_t streamFrequencies;
  bool indices, declaration, vertexShader, pixelShader, viewport, scissor;
  uint32_t clipPlanes;
  uint32_t vsF[d3d9kVertexConstantsF / 32], psF[d3d9kVertexConstantsF / 32];
  uint32_t vsI, vsB, psI, psB;
};

// The bound render targets and depth buffer; Surface is the device's surface class.
template <class Surface>
struct d3d9TargetsOf {
  Surface* colour[d3d9kRenderTargets];
  Surface* depthStencil;
};
using d3d9Targets = d3d9TargetsOf<d3d9Surface>;

// One checked draw, as the draw path receives it: the vertices it reads are
// firstVertex .. lastVertex (after the base vertex), each instance in turn.
struct d3d9DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  UINT vertexCount;  // vertices (or indices) the primitives take
  bool indexed;
  INT baseVertex;    // added to every index
  UINT start;        // first vertex, or first index in the index buffer
  UINT firstVertex;  // lowest vertex read, base vertex included
  UINT lastVertex;   // highest vertex read
  UINT instances;    // 1 without instancing
};

// Vertices (or indices) `primitives` primitives of the type take; 0 for an unknown type.
UINT d3d9VerticesFor(D3DPRIMITIVETYPE type, UINT primitives);
// The lowest and highest of `count` indices of 2 or 4 bytes.
void d3d9IndexRange(const uint8_t* data, UINT indexSize, UINT count, UINT* lo, UINT* hi);

inline void d3d9SetBit(uint32_t* words, UINT bit) { words[bit / 32] |= 1u << (bit % 32); }
inline bool d3d9TestBit(const uint32_t* words, UINT bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }

// Direct3D 9's initial render and sampler states, viewport, scissor and
// stream frequencies, for a device whose first target has that size; zEnable
// is the ZENABLE default (on when the device has an automatic depth buffer).
// The record must hold no bindings (it is cleared first).
void d3d9DefaultFixedState(DWORD* renderState, DWORD (*samplerState)[D3DSAMP_COUNT], bool zEnable);
template <class Objects>
void d3d9DefaultState(d3d9StateOf<Objects>& state, UINT width, UINT height, bool zEnable) {
  std::memset(static_cast<void*>(&state), 0, sizeof(state));
  d3d9DefaultFixedState(state.renderState, state.samplerState, zEnable);
  for (auto& stream : state.stream) stream.frequency = 1;
  state.viewport = {0, 0, width, height, 0.f, 1.f};
  state.scissor = {0, 0, LONG(width), LONG(height)};
}

// Drops every binding the record holds and clears its object slots.
template <class Objects>
void d3d9ReleaseState(d3d9StateOf<Objects>& s) {
  for (auto& t : s.texture) d3d9Rebind<typename Objects::Texture>(t, nullptr);
  for (auto& stream : s.stream) d3d9Rebind<typename Objects::VertexBuffer>(stream.buffer, nullptr);
  d3d9Rebind<typename Objects::IndexBuffer>(s.indices, nullptr);
  d3d9Rebind<typename Objects::Declaration>(s.declaration, nullptr);
  d3d9Rebind<typename Objects::VertexShader>(s.vertexShader, nullptr);
  d3d9Rebind<typename Objects::PixelShader>(s.pixelShader, nullptr);
}
template <class Surface>
void d3d9ReleaseTargets(d3d9TargetsOf<Surface>& t) {
  for (auto& c : t.colour) d3d9Rebind<Surface>(c, nullptr);
  d3d9Rebind<Surface>(t.depthStencil, nullptr);
}

// Copies the parts of src named by which into dst, rebinding objects; when
// dstMask is given (recording), the copied parts are marked in it too. The
// rule of state blocks' Capture and Apply and of recording.
template <class Objects>
void d3d9CopyState(d3d9StateOf<Objects>& dst, d3d9StateMask* dstMask, const d3d9StateOf<Objects>& src,
                   const d3d9StateMask& which) {
  for (UINT i = 0; i < D3DRS_COUNT; ++i)
    if (d3d9TestBit(which.renderState, i)) {
      dst.renderState[i] = src.renderState[i];
      if (dstMask) d3d9SetBit(dstMask->renderState, i);
    }
  for (UINT s = 0; s < d3d9kSamplerSlots; ++s) {
    for (UINT t = 1; t < D3DSAMP_COUNT; ++t)
      if ((which.samplerState[s] >> t) & 1) dst.samplerState[s][t] = src.samplerState[s][t];
    if (dstMask) dstMask->samplerState[s] |= which.samplerState[s];
    if ((which.textures >> s) & 1) d3d9Rebind(dst.texture[s], src.texture[s]);
  }
  for (UINT i = 0; i < d3d9kStreams; ++i) {
    if ((which.streams >> i) & 1) {
      d3d9Rebind(dst.stream[i].buffer, src.stream[i].buffer);
      dst.stream[i].offset = src.stream[i].offset;
      dst.stream[i].stride = src.stream[i].stride;
    }
    if ((which.streamFrequencies >> i) & 1) dst.stream[i].frequency = src.stream[i].frequency;
  }
  if (which.indices) d3d9Rebind(dst.indices, src.indices);
  if (which.declaration) d3d9Rebind(dst.declaration, src.declaration);
  if (which.vertexShader) d3d9Rebind(dst.vertexShader, src.vertexShader);
  if (which.pixelShader) d3d9Rebind(dst.pixelShader, src.pixelShader);
  if (which.viewport) dst.viewport = src.viewport;
  if (which.scissor) dst.scissor = src.scissor;
  for (UINT i = 0; i < d3d9kClipPlanes; ++i)
    if ((which.clipPlanes >> i) & 1) std::memcpy(dst.clipPlane[i], src.clipPlane[i], sizeof(src.clipPlane[i]));
  for (UINT r = 0; r < d3d9kVertexConstantsF; ++r) {
    if (d3d9TestBit(which.vsF, r)) std::memcpy(dst.vs.f[r], src.vs.f[r], 16);
    if (d3d9TestBit(which.psF, r)) std::memcpy(dst.ps.f[r], src.ps.f[r], 16);
  }
  for (UINT r = 0; r < d3d9kConstantsI; ++r) {
    if ((which.vsI >> r) & 1) std::memcpy(dst.vs.i[r], src.vs.i[r], 16);
    if ((which.psI >> r) & 1) std::memcpy(dst.ps.i[r], src.ps.i[r], 16);
    if ((which.vsB >> r) & 1) dst.vs.b[r] = src.vs.b[r];
    if ((which.psB >> r) & 1) dst.ps.b[r] = src.ps.b[r];
  }
  if (dstMask) {
    dstMask->textures |= which.textures;
    dstMask->streams |= which.streams;
    dstMask->streamFrequencies |= which.streamFrequencies;
    dstMask->indices |= which.indices;
    dstMask->declaration |= which.declaration;
    dstMask->vertexShader |= which.vertexShader;
    dstMask->pixelShader |= which.pixelShader;
    dstMask->viewport |= which.viewport;
    dstMask->scissor |= which.scissor;
    dstMask->clipPlanes |= which.clipPlanes;
    for (UINT w = 0; w < d3d9kVertexConstantsF / 32; ++w) {
      dstMask->vsF[w] |= which.vsF[w];
      dstMask->psF[w] |= which.psF[w];
    }
    dstMask->vsI |= which.vsI;
    dstMask->vsB |= which.vsB;
    dstMask->psI |= which.psI;
    dstMask->psB |= which.psB;
  }
}

// The mask of a D3DSBT_ALL block: everything a state block can hold.
void d3d9FullStateMask(d3d9StateMask& mask);
