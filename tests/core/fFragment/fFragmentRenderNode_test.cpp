// Scene render nodes: view and pass set-up, the bucket ranges that begin and
// end a pass, the depth bias of mode-8 buckets, the depth sub-node, render
// hooks and lent shadow bindings, the scene texture node's links and
// published textures, and a whole frame drawn on the software device.
#include "core/fFragment/fFragmentRenderNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentCopyNode.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

constexpr uint32_t kBack = kF3dFormatB8G8R8A8un_In8;
using Pixel = std::vector<uint8_t>;  // RGBA

// Logs pass begin and end and each bucket drawn with the view camera's near
// offset and the layer's current node; `draw` runs per bucket.
class LogStage final : public fFragmentStage {
 public:
  LogStage(fFragmentRenderLayer* layer, std::vector<std::string>& log) : fFragmentStage(layer, "log"), m_log(log) {}
  void SubmissionOpen() override {}
  void SubmissionClose() override {}
  void FrameClose() override {}
  void PassBegin(fFragmentView*, fFragmentPass* pass) override { m_log.push_back("begin " + std::to_string(pass->Index())); }
  void PassEnd(fFragmentView*, fFragmentPass* pass) override { m_log.push_back("end " + std::to_string(pass->Index())); }
  void DrawBucket(fFragmentView*, fFragmentPass* pass, fFragmentBucket* bucket) override {
    fFragmentRenderLayer* layer = pass->Layer();
    m_log.push_back("bucket " + std::to_string(bucket->Index()));
    fFragmentView* view = layer->CurrentRenderView();
    offsets.push_back(view ? view->camera.nearScaleOffset : -1.0f);
    currentNodes.push_back(layer->CurrentRenderNode());
    if (draw) draw(pass, bucket);
  }
  std::vector<float> offsets;
  std::vector<fFragmentNode*> currentNodes;
  std::function<void(fFragmentPass*, fFragmentBucket*)> draw;

 private:
  std::vector<std::string>& m_log;
};

class RecordingHook final : public fFragmentRenderHook {
 public:
  RecordingHook(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
  void BeforeRender(fFragmentNode*) override { Log("BeforeRender"); }
  void AfterRender(fFragmentNode*) override { Log("AfterRender"); }
  void Withdrawn() override { Log("Withdrawn"); }
  void BeforeBuckets(fFragmentRenderLayer*) override { Log("BeforeBuckets"); }
  void AfterBuckets(fFragmentRenderLayer*) override { Log("AfterBuckets"); }
  void BeforeDraw(fFragmentNode*, const fFragmentRenderTargets& t) override {
    Log("BeforeDraw");
    targets = t;
  }
  void AfterDraw(fFragmentNode*, const fFragmentRenderTargets&) override { Log("AfterDraw"); }
  fFragmentRenderTargets targets = {nullptr, nullptr};

 private:
  void Log(const char* what) { m_log.push_back(m_name + " " + what); }
  std::string m_name;
  std::vector<std::string>& m_log;
};

Pixel At(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y, uint32_t width) {
  const uint8_t* p = &rgba[4 * (y * width + x)];
  return {p[0], p[1], p[2], p[3]};
}

class RenderNode : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    Build({});
  }
  void TearDown() override {
    Drop();
    DeviceLayer::TearDown();
  }
  // The layer over the globals effect and the given members, a logging stage
  // and one view.
  void Build(const std::vector<ArchiveMember>& members) {
    Drop();
    std::vector<ArchiveMember> all = {{"GlobalInclude", GlobalIncludeSource()}};
    all.insert(all.end(), members.begin(), members.end());
    MakeLayer(all);
    graph = layer->DefaultGraph();
    stage = new LogStage(layer, log.events);
    view = new fFragmentView(graph);
    view->camera.dirty = f3dxCamera::kDirtyAll;
  }
  void Drop() {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) delete *it;
    nodes.clear();
    delete view;
    delete stage;
    view = nullptr;
    stage = nullptr;
  }
  template <class T = fFragmentRenderNode>
  T* Node(uint32_t pass = kFragmentPassMain, uint32_t width = 16, uint32_t height = 8) {
    T* node = new T(graph, view, pass);
    node->SetTargetDesc(width, height, kBack, 0);
    nodes.push_back(node);
    return node;
  }
  size_t Count(const std::string& event) const { return std::count(log.events.begin(), log.events.end(), event); }
  void RunFrame() {
    layer->EndFrame();
    ASSERT_TRUE(device->BeginScene());
    layer->RunFrame();
    device->EndScene();
  }

  fFragmentRenderGraph* graph = nullptr;
  LogStage* stage = nullptr;
  fFragmentView* view = nullptr;
  std::vector<fFragmentNode*> nodes;
};

