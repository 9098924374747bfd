// Drawing particles: every live particle is one coloured, textured quad. All
// emitters of a frame write into one shared dynamic buffer of 500 quads,
// locked once with discard; an emitter that no longer fits draws from a
// buffer of its own. One index buffer of the quad pattern serves every draw
// and only ever grows. Each emitter is one renderable of the fragment
// pipeline, listed in the particle stage for the main view.
#pragma once
#include <cstdint>

#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentMaterialCache.h"

class f3dDevice;
class f3dVertexBuffer;
class f3dIndexBuffer;
class f3dVertexDeclaration;
class fFragmentStage;

struct ParticleVertex {
  float x, y, z;
  uint32_t colour;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(ParticleVertex) == 24, "position, colour, texture coordinates");

// One animation frame in atlas cells (16 x 16 cells, v counted upward).
struct ParticleFrame {
  float minU, minV, maxU, maxV;
};

constexpr int32_t kParticleSharedQuads = 500;

// Start-up (declaration first: the buffers need it) and shut-down, in the
// application's order. The stage is the one emitters are listed in.
void InitParticleVertexDecl(f3dDevice* device);
void InitParticleIndexBuffer(f3dDevice* device);
void ShutdownParticleIndexBuffer();
void ShutdownParticleVertexDecl();
void SetParticleRenderStage(fFragmentStage* stage);
fFragmentStage* ParticleRenderStage();

constexpr int32_t kParticleLockFailed = -2;

// The shared dynamic buffer of this frame's quads.
namespace ParticleQuadBuffer {
// Opens a frame: nothing used, not closed.
void BeginFrame();
// n quads in the shared buffer (first = their first vertex), or null with
// first = -1 once a request has not fitted; every later one of the frame
// then goes to the emitters' own buffers. A failed lock answers null with
// first = kParticleLockFailed: that emitter is not drawn this frame.
ParticleVertex* Alloc(int32_t n, int32_t& first);
// Unlocks the buffer when quads went into it and it is still open.
void EndFrame();
int32_t Used();
bool Closed();
f3dVertexBuffer* Buffer();
}  // namespace ParticleQuadBuffer

f3dIndexBuffer* ParticleIndexBuffer();
f3dVertexDeclaration* ParticleVertexDeclaration();

// The material handle comes before the renderable base, which takes the
// material instance for it at construction.
struct ParticleMaterialHolder {
  explicit ParticleMaterialHolder(const char* materialName);
  FragmentMaterialHandle material;
};

class ParticleRenderable : private ParticleMaterialHolder, public fFragmentRenderable {
 public:
  ParticleRenderable(int32_t quadCapacity, const char* materialName);
  ~ParticleRenderable() override;

  // Room for n quads this frame: the shared buffer while it has room, else
  // the own buffer (made on first need, quad capacity x 4 vertices), whose
  // size the shared index buffer is grown to. Null when neither can be had.
  ParticleVertex* AllocVertices(int32_t n);
  // Unlocks the own buffer after its quads were written.
  void FinishVertices();
  // Drops this frame's quads (nothing to draw).
  void ClearQuads() { m_quads = 0; }

  void Setup(f3dDevice* device) override { SetStreams(device); }
  void Draw(f3dDevice* device) override;  // one indexed triangle list
  // With quads: the shared or own vertex buffer on stream 0 and the shared indices.
  void SetStreams(f3dDevice* device);
  // Snow is the particles a snow field catches: its draws are counted apart
  // from the other particles'.
  void SetSnow(bool snow) { m_snowHolders += snow ? 1 : -1; }
  bool Snow() const { return m_snowHolders > 0; }

  const FragmentMaterialHandle& Material() const { return material; }
  int32_t QuadCapacity() const { return m_quadCapacity; }
  int32_t Quads() const { return m_quads; }
  int32_t FirstVertex() const { return m_first; }
  f3dVertexBuffer* OwnBuffer() const { return m_own; }

 private:
  int32_t m_quadCapacity;
  int32_t m_quads = 0;
  f3dVertexBuffer* m_own = nullptr;
  int32_t m_first = -1;  // in the shared buffer; -1 when the quads are in the own buffer
  int32_t m_snowHolders = 0;  // snow fields holding the emitter
};
