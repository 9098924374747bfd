// The landscape stage in whole frames on the software device: a piece drawn
// through its tree ranges with its material, pixels read back; culling by
// the frustum; the level of detail falling back to a loaded one; an instance
// behind an occluder dropped the frame after its query saw no pixels.
#include "res/frLandscape/fFragmentLandscapeStage.h"

#include <unistd.h>

#include <fstream>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/fName.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/device_fixture.h"
#include "tools/landscapewriter/LandscapeWriter.h"

using namespace landscapewriter;

namespace {

// Writes the position as given: the quads below are in clip space. Sets
// its own states, as a material does, so the hulls' leave nothing behind.
const char kRedEffect[] = R"(float4 c_colour = 1 0 0 1
blendstate Opaque
  writemask0 15
end
depthstencilstate Test
  depth true
  depthwrite true
  depthfunc 3
end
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
  blend Opaque
  depthstencil Test
  shaders VS PS
  psfloat 0 c_colour
end
)";

// Props: each vertex is turned by the prop's quaternion (texcoord7) and
// moved to its position (texcoord6), then taken through the object's world
// and view-projection (c8-c11). A prop drawn alone reads no stream for
// them: the default attribute (0, 0, 0, 1) turns and moves nothing, and the
// world matrix carries the prop's own frame.
const char kPropEffect[] = R"(float4 c_colour = 1 0 0 1
blendstate Opaque
  writemask0 15
end
depthstencilstate Test
  depth true
  depthwrite true
  depthfunc 3
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord6 v1
dcl_texcoord7 v2
mul r0.xyz, v2.yzxw, v0.zxyw
mad r0.xyz, v2.zxyw, -v0.yzxw, r0
mad r0.xyz, v2.w, v0, r0
mul r1.xyz, v2.yzxw, r0.zxyw
mad r1.xyz, v2.zxyw, -r0.yzxw, r1
add r1.xyz, r1, r1
add r1.xyz, r1, v0
add r1.xyz, r1, v1
mov r1.w, v0.w
dp4 oPos.x, r1, c8
dp4 oPos.y, r1, c9
dp4 oPos.z, r1, c10
dp4 oPos.w, r1, c11
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  blend Opaque
  depthstencil Test
  shaders VS PS
  psfloat 0 c_colour
end
)";

