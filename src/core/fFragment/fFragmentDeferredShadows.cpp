// Deferred shadows and their jitter textures (see the header).
#include "core/fFragment/fFragmentDeferredShadows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentEffectValues.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentShadowMaps.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fRegistry.h"
#include "effects/fFragmentDeferredShadows.fxb.h"

namespace {

constexpr uint32_t kJitterSize = 32;
constexpr uint32_t kJitterFormat = 60;  // four signed normalised bytes
constexpr uint32_t kLuminanceFormat = 95;
constexpr uint32_t kOutputFormat = 74;
constexpr uint16_t kRenderTarget = 2;
constexpr float kPi = std::numbers::pi_v<float>;

struct Sample {
  float angle, radius;
};

int8_t Snorm(float v) { return int8_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }


}  // namespace

f3dTexture* CreateJitterTexture(f3dDevice* device, float a0, float a1, float r0, float r1, float b0, float b1, float s0,
                                float s1) {
  if (!device) return nullptr;
  f3dTexture* texture = device->CreateTexture(kJitterFormat, kJitterSize, kJitterSize, 0, 0);
  if (!texture || !texture->MipCount()) return texture;
  for (uint32_t level = 0; level < texture->MipCount(); ++level) {
    const uint32_t W = std::max(kJitterSize >> level, 1u), H = W;
    DynArray8<Sample> one, two;
    one.Resize(W * H);
    two.Resize(W * H);
    for (uint32_t i = 0; i < H; ++i)
      for (uint32_t j = 0; j < W; ++j) {
        one[i * W + j] = {a0 + (a1 - a0) * float(j) / float(W), r0 + (r1 - r0) * float(i) / float(H)};
        two[i * W + j] = {b0 + (b1 - b0) * float(j) / float(W), s0 + (s1 - s0) * float(i) / float(H)};
      }
    if (W > 1 && H > 1)
      for (uint32_t i = 0; i < H; ++i)
        for (uint32_t j = 0; j < W; ++j) {
          uint32_t x = RandomIntUpTo(W - 1), y = RandomIntUpTo(H - 1);
          std::swap(one[i * W + j], one[y * W + x]);
          x = RandomIntUpTo(W - 1);
          y = RandomIntUpTo(H - 1);
          std::swap(two[i * W + j], two[y * W + x]);
        }
    f3dSurface* surface = texture->GetSurface(0, level);
    if (!surface) continue;
    const f3dLockResult lock = surface->Lock(nullptr, 3);
    if (lock.data) {
      for (uint32_t i = 0; i < H; ++i) {
        auto* row = static_cast<int8_t*>(lock.data) + i * lock.pitch;
        for (uint32_t j = 0; j < W; ++j) {
          const Sample& p = one[i * W + j];
          const Sample& q = two[i * W + j];
          row[4 * j + 0] = Snorm(p.radius * FastCos(p.angle));
          row[4 * j + 1] = Snorm(p.radius * FastSin(p.angle));
          row[4 * j + 2] = Snorm(q.radius * FastCos(q.angle));
          row[4 * j + 3] = Snorm(q.radius * FastSin(q.angle));
        }
      }
      surface->Unlock();
    }
    surface->Release();
  }
  return texture;
}

// ---- the binding ----

