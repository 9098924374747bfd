// The Lua sub-game over a test game script whose phase functions log their
// calls, with the slot current during each, into the same log as a recording
// world's steps. Covered: start, init, advance and shutdown order, the world
// steps and particle step, time factors, deletion of a marked module, the
// shadow direction, pausing, the active-player mapping, the script list, the
// render and input hooks, the overrides and a second sub-game's tasks.
#include "Code/Game/LuaSubgame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ScriptModule.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGameDesc.h"
#include "overlay_fixture.h"
#include "core/runtime/fRegistry.h"
#include "res/frlua/frLua.h"

namespace {

std::vector<std::string> g_log;
Matrix44 g_last2DMatrix;
uint64_t g_clock = 1000000;
uint64_t FakeClock() { return g_clock; }

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

int Log(lua_State* L) {
  LuaSubgame* subGame = LuaSubgame::Current();
  g_log.push_back(std::string(lua_tostring(L, 1) ? lua_tostring(L, 1) : "?") + "@" +
                  (subGame ? std::to_string(subGame->CurrentSlot()) : std::string("none")));
  return 0;
}

const char* const kGameScript = R"lua(
Quillmoor = {}
for _, name in ipairs({"GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
    "ServerInit", "MachineLocalInit", "PlayerInit", "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
    "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
    "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown"}) do
  Quillmoor[name] = function(...)
    local args = {}
    for i = 1, select("#", ...) do args[i] = tostring((select(i, ...))) end
    log(name .. "(" .. table.concat(args, ",") .. ")")
  end
end
)lua";

class RecordingObjects : public ObjectManager {
 public:
  void Advance(float step, float dt) override { g_log.push_back("Objects(" + Number(step) + "," + Number(dt) + ")"); }
  void AnimateModels() override { g_log.push_back("ObjectsAnimate"); }
  // Each 2D render hands a sprite to the sprite batcher it is given when its
  // pass is open.
  void Render2D(const Matrix44& m, int32_t n, SpriteRenderer* sprites) override {
    g_log.push_back("Objects2D(" + std::to_string(n) + ")");
    g_last2DMatrix = m;
    if (!sprites || !sprites->InPass()) return;
    g_log.push_back("SpritePass");
    sprites->AddSprite(Vec4{0, 0, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 1, 0, 0}, 0xFFFFFFFFu, nullptr, 0,
                       0, 1, 1);
  }
};
class RecordingScenery : public SceneryManager {
 public:
  void Advance(float step) override { g_log.push_back("Scenery(" + Number(step) + ")"); }
  void AnimateModels() override { g_log.push_back("SceneryAnimate"); }
};
class RecordingWater : public WaterManager {
 public:
  void Advance(float step) override { g_log.push_back("Water(" + Number(step) + ")"); }
};
class RecordingParticles : public LuaParticleManager {
 public:
  void CreateSystem() override {
    g_log.push_back("ParticlesCreate");
    LuaParticleManager::CreateSystem();
  }
  void Advance(float step) override { g_log.push_back("Particles(" + Number(step) + ")"); }
  void Shutdown() override {
    g_log.push_back("ParticlesShutdown");
    LuaParticleManager::Shutdown();
  }
};

// The objects are the shared manager the fixture makes current first.
class RecordingWorld : public GameWorld {
 public:
  RecordingWorld() : GameWorld(nullptr) {
    delete m_scenery;
    delete m_water;
    delete m_particles;
    m_scenery = new RecordingScenery;
    m_water = new RecordingWater;
    m_particles = new RecordingParticles;
  }
  ~RecordingWorld() override { g_log.push_back("World deleted"); }
  void Shutdown() override {
    g_log.push_back("World shutdown");
    GameWorld::Shutdown();
  }
};

GameWorld* MakeRecordingWorld() { return new RecordingWorld; }

// The entries of the log from `from` on, joined with " ".
std::string Since(size_t from) {
  std::string out;
  for (size_t i = from; i < g_log.size(); ++i) out += (out.empty() ? "" : " ") + g_log[i];
  return out;
}

}  // namespace

class LuaSubgameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_clock = 1000000;
    SetGameClockSource(&FakeClock);
    WriteModuleOverlay("_Win32/production/quillmoor", {{"_quillmoorModule", kGameScript}});
    frLuaInitialise();
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "Production\\Quillmoor"));
    m_environment = std::make_unique<GameLuaEnvironment>(m_overlays->GetContainer());
    lua_register(m_environment->GetState(), "log", Log);
    m_description.reset(SubGameDesc::Make());
    ASSERT_NE(m_description, nullptr);
    m_objects = std::make_unique<RecordingObjects>();
  }
  void TearDown() override {
    m_subGame.reset();
    m_objects.reset();
    m_description.reset();
    m_environment.reset();
    m_overlays.reset();
    frLuaShutdown();
    SetGameClockSource(nullptr);
  }
  LuaSubgame& Start() {
    m_subGame.reset();
    m_subGame = std::make_unique<LuaSubgame>(m_description.get(), &MakeRecordingWorld);
    return *m_subGame;
  }

  GameWorkDir m_work;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  std::unique_ptr<SubGameDesc> m_description;
  std::unique_ptr<RecordingObjects> m_objects;
  std::unique_ptr<LuaSubgame> m_subGame;
};

TEST_F(LuaSubgameTest, StartInitAndShutdownCallTheSlotsInTheirOrders) {
  LuaSubgame& game = Start();
  EXPECT_EQ(game.ScriptList(), fString("@_quillmoorModule"));
  EXPECT_EQ(Since(0),
            "ParticlesCreate GameStartup()@5 MachineLocalStartup()@5 GameStartup()@0 ServerStartup()@0 "
            "GameStartup()@1 PlayerStartup(1)@1");
  for (int32_t slot = 0; slot < LuaSubgame::kSlots; ++slot)
    EXPECT_EQ(game.Module(slot) != nullptr, slot == 0 || slot == 1 || slot == 5) << slot;

  size_t mark = g_log.size();
  game.Init();
  EXPECT_EQ(Since(mark), "MachineLocalInit()@5 GameInit()@5 ServerInit()@0 GameInit()@0 PlayerInit(1)@1 GameInit()@1");

  mark = g_log.size();
  EXPECT_TRUE(game.Shutdown());
  EXPECT_EQ(Since(mark),
            "PlayerShutdown(1)@1 GameShutdown()@1 ServerShutdown()@0 GameShutdown()@0 "
            "MachineLocalShutdown()@5 GameShutdown()@5");

  mark = g_log.size();
  m_subGame.reset();
  EXPECT_EQ(Since(mark), "World shutdown ParticlesShutdown World deleted");
  EXPECT_EQ(LuaSubgame::Current(), nullptr);
  EXPECT_EQ(SubGame::Current(), nullptr);
  EXPECT_EQ(MessagePost::Get(), nullptr);
}

TEST_F(LuaSubgameTest, AdvanceStepsTheWorldThenThePhasesThenTheParticles) {
  struct Case {
    float world, script;  // time factors; script -1 follows the world
    const char* expected;
  } cases[] = {
      {1.0f, -1.0f,
       "Objects(0.5,0.5) Scenery(0.5) Water(0.5) ObjectsAnimate SceneryAnimate PlayerAdvance(0.5,1)@1 "
       "ServerAdvance(0.5)@0 MachineLocalAdvance(0.5)@5 Particles(1)"},
      {0.5f, 2.0f,
       "Objects(0.25,0.5) Scenery(0.25) Water(0.25) ObjectsAnimate SceneryAnimate PlayerAdvance(1,1)@1 "
       "ServerAdvance(1)@0 MachineLocalAdvance(1)@5 Particles(0.5)"},
  };
  for (const Case& c : cases) {
    LuaSubgame& game = Start();
    game.SetTimeFactor(c.world, c.script);
    size_t mark = g_log.size();
    game.Advance(0.5f);
    EXPECT_EQ(Since(mark), c.expected);
    EXPECT_EQ(game.CurrentSlot(), 5);
    m_subGame.reset();
  }
}

TEST_F(LuaSubgameTest, AWorldHeldStillByItsDescriptionStillMovesItsParticles) {
  m_description->SetAdvancesWorld(false);
  LuaSubgame& game = Start();
  size_t mark = g_log.size();
  game.Advance(0.25f);
  EXPECT_EQ(Since(mark),
            "Objects(0,0.25) Scenery(0) Water(0) ObjectsAnimate SceneryAnimate PlayerAdvance(0.25,1)@1 "
            "ServerAdvance(0.25)@0 MachineLocalAdvance(0.25)@5 Particles(0.5)");
}