class LandscapeStage : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"red", kRedEffect}, {"prop", kPropEffect}});
    ASSERT_NE(layer, nullptr);
    InitSharedNameTable();
    fResInitialise();
    ASSERT_TRUE(RegisterLandscapeType(device));
    host = dir / "land";
    std::filesystem::create_directories(host);
    std::string kit = "C:" + host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
    graph = layer->DefaultGraph();
    view = new fFragmentView(graph);
    view->camera.dirty = f3dxCamera::kDirtyAll;
    view->camera.nearDistance = 0.1f, view->camera.farDistance = 100.0f;
    view->camera.fieldOfView = 1.0f, view->camera.aspect = 2.0f;
    stage = new fFragmentLandscapeStage(layer);
    node = new fFragmentRenderNode(graph, view, kFragmentPassMain);
    node->SetTargetDesc(kWidth, kHeight, kF3dFormatB8G8R8A8un_In8, 0);
    node->SetBucketRange(0, layer->Pass(kFragmentPassMain)->BucketCount());
    const float blue[4] = {0, 0, 1, 1};
    node->SetClear(kClearAll, blue, 1.0f, 0);
    graph->SetFinalNode(node, device->BackBuffer());
    names = SharedNameTable();
    redName = names->Intern("red", names->Hash("red"), false);
    red = layer->FindEffect(redName);
    ASSERT_NE(red, nullptr);
    material = new fFragmentMaterialInstance(layer);
    auto* binding = new fFragmentPassBinding(layer->Pass(kFragmentPassMain)->Bucket(kBucketOpaque));
    binding->SetEffect(red);
    binding->SetEffectPassCount(1);
    material->SetBinding(kFragmentPassMain, binding);
  }
  void TearDown() override {
    Unload();
    if (material) material->Release();
    delete node;
    delete stage;
    delete view;
    if (names) names->Release(redName);
    UnregisterLandscapeType();
    fResShutdown();
    ReleaseSharedNameTable();
    DeviceLayer::TearDown();
  }

  // Piece 0 spans the left half of clip space at depth 0.5; its box lies
  // ahead of the camera (z 1..3). Its levels name geometry items 0 (up to
  // distance `near`) and 1; items listed in `loaded` have their block.
  // Item k's tree is one node over indices [0, 4) of the left-half strip.
  fLandscape* Load(const std::vector<uint16_t>& loaded, float nearLimit = 1000.0f, float boxZ = 1.0f,
                   uint16_t rangeEnd = 4) {
    Landscape l;
    l.pieces = {{{-1, -1, boxZ}, {1, 1, boxZ + 2}, {{0, nearLimit}, {1, 1000.0f}}}};
    l.declarations = {{{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}}};
    l.geometryTableCount = 2;
    for (uint16_t id : loaded) {
      GeometryBlock g;
      g.itemIds = {id};
      TreeNode root{{-1, -1, boxZ}, {1, 1, boxZ + 2}, 0, rangeEnd, rangeEnd, {}};
      g.trees = {{root}};
      g.leading = leading;
      g.indices = {0, 1, 2, 3};
      g.vertices = {-1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, -1, 0.5f};
      l.geometry.push_back(g);
    }
    // Group 0: the hull, a full-screen quad at depth 0.5 (for queries).
    l.regions = {{"far", true, {{1, 0, 0, -1000}}}, {"all", true, {{}}}};
    l.groups = {{"hull", true, 0, 2}};
    l.indices0 = {0, 1, 2, 3};
    l.vertices0 = {-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1};
    fLandscape* land = LoadLandscape(l);
    if (!land) return nullptr;
    RenderBindingBlock* block = RenderBindingBlock::Create(1);
    block->Set(0, material);
    instance->SetBindingBlock(block);
    block->Release();
    return land;
  }
  // Writes and loads the landscape and places an instance of it.
  fLandscape* LoadLandscape(const Landscape& l) {
    std::string error;
    std::vector<overlaywriter::OutFile> files;
    EXPECT_TRUE(overlaywriter::Build(LandscapeOverlay(Write(l), "land"), files, &error)) << error;
    for (const auto& file : files) {
      std::ofstream out(host / ("land" + file.suffix), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
    }
    g_fResManager->Lock();
    overlay = fResCreateOverlay(fString("land"), nullptr);
    overlay->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    handle = new fResHandle("land:landscape", overlay);
    auto* land = static_cast<fLandscape*>(handle->Data());
    if (land) instance = new fLandscapeInstance(nullptr, land);
    return land;
  }
  void Unload() {
    delete instance;
    instance = nullptr;
    delete handle;
    handle = nullptr;
    if (!overlay) return;
    g_fResManager->Lock();
    overlay->Unload();
    g_fResManager->Unlock();
    overlay->Release();
    overlay = nullptr;
  }
  void RunFrame() {
    ASSERT_TRUE(device->BeginScene());
    layer->RunFrame();
    device->EndScene();
  }
  // The box of the red pixels with columns in [x0, x1): width and height in
  // pixels, 0 x 0 when there are none, and its centre column.
  struct Box {
    int width, height;
    float centre;
  };
  Box RedBox(uint32_t x0 = 0, uint32_t x1 = kWidth) {
    const std::vector<uint8_t> rgba = BackBuffer();
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        const uint8_t* p = &rgba[4 * (y * kWidth + x)];
        if (p[0] > 200 && p[2] < 50)
          left = std::min(left, int(x)), right = std::max(right, int(x)), top = std::min(top, int(y)),
          bottom = std::max(bottom, int(y));
      }
    if (right < 0) return {0, 0, -1};
    return {right - left + 1, bottom - top + 1, (left + right + 1) * 0.5f};
  }
  // Red pixels of the back buffer in the left and right halves.
  std::pair<int, int> RedPixels() {
    const std::vector<uint8_t> rgba = BackBuffer();
    int left = 0, right = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgba[4 * (y * kWidth + x)];
        if (p[0] > 200 && p[2] < 50) (x < kWidth / 2 ? left : right)++;
      }
    return {left, right};
  }

  std::filesystem::path host;
  fFragmentRenderGraph* graph = nullptr;
  fFragmentView* view = nullptr;
  fFragmentLandscapeStage* stage = nullptr;
  fFragmentRenderNode* node = nullptr;
  fNameTable* names = nullptr;
  fName redName{};
  f3dxEffect* red = nullptr;
  fFragmentMaterialInstance* material = nullptr;
  fResOverlay* overlay = nullptr;
  fResHandle* handle = nullptr;
  fLandscapeInstance* instance = nullptr;
  // The leading area of every geometry block Load and LoadProps write.
  std::vector<uint8_t> leading;
};

