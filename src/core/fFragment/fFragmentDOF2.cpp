// Depth of field and the camera node (see the header).
#include "core/fFragment/fFragmentDOF2.h"

#include <algorithm>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentEffectValues.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/runtime/fMaths.h"
#include "effects/fFragmentDOF2.fxb.h"

namespace {

constexpr uint32_t kLevelFormat = 74;
constexpr uint16_t kRenderTarget = 2;

void SetTexture(f3dxEffect* effect, f3dxEffectParameter* p, f3dTexture* texture) {
  if (effect && p) EffectSetParameterObject(effect, p, texture);
}

}  // namespace

fFragmentDOF2::fFragmentDOF2(fFragmentRenderLayer* layer) : m_layer(layer) {
  f3dxContext* context = layer ? layer->EffectContext() : nullptr;
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentDOF2, kEffect_fFragmentDOF2Size, false, nullptr);
  if (!m_effect) return;
  static const char* const kNames[kDOFParameterCount] = {
      "c_colourTexture",      "c_depthTexture",  "c_dofTexture",      "c_halfDofTexture",
      "c_nearDofTexture",     "c_farDofTexture", "c_dofScaleOffsets", "c_depthWeightScaleOffsets",
      "c_sharpenScaleOffset", "c_texelSize"};
  for (uint32_t i = 0; i < kDOFParameterCount; ++i)
    m_parameters[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
  static const char* const kTechniques[kDOFTechniqueCount] = {
      "QuaterDownsample", "Downsample", "Blur", "NearBlur", "Blend", "BlendNear", "BlendFar", "Disabled"};
  for (uint32_t i = 0; i < kDOFTechniqueCount; ++i) m_techniques[i] = EffectFindTechnique(m_effect, kTechniques[i]);
}

fFragmentDOF2::~fFragmentDOF2() {
  if (m_effect) m_effect->Release();
}

// ---- the camera node ----

fFragmentCameraNode::fFragmentCameraNode(fFragmentRenderGraph* graph, fFragmentDOF2* dof)
    : fFragmentNode(graph), m_dof(dof) {
  SetInputCount(4);
}

fFragmentCameraNode::~fFragmentCameraNode() { ReleaseTextures(); }

void fFragmentCameraNode::ReleaseTextures() {
  auto drop = [](auto*& object) {
    if (object) object->Release();
    object = nullptr;
  };
  for (uint32_t k = 0; k < kLevels; ++k) {
    drop(m_aSurface[k]);
    drop(m_a[k]);
    drop(m_bSurface[k]);
    drop(m_b[k]);
  }
  drop(m_farSurface);
  drop(m_far);
  m_width = m_height = 0;
}

bool fFragmentCameraNode::MakeTextures(uint32_t width, uint32_t height) {
  if (width == m_width && height == m_height && m_a[0]) return true;
  ReleaseTextures();
  fFragmentRenderLayer* layer = m_dof ? m_dof->Layer() : nullptr;
  f3dDevice* device = layer ? layer->Device() : nullptr;
  if (!device || !width || !height) return false;
  uint32_t w = (width + 1) / 2, h = (height + 1) / 2;
  bool made = true;
  for (uint32_t k = 0; k < kLevels; ++k) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    m_a[k] = device->CreateTexture(kLevelFormat, w, h, 1, kRenderTarget);
    m_b[k] = device->CreateTexture(kLevelFormat, w, h, 1, kRenderTarget);
    if (m_a[k]) m_aSurface[k] = m_a[k]->GetSurface(0, 0);
    if (m_b[k]) m_bSurface[k] = m_b[k]->GetSurface(0, 0);
    made &= m_aSurface[k] && m_bSurface[k];
    if (k == 0) {
      m_far = device->CreateTexture(kLevelFormat, w, h, 1, kRenderTarget);
      if (m_far) m_farSurface = m_far->GetSurface(0, 0);
      made &= m_farSurface != nullptr;
    }
  }
  m_width = width;
  m_height = height;
  return made;
}

void fFragmentCameraNode::ScaleOffsets(float out[4]) const {
  float nearScale = 0.0f, nearOffset = 0.0f, farScale = 0.0f, farOffset = 0.0f;
  if (m_nearEnd < m_nearStart) {
    nearScale = 0.5f / (m_nearEnd - m_nearStart);
    nearOffset = -m_nearStart * nearScale;
  }
  if (m_farEnd > m_farStart) {
    farScale = 0.5f / (m_farEnd - m_farStart);
    farOffset = -m_farStart * farScale;
  }
  out[0] = nearScale;
  out[1] = farScale;
  out[2] = nearOffset;
  out[3] = farOffset;
}

void fFragmentCameraNode::DepthWeights(uint32_t level) {
  f3dxEffect* effect = m_dof->Effect();
  float scale, offset;
  if (level < kLevels) {
    const float c0 = std::clamp(FastLog2(float(level) / 3.0f + 1.0f), 0.0f, 1.0f);
    const float c1 = std::clamp(FastLog2(float(level + 1) / 3.0f + 1.0f), 0.0f, 1.0f);
    const float e0 = 0.49607843f * (1.0f - c0), e1 = 0.49607843f * (1.0f - c1);
    scale = 1.0f / (e1 - e0);
    offset = -e0 * scale;
  } else {
    // The far blur's fixed pair.
    scale = 2.0158103f;
    offset = -1.0158103f;
  }
  const Vec4 rows[3] = {{0.25f * scale, 0.25f * offset, 0.0f, 0.0f},
                        {0.125f * scale, 0.125f * offset, 0.0f, 0.0f},
                        {0.0625f * scale, 0.0625f * offset, 0.0f, 0.0f}};
  fFragmentSetRows(effect, m_dof->Parameter(kDOFDepthWeightScaleOffsets), rows, 3);
}

