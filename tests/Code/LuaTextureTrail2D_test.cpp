// The 2D texture trail: node adding, trimming by length and by age, the live
// node numbers, and the strips it builds, captured by a recording batcher
// whose strips are real batcher records filled by the real quad builder.
#include "Code/LuaTextureTrail2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/SpriteEffect.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/world/ObjectManager.h"
#include "lua/stdlib/lualibs.h"
#include "tests/support/LuaChunk.h"

namespace {

struct Recorder {
  int adds = 0;
  int releases = 0;
  std::vector<const fResHandle*> addedWith;
};
Recorder g_rec;

TrailDrawRecord* RecAdd(const fResHandle* texture) {
  ++g_rec.adds;
  g_rec.addedWith.push_back(texture);
  return new TrailDrawRecord{};
}
void RecRelease(TrailDrawRecord* strip) {
  ++g_rec.releases;
  delete strip;
}
const TrailStripCalls kRecording = {RecAdd, RecRelease, TextureTrail2D::ClearStrip, TextureTrail2D::BuildStrip};

alignas(16) char g_textureData[16];

}  // namespace

class TextureTrail2DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = {};
    LuaTextureTrail2D::SetStripCalls(&kRecording);
    m_record = {nullptr, reinterpret_cast<uintptr_t>(g_textureData), nullptr};
    m_loaded.MoveTo(&m_record);
    m_record2 = {nullptr, reinterpret_cast<uintptr_t>(g_textureData + 8), nullptr};
    m_other.MoveTo(&m_record2);
  }
  void TearDown() override { LuaTextureTrail2D::SetStripCalls(nullptr); }

  static void AddAll(LuaTextureTrail2D& trail, std::initializer_list<std::pair<float, float>> points) {
    for (auto [x, y] : points) trail.AddNode(x, y);
  }
  static const DynArray<TrailVertex>& Vertices(const LuaTextureTrail2D& trail) { return trail.Strip()->vertices; }

  fResSymbolRecord m_record{};
  fResSymbolRecord m_record2{};
  fResHandle m_loaded;
  fResHandle m_other;
};

TEST_F(TextureTrail2DTest, CloseNodesAreDroppedOnlyOnDistanceTrails) {
  struct Case {
    bool timelike;
    uint16_t added;
  };
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    LuaTextureTrail2D trail(0, 0, false, false);
    trail.SetTimelike(c.timelike);
    trail.SetDuration(100.0f);
    AddAll(trail, {{5.0f, 5.0f}, {5.01f, 5.0f}});
    EXPECT_EQ(trail.NodesAdded(), c.added) << c.timelike;
    EXPECT_EQ(trail.Count(), c.added) << c.timelike;
  }
}

TEST_F(TextureTrail2DTest, EightyFirstNodeDropsTheOldestAndRingKeepsOrder) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetTimelike(true);
  for (int i = 0; i < 81; ++i) trail.AddNode(float(i), float(i % 2));
  EXPECT_EQ(trail.NodesAdded(), 81);
  EXPECT_EQ(trail.NodesDropped(), 1);
  EXPECT_EQ(trail.Count(), 80u);
  EXPECT_EQ(trail.Capacity(), 80u);
  // Newest first through every growth of the ring.
  for (uint32_t k = 0; k < trail.Count(); ++k) EXPECT_EQ(trail.Node(k).x, float(80 - k)) << k;
  float x, y;
  trail.GetNodePos(1, &x, &y);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);
  trail.GetNodePos(80, &x, &y);
  EXPECT_EQ(x, 80.0f);
}

TEST_F(TextureTrail2DTest, SharpTurnBackMovesTheHead) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetDuration(100.0f);
  AddAll(trail, {{0, 0}, {1, 0}, {2, 0}, {1.5f, 0.1f}});
  EXPECT_EQ(trail.NodesAdded(), 3);
  EXPECT_EQ(trail.Count(), 3u);
  EXPECT_EQ(trail.Node(0).x, 1.5f);
  // Measured from the node behind the moved head.
  EXPECT_NEAR(trail.Node(0).segmentLength, std::hypot(0.5f, 0.1f), 1e-6);
  trail.AddNode(1.5f, 1.5f);  // a right angle adds
  EXPECT_EQ(trail.NodesAdded(), 4);
}

