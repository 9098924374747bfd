// LuaLib's particle family from Lua in a sub-game: the description cache
// and its blocks, effects created at their own positions, effects without an
// emitter, parameters applied in chunks, and the attractor slots.
#include "Code/QkvLuaLib/LuaLibParticles.h"

#include <cstring>
#include <string>
#include <vector>

#include "Code/LuaParticleManager.h"
#include "Code/world/ParticleParameters.h"
#include "core/runtime/HashMap.h"
#include "tests/Code/QkvLuaLib/lualib_world_fixture.h"

class LuaLibParticlesTest : public LuaLibWorldFixture {
 protected:
  LuaParticleManager* Manager() const { return World()->Particles(); }
  ParticleSystem* System() const { return Manager()->GetSystem(); }
  ParticleParams* Params(int32_t id) const {
    ParticleEffect* effect = Manager()->FindEffect(id);
    return effect ? effect->Params() : nullptr;
  }
};

TEST_F(LuaLibParticlesTest, DescriptionsBecomeBlocksEndingInThePositionRecords) {
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({\n"
                "  [7] = {NumParticles = 10.6, materialname = string.rep('m', 100), Unknown = 3, NotRemote = true,\n"
                "         StartColour = 5, EndColour = require('colour').new(1, 0, 0, 1)},\n"
                "  [8.6] = {Lifetime = 2, NotLocal = true},\n"
                "  [10] = 'not a description'})"),
            "");
  EXPECT_EQ(ParticleDescriptionCount(), 2u) << "a value that is not a table is skipped";
  const ParticleDescriptionBlock* block = FindParticleDescription(7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(block->kind, 0u);
  EXPECT_EQ(block->flags, kParticleFlagNotRemote);
  // NumParticles, MaterialName and EndColour (StartColour was no colour), then the two.
  ASSERT_EQ(block->count, 5u);
  EXPECT_EQ(block->Records()[3].id, NameHashNoCase("EmitterPos"));
  EXPECT_EQ(block->Records()[4].id, NameHashNoCase("EmitterDir"));
  for (uint32_t i = 0; i < 3; ++i) {
    const ParticleParamRecord& r = block->Records()[i];
    if (r.id == NameHashNoCase("NumParticles")) {
      int32_t n;
      std::memcpy(&n, r.value, 4);
      EXPECT_EQ(n, 11) << "rounded";
    } else if (r.id == NameHashNoCase("MaterialName")) {
      EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r.value)), 63u);
    } else {
      EXPECT_EQ(r.id, NameHashNoCase("EndColour"));
      uint32_t argb;
      std::memcpy(&argb, r.value, 4);
      EXPECT_EQ(argb, 0xFFFF0000u);
    }
  }
  const ParticleDescriptionBlock* other = FindParticleDescription(9);
  ASSERT_NE(other, nullptr) << "ids round";
  EXPECT_EQ(other->flags, kParticleFlagNotLocal);
  EXPECT_EQ(other->count, 3u);
  // A later description replaces the earlier one.
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[7] = {}})"), "");
  EXPECT_EQ(FindParticleDescription(7)->count, 2u);
  ReleaseParticleDescriptionCache();
  EXPECT_EQ(ParticleDescriptionCount(), 0u);
}

TEST_F(LuaLibParticlesTest, CreateAnswersByKindAndCachedId) {
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[1] = {NumParticles = 4, Lifetime = 1}})\n"
                "a = LuaLib.ParticleCreate('quasi2d', 1, fv3(1, 2, 3), fv3(0, 1, 0))\n"
                "other = select('#', LuaLib.ParticleCreate('Sparks', 1, fv3(0, 0, 0), fv3(0, 0, 0)))\n"
                "missing = LuaLib.ParticleCreate('Quasi2D', 2, fv3(0, 0, 0), fv3(0, 0, 0))\n"
                "b = LuaLib.ParticleCreate('QUASI2D', 1, fv3(-5, 0, 9), fv3(1, 0, 0))"),
            "");
  EXPECT_EQ(Number("other"), 0.0) << "another kind answers nothing";
  EXPECT_EQ(Number("missing"), 4294967296.0);
  EXPECT_EQ(Manager()->RecordCount(), 2);
  // Each effect starts where it was made, though both came from one block.
  const int32_t a = int32_t(Number("a")), b = int32_t(Number("b"));
  EXPECT_NE(a, b);
  ASSERT_NE(Params(a), nullptr);
  ASSERT_NE(Params(b), nullptr);
  EXPECT_EQ(Params(a)->emitterPos.x, 1.0f);
  EXPECT_EQ(Params(a)->emitterPos.z, 3.0f);
  EXPECT_EQ(Params(a)->emitterDir.y, 1.0f);
  EXPECT_EQ(Params(b)->emitterPos.x, -5.0f);
  EXPECT_EQ(Params(b)->emitterDir.x, 1.0f);
  EXPECT_EQ(Params(a)->numParticles, 4);
  // After the cache is released, every id is unknown.
  ReleaseParticleDescriptionCache();
  ASSERT_EQ(Run("gone = LuaLib.ParticleCreate('Quasi2D', 1, fv3(0, 0, 0), fv3(0, 0, 0))"), "");
  EXPECT_EQ(Number("gone"), 4294967296.0);
}