TEST_F(RenderNode, SetsUpItsViewAndPass) {
  const struct {
    uint32_t pass;
    uint32_t flags;
  } cases[] = {{kFragmentPassMain, kViewKindMain},
               {kFragmentPassMainHighPrecision, kViewKindMain},
               {kFragmentPassDepth, kViewKindDepth},
               {kFragmentPassShadow, kViewKindShadow},
               {kFragmentPassVelocity, kViewKindVelocity}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    fFragmentView own(graph);
    fFragmentRenderNode node(graph, &own, c.pass);
    EXPECT_EQ(own.KindFlags(), c.flags);
    EXPECT_EQ(own.PassMask(), layer->Pass(c.pass)->MaskBit());
    EXPECT_EQ(node.GetView(), &own);
    EXPECT_EQ(node.Pass(), layer->Pass(c.pass));
    EXPECT_FALSE(node.OwnsView());
    EXPECT_TRUE(node.hasView && node.needsDepth && node.depthReadable);
    EXPECT_EQ(node.firstBucket, 0u);
    EXPECT_EQ(node.bucketCount, 22u);
    EXPECT_FLOAT_EQ(node.depthBias, 0.0f);
    EXPECT_FLOAT_EQ(node.minimumAngle, 1.5707964f);
    EXPECT_FLOAT_EQ(node.directionalRange, 1000.0f);
    EXPECT_EQ(node.GetDepthTexture(), nullptr);
  }
  // A node that makes its own view registers it and takes it away again.
  const uint32_t views = layer->ViewCount();
  {
    fFragmentRenderNode owner(graph, kFragmentPassMain);
    EXPECT_TRUE(owner.OwnsView());
    ASSERT_NE(owner.GetView(), nullptr);
    EXPECT_EQ(layer->ViewCount(), views + 1);
    EXPECT_EQ(owner.GetView()->KindFlags(), uint32_t(kViewKindMain));
  }
  EXPECT_EQ(layer->ViewCount(), views);
  // A pass the layer lacks is reported and the node draws nothing.
  ReportCapture reports;
  fFragmentRenderNode missing(graph, view, 7);
  EXPECT_EQ(missing.Pass(), nullptr);
  EXPECT_EQ(reports.texts.size(), 1u);
  missing.Render();
  EXPECT_EQ(Count("NodeBegin"), 0u);
}