TEST_F(TextureTrail2DTest, TimelikeTrailKeepsNewestUpToFirstTooOld) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetTimelike(true);
  trail.SetDuration(2.0f);
  trail.AddNode(0, 0);
  trail.AdvanceNodes(1.0f, 0.0f);
  trail.AddNode(1, 0);
  trail.AdvanceNodes(1.0f, 0.0f);
  trail.AddNode(2, 0);
  trail.AdvanceNodes(0.5f, 0.0f);  // ages 0.5, 1.5, 2.5: the oldest is the first too old
  EXPECT_EQ(trail.Count(), 3u);
  trail.AddNode(3, 0);
  trail.AdvanceNodes(1.0f, 0.0f);  // ages 1, 1.5, 2.5, (3.5)
  EXPECT_EQ(trail.Count(), 3u);
  EXPECT_EQ(trail.NodesDropped(), 1);
  EXPECT_EQ(trail.Node(2).x, 1.0f);
  // The real step only counts when the trail advances while paused.
  trail.AdvanceNodes(0.0f, 5.0f);
  EXPECT_EQ(trail.Count(), 3u);
  trail.SetAdvanceWhenPaused(true);
  trail.AdvanceNodes(0.0f, 5.0f);
  EXPECT_EQ(trail.Count(), 1u);
}

TEST_F(TextureTrail2DTest, DistanceTrailKeepsTwoNodesPastTheDuration) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetDuration(2.5f);
  for (int i = 0; i < 6; ++i) trail.AddNode(float(i), 0);
  // Lengths 1, 1, 1 reach 2.5 at the third node; two more stay.
  EXPECT_EQ(trail.Count(), 4u);
  EXPECT_EQ(trail.NodesDropped(), 2);
  EXPECT_EQ(trail.Node(3).x, 2.0f);
}

TEST_F(TextureTrail2DTest, TextureCoordinateFollowsTailLength) {
  // Tail length 0: u is r (the running length over the duration).
  {
    LuaTextureTrail2D trail(0, 0, false, false);
    trail.SetTexture(m_loaded);
    trail.SetDuration(10.0f);
    AddAll(trail, {{0, 0}, {1, 0}, {2, 0}});
    trail.Render();
    const auto& v = Vertices(trail);
    ASSERT_EQ(v.Count(), 12u);
    // Quad vertex 0 carries this node's u, vertex 1 the previous node's.
    EXPECT_NEAR(v[0].u, 0.2f, 1e-6);
    EXPECT_NEAR(v[1].u, 0.1f, 1e-6);
    EXPECT_NEAR(v[6].u, 0.3f, 1e-6);
    EXPECT_NEAR(v[7].u, 0.2f, 1e-6);
  }
  // Total length half the tail: u = 0.5 + r / 2, inside [0.5, 1].
  {
    LuaTextureTrail2D trail(0, 0, false, false);
    trail.SetTexture(m_loaded);
    trail.SetDuration(2.5f);
    for (int i = 0; i < 6; ++i) trail.AddNode(float(i), 0);  // four nodes of length 1 stay
    trail.SetDuration(10.0f);
    trail.SetTailLength(8.0f);
    trail.Render();
    const auto& v = Vertices(trail);
    ASSERT_EQ(v.Count(), 18u);
    const float r[] = {0.2f, 0.3f, 0.4f};
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(v[6 * q].u, 0.5f + r[q] / 2, 1e-6) << q;
    for (const TrailVertex& t : v) {
      EXPECT_GE(t.u, 0.5f);
      EXPECT_LE(t.u, 1.0f);
    }
  }
}

TEST_F(TextureTrail2DTest, NewTextureBuildsNewStrip) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetDuration(10.0f);
  AddAll(trail, {{0, 0}, {1, 0}});
  trail.Render();
  EXPECT_EQ(g_rec.adds, 0) << "no strip without a loaded texture";
  trail.SetTexture(m_loaded);
  trail.Render();
  trail.Render();
  EXPECT_EQ(g_rec.adds, 1);
  EXPECT_EQ(Vertices(trail).Count(), 6u) << "each render starts from an empty strip";
  trail.SetTexture(m_other);
  EXPECT_EQ(g_rec.releases, 1);
  EXPECT_EQ(trail.Strip(), nullptr);
  trail.Render();
  ASSERT_EQ(g_rec.adds, 2);
  EXPECT_EQ(g_rec.addedWith[1]->Record(), &m_record2);
  trail.Reset();
  EXPECT_EQ(Vertices(trail).Count(), 0u);
  EXPECT_EQ(trail.NodesAdded(), 2) << "reset keeps the numbering";
}

