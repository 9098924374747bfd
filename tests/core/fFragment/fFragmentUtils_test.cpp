// The full-screen triangle, the utilities' quick fills and copies, the copy
// node's source rectangle and its copy, the layer's occlusion resources and
// the HDR binding, drawn on the software device.
#include "core/fFragment/fFragmentUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentCopyNode.h"
#include "core/fFragment/fFragmentHDR.h"
#include "core/fFragment/fFragmentOcclusion.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

constexpr uint32_t kBack = kF3dFormatB8G8R8A8un_In8;
using Pixel = std::vector<uint8_t>;  // RGBA

// A node that runs its block and then what the test gives it, with the
// surface it draws into.
class DrawNode final : public fFragmentNode {
 public:
  explicit DrawNode(fFragmentRenderGraph* graph) : fFragmentNode(graph) {}
  void Execute() override {
    f3dSurface* target = Graph()->RunBlock(this, nullptr);
    if (draw) draw(target);
  }
  std::function<void(f3dSurface*)> draw;
};

Pixel At(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y, uint32_t width) {
  const uint8_t* p = &rgba[4 * (y * width + x)];
  return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> Read(f3dSurface* surface, uint32_t* width = nullptr) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(surface && d3d9ReadSurfaceRGBA(surface->Surface(), rgba, w, h));
  if (width) *width = w;
  return rgba;
}

class Utils : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
    graph = layer->DefaultGraph();
  }
  void TearDown() override {
    for (fFragmentNode* n : nodes) delete n;
    DeviceLayer::TearDown();
  }
  DrawNode* Node(uint32_t width, uint32_t height) {
    auto* node = new DrawNode(graph);
    node->SetTargetDesc(width, height, kBack, 0);
    nodes.push_back(node);
    return node;
  }
  // A source whose texel (x, y) holds Colour(x, y), drawn by one-pixel clears.
  DrawNode* PatternSource(uint32_t width, uint32_t height) {
    DrawNode* source = Node(width, height);
    source->draw = [this, width, height](f3dSurface*) {
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const f3dViewport one = {x, y, 1, 1, 0.0f, 1.0f};
          device->SetViewport(&one);
          const Pixel c = Colour(x, y);
          device->Clear(kClearColour, 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2], 1.0f, 0);
        }
      const f3dViewport whole = {0, 0, width, height, 0.0f, 1.0f};
      device->SetViewport(&whole);
    };
    return source;
  }
  static Pixel Colour(uint32_t x, uint32_t y) { return {uint8_t(40 * x + 10), uint8_t(90 * y + 20), uint8_t(200 - 30 * x), 255}; }
  void RunFrame() {
    layer->EndFrame();
    ASSERT_TRUE(device->BeginScene());
    layer->RunFrame();
    device->EndScene();
  }

  fFragmentRenderGraph* graph = nullptr;
  std::vector<fFragmentNode*> nodes;
};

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

TEST_F(Utils, LayerMakesTheDrawerAndOcclusionResources) {
  fFragmentUtils* utils = layer->Utils();
  ASSERT_NE(utils, nullptr);
  ASSERT_NE(utils->Effect(), nullptr);
  ASSERT_NE(utils->Declaration(), nullptr);
  EXPECT_EQ(utils->Declaration()->Stride(), 20u);
  for (uint32_t i = 0; i < kUtilsParameterCount; ++i) EXPECT_NE(utils->Parameter(i), nullptr) << i;
  EXPECT_FALSE(utils->DrawFullScreen(nullptr));

  fFragmentOcclusionResources* occlusion = layer->Occlusion();
  ASSERT_NE(occlusion, nullptr);
  EXPECT_NE(occlusion->Effect(), nullptr);
  EXPECT_NE(occlusion->WorldToClip(), nullptr);
  EXPECT_NE(occlusion->TexelSize(), nullptr);
  EXPECT_NE(occlusion->OnePosition(), nullptr);
  EXPECT_NE(occlusion->TwoPositions(), nullptr);
  ASSERT_NE(occlusion->DepthSurface(), nullptr);
  EXPECT_EQ(occlusion->DepthSurface()->Width(), 256u);
  EXPECT_EQ(occlusion->DepthSurface()->Height(), 256u);
  EXPECT_EQ(occlusion->DepthSurface()->Format(), kF3dFormatD24unS8u_In32);
  EXPECT_EQ(occlusion->DepthSurface()->Multisample(), 0u);
  // Each frame run gives its device memory back.
  ASSERT_TRUE(occlusion->DepthSurface()->CreateDeviceObject());
  EXPECT_TRUE(occlusion->DepthSurface()->HasDeviceObject());
  layer->RunFrame();
  EXPECT_FALSE(occlusion->DepthSurface()->HasDeviceObject());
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (fFragmentNode* n : nodes) delete n;
    nodes.clear();
    DrawNode* source = PatternSource(4, 2);
    DrawNode* reader = Node(4, 2);
    reader->SetClear(kClearColour, red, 1.0f, 0);
    fFragmentUtils* utils = layer->Utils();
    const float dotR[4] = {0, 0, 1, 0}, dotG[4] = {1, 0, 0, 0}, dotB[4] = {0, 0, 0, 0}, dotA[4] = {0, 0, 0, 1};
    EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotR), dotR);
    EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotG), dotG);
    EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotB), dotB);
    EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotA), dotA);
    bool drawn = false;
    reader->draw = [&](f3dSurface* target) {
      f3dTexture* texture = graph->GetInputTexture(reader, 2);
      drawn = c.technique == kUtilsFill ? utils->Fill(target, red) : utils->Copy(texture, target, c.technique);
    };
    graph->Connect(source, 1, reader, 2);
    graph->SetFinalNode(reader, nullptr);
    RunFrame();
    EXPECT_TRUE(drawn);
    const std::vector<uint8_t> rgba = Read(reader->ColourSurface());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const Pixel got = At(rgba, x, y, 4), want = c.want(Colour(x, y));
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1) << x << "," << y << " channel " << k;
      }
  }
}

