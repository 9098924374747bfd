// The full-screen triangle and the utilities' quick fills and copies, drawn
// on the software device.
#include "core/fFragment/fFragmentUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using Utils = PostLayer;

TEST(FullScreenTriangle, CoversTheTargetWithHalfPixelShift) {
  // Unshifted: (0, 3) (0.5, -1); (2, -1) (1.5, 1); (-2, -1) (-0.5, 1), so u
  // runs 0..1 left to right and v 0..1 top to bottom across the screen.
  const struct {
    uint32_t width, height;
    float dx, dy;
  } cases[] = {{1280, 720, -1.0f / 1280, 1.0f / 720}, {32, 16, -1.0f / 32, 1.0f / 16}, {0, 0, 0.0f, 0.0f},
               {64, 0, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fFullScreenVertex v[3];
    fFragmentUtils::Triangle(c.width, c.height, v);
    const float base[3][2] = {{0, 3}, {2, -1}, {-2, -1}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, base[i][0] + c.dx);
      EXPECT_FLOAT_EQ(v[i].y, base[i][1] + c.dy);
      EXPECT_FLOAT_EQ(v[i].z, 0.5f);
      EXPECT_FLOAT_EQ(v[i].u, (base[i][0] + 1) / 2);
      EXPECT_FLOAT_EQ(v[i].v, (1 - base[i][1]) / 2);
    }
  }
  fFullScreenVertex v[3];
  fFragmentUtils::Triangle(1280, 720, v);
  EXPECT_NEAR(v[0].x, -0.00078125f, 1e-7f);
  EXPECT_NEAR(v[0].y, 3.0013889f, 1e-6f);
}

TEST_F(Utils, LayerMakesTheDrawerWithItsEffectAndDeclaration) {
  fFragmentUtils* utils = layer->Utils();
  ASSERT_NE(utils, nullptr);
  ASSERT_NE(utils->Effect(), nullptr);
  ASSERT_NE(utils->Declaration(), nullptr);
  EXPECT_EQ(utils->Declaration()->Stride(), 20u);
  for (uint32_t i = 0; i < kUtilsParameterCount; ++i) EXPECT_NE(utils->Parameter(i), nullptr) << i;
  EXPECT_FALSE(utils->DrawFullScreen(nullptr));
  EXPECT_FALSE(utils->Copy(nullptr, nullptr));
}

TEST_F(Utils, QuickFillsAndCopiesDrawWhatTheyName) {
  // Each case draws a 4 x 2 pattern and then one utility over its own 4 x 2
  // target; the bilinear copy only comes out exact when every pixel samples
  // its texel's centre, which the half-pixel shift gives.
  const float red[4] = {1, 0, 0, 1};
  const struct {
    const char* name;
    uint32_t technique;
    std::function<Pixel(const Pixel&)> want;
  } cases[] = {
      {"fill", kUtilsFill, [](const Pixel&) { return Pixel{255, 0, 0, 255}; }},
      {"copy", kUtilsCopy, [](const Pixel& s) { return s; }},
      {"bilinear copy", kUtilsCopyScaled, [](const Pixel& s) { return s; }},
      {"dot", kUtilsDot, [](const Pixel& s) { return Pixel{s[2], s[0], 0, 255}; }},
      {"add", kUtilsAdd, [](const Pixel& s) { return Pixel{255, s[1], s[2], 255}; }},
  };
  fFragmentUtils* utils = layer->Utils();
  const float dotR[4] = {0, 0, 1, 0}, dotG[4] = {1, 0, 0, 0}, dotB[4] = {0, 0, 0, 0}, dotA[4] = {0, 0, 0, 1};
  EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotR), dotR);
  EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotG), dotG);
  EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotB), dotB);
  EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotA), dotA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropNodes();
    DrawNode* source = PatternSource(4, 2);
    DrawNode* reader = Node(4, 2);
    reader->SetClear(kClearColour, red, 1.0f, 0);
    bool drawn = false;
    reader->draw = [&](f3dSurface* target) {
      f3dTexture* texture = graph->GetInputTexture(reader, 2);
      drawn = c.technique == kUtilsFill ? utils->Fill(target, red) : utils->Copy(texture, target, c.technique);
    };
    graph->Connect(source, 1, reader, 2);
    graph->SetFinalNode(reader, nullptr);
    RunFrame();
    EXPECT_TRUE(drawn);
    const std::vector<uint8_t> rgba = ReadSurface(reader->ColourSurface());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const Pixel got = PixelAt(rgba, x, y, 4), want = c.want(Colour(x, y));
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1) << x << "," << y << " channel " << k;
      }
  }
}

}  // namespace
