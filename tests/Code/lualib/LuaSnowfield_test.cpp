// The snow field: region ids and their tables, ids that name nothing, the
// culling of real emitters of the sub-game's world (flakes placed by bursts
// of still particles), and a snow field that outlives its sub-game.
#include "Code/lualib/LuaSnowfield.h"

#include <new>
#include <string>

#include "Code/Game/LuaSubgame.h"
#include "Code/LuaParticleManager.h"
#include "tests/Code/lualib/ScriptClassFixture.h"
#include "tests/Code/world/ParticleTestRecords.h"

using particletest::Float;
using particletest::Int;
using particletest::Vec;

namespace {

class Snowfield : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override {
    SetRandomStateWord(1);
    game.reset(new LuaSubgame(nullptr));
    ASSERT_NE(game->World(), nullptr);
    particles = game->World()->Particles();
    ASSERT_NE(particles, nullptr);
    Open({&kSnowfieldClass},
         {{"CreateSnowfield", LuaLib_CreateSnowfield}, {"DestroySnowfield", LuaLib_DestroySnowfield}});
    ASSERT_EQ(Run("s = CreateSnowfield()"), "");
    field = Object<LuaSnowfield>("s", kSnowfieldClass);
    ASSERT_NE(field, nullptr);
  }
  void TearDown() override {
    Run("DestroySnowfield(s)");
    game.reset();
    ScriptClassTest::TearDown();
  }
  // An effect of still flakes of the given size, with its id.
  int32_t Flakes(float size, std::vector<ParticleParamRecord> more = {}) {
    std::vector<ParticleParamRecord> records = {Int("NumParticles", 16),   Float("MinSize", size),
                                                Float("MaxSize", size),    Float("InitialSpeedMin", 0),
                                                Float("InitialSpeedMax", 0), Int("Stopped", 1)};
    records.insert(records.end(), more.begin(), more.end());
    return particles->CreateEffect(0, int32_t(records.size()), records.data(), -1, 0);
  }
  void FlakeAt(int32_t effect, float x, float y) {
    const ParticleParamRecord burst[] = {Vec("EmitterPos", x, y, 0), Int("Trigger", 1)};
    particles->FindEffect(effect)->ApplyParams(2, burst);
    particles->GetSystem()->Advance(0);
  }
  std::string Box(float x0, float y0, float x1, float y1, int flags) {
    return "id = s:AddRegion_AABB() s:ModifyRegion_AABB(id, vector2(" + std::to_string(x0) + ", " +
           std::to_string(y0) + "), vector2(" + std::to_string(x1) + ", " + std::to_string(y1) + "))" +
           " s:SetCullFlags_AABB(id, " + std::to_string(flags) + ") ";
  }

  std::unique_ptr<LuaSubgame> game;
  LuaParticleManager* particles = nullptr;
  LuaSnowfield* field = nullptr;
};

}  // namespace

TEST_F(Snowfield, IdsCountByIndexEntryAndSerialAndEachKindCountsApart) {
  EXPECT_TRUE(Check("result = s:AddRegion_AABB() == 0 and s:AddRegion_AABB() == 17 and s:AddRegion_AABB() == 34\n"
                    "  and s:AddRegion_Circle() == 0 and s:AddRegion_Circle() == 17"));
  // The id-searching functions take the box when a circle shares its id.
  EXPECT_EQ(Run("s:SetIgnoreParticleRadii(17, true)"), "");
  EXPECT_EQ(field->FindBox(17)->ignoreRadii, 1);
  EXPECT_EQ(field->FindCircle(17)->ignoreRadii, 0);
  EXPECT_EQ(Number("result = s:SetCullFlags_AABB(34, 5)"), 5.0) << "its last argument comes back";
  EXPECT_EQ(field->FindBox(34)->cullFlags, 5u);
  EXPECT_TRUE(Check("result = s:SetCullFlags_Circle(0, 3, 'last') == 'last'"));
  // Flags are bit words, negative ones included.
  for (const auto& [given, bits] : {std::pair<const char*, uint32_t>{"-1", 0xFFFFFFFFu}, {"-2", 0xFFFFFFFEu},
                                    {"2147483648", 0x80000000u}, {"6.9", 6u}}) {
    ASSERT_EQ(Run(std::string("s:SetCullFlags_AABB(0, ") + given + ")"), "") << given;
    EXPECT_EQ(field->FindBox(0)->cullFlags, bits) << given;
  }
}

