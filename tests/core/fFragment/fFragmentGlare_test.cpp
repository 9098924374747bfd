// Glare: the binding's effects, the Gaussian and blur tables, the buffers'
// size, and frames with the node disabled and enabled.
#include "core/fFragment/fFragmentGlare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentView.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

class Glare : public PostLayer {
 protected:
  void TearDown() override {
    DropNodes();
    for (auto* n : glareNodes) fFragmentSceneNode::Destroy(glare, n);
    delete view;
    delete glare;
    PostLayer::TearDown();
  }
  fFragmentSceneNode* Make(uint32_t factor) {
    if (!glare) glare = new fFragmentGlare(layer);
    if (!view) view = new fFragmentView(graph);
    glareNodes.push_back(fFragmentSceneNode::Create(glare, graph, view, kFragmentPassMain, factor));
    return glareNodes.back();
  }
  fFragmentGlare* glare = nullptr;
  fFragmentView* view = nullptr;
  std::vector<fFragmentSceneNode*> glareNodes;
};

TEST_F(Glare, BindingLoadsBothEffects) {
  fFragmentGlare binding(layer);
  ASSERT_NE(binding.Effect(), nullptr);
  ASSERT_NE(binding.GlareEffect(), nullptr);
  for (uint32_t i = 0; i < kGlareTechniqueCount; ++i) EXPECT_EQ(binding.Technique(i), int32_t(i));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_GE(binding.GlareTechnique(i), 0) << i;
  for (uint32_t i = 0; i < kGlareParameterCount; ++i) EXPECT_NE(binding.Parameter(i), nullptr) << i;
  for (uint32_t i = 0; i < kGlareFxParameterCount; ++i) EXPECT_NE(binding.GlareParameter(i), nullptr) << i;
  EXPECT_NE(binding.BloomModelBlend(), nullptr);
  fFragmentView own(graph);
  fFragmentSceneNode* a = fFragmentSceneNode::Create(&binding, graph, &own, kFragmentPassMain, 4);
  fFragmentSceneNode* b = fFragmentSceneNode::Create(&binding, graph, &own, kFragmentPassMain, 2);
  EXPECT_EQ(binding.NodeCount(), 2u);
  EXPECT_EQ(a->InputCount(), 3u);
  EXPECT_EQ(a->needsDepth, 0u);
  fFragmentSceneNode::Destroy(&binding, a);
  fFragmentSceneNode::Destroy(&binding, b);
  EXPECT_EQ(binding.NodeCount(), 0u);
}

TEST_F(Glare, GaussianAndBlurTables) {
  fFragmentSceneNode* node = Make(4);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(node->Gaussian(i), std::exp(-float(i * i) / 16.0f)) << i;
  node->SetBlurWeights(320, 180);
  const float c = 1.0f / ((2.0f - std::exp(-1.0f / 16.0f)) * 7.0f + 16.0f);
  const float weights[4] = {5.25f * c, 8.75f * c, 8.75f * c, 5.25f * c};
  const float steps[4] = {-3.5f, -1.5f, 1.5f, 3.5f};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(node->TextureWeight(i).x, weights[i]);
    EXPECT_EQ(node->TextureWeight(i).w, 1.0f);
    EXPECT_FLOAT_EQ(node->TextureOffset(i).x, steps[i] / 320.0f);
    EXPECT_EQ(node->TextureOffset(i).y, 0.0f);
    EXPECT_FLOAT_EQ(node->TextureOffset(i).w, steps[i] / 180.0f);
  }
  node->SetGaussianWidth(0.0f);
  EXPECT_EQ(node->Gaussian(0), 1.0f);
  EXPECT_EQ(node->Gaussian(1), 0.0f);
}

TEST_F(Glare, BuffersKeepTheirFirstSize) {
  fFragmentSceneNode* node = Make(4);
  ASSERT_TRUE(node->MakeBuffers(1280, 720));
  f3dTexture* first = node->GlareTexture(0);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_NE(node->GlareTexture(i), nullptr);
    EXPECT_EQ(node->GlareTexture(i)->Width(), 320u);
    EXPECT_EQ(node->GlareTexture(i)->Height(), 180u);
    EXPECT_EQ(node->GlareTexture(i)->Format(), 80u);
  }
  ASSERT_TRUE(node->MakeBuffers(640, 360));
  EXPECT_EQ(node->GlareTexture(0), first);
  EXPECT_EQ(node->GlareTexture(0)->Width(), 320u);
}

TEST_F(Glare, FramesDisabledAndEnabled) {
  const struct {
    bool enabled;
    float threshold, brightness;
    std::vector<uint32_t> passes;
    bool unchanged;
  } cases[] = {
      {false, 0.0f, 1.0f, {kGlareQuickCopy}, true},
      // Nothing is brighter than 1: the glare adds nothing.
      {true, 1.0f, 1.0f, {kGlareFirstPass, kGlarePass, kGlareBlend}, true},
      {true, 0.0f, 1.0f, {kGlareFirstPass, kGlarePass, kGlareBlend}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << " " << c.threshold);
    DropNodes();
    DrawNode* source = PatternSource(8, 4);
    fFragmentSceneNode* node = Make(2);
    node->SetTargetDesc(8, 4, kBack, 0);
    node->SetBucketRange(19, 1);
    node->enabled = c.enabled;
    node->sourceThreshold = c.threshold;
    node->brightness = c.brightness;
    graph->Connect(source, 1, node, fFragmentSceneNode::kImageInput);
    graph->SetFinalNode(node, nullptr);
    RunFrame();
    std::vector<uint32_t> drawn;
    for (const fFragmentPostPass& p : node->Passes()) drawn.push_back(p.technique);
    EXPECT_EQ(drawn, c.passes);
    const std::vector<uint8_t> rgba = ReadSurface(node->ColourSurface());
    ASSERT_EQ(rgba.size(), 4u * 8 * 4);
    bool same = true, brighter = true;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const Pixel p = PixelAt(rgba, x, y, 8), expected = Colour(x, y);
        for (int k = 0; k < 3; ++k) {
          same &= p[k] == expected[k];
          brighter &= p[k] >= expected[k];
        }
      }
    EXPECT_EQ(same, c.unchanged);
    EXPECT_TRUE(brighter);
    if (c.enabled) {
      EXPECT_EQ(node->GlareTexture(0)->Width(), 4u);
      EXPECT_EQ(node->GlareTexture(0)->Height(), 2u);
    }
    graph->SetFinalNode(nullptr, nullptr);
    fFragmentSceneNode::Destroy(glare, node);
    glareNodes.pop_back();
  }
}

}  // namespace
