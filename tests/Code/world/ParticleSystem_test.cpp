// The particle engine: effects built from parameter records, the emitter list,
// timed, burst and pre-warm emission, the routines, and the first spawn worked
// out from the generator's draws. Every test starts the generator afresh.
#include "Code/world/ParticleSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameUtility.h"
#include "core/runtime/HashMap.h"

namespace {

constexpr float kDt = 1.0f / 30.0f;

ParticleParamRecord Rec(const char* name) {
  ParticleParamRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = NameHashNoCase(name);
  return r;
}
ParticleParamRecord Int(const char* name, int32_t v) {
  ParticleParamRecord r = Rec(name);
  std::memcpy(r.value, &v, 4);
  return r;
}
ParticleParamRecord Float(const char* name, float v) {
  ParticleParamRecord r = Rec(name);
  std::memcpy(r.value, &v, 4);
  return r;
}
ParticleParamRecord Vec(const char* name, float x, float y, float z) {
  ParticleParamRecord r = Rec(name);
  const float v[3] = {x, y, z};
  std::memcpy(r.value, v, sizeof v);
  return r;
}
ParticleParamRecord Colour(const char* name, uint32_t argb) {
  ParticleParamRecord r = Rec(name);
  std::memcpy(r.value, &argb, 4);
  return r;
}

struct EffectDeleter {
  void operator()(ParticleEffect* e) const { delete e; }
};
using EffectPtr = std::unique_ptr<ParticleEffect, EffectDeleter>;

class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRandomStateWord(1);
    system = std::make_unique<ParticleSystem>();
  }
  void TearDown() override {
    system.reset();
    effects.clear();
  }
  // Builds an effect and adds its emitter to the system.
  ParticleEmitterState& Make(std::vector<ParticleParamRecord> records) {
    effects.emplace_back(CreateParticleEffect(0, int32_t(records.size()), records.data()));
    EXPECT_NE(effects.back(), nullptr);
    system->AddEmitter(effects.back()->Emitter());
    return State(effects.back().get());
  }
  static ParticleEmitterState& State(ParticleEffect* e) { return static_cast<Quasi2DEmitter*>(e->Emitter())->State(); }
  void Apply(ParticleEffect* e, std::vector<ParticleParamRecord> records) {
    e->ApplyParams(int32_t(records.size()), records.data());
  }

  std::unique_ptr<ParticleSystem> system;
  std::vector<EffectPtr> effects;
};

