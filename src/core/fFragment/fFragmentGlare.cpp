// Glare and bloom (see the header).
#include "core/fFragment/fFragmentGlare.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentUtils.h"
#include "effects/fFragmentGlareEffectNode.fxb.h"
#include "effects/fFragmentSimpleGlareEffectNode.fxb.h"

namespace {

constexpr uint32_t kGlareFormat = 80;
constexpr uint16_t kRenderTarget = 2;

void SetVector(f3dxEffect* effect, f3dxEffectParameter* p, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  if (effect && p) EffectSetParameterValue(effect, p, v);
}

void SetRows(f3dxEffect* effect, f3dxEffectParameter* array, const DynArray16<Vec4>& rows) {
  if (!effect || !array) return;
  for (uint32_t i = 0; i < rows.Count(); ++i)
    if (f3dxEffectParameter* element = EffectGetParameterElement(array, i))
      EffectSetParameterValue(effect, element, &rows[i].x);
}

}  // namespace

fFragmentGlare::fFragmentGlare(fFragmentRenderLayer* layer) : m_layer(layer) {
  f3dxContext* context = layer ? layer->EffectContext() : nullptr;
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentSimpleGlareEffectNode, kEffect_fFragmentSimpleGlareEffectNodeSize,
                        false, nullptr);
  if (m_effect) {
    static const char* const kTechniques[kGlareTechniqueCount] = {"ApplyGlareFirstPass", "ApplyGlarePass",
                                                                  "BlendGlareAndScreenBuffers", "QuickCopy"};
    for (uint32_t i = 0; i < kGlareTechniqueCount; ++i) m_techniques[i] = EffectFindTechnique(m_effect, kTechniques[i]);
    static const char* const kNames[kGlareParameterCount] = {
        "c_screenTexture", "c_illumTexture",   "c_glareTexture",   "c_glareSourceThreshold", "c_glareBrightness",
        "c_glareColour",   "c_fullBrightness", "c_textureWeights", "c_textureOffsets"};
    for (uint32_t i = 0; i < kGlareParameterCount; ++i)
      m_parameters[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
  }
  if (f3dxEffect* globals = layer->GlobalsEffect())
    m_bloomModelBlend = EffectFindParameter(globals, nullptr, "gBloomModelBlend", true);
  m_glareEffect =
      EffectLoad(context, kEffect_fFragmentGlareEffectNode, kEffect_fFragmentGlareEffectNodeSize, false, nullptr);
  if (m_glareEffect) {
    static const char* const kTechniques[4] = {"FilterDarkAreas", "BlurBufferH", "BlurBufferV", "CombineGlare"};
    for (uint32_t i = 0; i < 4; ++i) m_glareTechniques[i] = EffectFindTechnique(m_glareEffect, kTechniques[i]);
    static const char* const kNames[kGlareFxParameterCount] = {"c_screenTexture",
                                                               "c_glareTexture",
                                                               "c_addUV",
                                                               "weightsSum",
                                                               "c_7x7samplesOffsets",
                                                               "c_glareThreshold",
                                                               "c_glareThresholdScale",
                                                               "c_glareIntensity",
                                                               "c_originalColourIntensity",
                                                               "c_glareSaturation",
                                                               "c_originalColourSaturation"};
    for (uint32_t i = 0; i < kGlareFxParameterCount; ++i)
      m_glareParameters[i] = EffectFindParameter(m_glareEffect, nullptr, kNames[i], true);
  }
}

fFragmentGlare::~fFragmentGlare() {
  if (m_effect) m_effect->Release();
  if (m_glareEffect) m_glareEffect->Release();
}

// ---- the glare scene node ----

fFragmentSceneNode* fFragmentSceneNode::Create(fFragmentGlare* owner, fFragmentRenderGraph* graph, fFragmentView* view,
                                               uint32_t passIndex, uint32_t factor) {
  if (owner) ++owner->m_nodes;
  return new fFragmentSceneNode(owner, graph, view, passIndex, factor);
}

void fFragmentSceneNode::Destroy(fFragmentGlare* owner, fFragmentSceneNode* node) {
  delete node;
  if (owner && owner->m_nodes) --owner->m_nodes;
}

fFragmentSceneNode::fFragmentSceneNode(fFragmentGlare* owner, fFragmentRenderGraph* graph, fFragmentView* view,
                                       uint32_t passIndex, uint32_t factor)
    : fFragmentRenderNode(graph, view, passIndex), m_owner(owner), m_factor(factor ? factor : 1) {
  SetInputCount(3);
  needsDepth = 0;
  m_weights.Resize(4);
  m_offsets.Resize(4);
  for (uint32_t i = 0; i < 4; ++i) m_weights[i] = m_offsets[i] = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  SetGaussianWidth(4.0f);
}

fFragmentSceneNode::~fFragmentSceneNode() {
  for (f3dRefCounted* object :
       std::initializer_list<f3dRefCounted*>{m_glare1Surface, m_glare1, m_glare2Surface, m_glare2})
    if (object) object->Release();
}

void fFragmentSceneNode::SetGaussianWidth(float x) {
  const float k = x == 0.0f ? 10000.0f : 1.0f / (x * x);
  for (uint32_t i = 0; i < 8; ++i) m_gaussian[i] = std::exp(-float(i * i) * k);
}