TEST_F(LuaLibParticlesTest, NotLocalEffectsHaveIdsButNoEmitter) {
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[3] = {NumParticles = 4, NotLocal = true}})\n"
                "id = LuaLib.ParticleCreate('Quasi2D', 3, fv3(0, 0, 0), fv3(0, 0, 0))\n"
                "LuaLib.ParticleSetParam(id, 'Lifetime', 3)\n"
                "n = select('#', LuaLib.ParticleGetCurNumParticles(id))\n"
                "unknown = select('#', LuaLib.ParticleGetCurNumParticles(id + 1))"),
            "");
  EXPECT_EQ(Number("id"), 0.0);
  EXPECT_EQ(Number("n"), 0.0);
  EXPECT_EQ(Number("unknown"), 0.0);
  EXPECT_EQ(Manager()->RecordCount(), 1);
  EXPECT_EQ(System()->EmitterCount(), 0);
  ASSERT_EQ(Run("LuaLib.ParticleDestroy(id)"), "");
  EXPECT_EQ(Manager()->RecordCount(), 0);
  // A live effect answers its count.
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[4] = {NumParticles = 4}})\n"
                "live = LuaLib.ParticleCreate('Quasi2D', 4, fv3(0, 0, 0), fv3(0, 0, 0))\n"
                "count = LuaLib.ParticleGetCurNumParticles(live)"),
            "");
  EXPECT_EQ(Number("count"), double(Manager()->FindEffect(int32_t(Number("live")))->Emitter()->GetParticleCount()));
}

TEST_F(LuaLibParticlesTest, SetParamAppliesEveryRecognisedParameterInChunks) {
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[1] = {NumParticles = 4}})\n"
                "id = LuaLib.ParticleCreate('Quasi2D', 1, fv3(0, 0, 0), fv3(0, 0, 0))"),
            "");
  const int32_t id = int32_t(Number("id"));
  // Twenty float parameters, an unknown name and a flag name between them.
  const char* names[] = {"Lifetime",     "InitialAge",      "AlphaDelayTime",  "AlphaInTime",   "AlphaOutTime",
                         "MinSize",      "MaxSize",         "Drag",            "WobbleSize",    "SpinMax",
                         "StartGrowSize", "EndGrowSize",    "GrowInTime",      "GrowOutTime",   "RotSpeed3D",
                         "AnimationSpeed", "WindEffectMultiplier", "EmitterCone", "EmitterConeZ", "VolumeSize"};
  std::string call = "LuaLib.ParticleSetParam(id, 'NoSuchThing', 1, 'NotLocal', true";
  for (int i = 0; i < 20; ++i) call += std::string(", '") + names[i] + "', " + std::to_string(i + 1) + ".5";
  ASSERT_EQ(Run(call + ", 'NumParticles', 7.9, 'InitialSpeedMin')"), "");
  const auto* base = reinterpret_cast<const uint8_t*>(Params(id));
  ASSERT_NE(base, nullptr);
  for (int i = 0; i < 20; ++i) {
    const ParticleParamInfo* p = ParticleKindFindParameter(g_particleKindQuasi2D, names[i]);
    ASSERT_NE(p, nullptr) << names[i];
    float v;
    std::memcpy(&v, base + p->offset, 4);
    EXPECT_EQ(v, float(i + 1) + 0.5f) << names[i];
  }
  EXPECT_EQ(Params(id)->numParticles, 7) << "truncated here";
  EXPECT_EQ(Params(id)->initialSpeedMin, 0.0f) << "a name without a value reads 0";
  // An unknown effect is left alone.
  ASSERT_EQ(Run("LuaLib.ParticleSetParam(id + 1, 'Lifetime', 99) LuaLib.ParticleSetParam(4294967296, 'Lifetime', 99)"),
            "");
  EXPECT_EQ(Params(id)->lifetime, 1.5f);
}

