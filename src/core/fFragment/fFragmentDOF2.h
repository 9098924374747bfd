// Depth of field: the camera node reads the scene's colour and depth (its
// inputs 2 and 3), builds reduced-size blurred levels and blends them with
// the sharp image by depth, separately for a near and a far range. Every
// pass uses the "fFragmentDOF2" effect through the binding the application
// makes once with the render layer and gives to its camera node.
#pragma once
#include <cstdint>

#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/runtime/DynArray.h"

class f3dSurface;
class f3dTexture;
class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentRenderLayer;

enum fFragmentDOF2Parameter : uint32_t {
  kDOFColourTexture,
  kDOFDepthTexture,
  kDOFDofTexture,
  kDOFHalfDofTexture,
  kDOFNearDofTexture,
  kDOFFarDofTexture,
  kDOFScaleOffsets,
  kDOFDepthWeightScaleOffsets,
  kDOFSharpenScaleOffset,
  kDOFTexelSize,
  kDOFParameterCount
};

enum fFragmentDOF2Technique : uint32_t {
  kDOFQuaterDownsample,
  kDOFDownsample,
  kDOFBlur,
  kDOFNearBlur,
  kDOFBlend,
  kDOFBlendNear,
  kDOFBlendFar,
  kDOFDisabled,
  kDOFTechniqueCount
};

class fFragmentDOF2 {
 public:
  explicit fFragmentDOF2(fFragmentRenderLayer* layer);
  ~fFragmentDOF2();
  fFragmentDOF2(const fFragmentDOF2&) = delete;
  fFragmentDOF2& operator=(const fFragmentDOF2&) = delete;

  fFragmentRenderLayer* Layer() const { return m_layer; }
  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffectParameter* Parameter(uint32_t i) const { return i < kDOFParameterCount ? m_parameters[i] : nullptr; }
  int32_t Technique(uint32_t i) const { return i < kDOFTechniqueCount ? m_techniques[i] : -1; }

 private:
  fFragmentRenderLayer* m_layer;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_parameters[kDOFParameterCount] = {};
  int32_t m_techniques[kDOFTechniqueCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// One full-screen pass a post node drew: its technique and render target.
struct fFragmentPostPass {
  uint32_t technique;
  f3dSurface* target;
};

class fFragmentCameraNode : public fFragmentNode {
 public:
  static constexpr uint32_t kColourInput = 2;
  static constexpr uint32_t kDepthInput = 3;
  static constexpr uint32_t kLevels = 3;

  fFragmentCameraNode(fFragmentRenderGraph* graph, fFragmentDOF2* dof);
  ~fFragmentCameraNode() override;

  void Execute() override;

  void SetNearBlurRange(float start, float end) {
    m_nearStart = start;
    m_nearEnd = end;
  }
  void SetFarBlurRange(float start, float end) {
    m_farStart = start;
    m_farEnd = end;
  }
  // "c_dofScaleOffsets": (near scale, far scale, near offset, far offset);
  // a near range whose end is not below its start, or a far range whose end
  // is not above its start, gives zeros.
  void ScaleOffsets(float out[4]) const;
  // Makes the level textures for a scene of this size unless they are made
  // for it already; false when a texture could not be made.
  bool MakeTextures(uint32_t width, uint32_t height);

  f3dTexture* LevelA(uint32_t k) const { return k < kLevels ? m_a[k] : nullptr; }
  f3dTexture* LevelB(uint32_t k) const { return k < kLevels ? m_b[k] : nullptr; }
  f3dTexture* Far() const { return m_far; }
  // The passes of the last Execute, in order.
  const DynArray<fFragmentPostPass>& Passes() const { return m_passes; }

  f3dxCamera camera;
  uint8_t nearEnabled = 1;
  uint8_t farEnabled = 1;

 private:
  void ReleaseTextures();
  bool Pass(uint32_t technique, f3dSurface* target);
  void DepthWeights(uint32_t level);
  void SetTexelSize(const f3dTexture* texture);

  fFragmentDOF2* m_dof;
  f3dTexture* m_a[kLevels] = {};
  f3dSurface* m_aSurface[kLevels] = {};
  f3dTexture* m_b[kLevels] = {};
  f3dSurface* m_bSurface[kLevels] = {};
  f3dTexture* m_far = nullptr;
  f3dSurface* m_farSurface = nullptr;
  float m_nearStart = 2.0f, m_nearEnd = 1.0f;
  float m_farStart = 3.0f, m_farEnd = 4.0f;
  uint32_t m_width = 0, m_height = 0;
  DynArray<fFragmentPostPass> m_passes;
};
