// Plain values into effect parameters, as the post-effect nodes set them each
// frame: a vector from four floats, an array parameter from rows. A null
// effect or parameter (an effect without that parameter) sets nothing, so a
// node whose effect failed to load still runs.
#pragma once
#include <cstdint>

#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fMaths.h"

inline void fFragmentSetVector(f3dxEffect* effect, const f3dxEffectParameter* p, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  if (effect && p) EffectSetParameterValue(effect, p, v);
}

// Element i of an array parameter takes rows[i].
inline void fFragmentSetRows(f3dxEffect* effect, const f3dxEffectParameter* array, const Vec4* rows, uint32_t count) {
  if (!effect || !array) return;
  for (uint32_t i = 0; i < count; ++i)
    if (f3dxEffectParameter* element = EffectGetParameterElement(array, i))
      EffectSetParameterValue(effect, element, &rows[i].x);
}
