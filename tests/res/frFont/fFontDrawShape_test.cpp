// The font drawer over the software device: its operations forward to the
// current font, and a line of text drawn with the built-in font effect shows
// exactly the atlas coverage placed at the layout's vertices.
#include "res/frFont/fFontDrawShape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "font_fixture.h"
#include "platform/d3d9/d3d9Test.h"

using namespace fontwriter;

namespace {

struct Vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

// Coverage that differs texel by texel, so a shifted sample shows.
Glyph Gradient(uint8_t width, uint8_t height, uint8_t base, float advance, float offsetX, float offsetY) {
  std::vector<uint8_t> c(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) c[y * width + x] = uint8_t(base + 13 * x + 29 * y);
  return PatternGlyph(width, height, c, advance, offsetX, offsetY);
}

class FontDrawer : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Start(64, 512, 1);
    Font font;
    font.glyphs = {Gradient(5, 7, 40, 2, 1, 0), Gradient(4, 9, 90, 1, 0, -2), Gradient(6, 3, 150, 1, 0, 3)};
    font.direct = EmptyMap(128);
    for (uint16_t i = 0; i < 3; ++i) font.direct['A' + i] = Column0(i);
    f = LoadFonts({font});
    ASSERT_NE(f, nullptr) << Reports();
    drawer = new fFontDrawShape(context, 96, 96);
    ASSERT_TRUE(drawer->Complete());
    drawer->SetFont(f);
  }
  void TearDown() override {
    delete drawer;
    FontTest::TearDown();
  }
  fFont* f = nullptr;
  fFontDrawShape* drawer = nullptr;
};

TEST_F(FontDrawer, OperationsUseTheCurrentFont) {
  fFontGlyphRun run;
  EXPECT_EQ(drawer->MeasureString(1, "AB", &run), 0);
  EXPECT_EQ(run.glyphCount, 2u);
  EXPECT_EQ(drawer->GetFontTexture(), FontAtlas());
  std::vector<Vertex> a(12), b(12);
  const float origin[3] = {4, 9, 0};
  const float axes[6] = {1, 0, 0, 0, 1, 0};
  EXPECT_EQ(drawer->LayoutString(1, 1, "AB", &a[0].x, &a[0].colour, &a[0].u, 24, nullptr, 0, origin, ~0u, nullptr), 0);
  EXPECT_EQ(drawer->LayoutStringOriented(1, 1, "AB", nullptr, &b[0].x, &b[0].colour, &b[0].u, 24, nullptr, 0, axes,
                                         origin, ~0u, nullptr),
            0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 12 * sizeof(Vertex)), 0);
  drawer->SetFont(nullptr);
  EXPECT_EQ(drawer->MeasureString(1, "AB", &run), -2);
}

TEST_F(FontDrawer, ALineOfTextShowsTheAtlasCoverageAtItsVertices) {
  // Size 1 with extents 1 and 0: one pixel a texel.
  const char* text = "ABCA";
  const uint32_t glyphs = 4, vertices = 6 * glyphs;
  f3dxShapeBatch& batch = drawer->Batch(3);  // 3D textured triangles
  ASSERT_GE(batch.capacity, vertices);
  auto* v = reinterpret_cast<Vertex*>(batch.storage);
  const float origin[2] = {3, 20};
  ASSERT_EQ(
      drawer->LayoutString(1, 1, text, &v[0].x, &v[0].colour, &v[0].u, 24, nullptr, 0, origin, 0xFFFFFFFFu, nullptr),
      0);
  void* locked = batch.buffer->Lock(0, vertices, kF3dLockWrite);
  ASSERT_NE(locked, nullptr);
  std::memcpy(locked, v, vertices * sizeof(Vertex));
  batch.buffer->Unlock();

  // Pixels to clip space with the drawer's mapping, y downwards; the device
  // puts pixel centres on whole coordinates, so texel edges move half a
  // pixel up and left.
  const float* offset = drawer->Offset();
  const float* scale = drawer->Scale();
  const float transform[16] = {
      scale[0], 0, 0, -(offset[0] + 0.5f) * scale[0], 0, -scale[1], 0, (offset[1] + 0.5f) * scale[1], 0, 0, 0, 0.5f, 0,
      0,        0, 1};
  f3dxEffect* effect = drawer->FontEffect();
  EffectSetParameterValue(effect, drawer->Transform(1), transform);
  EffectSetParameterObject(effect, drawer->FontTextureParameter(), drawer->GetFontTexture());
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFF000000u, 1.0f, 0);
  device->SetStreamSource(0, batch.buffer, 0, nullptr);
  context->SetCurrent(effect, 0);
  ASSERT_TRUE(EffectApplyPass(effect, 0));
  device->DrawPrimitive(kF3dTriangleList, 2 * glyphs, 0);
  device->EndScene();
  EffectSetParameterObject(effect, drawer->FontTextureParameter(), nullptr);
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  ASSERT_EQ(w * h, kWidth * kHeight);

  // The expected frame: each glyph's quad filled from its atlas box.
  std::vector<uint8_t> want(size_t(kWidth) * kHeight, 0);
  const float S = float(FontAtlasEdge());
  uint32_t covered = 0;
  for (uint32_t g = 0; g < glyphs; ++g) {
    const Vertex* q = v + 6 * g;
    const int x0 = int(q[0].x), x1 = int(q[1].x), bottom = int(q[0].y), top = int(q[2].y);
    ASSERT_EQ(float(x0), q[0].x);
    ASSERT_EQ(float(top), q[2].y);
    const int tx = int(q[0].u * S + 0.5f), ty = int(q[2].v * S + 0.5f);
    for (int y = top; y < bottom; ++y)
      for (int x = x0; x < x1; ++x) {
        want[size_t(y) * kWidth + x] = AtlasTexel(uint32_t(tx + x - x0), uint32_t(ty + y - top))[2];
        ++covered;
      }
  }
  ASSERT_GT(covered, 100u);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = &rgba[4 * (size_t(y) * kWidth + x)];
      const uint8_t expect = want[size_t(y) * kWidth + x];
      if (p[0] != expect || p[1] != expect || p[2] != expect) {
        if (++wrong <= 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                        << ", not " << int(expect);
      }
    }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
