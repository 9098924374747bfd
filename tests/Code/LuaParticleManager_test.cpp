// The world's particle-effect manager: ids and records, id-only records,
// spot effects and their release, duplicate ids, refused effects and a
// shut-down that leaves no emitter behind.
#include "Code/LuaParticleManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/fReport.h"
#include "tests/Code/world/ParticleTestRecords.h"

using namespace particletest;

namespace {

std::vector<std::string>* g_reports = nullptr;

class ParticleManager : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRandomStateWord(1);
    g_reports = &reports;
    saved = ReportGetDisplay();
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        if (g_reports) g_reports->push_back(text);
                        return 5;
                      }});
    manager.CreateSystem();
    ASSERT_NE(manager.GetSystem(), nullptr);
  }
  void TearDown() override {
    manager.Shutdown();
    ReportSetDisplay(saved);
    g_reports = nullptr;
  }
  int32_t Create(int32_t id = -1, uint16_t flags = 0, std::vector<ParticleParamRecord> records = {},
                 int32_t kind = 0) {
    return manager.CreateEffect(kind, int32_t(records.size()), records.data(), id, flags);
  }
  void Spot(std::vector<ParticleParamRecord> records, uint16_t flags = 0) {
    manager.SpotEffect(0, int32_t(records.size()), records.data(), 0, flags);
  }
  int32_t Emitters() const { return manager.GetSystem()->EmitterCount(); }

  LuaParticleManager manager;
  ReportDisplay saved{};
  std::vector<std::string> reports;
};

}  // namespace

TEST_F(ParticleManager, IdsCountFromZeroAndADestroyedRecordTakesTheLastOnesPlace) {
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(Create(), 1);
  EXPECT_EQ(Create(), 2);
  EXPECT_EQ(Emitters(), 3);
  ParticleEffect* kept = manager.FindEffect(2);
  manager.DestroyEffect(1);
  ASSERT_EQ(manager.RecordCount(), 2);
  EXPECT_EQ(manager.RecordId(0), 0);
  EXPECT_EQ(manager.RecordId(1), 2) << "the last record moved into the freed place";
  EXPECT_EQ(manager.FindEffect(1), nullptr);
  EXPECT_EQ(manager.FindEffect(2), kept);
  EXPECT_EQ(Emitters(), 2);
  EXPECT_EQ(Create(), 3);
  // Ids that name nothing do nothing.
  manager.DestroyEffect(77);
  const ParticleParamRecord stop = Int("Stopped", 1);
  manager.SetParam(77, 1, &stop);
  EXPECT_EQ(manager.RecordCount(), 3);
}

TEST_F(ParticleManager, AnExplicitIdLeavesTheNextIdAloneAndSetParamReachesItsEffect) {
  EXPECT_EQ(Create(10), 10);
  EXPECT_EQ(manager.NextId(), 0);
  EXPECT_EQ(Create(), 0);
  uint16_t kind = 9, flags = 9;
  ParticleEffect* e = manager.FindEffect(10, &kind, &flags);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(flags, 0);
  const ParticleParamRecord stop = Int("Stopped", 1);
  manager.SetParam(10, 1, &stop);
  EXPECT_EQ(e->Params()->stopped, 1);
}

TEST_F(ParticleManager, AnIdOnlyRecordHasNoEffectAndItsDestructionReleasesNothing) {
  const int32_t real = Create();
  const int32_t reserved = Create(-1, LuaParticleManager::kNotLocal);
  EXPECT_EQ(reserved, 1);
  EXPECT_EQ(Emitters(), 1);
  uint16_t flags = 0;
  EXPECT_EQ(manager.FindEffect(reserved, nullptr, &flags), nullptr);
  EXPECT_EQ(manager.RecordCount(), 2);
  ParticleEmitter* emitter = manager.FindEffect(real)->Emitter();
  manager.DestroyEffect(reserved);
  EXPECT_EQ(manager.RecordCount(), 1);
  EXPECT_EQ(Emitters(), 1);
  EXPECT_EQ(manager.GetSystem()->EmitterAt(0), emitter);
  EXPECT_EQ(emitter->RefCount(), 2) << "the effect's and the list's";
  // A not-local spot effect makes nothing either.
  Spot({Int("Trigger", 3)}, LuaParticleManager::kNotLocal);
  EXPECT_EQ(manager.SpotCount(), 0);
  EXPECT_EQ(Emitters(), 1);
}