TEST_F(LuaLibParticlesTest, AttractorsFillTheSlotsAndOthersAreIgnored) {
  ASSERT_EQ(Run("once = LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(1, 0, 0), 1, 2, 3, 4, 5, true)"), "");
  EXPECT_EQ(Number("once"), -1.0);
  EXPECT_EQ(System()->Attractor(0).kind, ParticleLinearAttractor::kEmpty);
  ASSERT_EQ(Run("slots = {} for i = 1, 65 do\n"
                "  slots[i] = LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(2, 0, 0), 1, 6)\n"
                "end\n"
                "first, last, extra = slots[1], slots[64], slots[65]"),
            "");
  EXPECT_EQ(Number("first"), 0.0);
  EXPECT_EQ(Number("last"), 63.0);
  EXPECT_EQ(Number("extra"), -1.0);
  // Defaults: edge speed follows the axis speed, pull and acceleration 1, weight 1.
  const ParticleLinearAttractor& a = System()->Attractor(5);
  EXPECT_EQ(a.kind, ParticleLinearAttractor::kPersistent);
  EXPECT_EQ(a.geometry.speeds.x, 6.0f);
  EXPECT_EQ(a.geometry.speeds.y, 6.0f);
  EXPECT_EQ(a.geometry.pullAcceleration.x, 1.0f);
  EXPECT_EQ(a.strength, 1.0f);
  // Slots outside 0..63 touch nothing.
  std::vector<ParticleLinearAttractor> before;
  for (int32_t s = 0; s < 64; ++s) before.push_back(System()->Attractor(s));
  ASSERT_EQ(Run("for _, s in ipairs({64, -1, -64, 1e30, -1e30, 4294967296}) do\n"
                "  LuaLib.ParticleLinearAttractorSetStrengths(s, 9, 9, 9, 9)\n"
                "  LuaLib.ParticleLinearAttractorSetPoints(s, fv3(7, 7, 7), fv3(8, 8, 8))\n"
                "  LuaLib.ParticleLinearAttractorDestroy(s)\n"
                "end"),
            "");
  for (int32_t s = 0; s < 64; ++s) {
    const ParticleLinearAttractor& now = System()->Attractor(s);
    EXPECT_EQ(now.kind, before[s].kind) << s;
    EXPECT_EQ(now.geometry.speeds.x, before[s].geometry.speeds.x) << s;
    EXPECT_EQ(now.geometry.pullAcceleration.y, before[s].geometry.pullAcceleration.y) << s;
    EXPECT_EQ(now.geometry.start.x, before[s].geometry.start.x) << s;
    EXPECT_EQ(now.geometry.direction.x, before[s].geometry.direction.x) << s;
  }
  ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetStrengths(5, 2) LuaLib.ParticleLinearAttractorSetPoints(6, "
                "fv3(1, 1, 1), fv3(1, 5, 1)) LuaLib.ParticleLinearAttractorDestroy(7)"),
            "");
  EXPECT_EQ(System()->Attractor(5).geometry.speeds.x, 2.0f);
  EXPECT_EQ(System()->Attractor(5).geometry.speeds.y, 6.0f) << "absent strengths keep their values";
  EXPECT_EQ(System()->Attractor(6).geometry.start.x, 1.0f);
  EXPECT_EQ(System()->Attractor(6).geometry.lengthRadius2.x, 4.0f);
  EXPECT_EQ(System()->Attractor(7).kind, ParticleLinearAttractor::kEmpty);
  ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetStrengths(7, 3) again = LuaLib.ParticleLinearAttractorCreate("
                "fv3(0, 0, 0), fv3(1, 0, 0), 1, 1)"),
            "");
  EXPECT_EQ(System()->Attractor(7).geometry.speeds.x, 1.0f) << "an emptied slot ignores strengths until reused";
  EXPECT_EQ(Number("again"), 7.0);
}

TEST_F(LuaLibParticlesTest, SpotEffectsAndTheAdvanceRate) {
  ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[1] = {NumParticles = 4, Trigger = 1}})\n"
                "n = select('#', LuaLib.ParticleSpotEffect('Quasi2D', 1, fv3(0, 0, 0), fv3(0, 0, 0)))\n"
                "LuaLib.ParticleSpotEffect('Quasi2D', 2, fv3(0, 0, 0), fv3(0, 0, 0))\n"
                "LuaLib.ParticleSpotEffect('Other', 1, fv3(0, 0, 0), fv3(0, 0, 0))\n"
                "r = select('#', LuaLib.SetVFXAdvanceRate(5))"),
            "");
  EXPECT_EQ(Number("n"), 0.0);
  EXPECT_EQ(Number("r"), 0.0);
  EXPECT_EQ(Manager()->SpotCount(), 1);
  EXPECT_EQ(Manager()->RecordCount(), 0);
  EXPECT_EQ(System()->EmitterCount(), 1);
}