TEST_F(Particles, DefaultsEmitOneWhiteUnitParticleUpEveryQuarterSecond) {
  ParticleEmitterState& s = Make({});
  EXPECT_STREQ(s.Params().materialName, "ParticleSolidColour");
  EXPECT_EQ(s.Capacity(), 32);
  EXPECT_EQ(s.Routine(), 0);  // Plain
  const struct {
    int steps;
    int count;
  } kCounts[] = {{7, 0}, {8, 1}, {14, 1}, {16, 2}, {40, 5}, {100, 13}};
  int done = 0;
  for (const auto& c : kCounts) {
    for (; done < c.steps; ++done) system->Advance(kDt);
    EXPECT_EQ(s.Count(), c.count) << "after " << c.steps << " steps";
  }
  const Particle& p = s.At(0);
  EXPECT_EQ(p.colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(p.size.x, 1.0f);
  EXPECT_FLOAT_EQ(p.size.y, 1.0f);
  EXPECT_NEAR(p.velocity.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.velocity.y, 1.0f, 1e-5f);
  EXPECT_NEAR(p.velocity.z, 0.0f, 1e-6f);
}

TEST_F(Particles, ParticleLeavesAtFirstStepWithAgeAtLeastLifeLessStep) {
  ParticleEmitterState& s = Make({});
  while (s.Count() == 0) system->Advance(kDt);
  Apply(effects.back().get(), {Int("Stopped", 1)});  // only expiry may remove it now
  const uint8_t first = s.At(0).serial;
  float before = 0;
  int guard = 0;
  while (s.Count() > 0 && s.At(0).serial == first && ++guard < 1000) {
    before = s.At(0).age;
    system->Advance(kDt);
  }
  ASSERT_LT(guard, 1000);
  EXPECT_GE(before, 8.0f - kDt);      // removed in this step
  EXPECT_LT(before - kDt, 8.0f - kDt);  // and not in the one before
}

TEST_F(Particles, TriggerAtCreationIsOneShotAndLeavesWithItsLastParticle) {
  ParticleEmitterState& s = Make({Int("Trigger", 5), Float("Lifetime", 1.0f)});
  ParticleEmitter* emitter = effects.back()->Emitter();
  ASSERT_TRUE(emitter->OneShot());
  system->Advance(kDt);
  EXPECT_EQ(s.Count(), 5);
  EXPECT_EQ(s.Params().trigger, 0);
  int steps = 1;
  while (system->EmitterCount() == 1 && steps < 100) {
    EXPECT_EQ(s.Count(), 5);  // nothing on time, nothing lost early
    system->Advance(kDt);
    ++steps;
  }
  EXPECT_EQ(system->EmitterCount(), 0);
  EXPECT_EQ(s.Count(), 0);  // it left in the advance its last particle died
  EXPECT_EQ(emitter->RefCount(), 1);  // the effect still holds it
}

TEST_F(Particles, BurstFillsOnlyFreeSlots) {
  ParticleEmitterState& s = Make({Int("Stopped", 1)});
  s.EmitBurst(10);
  ParticleEffect* e = effects.back().get();
  Apply(e, {Int("Trigger", 100)});
  system->Advance(kDt);
  EXPECT_EQ(s.Count(), 32);
  Apply(e, {Int("Trigger", 3)});
  const uint8_t oldest = s.At(0).serial;
  system->Advance(kDt);
  EXPECT_EQ(s.At(0).serial, oldest);  // a burst never overwrites
}

TEST_F(Particles, StoppedEmitsNothingAndDoesNotCatchUp) {
  ParticleEmitterState& s = Make({Int("Stopped", 1)});
  for (int i = 0; i < 60; ++i) system->Advance(kDt);
  EXPECT_EQ(s.Count(), 0);
  Apply(effects.back().get(), {Int("Stopped", 0)});
  for (int i = 0; i < 7; ++i) system->Advance(kDt);
  EXPECT_EQ(s.Count(), 0);
  system->Advance(kDt);
  EXPECT_EQ(s.Count(), 1);
}

TEST_F(Particles, LongStepEmitsAFullRingAndKeepsTheRest) {
  ParticleEmitterState& s = Make({});
  system->Advance(20.0f);
  ASSERT_EQ(s.Count(), 32);
  EXPECT_NEAR(s.At(0).age, 19.75f, 1e-4f);
  EXPECT_NEAR(s.At(31).age, 12.0f, 1e-4f);
  for (int k = 1; k < 32; ++k) EXPECT_NEAR(s.At(k - 1).age - s.At(k).age, 0.25f, 1e-4f);
  EXPECT_NEAR(s.Timer(), 12.0f, 1e-4f);
}

TEST_F(Particles, PrewarmOfAFullLifeStartsWithARingAtRest) {
  ParticleEmitterState& s = Make({Float("InitialAge", 8.0f), Vec("EmitterPos", 3, 4, 5)});
  ASSERT_EQ(s.Count(), 32);
  for (int k = 0; k < 32; ++k) {
    const Particle& p = s.At(k);
    EXPECT_NEAR(p.age, 8.0f - 0.25f * float(k), 1e-4f);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_EQ(p.position.x, 3.0f);
    EXPECT_EQ(p.position.y, 4.0f);
    EXPECT_EQ(p.position.z, 5.0f);
  }
}

TEST_F(Particles, LaunchDirections) {
  ParticleEmitterState& cone = Make({Float("EmitterCone", 0.5f), Int("Stopped", 1)});
  cone.EmitBurst(32);
  float least = 1, most = -1;
  for (int k = 0; k < 32; ++k) {
    const Vec4& v = cone.At(k).velocity;
    EXPECT_NEAR(v.z, 0.0f, 1e-5f);  // stays in the R-U plane
    const float a = std::atan2(v.x, v.y);
    EXPECT_LE(std::fabs(a), 0.5f + 1e-3f);
    least = std::fmin(least, a);
    most = std::fmax(most, a);
  }
  EXPECT_LT(least, -0.25f);  // both sides of U are reached
  EXPECT_GT(most, 0.25f);

  ParticleEmitterState& zero = Make({Vec("EmitterDir", 0, 0, 0), Int("Stopped", 1)});
  zero.EmitBurst(1);
  const Vec4& v = zero.At(0).velocity;
  EXPECT_NEAR(v.x, 0.0f, 1e-5f);
  EXPECT_NEAR(v.y, 1.0f, 1e-5f);
  EXPECT_NEAR(v.z, 0.0f, 1e-5f);
}

TEST_F(Particles, EqualColoursWithHalfAlphaDrawOpaqueOnceFadedIn) {
  ParticleEmitterState& s =
      Make({Colour("StartColour", 0x80FF2000u), Colour("EndColour", 0x80FF2000u), Float("AlphaInTime", 0.5f)});
  ASSERT_EQ(s.Routine(), 0);
  while (s.Count() == 0) system->Advance(kDt);
  EXPECT_LT(s.At(0).colour >> 24, 255u);  // still fading in
  for (int i = 0; i < 30; ++i) system->Advance(kDt);
  EXPECT_EQ(s.At(0).colour, 0xFFFF2000u);
}

TEST_F(Particles, FramesAdvanceEveryHalfSecondFromTheSpawnSerial) {
  ParticleEmitterState& s = Make({Int("AnimationFrames", 4), Float("AnimationSpeed", 2.0f), Int("Trigger", 2)});
  ASSERT_EQ(s.Routine(), 1);  // Animated
  for (int i = 0; i < 40; ++i) {
    system->Advance(0.05f);
    for (int k = 0; k < 2; ++k) {
      const Particle& p = s.At(k);
      const float half = p.age / 0.5f;
      if (std::fabs(half - std::round(half)) < 0.01f) continue;  // too near a change to say
      EXPECT_EQ(p.frame, (int(half) + p.serial) % 4) << "age " << p.age;
    }
  }
  EXPECT_EQ(s.At(0).serial, 1);
}

TEST_F(Particles, LiveWrites) {
  ParticleEmitterState& s = Make({});
  ParticleEffect* e = effects.back().get();
  Apply(e, {Float("Lifetime", 2.0f)});
  for (int i = 0; i < 300; ++i) system->Advance(kDt);
  EXPECT_GT(s.At(0).age, 7.5f);  // life and interval kept from creation
  EXPECT_GE(s.Count(), 31);

  Apply(e, {Vec("EmitterPos", 10, 0, 0)});
  for (int i = 0; i < 30; ++i) system->Advance(kDt);
  EXPECT_EQ(s.At(s.Count() - 1).position.x, 10.0f);
  EXPECT_EQ(s.At(0).position.x, 0.0f);  // older particles stay where they were born
}

TEST_F(Particles, RecordsAreWrittenInOrderAndTextIsCut) {
  const std::string seventy(70, 'm');
  ParticleParamRecord text = Rec("materialname");
  std::memcpy(text.value, seventy.data(), 64);  // no terminator in its 64 bytes
  ParticleEmitterState& s = Make({Int("NumParticles", 5), text, Int("NUMPARTICLES", 9), Int("NoSuchName", 1)});
  EXPECT_EQ(s.Capacity(), 9);
  EXPECT_EQ(std::string(s.Params().materialName), seventy.substr(0, 63));
}

TEST_F(Particles, RemovingAMiddleEmitterMovesTheLastIntoItsPlace) {
  for (int i = 0; i < 4; ++i) Make({});
  ParticleEmitter* e[4];
  for (int i = 0; i < 4; ++i) e[i] = effects[i]->Emitter();
  EXPECT_EQ(e[1]->RefCount(), 2);
  system->RemoveEmitter(e[1]);
  ASSERT_EQ(system->EmitterCount(), 3);
  EXPECT_EQ(system->EmitterAt(0), e[0]);
  EXPECT_EQ(system->EmitterAt(1), e[3]);
  EXPECT_EQ(system->EmitterAt(2), e[2]);
  EXPECT_EQ(e[1]->RefCount(), 1);
  system->RemoveEmitter(e[1]);  // not in the list: nothing changes
  EXPECT_EQ(system->EmitterCount(), 3);
}

TEST_F(Particles, FirstSpawnWithEveryFeatureMatchesTheDraws) {
  ParticleEmitterState& s = Make({Vec("EmitterSize", 1, 2, 3), Float("EmitterCone", 0.3f),
                                  Float("EmitterConeZ", 0.2f), Float("InitialSpeedMin", 1),
                                  Float("InitialSpeedMax", 3), Float("MinSize", 0.5f), Float("MaxSize", 1.5f),
                                  Float("SpinMax", 2), Float("RotSpeed3D", 1), Float("GrowInTime", 0.5f),
                                  Float("StartGrowSize", 0.25f), Vec("EmitterPos", 5, 6, 7), Float("WobbleSize", 1),
                                  Int("AnimationFrames", 3), Colour("EndColour", 0xFF000000u), Int("Stopped", 1)});
  EXPECT_EQ(s.Routine(), 7);  // General
  EXPECT_EQ(system->TumbleUsers(), 1);
  s.EmitBurst(1);

  SetRandomStateWord(1);
  std::vector<uint32_t> draws;
  for (int i = 0; i < 160; ++i) draws.push_back(uint32_t(NextRandomInt()));
  auto r = [&](int i) { return float(draws[i] & 0x7FFFFF) / 8388608.0f; };
  const double twoPi = 6.283185307179586;

  // The system's first rotation took draws 0..4.
  const ParticleTumbleRotation& t0 = system->Tumble(0);
  const double ax = r(2) * 0.9 + 0.1, ay = r(1) * 0.9 + 0.1, az0 = r(0) * 0.9 + 0.1;
  const double len = std::sqrt(ax * ax + ay * ay + az0 * az0);
  EXPECT_NEAR(t0.axis.x, ax / len, 1e-5);
  EXPECT_NEAR(t0.axis.z, az0 / len, 1e-5);
  EXPECT_NEAR(t0.speed, 2 * r(3) + 1, 1e-5);
  EXPECT_NEAR(t0.angle, r(4) * twoPi, 1e-4);

  int i = 150;  // 30 rotations x 5 draws
  const double az = r(i++) * twoPi, el = r(i++) * twoPi - 3.141592653589793;
  const double a1 = -0.3 + r(i++) * 0.6, a2 = -0.2 + r(i++) * 0.4;
  const double speed = 1 + r(i++) * 2, size = 0.5 + r(i++) * 1.0;
  const double angle = r(i++) * twoPi, spin = (2 * r(i++) - 1) * 2;
  const uint32_t tumble = draws[i++] % 30;

  const Particle& p = s.At(0);
  const double d[3] = {std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az)};
  EXPECT_NEAR(p.position.x, 5 + 1 * d[0], 1e-4);
  EXPECT_NEAR(p.position.y, 6 + 2 * d[1], 1e-4);
  EXPECT_NEAR(p.position.z, 7 + 3 * d[2], 1e-4);
  // R = x, U = y, F = z for the default direction.
  EXPECT_NEAR(p.velocity.x, speed * std::cos(a2) * std::sin(a1), 1e-4);
  EXPECT_NEAR(p.velocity.y, speed * std::cos(a2) * std::cos(a1), 1e-4);
  EXPECT_NEAR(p.velocity.z, speed * std::sin(a2), 1e-4);
  EXPECT_NEAR(p.baseSize[0], size, 1e-5);
  EXPECT_FLOAT_EQ(p.size.x, 0.25f);  // growing in from StartGrowSize
  EXPECT_NEAR(p.angle, angle, 1e-4);
  EXPECT_NEAR(p.spin, spin, 1e-5);
  EXPECT_EQ(p.tumble, &system->Tumble(tumble));
  EXPECT_EQ(p.colour, 0x00FFFFFFu);  // start colour, alpha 0
  EXPECT_EQ(p.serial, 1);
}

