// The 3D trail system on the headless device: the shared index buffer, the
// pools, the records' ring and trimming, and the geometry read back from the
// trail's pooled vertex buffer.
#include "Code/Game/TrailSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/world/ObjectManager.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"
#include "lua/stdlib/lualibs.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/layer_fixture.h"
#include "tests/Code/Game/level_fixture.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tests/support/LuaChunk.h"

namespace {

Vec4 P(float x, float y, float z) { return {x, y, z, 0.0f}; }


}  // namespace

class TrailSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_layer = std::make_unique<GameLayer>();
    ASSERT_TRUE(m_layer->Ready());
    m_stage = new fFragmentSceneStage(m_layer->layer);
    m_manager = std::make_unique<ObjectManager>();
    TrailSystemInitialise(m_layer->device, nullptr);
    TrailSystem::SetStage(m_stage);
  }
  void TearDown() override {
    TrailSystemShutdown();
    TrailSystem::SetStage(nullptr);
    m_manager.reset();
    delete m_stage;
    m_layer.reset();
  }
  // The trail's vertices as the 3D pass would draw them.
  std::vector<TrailVertex3D> Vertices(LuaTextureTrail3D* trail) {
    TrailRenderable* r = trail->Renderable();
    f3dVertexBuffer* buffer = r->m_vertices->buffer;
    auto* data = static_cast<const TrailVertex3D*>(buffer->Lock(0, r->m_vertexCount, kF3dLockRead));
    std::vector<TrailVertex3D> out(data, data + r->m_vertexCount);
    buffer->Unlock();
    return out;
  }

  std::unique_ptr<GameLayer> m_layer;
  fFragmentSceneStage* m_stage = nullptr;
  std::unique_ptr<ObjectManager> m_manager;
};

TEST_F(TrailSystemTest, SharedIndexBufferHoldsThreeTrianglesASegment) {
  f3dIndexBuffer* indices = TrailSystem::IndexBuffer();
  ASSERT_NE(indices, nullptr);
  ASSERT_EQ(indices->Count(), 1143u);
  auto* data = static_cast<const uint16_t*>(indices->Lock(0, 1143, kF3dLockRead));
  ASSERT_NE(data, nullptr);
  const uint16_t first[18] = {0, 3, 1, 3, 5, 1, 1, 5, 2, 3, 6, 4, 6, 8, 4, 4, 8, 5};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(data[i], first[i]) << i;
  EXPECT_EQ(data[1142], 3 * 126 + 2);
  indices->Unlock();
  EXPECT_EQ(TrailSystem::FreeBufferCount(), 25u);
  EXPECT_EQ(TrailSystem::FreeTrailCount(), 25u);
}

TEST_F(TrailSystemTest, PoolLendsTwentyFiveAndTakesThemBack) {
  std::vector<LuaTextureTrail3D*> lent;
  for (int i = 0; i < 25; ++i) lent.push_back(TrailSystem::AcquireTrail());
  for (LuaTextureTrail3D* t : lent) ASSERT_NE(t, nullptr);
  EXPECT_EQ(TrailSystem::AcquireTrail(), nullptr) << "the 26th gets the placeholder";
  EXPECT_EQ(m_manager->Trails3D().Count(), 25u);
  // A fresh record is time-like and empty.
  EXPECT_TRUE(lent[0]->Timelike());
  lent[0]->AddNode(P(0, 0, 0), P(0, 1, 0));
  EXPECT_EQ(TrailSystem::ReleaseTrail(lent[0]), lent[0]);
  EXPECT_EQ(lent[0]->Count(), 0u);
  EXPECT_EQ(m_manager->Trails3D().Count(), 24u);
  EXPECT_EQ(TrailSystem::AcquireTrail(), lent[0]) << "the released record is the only free one";
}

TEST_F(TrailSystemTest, ShutdownTakesBackRecordsStillLent) {
  LuaTextureTrail3D* trail = TrailSystem::AcquireTrail();
  ASSERT_NE(trail, nullptr);
  TrailSystemShutdown();
  EXPECT_TRUE(m_manager->Trails3D().Empty());
  EXPECT_EQ(TrailSystem::IndexBuffer(), nullptr);
  EXPECT_EQ(TrailSystem::AcquireTrail(), nullptr);
}

