// The render graph: connections, validity, ordering, the compile into command
// blocks (shared, own, resolve, mip and back-buffer targets), execution, and
// whole frames drawn on the software device.
#include "core/fFragment/fFragmentRenderGraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

constexpr uint32_t kBack = kF3dFormatB8G8R8A8un_In8;

// A node that runs its block, then what the test gives it; it logs its hooks.
class TestNode final : public fFragmentNode {
 public:
  TestNode(fFragmentRenderGraph* graph, std::string name, std::vector<std::string>& log)
      : fFragmentNode(graph), m_name(std::move(name)), m_log(log) {}
  void Execute() override {
    m_log.push_back("run " + m_name);
    Graph()->RunBlock(this, nullptr);
    if (draw) draw();
  }
  void OutputConnected(uint32_t row, fFragmentNode*, uint32_t index) override {
    m_log.push_back("connected " + m_name + " " + std::to_string(row) + ">" + std::to_string(index));
  }
  void InputChanged(uint32_t index, fFragmentNode*, uint32_t) override {
    m_log.push_back("input " + m_name + " " + std::to_string(index));
  }
  fFragmentView* GetView() override { return view; }
  const std::string& Name() const { return m_name; }
  std::function<void()> draw;
  fFragmentView* view = nullptr;

 private:
  std::string m_name;
  std::vector<std::string>& m_log;
};

class RenderGraph : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
    graph = layer->DefaultGraph();
  }
  void TearDown() override {
    for (TestNode* n : nodes) delete n;
    DeviceLayer::TearDown();
  }
  TestNode* Node(const char* name, uint32_t width = 16, uint32_t height = 8, uint32_t format = kBack) {
    nodes.push_back(new TestNode(graph, name, events));
    nodes.back()->SetTargetDesc(width, height, format, 0);
    return nodes.back();
  }
  // The codes of a node's two blocks, as "13 0 6 3 1 8 19 | 19".
  std::string Blocks(const fFragmentNode* node) {
    std::string text;
    bool inside = false;
    int ends = 0;
    for (const fFragmentRenderCommand& c : graph->Commands()) {
      if (c.code == kCmdRunNode) inside = c.node == node;
      if (!inside) continue;
      text += std::to_string(c.code) + (c.code == kCmdEndBlock && ++ends == 1 ? " | " : " ");
    }
    if (!text.empty()) text.pop_back();
    return text;
  }
  std::vector<std::string> Order() {
    std::vector<std::string> names;
    for (fFragmentNode* n : graph->Ordered()) names.push_back(static_cast<TestNode*>(n)->Name());
    return names;
  }
  bool OnlyTheEndCommand() {
    return graph->Commands().Count() == 1 && graph->Commands()[0].code == kCmdEndBlock;
  }

  fFragmentRenderGraph* graph = nullptr;
  std::vector<TestNode*> nodes;
  std::vector<std::string> events;
};

TEST_F(RenderGraph, ConnectingAnExistingLinkAgainUpdatesTheInputOnly) {
  TestNode* a = Node("a");
  TestNode* b = Node("b");
  graph->Prepare();
  graph->Connect(a, 1, b, 1);
  EXPECT_TRUE(graph->Changed());
  graph->Prepare();
  EXPECT_FALSE(graph->Changed());
  graph->Connect(a, 1, b, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"connected a 1>1", "input b 1", "input b 1"}));
  EXPECT_EQ(a->Outputs(1).Count(), 1u);
  EXPECT_EQ(b->Input(1).source, a);
  EXPECT_TRUE(graph->Changed());
  // Disconnect moves the last link into the removed one's place.
  TestNode* c = Node("c");
  graph->Connect(a, 1, c, 2);
  graph->Disconnect(a, 1, b, 1);
  ASSERT_EQ(a->Outputs(1).Count(), 1u);
  EXPECT_EQ(a->Outputs(1)[0].target, c);
}

TEST_F(RenderGraph, DependenciesRunChildrenFirstThenTexturesThenColourThenDepth) {
  TestNode* fin = Node("final");
  TestNode* depth = Node("depth");
  TestNode* colour = Node("colour");
  TestNode* tex = Node("tex");
  TestNode* child = Node("child");
  depth->needsDepth = 1;
  depth->textureWhenChild = 0;
  graph->Connect(depth, 0, fin, 0);
  graph->Connect(colour, 1, fin, 1);
  graph->Connect(tex, 1, fin, 2);
  graph->AddNode(child, fin);
  graph->AddNode(depth, fin);  // also a child, still ordered as the depth source
  graph->SetFinalNode(fin, nullptr);
  graph->Prepare();
  EXPECT_EQ(Order(), (std::vector<std::string>{"child", "tex", "colour", "depth", "final"}));
}

