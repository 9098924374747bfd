// Levels over overlays from the writers: the overlay path and collision name
// a level name gives, the summer and winter landscape pair, the winter
// switch and the category filter, the extra overlay's unloading, the half
// turn, the game-time global, the backdrop model's instance on the model
// stage, and the level list.
#include "Code/Game/Level.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Game/BlobShadowEffect.h"
#include "Code/Game/Camera.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/world/GameShadowWorld.h"
#include "Code/world/SceneryManager.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlay.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fReport.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"
#include "res/frLandscape/fLandscape.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "tests/Code/Game/layer_fixture.h"
#include "tests/Code/Game/level_fixture.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/os/osDebug.h"
#include "res/frLandscape/fFragmentLandscapeStage.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/landscapewriter/LandscapeWriter.h"
#include "tools/modelsetwriter/ModelSetWriter.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"
#include "tools/packwriter/Manifest.h"
#include "tools/packwriter/Pack.h"

namespace {

// A header-only Hitcheck2D block: bounds -10..10, no polygons.
const std::vector<uint8_t> kHitcheck = [] {
  std::vector<uint8_t> b(40, 0);
  const float bounds[4] = {-10, -10, 10, 10};
  std::memcpy(b.data(), bounds, sizeof bounds);
  return b;
}();

overlaywriter::Overlay Hitcheck(const std::string& name) {
  return BlockOverlay("QK2K:Hitcheck2D:Hitcheck2D", 2, name, kHitcheck);
}

// A collision of one square, -10..10, of the tag.
overlaywriter::Overlay SquareCollision(const std::string& name, uint32_t tag = 1) {
  overlaywriter::Hitcheck2DDesc square;
  square.name = name;
  square.minX = square.minY = -10;
  square.maxX = square.maxY = 10;
  square.vertices = {{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}};
  square.polygons = {{tag, {0, 1, 2, 3}}};
  return overlaywriter::Hitcheck2DOverlay({square});
}

// The landscape materials' effects: each writes its clip-space position
// in one colour.
std::string SolidEffect(const char* colour) {
  return std::string("float4 c_colour = ") + colour + R"(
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
}
// The same in one colour, each vertex taken through the object's world and
// view-projection (c8-c11): for landscapes made in world units.
std::string WorldEffect(const char* colour) {
  std::string e = SolidEffect(colour);
  const std::string clip = "mov oPos, v0\n";
  e.replace(e.find(clip), clip.size(), "dp4 oPos.x, v0, c8\ndp4 oPos.y, v0, c9\ndp4 oPos.z, v0, c10\ndp4 oPos.w, v0, c11\n");
  return e;
}
std::vector<std::pair<std::string, std::string>> LandEffects() {
  return {{"landred", SolidEffect("1 0 0 1")},     {"landgreen", SolidEffect("0 1 0 1")},
          {"landblue", SolidEffect("0 0 1 1")},    {"worldred", WorldEffect("1 0 0 1")},
          {"worldgreen", WorldEffect("0 1 0 1")}};
}

class LevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.Ready());
    ASSERT_TRUE(RegisterLandscapeType(g.device));
    ASSERT_TRUE(RegisterTextureType(g.device));
    fResKitTypeStart(kResTypeHitcheck2D);
    overlays = new OverlayManager;
    lights = new LightManager(g.layer, nullptr, nullptr, nullptr, nullptr, g.device, 7);
    list = new LevelList;
    SetPhysicsWorldMaker(RecordingPhysicsWorld::Make);
  }
  void TearDown() override {
    SetPhysicsWorldMaker(nullptr);
    SetSeasonCategoryMask(kSummerCategoryMask);
    delete list;
    delete lights;
    delete overlays;
    fResKitTypeStop(kResTypeHitcheck2D);
    UnregisterTextureType();
    UnregisterLandscapeType();
  }
  // The forest level: a collision block, the seasonal pair (summer with the
  // "Main" region and group) and the blob texture.
  void WriteForest() {
    WriteOverlay(JoinOverlays({Hitcheck("L01"), LandscapeNamed("L01_Forest_summer", true),
                               LandscapeNamed("L01_Forest_winter", false), BlobShadowTexture()}),
                 "_Win32/production/levels/l01_f/l01_forest");
  }
  static RecordingPhysicsWorld* Physics(const Level& level) {
    return static_cast<RecordingPhysicsWorld*>(level.World());
  }

  GameWorkDir work;
  GameLayer g{LandEffects()};
  OverlayManager* overlays = nullptr;
  LightManager* lights = nullptr;
  LevelList* list = nullptr;
};