TEST_F(LuaSubgameTest, SetTimeFactorSetsTheScriptFactorFromTheSecondArgumentUnlessAbsent) {
  LuaSubgame& game = Start();
  struct Case {
    float world, script, expectedWorld, expectedScript;
  } cases[] = {{0.5f, -1.0f, 0.5f, 0.5f}, {0.5f, 2.0f, 0.5f, 2.0f}, {3.0f, 0.0f, 3.0f, 0.0f}};
  for (const Case& c : cases) {
    game.SetTimeFactor(c.world, c.script);
    EXPECT_EQ(game.WorldTimeFactor(), c.expectedWorld);
    EXPECT_EQ(game.ScriptTimeFactor(), c.expectedScript);
  }
  game.SetTimeFactor(0.75f);
  EXPECT_EQ(game.ScriptTimeFactor(), 0.75f);
}

TEST_F(LuaSubgameTest, AMarkedModuleIsDeletedBeforeAnyPhaseOfTheNextAdvance) {
  LuaSubgame& game = Start();
  ASSERT_TRUE(MessagePost::Get()->IsSlotActive(1));
  EXPECT_EQ(MessagePost::HandlerCount(), 3u);
  game.Module(1)->MarkForDeletion();
  size_t mark = g_log.size();
  game.Advance(0.5f);
  EXPECT_EQ(game.Module(1), nullptr);
  EXPECT_EQ(game.ActiveMask() & 0x2u, 0u);
  EXPECT_EQ(game.ActiveMask() & 0x1u, 1u);
  EXPECT_EQ(game.PlayerCount(), 1);
  EXPECT_FALSE(MessagePost::Get()->IsSlotActive(1));
  EXPECT_TRUE(MessagePost::Get()->IsSlotActive(0));
  EXPECT_EQ(MessagePost::HandlerCount(), 2u);
  EXPECT_EQ(g_log[mark], "Objects(0.5,0.5)");
  EXPECT_EQ(Since(mark).find("PlayerAdvance"), std::string::npos);
  EXPECT_NE(Since(mark).find("ServerAdvance(0.5)@0"), std::string::npos);
}

TEST_F(LuaSubgameTest, AMachineLocalModuleMarkedForDeletionClearsBitFive) {
  LuaSubgame& game = Start();
  game.SetSlotActive(5, true);
  game.Module(5)->MarkForDeletion();
  game.Advance(0.5f);
  EXPECT_EQ(game.Module(5), nullptr);
  EXPECT_EQ(game.ActiveMask(), 0x3u);
  EXPECT_FALSE(MessagePost::Get()->IsSlotActive(5));
  EXPECT_EQ(game.CurrentSlot(), 1);  // the highest slot still occupied
}

TEST_F(LuaSubgameTest, ProjectedShadowDirectionIsNormalisedWithZeroBecomingUp) {
  LuaSubgame& game = Start();
  const float k = 0.57735026f;
  const Vec4 zero = {0, 0, 0, 0}, along = {0, 3, 4, 0};
  struct Case {
    const Vec4* given;
    Vec4 expected;
  } cases[] = {{&zero, {0, 0, 1, 0}}, {nullptr, {-k, -k, -k, 0}}, {&along, {0, 0.6f, 0.8f, 0}}};
  for (const Case& c : cases) {
    game.SetProjectedShadowDir(true, c.given);
    const Vec4& d = game.ShadowDirection();
    EXPECT_NEAR(d.x, c.expected.x, 1e-5f);
    EXPECT_NEAR(d.y, c.expected.y, 1e-5f);
    EXPECT_NEAR(d.z, c.expected.z, 1e-5f);
    EXPECT_EQ(d.w, c.expected.w);
    EXPECT_TRUE(game.ShadowDirectionSet());
  }
  game.SetProjectedShadowDir(false, nullptr);
  EXPECT_FALSE(game.ShadowDirectionSet());
}

TEST_F(LuaSubgameTest, PausedTimeIsNotCounted) {
  LuaSubgame& game = Start();
  const uint64_t started = g_clock;
  g_clock += 3000000;
  game.Advance(0.0f);
  EXPECT_EQ(game.Timer().Elapsed(), 3000000);
  game.SetPaused(true);
  g_clock += 2000000;
  game.SetPaused(false);
  game.Advance(0.0f);
  EXPECT_EQ(game.Timer().Elapsed(), int64_t(g_clock - started) - 2000000);
}

