// Glare and bloom: bright parts of the image bleed light. The glare binding
// owns the glare effects; its glare scene node, a scene render node that
// draws one bucket range of the main pass, extracts the bright parts of the
// image on its input 2 into a reduced buffer, blurs them, lets its own
// geometry (bloom models) add to the blurred buffer and blends the result
// over the image.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentDOF2.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMaths.h"

enum fFragmentGlareParameter : uint32_t {
  kGlareScreenTexture,
  kGlareIllumTexture,
  kGlareGlareTexture,
  kGlareSourceThreshold,
  kGlareBrightness,
  kGlareColour,
  kGlareFullBrightness,
  kGlareTextureWeights,
  kGlareTextureOffsets,
  kGlareParameterCount
};

enum fFragmentGlareTechnique : uint32_t {
  kGlareFirstPass,
  kGlarePass,
  kGlareBlend,
  kGlareQuickCopy,
  kGlareTechniqueCount
};

// The second glare effect's handles and techniques: loaded and kept.
enum fFragmentGlareEffectParameter : uint32_t {
  kGlareFxScreenTexture,
  kGlareFxGlareTexture,
  kGlareFxAddUV,
  kGlareFxWeightsSum,
  kGlareFxSampleOffsets,
  kGlareFxThreshold,
  kGlareFxThresholdScale,
  kGlareFxIntensity,
  kGlareFxOriginalIntensity,
  kGlareFxSaturation,
  kGlareFxOriginalSaturation,
  kGlareFxParameterCount
};

class fFragmentGlare {
 public:
  explicit fFragmentGlare(fFragmentRenderLayer* layer);
  ~fFragmentGlare();
  fFragmentGlare(const fFragmentGlare&) = delete;
  fFragmentGlare& operator=(const fFragmentGlare&) = delete;

  fFragmentRenderLayer* Layer() const { return m_layer; }
  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffect* GlareEffect() const { return m_glareEffect; }
  f3dxEffectParameter* Parameter(uint32_t i) const { return i < kGlareParameterCount ? m_parameters[i] : nullptr; }
  f3dxEffectParameter* GlareParameter(uint32_t i) const {
    return i < kGlareFxParameterCount ? m_glareParameters[i] : nullptr;
  }
  int32_t Technique(uint32_t i) const { return i < kGlareTechniqueCount ? m_techniques[i] : -1; }
  int32_t GlareTechnique(uint32_t i) const { return i < 4 ? m_glareTechniques[i] : -1; }
  f3dxEffectParameter* BloomModelBlend() const { return m_bloomModelBlend; }
  uint32_t NodeCount() const { return m_nodes; }

 private:
  friend class fFragmentSceneNode;
  fFragmentRenderLayer* m_layer;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_bloomModelBlend = nullptr;
  f3dxEffectParameter* m_parameters[kGlareParameterCount] = {};
  int32_t m_techniques[kGlareTechniqueCount] = {-1, -1, -1, -1};
  f3dxEffect* m_glareEffect = nullptr;
  int32_t m_glareTechniques[4] = {-1, -1, -1, -1};
  f3dxEffectParameter* m_glareParameters[kGlareFxParameterCount] = {};
  uint32_t m_nodes = 0;
};

// The glare scene node.
class fFragmentSceneNode : public fFragmentRenderNode {
 public:
  static constexpr uint32_t kImageInput = 2;

  // Counts the node in the owner.
  static fFragmentSceneNode* Create(fFragmentGlare* owner, fFragmentRenderGraph* graph, fFragmentView* view,
                                    uint32_t passIndex, uint32_t factor);
  static void Destroy(fFragmentGlare* owner, fFragmentSceneNode* node);
  ~fFragmentSceneNode() override;

  void Execute() override;

  // w_i = exp(-i^2 k), k = 1 / x^2 (10000 when x is 0).
  void SetGaussianWidth(float x);
  // The four blur weights and offsets for a small buffer of w x h.
  void SetBlurWeights(uint32_t width, uint32_t height);
  // Makes the two glare buffers for an image of this size on first use
  // (never again); false when they could not be made.
  bool MakeBuffers(uint32_t width, uint32_t height);

  float Gaussian(uint32_t i) const { return i < 8 ? m_gaussian[i] : 0.0f; }
  const Vec4& TextureWeight(uint32_t i) const { return m_weights[i]; }
  const Vec4& TextureOffset(uint32_t i) const { return m_offsets[i]; }
  f3dTexture* GlareTexture(uint32_t i) const { return i == 0 ? m_glare1 : i == 1 ? m_glare2 : nullptr; }
  uint32_t Factor() const { return m_factor; }
  const DynArray<fFragmentPostPass>& Passes() const { return m_passes; }

  uint8_t enabled = 0;
  uint8_t useColour = 0;
  float sourceThreshold = 0.0f;
  float brightness = 0.0f;
  float bloomModelBlend = 1.0f;
  float fullBrightness = 2.0f;
  f3dColour glareColour = {0xFFFFFFFFu};

 private:
  fFragmentSceneNode(fFragmentGlare* owner, fFragmentRenderGraph* graph, fFragmentView* view, uint32_t passIndex,
                     uint32_t factor);
  bool Pass(uint32_t technique, f3dSurface* target);
  void SetBloomBlend(float value);

  fFragmentGlare* m_owner;
  f3dTexture* m_glare1 = nullptr;
  f3dSurface* m_glare1Surface = nullptr;
  f3dTexture* m_glare2 = nullptr;
  f3dSurface* m_glare2Surface = nullptr;
  uint32_t m_factor;
  DynArray16<Vec4> m_weights;
  DynArray16<Vec4> m_offsets;
  float m_gaussian[8] = {};
  DynArray<fFragmentPostPass> m_passes;
};
