// Soft round blobs on the ground under every visible 3D object that casts a
// shadow and has no projected shadow this frame. Update casts a ray from each
// object along the light direction into the static geometry and queues a quad
// at the hit; the blob's alpha and size shrink with the object's height and
// the hit distance, and its alpha moves at most 0.01 a frame. Draw uploads
// the frame's quads in one dynamic-buffer lock after the scene node.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dTexture;
class f3dVertexDeclaration;
class f3dxCamera;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
class ProjectedShadowSet;
class ShadowCaster;
class ShadowWorld;
class ViewVolume;

struct BlobShadowVertex {
  float x, y, z;
  uint32_t colour;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(BlobShadowVertex) == 24, "blob vertex");

class BlobShadowEffect {
 public:
  static constexpr uint32_t kGroundMask = 0x80100000u;
  static constexpr uint32_t kWinterGroundMask = 64;
  static constexpr const char* kEffectPath = "effects\\binaries\\win32\\qk2_blobshadow.fxb";

  BlobShadowEffect(f3dDevice* device, f3dxContext* context, f3dxCamera* camera, void* parent);
  ~BlobShadowEffect();
  BlobShadowEffect(const BlobShadowEffect&) = delete;
  BlobShadowEffect& operator=(const BlobShadowEffect&) = delete;

  // Player 0's camera, the light direction (the sub-game's projected-shadow
  // direction, else the shadow-casting sun) and the registered world.
  void Update(const ProjectedShadowSet* set);
  // The per-frame work once those are known.
  void Build(ShadowWorld* world, const ViewVolume& volume, const Vec4& direction, const ProjectedShadowSet* set);
  void Draw();

  const SimpleArray<BlobShadowVertex>& Vertices() const { return m_vertices; }
  bool Ready() const { return m_effect && m_texture && m_textureParameter && m_transformParameter; }

 private:
  void Cast(ShadowWorld* world, ShadowCaster* object, const Vec4& source, const Vec4& direction, float radius,
            float height);
  void AddBlob(ShadowCaster* object, const Vec4& point, const Vec4& normal, float fraction, float radius,
               float height);

  f3dDevice* m_device;
  f3dxContext* m_context;
  f3dxCamera* m_camera;
  f3dxEffect* m_effect = nullptr;
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dTexture* m_texture = nullptr;
  f3dxEffectParameter* m_textureParameter = nullptr;
  f3dxEffectParameter* m_transformParameter = nullptr;
  SimpleArray<BlobShadowVertex> m_vertices;
  void* m_parent;
};