TEST_F(LuaSubgameTest, ActivePlayersMapToSlotsAndOrdinals) {
  LuaSubgame& game = Start();
  EXPECT_EQ(game.GetActivePlayerOrdinal(1), 0);
  EXPECT_EQ(game.GetSlotOfActivePlayer(0), 1);
  EXPECT_EQ(game.GetSlotOfActivePlayer(1), 5);
  EXPECT_EQ(game.GetPlayerIndexForSlot(0), 0);
  EXPECT_EQ(game.GetPlayerIndexForSlot(3), 2);
  game.SetSlotActive(3, true);
  EXPECT_EQ(game.GetSlotOfActivePlayer(1), 3);
  EXPECT_EQ(game.GetActivePlayerOrdinal(3), 1);
  EXPECT_EQ(game.GetActivePlayerOrdinal(4), 2);
  game.SetSlotActive(1, false);
  EXPECT_EQ(game.GetSlotOfActivePlayer(0), 3);
  EXPECT_EQ(game.GetPlayerIndexForSlot(0), 2);
}

TEST_F(LuaSubgameTest, ScriptListNamesLoadedModulesAndFallsBackToTheResourceFolder) {
  AppIdentity* identity = AppIdentity::Get();
  const std::string base = std::string(identity ? identity->m_startupDirectory.CStr() : "") + "..\\Resource\\";
  struct Case {
    const char* first;
    const char* second;
    std::string expected;
  } cases[] = {
      {"#lua/Production/_quillmoorModule", "", "@_quillmoorModule"},
      {"#a/b/c", "", base + "a/b/c"},
      {"#_quillmoorModule", "#nothere", "@_quillmoorModule;" + base + "nothere"},
      {"x/y \t#a/b/_quillmoorModule", "z", base + "x/y.lua;@_quillmoorModule;" + base + "z.lua"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SubGameDescRecord record = SubGameDesc::GameRecord();
    record.firstScript = c.first;
    record.secondScript = c.second;
    SubGameDesc description(&record);
    EXPECT_EQ(std::string(LuaSubgame::BuildScriptSearchPath(&description).CStr()), c.expected) << c.first;
  }
}

TEST_F(LuaSubgameTest, HooksReachTheModuleOfTheActivePlayersSlot) {
  class View : public SubGameView {
   public:
    void SetShadowDirection(const Vec4& d) override { g_log.push_back("ViewDir(" + Number(d.z) + ")"); }
    void SetShadowColour(uint32_t argb) override { g_log.push_back("ViewColour(" + std::to_string(argb) + ")"); }
    void SetShadowFadeScalar(float s) override { g_log.push_back("ViewFade(" + Number(s) + ")"); }
  } view;
  LuaSubgame& game = Start();
  const uint32_t grey = f3dColour::FromFloatRGBA(0.2f, 0.2f, 0.2f, 0.2f).argb;
  const Vec4 up = {0, 0, 2, 0};
  game.SetProjectedShadowDir(true, &up);
  struct Case {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[&] { game.PreRenderWorld(0, &view); },
       "PreRenderWorld()@1 ViewDir(1) ViewColour(" + std::to_string(grey) + ") ViewFade(1)"},
      {[&] { game.RenderGui(0, 0); }, "RenderGui(1)@1"},
      {[&] { game.RenderGui(0, 1); }, "RenderGui(5)@5"},
      {[&] { game.RenderFullScreenGui(0); }, "RenderFullScreenGui()@1"},
      {[&] { game.Render2D(0, 0); }, "Objects2D(0)"},
      {[&] { game.HandleControlInput(0, nullptr); }, "HandleControlInput(1)@1"},
      {[&] { game.HandleControlInput(2, nullptr); }, ""},  // slot 3 is empty
  };
  for (const Case& c : cases) {
    size_t mark = g_log.size();
    c.call();
    EXPECT_EQ(Since(mark), c.expected);
  }
  game.SetCurrentSlot(0);
  game.RenderWorldPostEffect(0, 1);  // slot 5: the current slot stays
  EXPECT_EQ(g_log.back(), "RenderWorldPostEffect(5)@0");
}

TEST_F(LuaSubgameTest, TwoDObjectsDrawInsideASpritePassWithTheirViewMatrix) {
  LuaSubgame& game = Start();
  SpriteRenderer sprites;
  const size_t mark = g_log.size();
  game.Render2D(0, 0);
  EXPECT_EQ(Since(mark), "Objects2D(0) SpritePass");
  EXPECT_FALSE(sprites.InPass());  // closed again after the objects
  ASSERT_EQ(sprites.Batches().Count(), 1u);
  EXPECT_EQ(sprites.Batches()[0].count, 6u);
  // No screen: the pass takes the objects' 2D view matrix as it is.
  EXPECT_EQ(std::memcmp(&sprites.Batches()[0].matrix, &g_last2DMatrix, sizeof(Matrix44)), 0);
}