TEST_F(RenderGraph, ChildrenDrawingTheSameViewRunAfterThoseDrawingOthers) {
  fFragmentView mine(graph), other(graph);
  TestNode* fin = Node("final");
  TestNode* same = Node("same");
  TestNode* elsewhere = Node("elsewhere");
  fin->hasView = same->hasView = elsewhere->hasView = 1;
  fin->view = same->view = &mine;
  elsewhere->view = &other;
  graph->AddNode(same, fin);
  graph->AddNode(elsewhere, fin);
  graph->SetFinalNode(fin, nullptr);
  graph->Prepare();
  EXPECT_EQ(Order(), (std::vector<std::string>{"elsewhere", "same", "final"}));
}

TEST_F(RenderGraph, InvalidShapesRunOnlyTheEndCommand) {
  struct Case {
    const char* name;
    std::function<void(TestNode*, TestNode*, TestNode*)> wire;
  };
  const Case cases[] = {
      {"no final node", [](TestNode*, TestNode*, TestNode*) {}},
      {"colour continued twice",
       [this](TestNode* a, TestNode* b, TestNode* c) {
         graph->Connect(a, 1, b, 1);
         graph->Connect(a, 1, c, 1);
         graph->AddNode(c, b);
         graph->SetFinalNode(b, nullptr);
       }},
      {"colour into a depth input",
       [this](TestNode* a, TestNode* b, TestNode*) {
         graph->Connect(a, 1, b, 0);
         graph->SetFinalNode(b, nullptr);
       }},
      {"depth read as a texture it does not allow",
       [this](TestNode* a, TestNode* b, TestNode*) {
         graph->Connect(a, 0, b, 2);
         graph->SetFinalNode(b, nullptr);
       }},
      {"a node without a size",
       [this](TestNode* a, TestNode* b, TestNode*) {
         a->SetTargetDesc(0, 8, kBack, 0);
         graph->Connect(a, 1, b, 1);
         graph->SetFinalNode(b, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TestNode* n : nodes) delete n;
    nodes.clear();
    graph->SetFinalNode(nullptr, nullptr);
    TestNode* a = Node("a");
    TestNode* b = Node("b");
    TestNode* d = Node("c");
    c.wire(a, b, d);
    ReportCapture reports;
    graph->Prepare();
    graph->Prepare();  // unchanged: no second report
    EXPECT_TRUE(OnlyTheEndCommand());
#ifndef NDEBUG
    // Debug builds name the reason once per shape change.
    EXPECT_EQ(reports.texts.size(), 1u);
#else
    EXPECT_TRUE(reports.texts.empty());
#endif
    EXPECT_TRUE(graph->Ordered().Count() == 0);
    events.clear();
    layer->RunFrame();
    EXPECT_TRUE(events.empty());  // nothing drawn
  }
  // The depth output may be read as a texture when its node allows it.
  for (TestNode* n : nodes) delete n;
  nodes.clear();
  TestNode* a = Node("a");
  TestNode* b = Node("b");
  a->depthReadable = 1;
  graph->Connect(a, 0, b, 2);
  graph->SetFinalNode(b, nullptr);
  graph->Prepare();
  EXPECT_FALSE(OnlyTheEndCommand());
}

TEST_F(RenderGraph, OnlyShapeChangesRecompile) {
  TestNode* a = Node("a");
  graph->SetFinalNode(a, nullptr);
  graph->Prepare();
  const uint32_t compiles = graph->CompileCount();
  const float red[4] = {1, 0, 0, 1};
  a->SetClear(kClearAll, red, 1.0f, 0);
  graph->Prepare();
  EXPECT_EQ(graph->CompileCount(), compiles);
  a->SetViewport(0, 0, 4, 4);
  graph->Prepare();
  EXPECT_EQ(graph->CompileCount(), compiles + 1);
  a->SetViewport(1, 1, 2, 2);  // only the first viewport changes the shape
  graph->Prepare();
  EXPECT_EQ(graph->CompileCount(), compiles + 1);
  a->SetTargetDesc(8, 8, kBack, 0);
  graph->Prepare();
  EXPECT_EQ(graph->CompileCount(), compiles + 2);
}

TEST_F(RenderGraph, TheOutputSurfaceIsHeldAndANodeGoingAwayLeavesNothingNamingIt) {
  TestNode* a = Node("a", kWidth, kHeight);
  TestNode* b = Node("b", kWidth, kHeight);
  graph->Connect(a, 1, b, 1);
  const uint16_t before = device->BackBuffer()->RefCount();
  graph->SetFinalNode(b, device->BackBuffer());
  graph->Prepare();
  EXPECT_GT(device->BackBuffer()->RefCount(), before);
  ASSERT_EQ(graph->Ordered().Count(), 2u);
  nodes.erase(nodes.begin() + 1);
  delete b;  // the final node
  EXPECT_EQ(graph->FinalNode(), nullptr);
  EXPECT_TRUE(OnlyTheEndCommand());
  EXPECT_EQ(graph->Ordered().Count(), 1u);
  EXPECT_EQ(a->Outputs(1).Count(), 0u);  // no link to the node that went
  events.clear();
  layer->RunFrame();
  EXPECT_TRUE(events.empty());
  graph->SetFinalNode(a, nullptr);
  graph->Prepare();
  EXPECT_EQ(device->BackBuffer()->RefCount(), before);
  EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
}

TEST_F(RenderGraph, SetClearKeepsAPackedColourOnlyInsideTheUnitRange) {
  TestNode* a = Node("a");
  const float inside[4] = {1.0f, 0.0f, 0.2f, 1.0f}, outside[4] = {2.0f, 0.0f, 0.0f, 1.0f};
  a->SetClear(kClearColour, inside, 1.0f, 3);
  EXPECT_EQ(a->clearFloat, 0);
  EXPECT_EQ(a->clearPacked, 0xFFFF0033u);
  a->SetClear(kClearColour, outside, 0.5f, 3);
  EXPECT_EQ(a->clearFloat, 1);
  EXPECT_EQ(a->clearStencil, 3);
}

TEST_F(RenderGraph, AContinuingNodeSharesItsSourcesTargetsAndBindsNothingNew) {
  TestNode* first = Node("first");
  TestNode* second = Node("second");
  first->needsDepth = 1;
  first->SetViewport(0, 0, 8, 4);
  graph->Connect(first, 1, second, 1);
  graph->Connect(first, 0, second, 0);
  graph->SetFinalNode(second, nullptr);
  graph->Prepare();
  ASSERT_FALSE(OnlyTheEndCommand());
  // The first node makes its depth and colour (5 2, 3 1) with its viewport (7).
  EXPECT_EQ(Blocks(first), "13 0 5 2 3 1 7 19 | 19");
  // The second binds nothing and takes the bound targets' size (8).
  EXPECT_EQ(Blocks(second), "13 0 8 19 | 19");
  EXPECT_EQ(second->ColourSurface(), first->ColourSurface());
  EXPECT_EQ(second->DepthSurface(), first->DepthSurface());
  EXPECT_EQ(second->ResolvedWidth(), 16u);
}

TEST_F(RenderGraph, TheFirstNodeUnbindsWhatItDoesNotHave) {
  TestNode* a = Node("a");
  a->ownsTargets = 0;  // no colour surface, no depth surface
  graph->SetFinalNode(a, nullptr);
  graph->Prepare();
  EXPECT_EQ(Blocks(a), "13 0 6 4 8 19 | 19");
}

TEST_F(RenderGraph, AFinalNodeOfTheBackBuffersShapeDrawsIntoIt) {
  const struct {
    uint32_t width;
    bool intoBackBuffer;
  } cases[] = {{kWidth, true}, {kWidth - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    for (TestNode* n : nodes) delete n;
    nodes.clear();
    TestNode* scene = Node("scene", c.width, kHeight);
    TestNode* overlay = Node("overlay", c.width, kHeight);
    graph->Connect(scene, 1, overlay, 1);
    graph->SetFinalNode(overlay, device->BackBuffer());
    graph->Prepare();
    EXPECT_EQ(scene->ColourSurface() == device->BackBuffer(), c.intoBackBuffer);
    EXPECT_EQ(overlay->ColourSurface(), scene->ColourSurface());
    EXPECT_NE(scene->ColourSurface(), nullptr);
    // Drawing into the back buffer binds it without making anything.
    EXPECT_EQ(Blocks(scene), c.intoBackBuffer ? "13 0 6 3 8 19 | 19" : "13 0 6 3 1 8 19 | 19");
  }
}

TEST_F(RenderGraph, AMipChainStopsAtLevelsNarrowerThanFour) {
  TestNode* source = Node("source", 1280, 16);
  TestNode* reader = Node("reader", 16, 16);
  source->mipGeneration = 1;
  graph->Connect(source, 1, reader, 2);
  graph->SetFinalNode(reader, nullptr);
  graph->Prepare();
  ASSERT_NE(source->ColourTexture(), nullptr);
  EXPECT_EQ(source->ColourTexture()->MipCount(), 9u);
  EXPECT_EQ(source->MipSurfaceCount(), 9u);
  // Drawn into its own surface, copied into the chain after drawing.
  EXPECT_NE(source->ColourSurface(), nullptr);
  EXPECT_EQ(Blocks(source), "13 0 6 3 1 8 19 | 18 19");
  EXPECT_EQ(graph->GetInputTexture(reader, 2), source->ColourTexture());
}

TEST_F(RenderGraph, AColourReadAsATextureAndContinuedGetsAResolveCopy) {
  TestNode* scene = Node("scene");
  TestNode* post = Node("post");
  TestNode* reader = Node("reader");
  graph->Connect(scene, 1, post, 1);
  graph->Connect(scene, 1, reader, 2);
  graph->AddNode(reader, post);
  graph->SetFinalNode(post, nullptr);
  graph->Prepare();
  ASSERT_FALSE(OnlyTheEndCommand());
  EXPECT_TRUE(scene->HasResolve());
  ASSERT_NE(scene->ResolveTexture(), nullptr);
  EXPECT_EQ(Blocks(scene), "13 0 6 3 1 8 19 | 14 19");
  EXPECT_EQ(graph->GetInputTexture(reader, 2), scene->ResolveTexture());
  EXPECT_EQ(graph->GetInputTexture(reader, 3), nullptr);
  // Run: the copy keeps the scene's red although the continuing node clears green over it.
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  scene->SetClear(kClearColour, red, 1.0f, 0);
  post->SetClear(kClearColour, green, 1.0f, 0);
  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();
  device->EndScene();
  auto first = [](f3dSurface* surface) {
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(surface && d3d9ReadSurfaceRGBA(surface->Surface(), rgba, w, h));
    if (surface) surface->Release();
    return rgba.size() >= 4 ? std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4) : std::vector<uint8_t>{};
  };
  EXPECT_EQ(first(scene->ResolveTexture()->GetSurface(0, 0)), (std::vector<uint8_t>{255, 0, 0, 255}));
  post->ColourSurface()->AddRef();
  EXPECT_EQ(first(post->ColourSurface()), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST_F(RenderGraph, ExecutionRunsEveryNodeWithItsObserversAndClearsOnlyBoundTargets) {
  struct Watch final : fFragmentNodeObserver {
    std::vector<std::string>& log;
    explicit Watch(std::vector<std::string>& l) : log(l) {}
    void BeforeRender(fFragmentNode*) override { log.push_back("before"); }
    void AfterRender(fFragmentNode*) override { log.push_back("after"); }
  } watch(events);
  TestNode* a = Node("a", kWidth, kHeight);
  TestNode* b = Node("b", kWidth, kHeight);
  a->AddObserver(&watch);
  graph->Connect(a, 1, b, 1);
  graph->SetFinalNode(b, device->BackBuffer());
  f3dSurface* seen = nullptr;
  f3dSurface* depthSeen = device->BackBuffer();
  b->draw = [&] { seen = graph->CurrentColourTarget(); depthSeen = graph->CurrentDepthTarget(); };
  graph->Prepare();
  events.clear();
  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();
  device->EndScene();
  EXPECT_EQ(events, (std::vector<std::string>{"before", "run a", "after", "run b"}));
  EXPECT_EQ(seen, device->BackBuffer());
  EXPECT_EQ(depthSeen, nullptr);
}

// The two effects of the frame tests: a full-screen copy of input texture 2,
// and a constant colour.
const char kCopyEffect[] = R"(texture c_source
samplerstate Point
  filter 0
  addressu 2
  addressv 2
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0, v1
end
pixelshader PS
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
technique copy
  shaders VS PS
  pstextures 0 c_source Point
end
)";

const char kColourEffect[] = R"(float4 c_colour = 0.2 0.4 0.6 1
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  shaders VS PS
  psfloat 0 c_colour
end
)";

// Draws a quad over clip-space x0..x1, y1..y0 (top..bottom) with coordinates 0..1.
void DrawQuad(f3dDevice* device, float x0, float y0, float x1, float y1) {
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32A32f_In32, "position", 0},
                                        {kF3dFormatR32G32f_In32, "texcoord", 0}};
  f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 2, 0, -1);
  ASSERT_NE(declaration, nullptr);
  auto* v = static_cast<float*>(device->LockDynamicVertices(0, declaration, 4));
  ASSERT_NE(v, nullptr);
  const float quad[24] = {x0, y0, 0.5f, 1, 0, 0, x1, y0, 0.5f, 1, 1, 0, x0, y1, 0.5f, 1, 0, 1, x1, y1, 0.5f, 1, 1, 1};
  std::memcpy(v, quad, sizeof quad);
  device->UnlockDynamicVertices(0);
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  declaration->Release();
}