TEST_F(LandscapeStage, APieceInViewIsDrawnThroughItsTreeRangesWithItsMaterial) {
  fLandscape* land = Load({0, 1});
  ASSERT_NE(land, nullptr);
  layer->EndFrame();
  ASSERT_TRUE(stage->Submit(view, instance, nullptr, 0, 7));
  RunFrame();
  fFragmentPortalViewData* data = stage->ViewData(view);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->visible.Count(), 1u);
  EXPECT_EQ(data->visible[0].rangeCount, 1u);
  EXPECT_EQ(data->visible[0].ranges[0][0], 0);
  EXPECT_EQ(data->visible[0].ranges[0][1], 4);
  const auto [left, right] = RedPixels();
  EXPECT_EQ(left, int(kWidth / 2 * kHeight));
  EXPECT_EQ(right, 0);
  // The byte-normal decode is undone after the pieces.
  const Vec4& c0 = layer->DrawContext().ObjectRegisters()[0];
  EXPECT_EQ(c0.z, 1.0f);
  EXPECT_EQ(c0.w, 0.0f);
}

// After a leading area of any length a geometry block's items and trees lie
// at any byte: the piece is culled, walked and drawn as when they are aligned.
TEST_F(LandscapeStage, APieceDrawsWhateverLengthItsBlocksLeadingAreaHas) {
  for (size_t length : {1, 2, 3}) {
    SCOPED_TRACE(length);
    leading.assign(length, 0xA5);
    ASSERT_NE(Load({0, 1}), nullptr);
    layer->EndFrame();
    ASSERT_TRUE(instance->SubmitToView(view, nullptr, 0));
    RunFrame();
    ASSERT_EQ(stage->ViewData(view)->visible.Count(), 1u);
    EXPECT_EQ(stage->ViewData(view)->visible[0].ranges[0][1], 4);
    EXPECT_EQ(RedPixels(), std::make_pair(int(kWidth / 2 * kHeight), 0));
    Unload();
  }
}

TEST_F(LandscapeStage, RangesOutsideTheIndexBufferOrTooShortForATriangleDrawNothing) {
  for (uint16_t end : {uint16_t(9), uint16_t(2)}) {
    ASSERT_NE(Load({0, 1}, 1000.0f, 1.0f, end), nullptr);
    layer->EndFrame();
    ASSERT_TRUE(instance->SubmitToView(view, nullptr, 0));
    RunFrame();
    ASSERT_EQ(stage->ViewData(view)->visible.Count(), 1u) << end;
    EXPECT_EQ(stage->ViewData(view)->visible[0].ranges[0][1], end);
    EXPECT_EQ(RedPixels(), std::make_pair(0, 0)) << end;
    Unload();
  }
}

TEST_F(LandscapeStage, APieceBehindTheCameraIsCulledAndDrawsNothing) {
  ASSERT_NE(Load({0, 1}, 1000.0f, -5.0f), nullptr);
  layer->EndFrame();
  ASSERT_TRUE(stage->Submit(view, instance, nullptr, 0, 0));
  RunFrame();
  EXPECT_EQ(stage->ViewData(view)->visible.Count(), 0u);
  EXPECT_EQ(RedPixels(), std::make_pair(0, 0));
}