TEST_F(RenderNode, BucketRangesBeginAndEndThePass) {
  ASSERT_EQ(layer->Pass(kFragmentPassMain)->BucketCount(), 22u);
  const struct {
    uint32_t first, count;
    bool begins, ends;
  } cases[] = {{0, 22, true, true}, {0, 14, true, false}, {14, 8, false, true}, {14, 5, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    // A later node continues what an earlier node of its view began.
    if (c.first) layer->BeginPassDraw(view, layer->Pass(kFragmentPassMain));
    log.events.clear();
    fFragmentRenderNode node(graph, view, kFragmentPassMain);
    node.SetBucketRange(c.first, c.count);
    const uint64_t views = fFrameCountGet(kCountViewsDrawn);
    node.Render();
    EXPECT_EQ(Count("begin 0"), c.begins ? 1u : 0u);
    // The view is drawn once, counted by the node that begins its pass.
    EXPECT_EQ(fFrameCountGet(kCountViewsDrawn) - views, c.begins ? 1u : 0u);
    EXPECT_EQ(Count("end 0"), c.ends ? 1u : 0u);
    EXPECT_EQ(Count("BucketBegin"), c.count);
    EXPECT_EQ(Count("BucketEnd"), c.count);
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events.front(), "NodeBegin");
    EXPECT_EQ(log.events.back(), "NodeEnd");
    EXPECT_EQ(layer->CurrentRenderNode(), nullptr);
    EXPECT_EQ(layer->CurrentRenderView(), nullptr);
    if (!c.ends) layer->EndPassDraw();
  }
  // Continuing a pass nobody began begins it.
  {
    log.events.clear();
    fFragmentRenderNode node(graph, view, kFragmentPassMain);
    node.SetBucketRange(14, 8);
    const uint64_t views = fFrameCountGet(kCountViewsDrawn);
    node.Render();
    EXPECT_EQ(Count("begin 0"), 1u);
    EXPECT_EQ(Count("end 0"), 1u);
    EXPECT_EQ(fFrameCountGet(kCountViewsDrawn) - views, 1u);
  }
  // A depth pass through the view is no view of the scene.
  {
    fFragmentRenderNode node(graph, view, fFragmentRenderNode::kDepthPass);
    const uint64_t views = fFrameCountGet(kCountViewsDrawn);
    node.Render();
    EXPECT_EQ(fFrameCountGet(kCountViewsDrawn), views);
  }
  // Two nodes of one view split the buckets: one begin before the first
  // node's buckets, one end after the second's, every bucket once in order.
  log.events.clear();
  fFragmentRenderNode* first = Node();
  fFragmentRenderNode* second = Node();
  first->SetBucketRange(0, 14);
  second->SetBucketRange(14, 8);
  first->Render();
  second->Render();
  std::vector<std::string> want = {"NodeBegin", "begin 0"};
  for (uint32_t b = 0; b < 22; ++b) {
    if (b == 14) want.insert(want.end(), {"NodeEnd", "NodeBegin"});
    want.insert(want.end(), {"BucketBegin", "bucket " + std::to_string(b), "BucketEnd"});
  }
  want.insert(want.end(), {"end 0", "NodeEnd"});
  EXPECT_EQ(log.events, want);
}

// An ordinary item drawn after a model must not see the model's object
// registers: the node resets them before its buckets.
TEST_F(RenderNode, ObjectRegistersAreResetBeforeTheBuckets) {
  layer->SetObjectRegister(0, {5.0f, 5.0f, 5.0f, 5.0f});
  layer->SetObjectRegister(1, {7.0f, 7.0f, 7.0f, 7.0f});
  layer->SetObjectRegister(2, {9.0f, 9.0f, 9.0f, 9.0f});
  layer->CommitObjectConstants();
  std::vector<std::vector<float>> seen;
  stage->draw = [&](fFragmentPass*, fFragmentBucket*) {
    for (uint32_t r = 0; r < 3; ++r) seen.emplace_back(device->m_vsFloat[r], device->m_vsFloat[r] + 4);
  };
  fFragmentRenderNode* node = Node();
  node->SetBucketRange(0, 1);
  node->Render();
  layer->EndPassDraw();
  const std::vector<std::vector<float>> want = {{1, 1, 1, 1}, {16, 16, 0, 0}, {16, 16, 0, 0}};
  EXPECT_EQ(seen, want);
}

TEST_F(RenderNode, DepthBiasBucketsDrawWithTheLayersStep) {
  fFragmentRenderNode* node = Node();
  node->depthBias = 0.25f;
  node->SetBucketRange(3, 4);
  layer->Pass(kFragmentPassMain)->Bucket(kBucketOpaqueZBias)->SetMode(kBucketModeDepthBias);
  layer->BeginPassDraw(view, layer->Pass(kFragmentPassMain));  // an earlier node's begin
  node->Render();
  ASSERT_EQ(stage->offsets.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const bool biased = 3 + i == kBucketOpaqueZBias;
    EXPECT_FLOAT_EQ(stage->offsets[i], biased ? 0.35f : 0.25f) << i;
    EXPECT_EQ(stage->currentNodes[i], node);
  }
  EXPECT_FLOAT_EQ(view->camera.nearScaleOffset, 0.25f);
  layer->EndPassDraw();
}