TEST_F(Snowfield, ASeventeenthRegionDoublesTheIndexAndOlderIdsStillWork) {
  SnowRegionTable<SnowBoxRegion>& boxes = field->Boxes();
  std::vector<int32_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(boxes.Add());
  EXPECT_EQ(boxes.IndexSize(), 16u);
  boxes.Remove(ids[3]);  // serials keep counting across removals
  ids.erase(ids.begin() + 3);
  ids.push_back(boxes.Add());
  EXPECT_EQ(ids.back(), 3 + 16 * 16);
  ids.push_back(boxes.Add());
  EXPECT_EQ(boxes.IndexSize(), 32u);
  EXPECT_EQ(ids.back(), 1 + 32 * 17) << "entry 1 is the first the older ids leave free";
  for (int32_t id : ids) {
    field->SetBoxFlags(id, uint32_t(id) + 1);
    ASSERT_NE(field->FindBox(id), nullptr) << id;
    EXPECT_EQ(field->FindBox(id)->cullFlags, uint32_t(id) + 1) << id;
  }
  EXPECT_EQ(boxes.Count(), 17u);
}

TEST_F(Snowfield, IdsThatNameNoRegionTouchNothing) {
  ASSERT_EQ(Run(Box(0, 0, 2, 2, 1) + Box(4, 0, 6, 2, 1) + "s:RemoveRegion_AABB(0)"), "");
  const SnowBoxRegion before = *field->FindBox(17);
  // 0 was removed; 1 and 33 fall on entry 1, which holds 17; 5 and -1 land
  // on free entries.
  for (int id : {0, 1, 33, 5, -1}) {
    const std::string i = std::to_string(id);
    EXPECT_EQ(Number("result = s:SetCullFlags_AABB(" + i + ", 9)"), 9.0);
    EXPECT_EQ(Run("s:ModifyRegion_AABB(" + i + ", vector2(7, 7), vector2(9, 9)) s:RemoveRegion_AABB(" + i +
                  ") s:SetCullFlags_Circle(" + i + ", 9) s:ModifyRegion_Circle(" + i +
                  ", vector2(1, 1), 3) s:RemoveRegion_Circle(" + i + ") s:SetIgnoreParticleRadii(" + i + ", true)"),
              "");
    EXPECT_TRUE(Check("result = s:GetNumCulledParticles(" + i + ") == 0 and select('#', s:GetCulledParticlePositions(" +
                      i + ", 1)) == 2"));
  }
  EXPECT_EQ(field->Boxes().Count(), 1u);
  const SnowBoxRegion* after = field->FindBox(17);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->cullFlags, before.cullFlags);
  EXPECT_EQ(after->centre.x, before.centre.x);
  EXPECT_EQ(after->half.x, before.half.x);
  EXPECT_EQ(after->ignoreRadii, 0);
}