fFragmentDeferredShadows::fFragmentDeferredShadows(fFragmentRenderLayer* layer, uint32_t width, uint32_t height)
    : m_layer(layer) {
  f3dxContext* context = layer ? layer->EffectContext() : nullptr;
  if (!context) return;
  m_effect =
      EffectLoad(context, kEffect_fFragmentDeferredShadows, kEffect_fFragmentDeferredShadowsSize, false, nullptr);
  if (m_effect) {
    static const char* const kNames[kDSParameterCount] = {"c_invProjMatrix",
                                                          "c_viewMatrix",
                                                          "c_shadowUs",
                                                          "c_shadowVs",
                                                          "c_shadowDepths",
                                                          "c_shadowEndDistances",
                                                          "c_shadowMapSize",
                                                          "c_shadowFadeData",
                                                          "c_shadowClearColour",
                                                          "c_unpackZ",
                                                          "c_texelSize",
                                                          "c_lastFrustum",
                                                          "c_shadowKernelMADDs",
                                                          "c_sampleJitterScaleOffset",
                                                          "c_frustumJitterScales",
                                                          "c_projectedTextureU",
                                                          "c_projectedTextureV",
                                                          "c_projectedTextureEnable",
                                                          "c_shadowTexture",
                                                          "c_depthTexture",
                                                          "c_sampleJitterTextures",
                                                          "c_frustumJitterTexture",
                                                          "c_projectedTexture"};
    for (uint32_t i = 0; i < kDSParameterCount; ++i)
      m_parameters[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
    static const char* const kTechniques[kDSTechniqueCount] = {"OneTapPCF",       "FiveTapPCF",       "EightJitterTap",
                                                               "TwelveJitterTap", "SixteenJitterTap", "Blur"};
    for (uint32_t i = 0; i < kDSTechniqueCount; ++i) m_techniques[i] = EffectFindTechnique(m_effect, kTechniques[i]);
  }
  f3dDevice* device = layer->Device();
  if (!device || !width || !height) return;
  m_intermediate = device->CreateTexture(kOutputFormat, width, height, 1, kRenderTarget);
  m_output = device->CreateTexture(kOutputFormat, width, height, 1, kRenderTarget);
  if (m_intermediate) m_intermediateSurface = m_intermediate->GetSurface(0, 0);
  if (m_output) m_outputSurface = m_output->GetSurface(0, 0);
}

fFragmentDeferredShadows::~fFragmentDeferredShadows() {
  if (m_effect) {
    // The effect lets go of the textures it was given before they go.
    for (uint32_t i : {kDSShadowTexture, kDSDepthTexture, kDSFrustumJitterTexture, kDSProjectedTexture})
      if (m_parameters[i]) EffectSetParameterObject(m_effect, m_parameters[i], nullptr);
    if (m_parameters[kDSSampleJitterTextures])
      EffectSetParameterObjects(m_effect, m_parameters[kDSSampleJitterTextures], nullptr, 0);
    m_effect->Release();
  }
  for (f3dRefCounted* object :
       std::initializer_list<f3dRefCounted*>{m_intermediateSurface, m_outputSurface, m_intermediate, m_output})
    if (object) object->Release();
  ReleaseJitter(m_jitter2, 2);
  ReleaseJitter(m_jitter3, 3);
  ReleaseJitter(m_jitter4, 4);
  ReleaseJitter(&m_frustumJitter, 1);
}

void fFragmentDeferredShadows::ReleaseJitter(f3dTexture** textures, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (textures[i]) {
      textures[i]->Release();
      textures[i] = nullptr;
    }
}

f3dTexture* fFragmentDeferredShadows::JitterTexture(uint32_t set, uint32_t i) const {
  if (set == 2 && i < 2) return m_jitter2[i];
  if (set == 3 && i < 3) return m_jitter3[i];
  if (set == 4 && i < 4) return m_jitter4[i];
  return nullptr;
}

void fFragmentDeferredShadows::MakeJitterTextures2() {
  if (m_jitter2[0]) return;
  f3dDevice* device = m_layer ? m_layer->Device() : nullptr;
  const float p = kPi;
  m_jitter2[0] = CreateJitterTexture(device, -p, 0, 0.1f, 1, 0, p, 0.1f, 1);
  m_jitter2[1] = CreateJitterTexture(device, -p / 2, p / 2, 0.1f, 1, p / 2, 3 * p / 2, 0.1f, 1);
}

void fFragmentDeferredShadows::MakeJitterTextures3() {
  if (m_jitter3[0]) return;
  f3dDevice* device = m_layer ? m_layer->Device() : nullptr;
  const float p = kPi;
  m_jitter3[0] = CreateJitterTexture(device, -p, -p / 3, 0.1f, 1, 0, 2 * p / 3, 0.1f, 1);
  m_jitter3[1] = CreateJitterTexture(device, -p / 3, p / 3, 0.1f, 1, 2 * p / 3, 4 * p / 3, 0.1f, 1);
  m_jitter3[2] = CreateJitterTexture(device, p / 3, p, 0.1f, 1, -2 * p / 3, 0, 0.1f, 1);
}

void fFragmentDeferredShadows::MakeJitterTextures4() {
  if (m_jitter4[0]) return;
  f3dDevice* device = m_layer ? m_layer->Device() : nullptr;
  const float p = kPi;
  m_jitter4[0] = CreateJitterTexture(device, -p, -p / 2, 0.1f, 1, 0, p / 2, 0.1f, 1);
  m_jitter4[1] = CreateJitterTexture(device, -p / 2, 0, 0.1f, 1, p / 2, p, 0.1f, 1);
  m_jitter4[2] = CreateJitterTexture(device, p / 4, 3 * p / 4, 0.1f, 1, -3 * p / 4, -p / 4, 0.1f, 1);
  m_jitter4[3] = CreateJitterTexture(device, 3 * p / 4, 5 * p / 4, 0.1f, 1, -p / 4, p / 4, 0.1f, 1);
}

void fFragmentDeferredShadows::MakeFrustumJitterTexture() {
  if (m_frustumJitter) return;
  f3dDevice* device = m_layer ? m_layer->Device() : nullptr;
  if (!device) return;
  m_frustumJitter = device->CreateTexture(kLuminanceFormat, kJitterSize, kJitterSize, 1, 0);
  if (!m_frustumJitter) return;
  uint8_t grid[kJitterSize][kJitterSize];
  // Written column by column: four cells of each value.
  for (uint32_t w = 0; w < kJitterSize * kJitterSize; ++w) grid[w / kJitterSize][w % kJitterSize] = uint8_t(w / 4);
  for (uint32_t i = 0; i < kJitterSize; ++i)
    for (uint32_t j = 0; j < kJitterSize; ++j) std::swap(grid[i][j], grid[RandomIntUpTo(31)][RandomIntUpTo(31)]);
  f3dSurface* surface = m_frustumJitter->GetSurface(0, 0);
  if (!surface) return;
  const f3dLockResult lock = surface->Lock(nullptr, 3);
  if (lock.data) {
    for (uint32_t y = 0; y < kJitterSize; ++y)
      for (uint32_t x = 0; x < kJitterSize; ++x) static_cast<uint8_t*>(lock.data)[y * lock.pitch + x] = grid[x][y];
    surface->Unlock();
  }
  surface->Release();
}

uint32_t fFragmentDeferredShadows::Render(fFragmentUtils* drawer, const fFragmentDirectionalLight& light,
                                          f3dxCamera& camera, f3dTexture* depth, f3dSurface* colourTarget,
                                          f3dSurface* depthTarget) {
  f3dDevice* device = m_layer ? m_layer->Device() : nullptr;
  if (!m_effect || !device || !drawer || !m_outputSurface) return 0;
  const uint32_t q = m_quality == 1 ? 0 : m_quality;
  f3dSurface* first = m_blur && m_intermediateSurface ? m_intermediateSurface : m_outputSurface;
  device->SetRenderTarget(0, first);
  device->SetDepthStencilSurface(nullptr);
  const float c = m_clearValue;
  const uint32_t level = uint32_t(std::clamp(c, 0.0f, 1.0f) * 255.0f);
  device->Clear(kClearColour, 0xFF000000u | (level << 16) | (level << 8) | level, 1.0f, 0);

  if (camera.dirty & f3dxCamera::kDirtyProjection) camera.UpdateProjection();
  Matrix44 inverse;
  Mat44Inverse(inverse, camera.projection);
  if (m_parameters[kDSInvProjMatrix])
    EffectSetParameterPacked(m_effect, m_parameters[kDSInvProjMatrix], &inverse.row[0].x);
  if (camera.dirty & f3dxCamera::kDirtyView) camera.UpdateView();
  if (m_parameters[kDSViewMatrix])
    EffectSetParameterValue(m_effect, m_parameters[kDSViewMatrix], &camera.view.row[0].x);

  // Rows for camera-relative positions: the camera's offset folds into w.
  const Vec4& p = camera.position;
  auto relative = [&p](const Vec4* rows, Vec4* out) {
    for (uint32_t k = 0; k < 4; ++k) {
      const Vec4& r = rows[k];
      out[k] = {r.x, r.y, r.z, r.w + r.x * p.x + r.y * p.y + r.z * p.z};
    }
  };
  Vec4 rows[4];
  relative(light.shadowU, rows);
  fFragmentSetRows(m_effect, m_parameters[kDSShadowUs], rows, 4);
  relative(light.shadowV, rows);
  fFragmentSetRows(m_effect, m_parameters[kDSShadowVs], rows, 4);
  relative(light.shadowDepth, rows);
  fFragmentSetRows(m_effect, m_parameters[kDSShadowDepths], rows, 4);
  fFragmentSetVector(m_effect, m_parameters[kDSShadowEndDistances], light.cascadeEnd[0], light.cascadeEnd[1],
                     light.cascadeEnd[2], light.cascadeEnd[3]);
  if (uint8_t* last =
          m_parameters[kDSLastFrustum] ? EffectParameterData(m_effect, m_parameters[kDSLastFrustum]) : nullptr) {
    const int32_t value = int32_t(light.lastCascade);
    std::memcpy(last, &value, sizeof value);
  }
  fFragmentSetVector(m_effect, m_parameters[kDSShadowFadeData], light.fadeData.x, light.fadeData.y, 0.0f, 0.0f);
  fFragmentSetVector(m_effect, m_parameters[kDSShadowClearColour], c, c, c, c);
  const float tw = depth && depth->Width() ? 1.0f / float(depth->Width()) : 0.0f;
  const float th = depth && depth->Height() ? 1.0f / float(depth->Height()) : 0.0f;
  // zw: the jitter textures' tiling, once per 32 pixels.
  const float tilesX = depth ? float(depth->Width()) / 32.0f : 0.0f;
  const float tilesY = depth ? float(depth->Height()) / 32.0f : 0.0f;
  fFragmentSetVector(m_effect, m_parameters[kDSTexelSize], tw, th, tilesX, tilesY);
  if (m_parameters[kDSShadowTexture])
    EffectSetParameterObject(m_effect, m_parameters[kDSShadowTexture], light.shadowTexture);
  fFragmentSetVector(m_effect, m_parameters[kDSProjectedTextureEnable], m_projected ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
  if (m_parameters[kDSProjectedTexture])
    EffectSetParameterObject(m_effect, m_parameters[kDSProjectedTexture], m_projected);
  fFragmentSetVector(m_effect, m_parameters[kDSProjectedTextureU], m_projectedU.x, m_projectedU.y, m_projectedU.z,
                     m_projectedU.w);
  fFragmentSetVector(m_effect, m_parameters[kDSProjectedTextureV], m_projectedV.x, m_projectedV.y, m_projectedV.z,
                     m_projectedV.w);
  if (m_parameters[kDSDepthTexture]) EffectSetParameterObject(m_effect, m_parameters[kDSDepthTexture], depth);

  const Vec4 sz = ShadowLayoutSize(fFragmentShadowLayout{light.layoutMode, light.layoutTile});
  if (q >= 3) {
    MakeFrustumJitterTexture();
    if (m_parameters[kDSFrustumJitterTexture])
      EffectSetParameterObject(m_effect, m_parameters[kDSFrustumJitterTexture], m_frustumJitter);
    Vec4 scaleOffsets[4];
    float start = camera.nearDistance;
    for (uint32_t k = 0; k < 4; ++k) {
      const float end = std::min(light.cascadeEnd[k], camera.farDistance);
      const float span = end - start;
      const float grow = light.endJitter[k] - light.startJitter[k];
      // A cascade of no width (or an atlas side of 0) keeps its start radius.
      const float sx = sz.x != 0.0f && span != 0.0f ? grow / (sz.x * span) : 0.0f;
      const float sy = sz.y != 0.0f && span != 0.0f ? grow / (sz.y * span) : 0.0f;
      const float ox = sz.x != 0.0f ? light.startJitter[k] / sz.x : 0.0f;
      const float oy = sz.y != 0.0f ? light.startJitter[k] / sz.y : 0.0f;
      scaleOffsets[k] = {sx, sy, ox - start * sx, oy - start * sy};
      start = end;
    }
    fFragmentSetRows(m_effect, m_parameters[kDSSampleJitterScaleOffset], scaleOffsets, 4);
    fFragmentSetVector(m_effect, m_parameters[kDSFrustumJitterScales], 10.0f * light.texelSize[1],
                       10.0f * light.texelSize[2], 10.0f * light.texelSize[3], 10.0f * light.texelSize[3]);
    fFragmentSetVector(m_effect, m_parameters[kDSShadowKernelMADDs], 0.25f * sz.x, 0.25f * sz.y, -0.125f * sz.x,
                       -0.125f * sz.y);
  } else {
    fFragmentSetVector(m_effect, m_parameters[kDSShadowMapSize], light.mapSizes.x, light.mapSizes.y, light.mapSizes.z,
                       light.mapSizes.w);
  }
  uint32_t technique = kDSOneTapPCF;
  f3dTexture** jitter = nullptr;
  uint32_t jitterCount = 0;
  switch (q) {
    case 0:
      technique = kDSOneTapPCF;
      break;
    case 2:
      technique = kDSFiveTapPCF;
      break;
    case 3:
      MakeJitterTextures2();
      jitter = m_jitter2, jitterCount = 2, technique = kDSEightJitterTap;
      break;
    case 4:
      MakeJitterTextures3();
      jitter = m_jitter3, jitterCount = 3, technique = kDSTwelveJitterTap;
      break;
    default:
      MakeJitterTextures4();
      jitter = m_jitter4, jitterCount = 4, technique = kDSSixteenJitterTap;
      break;
  }
  if (jitter && m_parameters[kDSSampleJitterTextures])
    EffectSetParameterObjects(m_effect, m_parameters[kDSSampleJitterTextures],
                              reinterpret_cast<f3dRefCounted* const*>(jitter), jitterCount);
  uint32_t drawn = 0;
  f3dxContext* context = m_effect->Context();
  auto pass = [&](uint32_t t, f3dSurface* target) {
    if (m_techniques[t] < 0) return;
    context->SetCurrent(m_effect, uint32_t(m_techniques[t]));
    m_lastTechnique = int32_t(t);
    if (EffectApplyPass(m_effect, 0) && drawer->DrawFullScreen(target)) ++drawn;
  };
  pass(technique, first);
  if (m_blur && m_intermediate) {
    device->SetRenderTarget(0, m_outputSurface);
    fFragmentSetVector(m_effect, m_parameters[kDSTexelSize], tw, th, tilesX, tilesY);
    if (m_parameters[kDSShadowTexture])
      EffectSetParameterObject(m_effect, m_parameters[kDSShadowTexture], m_intermediate);
    if (m_parameters[kDSDepthTexture]) EffectSetParameterObject(m_effect, m_parameters[kDSDepthTexture], depth);
    pass(kDSBlur, m_outputSurface);
  }
  // The atlas and depth belong to nodes a recompile may release.
  if (m_parameters[kDSShadowTexture]) EffectSetParameterObject(m_effect, m_parameters[kDSShadowTexture], nullptr);
  if (m_parameters[kDSDepthTexture]) EffectSetParameterObject(m_effect, m_parameters[kDSDepthTexture], nullptr);
  device->SetRenderTarget(0, colourTarget);
  device->SetDepthStencilSurface(depthTarget);
  return drawn;
}

// ---- the hook ----

fFragmentDeferredShadowHook::fFragmentDeferredShadowHook(fFragmentRenderNode* node, uint32_t width, uint32_t height)
    : m_node(node), m_shadows(node ? node->Layer() : nullptr, width, height) {}

void fFragmentDeferredShadowHook::BeforeRender(fFragmentNode*) {
  if (m_shadows.Output()) m_shadows.Output()->CreateDeviceObject();
  if (m_shadows.Blur() && m_shadows.Intermediate()) m_shadows.Intermediate()->CreateDeviceObject();
}

void fFragmentDeferredShadowHook::Withdrawn() {
  if (m_shadows.Output()) m_shadows.Output()->ReleaseDeviceObject();
  if (m_shadows.Intermediate()) m_shadows.Intermediate()->ReleaseDeviceObject();
}

void fFragmentDeferredShadowHook::BeforeBuckets(fFragmentRenderLayer* layer) {
  if (layer) layer->DrawContext().SetDeferredShadowTexture(m_shadows.Output());
}

void fFragmentDeferredShadowHook::AfterBuckets(fFragmentRenderLayer* layer) {
  if (layer) layer->DrawContext().SetDeferredShadowTexture(nullptr);
}

void fFragmentDeferredShadowHook::BeforeDraw(fFragmentNode* node, const fFragmentRenderTargets& targets) {
  auto* owner = static_cast<fFragmentRenderNode*>(node);
  const fFragmentShadowRecord* record = owner ? owner->DirectionalShadow(0) : nullptr;
  fFragmentRenderLayer* layer = owner ? owner->Layer() : nullptr;
  if (!record || !layer || !owner->View()) return;
  m_shadows.Render(layer->Utils(), *static_cast<const fFragmentDirectionalLight*>(record->light), owner->View()->camera,
                   owner->GetDepthTexture(), targets.colour, targets.depth);
}

void fFragmentDeferredShadowHook::AfterDraw(fFragmentNode* node, const fFragmentRenderTargets&) {
  // The node's depth texture is read again by later users.
  if (node) node->GetDepthTexture();
}

fFragmentRenderHook* MakeDeferredShadowHook(fFragmentRenderNode* node) {
  if (!node) return nullptr;
  auto* hook = new fFragmentDeferredShadowHook(node, node->RequestedWidth(), node->RequestedHeight());
  fFragmentDeferredShadows& shadows = hook->Shadows();
  shadows.SetQuality(node->deferredShadowValue);
  shadows.SetBlur(node->deferredShadowFlag != 0);
  shadows.SetClearValue(node->deferredShadowScale);
  return hook;
}