TEST_F(LevelTest, TheForestLoadsItsOverlayCollisionAndSeasonalPair) {
  WriteForest();
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(overlays->Overlay(4), nullptr);
  EXPECT_EQ(overlays->Overlay(5), nullptr);  // no "_Extra" overlay exists
  EXPECT_FALSE(level.HasExtraOverlay());
  ASSERT_TRUE(level.Collision().IsLoaded());
  EXPECT_STREQ(level.Collision().Name().CStr(), "L01:hitcheck2d");
  ASSERT_NE(Physics(level), nullptr);
  EXPECT_EQ(Physics(level)->loads, 1);
  EXPECT_EQ(std::memcmp(Physics(level)->geometry, kHitcheck.data(), kHitcheck.size()), 0);
  EXPECT_EQ(Physics(level)->lastFilter, &MapHitCategory);
  EXPECT_TRUE(level.Seasonal());
  ASSERT_NE(level.Landscape(0), nullptr);
  ASSERT_NE(level.Landscape(1), nullptr);
  EXPECT_NE(level.Query(0), nullptr);  // the summer landscape has "Main"
  EXPECT_EQ(level.Query(1), nullptr);
  // The half turn: x and z negated.
  const float(*r)[4] = level.Landscape(0)->rotation;
  EXPECT_NEAR(r[0][0], -1.0f, 1e-6f);
  EXPECT_NEAR(r[1][1], 1.0f, 1e-6f);
  EXPECT_NEAR(r[2][2], -1.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(r[0][2]) + std::fabs(r[2][0]), 0.0f, 1e-6f);
  // Lit by the light manager's row-1 clients in passes 1 and 0, and D in pass 2.
  const frModelTextureSet* clients = level.Landscape(0)->PassClients();
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->Client(1), lights->PassClient(LightManager::kA1));
  EXPECT_EQ(clients->Client(0), lights->PassClient(LightManager::kB1));
  EXPECT_EQ(clients->Client(2), lights->PassClient(LightManager::kD));
  EXPECT_EQ(clients->Client(5), nullptr);
  ASSERT_EQ(list->Count(), 1u);
  EXPECT_EQ(list->At(0), &level);
  // The level's overlay also carries the blob texture the blob shadows bind.
  BlobShadowEffect blobs(g.device, g.context, nullptr, nullptr);
  EXPECT_NE(fResHandle(fString("BlobShadow:tex"), overlays->GetContainer()).Data(), nullptr);
}