TEST_F(Particles, TumbleUserCountFollowsWhatWasCounted) {
  Make({Float("RotSpeed3D", 1)});
  Make({Float("RotSpeed3D", 0)});
  Make({Float("RotSpeed3D", 1), Vec("InitialFacingDirection", 0, 0, 1)});  // facing turns tumbling off
  EXPECT_EQ(system->TumbleUsers(), 1);
  Apply(effects[0].get(), {Float("RotSpeed3D", 0)});
  Apply(effects[1].get(), {Float("RotSpeed3D", 1)});
  const float before = system->Tumble(0).angle;
  system->Advance(kDt);
  EXPECT_NE(system->Tumble(0).angle, before);  // rotations turn while a user lives
  for (auto& e : effects) system->RemoveEmitter(e->Emitter());
  effects.clear();
  EXPECT_EQ(system->TumbleUsers(), 0);
}

TEST_F(Particles, TumbleImagesAreTheAxesTurnedAboutTheRotationAxis) {
  system->AdvanceTumbleRotations(0.7f);
  for (uint32_t i : {0u, 13u, 29u}) {
    const ParticleTumbleRotation& t = system->Tumble(i);
    const double k[3] = {t.axis.x, t.axis.y, t.axis.z}, c = std::cos(t.angle), sn = std::sin(t.angle);
    // Rodrigues: v c + (k x v) s + k (k.v)(1 - c), for v = X and v = Y.
    const double x[3] = {c + k[0] * k[0] * (1 - c), k[2] * sn + k[1] * k[0] * (1 - c), -k[1] * sn + k[2] * k[0] * (1 - c)};
    const double y[3] = {-k[2] * sn + k[0] * k[1] * (1 - c), c + k[1] * k[1] * (1 - c), k[0] * sn + k[2] * k[1] * (1 - c)};
    EXPECT_NEAR(t.xImage.x, x[0], 1e-3) << i;
    EXPECT_NEAR(t.xImage.y, x[1], 1e-3) << i;
    EXPECT_NEAR(t.xImage.z, x[2], 1e-3) << i;
    EXPECT_NEAR(t.yImage.x, y[0], 1e-3) << i;
    EXPECT_NEAR(t.yImage.y, y[1], 1e-3) << i;
    EXPECT_NEAR(t.yImage.z, y[2], 1e-3) << i;
    EXPECT_LE(t.angle, 6.2831855f);
  }
}

