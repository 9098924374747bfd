// f3dColour: the kit's packed 32-bit colour, A8R8G8B8 with blue in the low
// byte. Packing multiplies float channels (0..1) by 255 and truncates; it
// neither clamps nor masks, so a channel outside 0..1 spills into its
// neighbours. Unpacking multiplies each byte by the float nearest 1/255.
#pragma once
#include <cstdint>

struct f3dColour {
  uint32_t argb;

  static f3dColour FromFloatRGB(float red, float green, float blue);
  static f3dColour FromFloatRGBA(float red, float green, float blue, float alpha);
  // The low 24 bits of rgb (red in bits 16-23) under alpha x 255.
  static f3dColour FromRGBAndAlpha(uint32_t rgb, float alpha);

  static float RedAsFloat(f3dColour colour);
  // Red, green, blue, alpha.
  static void ToFloatRGBA(f3dColour colour, float out[4]);

  uint8_t Alpha() const { return uint8_t(argb >> 24); }
  uint8_t Red() const { return uint8_t(argb >> 16); }
  uint8_t Green() const { return uint8_t(argb >> 8); }
  uint8_t Blue() const { return uint8_t(argb); }
};
static_assert(sizeof(f3dColour) == 4, "packed colour is one 32-bit word");