TEST_F(LevelTest, ANameFindsItsFolderAndCollisionName) {
  struct Case {
    const char* name;
    const char* file;       // where the overlay is written
    const char* collision;  // the Hitcheck2D name it binds
  } cases[] = {
      {"L01_Forest", "_Win32/production/levels/l01_f/l01_forest", "L01"},
      {"Cave", "_Win32/production/levels/cave/cave", "Cave"},
      {"Moor", "_Win32/production/levels/moor/moor", "Moor"},
      {"Abcdefg_x_y", "_Win32/production/levels/abcde/abcdefg_x_y", "Abcdefg"},
  };
  for (const Case& c : cases) {
    WriteOverlay(JoinOverlays({Hitcheck(c.collision), LandscapeNamed(c.name, false)}), c.file);
    Level level(c.name, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(overlays->Overlay(4), nullptr) << c.name;
    EXPECT_TRUE(level.Collision().IsLoaded()) << c.name;
    EXPECT_FALSE(level.Seasonal()) << c.name;  // the landscape of the name exists
    EXPECT_NE(level.Landscape(0), nullptr) << c.name;
  }
}

TEST_F(LevelTest, TheWinterSwitchTurnsTheSeasonOnlyOnASeasonalLevel) {
  WriteForest();
  WriteOverlay(JoinOverlays({Hitcheck("Cave"), LandscapeNamed("Cave", true)}), "_Win32/production/levels/cave/cave");
  {
    Level forest("L01_Forest", 0, nullptr, nullptr, nullptr);
    forest.SetWinter(true);
    EXPECT_EQ(forest.Season(), 1u);
    EXPECT_EQ(Physics(forest)->loads, 2);
    forest.SetWinter(false);
    EXPECT_EQ(forest.Season(), 0u);
  }
  Level cave("Cave", 0, nullptr, nullptr, nullptr);
  cave.SetWinter(true);
  EXPECT_TRUE(cave.Winter());
  EXPECT_EQ(cave.Season(), 0u);
  EXPECT_EQ(Physics(cave)->loads, 2);  // only the collision is filtered again
}

TEST(MapHitCategory, AddsBitsSixAndFiveThenAppliesTheMask) {
  struct Case {
    uint32_t category, mask, expected;
  } cases[] = {
      // Summer clears bits 5 and 6 again; winter clears bits 0, 1 and 3.
      {0x02, kSummerCategoryMask, 0x02},
      {0x10, kSummerCategoryMask, 0x10},
      {0x0A, kWinterCategoryMask, 0x40},  // bits 1 and 3 add bit 6
      {0x01, kWinterCategoryMask, 0x20},  // bit 0 adds bit 5
      {0x0B, kWinterCategoryMask, 0x60},
      {0x04, kWinterCategoryMask, 0x04},
      {0x05, 0xFFFFFFFFu, 0x25},
      {0x08, 0xFFFFFFFFu, 0x48},
  };
  for (const Case& c : cases) {
    SetSeasonCategoryMask(c.mask);
    EXPECT_EQ(MapHitCategory(c.category), c.expected) << std::hex << c.category << " " << c.mask;
  }
  SetSeasonCategoryMask(kSummerCategoryMask);
}

TEST_F(LevelTest, DestroyingUnloadsSlotFiveOnlyWhenTheExtraOverlayWasLoaded) {
  WriteForest();
  WriteOverlay(Hitcheck("Other"), "_Win32/production/levels/l01_f/l01_forest_extra");
  WriteOverlay(Hitcheck("Unrelated"), "_Win32/elsewhere");
  {
    Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(level.HasExtraOverlay());
    EXPECT_NE(overlays->Overlay(5), nullptr);
  }
  EXPECT_EQ(overlays->Overlay(5), nullptr);
  EXPECT_EQ(overlays->Overlay(4), nullptr);
  EXPECT_EQ(list->Count(), 0u);

  // Without the high-end flag the extra overlay is not looked for, and a
  // slot 5 loaded by someone else stays.
  delete lights;
  lights = new LightManager(g.layer, nullptr, nullptr, nullptr, nullptr, g.device, LightManager::kPointLights);
  ASSERT_TRUE(overlays->SetOverlaySlot(5, fString("elsewhere")));
  {
    Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(level.HasExtraOverlay());
  }
  EXPECT_NE(overlays->Overlay(5), nullptr);
  EXPECT_EQ(overlays->Overlay(4), nullptr);
}

TEST_F(LevelTest, MissingPartsStayNullAndASharedWorldIsNotOwned) {
  // No overlay at all: no collision, no landscapes, nothing reported as loaded.
  {
    Level level("L09_Nowhere", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(level.World(), nullptr);
    EXPECT_EQ(level.Landscape(0), nullptr);
    EXPECT_EQ(level.Landscape(1), nullptr);
    level.Advance(0.5f);
    level.RenderView(nullptr, true);
  }
  WriteForest();
  RecordingPhysicsWorld shared;
  const float friction[4] = {1, 2, 3, 4};
  const int destroyed = RecordingPhysicsWorld::destroyed;
  {
    Level level("L01_Forest", nullptr, &shared, friction, nullptr);
    EXPECT_EQ(level.World(), &shared);
    EXPECT_EQ(shared.loads, 1);
    EXPECT_EQ(shared.friction, friction);
  }
  EXPECT_EQ(RecordingPhysicsWorld::destroyed, destroyed);
}

// The forest with real collision: one square of tag 1 (bit 0, which the
// summer keeps and the winter turns into bit 5).
void WriteForestWithSquare(uint32_t tag = 1) {
  WriteOverlay(JoinOverlays({SquareCollision("L01", tag), LandscapeNamed("L01_Forest_summer", true),
                             LandscapeNamed("L01_Forest_winter", false)}),
               "_Win32/production/levels/l01_f/l01_forest");
}

std::vector<uint32_t> GroundCategories(const PhysicsWorld* world) {
  std::vector<uint32_t> out;
  for (const b2Fixture* f = world->GetGroundBody()->GetFixtureList(); f; f = f->GetNext())
    out.push_back(reinterpret_cast<const PhysicsShapeData*>(const_cast<b2Fixture*>(f)->GetUserData().pointer)
                      ->filter.category);
  return out;
}

TEST_F(LevelTest, AnOwnWorldCarriesTheCollisionFollowsTheSeasonAndGoesWithTheLevel) {
  WriteForestWithSquare();
  SetPhysicsWorldMaker(nullptr);  // the real world
  float friction[16];
  for (float& f : friction) f = 1.0f;
  friction[0] = 0.5f;
  {
    Level level("L01_Forest", nullptr, nullptr, friction, nullptr);
    PhysicsWorld* world = level.World();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->QueryShapes(-11, -11, 11, 11), 2);  // the square's loop both ways
    EXPECT_EQ(GroundCategories(world), (std::vector<uint32_t>{0x100001u, 0x100001u}));
    // The factors came after the geometry, whose friction kept the old ones.
    EXPECT_EQ(world->GetCategoryFrictionFactor(1), 0.5f);
    EXPECT_FLOAT_EQ(world->GetGroundBody()->GetFixtureList()->GetFriction(), 0.2f);
    SetSeasonCategoryMask(kWinterCategoryMask);
    level.SetWinter(true);
    EXPECT_EQ(GroundCategories(world), (std::vector<uint32_t>{0x100020u, 0x100020u}));
    EXPECT_TRUE(world->OverlapCircle(10, 0, 0.1f, 0x20, 0, nullptr, nullptr));
    EXPECT_FALSE(world->OverlapCircle(10, 0, 0.1f, 0x1, 0, nullptr, nullptr));
    SetSeasonCategoryMask(kSummerCategoryMask);
    level.SetWinter(false);
    EXPECT_EQ(GroundCategories(world), (std::vector<uint32_t>{0x100001u, 0x100001u}));
  }
  // A level deletes the world it made.
  SetPhysicsWorldMaker(RecordingPhysicsWorld::Make);
  const int destroyed = RecordingPhysicsWorld::destroyed;
  { Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr); }
  EXPECT_EQ(RecordingPhysicsWorld::destroyed, destroyed + 1);
}

TEST_F(LevelTest, BlobRaysLandOnTheCurrentLevelsGeometry) {
  WriteForestWithSquare();
  SetPhysicsWorldMaker(nullptr);
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  GameShadowWorld& shadows = GameShadowWorld::Instance();
  const Vec4 start{0, 20, 5, 1}, down{0, -30, 0, 0};
  float fraction = -1;
  Vec4 normal{};
  EXPECT_FALSE(shadows.RayCast(start, down, 0x80100000u, &fraction, &normal)) << "no current level";
  SetCurrentLevel(&level);
  ASSERT_TRUE(shadows.RayCast(start, down, 0x80100000u, &fraction, &normal));
  EXPECT_NEAR(fraction, 10.0f / 30.0f, 0.011f / 30.0f);  // the square's top at y = 10
  EXPECT_NEAR(normal.y, 1.0f, 1e-5f);
  EXPECT_FALSE(shadows.RayCast(start, down, 0x40u, &fraction, &normal)) << "the ground's category is not asked for";
  SetCurrentLevel(nullptr);
}

