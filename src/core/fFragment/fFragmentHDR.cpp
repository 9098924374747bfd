// The HDR effect binding (see the header).
#include "core/fFragment/fFragmentHDR.h"

#include "core/device/f3dObject.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "effects/fFragmentHDR.fxb.h"

fFragmentHDR::fFragmentHDR(fFragmentRenderLayer* layer) : m_layer(layer) {
  f3dxContext* context = layer ? layer->EffectContext() : nullptr;
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentHDR, kEffect_fFragmentHDRSize, false, nullptr);
  if (m_effect) {
    static const char* const kNames[kHDRParameterCount] = {
        "c_srcTexture", "c_srcTexture2", "c_srcTexture3", "c_srcTexture4",   "c_srcTexture5",
        "c_srcTexture6", "c_uvOffsets",  "c_ramp",        "c_weights0",      "c_weights1",
        "c_hdrGlareScale", "c_maskScaleData", "c_outlineData", "c_enableOutline"};
    for (uint32_t i = 0; i < kHDRParameterCount; ++i)
      m_parameters[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
  }
  if (f3dxEffect* globals = layer->GlobalsEffect())
    m_hdrParams = EffectFindParameter(globals, nullptr, "gHDRParams", true);
}

fFragmentHDR::~fFragmentHDR() {
  for (f3dRefCounted* object : m_owned) object->Release();
  if (m_effect) m_effect->Release();
}

bool fFragmentHDR::Keep(f3dRefCounted* object) {
  if (!object || !m_owned.PushBack(object)) return false;
  object->AddRef();
  return true;
}
