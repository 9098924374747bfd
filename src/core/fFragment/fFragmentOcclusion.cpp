// The render layer's occlusion resources (see the header).
#include "core/fFragment/fFragmentOcclusion.h"

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "effects/fFragmentOcclusion.fxb.h"

namespace {
constexpr uint16_t kUsagePooledDepth = 17;
}

fFragmentOcclusionResources::fFragmentOcclusionResources(f3dDevice* device, f3dxContext* context, uint32_t depthSize)
    : m_context(context) {
  if (device) {
    const f3dVertexElement one[1] = {{kF3dFormatR32G32B32A32f_In32, "position", 0}};
    const f3dVertexElement two[2] = {{kF3dFormatR32G32B32A32f_In32, "position", 0},
                                     {kF3dFormatR32G32B32A32f_In32, "position", 1}};
    m_onePosition = device->GetVertexDeclaration(one, 1, 0, -1);
    m_twoPositions = device->GetVertexDeclaration(two, 2, 0, -1);
    m_depth = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, depthSize, depthSize, kUsagePooledDepth);
  }
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentOcclusion, kEffect_fFragmentOcclusionSize, false, nullptr);
  if (!m_effect) return;
  m_worldToClip = EffectFindParameter(m_effect, nullptr, "c_worldToClipMatrix", true);
  m_texelSize = EffectFindParameter(m_effect, nullptr, "c_texelSize", true);
}

fFragmentOcclusionResources::~fFragmentOcclusionResources() {
  if (m_depth) m_depth->Release();
  if (m_effect) m_effect->Release();
  if (m_twoPositions) m_twoPositions->Release();
  if (m_onePosition) m_onePosition->Release();
}