// The square's top lies at y = 10; a shape of category bit 3 is never hit.
TEST_F(LevelTest, TheLevelRayQueryStopsAtTheEndAndPassesCategoryBitThree) {
  const struct {
    uint32_t tag;
    float toY;
    bool hit;
  } cases[] = {{1, -10, true}, {1, 10.5f, false}, {8, -10, false}, {8 | 1, -10, false}};
  SetPhysicsWorldMaker(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " to " + std::to_string(c.toY));
    WriteForestWithSquare(c.tag);
    Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
    LevelRayHit hit{{}, {}, -1};
    const Vec4 from{2, 20, 5, 1}, to{2, c.toY, 5, 1};
    EXPECT_FALSE(LevelRayQuery(from, to, 0x80100000u, &hit)) << "no current level";
    SetCurrentLevel(&level);
    ASSERT_EQ(LevelRayQuery(from, to, 0x80100000u, &hit), c.hit);
    SetCurrentLevel(nullptr);
    if (!c.hit) continue;
    EXPECT_NEAR(hit.fraction, 10.0f / (20.0f - c.toY), 0.011f / 30.0f);
    EXPECT_NEAR(hit.point.y, 10.0f, 0.011f);
    EXPECT_EQ(hit.point.x, 2.0f);
    EXPECT_EQ(hit.point.z, 5.0f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-5f);
  }
}

TEST_F(LevelTest, ADamagedCollisionBlockIsReportedAndMakesNoWorld) {
  // Five polygons and no arrays.
  std::vector<uint8_t> damaged = kHitcheck;
  damaged[20] = 5;
  WriteOverlay(JoinOverlays({BlockOverlay("QK2K:Hitcheck2D:Hitcheck2D", 2, "L01", damaged),
                             LandscapeNamed("L01_Forest_summer", true), LandscapeNamed("L01_Forest_winter", false)}),
               "_Win32/production/levels/l01_f/l01_forest");
  GameReportCapture reports;  // shown as any damaged resource's report is
  const int made = RecordingPhysicsWorld::made;
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(level.World(), nullptr);
  EXPECT_EQ(RecordingPhysicsWorld::made, made);
  EXPECT_FALSE(level.Collision().IsLoaded());
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("L01:"), std::string::npos) << reports.texts[0];
  level.SetWinter(true);  // nothing to reload
  EXPECT_NE(level.Landscape(0), nullptr);  // the rest of the level still loads
}