TEST_F(LuaSubgameTest, InputWaitEndsWhenPlayerZeroDoesNotHoldTriangle) {
  LuaSubgame& game = Start();
  game.SetInputWait();
  game.HandleControlInput(1, nullptr);
  EXPECT_TRUE(game.InputWait());
  game.HandleControlInput(0, nullptr);
  EXPECT_FALSE(game.InputWait());
}

TEST_F(LuaSubgameTest, OverridesAreHandedOutOnlyWhileOn) {
  LuaSubgame& game = Start();
  WaterFogSettings water;
  EXPECT_TRUE(game.GetWaterFogOverride(&water));
  EXPECT_EQ(water.value1, 231);
  EXPECT_EQ(water.value2, 255);
  EXPECT_EQ(water.colour, f3dColour::FromFloatRGBA(0.059f, 0.117f, 0.117f, 1.0f).argb);

  DOFSettings dof;
  EXPECT_FALSE(game.GetDOFOverride(&dof));
  game.SetDOFOverride(true, DOFSettings(true));
  ASSERT_TRUE(game.GetDOFOverride(&dof));
  EXPECT_EQ(dof.flag2, 1);
  ASSERT_TRUE(game.GetDOFOverride(&dof));
  EXPECT_EQ(dof.flag2, 0);  // the stored record's flag 2 was cleared by the first read

  fString name;
  EXPECT_FALSE(game.GetNameOverride(&name));
  game.SetNameOverride(true, "Cave");
  ASSERT_TRUE(game.GetNameOverride(&name));
  EXPECT_EQ(name, fString("Cave"));
  game.SetFogOverride(false, FogSettings{1});
  FogSettings fog;
  EXPECT_FALSE(game.GetFogOverride(&fog));
  EXPECT_TRUE(game.UsesFlag25());
  EXPECT_EQ(game.GetControllerType(), 11);
}

TEST_F(LuaSubgameTest, ASecondSubGameRegistersItsTasksAfresh) {
  for (int round = 0; round < 2; ++round) {
    Start();
    ASSERT_EQ(MessagePost::HandlerCount(), 3u) << round;
    const int32_t slots[] = {0, 1, 5};
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(MessagePost::HandlerAt(i)->Key(), SlotHandlerKey(slots[i]));
    m_subGame.reset();
    EXPECT_EQ(MessagePost::HandlerCount(), 0u);
  }
  // The description's factory makes the same sub-game.
  std::unique_ptr<SubGame> made(m_description->CreateSubGameWithStatus(2));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Status(), 2);
  EXPECT_EQ(LuaSubgame::Current(), made.get());
  EXPECT_EQ(MessagePost::HandlerCount(), 3u);
}

TEST_F(LuaSubgameTest, AReleaseByHandleDropsOneReferenceInTheCurrentSlotsWorld) {
  LuaSubgame& game = Start();
  const ObjectKindEntry kind{.construct = [](const ObjectCreateRecord& r) {
    return new LuaGameObject(r.handle, r.kind, r.type, r.mirrored, r.delayed);
  }};
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind3D, &kind));
  ObjectManager* objects = game.World()->Objects();
  LuaGameObject* object = objects->CreateObject(kObjectKind3D, 0, false, false);
  ASSERT_NE(object, nullptr);
  const GameObjectHandle handle = object->Handle();
  object->SetRefCount(2);
  game.SetCurrentSlot(1);
  game.ReleaseObjectByHandle(handle);
  EXPECT_EQ(objects->FindObject(handle), object);
  game.ReleaseObjectByHandle(handle + 0x10000);  // names nothing: the release ignores it
  game.SetCurrentSlot(3);                        // a slot without a module reaches no world
  game.ReleaseObjectByHandle(handle);
  EXPECT_EQ(objects->FindObject(handle), object);
  // A release message reaches it through slot 5's task; the handle's low byte is not read.
  MessagePostHandler* task = MessagePost::HandlerAt(2);
  ASSERT_EQ(task->Key(), SlotHandlerKey(5));
  uint8_t* message = MessagePost::AllocBlock(44);
  ASSERT_NE(message, nullptr);
  message[20] = 3;
  const uint32_t value = handle | 0x05, payload = 4;
  std::memcpy(message + 24, &value, 4);
  std::memcpy(message + 40, &payload, 4);
  task->HandleMessage(message);
  EXPECT_EQ(objects->FindObject(handle), nullptr);
  EXPECT_EQ(game.CurrentSlot(), 3);  // the task restores the slot
  EXPECT_EQ(objects->Count3D(), 0);
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}
