// Light scatter and distance fog globals (see the header).
#include "core/fFragment/fFragmentLightScatter.h"

#include <algorithm>
#include <cmath>

#include "core/f3dx/f3dxEffect.h"

void fFragmentFogSettings::Assign(const fFragmentFogSettings& other) {
  for (int i = 0; i < 4; ++i) colour[i] = other.colour[i];
  nearDistance = other.nearDistance;
  farDistance = other.farDistance;
  enabled = other.enabled;
}

fFragmentLightScatter::fFragmentLightScatter(f3dxEffect* globals) : m_effect(globals) {
  if (!m_effect) return;
  m_effect->AddRef();
  static const char* const kNames[kScatterGlobalCount] = {
      "gLightScatterData0",     "gLightScatterData1",    "gLightScatterData2", "gLightScatterSun",
      "gLightScatterOutColour", "gLightScatterInColour", "gDistanceFogData0",  "gDistanceFogColour"};
  for (uint32_t i = 0; i < kScatterGlobalCount; ++i)
    m_globals[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
}

fFragmentLightScatter::~fFragmentLightScatter() {
  if (m_effect) m_effect->Release();
}

void fFragmentLightScatter::Apply() {
  if (!m_effect) return;
  auto set = [&](uint32_t i, const float v[4]) {
    if (m_globals[i]) EffectSetParameterValue(m_effect, m_globals[i], v);
  };
  // Zero coefficients would divide by zero in the shaders and here.
  const float bb = std::max(b, 0.000001f), cc = std::max(c, 0.000001f);
  const float data0[4] = {bb, cc, bb + cc, 1.0f / (bb + cc)};
  set(kScatterData0, data0);
  const float data1[4] = {(1.0f - d) * (1.0f - d), 1.0f + d * d, 2.0f * d, std::max(e, 0.0f)};
  set(kScatterData1, data1);
  if (m_globals[kScatterData2]) {
    // Only the first two components are ours; the rest stay as they are.
    float data2[4] = {};
    if (const uint8_t* stored = EffectParameterData(m_effect, m_globals[kScatterData2]))
      std::copy_n(reinterpret_cast<const float*>(stored), 4, data2);
    data2[0] = m;
    data2[1] = -o * m;
    set(kScatterData2, data2);
  }
  const float x = sunDirection.x, y = sunDirection.y, z = sunDirection.z;
  const float inverse = 1.0f / std::sqrt(x * x + y * y + z * z);
  float sun[4] = {x * inverse, y * inverse, z * inverse, 0.0f};
  if (std::isnan(sun[0]) || std::isnan(sun[1]) || std::isnan(sun[2])) {
    sun[0] = sun[1] = 0.0f;
    sun[2] = 1.0f;
  }
  set(kScatterSun, sun);
  auto clamped = [](const Vec4& v, float out[4]) {
    out[0] = std::clamp(v.x, 0.0f, 1.0f);
    out[1] = std::clamp(v.y, 0.0f, 1.0f);
    out[2] = std::clamp(v.z, 0.0f, 1.0f);
    out[3] = 0.0f;
  };
  float colour[4];
  clamped(outScatterColour, colour);
  set(kScatterOutColour, colour);
  clamped(inScatterColour, colour);
  set(kScatterInColour, colour);
  const float fogData[4] = {fog.enabled ? fog.nearDistance : 2000.0f, fog.enabled ? fog.farDistance : 4000.0f, 0.0f,
                            0.0f};
  set(kFogData0, fogData);
  set(kFogColour, fog.colour);
}
