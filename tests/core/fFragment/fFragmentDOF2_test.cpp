// Depth of field: the range constants, the level sizes, the passes each
// range set draws and the images that pass through unchanged.
#include "core/fFragment/fFragmentDOF2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

// A node whose depth texture is one the test fills.
class DepthSource final : public fFragmentNode {
 public:
  DepthSource(fFragmentRenderGraph* graph, f3dTexture* depth) : fFragmentNode(graph), m_depth(depth) {
    depthReadable = 1;
  }
  void Execute() override { Graph()->RunBlock(this, nullptr); }
  f3dTexture* GetDepthTexture() override { return m_depth; }

 private:
  f3dTexture* m_depth;
};

class DepthOfField : public PostLayer {
 protected:
  f3dTexture* Depth(uint32_t width, uint32_t height, float value) {
    f3dTexture* texture = device->CreateTexture(16, width, height, 1, 0);
    f3dSurface* surface = texture->GetSurface(0, 0);
    const f3dLockResult lock = surface->Lock(nullptr, 3);
    for (uint32_t y = 0; lock.data && y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch + 4 * x, &value, 4);
    if (lock.data) surface->Unlock();
    surface->Release();
    return texture;
  }
  f3dSurface* Top(f3dTexture* texture) {
    f3dSurface* surface = texture->GetSurface(0, 0);
    surface->Release();  // the texture keeps it
    return surface;
  }
};

TEST_F(DepthOfField, RangeConstants) {
  fFragmentDOF2 dof(layer);
  fFragmentCameraNode node(graph, &dof);
  const struct {
    float nearStart, nearEnd, farStart, farEnd;
    std::vector<float> expected;
  } cases[] = {
      {2, 1, 3, 4, {-0.5f, 0.5f, 1.0f, -1.5f}},
      {1, 2, 4, 3, {0, 0, 0, 0}},
      {1, 1, 3, 3, {0, 0, 0, 0}},
      {10, 0, 0, 50, {-0.05f, 0.01f, 0.5f, 0}},
  };
  for (const auto& c : cases) {
    node.SetNearBlurRange(c.nearStart, c.nearEnd);
    node.SetFarBlurRange(c.farStart, c.farEnd);
    float out[4];
    node.ScaleOffsets(out);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i] + 0.0f, c.expected[i]) << c.nearStart << " " << i;
  }
}

TEST_F(DepthOfField, LevelSizesFollowTheDepth) {
  fFragmentDOF2 dof(layer);
  ASSERT_NE(dof.Effect(), nullptr);
  for (uint32_t i = 0; i < kDOFParameterCount; ++i) EXPECT_NE(dof.Parameter(i), nullptr) << i;
  for (uint32_t i = 0; i < kDOFTechniqueCount; ++i) EXPECT_EQ(dof.Technique(i), int32_t(i));
  fFragmentCameraNode node(graph, &dof);
  ASSERT_TRUE(node.MakeTextures(1280, 720));
  const uint32_t sizes[3][2] = {{320, 180}, {160, 90}, {80, 45}};
  for (uint32_t k = 0; k < 3; ++k) {
    for (f3dTexture* t : {node.LevelA(k), node.LevelB(k)}) {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Width(), sizes[k][0]);
      EXPECT_EQ(t->Height(), sizes[k][1]);
      EXPECT_EQ(t->Format(), 74u);
    }
  }
  EXPECT_EQ(node.Far()->Width(), 320u);
  EXPECT_EQ(node.Far()->Height(), 180u);
  f3dTexture* before = node.LevelA(0);
  ASSERT_TRUE(node.MakeTextures(1280, 720));
  EXPECT_EQ(node.LevelA(0), before);
  ASSERT_TRUE(node.MakeTextures(13, 7));
  EXPECT_EQ(node.LevelA(0)->Width(), 4u);
  EXPECT_EQ(node.LevelA(2)->Width(), 1u);
  EXPECT_EQ(node.LevelA(2)->Height(), 1u);
}

TEST_F(DepthOfField, PassesOfEachRangeSet) {
  fFragmentDOF2 dof(layer);
  f3dTexture* depth = Depth(8, 4, 0.0f);
  const struct {
    bool nearOn, farOn;
    std::vector<uint32_t> techniques;
    bool passThrough;
  } cases[] = {
      {true,
       true,
       {kDOFQuaterDownsample, kDOFDownsample, kDOFDownsample, kDOFBlur, kDOFNearBlur, kDOFNearBlur, kDOFBlur,
        kDOFBlend},
       false},
      {true,
       false,
       {kDOFQuaterDownsample, kDOFDownsample, kDOFDownsample, kDOFBlur, kDOFNearBlur, kDOFNearBlur, kDOFBlendNear},
       false},
      // Depth 0 lies before the far range: the scene comes through as it is.
      {false, true, {kDOFQuaterDownsample, kDOFBlur, kDOFBlendFar}, true},
      {false, false, {kDOFDisabled}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nearOn << c.farOn);
    DropNodes();
    DrawNode* source = PatternSource(8, 4);
    auto* depthSource = Keep(new DepthSource(graph, depth));
    depthSource->SetTargetDesc(8, 4, kBack, 0);
    auto* node = Keep(new fFragmentCameraNode(graph, &dof));
    node->SetTargetDesc(8, 4, kBack, 0);
    node->nearEnabled = c.nearOn;
    node->farEnabled = c.farOn;
    graph->Connect(source, 1, node, fFragmentCameraNode::kColourInput);
    graph->Connect(depthSource, 0, node, fFragmentCameraNode::kDepthInput);
    graph->SetFinalNode(node, nullptr);
    RunFrame();
    std::vector<uint32_t> drawn;
    for (const fFragmentPostPass& p : node->Passes()) drawn.push_back(p.technique);
    EXPECT_EQ(drawn, c.techniques);
    if (c.nearOn || c.farOn) {
      // Every level is made; the ones a range does not need stay undrawn.
      for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_NE(node->LevelA(k), nullptr);
        EXPECT_NE(node->LevelB(k), nullptr);
      }
      for (const fFragmentPostPass& p : node->Passes()) {
        if (!c.nearOn) {
          EXPECT_NE(p.target, Top(node->LevelA(1)));
          EXPECT_NE(p.target, Top(node->LevelB(0)));
        }
      }
      ASSERT_FALSE(node->Passes().Count() == 0);
      EXPECT_EQ(node->Passes()[0].target, Top(node->LevelA(0)));
    }
    if (c.passThrough) {
      const std::vector<uint8_t> rgba = ReadSurface(node->ColourSurface());
      ASSERT_EQ(rgba.size(), 4u * 8 * 4);
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(rgba, x, y, 8), Colour(x, y)) << x << "," << y;
    }
  }
  DropNodes();
  depth->Release();
}

}  // namespace