TEST_F(TrailSystemTest, RingKeepsAtMost128AndTrims) {
  LuaTextureTrail3D* trail = TrailSystem::AcquireTrail();
  ASSERT_NE(trail, nullptr);
  trail->SetTimelike(false);
  trail->SetDuration(1e9f);
  for (int i = 0; i < 129; ++i) trail->AddNode(P(float(i), 0, 0), P(float(i), 1, 0));
  EXPECT_EQ(trail->Count(), 128u);
  EXPECT_EQ(trail->Capacity(), 128u);
  for (uint32_t k = 0; k < trail->Count(); ++k) EXPECT_EQ(trail->Node(k).a.x, float(128 - k)) << k;

  // A distance trail ignores a repeat of the newest A or B.
  trail->AddNode(P(128, 0, 0), P(500, 5, 5));
  trail->AddNode(P(600, 0, 0), P(128, 1, 0));
  EXPECT_EQ(trail->Node(0).a.x, 128.0f);

  // SetTimelike empties even with the current value.
  trail->SetTimelike(false);
  EXPECT_EQ(trail->Count(), 0u);

  // Length trimming keeps up to the node where the sum reaches the duration.
  trail->SetDuration(2.5f);
  for (int i = 0; i < 6; ++i) trail->AddNode(P(float(i), 0, 0), P(float(i), 2, 0));
  EXPECT_EQ(trail->Count(), 3u);
  EXPECT_EQ(trail->Node(0).segmentLength, 1.0f);

  // Age trimming on a time-like trail.
  trail->SetTimelike(true);
  trail->SetDuration(2.0f);
  for (int i = 0; i < 3; ++i) {
    trail->AddNode(P(float(i), 0, 0), P(float(i), 2, 0));
    trail->Advance(1.0f);
  }
  EXPECT_EQ(trail->Count(), 2u) << "ages 1, 2: the second reaches the duration";
}

TEST_F(TrailSystemTest, GeometryHasThreeVerticesANodeAndCollapsesTheOldest) {
  LuaTextureTrail3D* trail = TrailSystem::AcquireTrail();
  ASSERT_NE(trail, nullptr);
  trail->SetStyle("WindTrail");
  ASSERT_NE(trail->Renderable(), nullptr);
  trail->SetTimelike(false);
  trail->SetDuration(10.0f);
  trail->AddNode(P(0, 0, 0), P(0, 2, 0));
  EXPECT_FALSE(trail->BuildGeometry()) << "one node builds nothing";
  trail->AddNode(P(4, 0, 0), P(4, 2, 2));
  ASSERT_TRUE(trail->BuildGeometry());
  EXPECT_EQ(trail->Renderable()->m_indexCount / 3, 3u);
  const std::vector<TrailVertex3D> v = Vertices(trail);
  ASSERT_EQ(v.size(), 6u);
  const float segment = std::sqrt(4.0f * 4.0f + 1.0f);  // midpoints (0,1,0) and (4,1,1)
  const float u1 = segment / 10.0f * 0.0625f;
  const TrailVertex3D expected[6] = {{4, 0, 0, 0, 0},         {4, 1, 1, 0, 0.03125f},  {4, 2, 2, 0, 0.0625f},
                                     {0, 1, 0, u1, 0},        {0, 1, 0, u1, 0.03125f}, {0, 1, 0, u1, 0.0625f}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(v[i].y, expected[i].y) << i;
    EXPECT_FLOAT_EQ(v[i].z, expected[i].z) << i;
    EXPECT_NEAR(v[i].u, expected[i].u, 1e-6) << i;
    EXPECT_FLOAT_EQ(v[i].v, expected[i].v) << i;
  }
  // The buffer came from the pool and goes back with the renderable.
  EXPECT_EQ(TrailSystem::FreeBufferCount(), 24u);

  // Duration 0 lays u = 0 rather than dividing by zero.
  trail->SetTimelike(true);
  trail->SetDuration(0.0f);
  trail->AddNode(P(8, 0, 0), P(8, 2, 0));
  trail->AddNode(P(9, 0, 0), P(9, 2, 0));
  ASSERT_TRUE(trail->BuildGeometry());
  for (const TrailVertex3D& t : Vertices(trail)) EXPECT_EQ(t.u, 0.0f);
}

TEST_F(TrailSystemTest, StylesResolveByNameAndUnknownNamesAreMaterials) {
  LuaTextureTrail3D* a = TrailSystem::AcquireTrail();
  LuaTextureTrail3D* b = TrailSystem::AcquireTrail();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Renderable(), nullptr);
  a->SetStyle("WindTrail");
  b->SetStyle("windtrail");
  ASSERT_NE(a->Renderable(), nullptr);
  ASSERT_NE(b->Renderable(), nullptr);
  EXPECT_EQ(a->Material().Record(), b->Material().Record());
  EXPECT_EQ(a->Material().Material(), b->Material().Material());
  EXPECT_EQ(std::string(a->Material().Name().CStr()).rfind("WindTrail:", 0), 0u) << a->Material().Name().CStr();
  // A name outside the style table names a material itself.
  LuaTextureTrail3D* c = TrailSystem::AcquireTrail();
  c->SetStyle("SomeOtherMaterial");
  ASSERT_NE(c->Renderable(), nullptr);
  EXPECT_EQ(std::string(c->Material().Name().CStr()).rfind("SomeOtherMaterial:", 0), 0u)
      << c->Material().Name().CStr();
  // Without a renderable nothing is submitted; a trail with one is.
  LuaTextureTrail3D* bare = TrailSystem::AcquireTrail();
  bare->AddNode(P(0, 0, 0), P(0, 1, 0));
  bare->AddNode(P(1, 0, 0), P(1, 1, 0));
  EXPECT_FALSE(bare->BuildGeometry());
}

