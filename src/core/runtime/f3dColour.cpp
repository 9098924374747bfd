// Colour packing. The float-to-integer step truncates toward zero (the SSE
// truncating conversion), and the channels are combined with OR, unmasked.
#include "core/runtime/f3dColour.h"

static constexpr float kInv255 = 0.003921569f;

// NaN and values outside the 32-bit range give the conversion's "indefinite"
// answer 0x80000000, as the instruction does, without an undefined cast.
static inline uint32_t Channel(float value) {
  const float scaled = value * 255.0f;
  if (!(scaled > -2147483904.0f && scaled < 2147483648.0f)) return 0x80000000u;
  return uint32_t(int32_t(scaled));
}

f3dColour f3dColour::FromFloatRGB(float red, float green, float blue) {
  return {0xFF000000u | (Channel(red) << 16) | (Channel(green) << 8) | Channel(blue)};
}

f3dColour f3dColour::FromFloatRGBA(float red, float green, float blue, float alpha) {
  return {(Channel(alpha) << 24) | (Channel(red) << 16) | (Channel(green) << 8) | Channel(blue)};
}

f3dColour f3dColour::FromRGBAndAlpha(uint32_t rgb, float alpha) {
  return {(Channel(alpha) << 24) | (rgb & 0x00FFFFFFu)};
}

float f3dColour::RedAsFloat(f3dColour colour) { return float(colour.Red()) * kInv255; }

void f3dColour::ToFloatRGBA(f3dColour colour, float out[4]) {
  out[0] = float(colour.Red()) * kInv255;
  out[1] = float(colour.Green()) * kInv255;
  out[2] = float(colour.Blue()) * kInv255;
  out[3] = float(colour.Alpha()) * kInv255;
}