TEST_F(TextureTrail2DTest, TwoNodesDrawOneQuadAcrossTheSegment) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetTexture(m_loaded);
  trail.SetWidth(1.0f);
  trail.SetDuration(10.0f);
  AddAll(trail, {{0, 0}, {2, 0}});
  trail.Render();
  const auto& v = Vertices(trail);
  ASSERT_EQ(v.Count(), 6u);
  // P1 = plus, P2 = previous plus, P3 = minus, P4 = previous minus, drawn as
  // (P1, P4, P3) (P1, P2, P4); the ends run across the segment, width 1.
  const float u1 = 0.4f, u0 = 0.2f;
  const TrailVertex expected[6] = {{0, 0.5f, 0, u1, 0}, {2, -0.5f, 0, u0, 1}, {0, -0.5f, 0, u1, 1},
                                   {0, 0.5f, 0, u1, 0}, {2, 0.5f, 0, u0, 0},  {2, -0.5f, 0, u0, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(v[i].x, expected[i].x, 1e-6) << i;
    EXPECT_NEAR(v[i].y, expected[i].y, 1e-6) << i;
    EXPECT_NEAR(v[i].u, expected[i].u, 1e-6) << i;
    EXPECT_EQ(v[i].v, expected[i].v) << i;
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu) << i;
  }
}

TEST_F(TextureTrail2DTest, OnlyLiveNodeNumbersAreTouched) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetDuration(2.5f);
  for (int i = 0; i < 6; ++i) trail.AddNode(float(i), 0);  // live numbers 2..5
  std::vector<float> before;
  for (uint32_t k = 0; k < trail.Count(); ++k) before.push_back(trail.Node(k).y);
  for (int32_t number : {-1, 1, 6, 6 + 5, 70000, -65535}) {
    trail.SetNodePos(number, 9.0f, 9.0f);
    float x = -1, y = -1;
    trail.GetNodePos(number, &x, &y);
    EXPECT_EQ(x, 0.0f) << number;
    EXPECT_EQ(y, 0.0f) << number;
  }
  for (uint32_t k = 0; k < trail.Count(); ++k) EXPECT_EQ(trail.Node(k).y, before[k]) << k;
  trail.SetNodePos(2, 7.0f, 8.0f);
  EXPECT_EQ(trail.Node(3).x, 7.0f);
  EXPECT_EQ(trail.Node(3).y, 8.0f);
  trail.Reset();
  float x = -1, y = -1;
  trail.GetNodePos(5, &x, &y);
  EXPECT_EQ(x, 0.0f) << "an emptied trail has no live node";
}

TEST_F(TextureTrail2DTest, NodeNumbersWrapPast65535) {
  LuaTextureTrail2D trail(0, 0, false, false);
  trail.SetTimelike(true);
  for (int i = 0; i < 65540; ++i) trail.AddNode(float(i), float(i % 2));
  EXPECT_EQ(trail.NodesAdded(), uint16_t(65540));
  float x, y;
  trail.GetNodePos(3, &x, &y);  // node 65539, the newest
  EXPECT_EQ(x, 65539.0f);
  trail.GetNodePos(65535, &x, &y);
  EXPECT_EQ(x, 65535.0f);
  trail.GetNodePos(65459, &x, &y);
  EXPECT_EQ(x, 0.0f) << "dropped";
  trail.GetNodePos(4, &x, &y);
  EXPECT_EQ(x, 0.0f);
}

TEST_F(TextureTrail2DTest, ZeroDurationDrawsFiniteCoordinates) {
  for (bool timelike : {false, true}) {
    LuaTextureTrail2D trail(0, 0, false, false);
    trail.SetTexture(m_loaded);
    trail.SetWidth(2.0f);
    trail.SetTimelike(timelike);
    AddAll(trail, {{0, 0}, {1, 0}, {1, 1}, {3, 2}});
    trail.Render();
    ASSERT_GT(Vertices(trail).Count(), 0u) << timelike;
    for (const TrailVertex& t : Vertices(trail)) {
      EXPECT_TRUE(std::isfinite(t.u) && std::isfinite(t.x) && std::isfinite(t.y)) << timelike;
    }
  }
}