// A level's ground is the landscape its overlay names; its collision is
// ground only where the overlay names none. A named landscape that is given
// up (its one entry of an id it ignores, its record's region words as the
// file stored them) leaves the level without ground, its collision loaded
// or not: nothing of the record is read, and the level says it is damaged.
// So does a landscape whose pieces have no geometry to draw (what does draw
// is told where the level draws, below). A collision none of whose polygons
// became ground is none, and a landscape without pieces (a 2D level's)
// draws none.
TEST_F(LevelTest, ALevelWhoseLandscapeIsGivenUpHasNoGround) {
  landscapewriter::Landscape meadow;
  meadow.name = "L02_Meadow";
  meadow.regions = {{"Main", true, {{}}}};
  landscapewriter::Written w = landscapewriter::Write(meadow);
  const uint32_t regions = 0x5A5A5A5A;
  std::memcpy(w.record.data() + 48, &regions, 4);
  overlaywriter::Overlay lost = landscapewriter::LandscapeOverlay(w, meadow.name);
  std::vector<overlaywriter::Entry>& entries = lost.parts[0].typeGroups[0].entries;
  entries.resize(1);
  entries[0].value = 0x30000;
  // A landscape of one piece from its one geometry block, with that block's
  // entry gone: laid out, but nothing of it draws.
  landscapewriter::Landscape piece;
  piece.name = "L02_Meadow";
  piece.pieces = {{{0, 0, 0}, {1, 1, 1}, {{0, 100}}}};
  piece.geometry = {{{0}, 6, 12}};
  piece.geometryTableCount = 1;
  piece.declarations = {{{"position", 2}, {"texcoord", 37}}};
  overlaywriter::Overlay undrawn = landscapewriter::LandscapeOverlay(landscapewriter::Write(piece), piece.name);
  undrawn.parts[0].typeGroups[0].entries.resize(1);  // the main entry alone
  const struct {
    const char* what;
    std::vector<overlaywriter::Overlay> parts;
    bool ground;
    bool givenUp = false;  // the landscape
  } cases[] = {
      {"the landscape given up, the collision there", {SquareCollision("L02"), lost}, false, true},
      {"the landscape given up alone", {lost}, false, true},
      {"the collision alone", {SquareCollision("L02")}, true},
      {"a collision of no polygons beside a landscape of no pieces",
       {Hitcheck("L02"), LandscapeNamed("L02_Meadow", true)}, false},
      {"a collision beside a landscape of no pieces", {SquareCollision("L02"), LandscapeNamed("L02_Meadow", true)},
       true},
      {"a piece without its geometry block, the collision there", {SquareCollision("L02"), undrawn}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOverlay(JoinOverlays(c.parts), "_Win32/production/levels/l02_m/l02_meadow");
    Level level("L02_Meadow", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(level.HasGround(), c.ground);
    if (c.givenUp) {
      EXPECT_EQ(level.Landscape(0), nullptr);
      EXPECT_EQ(level.Landscape(1), nullptr);
      EXPECT_EQ(level.Query(0), nullptr);
    }
  }
}

TEST_F(LevelTest, AdvanceStepsThePhysicsAndWritesTheGameTime) {
  WriteForest();
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  level.Advance(0.25f);
  level.Advance(0.5f);
  EXPECT_FLOAT_EQ(Physics(level)->advanced, 0.75f);
  EXPECT_FALSE(Physics(level)->debugDraw);
  EXPECT_FLOAT_EQ(level.GameTime(), 0.75f);
  EXPECT_FLOAT_EQ(g.Floats("gGameTime", 1)[0], 0.75f);
}

TEST_F(LevelTest, TheBackdropModelFollowsTheCameraAtScale250) {
  WriteForest();
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  level.ReplaceModel("sky");
  ASSERT_NE(level.Backdrop(), nullptr);
  EXPECT_STREQ(level.Backdrop()->Model().Name().CStr(), "sky:mdl2");
  level.Backdrop()->Place(Vec4{1, 2, 3, 1}, Vec4{0, 0, 1, 0});
  const Matrix44& m = level.Backdrop()->Transform();
  EXPECT_EQ(m.row[0].x, 250.0f);
  EXPECT_EQ(m.row[2].z, 250.0f);
  EXPECT_EQ(m.row[3].z, 5.0f);
}

// A model set holding the one-part model of the name ("sky").
overlaywriter::Overlay SkyModel(const std::string& name = "sky") {
  using namespace modelsetwriter;
  ModelSet set;
  set.name = name + "set";
  set.declarations = {{{"texcoord", 11}}};
  set.streams = {Stream{Bytes(64, 0), 12, 240}};
  Model m;
  m.name = name;
  m.slots = {{"sky"}};
  m.lods = {{0, 0, 0, 1}};
  m.draws = {{0, 0}};
  Part part;
  part.indexCount = 6, part.vertexCount = 4;
  m.parts = {part};
  set.models = {m};
  return ModelSetOverlay(Write(set), set);
}

TEST_F(LevelTest, TheBackdropInstanceFollowsTheCameraAndIsListedInEveryFrame) {
  frModelInit(g.device);
  {
    frModelRenderer stage(g.layer);
    delete lights;
    lights = new LightManager(g.layer, &stage, nullptr, nullptr, nullptr, g.device, 7);
    WriteOverlay(JoinOverlays({Hitcheck("L02"), SkyModel()}), "_Win32/production/levels/l02_s/l02_sky");
    fFragmentRenderGraph* graph = g.layer->DefaultGraph();
    fFragmentView view(graph);
    fFragmentRenderNode main(graph, &view, kFragmentPassMain);
    main.SetTargetDesc(32, 16, kF3dFormatB8G8R8A8un_In8, 0);
    graph->SetFinalNode(&main, nullptr);
    Camera camera(0);
    camera.position = Vec4{1, 2, 3, 1};
    camera.forward = Vec4{0.6f, 0, 0.8f, 0};
    {
      Level level("L02_Sky", nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(level.Collision().IsLoaded());  // the joined overlay loaded
      level.ReplaceModel("missing");
      ASSERT_NE(level.Backdrop(), nullptr);
      EXPECT_EQ(level.Backdrop()->Instance(), nullptr);  // no model: nothing to draw
      level.ReplaceModel("sky");
      const frModelData* model = static_cast<const frModelData*>(level.Backdrop()->Model().Data());
      ASSERT_NE(model, nullptr);
      frModelInstance* instance = level.Backdrop()->Instance();
      ASSERT_NE(instance, nullptr);
      EXPECT_EQ(instance->renderer, &stage);
      EXPECT_EQ(instance->model, model);
      EXPECT_EQ(model->set.Get()->instanceCount, 1u);
      level.ReplaceModel("sky");  // the old instance goes
      EXPECT_EQ(model->set.Get()->instanceCount, 1u);
      instance = level.Backdrop()->Instance();
      ASSERT_NE(instance, nullptr);

      level.Advance(0.1f);
      const float expected[4][4] = {{250, 0, 0, 0}, {0, 250, 0, 0}, {0, 0, 250, 0}, {2.2f, 2, 4.6f, 1}};
      for (int r = 0; r < 4; ++r) {
        const float* row = &instance->world.row[r].x;
        const float* placed = &level.Backdrop()->Transform().row[r].x;
        for (int c = 0; c < 4; ++c) {
          EXPECT_FLOAT_EQ(row[c], expected[r][c]) << r << "," << c;
          EXPECT_EQ(row[c], placed[c]) << r << "," << c;
        }
      }

      // Each frame's submission lists it once in the drawn view, at LOD 0 for every pass.
      g.onView = [&](fFragmentView* v) { list->RenderView(v, v == &view); };
      for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        g.layer->EndFrame();
        frModelViewData* data = stage.ViewData(&view);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->Records().Count(), 1u);
        const frModelDrawRecord& record = data->Records()[0];
        EXPECT_EQ(record.instance, instance);
        EXPECT_EQ(record.lod, model->lods.Get());
        EXPECT_EQ(record.passMask, 0xFFFFFFFFu);
        EXPECT_EQ(instance->registrationStamp, stage.FrameNumber());
        EXPECT_EQ(stage.FrameBindings(), instance->binding);
      }
      g.onView = nullptr;
    }
    graph->SetFinalNode(nullptr, nullptr);
  }
  frModelShutdown();
}

// Destroying a level first destroys the scenery placed with its models,
// whose instances would otherwise draw and release freed data; scenery of
// another overlay stays, with its instance.
TEST_F(LevelTest, DestroyingALevelFirstDestroysTheSceneryOfItsModelsOnly) {
  frModelInit(g.device);
  {
    frModelRenderer stage(g.layer);
    WriteOverlay(JoinOverlays({Hitcheck("L02"), SkyModel()}), "_Win32/production/levels/l02_s/l02_sky");
    WriteOverlay(SkyModel("cloud"), "_Win32/production/props/clouds");
    ASSERT_TRUE(overlays->SetOverlaySlot(6, fString("production\\props\\clouds")));
    {
      SceneryManager scenery(nullptr, 4, &stage);
      int32_t sky = -1, cloud = -1;
      {
        Level level("L02_Sky", nullptr, nullptr, nullptr, nullptr);
        sky = scenery.CreateInstance("sky");
        cloud = scenery.CreateInstance("cloud");
        ASSERT_GE(sky, 0);
        ASSERT_GE(cloud, 0);
        scenery.Advance(0.0f);
        ASSERT_NE(scenery.Record(sky)->instance, nullptr);
      }
      EXPECT_FALSE(scenery.Record(sky)->InUse());
      EXPECT_EQ(scenery.Record(sky)->instance, nullptr);
      EXPECT_TRUE(scenery.Record(cloud)->InUse());
      EXPECT_NE(scenery.Record(cloud)->instance, nullptr);
      EXPECT_EQ(scenery.InUseCount(), 1u);
    }
    overlays->UnloadOverlaySlot(6);
  }
  frModelShutdown();
}

}  // namespace