TEST_F(Particles, BadValuesAreClampedAndRunClean) {
  const struct {
    const char* what;
    std::vector<ParticleParamRecord> records;
    int32_t capacity;
    float lifetime;
  } kCases[] = {
      {"negative count", {Int("NumParticles", -5)}, 0, 8.0f},
      {"huge count", {Int("NumParticles", 1 << 30)}, 16384, 8.0f},
      {"zero life", {Float("Lifetime", 0.0f)}, 32, 0.001f},
      {"life not a number", {Float("Lifetime", std::nanf(""))}, 32, 0.001f},
      {"too many frames", {Int("AnimationFrames", 1000), Int("Trigger", 4)}, 32, 8.0f},
  };
  for (const auto& c : kCases) {
    ParticleEmitterState& s = Make(c.records);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.what;
    EXPECT_EQ(s.Params().lifetime, c.lifetime) << c.what;
    EXPECT_LE(s.Params().animationFrames, 256) << c.what;
    for (int i = 0; i < 10; ++i) system->Advance(kDt);
    system->Advance(0.0f);
  }
  ParticleEmitterState& frames = Make({Int("AnimationFrames", 4), Int("MaxLinearAttractors", 2)});
  Apply(effects.back().get(), {Int("AnimationFrames", 0), Int("MaxLinearAttractors", 99)});
  for (int i = 0; i < 20; ++i) system->Advance(kDt);
  EXPECT_EQ(frames.LiveFrames(), 1);
  EXPECT_EQ(frames.LiveAttractorLimit(), 2);
  EXPECT_EQ(frames.AttractorCopyCount(), 2);  // copies built at creation, none in use without attractors
  EXPECT_EQ(frames.AttractorsInUse(), 0);
  Apply(effects.back().get(), {Int("AnimationFrames", 9)});
  system->Advance(kDt);
  EXPECT_EQ(frames.LiveFrames(), 4);
  for (int k = 0; k < frames.Count(); ++k) EXPECT_LT(frames.At(k).frame, 4);

  EXPECT_EQ(CreateParticleEffect(1, 0, nullptr), nullptr);
  EXPECT_EQ(CreateParticleEffect(-1, 0, nullptr), nullptr);
}

TEST_F(Particles, ZeroStepWithTimeOwedSpawnsAtTheEmitter) {
  ParticleEmitterState& s = Make({});
  system->Advance(20.0f);  // leaves 12 s owed
  Apply(effects.back().get(), {Vec("EmitterPos", 9, 0, 0)});
  system->Advance(0.0f);
  ASSERT_EQ(s.Count(), 32);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(s.At(k).position.x, 9.0f) << k;
  EXPECT_NEAR(s.Timer(), 4.0f, 1e-4f);
}

}  // namespace