void fFragmentCameraNode::SetTexelSize(const f3dTexture* texture) {
  if (!texture) return;
  fFragmentSetVector(m_dof->Effect(), m_dof->Parameter(kDOFTexelSize), 1.0f / float(texture->Width()),
                     1.0f / float(texture->Height()), 0.0f, 0.0f);
}

bool fFragmentCameraNode::Pass(uint32_t technique, f3dSurface* target) {
  fFragmentRenderLayer* layer = m_dof->Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  fFragmentUtils* utils = layer ? layer->Utils() : nullptr;
  f3dxEffect* effect = m_dof->Effect();
  if (!device || !utils || !effect || !target || m_dof->Technique(technique) < 0) return false;
  device->SetRenderTarget(0, target);
  effect->Context()->SetCurrent(effect, uint32_t(m_dof->Technique(technique)));
  if (!EffectApplyPass(effect, 0) || !utils->DrawFullScreen(target)) return false;
  m_passes.PushBack({technique, target});
  return true;
}

void fFragmentCameraNode::Execute() {
  m_passes.Clear();
  f3dxEffect* effect = m_dof ? m_dof->Effect() : nullptr;
  if (!effect) {
    Graph()->RunBlock(this, nullptr);
    return;
  }
  f3dTexture* S = Graph()->GetInputTexture(this, kColourInput);
  f3dTexture* Z = Graph()->GetInputTexture(this, kDepthInput);
  float ranges[4];
  ScaleOffsets(ranges);
  fFragmentSetVector(effect, m_dof->Parameter(kDOFScaleOffsets), ranges[0], ranges[1], ranges[2], ranges[3]);
  fFragmentSetVector(effect, m_dof->Parameter(kDOFSharpenScaleOffset), FastPow(2.0f, 1.0f / 3.0f), 0.0f, 0.0f, 0.0f);

  const bool nearOn = nearEnabled != 0, farOn = farEnabled != 0;
  if ((!nearOn && !farOn) || !Z || !S) {
    // Without a range (or without the scene's depth) the colour goes
    // through unchanged.
    f3dSurface* target = Graph()->RunBlock(this, nullptr);
    SetTexture(effect, m_dof->Parameter(kDOFColourTexture), S);
    Pass(kDOFDisabled, target);
    SetTexture(effect, m_dof->Parameter(kDOFColourTexture), nullptr);
    return;
  }
  fFragmentRenderLayer* layer = m_dof->Layer();
  f3dDevice* device = layer ? layer->Device() : nullptr;
  const bool made = MakeTextures(Z->Width(), Z->Height());
  if (device) device->SetDepthStencilSurface(nullptr);
  if (made) {
    SetTexture(effect, m_dof->Parameter(kDOFColourTexture), S);
    SetTexture(effect, m_dof->Parameter(kDOFDepthTexture), Z);
    SetTexelSize(Z);
    Pass(kDOFQuaterDownsample, m_aSurface[0]);
    if (nearOn) {
      for (uint32_t k = 1; k < kLevels; ++k) {
        SetTexture(effect, m_dof->Parameter(kDOFDofTexture), m_a[k - 1]);
        SetTexelSize(m_a[k - 1]);
        Pass(kDOFDownsample, m_aSurface[k]);
      }
      SetTexture(effect, m_dof->Parameter(kDOFDofTexture), m_a[2]);
      DepthWeights(2);
      SetTexelSize(m_a[2]);
      Pass(kDOFBlur, m_bSurface[2]);
      for (uint32_t k = kLevels - 1; k-- > 0;) {
        SetTexture(effect, m_dof->Parameter(kDOFDofTexture), m_a[k]);
        SetTexture(effect, m_dof->Parameter(kDOFHalfDofTexture), m_b[k + 1]);
        DepthWeights(k);
        SetTexelSize(m_a[k]);
        Pass(kDOFNearBlur, m_bSurface[k]);
      }
    }
    if (farOn) {
      SetTexture(effect, m_dof->Parameter(kDOFDofTexture), m_a[0]);
      DepthWeights(kLevels);
      SetTexelSize(m_a[0]);
      Pass(kDOFBlur, m_farSurface);
    }
  }
  f3dSurface* target = Graph()->RunBlock(this, nullptr);
  SetTexture(effect, m_dof->Parameter(kDOFColourTexture), S);
  SetTexture(effect, m_dof->Parameter(kDOFDepthTexture), Z);
  SetTexture(effect, m_dof->Parameter(kDOFNearDofTexture), m_b[0]);
  SetTexture(effect, m_dof->Parameter(kDOFFarDofTexture), m_far);
  if (!made)
    Pass(kDOFDisabled, target);
  else
    Pass(nearOn && farOn ? kDOFBlend : nearOn ? kDOFBlendNear : kDOFBlendFar, target);
  // The scene's textures belong to nodes a recompile may release.
  SetTexture(effect, m_dof->Parameter(kDOFColourTexture), nullptr);
  SetTexture(effect, m_dof->Parameter(kDOFDepthTexture), nullptr);
}