TEST_F(RenderNode, GammaWritesOnlyForMainPassesWhenTheGlobalsAskForThem) {
  const struct {
    bool gamma;
    uint32_t pass;
    uint8_t want;
  } cases[] = {{true, kFragmentPassMain, 1},
               {true, kFragmentPassMainHighPrecision, 1},
               {true, kFragmentPassDepth, 0},
               {false, kFragmentPassMain, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gamma) + " " + std::to_string(c.pass));
    // The value lives in the context's global store, which the next layer's
    // draw context reads at construction.
    uint8_t* store = EffectParameterData(layer->GlobalsEffect(), layer->Global(kGUseHardwareGammaWrites));
    ASSERT_NE(store, nullptr);
    const int32_t value = c.gamma ? 1 : 0;
    std::memcpy(store, &value, 4);
    Build({});
    ASSERT_EQ(layer->UseGammaWrites(), value);
    std::vector<uint8_t> seen;
    stage->draw = [&](fFragmentPass*, fFragmentBucket*) { seen.push_back(device->SrgbWrite()); };
    fFragmentRenderNode* node = Node(c.pass);
    node->SetBucketRange(0, 1);
    node->Render();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.want);
    EXPECT_EQ(device->SrgbWrite(), 0);
    layer->EndPassDraw();
  }
}

TEST_F(RenderNode, PrepareFrameMarksTheViewDrawnAndWidensTheShadowCamera) {
  const struct {
    uint8_t wide;
    float fov, want;
  } cases[] = {{0, 0.5f, 0.5f}, {1, 0.5f, 1.5707964f}, {1, 2.0f, 2.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wide) + " " + std::to_string(c.fov));
    fFragmentRenderNode* node = Node();
    view->SetDrawn(false);
    view->camera.fieldOfView = c.fov;
    node->wideAngle = c.wide;
    node->PrepareFrame();
    EXPECT_TRUE(view->Drawn());
    EXPECT_FLOAT_EQ(node->frameCamera.fieldOfView, c.want);
    EXPECT_FLOAT_EQ(view->camera.fieldOfView, c.fov);
  }
}

TEST_F(RenderNode, DepthReadAsTextureMakesOneDepthSubNode) {
  const struct {
    uint32_t index;
    bool made;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    fFragmentRenderNode source(graph, view, kFragmentPassMain);
    source.SetTargetDesc(24, 12, kBack, 4);
    fFragmentRenderNode reader(graph, view, kFragmentPassMain);
    graph->Connect(&source, 0, &reader, c.index);
    fFragmentRenderNode* depth = source.DepthNode();
    ASSERT_EQ(depth != nullptr, c.made);
    if (!depth) continue;
    EXPECT_EQ(depth->Pass(), layer->Pass(kFragmentPassDepth));
    EXPECT_EQ(depth->GetView(), view);
    EXPECT_EQ(depth->RequestedWidth(), 24u);
    EXPECT_EQ(depth->RequestedHeight(), 12u);
    EXPECT_EQ(depth->RequestedFormat(), fFragmentRenderNode::kDepthFormat);
    EXPECT_EQ(depth->RequestedMultisample(), 0u);  // never multisampled
    EXPECT_EQ(depth->clearFlags, kClearAll);
    EXPECT_EQ(depth->clearFloat, 1);
    for (float f : depth->clearColour) EXPECT_FLOAT_EQ(f, 2000.0f);
    EXPECT_FLOAT_EQ(depth->clearDepth, 1.0f);
    ASSERT_EQ(source.Children().Count(), 1u);
    EXPECT_EQ(source.Children()[0], depth);
    // A second reader shares it; it goes with the last link.
    fFragmentRenderNode other(graph, view, kFragmentPassMain);
    graph->Connect(&source, 0, &other, 2);
    EXPECT_EQ(source.DepthNode(), depth);
    EXPECT_EQ(source.DepthReferences(), 2u);
    graph->Disconnect(&source, 0, &other, 2);
    EXPECT_EQ(source.DepthNode(), depth);
    graph->Disconnect(&source, 0, &reader, c.index);
    EXPECT_EQ(source.DepthNode(), nullptr);
    EXPECT_EQ(source.Children().Count(), 0u);
  }
}

