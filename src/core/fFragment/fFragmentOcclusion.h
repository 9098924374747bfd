// The render layer's occlusion resources: the declarations, the
// "fFragmentOcclusion" effect and the small depth surface its occlusion pass
// draws occluders and tested volumes into.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dSurface;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;

// The occlusion effect's techniques, by index.
enum fFragmentOcclusionTechnique : uint32_t {
  kOcclusionWriteOne = 0,  // occluders, one position
  kOcclusionTestOne = 1,   // tested volumes, one position
  kOcclusionWriteTwo = 2,  // the same with a second, texel-offset position
  kOcclusionTestTwo = 3,
  kOcclusionTechniqueCount
};

class fFragmentOcclusionResources {
 public:
  // The layer passes a depth size of 256.
  fFragmentOcclusionResources(f3dDevice* device, f3dxContext* context, uint32_t depthSize);
  ~fFragmentOcclusionResources();
  fFragmentOcclusionResources(const fFragmentOcclusionResources&) = delete;
  fFragmentOcclusionResources& operator=(const fFragmentOcclusionResources&) = delete;

  f3dxContext* EffectContext() const { return m_context; }
  f3dVertexDeclaration* OnePosition() const { return m_onePosition; }
  f3dVertexDeclaration* TwoPositions() const { return m_twoPositions; }
  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffectParameter* WorldToClip() const { return m_worldToClip; }
  f3dxEffectParameter* TexelSize() const { return m_texelSize; }
  f3dSurface* DepthSurface() const { return m_depth; }

 private:
  f3dxContext* m_context;
  f3dVertexDeclaration* m_onePosition = nullptr;
  f3dVertexDeclaration* m_twoPositions = nullptr;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_worldToClip = nullptr;
  f3dxEffectParameter* m_texelSize = nullptr;
  f3dSurface* m_depth = nullptr;
};
