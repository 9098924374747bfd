// The copy node (see the header).
#include "core/fFragment/fFragmentCopyNode.h"

#include <algorithm>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentUtils.h"
#include "effects/fFragmentRenderNodeUpscaling.fxb.h"

fFragmentCopyNode::fFragmentCopyNode(fFragmentRenderGraph* graph, fFragmentRenderLayer* layer)
    : fFragmentNode(graph), m_layer(layer) {
  SetInputCount(3);
  f3dxContext* context = layer ? layer->EffectContext() : nullptr;
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentRenderNodeUpscaling, kEffect_fFragmentRenderNodeUpscalingSize,
                        false, nullptr);
  if (!m_effect) return;
  m_srcTexture = EffectFindParameter(m_effect, nullptr, "c_srcTexture", true);
  m_srcUVOffsets = EffectFindParameter(m_effect, nullptr, "c_srcUVOffsets", true);
}

fFragmentCopyNode::~fFragmentCopyNode() {
  if (m_effect) m_effect->Release();
}

void fFragmentCopyNode::SetTargetDesc(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample) {
  fFragmentNode::SetTargetDesc(width, height, format, multisample);
  m_width = width;
  m_height = height;
}

void fFragmentCopyNode::SourceUVOffsets(uint32_t sourceWidth, uint32_t sourceHeight, float out[4]) const {
  const float sw = float(sourceWidth ? sourceWidth : 1), sh = float(sourceHeight ? sourceHeight : 1);
  out[0] = float(m_left) / sw;
  out[1] = float(m_top) / sh;
  out[2] = std::min(float(m_width) / sw, 1.0f);
  out[3] = std::min(float(m_height) / sh, 1.0f);
}

void fFragmentCopyNode::Execute() {
  f3dSurface* target = Graph()->RunBlock(this, nullptr);
  f3dTexture* source = Graph()->GetInputTexture(this, kSourceInput);
  fFragmentUtils* utils = m_layer ? m_layer->Utils() : nullptr;
  if (!m_effect || !source || !target || !utils) return;
  EffectSetParameterObject(m_effect, m_srcTexture, source);
  float offsets[4];
  SourceUVOffsets(source->Width(), source->Height(), offsets);
  EffectSetParameterValue(m_effect, m_srcUVOffsets, offsets);
  m_effect->Context()->SetCurrent(m_effect, 0);
  if (EffectApplyPass(m_effect, 0)) utils->DrawFullScreen(target);
  // A recompile may release the source; the effect lets go of it now.
  EffectSetParameterObject(m_effect, m_srcTexture, nullptr);
}
