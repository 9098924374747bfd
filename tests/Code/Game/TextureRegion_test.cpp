#include "Code/Game/TextureRegion.h"

#include <gtest/gtest.h>

#include "core/fFragment/fTextureResource.h"

namespace {

struct RegionCase {
  int32_t x0, y0, x1, y1, w, h;
  float uMin, vMin, uMax, vMax;
  uint16_t width, height;
};

TEST(TextureRegion, PixelRectanglesWithoutTexture) {
  const RegionCase cases[] = {
      {0, 0, 64, 64, 64, 64, 0.0f, 1.0f, 1.0f, 0.0f, 64, 64},
      {64, 0, 0, 64, 64, 64, 1.0f, 1.0f, 0.0f, 0.0f, 64, 64},  // mirrored: u swapped, width kept
      {16, 8, 48, 40, 64, 64, 0.25f, 0.875f, 0.75f, 0.375f, 32, 32},
      // No texture and no size: the pixel values are the coordinates, y flipped around 1.
      {0, 0, 3, 2, 0, 0, 0.0f, 1.0f, 3.0f, -1.0f, 3, 2},
  };
  for (const RegionCase& c : cases) {
    TextureRegion r;
    TextureRegion& back = r.SetFromPixelRect(c.x0, c.y0, c.x1, c.y1, nullptr, c.w, c.h);
    EXPECT_EQ(&back, &r);
    EXPECT_FLOAT_EQ(r.uvMin.u, c.uMin) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
    EXPECT_FLOAT_EQ(r.uvMin.v, c.vMin);
    EXPECT_FLOAT_EQ(r.uvMax.u, c.uMax);
    EXPECT_FLOAT_EQ(r.uvMax.v, c.vMax);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.texture, nullptr);
  }
}

// Corners at the ends of the 32-bit range: their distance is taken in 64
// bits, then kept to the 16-bit size field.
TEST(TextureRegion, FarApartCornersDoNotOverflow) {
  TextureRegion r;
  r.SetFromPixelRect(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, nullptr, 64, 64);
  EXPECT_EQ(r.width, uint16_t(0xFFFFFFFFu));
  EXPECT_EQ(r.height, uint16_t(0xFFFFFFFFu));
  r.SetFromPixelRect(INT32_MIN, 0, 0, 70000, nullptr, 0, 0);
  EXPECT_EQ(r.width, 0);  // 2^31 keeps its low 16 bits
  EXPECT_EQ(r.height, uint16_t(70000));
}

TEST(TextureRegion, TextureSizeCountsUnlessOverridden) {
  fTextureResource tex{};
  tex.width = 256;
  tex.height = 128;
  TextureRegion r;
  r.InitFromTexture(&tex);
  EXPECT_EQ(r.width, 256);
  EXPECT_EQ(r.height, 128);
  EXPECT_EQ(r.texture, &tex);
  EXPECT_FLOAT_EQ(r.uvMin.u, 0.0f);
  EXPECT_FLOAT_EQ(r.uvMin.v, 1.0f);
  EXPECT_FLOAT_EQ(r.uvMax.u, 1.0f);
  EXPECT_FLOAT_EQ(r.uvMax.v, 0.0f);

  r.SetFromPixelRect(0, 0, 128, 32, &tex, 0, 0);  // the texture's own size
  EXPECT_FLOAT_EQ(r.uvMax.u, 0.5f);
  EXPECT_FLOAT_EQ(r.uvMax.v, 0.75f);
  r.SetFromPixelRect(0, 0, 128, 32, &tex, 512, 0);  // only W replaced
  EXPECT_FLOAT_EQ(r.uvMax.u, 0.25f);
  EXPECT_FLOAT_EQ(r.uvMax.v, 0.75f);

  r.InitFromTexture(nullptr);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.texture, nullptr);
  TextureRegion copy;
  copy.SetFromPixelRect(1, 2, 3, 4, &tex, 0, 0);
  r.Assign(copy);
  EXPECT_EQ(r.texture, &tex);
  EXPECT_EQ(r.width, 2);
  EXPECT_FLOAT_EQ(r.uvMin.v, copy.uvMin.v);
}

}  // namespace
