// The HDR effect binding the application's render set-up creates with the
// render layer: the "fFragmentHDR" effect with its handles and the globals
// effect's "gHDRParams". Nothing in the system draws with it; a user applies
// one of its techniques and draws the full-screen triangle.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"

class f3dRefCounted;
class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentRenderLayer;

enum fFragmentHDRParameter : uint32_t {
  kHDRSrcTexture,
  kHDRSrcTexture2,
  kHDRSrcTexture3,
  kHDRSrcTexture4,
  kHDRSrcTexture5,
  kHDRSrcTexture6,
  kHDRUVOffsets,
  kHDRRamp,
  kHDRWeights0,
  kHDRWeights1,
  kHDRGlareScale,
  kHDRMaskScaleData,
  kHDROutlineData,
  kHDREnableOutline,
  kHDRParameterCount
};

// Techniques 0 to 7 are unnamed; 8 is "QueryTexture".
enum fFragmentHDRTechnique : uint32_t {
  kHDRToneMap = 0,
  kHDRDownSample = 1,
  kHDRBrightPass = 2,
  kHDRBlur = 3,
  kHDRGlareCombine = 4,
  kHDRSumSix = 5,
  kHDRMask = 6,
  kHDROutline = 7,
  kHDRQueryTexture = 8,
};

class fFragmentHDR {
 public:
  explicit fFragmentHDR(fFragmentRenderLayer* layer);
  ~fFragmentHDR();
  fFragmentHDR(const fFragmentHDR&) = delete;
  fFragmentHDR& operator=(const fFragmentHDR&) = delete;

  fFragmentRenderLayer* Layer() const { return m_layer; }
  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffectParameter* Parameter(uint32_t i) const { return i < kHDRParameterCount ? m_parameters[i] : nullptr; }
  // "gHDRParams" of the layer's globals effect, null when it lacks it.
  f3dxEffectParameter* HDRParams() const { return m_hdrParams; }
  float Scale() const { return m_scale; }
  // Objects the binding keeps and releases with itself (takes a reference).
  bool Keep(f3dRefCounted* object);
  uint32_t KeptCount() const { return m_owned.Count(); }

 private:
  fFragmentRenderLayer* m_layer;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_parameters[kHDRParameterCount] = {};
  f3dxEffectParameter* m_hdrParams = nullptr;
  float m_scale = 2.0f;
  DynArray<f3dRefCounted*> m_owned;
};
