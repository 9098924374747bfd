// Atmospheric scattering and distance fog: the material shaders compute both
// from a handful of scene-wide globals. fFragmentLightScatter holds the
// settings and writes those globals once per frame; fFragmentFogSettings is
// the record in which the application keeps its current fog and copies into
// the scatter object before each frame's update.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class f3dxEffect;
struct f3dxEffectParameter;

class fFragmentFogSettings {
 public:
  fFragmentFogSettings() = default;
  virtual ~fFragmentFogSettings() = default;
  // Copies the colour, the distances and the flag.
  void Assign(const fFragmentFogSettings& other);

  float colour[4] = {255.0f, 255.0f, 255.0f, 1.0f};  // red, green, blue on a 0..255 scale
  float nearDistance = 50.0f;
  float farDistance = 51.0f;
  uint8_t enabled = 0;
};

enum fFragmentScatterGlobal : uint32_t {
  kScatterData0,
  kScatterData1,
  kScatterData2,
  kScatterSun,
  kScatterOutColour,
  kScatterInColour,
  kFogData0,
  kFogColour,
  kScatterGlobalCount
};

class fFragmentLightScatter {
 public:
  // Takes a reference on the globals effect (null: Apply writes nothing).
  explicit fFragmentLightScatter(f3dxEffect* globals);
  ~fFragmentLightScatter();
  fFragmentLightScatter(const fFragmentLightScatter&) = delete;
  fFragmentLightScatter& operator=(const fFragmentLightScatter&) = delete;

  // Writes the eight globals from the current settings; a global the
  // effect lacks is skipped.
  void Apply();

  f3dxEffectParameter* Global(uint32_t i) const { return i < kScatterGlobalCount ? m_globals[i] : nullptr; }

  Vec4 outScatterColour = {0.7f, 1.0f, 1.0f, 1.0f};
  Vec4 inScatterColour = {0.5f, 0.5f, 1.0f, 1.0f};
  // The scatter coefficients b, c, the phase term d, e and the offset and
  // multiplier o, m of the third global.
  float b = 0.0008f, c = 0.0001f, d = -5.0f, e = 3.0f, o = 0.0f, m = 1.0f;
  fFragmentFogSettings fog;
  Vec4 sunDirection = {1.0f, 1.0f, 1.0f, 1.0f};

 private:
  f3dxEffect* m_effect;
  f3dxEffectParameter* m_globals[kScatterGlobalCount] = {};
};