TEST_F(RenderNode, HooksAndLentBindingsRunAroundTheDrawing) {
  std::vector<std::string>& events = log.events;
  fFragmentRenderNode* lender = Node();
  fFragmentRenderNode* borrower = Node();
  lender->SetBucketRange(0, 1);
  borrower->SetBucketRange(1, 21);
  const float black[4] = {0, 0, 0, 1};
  lender->SetClear(kClearAll, black, 1.0f, 0);
  RecordingHook hook("hook", events);
  ASSERT_TRUE(lender->AddRenderHook(&hook));
  borrower->Borrow(lender);
  EXPECT_EQ(lender->borrower, borrower);
  graph->Connect(lender, 1, borrower, 1);
  graph->Connect(lender, 0, borrower, 0);
  graph->SetFinalNode(borrower, nullptr);
  RunFrame();
  EXPECT_NE(hook.targets.colour, nullptr);
  EXPECT_EQ(hook.targets.colour, lender->ColourSurface());
  EXPECT_EQ(hook.targets.depth, lender->DepthSurface());
  std::vector<std::string> hooks;
  for (const std::string& e : events)
    if (e.rfind("hook ", 0) == 0 || e == "NodeBegin" || e == "NodeEnd") hooks.push_back(e);
  const std::vector<std::string> want = {
      // The lender's own drawing.
      "hook BeforeRender", "hook BeforeDraw", "hook BeforeBuckets", "NodeBegin", "NodeEnd", "hook AfterBuckets",
      "hook AfterDraw", "hook AfterRender",
      // The borrower applies the lent bindings and withdraws them as the last.
      "hook BeforeBuckets", "NodeBegin", "NodeEnd", "hook AfterBuckets", "hook Withdrawn"};
  EXPECT_EQ(hooks, want);
  // A lender going away leaves the borrower nothing to apply.
  for (auto it = nodes.begin(); it != nodes.end(); ++it)
    if (*it == lender) {
      nodes.erase(it);
      break;
    }
  delete lender;
  events.clear();
  borrower->BeforeRender(borrower);
  borrower->AfterRender(borrower);
  EXPECT_TRUE(events.empty());
}

TEST_F(RenderNode, SceneTextureNodeLinksAndPublishesItsSources) {
  auto* stn = Node<fFragmentSceneTextureNode>();
  ASSERT_NE(stn->SceneColourTexture(), nullptr);
  ASSERT_NE(stn->SceneDepthTexture(), nullptr);
  ASSERT_NE(stn->SceneTexturesAvailable(), nullptr);
  EXPECT_EQ(stn->InputCount(), 4u);

  // Drawing before its sources exist: nothing is available.
  uint8_t* available = EffectParameterData(layer->GlobalsEffect(), stn->SceneTexturesAvailable());
  ASSERT_NE(available, nullptr);
  const int32_t one = 1;
  std::memcpy(available, &one, 4);
  stn->BeforeRender(stn);
  EXPECT_EQ(Int(stn->SceneTexturesAvailable()), 0);
  EXPECT_EQ(Object(stn->SceneColourTexture()), nullptr);
  // Another node drawing takes the flag down too.
  std::memcpy(available, &one, 4);
  stn->BeforeRender(Node());
  EXPECT_EQ(Int(stn->SceneTexturesAvailable()), 0);

  // Attached to one source (with an intermediate node, then without).
  fFragmentRenderNode* main = Node(kFragmentPassMain, 20, 10);
  auto* between = new fFragmentCopyNode(graph, layer);
  nodes.push_back(between);
  for (fFragmentNode* intermediate : {static_cast<fFragmentNode*>(between), static_cast<fFragmentNode*>(nullptr)}) {
    SCOPED_TRACE(intermediate ? "intermediate" : "direct");
    stn->AttachToNode(main, intermediate);
    EXPECT_EQ(stn->ColourSource(), main);
    EXPECT_EQ(stn->DepthSource(), main);
    EXPECT_EQ(main->borrower, stn);
    auto input = [](fFragmentNode* n, uint32_t i) { return std::make_pair(n->Input(i).source, n->Input(i).row); };
    EXPECT_EQ(input(stn, 0), std::make_pair(static_cast<fFragmentNode*>(main), 0u));
    EXPECT_EQ(input(stn, 1), std::make_pair(static_cast<fFragmentNode*>(main), 1u));
    EXPECT_EQ(input(stn, 3), std::make_pair(static_cast<fFragmentNode*>(main), 0u));
    if (intermediate) {
      EXPECT_EQ(input(stn, 2), std::make_pair(intermediate, 1u));
      EXPECT_EQ(input(intermediate, 2), std::make_pair(static_cast<fFragmentNode*>(main), 1u));
      EXPECT_EQ(input(intermediate, 3), std::make_pair(static_cast<fFragmentNode*>(main), 0u));
      EXPECT_EQ(intermediate->RequestedWidth(), 20u);
    } else {
      EXPECT_EQ(input(stn, 2), std::make_pair(static_cast<fFragmentNode*>(main), 1u));
    }
    EXPECT_EQ(stn->RequestedWidth(), 20u);
    EXPECT_EQ(stn->RequestedHeight(), 10u);
    EXPECT_NE(main->DepthNode(), nullptr);  // its depth is read as a texture

    stn->Detach();
    EXPECT_EQ(main->Outputs(0).Count(), 0u);
    EXPECT_EQ(main->Outputs(1).Count(), 0u);
    for (uint32_t i = 0; i < stn->InputCount(); ++i) EXPECT_EQ(stn->Input(i).source, nullptr) << i;
    EXPECT_EQ(main->DepthNode(), nullptr);
    EXPECT_EQ(main->borrower, nullptr);
    EXPECT_EQ(stn->ColourSource(), nullptr);
  }
}