std::vector<uint8_t> At(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y, uint32_t width) {
  const size_t i = 4 * (size_t(y) * width + x);
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

TEST_F(RenderGraph, AClearedNodeCopiedToTheBackBufferByTheFinalNode) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"copy", kCopyEffect}});
  graph = layer->DefaultGraph();
  fNameTable* names = SharedNameTable();
  const fName copyName = names->Intern("copy", names->Hash("copy"), false);
  f3dxEffect* copy = layer->FindEffect(copyName);
  ASSERT_NE(copy, nullptr);
  // The cleared node: the left half of its target (a viewport) gets colour A,
  // after a whole clear to colour B.
  TestNode* cleared = Node("cleared", kWidth, kHeight);
  TestNode* overlay = Node("overlay", kWidth, kHeight);
  overlay->ownsTargets = 1;
  const float b[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  cleared->SetClear(kClearColour, b, 1.0f, 0);
  overlay->SetClear(0, b, 1.0f, 0);
  graph->Connect(cleared, 1, overlay, 2);
  graph->SetFinalNode(overlay, device->BackBuffer());
  overlay->draw = [&] {
    EffectSetParameterObject(copy, EffectFindParameter(copy, nullptr, "c_source", true),
                             graph->GetInputTexture(overlay, 2));
    copy->Context()->SetCurrent(copy, 0);
    ASSERT_TRUE(EffectApplyPass(copy, 0));
    DrawQuad(device, -1.0f, 1.0f, 0.0f, -1.0f);  // the left half of the back buffer
  };
  layer->EndFrame();
  ASSERT_FALSE(OnlyTheEndCommand());
  // The copy's input is a texture the cleared node draws into; the overlay
  // draws into the back buffer.
  EXPECT_EQ(overlay->ColourSurface(), device->BackBuffer());
  ASSERT_NE(cleared->ColourTexture(), nullptr);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(kClearColour, 0xFF00FF00u, 1.0f, 0);  // green where the copy does not reach
  layer->RunFrame();
  device->EndScene();
  EffectSetParameterObject(copy, EffectFindParameter(copy, nullptr, "c_source", true), nullptr);
  names->Release(copyName);
  const std::vector<uint8_t> rgba = BackBuffer();
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const std::vector<uint8_t> want = x < kWidth / 2 ? std::vector<uint8_t>{0, 0, 255, 255}
                                                       : std::vector<uint8_t>{0, 255, 0, 255};
      ASSERT_EQ(At(rgba, x, y, kWidth), want) << x << "," << y;
    }
}

