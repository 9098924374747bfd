#include "res/frLandscape/fFragmentPortalHulls.h"

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "effects/fFragmentPortal.fxb.h"
#include "res/frLandscape/fLandscape.h"

fFragmentPortalHulls::fFragmentPortalHulls(f3dDevice* device, f3dxContext* context)
    : m_device(device), m_context(context) {
  if (device) {
    const f3dVertexElement position[1] = {{kF3dFormatR32G32B32A32f_In32, "position", 0}};
    m_declaration = device->GetVertexDeclaration(position, 1, 0, -1);
  }
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentPortal, kEffect_fFragmentPortalSize, false, nullptr);
  if (!m_effect) return;
  m_hullToClip = EffectFindParameter(m_effect, nullptr, "c_hullToClip", true);
  const char* names[kTechniqueCount] = {"Portal", "PortalDebug", "ExtrudedHullDebug"};
  for (uint32_t t = 0; t < kTechniqueCount; ++t) m_techniques[t] = EffectFindTechnique(m_effect, names[t]);
}

fFragmentPortalHulls::~fFragmentPortalHulls() {
  if (m_effect) m_effect->Release();
  if (m_declaration) m_declaration->Release();
}

bool fFragmentPortalHulls::DrawQuery(f3dQuery* query, const fLandscape* l, uint32_t group, const float m[16],
                                     Technique technique) {
  if (!Ready() || !query || !l || !l->groups.Get() || group >= l->groupCount) return false;
  const fLandscapeGroup& g = l->groups.Get()[group];
  f3dIndexBuffer* indices = l->index0.Get();
  f3dVertexBuffer* vertices = l->vertex0.Get();
  if (!indices || !vertices || g.primitiveCount == 0) return false;
  const uint32_t stride = m_declaration->Stride();
  const uint32_t vertexCount = vertices->Count() / stride;  // a byte-sized buffer
  // The strip must lie inside the index buffer.
  if (uint32_t(g.startIndex) + g.primitiveCount + 2 > indices->Count()) return false;
  float transposed[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) transposed[4 * c + r] = m[4 * r + c];
  EffectSetParameterValue(m_effect, m_hullToClip, transposed);
  m_context->SetCurrent(m_effect, uint32_t(m_techniques[technique] >= 0 ? m_techniques[technique] : 0));
  if (!EffectApplyPass(m_effect, 0)) return false;
  m_device->SetIndices(indices, 0);
  m_device->SetStreamSource(0, vertices, g.streamOffset / stride, m_declaration);
  query->Begin();
  m_device->DrawIndexedPrimitive(kF3dTriangleStrip, g.primitiveCount, 0, vertexCount, g.startIndex, 0);
  query->End();
  return true;
}
