// Colour packing: byte tables for packing and unpacking, truncation, and the
// unmasked combination of channels.
#include "core/runtime/f3dColour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(f3dColour, PackTable) {
  struct Case {
    float r, g, b, a;  // a < 0: the three-channel form
    uint8_t alpha, red, green, blue;
  } cases[] = {
      {1, 0, 0, -1, 255, 255, 0, 0},
      {0, 0, 1, 0, 0, 0, 0, 255},
      {0.5f, 0.5f, 0.5f, -1, 255, 127, 127, 127},
      {0.999f, 1, 0, 1, 255, 254, 255, 0},
      {0.2f, 0.4f, 0.6f, 0.8f, 204, 51, 102, 153},
  };
  for (const Case& c : cases) {
    f3dColour col = c.a < 0 ? f3dColour::FromFloatRGB(c.r, c.g, c.b) : f3dColour::FromFloatRGBA(c.r, c.g, c.b, c.a);
    EXPECT_EQ(col.Alpha(), c.alpha);
    EXPECT_EQ(col.Red(), c.red);
    EXPECT_EQ(col.Green(), c.green);
    EXPECT_EQ(col.Blue(), c.blue);
  }
  EXPECT_EQ(f3dColour::FromFloatRGBA(0, 0, 2.0f, 0).argb, 510u);  // spills into green
}

// A product that is not a number or leaves the 32-bit range converts to
// 0x80000000, as the truncating instruction does: its low bytes are 0.
TEST(f3dColour, ChannelsOutsideTheIntegerRange) {
  const float nan = std::nanf("");
  const float huge[] = {nan, 1e30f, -1e30f, INFINITY, -INFINITY, 8421505.0f};
  for (float a : huge) EXPECT_EQ(f3dColour::FromRGBAndAlpha(0x123456u, a).argb, 0x00123456u) << a;
  EXPECT_EQ(f3dColour::FromFloatRGBA(0, 0, nan, 0).argb, 0x80000000u);  // blue unmasked, as any channel
  EXPECT_EQ(f3dColour::FromFloatRGB(nan, 0, 0).argb, 0xFF000000u);
  EXPECT_EQ(f3dColour::FromRGBAndAlpha(0, 2.0f).argb, 0xFE000000u);  // in range: the bits above spill out
}

TEST(f3dColour, ChannelsOutOfRangeGiveTheIndefiniteValue) {
  // NaN, infinities and values past the 32-bit range: 0x80000000, whose low
  // byte is 0, so only the alpha channel's shift keeps a trace of it.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf, 1e10f, -1e10f}) {
    EXPECT_EQ(f3dColour::FromFloatRGBA(0, 0, bad, 1).argb, 0xFF000000u | 0x80000000u) << bad;
    EXPECT_EQ(f3dColour::FromFloatRGBA(0, 0, 0, bad).argb, 0u) << bad;
  }
  EXPECT_EQ(f3dColour::FromFloatRGBA(0, 0, -1.0f, 1).argb, 0xFFFFFF01u);  // -255, unmasked
}

TEST(f3dColour, FromRGBAndAlphaIgnoresTopByte) {
  EXPECT_EQ(f3dColour::FromRGBAndAlpha(0xAB123456u, 0.5f).argb, 0x7F123456u);
  EXPECT_EQ(f3dColour::FromRGBAndAlpha(0x00FF0000u, 1.0f).argb, 0xFFFF0000u);
}

TEST(f3dColour, UnpackTable) {
  float out[4];
  f3dColour::ToFloatRGBA({0x80FF0000u}, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 128.0f * 0.003921569f);
  EXPECT_EQ(f3dColour::RedAsFloat({0x00FF0000u}), 1.0f);
  // Every byte round-trips through the float form.
  for (uint32_t v = 0; v < 256; ++v) {
    f3dColour c{v * 0x01010101u};
    f3dColour::ToFloatRGBA(c, out);
    f3dColour back = f3dColour::FromFloatRGBA(out[0], out[1], out[2], out[3]);
    EXPECT_LE(c.Blue() - back.Blue(), 1) << v;
  }
}

}  // namespace