TEST_F(RenderNode, SceneTextureNodeForgetsASourceDeletedWithoutDetach) {
  auto* stn = Node<fFragmentSceneTextureNode>();
  fFragmentRenderNode* depth = Node(kFragmentPassMain, 20, 10);
  fFragmentRenderNode* colour = Node(kFragmentPassMain, 20, 10);
  stn->Attach(depth, colour, colour, nullptr);
  ASSERT_EQ(stn->ColourSource(), colour);
  ASSERT_EQ(colour->borrower, stn);
  nodes.erase(std::find(nodes.begin(), nodes.end(), colour));
  delete colour;
  EXPECT_EQ(stn->ColourSource(), nullptr);
  EXPECT_EQ(stn->DepthSource(), depth);
  // Drawing publishes nothing, lets go of the live source and reads no lent bindings.
  stn->BeforeRender(stn);
  EXPECT_EQ(Int(stn->SceneTexturesAvailable()), 0);
  EXPECT_EQ(Object(stn->SceneColourTexture()), nullptr);
  stn->AfterRender(stn);
  EXPECT_EQ(stn->DepthSource(), nullptr);
  EXPECT_EQ(depth->Outputs(0).Count(), 0u);
  for (uint32_t i = 0; i < stn->InputCount(); ++i) EXPECT_EQ(stn->Input(i).source, nullptr) << i;
}

// A constant red, the effect of the frame's one item.
const char kRedEffect[] = R"(float4 c_colour = 1 0 0 1
vertexshader VS
vs_2_0
dcl_position v0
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

// A fragment object whose quad covers the left half of the target.
class LeftHalfObject final : public fFragmentObject {
 public:
  using fFragmentObject::fFragmentObject;
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice* device) override {
    const f3dVertexElement elements[1] = {{kF3dFormatR32G32B32f_In32, "position", 0}};
    f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 1, 0, -1);
    ASSERT_NE(declaration, nullptr);
    auto* v = static_cast<float*>(device->LockDynamicVertices(0, declaration, 4));
    ASSERT_NE(v, nullptr);
    const float quad[12] = {-1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, -1, 0.5f};
    std::memcpy(v, quad, sizeof quad);
    device->UnlockDynamicVertices(0);
    device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    declaration->Release();
  }
};

