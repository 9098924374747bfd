// The HDR binding, used by nothing in the system: its effect, handles and
// owned objects, and two of its techniques drawn on the software device.
#include "core/fFragment/fFragmentHDR.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentUtils.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using HDR = PostLayer;

TEST_F(HDR, LoadsItsEffectAndHandles) {
  fFragmentHDR hdr(layer);
  ASSERT_NE(hdr.Effect(), nullptr);
  for (uint32_t i = 0; i < kHDRParameterCount; ++i) EXPECT_NE(hdr.Parameter(i), nullptr) << i;
  EXPECT_NE(hdr.HDRParams(), nullptr);
  EXPECT_FLOAT_EQ(hdr.Scale(), 2.0f);
  EXPECT_EQ(EffectFindTechnique(hdr.Effect(), "QueryTexture"), int32_t(kHDRQueryTexture));
  EXPECT_EQ(hdr.KeptCount(), 0u);

  fFragmentHDR bare(nullptr);
  EXPECT_EQ(bare.Effect(), nullptr);
}

TEST_F(HDR, ToneMapScalesAndQueryTextureShowsTheSource) {
  fFragmentHDR hdr(layer);
  ASSERT_NE(hdr.Effect(), nullptr);
  ASSERT_NE(hdr.HDRParams(), nullptr);
  const float exposure[4] = {0.5f, 0, 0, 0};
  EffectSetParameterValue(layer->GlobalsEffect(), hdr.HDRParams(), exposure);
  const struct {
    uint32_t technique;
    float scale;
  } cases[] = {{kHDRToneMap, 0.5f}, {kHDRQueryTexture, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.technique);
    DropNodes();
    DrawNode* source = PatternSource(4, 2);
    DrawNode* reader = Node(4, 2);
    reader->draw = [&](f3dSurface* target) {
      EffectSetParameterObject(hdr.Effect(), hdr.Parameter(kHDRSrcTexture), graph->GetInputTexture(reader, 2));
      context->SetCurrent(hdr.Effect(), c.technique);
      ASSERT_TRUE(EffectApplyPass(hdr.Effect(), 0));
      ASSERT_TRUE(layer->Utils()->DrawFullScreen(target));
      EffectSetParameterObject(hdr.Effect(), hdr.Parameter(kHDRSrcTexture), nullptr);
    };
    graph->Connect(source, 1, reader, 2);
    graph->SetFinalNode(reader, nullptr);
    RunFrame();
    const std::vector<uint8_t> rgba = ReadSurface(reader->ColourSurface());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const Pixel got = PixelAt(rgba, x, y, 4), want = Colour(x, y);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k] * c.scale, 1) << x << "," << y << " channel " << k;
      }
  }
}

TEST_F(HDR, ObjectsItKeepsGoWithIt) {
  auto* hdr = new fFragmentHDR(layer);
  f3dTexture* kept = device->CreateTexture(kBack, 4, 4, 1, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(hdr->Keep(kept));
  EXPECT_FALSE(hdr->Keep(nullptr));
  EXPECT_EQ(hdr->KeptCount(), 1u);
  delete hdr;
  EXPECT_EQ(kept->Release(), 0);
}

}  // namespace
