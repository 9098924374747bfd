// Deferred shadows: just before a scene render node with directional shadow
// records draws its buckets, its hook renders the shadow of the first
// directional shadow light into a screen-sized texture. Each pixel rebuilds
// its camera-relative position from the node's depth texture, picks its
// cascade and filters the atlas with the kernel the quality names; a blur
// pass may follow. While the buckets draw the texture is the scene global
// "gDeferredShadowTexture".
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentRenderNode.h"

class f3dDevice;
class f3dSurface;
class f3dTexture;
class f3dxCamera;
class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentDirectionalLight;
class fFragmentRenderLayer;
class fFragmentUtils;

enum fFragmentDeferredShadowParameter : uint32_t {
  kDSInvProjMatrix,
  kDSViewMatrix,
  kDSShadowUs,
  kDSShadowVs,
  kDSShadowDepths,
  kDSShadowEndDistances,
  kDSShadowMapSize,
  kDSShadowFadeData,
  kDSShadowClearColour,
  kDSUnpackZ,
  kDSTexelSize,
  kDSLastFrustum,
  kDSShadowKernelMADDs,
  kDSSampleJitterScaleOffset,
  kDSFrustumJitterScales,
  kDSProjectedTextureU,
  kDSProjectedTextureV,
  kDSProjectedTextureEnable,
  kDSShadowTexture,
  kDSDepthTexture,
  kDSSampleJitterTextures,
  kDSFrustumJitterTexture,
  kDSProjectedTexture,
  kDSParameterCount
};

enum fFragmentDeferredShadowTechnique : uint32_t {
  kDSOneTapPCF,
  kDSFiveTapPCF,
  kDSEightJitterTap,
  kDSTwelveJitterTap,
  kDSSixteenJitterTap,
  kDSBlur,
  kDSTechniqueCount
};

// A 32 x 32 texture of four signed bytes with a full mip chain; each texel
// holds two offsets (r cos a, r sin a), sample one from the angle range
// [a0, a1) and radius range [r0, r1), sample two from [b0, b1) and
// [s0, s1), each grid pair placed once at a random texel. Null without a
// device.
f3dTexture* CreateJitterTexture(f3dDevice* device, float a0, float a1, float r0, float r1, float b0, float b1, float s0,
                                float s1);

class fFragmentDeferredShadows {
 public:
  static constexpr uint32_t kMaxQuality = 5;

  fFragmentDeferredShadows(fFragmentRenderLayer* layer, uint32_t width, uint32_t height);
  ~fFragmentDeferredShadows();
  fFragmentDeferredShadows(const fFragmentDeferredShadows&) = delete;
  fFragmentDeferredShadows& operator=(const fFragmentDeferredShadows&) = delete;

  // Renders the light's shadow for the camera into the output texture (via
  // the intermediate one and the blur when blur is on), then binds the
  // node's targets again. Returns the number of quads drawn.
  uint32_t Render(fFragmentUtils* drawer, const fFragmentDirectionalLight& light, f3dxCamera& camera, f3dTexture* depth,
                  f3dSurface* colourTarget, f3dSurface* depthTarget);

  // Quality values above 5 are kept at 5: higher ones name no kernel.
  void SetQuality(uint32_t quality) { m_quality = quality > kMaxQuality ? kMaxQuality : quality; }
  uint32_t Quality() const { return m_quality; }
  void SetBlur(bool blur) { m_blur = blur ? 1 : 0; }
  bool Blur() const { return m_blur != 0; }
  void SetClearValue(float value) { m_clearValue = value; }
  float ClearValue() const { return m_clearValue; }
  // A texture projected onto the scene with the shadow (not owned), with
  // its u and v rows.
  void SetProjectedTexture(f3dTexture* texture, const Vec4& u, const Vec4& v) {
    m_projected = texture;
    m_projectedU = u;
    m_projectedV = v;
  }

  void MakeJitterTextures2();
  void MakeJitterTextures3();
  void MakeJitterTextures4();
  void MakeFrustumJitterTexture();

  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffectParameter* Parameter(uint32_t i) const { return i < kDSParameterCount ? m_parameters[i] : nullptr; }
  int32_t Technique(uint32_t i) const { return i < kDSTechniqueCount ? m_techniques[i] : -1; }
  // The technique of the last pass drawn, -1 before any.
  int32_t LastTechnique() const { return m_lastTechnique; }
  f3dTexture* Output() const { return m_output; }
  f3dTexture* Intermediate() const { return m_intermediate; }
  f3dTexture* JitterTexture(uint32_t set, uint32_t i) const;
  f3dTexture* FrustumJitterTexture() const { return m_frustumJitter; }

 private:
  void ReleaseJitter(f3dTexture** textures, uint32_t count);

  fFragmentRenderLayer* m_layer;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_parameters[kDSParameterCount] = {};
  int32_t m_techniques[kDSTechniqueCount] = {-1, -1, -1, -1, -1, -1};
  f3dTexture* m_intermediate = nullptr;
  f3dTexture* m_output = nullptr;
  f3dSurface* m_intermediateSurface = nullptr;
  f3dSurface* m_outputSurface = nullptr;
  f3dTexture* m_jitter2[2] = {};
  f3dTexture* m_jitter3[3] = {};
  f3dTexture* m_jitter4[4] = {};
  f3dTexture* m_frustumJitter = nullptr;
  uint32_t m_quality = 5;
  uint8_t m_blur = 1;
  float m_clearValue = 1.0f;
  f3dTexture* m_projected = nullptr;
  Vec4 m_projectedU = {};
  Vec4 m_projectedV = {};
  int32_t m_lastTechnique = -1;
};

class fFragmentDeferredShadowHook : public fFragmentRenderHook {
 public:
  fFragmentDeferredShadowHook(fFragmentRenderNode* node, uint32_t width, uint32_t height);
  void BeforeRender(fFragmentNode* node) override;
  void Withdrawn() override;
  void BeforeBuckets(fFragmentRenderLayer* layer) override;
  void AfterBuckets(fFragmentRenderLayer* layer) override;
  void BeforeDraw(fFragmentNode* node, const fFragmentRenderTargets& targets) override;
  void AfterDraw(fFragmentNode* node, const fFragmentRenderTargets& targets) override;

  fFragmentDeferredShadows& Shadows() { return m_shadows; }

 private:
  fFragmentRenderNode* m_node;
  fFragmentDeferredShadows m_shadows;
};

// The hook a node makes with its first directional shadow record, with the
// node's deferred-shadow settings.
fFragmentRenderHook* MakeDeferredShadowHook(fFragmentRenderNode* node);