// One frame: the main node clears blue and its one item (a Geometry-stage
// object) fills the left half red; the scene texture node's stage reads
// "gSceneColourTexture" and writes (source blue, source red, 0) over its
// whole target; the copy node scales the 16 x 8 result onto the 32 x 16 back
// buffer.
TEST_F(RenderNode, FrameWithSceneTextureAndCopyNodesDrawsTheExpectedImage) {
  Build({{"red", kRedEffect}});
  fNameTable* names = SharedNameTable();
  const fName redName = names->Intern("red", names->Hash("red"), false);
  f3dxEffect* redEffect = layer->FindEffect(redName);
  ASSERT_NE(redEffect, nullptr);
  fFragmentGeometryStage geometry(layer, device);
  fFragmentPass* mainPass = layer->Pass(kFragmentPassMain);
  auto* instance = new fFragmentMaterialInstance(layer);
  auto* binding = new fFragmentPassBinding(mainPass->Bucket(kBucketOpaque));
  binding->SetEffect(redEffect);
  binding->SetEffectPassCount(1);
  instance->SetBinding(kFragmentPassMain, binding);
  LeftHalfObject object(&geometry);
  object.SetMaterialInstance(instance);
  instance->Release();
  auto* client = new fFragmentPassClient(layer, kFragmentPassMain);
  object.SetPassClient(kFragmentPassMain, client);
  client->Release();

  fFragmentUtils* utils = layer->Utils();
  ASSERT_NE(utils->Effect(), nullptr);
  fFragmentRenderNode* main = Node(kFragmentPassMain, 16, 8);
  main->SetBucketRange(0, 14);
  const float blue[4] = {0, 0, 1, 1};
  main->SetClear(kClearAll, blue, 1.0f, 0);
  auto* stn = Node<fFragmentSceneTextureNode>(kFragmentPassMain, 16, 8);
  stn->SetBucketRange(14, 5);
  stn->AttachToNode(main, nullptr);
  auto* copy = new fFragmentCopyNode(graph, layer);
  nodes.push_back(copy);
  copy->SetTargetDesc(kWidth, kHeight, kBack, 0);
  graph->Connect(stn, 1, copy, fFragmentCopyNode::kSourceInput);
  graph->SetFinalNode(copy, device->BackBuffer());

  int32_t availableWhileDrawn = -1;
  void* depthWhileDrawn = nullptr;
  stage->draw = [&](fFragmentPass* pass, fFragmentBucket* bucket) {
    if (pass->Index() != kFragmentPassMain) return;
    f3dSurface* target = graph->CurrentColourTarget();
    if (bucket->Index() == kBucketScreenDistortionSecondPass) {
      availableWhileDrawn = Int(stn->SceneTexturesAvailable());
      depthWhileDrawn = Object(stn->SceneDepthTexture());
      auto* scene = static_cast<f3dTexture*>(Object(stn->SceneColourTexture()));
      const float dotR[4] = {0, 0, 1, 0}, dotG[4] = {1, 0, 0, 0}, dotB[4] = {0, 0, 0, 0}, dotA[4] = {0, 0, 0, 1};
      EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotR), dotR);
      EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotG), dotG);
      EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotB), dotB);
      EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsDotA), dotA);
      EXPECT_TRUE(utils->Copy(scene, target, kUtilsDot));
    }
  };
  layer->EndFrame();
  EXPECT_TRUE(view->Drawn());
  ASSERT_TRUE(geometry.AddToView(view, &object, ~0u));
  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();
  device->EndScene();
  names->Release(redName);
  EXPECT_EQ(availableWhileDrawn, 1);
  ASSERT_NE(main->GetDepthTexture(), nullptr);
  EXPECT_EQ(depthWhileDrawn, main->GetDepthTexture());
  EXPECT_EQ(Int(stn->SceneTexturesAvailable()), 0);  // withdrawn after drawing
  EXPECT_EQ(Object(stn->SceneColourTexture()), nullptr);
  EXPECT_EQ(Count("begin 0"), 1u);
  EXPECT_EQ(Count("end 0"), 0u);  // buckets 19 to 21 are nobody's

  // The depth sub-node's R32F texture holds its clear value.
  f3dSurface* depthLevel = main->GetDepthTexture()->GetSurface(0, 0);
  ASSERT_NE(depthLevel, nullptr);
  std::vector<d3d9Colour> depths;
  UINT dw = 0, dh = 0;
  ASSERT_TRUE(d3d9ReadSurfaceColours(depthLevel->Surface(), depths, dw, dh));
  depthLevel->Release();
  ASSERT_EQ(dw * dh, 16u * 8);
  for (const d3d9Colour& d : depths) ASSERT_FLOAT_EQ(d.r, 2000.0f);

  // The 16 x 8 image: green (red read as blue) left, red (blue) right;
  // scaled up bilinearly with texel centres at (x + 0.5) / 2 - 0.5.
  const float green[3] = {0, 255, 0}, red[3] = {255, 0, 0};
  const std::vector<uint8_t> rgba = BackBuffer();
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float s = std::clamp((float(x) + 0.5f) / 2.0f - 0.5f, 0.0f, 15.0f);
      const int s0 = int(std::floor(s)), s1 = std::min(s0 + 1, 15);
      const float f = s - float(s0);
      const Pixel got = At(rgba, x, y, kWidth);
      for (int k = 0; k < 3; ++k) {
        const float a = s0 < 8 ? green[k] : red[k], b = s1 < 8 ? green[k] : red[k];
        ASSERT_NEAR(got[k], a + (b - a) * f, 2.0f) << x << "," << y << " channel " << k;
      }
    }
}

}  // namespace