namespace {

std::string g_levelLog;  // the log's lines while a level is made

// A level on a light manager with a landscape stage, drawn through one
// main node onto the back buffer.
class LevelDrawing : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    ASSERT_TRUE(RegisterFragmentMaterialType(g.layer));
    stage = new fFragmentLandscapeStage(g.layer);
    delete lights;
    lights = new LightManager(g.layer, nullptr, nullptr, stage, nullptr, g.device, 7);
    graph = g.layer->DefaultGraph();
    view = new fFragmentView(graph);
    view->camera.dirty = f3dxCamera::kDirtyAll;
    view->camera.nearDistance = 0.1f, view->camera.farDistance = 100.0f;
    view->camera.fieldOfView = 1.0f, view->camera.aspect = 2.0f;
    node = new fFragmentRenderNode(graph, view, kFragmentPassMain);
    node->SetTargetDesc(32, 16, kF3dFormatB8G8R8A8un_In8, 0);
    const float black[4] = {0, 0, 0, 1};
    node->SetClear(kClearAll, black, 1.0f, 0);
    graph->SetFinalNode(node, g.device->BackBuffer());
    g.onView = [this](fFragmentView* v) { list->RenderView(v, v == view); };
    // The materials live in an overlay of their own, loaded before the level.
    using fragmentwriter::Material;
    auto material = [](const char* name, const char* effect) {
      Material m;
      m.name = name, m.effect = effect, m.materialName = name;
      return m;
    };
    WriteOverlay(fragmentwriter::RenderOverlay({}, {material("stone", "landred"), material("grass", "landgreen"),
                                                    material("water", "landblue")}),
                 "_Win32/common/landmats");
    ASSERT_TRUE(overlays->SetOverlaySlot(0, fString("common\\landmats")));
  }
  void TearDown() override {
    g.onView = nullptr;
    g.layer->SetDefaultMaterial(0, fResHandle());
    graph->SetFinalNode(nullptr, nullptr);
    delete node;
    delete view;
    delete lights;
    lights = nullptr;
    delete stage;
    UnregisterFragmentMaterialType();
    LevelTest::TearDown();
  }
  // Piece 0 covers the left half of the screen and piece 1 the right
  // (clip-space quads); their boxes lie ahead of the camera once the level's
  // half turn has placed them. Each piece's tree draws the first `strips`
  // indices of its four.
  static overlaywriter::Overlay Field(const std::vector<std::string>& materials,
                                      const std::vector<uint16_t>& strips = {4, 4}) {
    landscapewriter::Landscape l;
    l.name = "L03_Field";
    l.pieces = {{{-1, -1, -3}, {1, 1, -1}, {{0, 1000.0f}}}, {{-1, -1, -3}, {1, 1, -1}, {{1, 1000.0f}}}};
    l.declarations = {{{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}}};
    l.geometryTableCount = 2;
    const float x[2][2] = {{-1, 0}, {0, 1}};
    for (uint16_t id = 0; id < 2; ++id) {
      landscapewriter::GeometryBlock block;
      block.itemIds = {id};
      block.trees = {{landscapewriter::TreeNode{{-1, -1, -3}, {1, 1, -1}, 0, strips[id], strips[id], {}}}};
      block.indices = {0, 1, 2, 3};
      block.vertices = {x[id][0], 1, 0.5f, x[id][1], 1, 0.5f, x[id][0], -1, 0.5f, x[id][1], -1, 0.5f};
      l.geometry.push_back(block);
    }
    l.materials = materials;
    return landscapewriter::LandscapeOverlay(landscapewriter::Write(l), l.name);
  }
  // The colour of the middle pixel of the screen's left and right halves.
  std::pair<std::string, std::string> DrawFrame() {
    g.layer->EndFrame();
    EXPECT_TRUE(g.device->BeginScene());
    g.layer->RunFrame();
    g.device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(g.device->BackBuffer()->Surface(), rgba, w, h));
    const auto colour = [&](uint32_t x) {
      middleRow.resize(w);
      for (uint32_t c = 0; c < w; ++c) {
        const uint8_t* p = &rgba[4 * (size_t(h / 2) * w + c)];
        middleRow[c] = p[0] > 200 && p[1] < 50 ? 'r' : p[1] > 200 && p[0] < 50 ? 'g' : '.';
      }
      const uint8_t* p = &rgba[4 * (size_t(h / 2) * w + x)];
      return p[0] > 200 && p[1] < 50 && p[2] < 50   ? std::string("red")
             : p[1] > 200 && p[0] < 50 && p[2] < 50 ? std::string("green")
             : p[2] > 200 && p[0] < 50 && p[1] < 50 ? std::string("blue")
             : p[0] < 50 && p[1] < 50 && p[2] < 50  ? std::string("black")
                                                    : std::string("other");
    };
    return {colour(w / 4), colour(3 * w / 4)};
  }

  std::string middleRow;  // of the last frame: 'r' red, 'g' green, '.' other
  fFragmentLandscapeStage* stage = nullptr;
  fFragmentRenderGraph* graph = nullptr;
  fFragmentView* view = nullptr;
  fFragmentRenderNode* node = nullptr;
};