// Its positions as clip space, in red, both windings drawn.
const char kTrailRed[] = R"(float4 c_colour = 1 0 0 1
rasterstate NoCull
  cull 0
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
  raster NoCull
  shaders VS PS
  psfloat 0 c_colour
end
)";

// A trail of the material "RedTrail" drawn through the scene stage by a main
// node onto the 32 x 16 back buffer.
class TrailDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.Ready());
    ASSERT_TRUE(RegisterFragmentMaterialType(g.layer));
    fragmentwriter::Material m;
    m.name = m.materialName = "RedTrail";
    m.effect = "trailred";
    WriteOverlay(fragmentwriter::RenderOverlay({}, {m}), "_Win32/trails");
    ASSERT_TRUE(overlays.SetOverlaySlot(0, fString("trails")));
    stage = new fFragmentSceneStage(g.layer);
    // Its pass clients light the trails' renderables.
    lights = new LightManager(g.layer, nullptr, nullptr, nullptr, nullptr, g.device, 7);
    manager = std::make_unique<ObjectManager>();
    TrailSystemInitialise(g.device, overlays.GetContainer());
    TrailSystem::SetStage(stage);
    graph = g.layer->DefaultGraph();
    view = new fFragmentView(graph);
    view->camera.dirty = f3dxCamera::kDirtyAll;
    node = new fFragmentRenderNode(graph, view, kFragmentPassMain);
    node->SetTargetDesc(32, 16, kF3dFormatB8G8R8A8un_In8, 0);
    const float black[4] = {0, 0, 0, 1};
    node->SetClear(kClearAll, black, 1.0f, 0);
    graph->SetFinalNode(node, g.device->BackBuffer());
  }
  void TearDown() override {
    graph->SetFinalNode(nullptr, nullptr);
    delete node;
    delete view;
    TrailSystemShutdown();
    TrailSystem::SetStage(nullptr);
    manager.reset();
    delete lights;
    delete stage;
    UnregisterFragmentMaterialType();
  }
  // One frame with the trail submitted to the view as the given view kind;
  // answers the back buffer's red pixels as rows of '#' and '.'.
  std::vector<std::string> Frame(LuaTextureTrail3D* trail, bool mainView) {
    g.layer->EndFrame();
    trail->SubmitRender(view, mainView);
    EXPECT_TRUE(g.device->BeginScene());
    g.layer->RunFrame();
    g.device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(g.device->BackBuffer()->Surface(), rgba, w, h));
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        if (rgba[4 * (y * w + x)] > 200) rows[y][x] = '#';
    return rows;
  }
  static int Count(const std::vector<std::string>& rows) {
    int n = 0;
    for (const std::string& r : rows) n += int(std::count(r.begin(), r.end(), '#'));
    return n;
  }

  GameWorkDir work;
  GameLayer g{{{"trailred", kTrailRed}}};
  OverlayManager overlays;
  fFragmentSceneStage* stage = nullptr;
  LightManager* lights = nullptr;
  std::unique_ptr<ObjectManager> manager;
  fFragmentRenderGraph* graph = nullptr;
  fFragmentView* view = nullptr;
  fFragmentRenderNode* node = nullptr;
};