// A fragment object that draws one quad over the top half of the target.
class QuadObject final : public fFragmentObject {
 public:
  using fFragmentObject::fFragmentObject;
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice* device) override { DrawQuad(device, -1.0f, 1.0f, 1.0f, 0.0f); }
};

// A node that draws the main pass's opaque bucket of its view.
TEST_F(RenderGraph, AGeometryStageItemDrawnByItsEffectInAFrame) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"colour", kColourEffect}});
  graph = layer->DefaultGraph();
  fNameTable* names = SharedNameTable();
  const fName colourName = names->Intern("colour", names->Hash("colour"), false);
  f3dxEffect* effect = layer->FindEffect(colourName);
  ASSERT_NE(effect, nullptr);
  fFragmentGeometryStage stage(layer, device);
  fFragmentView view(graph);
  view.AddPass(layer->Pass(kFragmentPassMain));
  view.camera.dirty = f3dxCamera::kDirtyAll;
  fFragmentPass* pass = layer->Pass(kFragmentPassMain);
  fFragmentBucket* bucket = pass->Bucket(kBucketOpaque);
  auto* instance = new fFragmentMaterialInstance(layer);
  auto* binding = new fFragmentPassBinding(bucket);
  binding->SetEffect(effect);
  binding->SetEffectPassCount(1);
  instance->SetBinding(kFragmentPassMain, binding);
  QuadObject object(&stage);
  object.SetMaterialInstance(instance);
  instance->Release();
  auto* client = new fFragmentPassClient(layer, kFragmentPassMain);
  object.SetPassClient(kFragmentPassMain, client);
  client->Release();

  TestNode* scene = Node("scene", kWidth, kHeight);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  scene->SetClear(kClearColour, grey, 1.0f, 0);
  scene->draw = [&] {
    layer->BeginViewSized(&view, scene->ResolvedWidth(), scene->ResolvedHeight());
    layer->BeginPassDraw(&view, pass);
    for (uint32_t i = 0; i < pass->BucketCapacity(); ++i) layer->DrawBucket(pass->Bucket(i));
    layer->EndPassDraw();
  };
  graph->SetFinalNode(scene, device->BackBuffer());
  layer->EndFrame();
  ASSERT_TRUE(stage.AddToView(&view, &object, ~0u));
  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();
  device->EndScene();
  names->Release(colourName);
  const std::vector<uint8_t> rgba = BackBuffer();
  const uint32_t g = f3dColour::FromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f).argb & 0xFF;
  const std::vector<uint8_t> drawn = {51, 102, 153, 255}, cleared = {uint8_t(g), uint8_t(g), uint8_t(g), 255};
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(At(rgba, x, y, kWidth), y < kHeight / 2 ? drawn : cleared) << x << "," << y;
}