TEST_F(LandscapeStage, AnUnloadedNearestLevelFallsBackToTheNextLoadedOneOrNothing) {
  struct Case {
    std::vector<uint16_t> loaded;
    int geometryId;  // the item drawn, -1 none
  } cases[] = {{{0, 1}, 0}, {{1}, 1}, {{}, -1}};
  for (const Case& c : cases) {
    fLandscape* land = Load(c.loaded, 1000.0f);
    ASSERT_NE(land, nullptr);
    layer->EndFrame();
    ASSERT_TRUE(stage->Submit(view, instance, nullptr, 0, 0));
    RunFrame();
    fFragmentPortalViewData* data = stage->ViewData(view);
    if (c.geometryId < 0) {
      EXPECT_EQ(data->visible.Count(), 0u);
      EXPECT_EQ(RedPixels().first, 0);
    } else {
      ASSERT_EQ(data->visible.Count(), 1u) << c.geometryId;
      EXPECT_EQ(data->visible[0].geometry->id, c.geometryId);
      EXPECT_EQ(data->visible[0].level->geometryId, uint32_t(c.geometryId));
      EXPECT_GT(RedPixels().first, 0);
    }
    Unload();
  }
}

TEST_F(LandscapeStage, AnInstanceBehindAnOccluderStopsDrawingTheFrameAfterItsQuerySawNoPixels) {
  ASSERT_NE(Load({0, 1}), nullptr);
  ASSERT_TRUE(stage->Hulls().Ready());
  fFragmentOcclusionQuery q(instance, device, 0, 0);
  const float blue[4] = {0, 0, 1, 1};
  struct Frame {
    float occluderDepth;  // the depth the frame starts from: 0.25 hides the hull
    bool listed;          // the instance's piece among the visible ones
    bool red;
  } frames[] = {{0.25f, true, false}, {1.0f, false, false}, {1.0f, true, true}};
  // Frame 0 draws the piece (no query issued yet) but the occluder hides it.
  for (const Frame& f : frames) {
    node->SetClear(kClearAll, blue, f.occluderDepth, 0);
    layer->EndFrame();
    q.Prepare(view, view->camera);
    ASSERT_TRUE(instance->SubmitToView(view, &q, 0));
    EXPECT_EQ(stage->ViewData(view)->queries.Count(), 1u);
    RunFrame();
    q.Resolve();
    const int frame = int(&f - frames);
    EXPECT_EQ(stage->ViewData(view)->visible.Count(), f.listed ? 1u : 0u) << frame;
    EXPECT_EQ(RedPixels().first > 0, f.red) << frame;
  }
}

TEST_F(LandscapeStage, ACameraInsideTheRegionDrawsWithoutAQueryEveryFrame) {
  ASSERT_NE(Load({0, 1}), nullptr);
  fFragmentOcclusionQuery q(instance, device, 1, 0);  // region 1 holds everything
  const float blue[4] = {0, 0, 1, 1};
  for (int frame = 0; frame < 3; ++frame) {
    // The occluder would hide a hull; with no query the piece stays listed.
    node->SetClear(kClearAll, blue, frame == 0 ? 0.25f : 1.0f, 0);
    layer->EndFrame();
    q.Prepare(view, view->camera);
    ASSERT_TRUE(instance->SubmitToView(view, &q, 0));
    RunFrame();
    q.Resolve();
    EXPECT_EQ(stage->ViewData(view)->queries.Count(), 0u) << frame;
    EXPECT_EQ(stage->ViewData(view)->visible.Count(), 1u) << frame;
    EXPECT_EQ(RedPixels().first > 0, frame > 0) << frame;
  }
}

TEST_F(LandscapeStage, AViewWithoutTheStageRefusesSubmissions) {
  ASSERT_NE(Load({0, 1}), nullptr);
  delete stage;
  stage = nullptr;
  EXPECT_FALSE(instance->SubmitToView(view, nullptr, 0));
  EXPECT_FALSE(instance->SubmitToView(nullptr, nullptr, 0));
}