// The newest node's edge spans x = 0.5, y -1..1 of clip space; the oldest
// collapses to its midpoint at x = -1: a triangle pointing left, drawn only
// for the main view and only with two nodes.
TEST_F(TrailDrawing, ATrailOfTwoNodesDrawsItsTriangleInTheMainView) {
  LuaTextureTrail3D* trail = TrailSystem::AcquireTrail();
  ASSERT_NE(trail, nullptr);
  trail->SetStyle("RedTrail");
  ASSERT_NE(trail->Renderable(), nullptr);
  ASSERT_NE(trail->Material().Material(), nullptr);
  trail->SetTimelike(false);
  trail->SetDuration(10.0f);
  const uint64_t draws = fFrameCountGet(kCountTrail3DDraws);
  trail->AddNode(P(-1, -1, 0.5f), P(-1, 1, 0.5f));
  EXPECT_EQ(Count(Frame(trail, true)), 0) << "one node draws nothing";
  trail->AddNode(P(0.5f, -1, 0.5f), P(0.5f, 1, 0.5f));
  EXPECT_EQ(Count(Frame(trail, false)), 0) << "only the main view draws trails";
  EXPECT_EQ(fFrameCountGet(kCountTrail3DDraws), draws) << "nothing drawn, nothing counted";
  const std::vector<std::string> rows = Frame(trail, true);
  EXPECT_EQ(fFrameCountGet(kCountTrail3DDraws), draws + 1);
  std::string picture;
  for (const std::string& r : rows) picture += r + "\n";
  SCOPED_TRACE(picture);
  // Column 23 lies inside the edge at x = 0.5, column 24 past it; the
  // outermost rows meet the triangle only at its corners.
  for (int y = 2; y < 14; ++y) {
    EXPECT_EQ(rows[y][23], '#') << y;
    EXPECT_EQ(rows[y][24], '.') << y;
  }
  // The tip at the left: the middle rows reach it, the top and bottom do not.
  EXPECT_EQ(rows[8][0], '#');
  EXPECT_EQ(rows[0][1], '.');
  EXPECT_EQ(rows[15][1], '.');
  // Half of the 24 x 16 box up to the edge.
  EXPECT_NEAR(Count(rows), 24 * 16 / 2, 16);
}

// The script classes, with the pool behind them.
class TrailSystemScriptTest : public TrailSystemTest {
 protected:
  void SetUp() override {
    TrailSystemTest::SetUp();
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, [](lua_State* L) {
      LuaTextureTrail3D::PushAcquired(L);
      return 1;
    });
    lua_setglobal(L, "CreateTextureTrail3D");
    lua_pushcfunction(L, [](lua_State* L) {
      LuaTextureTrail3D::DestroyFromScript(L, 1);
      return 0;
    });
    lua_setglobal(L, "DestroyTextureTrail3D");
    lua_pushvector3(L, 1, 2, 3);
    lua_setglobal(L, "a");
    lua_pushvector3(L, 1, 4, 3);
    lua_setglobal(L, "b");
    lua_pushvector3(L, 5, 2, 3);
    lua_setglobal(L, "c");
    lua_pushvector3(L, 5, 4, 3);
    lua_setglobal(L, "d");
  }
  void TearDown() override {
    m_environment.reset();
    frLuaShutdown();
    TrailSystemTest::TearDown();
  }
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  LuaTextureTrail3D* First() { return static_cast<LuaTextureTrail3D*>(m_manager->Trails3D().First()->object); }

  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
};

TEST_F(TrailSystemScriptTest, TwentySixthTrailIsAPlaceholderThatDoesNothing) {
  ASSERT_EQ(Run("t = {} for i = 1, 26 do t[i] = CreateTextureTrail3D() end "
                "fake = t[26] fake:SetDuration(5) fake:SetPosition(a, b) fake:SetTexture('WindTrail') "
                "fake:SetTimelike(false) fake:Advance(1) fake:Render() fake:Reset() "
                "same = CreateTextureTrail3D() == fake "
                "t[1]:SetTimelike(false) t[1]:SetDuration(100) t[1]:SetPosition(a, b) t[1]:SetPosition(c, d)"),
            "");
  lua_getglobal(L, "same");
  EXPECT_TRUE(lua_toboolean(L, -1)) << "one shared placeholder";
  lua_pop(L, 1);
  EXPECT_EQ(m_manager->Trails3D().Count(), 25u) << "the placeholder is never in the 3D list";
  EXPECT_EQ(First()->Count(), 2u);
  EXPECT_FALSE(First()->Timelike());
}

TEST_F(TrailSystemScriptTest, DestroyedTrailsWrapperNoLongerMovesTheNextUser) {
  ASSERT_EQ(Run("old = CreateTextureTrail3D() DestroyTextureTrail3D(old) new = CreateTextureTrail3D() "
                "same = old == new new:SetTimelike(false) old:SetPosition(a, b) old:SetTimelike(true)"),
            "");
  lua_getglobal(L, "same");
  EXPECT_FALSE(lua_toboolean(L, -1)) << "the re-used record gets a new wrapper";
  lua_pop(L, 1);
  ASSERT_EQ(m_manager->Trails3D().Count(), 1u);
  EXPECT_EQ(First()->Count(), 0u);
  EXPECT_FALSE(First()->Timelike());
  ASSERT_EQ(Run("new:SetPosition(a, b) new:SetTexture(42) new:SetTexture('SpeedTrail')"), "");
  EXPECT_EQ(First()->Count(), 1u);
  EXPECT_NE(First()->Renderable(), nullptr);
}
