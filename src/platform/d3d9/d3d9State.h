// The device state a draw reads, kept as plain records: the pipeline state that
// state blocks record (d3d9State, with d3d9StateMask telling which parts a block
// holds) and the bound targets (d3d9Targets), which state blocks leave alone.
// Object slots hold bindings (d3d9Counted::Bind), released by d3d9ReleaseState.
#pragma once
#include <cstdint>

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

struct d3d9StreamSource {
  d3d9VertexBuffer* buffer;
  UINT offset;
  UINT stride;
  UINT frequency;  // 1, or a D3DSTREAMSOURCE_INDEXEDDATA / INSTANCEDATA setting
};

struct d3d9ShaderConstants {
  float f[d3d9kVertexConstantsF][4];
  int i[d3d9kConstantsI][4];
  BOOL b[d3d9kConstantsB];
};

struct d3d9State {
  DWORD renderState[D3DRS_COUNT];
  DWORD samplerState[d3d9kSamplerSlots][D3DSAMP_COUNT];
  d3d9TextureBase* texture[d3d9kSamplerSlots];
  d3d9StreamSource stream[d3d9kStreams];
  d3d9IndexBuffer* indices;
  d3d9VertexDeclaration* declaration;
  d3d9VertexShader* vertexShader;
  d3d9PixelShader* pixelShader;
  d3d9ShaderConstants vs;
  d3d9ShaderConstants ps;  // only the first 224 float registers are used
  D3DVIEWPORT9 viewport;
  RECT scissor;
  float clipPlane[d3d9kClipPlanes][4];
};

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

struct d3d9Targets {
  d3d9Surface* colour[d3d9kRenderTargets];
  d3d9Surface* depthStencil;
};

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

inline void d3d9SetBit(uint32_t* words, UINT bit) { words[bit / 32] |= 1u << (bit % 32); }
inline bool d3d9TestBit(const uint32_t* words, UINT bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }

// Direct3D 9's initial state for a device whose first target has that size;
// zEnable is the ZENABLE default (on when the device has an automatic depth buffer).
void d3d9DefaultState(d3d9State& state, UINT width, UINT height, bool zEnable);
// Drops every binding the record holds and clears its object slots.
void d3d9ReleaseState(d3d9State& state);
void d3d9ReleaseTargets(d3d9Targets& targets);
