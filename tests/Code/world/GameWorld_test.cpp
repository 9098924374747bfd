// The game world: its elapsed timer, which object manager it uses and owns,
// the current pointers of its parts, what ending a sub-game leaves in the
// shared manager, and the world's share of a view's 3D pass. The per-frame
// order is recorded in the Lua sub-game's own tests.
#include "Code/world/GameWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Game/GameClock.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/world/ObjectManager.h"
#include "core/device/f3dDevice.h"
#include "tests/support/TestDevice.h"

namespace {

uint64_t g_clock = 0;
uint64_t TestClock() { return g_clock; }

std::vector<std::string> g_log;
std::string Joined() {
  std::string out;
  for (const std::string& s : g_log) out += (out.empty() ? "" : " ") + s;
  return out;
}

class RecordingObjects : public ObjectManager {
 public:
  void Render3D(fFragmentView*, bool mainView) override { g_log.push_back(mainView ? "objects:main" : "objects"); }
};
class RecordingScenery : public SceneryManager {
 public:
  void Render(fFragmentView*) override { g_log.push_back("scenery"); }
  void RenderShadowCaster(fFragmentView*) override { g_log.push_back("scenery:shadow"); }
};
class RecordingVolumes : public VolumeBodyManager {
 public:
  void Render(fFragmentView*) override { g_log.push_back("volumes"); }
};
class RecordingWater : public WaterManager {
 public:
  void Render(fFragmentView*) override { g_log.push_back("water"); }
};
class RecordingParticles : public ParticleSystem {
 public:
  void Render(fFragmentView*) override { g_log.push_back("particles"); }
};

bool NoWorldPartIsCurrent() {
  return !SceneryManager::Current() && !VolumeBodyManager::Current() && !WaterManager::Current() &&
         !ParticleSystem::Current();
}

}  // namespace

TEST(ElapsedTimerTest, PausedTimeIsLeftOutAndCountingGoesOnFromTheSavedValue) {
  SetGameClockSource(&TestClock);
  g_clock = 1000000;
  ElapsedTimer timer;
  timer.Clear();
  timer.Start();
  g_clock = 6000000;
  EXPECT_EQ(timer.Update(), 5000000);
  timer.PauseResume(true);
  g_clock += 2000000;
  timer.PauseResume(false);
  EXPECT_EQ(timer.Update(), 5000000);
  g_clock += 250000;
  EXPECT_EQ(timer.Update(), 5250000);
  EXPECT_EQ(timer.Elapsed(), 5250000);
  timer.Clear();
  EXPECT_EQ(timer.Elapsed(), 0);
  SetGameClockSource(nullptr);
}

TEST(GameWorldTest, AWorldUsesTheSharedManagerElseOwnsOneAndItsPartsAreCurrentWhileItLives) {
  ASSERT_EQ(ObjectManager::Current(), nullptr);
  {
    GameWorld world(nullptr);
    EXPECT_TRUE(world.OwnsObjects());
    EXPECT_EQ(world.Objects(), ObjectManager::Current());
    world.CreateParticleSystem();
    EXPECT_EQ(SceneryManager::Current(), world.Scenery());
    EXPECT_EQ(VolumeBodyManager::Current(), world.VolumeBodies());
    EXPECT_EQ(WaterManager::Current(), world.Water());
    ASSERT_NE(world.Particles(), nullptr);
    EXPECT_EQ(ParticleSystem::Current(), world.Particles()->GetSystem());
    EXPECT_NE(ParticleSystem::Current(), nullptr);
  }
  EXPECT_EQ(ObjectManager::Current(), nullptr);
  EXPECT_TRUE(NoWorldPartIsCurrent());

  ObjectManager shared;
  {
    GameWorld world(nullptr);
    EXPECT_FALSE(world.OwnsObjects());
    EXPECT_EQ(world.Objects(), &shared);
  }
  EXPECT_EQ(ObjectManager::Current(), &shared);
}

TEST(GameWorldTest, EndingASubGameEmptiesTheSharedManagerAndKeepsItsIdCounter) {
  const ObjectKindEntry kind{.construct = [](const ObjectCreateRecord& r) {
    return new LuaGameObject(r.handle, r.kind, r.type, r.mirrored, r.delayed);
  }};
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind3D, &kind));
  ObjectManager shared;
  {
    LuaSubgame game(nullptr);
    ASSERT_NE(game.World(), nullptr);
    ASSERT_EQ(game.World()->Objects(), &shared);
    EXPECT_NE(game.Assets(), nullptr);
    EXPECT_NE(ParticleSystem::Current(), nullptr);  // made right after the world
    for (int i = 0; i < 3; ++i) ASSERT_NE(shared.CreateObject(kObjectKind3D, 0, false, false), nullptr);
    shared.FindObject(1u << 16)->SetRefCount(5);  // still referenced: gone all the same
  }
  EXPECT_EQ(ObjectManager::Current(), &shared);
  EXPECT_EQ(shared.Count3D(), 0);
  EXPECT_EQ(shared.HandleCount(), 0u);
  EXPECT_TRUE(shared.Objects3D().Empty());
  EXPECT_TRUE(NoWorldPartIsCurrent());
  LuaGameObject* next = shared.CreateObject(kObjectKind3D, 0, false, false);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Handle(), 3u << 16);
  shared.DestroyAll();
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}

TEST(GameWorldTest, WorldPartsDrawInTheMainViewAndSunShadowViewsAndPhotoModeDrawsObjectsAlone) {
  RecordingObjects objects;
  RecordingScenery scenery;
  RecordingVolumes volumes;
  RecordingWater water;
  RecordingParticles particles;
  const struct {
    bool mainView, photo, sunShadow;
    const char* drawn;
  } cases[] = {
      {true, false, false, "objects:main scenery volumes water particles"},
      {false, false, false, "objects"},
      {true, true, false, "objects:main"},
      {false, true, false, "objects"},
      // A view of the sun's shadow maps: what casts its shadow.
      {false, false, true, "objects scenery:shadow"},
      {false, true, true, "objects"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    RenderWorldView(nullptr, c.mainView, c.photo, c.sunShadow);
    EXPECT_EQ(Joined(), c.drawn) << c.mainView << c.photo << c.sunShadow;
  }
}

TEST(GameWorldTest, TheWorldsSceneryVolumeBodiesAndWaterAreBuiltOnItsDevice) {
  f3dSystem* system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDevice* device = system->CreateDevice(0, nullptr, DeviceTestParams(16, 16), nullptr, false);
  ASSERT_NE(device, nullptr);
  {
    GameWorld world(device);
    ASSERT_NE(world.VolumeBodies(), nullptr);
    ASSERT_NE(world.Water(), nullptr);
    EXPECT_NE(world.VolumeBodies()->Declaration(), nullptr);
    EXPECT_NE(world.Water()->Declaration(), nullptr);
    EXPECT_EQ(world.Scenery()->RecordCount(), 256u);
    // Bodies still present when the world ends are released with it.
    EXPECT_EQ(world.VolumeBodies()->Add(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0}, "F", "", "T"), 0);
    EXPECT_EQ(world.Water()->AddBody(Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 0}), 0);
  }
  EXPECT_TRUE(NoWorldPartIsCurrent());
  device->Release();
  system->Release();
}
