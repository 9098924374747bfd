// The copy node: the source rectangle its target covers, and its copy drawn
// on the software device.
#include "core/fFragment/fFragmentCopyNode.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/device/f3dSurface.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using CopyNode = PostLayer;

TEST_F(CopyNode, ReadsTheSourceRectangleItsTargetCovers) {
  // Source 8 x 4: a target twice its size reads all of it (clamped to 1),
  // one half its size the top-left half; the origin moves the rectangle.
  const struct {
    uint32_t width, height, left, top;
    float want[4];
  } cases[] = {{16, 8, 0, 0, {0, 0, 1, 1}},
               {4, 2, 0, 0, {0, 0, 0.5f, 0.5f}},
               {8, 2, 2, 1, {0.25f, 0.25f, 1, 0.5f}}};
  for (const auto& c : cases) {
    fFragmentCopyNode copy(graph, layer);
    copy.SetTargetDesc(c.width, c.height, kBack, 0);
    copy.SetSourceOrigin(c.left, c.top);
    float got[4];
    copy.SourceUVOffsets(8, 4, got);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.want[k]) << c.width << "x" << c.height << " " << k;
  }
  fFragmentCopyNode bare(graph, nullptr);
  EXPECT_EQ(bare.Effect(), nullptr);
  EXPECT_EQ(bare.InputCount(), 3u);
  EXPECT_EQ(bare.GetView(), nullptr);
  EXPECT_EQ(bare.GetDepthTexture(), nullptr);
}

TEST_F(CopyNode, OntoHalfItsSourceCopiesTheTopLeftQuarterExactly) {
  DrawNode* source = PatternSource(4, 2);
  auto* copy = Keep(new fFragmentCopyNode(graph, layer));
  ASSERT_NE(copy->Effect(), nullptr);
  copy->SetTargetDesc(2, 1, kBack, 0);
  graph->Connect(source, 1, copy, fFragmentCopyNode::kSourceInput);
  graph->SetFinalNode(copy, nullptr);
  RunFrame();
  const std::vector<uint8_t> rgba = ReadSurface(copy->ColourSurface());
  ASSERT_EQ(rgba.size(), 4u * 2);
  for (uint32_t x = 0; x < 2; ++x) {
    const Pixel got = PixelAt(rgba, x, 0, 2), want = Colour(x, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1) << x << " channel " << k;
  }
}

TEST_F(CopyNode, WithoutASourceDrawsNothingOverItsClear) {
  auto* copy = Keep(new fFragmentCopyNode(graph, layer));
  copy->SetTargetDesc(2, 2, kBack, 0);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  copy->SetClear(kClearColour, grey, 1.0f, 0);
  graph->SetFinalNode(copy, nullptr);
  RunFrame();
  const std::vector<uint8_t> rgba = ReadSurface(copy->ColourSurface());
  ASSERT_EQ(rgba.size(), 4u * 4);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(PixelAt(rgba, i % 2, i / 2, 2)[0], 128, 1) << i;
}

}  // namespace