TEST_F(ParticleManager, AnEffectThatCannotBeMadeLeavesAnIdOnlyRecordWithAReport) {
  EXPECT_EQ(Create(-1, 0, {}, 5), 0);
  EXPECT_EQ(manager.RecordCount(), 1);
  EXPECT_EQ(manager.FindEffect(0), nullptr);
  EXPECT_EQ(Emitters(), 0);
  EXPECT_FALSE(reports.empty());
  manager.DestroyEffect(0);
  EXPECT_EQ(manager.RecordCount(), 0);
}

TEST_F(ParticleManager, ASpotEffectGoesOnItsThirdFrameWithoutParticles) {
  // Three particles living 0.25 s: alive through the first advance of 0.1 s and gone by the third.
  Spot({Int("Trigger", 3), Float("Lifetime", 0.25f)});
  ASSERT_EQ(manager.SpotCount(), 1);
  EXPECT_EQ(Emitters(), 1);
  std::vector<int32_t> spots;
  for (int i = 0; i < 7; ++i) {
    manager.Advance(0.1f);
    spots.push_back(manager.SpotCount());
  }
  // Particles at 0.1 and 0.2; none from the third advance on (the one-shot
  // emitter leaves the list then): released at the fifth.
  EXPECT_EQ(spots, (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(Emitters(), 0);

  // A spot effect that still has particles stays however long it lasts.
  Spot({Int("Trigger", 2), Float("Lifetime", 100)});
  for (int i = 0; i < 30; ++i) manager.Advance(0.5f);
  EXPECT_EQ(manager.SpotCount(), 1);
}

TEST_F(ParticleManager, ASpotEffectThatIsNotOneShotIsRefusedWithAReport) {
  Spot({});
  EXPECT_EQ(manager.SpotCount(), 0);
  EXPECT_EQ(Emitters(), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().find("one-shot"), std::string::npos) << reports.back();
}

TEST_F(ParticleManager, ADuplicateIdFindsAndDestroysTheFirstRecord) {
  Create(5);
  Create(5);
  ParticleEffect* first = manager.FindEffect(5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Emitter(), manager.GetSystem()->EmitterAt(0));
  const ParticleEmitter* second = manager.GetSystem()->EmitterAt(1);
  manager.DestroyEffect(5);
  ASSERT_NE(manager.FindEffect(5), nullptr);
  EXPECT_EQ(manager.FindEffect(5)->Emitter(), second);
}

TEST_F(ParticleManager, ShutdownLeavesNoEmitterRecordOrSystem) {
  Create();
  Create(-1, LuaParticleManager::kNotLocal);
  Create(20);
  Spot({Int("Trigger", 2), Float("Lifetime", 100)});
  Spot({Int("Trigger", 2), Float("Lifetime", 100)});
  manager.Advance(0.1f);
  ASSERT_EQ(Emitters(), 4);
  // Held here too, so the emitters' counts show what the manager dropped.
  std::vector<ParticleEmitter*> held;
  for (int32_t i = 0; i < Emitters(); ++i) {
    held.push_back(manager.GetSystem()->EmitterAt(i));
    held.back()->AddRef();
  }
  manager.Shutdown();
  EXPECT_EQ(manager.GetSystem(), nullptr);
  EXPECT_EQ(ParticleSystem::Current(), nullptr);
  EXPECT_EQ(manager.RecordCount(), 0);
  EXPECT_EQ(manager.SpotCount(), 0);
  for (ParticleEmitter* e : held) {
    EXPECT_EQ(e->RefCount(), 1);
    e->Release();
  }
}
