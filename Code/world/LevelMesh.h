// What the level's volume bodies and water bodies share: a fragment that owns
// one vertex buffer and one 16-bit index buffer and draws them as a single
// indexed triangle list, and the colour and box helpers of their geometry.
// A mesh never needs more than 65,536 vertices, so its indices fit 16 bits;
// callers cap their tile counts to keep it so.
#pragma once
#include <cstdint>

#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class fFragmentStage;
class fResSymbolSource;

constexpr uint32_t kLevelMeshMaxVertices = 65536;

class LevelMeshFragment : public fFragmentRenderable {
 public:
  // Keeps its own reference to the material.
  LevelMeshFragment(fFragmentStage* stage, const FragmentMaterialHandle& material);
  ~LevelMeshFragment() override;  // releases the buffers

  void Setup(f3dDevice* device) override { SetStreams(device); }
  // One triangle list of index count / 3 triangles; nothing without indices.
  void Draw(f3dDevice* device) override;

  // Buffers for `vertices` and `indices`. With `keepLarger`, buffers that
  // already hold that many stay; otherwise they are always made anew. Zero
  // counts leave the fragment without buffers. False when the device made none.
  bool EnsureBuffers(f3dDevice* device, f3dVertexDeclaration* declaration, uint32_t vertices, uint32_t indices,
                     bool keepLarger);
  void ReleaseBuffers();
  // Binds the vertex buffer on stream 0 and the index buffer.
  void SetStreams(f3dDevice* device);
  // The work count each draw adds one to (none by default).
  void SetDrawCount(fFrameCount count) { m_drawCount = count; }

  f3dVertexBuffer* VertexBuffer() const { return m_vertices; }
  f3dIndexBuffer* IndexBuffer() const { return m_indices; }
  uint32_t VertexCount() const { return m_vertexCount; }
  uint32_t IndexCount() const { return m_indexCount; }
  const FragmentMaterialHandle& Material() const { return m_material; }

 private:
  FragmentMaterialHandle m_material;
  f3dVertexBuffer* m_vertices = nullptr;
  f3dIndexBuffer* m_indices = nullptr;
  uint32_t m_vertexCount = 0;  // in use this draw (the buffers may hold more)
  uint32_t m_indexCount = 0;
  fFrameCount m_drawCount = kFrameCountTotal;
};

// A fragment on the stage for the named FragmentMaterial of the container,
// with the lighting clients bound; null without memory.
LevelMeshFragment* MakeLevelMeshFragment(fFragmentStage* stage, const char* materialName,
                                         fResSymbolSource* container);

// `given`, else the overlay manager's combined container, where the level's
// models, animations and materials are looked up.
fResSymbolSource* LevelResourceContainer(fResSymbolSource* given);

// a + t (b - a) per channel, t clamped to 0..1 so that no channel spills.
f3dColour LerpColour(f3dColour a, f3dColour b, float t);
// Every component of both corners' x, y and z is finite.
bool FiniteBox(const Vec4& boxMin, const Vec4& boxMax);
// The unit vector from c to p, or (0, 0, 1) where it has no direction.
void NormalFrom(const Vec4& c, float px, float py, float pz, float out[3]);