// Each piece draws with the material its name gives, through the renames
// the level was given; a piece without a name (or a landscape naming none)
// draws with the layer's default material, and without a default material
// nothing is drawn. Ground is what is drawn: the pieces that draw nothing
// (their material draws nothing, a name no material has without a default,
// or their strip holds no triangle) are named on the log in one line, and
// a landscape none of whose pieces draws leaves the level without a
// landscape and without ground (its collision has no polygon): damaged.
TEST_F(LevelDrawing, TheLandscapeDrawsWithItsNamedMaterialsOrTheDefault) {
  StricmpStringMap renames;
  renames.Insert(fString("stone"), fString("water"));
  const char* const kPrefix = "Level L03_Field: landscape L03_Field: pieces ";
  const char* const kDefault = "(the default material draws nothing)";
  const struct {
    std::vector<std::string> materials;
    bool renamed, withDefault;
    const char *left, *right;
    std::string lost;  // the log's line after kPrefix; empty: none
    std::vector<uint16_t> strips = {4, 4};
  } cases[] = {
      {{"stone", "grass"}, false, true, "red", "green", ""},
      {{"stone", ""}, false, true, "red", "blue", ""},
      {{"stone", "grass"}, true, true, "blue", "green", ""},
      {{}, false, true, "blue", "blue", ""},
      {{}, false, false, "black", "black",
       std::string("0 ") + kDefault + ", 1 " + kDefault + " draw nothing; the level has no ground"},
      {{"grass"}, false, false, "green", "black", std::string("1 ") + kDefault + " draw nothing; the rest is drawn"},
      {{"stone", "moss"}, false, false, "red", "black",
       "1 (its material \"moss\" draws nothing) draw nothing; the rest is drawn"},
      {{"stone", "grass"}, false, true, "red", "black", "1 (no triangle to draw) draw nothing; the rest is drawn",
       {4, 2}},
      {{"stone", "grass"}, false, true, "black", "black",
       "0 (no triangle to draw), 1 (no triangle to draw) draw nothing; the level has no ground", {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.materials) + ", renamed " + std::to_string(c.renamed) + ", default " +
                 std::to_string(c.withDefault) + ", strips " + ::testing::PrintToString(c.strips));
    WriteOverlay(JoinOverlays({Hitcheck("L03"), Field(c.materials, c.strips)}),
                 "_Win32/production/levels/l03_f/l03_field");
    g.layer->SetDefaultMaterial(0, c.withDefault ? fResHandle("water:fgm", overlays->GetContainer()) : fResHandle());
    {
      g_levelLog.clear();
      const os::DebugOutputSink saved = os::SetDebugOutputSink([](const char* text) { g_levelLog += text; });
      Level level("L03_Field", c.renamed ? &renames : nullptr, nullptr, nullptr, nullptr);
      os::SetDebugOutputSink(saved);
      const bool ground = c.lost.find("no ground") == std::string::npos;
      EXPECT_EQ(level.HasGround(), ground);
      EXPECT_EQ(level.Landscape(0) != nullptr, ground);
      EXPECT_EQ(level.Query(0), nullptr);  // drawn without a query
      const auto [left, right] = DrawFrame();
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(right, c.right);
      if (c.lost.empty()) {
        EXPECT_EQ(g_levelLog.find("draw nothing"), std::string::npos) << g_levelLog;
      } else {
        EXPECT_NE(g_levelLog.find(kPrefix + c.lost + "\n"), std::string::npos) << g_levelLog;
      }
    }
    g.layer->SetDefaultMaterial(0, fResHandle());
  }
}