TEST_F(Snowfield, ARemovedBoxLeavesItsFieldsToTheNextOneAdded) {
  ASSERT_EQ(Run("a = s:AddRegion_AABB() s:ModifyRegion_AABB(a, vector2(1, 2), vector2(5, 4))\n"
                "s:SetCullFlags_AABB(a, 3) s:RemoveRegion_AABB(a) b = s:AddRegion_AABB()"),
            "");
  EXPECT_TRUE(Check("result = b ~= a"));
  const SnowBoxRegion* b = field->FindBox(int32_t(Number("result = b")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cullFlags, 3u);
  EXPECT_FLOAT_EQ(b->centre.x, 3);
  EXPECT_FLOAT_EQ(b->centre.y, 3);
  EXPECT_FLOAT_EQ(b->half.x, 2);
  EXPECT_FLOAT_EQ(b->half.y, 1);
}

TEST_F(Snowfield, RegionsCullTheFlakesTheirFlagsAndReachTake) {
  struct Case {
    const char* what;
    int flags;
    int mask;
    float flakeX;  // the box spans x 0..2, y 0..2; the flake sits at y 1
    bool ignoreRadii;
    int expected;
  } cases[] = {
      {"flags 0 cull nothing", 0, 6, 1, false, 0},
      {"flags 4 meet mask 6", 4, 6, 1, false, 1},
      {"flags 1 miss mask 6", 1, 6, 1, false, 0},
      {"0.8 beyond the edge, radius 1 reaches", 4, 4, 2.8f, false, 1},
      {"0.8 beyond the edge as a point", 4, 4, 2.8f, true, 0},
      {"1.2 beyond the edge", 4, 4, 3.2f, false, 0},
  };
  for (const Case& c : cases) {
    const int32_t effect = Flakes(1);
    FlakeAt(effect, c.flakeX, 1);
    const std::string setup = Box(0, 0, 2, 2, c.flags) + "box = id s:SetIgnoreParticleRadii(id, " +
                              (c.ignoreRadii ? "true" : "false") + ") s:AddParticleEffect(" +
                              std::to_string(effect) + ", " + std::to_string(c.mask) + ") s:Advance(0.1)";
    ASSERT_EQ(Run(setup), "") << c.what;
    EXPECT_EQ(Number("result = s:GetNumCulledParticles(box)"), c.expected) << c.what;
    Run("s:RemoveRegion_AABB(box) s:RemoveParticleEffect(" + std::to_string(effect) + ")");
    particles->DestroyEffect(effect);
  }
}

TEST_F(Snowfield, AFlakeCountsForTheFirstRegionOnlyAndPositionsSitAtOneToTheCount) {
  const int32_t effect = Flakes(0.5f);
  FlakeAt(effect, 1, 1);
  FlakeAt(effect, 1.5f, 0.5f);
  FlakeAt(effect, 0.25f, 1.75f);
  FlakeAt(effect, 20, 20);  // in no region
  ASSERT_EQ(Run(Box(0, 0, 2, 2, 1) + "first = id " + Box(0, 0, 2, 2, 1) +
                "second = id s:AddRegion_Circle() s:AddRegion_Circle() c = s:AddRegion_Circle()"
                " s:ModifyRegion_Circle(c, vector2(1, 1), 3)"
                " s:SetCullFlags_Circle(c, 1) s:AddParticleEffect(" +
                std::to_string(effect) + ", 1) s:Advance(0.1)"),
            "");
  ASSERT_EQ(Number("result = c"), 34.0) << "an id no box shares";
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(first)"), 3.0);
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(second)"), 0.0);
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(c + 1000)"), 0.0);
  EXPECT_TRUE(Check("local x1, y1 = s:GetCulledParticlePositions(first, 1)\n"
                    "local x2, y2 = s:GetCulledParticlePositions(first, 2)\n"
                    "local x3, y3 = s:GetCulledParticlePositions(first, 3)\n"
                    "result = x1 == 1 and y1 == 1 and x2 == 1.5 and y2 == 0.5 and x3 == 0.25 and y3 == 1.75"));
  // Index 0 and count + 1 name no position.
  EXPECT_TRUE(Check("local a, b = s:GetCulledParticlePositions(first, 0)\n"
                    "local c, d = s:GetCulledParticlePositions(first, 4)\n"
                    "result = a == 0 and b == 0 and c == 0 and d == 0"));
  // Caught flakes are retired: the next advance finds none of them again,
  // and the circle, which takes everything near, has nothing left to count.
  ASSERT_EQ(Run("s:Advance(0.1)"), "");
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(first)"), 0.0);
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(c)"), 0.0);
  const ParticleEmitterState& state = static_cast<Quasi2DEmitter*>(particles->FindEffect(effect)->Emitter())->State();
  int culled = 0;
  for (int32_t k = 0; k < state.Count(); ++k) culled += state.At(k).culled;
  EXPECT_EQ(culled, 3);
  // A circle region culls by distance.
  ASSERT_EQ(Run("s:ModifyRegion_Circle(c, vector2(20, 21), 0.6) s:Advance(0.1)"), "");
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(c)"), 1.0) << "0.6 + size 0.5 reaches 1 away";
}

TEST_F(Snowfield, EffectsAttachByIdOfTheCurrentWorldAndEmptyOnesAreSkipped) {
  const int32_t effect = Flakes(1);
  ASSERT_EQ(Run(Box(-5, -5, 5, 5, 1) + "s:AddParticleEffect(77, 1) s:AddParticleEffect(" + std::to_string(effect) +
                ", 1) s:Advance(0)"),
            "");
  ASSERT_EQ(field->EffectCount(), 1) << "an id that names no effect attaches nothing";
  ParticleEmitter* emitter = particles->FindEffect(effect)->Emitter();
  EXPECT_EQ(emitter->RefCount(), 3) << "effect, system and snow field";
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(id)"), 0.0) << "no particles, nothing tested";
  ASSERT_EQ(Run("s:RemoveParticleEffect(" + std::to_string(effect) + ")"), "");
  EXPECT_EQ(field->EffectCount(), 0);
  EXPECT_EQ(emitter->RefCount(), 2);
  // More effects than the array's first 16 entries.
  for (int i = 0; i < 20; ++i) field->AddEffect(particles, effect, 1);
  EXPECT_EQ(field->EffectCount(), 20);
  EXPECT_EQ(emitter->RefCount(), 22);
}

// The draws of an emitter count as snow while a snow field holds it (once
// per hold), and as other particles again when the last hold ends.
TEST_F(Snowfield, AHeldEmitterDrawsAsSnowUntilTheLastHoldEnds) {
  const int32_t effect = Flakes(1);
  ParticleEmitter* emitter = particles->FindEffect(effect)->Emitter();
  EXPECT_FALSE(emitter->Renderable().Snow());
  const std::string id = std::to_string(effect);
  ASSERT_EQ(Run("s:AddParticleEffect(" + id + ", 1) s:AddParticleEffect(" + id + ", 1)"), "");
  EXPECT_TRUE(emitter->Renderable().Snow());
  ASSERT_EQ(Run("s:RemoveParticleEffect(" + id + ")"), "");
  EXPECT_TRUE(emitter->Renderable().Snow()) << "still held once";
  ASSERT_EQ(Run("s:RemoveParticleEffect(" + id + ")"), "");
  EXPECT_FALSE(emitter->Renderable().Snow());
  ASSERT_EQ(Run("s:AddParticleEffect(" + id + ", 1) DestroySnowfield(s)"), "");
  EXPECT_FALSE(emitter->Renderable().Snow()) << "a destroyed field holds nothing";
}

TEST_F(Snowfield, FindRegionApproxTakesBoxesFirstThenCircles) {
  ASSERT_EQ(Run(Box(0, 0, 2, 2, 0) + "box = id c = s:AddRegion_Circle() s:AddRegion_Circle()"
                " s:ModifyRegion_Circle(c, vector2(1, 1), 5)"),
            "");
  EXPECT_TRUE(Check("result = s:FindRegionApprox(vector2(2.5, 1), 0.5) == box"));
  EXPECT_TRUE(Check("result = s:FindRegionApprox(vector2(2.5, 1), 0.4) == c"));
  EXPECT_TRUE(Check("result = select('#', s:FindRegionApprox(vector2(9, 9), 0)) == 0"));
}

TEST_F(Snowfield, MethodsCheckSelfAndADestroyedSnowfieldAnswersNothing) {
  EXPECT_EQ(Run("s.Advance(5)"), "LuaSnowfield.Advance: self is not a LuaSnowfield.");
  EXPECT_TRUE(Check("result = select('#', s:RenderDebug(1)) == 0"));
  EXPECT_EQ(Run("DestroySnowfield(7) DestroySnowfield({})"), "");
  EXPECT_TRUE(Check("local t = s DestroySnowfield(s)\n"
                    "result = select('#', t:AddRegion_AABB()) == 0 and select('#', t:GetNumCulledParticles(0)) == 0"));
  EXPECT_EQ(Run("s:Advance(0) DestroySnowfield(s)"), "");
}

TEST_F(Snowfield, DestroyingAfterTheSubGameEndedReleasesTheEmittersSafely) {
  // A tumbling effect counts itself with its system; the snow field keeps it
  // after the sub-game (and its particle system) is gone.
  const int32_t effect = Flakes(1, {Float("RotSpeed3D", 1)});
  FlakeAt(effect, 0, 0);
  ASSERT_EQ(Run(Box(-1, -1, 1, 1, 1) + "s:AddParticleEffect(" + std::to_string(effect) + ", 1)"), "");
  ASSERT_EQ(particles->GetSystem()->TumbleUsers(), 1);
  game.reset();
  ASSERT_EQ(ParticleSystem::Current(), nullptr);
  EXPECT_EQ(Run("s:Advance(0.1)"), "");
  EXPECT_EQ(Number("result = s:GetNumCulledParticles(id)"), 1.0) << "an orphaned emitter is still culled";
  EXPECT_EQ(Run("s:AddParticleEffect(0, 1)"), "");
  EXPECT_EQ(field->EffectCount(), 1) << "without a sub-game there is no effect to find";
  EXPECT_EQ(Run("DestroySnowfield(s)"), "");
}

TEST(SnowfieldEmitter, AnEmitterOutlivingItsSystemLeavesANewerSystemAtTheSameAddressAlone) {
  SetRandomStateWord(1);
  alignas(ParticleSystem) static unsigned char storage[sizeof(ParticleSystem)];
  auto* first = new (storage) ParticleSystem;
  const ParticleParamRecord records[] = {Int("NumParticles", 4), Float("RotSpeed3D", 1)};
  ParticleEffect* effect = CreateParticleEffect(0, 2, records);
  ASSERT_NE(effect, nullptr);
  ParticleEmitter* emitter = effect->Emitter();
  emitter->AddRef();  // the snow field's hold
  ASSERT_EQ(first->TumbleUsers(), 1);
  delete effect;
  first->~ParticleSystem();
  auto* second = new (storage) ParticleSystem;
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  emitter->Release();
  EXPECT_EQ(second->TumbleUsers(), 0) << "the newer system never counted this emitter";
  second->~ParticleSystem();
}