TEST_F(RenderGraph, GeneratedMipLevelsAverageOrBleedTheLevelAbove) {
  ASSERT_NE(graph->PipelineEffect(), nullptr);
  for (uint32_t i = 0; i < kPipelineParameterCount; ++i) EXPECT_NE(graph->PipelineParameter(i), nullptr) << i;
  // The source draws an opaque colour in every other column over transparent
  // black. Plain levels average it with the black; bleeding levels keep the
  // colour where it covers anything. Alpha averages in both.
  const struct {
    uint8_t bleed;
    std::vector<uint8_t> want;
  } cases[] = {{0, {0xC8 / 2, 0x64 / 2, 0x1E / 2, 128}}, {1, {0xC8, 0x64, 0x1E, 128}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.bleed));
    for (TestNode* n : nodes) delete n;
    nodes.clear();
    TestNode* source = Node("source", 16, 16, kF3dFormatA8R8G8B8);
    TestNode* reader = Node("reader", 16, 16, kF3dFormatA8R8G8B8);
    source->mipGeneration = 1;
    source->mipBleed = c.bleed;
    const float clear[4] = {0, 0, 0, 0};
    source->SetClear(kClearColour, clear, 1.0f, 0);
    source->draw = [&] {
      for (uint32_t x = 0; x < 16; x += 2) {
        const f3dViewport column = {x, 0, 1, 16, 0.0f, 1.0f};
        device->SetViewport(&column);
        device->Clear(kClearColour, 0xFFC8641Eu, 1.0f, 0);
      }
    };
    graph->Connect(source, 1, reader, 2);
    graph->SetFinalNode(reader, nullptr);
    layer->EndFrame();
    ASSERT_NE(source->ColourTexture(), nullptr);
    ASSERT_EQ(source->ColourTexture()->MipCount(), 3u);
    ASSERT_TRUE(device->BeginScene());
    layer->RunFrame();
    device->EndScene();
    for (uint32_t level = 1; level < 3; ++level) {
      f3dSurface* surface = source->ColourTexture()->GetSurface(0, level);
      ASSERT_NE(surface, nullptr);
      std::vector<uint8_t> rgba;
      UINT w = 0, h = 0;
      ASSERT_TRUE(d3d9ReadSurfaceRGBA(surface->Surface(), rgba, w, h));
      surface->Release();
      ASSERT_EQ(w, 16u >> level);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const std::vector<uint8_t> got = At(rgba, x, y, w);
          for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], c.want[k], 1) << "level " << level << " " << x << "," << y;
        }
    }
  }
}

}  // namespace