// The sample landscape from its glTF source, through the pack writer, drawn
// by a level seen from above: both pieces pass the stage and each draws with
// its own material, the meadow (glTF -x) on the right once the level's half
// turn has placed it.
TEST_F(LevelDrawing, TheGltfMeadowDrawsEachPieceWithItsMaterial) {
  packwriter::Manifest manifest;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest("landscape L04_Meadow meadow.gltf\nground L04 0 -1 -1 1 -1 1 1\n", "l04.pack",
                                        manifest, &error))
      << error;
  overlaywriter::Overlay pack;
  ASSERT_TRUE(packwriter::BuildPack(manifest, std::string(KIT_SOURCE_DIR) + "/data/land", pack, &error)) << error;
  WriteOverlay(pack, "_Win32/production/levels/l04_m/l04_meadow");
  using fragmentwriter::Material;
  auto material = [](const char* name, const char* effect) {
    Material m;
    m.name = name, m.effect = effect, m.materialName = name;
    return m;
  };
  WriteOverlay(fragmentwriter::RenderOverlay(
                   {}, {material("meadow_grass", "worldgreen"), material("hollow_stone", "worldred")}),
               "_Win32/common/meadowmats");
  ASSERT_TRUE(overlays->SetOverlaySlot(1, fString("common\\meadowmats")));
  // Twelve units up, looking down with +z at the screen's top.
  view->camera.position = {0, 12, 0, 1};
  view->camera.SetBasisFromForwardUp(Matrix33{{0, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}});
  {
    Level level("L04_Meadow", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(level.Landscape(0), nullptr);
    EXPECT_EQ(level.Landscape(0)->Landscape()->pieceCount, 2u);
    const auto [left, right] = DrawFrame();
    EXPECT_EQ(left, "red");
    EXPECT_EQ(right, "green");
    // The row through the centre: 16 units of ground in a view 26.2 units
    // wide, the seam between the pieces in the middle (pixels sampled at
    // their top-left corners, as the device does).
    EXPECT_EQ(middleRow, ".......rrrrrrrrrgggggggggg......");
    fFragmentPortalViewData* data = stage->ViewData(view);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->visible.Count(), 2u);
  }
  ASSERT_TRUE(overlays->SetOverlaySlot(1, fString()));
}

// The main node takes the shadow-casting sun's shadow (two small cascades)
// only while a level with ground is loaded: a 2D level's empty landscape
// leaves the node without shadow maps to draw.
TEST_F(LevelDrawing, TheMainNodeTakesTheSunsShadowOnlyWhileALevelHasGround) {
  CreateSunLights(lights);
  packwriter::Manifest manifest;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest("landscape L05_Flat\n", "l05.pack", manifest, &error)) << error;
  overlaywriter::Overlay pack;
  ASSERT_TRUE(packwriter::BuildPack(manifest, ".", pack, &error)) << error;
  WriteOverlay(pack, "_Win32/production/levels/l05_f/l05_flat");
  WriteOverlay(JoinOverlays({Hitcheck("L03"), Field({"stone", "grass"})}), "_Win32/production/levels/l03_f/l03_field");
  {
    Level flat("L05_Flat", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(flat.Landscape(0), nullptr);
    EXPECT_FALSE(flat.WantsSunShadows());
    EXPECT_FALSE(flat.HasGround()) << "an empty landscape and no collision";
    list->PrepareFrame(node);
    list->EndFrame();
    EXPECT_EQ(node->DirectionalShadowCount(), 0u);
  }
  {
    Level field("L03_Field", nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(field.WantsSunShadows());
    EXPECT_TRUE(field.HasGround()) << "the landscape's pieces, beside a collision of no polygons";
    for (int frame = 0; frame < 2; ++frame) {
      list->PrepareFrame(node);
      list->EndFrame();
      ASSERT_EQ(node->DirectionalShadowCount(), 1u) << frame;
    }
    EXPECT_EQ(node->DirectionalShadow(0)->light, lights->ShadowSun());
    EXPECT_EQ(node->DirectionalShadow(0)->layout.mode, 1u);
    EXPECT_TRUE(lights->HasShadowNode(node));
  }
  list->PrepareFrame(node);
  list->EndFrame();
  EXPECT_EQ(node->DirectionalShadowCount(), 0u);
  EXPECT_FALSE(lights->HasShadowNode(node));
}

TEST_F(LevelTest, TheListPreparesAndResolvesOnlyTheCurrentSeasonsQuery) {
  WriteForest();
  Level level("L01_Forest", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(level.Query(0), nullptr);
  fFragmentRenderGraph* graph = g.layer->DefaultGraph();
  fFragmentView view(graph);
  fFragmentRenderNode main(graph, &view, 0);
  list->PrepareFrame(&main);
  EXPECT_EQ(level.Query(0)->View(), &view);
  EXPECT_NE(level.Query(0)->Flags() & fFragmentOcclusionQuery::kPrepared, 0);
  list->EndFrame();
  EXPECT_EQ(level.Query(0)->View(), nullptr);
  EXPECT_EQ(level.Query(0)->Flags() & fFragmentOcclusionQuery::kPrepared, 0);
  // In winter the summer query rests.
  level.SetWinter(true);
  list->PrepareFrame(&main);
  EXPECT_EQ(level.Query(0)->View(), nullptr);
  list->EndFrame();
}

TEST(LevelList, RemovingALevelDropsEveryOccurrenceAndKeepsTheOrder) {
  LevelList list;
  EXPECT_EQ(LevelList::Get(), &list);
  Level* a = reinterpret_cast<Level*>(0x1000);
  Level* b = reinterpret_cast<Level*>(0x2000);
  Level* c = reinterpret_cast<Level*>(0x3000);
  for (Level* l : {a, b, a, c, a}) list.Add(l);
  list.Remove(a);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0), b);
  EXPECT_EQ(list.At(1), c);
}

}  // namespace