TEST_F(LandscapeStage, PiecesOfDifferentBucketsAreEachDrawnInTheirOwn) {
  // Piece 0 (left half) takes the opaque material, piece 1 (right half) one
  // in the post-opaque bucket.
  Landscape l;
  l.pieces = {{{-1, -1, 1}, {1, 1, 3}, {{0, 1000.0f}}}, {{-1, -1, 1}, {1, 1, 3}, {{1, 1000.0f}}}};
  l.declarations = {{{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}}};
  l.geometryTableCount = 2;
  const std::vector<float> halves[2] = {{-1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, -1, 0.5f},
                                        {0, 1, 0.5f, 1, 1, 0.5f, 0, -1, 0.5f, 1, -1, 0.5f}};
  for (uint16_t id = 0; id < 2; ++id) {
    GeometryBlock g;
    g.itemIds = {id};
    g.trees = {{TreeNode{{-1, -1, 1}, {1, 1, 3}, 0, 4, 4, {}}}};
    g.indices = {0, 1, 2, 3};
    g.vertices = halves[id];
    l.geometry.push_back(g);
  }
  ASSERT_NE(LoadLandscape(l), nullptr);
  auto* post = new fFragmentMaterialInstance(layer);
  auto* binding = new fFragmentPassBinding(layer->Pass(kFragmentPassMain)->Bucket(kBucketOpaquePost));
  binding->SetEffect(red);
  binding->SetEffectPassCount(1);
  post->SetBinding(kFragmentPassMain, binding);
  RenderBindingBlock* block = RenderBindingBlock::Create(2);
  block->Set(0, material);
  block->Set(1, post);
  post->Release();
  instance->SetBindingBlock(block);
  block->Release();

  layer->EndFrame();
  ASSERT_TRUE(instance->SubmitToView(view, nullptr, 0));
  RunFrame();
  EXPECT_EQ(stage->ViewData(view)->visible.Count(), 2u);
  EXPECT_EQ(RedPixels(), std::make_pair(int(kWidth / 2 * kHeight), int(kWidth / 2 * kHeight)));
}

// Props: chunk item 0 of a landscape without pieces, its material the
// binding block's entry 0 (no pieces before it). Geometry 2 is a bar 2 wide
// and 0.5 high about the prop's origin, geometry 3 the same bar standing up;
// at distance 3 ahead of the camera a lying bar is about 10 x 2 pixels.
class LandscapeProps : public LandscapeStage {
 protected:
  void SetUp() override {
    LandscapeStage::SetUp();
    propName = names->Intern("prop", names->Hash("prop"), false);
    f3dxEffect* effect = layer->FindEffect(propName);
    ASSERT_NE(effect, nullptr);
    propMaterial = new fFragmentMaterialInstance(layer);
    auto* binding = new fFragmentPassBinding(layer->Pass(kFragmentPassMain)->Bucket(kBucketOpaque));
    binding->SetEffect(effect);
    binding->SetEffectPassCount(1);
    propMaterial->SetBinding(kFragmentPassMain, binding);
  }
  void TearDown() override {
    Unload();
    if (propMaterial) propMaterial->Release();
    if (names) names->Release(propName);
    LandscapeStage::TearDown();
  }
  fLandscape* LoadProps(const std::vector<PropInstance>& props, std::vector<Level> levels = {{2, 1000.0f}},
                        const std::vector<uint16_t>& loaded = {2, 3}) {
    Landscape l;
    l.declarations = {{{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}}};
    l.geometryTableCount = 4;
    for (uint16_t id : loaded) {
      GeometryBlock g;
      g.itemIds = {id};
      g.trees = {{TreeNode{{-1, -1, -1}, {1, 1, 1}, 0, 4, 4, {}}}};
      g.leading = leading;
      g.indices = {0, 1, 2, 3};
      g.vertices = id == 2 ? std::vector<float>{-1, 0.25f, 0, 1, 0.25f, 0, -1, -0.25f, 0, 1, -0.25f, 0}
                           : std::vector<float>{-0.25f, 1, 0, 0.25f, 1, 0, -0.25f, -1, 0, 0.25f, -1, 0};
      l.geometry.push_back(g);
    }
    Prop prop;
    prop.levels = std::move(levels);
    prop.instances = props;
    l.chunks = {{{}, {prop}}};
    l.chunkTableCount = 1;
    fLandscape* land = LoadLandscape(l);
    if (!land) return nullptr;
    RenderBindingBlock* block = RenderBindingBlock::Create(1);
    block->Set(0, propMaterial);
    instance->SetBindingBlock(block);
    block->Release();
    return land;
  }
  // One frame with the instance submitted; the device's draw count in it.
  uint32_t DrawFrame() {
    layer->EndFrame();
    EXPECT_TRUE(instance->SubmitToView(view, nullptr, 0));
    d3d9DeviceStats before{}, after{};
    d3d9GetStats(device->Device(), &before);
    RunFrame();
    d3d9GetStats(device->Device(), &after);
    return after.drawCalls - before.drawCalls;
  }