TEST_F(TextureTrail2DTest, ManagerOrdersTrailsByClampedDepth) {
  ASSERT_TRUE(LuaTextureTrail2D::RegisterKind());
  {
    ObjectManager manager;
    auto* a = static_cast<LuaTextureTrail2D*>(manager.CreateObject(kObjectKindTrail2D, 0, false, false));
    auto* b = static_cast<LuaTextureTrail2D*>(manager.CreateObject(kObjectKindTrail2D, 0, false, false));
    ASSERT_TRUE(a && b);
    auto order = [&] {
      std::vector<LuaTextureTrail2D*> out;
      manager.Trails2D().ForEach<LuaTextureTrail2D>([&](LuaTextureTrail2D* t) { out.push_back(t); });
      return out;
    };
    b->SetZDepth(5.0f);
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{b, a}));
    a->SetZDepth(1e30f);
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{a, b}));
    a->SetZDepth(std::nanf(""));
    EXPECT_EQ(a->Depth(), 1e30f);
    a->SetZDepth(-1e30f);
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{b, a}));
    // The advance ages time-like trails.
    b->SetTimelike(true);
    b->SetDuration(1.0f);
    b->AddNode(0, 0);
    b->AddNode(1, 0);
    manager.Advance(2.0f, 2.0f);
    EXPECT_EQ(b->Count(), 1u);
  }
  LuaTextureTrail2D::UnregisterKind();
}

// The script class, called from Lua on a trail the manager made.
class TextureTrail2DScriptTest : public TextureTrail2DTest {
 protected:
  void SetUp() override {
    TextureTrail2DTest::SetUp();
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(LuaTextureTrail2D::RegisterKind());
    m_manager = std::make_unique<ObjectManager>();
    m_trail = static_cast<LuaTextureTrail2D*>(m_manager->CreateObject(kObjectKindTrail2D, 0, false, false));
    ASSERT_NE(m_trail, nullptr);
    m_trail->PushTracked(L);
    lua_setglobal(L, "trail");
  }
  void TearDown() override {
    m_manager.reset();
    LuaTextureTrail2D::UnregisterKind();
    m_environment.reset();
    frLuaShutdown();
    TextureTrail2DTest::TearDown();
  }
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  double Global(const char* name) {
    lua_getglobal(L, name);
    const double n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return n;
  }
  Vec4 GlobalVector(const char* name) {
    lua_getglobal(L, name);
    const Vec4 v = frLuaReadVector(L, -1);
    lua_pop(L, 1);
    return v;
  }

  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
  std::unique_ptr<ObjectManager> m_manager;
  LuaTextureTrail2D* m_trail = nullptr;
};

TEST_F(TextureTrail2DScriptTest, MethodsDriveTheTrail) {
  lua_pushvector2(L, 7, 8);
  lua_setglobal(L, "v78");
  lua_pushvector2(L, 9, 9);
  lua_setglobal(L, "v99");
  ASSERT_EQ(Run("trail:SetDuration(2.5) trail:SetWidth(3) trail:SetTailLength(4)"
                "for i = 0, 5 do trail:SetPosition(i, 0) end "
                "added = trail:GetNumNodes() first = trail:GetFirstActiveNode() "
                "trail:SetNodePos(first, v78) trail:SetNodePos(-1, v99) "
                "p = trail:GetNodePos(first) far = trail:GetNodePos(added + 5) "
                "handle = trail:GetHandle()"),
            "");
  EXPECT_EQ(Global("added"), 6.0);
  EXPECT_EQ(Global("first"), 2.0);
  EXPECT_EQ(GlobalVector("p").x, 7.0f);
  EXPECT_EQ(GlobalVector("p").y, 8.0f);
  EXPECT_EQ(GlobalVector("far").x, 0.0f);
  EXPECT_EQ(Global("handle"), double(m_trail->Handle())) << "the base class's methods are inherited";
  ASSERT_EQ(Run("trail:SetTimelike(true) trail:SetZDepth(0/0) trail:SetAdvanceWhenPaused(true)"), "");
  EXPECT_EQ(m_trail->Count(), 0u);
  EXPECT_EQ(m_trail->Depth(), 1.0f);
  ASSERT_EQ(Run("trail:SetPosition(1, 1) trail:SetPosition(2, 1) trail:Reset() n = trail:GetNumNodes()"), "");
  EXPECT_EQ(m_trail->Count(), 0u);
  EXPECT_EQ(Global("n"), 8.0);
}

TEST_F(TextureTrail2DScriptTest, UnregisteredTextureRaisesAndKeepsTheTexture) {
  const std::string longName(400, 'q');
  for (const std::string& name : {std::string("nope"), longName}) {
    const std::string error = Run("trail:SetTexture('" + name + "')");
    const std::string head = "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture '";
    EXPECT_EQ(error.substr(0, head.size() + 4), head + name.substr(0, 4)) << error;
    EXPECT_NE(error.find("'. Was it registered?"), std::string::npos) << error;
    EXPECT_EQ(m_trail->TextureIndex(), 0);
  }
  // A dead wrapper does nothing.
  m_manager->ReleaseObject(m_trail);
  EXPECT_EQ(Run("trail:SetPosition(1, 2)"), "");
}