TEST_F(Utils, CopyNodeReadsTheSourceRectangleItsTargetCovers) {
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

TEST_F(Utils, CopyNodeOntoHalfItsSourceCopiesTheTopLeftQuarterExactly) {
  DrawNode* source = PatternSource(4, 2);
  auto* copy = new fFragmentCopyNode(graph, layer);
  nodes.push_back(copy);
  ASSERT_NE(copy->Effect(), nullptr);
  copy->SetTargetDesc(2, 1, kBack, 0);
  graph->Connect(source, 1, copy, fFragmentCopyNode::kSourceInput);
  graph->SetFinalNode(copy, nullptr);
  RunFrame();
  const std::vector<uint8_t> rgba = Read(copy->ColourSurface());
  ASSERT_EQ(rgba.size(), 4u * 2);
  for (uint32_t x = 0; x < 2; ++x) {
    const Pixel got = At(rgba, x, 0, 2), want = Colour(x, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1) << x << " channel " << k;
  }
}

TEST_F(Utils, HDRBindingLoadsItsEffectAndDraws) {
  auto* hdr = new fFragmentHDR(layer);
  ASSERT_NE(hdr->Effect(), nullptr);
  for (uint32_t i = 0; i < kHDRParameterCount; ++i) EXPECT_NE(hdr->Parameter(i), nullptr) << i;
  ASSERT_NE(hdr->HDRParams(), nullptr);
  EXPECT_FLOAT_EQ(hdr->Scale(), 2.0f);
  EXPECT_EQ(EffectFindTechnique(hdr->Effect(), "QueryTexture"), int32_t(kHDRQueryTexture));

  // Tone map with exposure 0.5 halves the source; "QueryTexture" shows it.
  const float exposure[4] = {0.5f, 0, 0, 0};
  EffectSetParameterValue(layer->GlobalsEffect(), hdr->HDRParams(), exposure);
  const struct {
    uint32_t technique;
    float scale;
  } cases[] = {{kHDRToneMap, 0.5f}, {kHDRQueryTexture, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.technique);
    for (fFragmentNode* n : nodes) delete n;
    nodes.clear();
    DrawNode* source = PatternSource(4, 2);
    DrawNode* reader = Node(4, 2);
    reader->draw = [&](f3dSurface* target) {
      EffectSetParameterObject(hdr->Effect(), hdr->Parameter(kHDRSrcTexture), graph->GetInputTexture(reader, 2));
      context->SetCurrent(hdr->Effect(), c.technique);
      ASSERT_TRUE(EffectApplyPass(hdr->Effect(), 0));
      ASSERT_TRUE(layer->Utils()->DrawFullScreen(target));
      EffectSetParameterObject(hdr->Effect(), hdr->Parameter(kHDRSrcTexture), nullptr);
    };
    graph->Connect(source, 1, reader, 2);
    graph->SetFinalNode(reader, nullptr);
    RunFrame();
    const std::vector<uint8_t> rgba = Read(reader->ColourSurface());
    ASSERT_EQ(rgba.size(), 4u * 4 * 2);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const Pixel got = At(rgba, x, y, 4), want = Colour(x, y);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k] * c.scale, 1) << x << "," << y << " channel " << k;
      }
  }

  // Objects it keeps go with it.
  f3dTexture* kept = device->CreateTexture(kBack, 4, 4, 1, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(hdr->Keep(kept));
  EXPECT_FALSE(hdr->Keep(nullptr));
  EXPECT_EQ(hdr->KeptCount(), 1u);
  delete hdr;
  EXPECT_EQ(kept->Release(), 0);
}

}  // namespace