  fName propName{};
  fFragmentMaterialInstance* propMaterial = nullptr;

  // A lying prop on the left and a standing one on the right, drawn together
  // in `draws` device draws.
  void ExpectGroup(uint32_t draws);
};

constexpr int16_t kTurn = 23170;  // sin 45 degrees: (0, 0, kTurn, kTurn) turns 90 degrees about z

TEST_F(LandscapeProps, APropAloneStandsAtItsPositionTurnedByItsQuaternion) {
  struct Case {
    const char* what;
    PropInstance prop;
    bool wide;      // the bar lies (wider than high) or stands
    float centre;   // its centre column; -1: culled, nothing drawn
    bool turnedInstance = false;  // the landscape instance turned 90 degrees about z
  } cases[] = {
      {"unturned at the centre", {{0, 0, 3}, {0, 0, 0, 32767}}, true, 16},
      {"turned 90 degrees", {{0, 0, 3}, {0, 0, kTurn, kTurn}}, false, 16},
      {"moved right", {{1.5f, 0, 3}, {0, 0, 0, 32767}}, true, 23.3f},
      {"behind the camera", {{0, 0, -5}, {0, 0, 0, 32767}}, true, -1},
      // The prop's frame goes before the instance's: its place turns too.
      {"moved right in a turned instance", {{0.5f, 0, 3}, {0, 0, 0, 32767}}, false, 16, true},
  };
  for (const Case& c : cases) {
    ASSERT_NE(LoadProps({c.prop}), nullptr) << c.what;
    if (c.turnedInstance) {
      const float turned[3][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
      std::memcpy(instance->rotation, turned, sizeof turned);
    }
    const uint32_t draws = DrawFrame();
    const Box box = RedBox();
    if (c.centre < 0) {
      EXPECT_EQ(stage->ViewData(view)->props.Count(), 0u) << c.what;
      EXPECT_EQ(box.width, 0) << c.what;
    } else {
      EXPECT_EQ(stage->ViewData(view)->props.Count(), 1u) << c.what;
      EXPECT_EQ(draws, 1u) << c.what;
      EXPECT_EQ(box.width > 2 * box.height, c.wide) << c.what << " " << box.width << " x " << box.height;
      EXPECT_EQ(box.height > 2 * box.width, !c.wide) << c.what << " " << box.width << " x " << box.height;
      EXPECT_NEAR(box.centre, c.centre, 1.0f) << c.what;
    }
    Unload();
  }
}

TEST_F(LandscapeProps, APropDrawsWhateverLengthItsGeometryBlocksLeadingAreaHas) {
  leading = {1, 2, 3, 4, 5};
  ASSERT_NE(LoadProps({{{0, 0, 3}, {0, 0, 0, 32767}}}), nullptr);
  EXPECT_EQ(DrawFrame(), 1u);
  const Box box = RedBox();
  EXPECT_GT(box.width, 2 * box.height);
  EXPECT_NEAR(box.centre, 16, 1.0f);
}

TEST_F(LandscapeProps, AGroupOfPropsIsOneInstancedDrawEachPropPlacedAndTurned) {
  ASSERT_EQ(device->Caps().vertexShader30, 1);
  ExpectGroup(1);
}

// Without hardware instancing the device draws the group once per instance,
// moving the instance stream along: the props stand where they did.
class LandscapePropsModel2 : public LandscapeProps {
 protected:
  void SetUp() override {
    d3d9SetCapsEdit(d3d9ReportShaderModel2);
    LandscapeProps::SetUp();
  }
  void TearDown() override {
    LandscapeProps::TearDown();
    d3d9SetCapsEdit(nullptr);
  }
};

TEST_F(LandscapePropsModel2, AGroupIsOneDrawPerInstanceWithoutHardwareInstancing) {
  ASSERT_EQ(device->Caps().vertexShader30, 0);
  ExpectGroup(2);
}

void LandscapeProps::ExpectGroup(uint32_t draws) {
  ASSERT_NE(LoadProps({{{-1.5f, 0, 3}, {0, 0, 0, 32767}}, {{1.5f, 0, 3}, {0, 0, kTurn, kTurn}}}), nullptr);
  d3d9DeviceStats before{}, after{};
  d3d9GetStats(device->Device(), &before);
  EXPECT_EQ(DrawFrame(), draws);
  d3d9GetStats(device->Device(), &after);
  EXPECT_EQ(after.primitives - before.primitives, 4u);  // two triangles for each of two instances
  EXPECT_EQ(stage->ViewData(view)->props.Count(), 2u);
  const Box left = RedBox(0, kWidth / 2), right = RedBox(kWidth / 2, kWidth);
  EXPECT_GT(left.width, 2 * left.height) << left.width << " x " << left.height;
  EXPECT_GT(right.height, 2 * right.width) << right.width << " x " << right.height;
  EXPECT_NEAR(left.centre, 8.7f, 1.0f);
  EXPECT_NEAR(right.centre, 23.3f, 1.0f);
  // The instancing mode is back to 0 once the props are drawn, and stream 1
  // is let go: a lone prop after the group draws unturned by old records.
  EXPECT_EQ(Int(layer->Global(kGInstancingMode)), 0);
  Unload();
  ASSERT_NE(LoadProps({{{0, 0, 3}, {0, 0, 0, 32767}}}), nullptr);
  EXPECT_EQ(DrawFrame(), 1u);
  const Box lone = RedBox();
  EXPECT_GT(lone.width, 2 * lone.height);
  EXPECT_NEAR(lone.centre, 16, 1.0f);
}

TEST_F(LandscapeProps, ThePropLevelComesFromTheCameraDistanceAndSkipsUnloadedGeometry) {
  struct Case {
    float nearLimit;  // level 0 (geometry 2, lying) up to this distance; level 1 (geometry 3, standing) beyond
    std::vector<uint16_t> loaded;
    int geometry;  // drawn: -1 none
  } cases[] = {{5, {2, 3}, 2}, {2, {2, 3}, 3}, {5, {3}, 3}, {5, {}, -1}};
  for (const Case& c : cases) {
    ASSERT_NE(LoadProps({{{0, 0, 3}, {0, 0, 0, 32767}}}, {{2, c.nearLimit}, {3, 1000.0f}}, c.loaded), nullptr);
    DrawFrame();
    fFragmentPortalViewData* data = stage->ViewData(view);
    const Box box = RedBox();
    if (c.geometry < 0) {
      EXPECT_EQ(data->props.Count(), 0u);
      EXPECT_EQ(box.width, 0);
    } else {
      ASSERT_EQ(data->props.Count(), 1u) << c.nearLimit;
      EXPECT_EQ(data->props[0].geometry->id, c.geometry);
      EXPECT_EQ(data->highestLevelCount, 2u);
      EXPECT_EQ(box.width > box.height, c.geometry == 2) << c.nearLimit << ": " << box.width << " x " << box.height;
    }
    Unload();
  }
}

}  // namespace