void fFragmentSceneNode::SetBlurWeights(uint32_t width, uint32_t height) {
  const float w = float(width ? width : 1), h = float(height ? height : 1);
  const float c = 1.0f / ((2.0f - m_gaussian[1]) * 7.0f + 16.0f);
  const float d = 5.25f * c, e = 8.75f * c;
  m_weights[0] = {d, d, d, 1.0f};
  m_weights[1] = {e, e, e, 1.0f};
  m_weights[2] = {e, e, e, 1.0f};
  m_weights[3] = {d, d, d, 1.0f};
  const float steps[4] = {-3.5f, -1.5f, 1.5f, 3.5f};
  for (uint32_t i = 0; i < 4; ++i) m_offsets[i] = {steps[i] / w, 0.0f, 0.0f, steps[i] / h};
}

bool fFragmentSceneNode::MakeBuffers(uint32_t width, uint32_t height) {
  if (m_glare1Surface && m_glare2Surface) return true;
  if (m_glare1) return false;  // made once; a failed attempt is not retried every frame
  fFragmentRenderLayer* layer = Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  const uint32_t w = width / m_factor, h = height / m_factor;
  if (!device || !w || !h) return false;
  m_glare1 = device->CreateTexture(kGlareFormat, w, h, 1, kRenderTarget);
  m_glare2 = device->CreateTexture(kGlareFormat, w, h, 1, kRenderTarget);
  if (m_glare1) m_glare1Surface = m_glare1->GetSurface(0, 0);
  if (m_glare2) m_glare2Surface = m_glare2->GetSurface(0, 0);
  return m_glare1Surface && m_glare2Surface;
}

bool fFragmentSceneNode::Pass(uint32_t technique, f3dSurface* target) {
  fFragmentRenderLayer* layer = Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  fFragmentUtils* utils = layer ? layer->Utils() : nullptr;
  f3dxEffect* effect = m_owner ? m_owner->Effect() : nullptr;
  if (!device || !utils || !effect || !target || m_owner->Technique(technique) < 0) return false;
  device->SetRenderTarget(0, target);
  effect->Context()->SetCurrent(effect, uint32_t(m_owner->Technique(technique)));
  if (!EffectApplyPass(effect, 0) || !utils->DrawFullScreen(target)) return false;
  m_passes.PushBack({technique, target});
  return true;
}

void fFragmentSceneNode::SetBloomBlend(float value) {
  fFragmentRenderLayer* layer = Layer();
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  if (globals && m_owner && m_owner->BloomModelBlend()) {
    const float v[4] = {value, 0.0f, 0.0f, 0.0f};
    EffectSetParameterValue(globals, m_owner->BloomModelBlend(), v);
  }
}

void fFragmentSceneNode::Execute() {
  m_passes.Clear();
  f3dTexture* S = Graph()->GetInputTexture(this, kImageInput);
  f3dxEffect* effect = m_owner ? m_owner->Effect() : nullptr;
  auto parameter = [this](uint32_t i) { return m_owner->Parameter(i); };
  fFragmentRenderLayer* layer = Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  const bool glare = enabled && effect && S && MakeBuffers(S->Width(), S->Height());
  if (!glare) {
    f3dSurface* target = Graph()->RunBlock(this, nullptr);
    if (effect && S) {
      EffectSetParameterObject(effect, parameter(kGlareScreenTexture), S);
      Pass(kGlareQuickCopy, target);
      EffectSetParameterObject(effect, parameter(kGlareScreenTexture), nullptr);
    }
    SetBloomBlend(1.0f);
    Render();
    return;
  }
  if (device) device->SetDepthStencilSurface(nullptr);
  EffectSetParameterObject(effect, parameter(kGlareScreenTexture), S);
  SetVector(effect, parameter(kGlareSourceThreshold), sourceThreshold, 0.0f, 0.0f, 0.0f);
  Pass(kGlareFirstPass, m_glare1Surface);

  SetBlurWeights(m_glare1->Width(), m_glare1->Height());
  EffectSetParameterObject(effect, parameter(kGlareIllumTexture), m_glare1);
  SetRows(effect, parameter(kGlareTextureWeights), m_weights);
  SetRows(effect, parameter(kGlareTextureOffsets), m_offsets);
  Pass(kGlarePass, m_glare2Surface);

  // Bloom models add to the blurred glare.
  SetBloomBlend(bloomModelBlend);
  if (device) device->SetRenderTarget(0, m_glare2Surface);
  Render();

  SetVector(effect, parameter(kGlareBrightness), brightness, 0.0f, 0.0f, 0.0f);
  SetVector(effect, parameter(kGlareFullBrightness), fullBrightness, 0.0f, 0.0f, 0.0f);
  if (useColour)
    SetVector(effect, parameter(kGlareColour), glareColour.Red() / 255.0f, glareColour.Green() / 255.0f,
              glareColour.Blue() / 255.0f, 0.0f);
  else
    SetVector(effect, parameter(kGlareColour), 1.0f, 1.0f, 1.0f, 0.0f);
  EffectSetParameterObject(effect, parameter(kGlareScreenTexture), S);
  EffectSetParameterObject(effect, parameter(kGlareGlareTexture), m_glare2);
  f3dSurface* target = Graph()->RunBlock(this, nullptr);
  Pass(kGlareBlend, target);
  // The image belongs to a node a recompile may release.
  EffectSetParameterObject(effect, parameter(kGlareScreenTexture), nullptr);
}
