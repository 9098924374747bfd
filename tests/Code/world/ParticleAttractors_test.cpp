// Linear attractors: the 64 slots, once attractors, which emitters choose
// which attractors, the copies scaled to the emitter's depth, and the flow
// step worked out by hand. The first player's camera sits at z = -10 unless
// a case moves it, so an emitter at z = 0 uses its copies unscaled.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Code/Game/Camera.h"
#include "tests/Code/world/ParticleTestRecords.h"

using namespace particletest;

namespace {

Vec4 P(float x, float y, float z) { return {x, y, z, 0}; }

// A segment along x from (-5, 0, 0) to (5, 0, 0), radius 2: on the axis w = 1.
ParticleAttractorCopy Segment(float axisSpeed = 4, float edgeSpeed = 4, float pull = 1, float acceleration = 0) {
  return ParticleAttractorCopy::FromPoints(P(-5, 0, 0), P(5, 0, 0), 2, axisSpeed, edgeSpeed, pull, acceleration);
}

class Attractors : public ParticleTest {
 protected:
  void SetUp() override {
    ParticleTest::SetUp();
    camera = std::make_unique<Camera>(0);
    camera->position = P(0, 0, -10);
  }
  void TearDown() override {
    ParticleTest::TearDown();
    camera.reset();
  }
  // `count` particles at rest at the emitter (pre-warmed one short of a full
  // ring, so none is at the end of its life), which then stops emitting.
  ParticleEffect* Resting(int32_t count, std::vector<ParticleParamRecord> more = {}) {
    const float prewarm = 8.0f * float(count) / float(count + 1) + 0.01f;
    std::vector<ParticleParamRecord> records = {Int("NumParticles", count + 1), Float("Lifetime", 8),
                                                Float("InitialAge", prewarm), Int("Stopped", 1)};
    records.insert(records.end(), more.begin(), more.end());
    ParticleEffect* e = Make(records);
    EXPECT_EQ(State(e).Count(), count);
    return e;
  }
  std::unique_ptr<Camera> camera;
};

}  // namespace

TEST_F(Attractors, SixtyFourSlotsHoldPersistentAttractorsAndBadSlotNumbersAreIgnored) {
  const ParticleLinearAttractor persistent(ParticleLinearAttractor::kPersistent, 1, Segment());
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(system->AddAttractor(persistent), i);
  EXPECT_EQ(system->AddAttractor(persistent), -1) << "the 65th";

  for (int32_t bad : {-1, -2, 64, 1000}) {
    system->RemoveAttractor(bad);
    system->MoveAttractor(bad, P(0, 0, 0), P(1, 0, 0));
    system->SetAttractorStrengths(bad, 9, 9, 9, 9);
  }
  system->RefreshActiveAttractors();
  EXPECT_EQ(system->ActiveAttractorCount(), 64);

  system->RemoveAttractor(3);
  EXPECT_EQ(system->Attractor(3).kind, ParticleLinearAttractor::kEmpty);
  EXPECT_EQ(system->Attractor(3).strength, -1.0f);
  system->RefreshActiveAttractors();
  EXPECT_EQ(system->ActiveAttractorCount(), 63);
  EXPECT_EQ(&system->ActiveAttractor(3), &system->Attractor(4)) << "slot order";
  EXPECT_EQ(system->AddAttractor(persistent), 3) << "the first empty slot";

  // Moving keeps the radius and recomputes the derived values; a zero segment keeps length 0.001.
  system->MoveAttractor(3, P(1, 1, 0), P(1, 5, 0));
  const ParticleLinearAttractor& moved = system->Attractor(3);
  EXPECT_FLOAT_EQ(moved.geometry.lengthRadius2.x, 4);
  EXPECT_FLOAT_EQ(moved.geometry.lengthRadius2.y, 4);
  EXPECT_FLOAT_EQ(moved.centre.y, 3);
  EXPECT_FLOAT_EQ(moved.boundingRadius, 2 + 2);
  system->MoveAttractor(3, P(1, 1, 0), P(1, 1, 0));
  EXPECT_FLOAT_EQ(system->Attractor(3).geometry.lengthRadius2.x, 0.001f);
  system->SetAttractorStrengths(3, 7, 6, 5, 4);
  EXPECT_EQ(system->Attractor(3).geometry.speeds.x, 7);
  EXPECT_EQ(system->Attractor(3).geometry.pullAcceleration.y, 4);
}

TEST_F(Attractors, AOnceAttractorStepsTheLivingParticlesOnceAndNoLaterOnes) {
  // Two particles at rest at the origin, timed emission on (one every 0.25 s).
  ParticleEffect* e = Make({Int("NumParticles", 4), Float("Lifetime", 1), Float("InitialAge", 0.5f)});
  ParticleEmitterState& s = State(e);
  ASSERT_EQ(s.Count(), 2);
  const ParticleLinearAttractor once(ParticleLinearAttractor::kOnce, 1, Segment());
  EXPECT_EQ(system->AddAttractor(once), -1);
  system->RefreshActiveAttractors();
  EXPECT_EQ(system->ActiveAttractorCount(), 0) << "nothing is stored";
  // On the axis w = 1, so one step with dt = 1 sets the flow T = 4/10 x (10, 0, 0).
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_FLOAT_EQ(s.At(k).velocity.x, 4) << k;
    EXPECT_FLOAT_EQ(s.At(k).velocity.y, 0) << k;
  }
  system->Advance(0.25f);
  ASSERT_EQ(s.Count(), 3);
  EXPECT_FLOAT_EQ(s.At(0).velocity.x, 4) << "no second step";
  EXPECT_FLOAT_EQ(s.At(2).velocity.x, 0) << "born later";
  EXPECT_FLOAT_EQ(s.At(2).velocity.y, 1);
}

TEST_F(Attractors, WeightDividesOnlyTheYOffsetByTheBoundingRadiusSquared) {
  // Length 2 and radius 1: bounding radius 2; "VolumeSize" -1 gives e = 1.
  const ParticleLinearAttractor a(ParticleLinearAttractor::kPersistent, 2,
                                  ParticleAttractorCopy::FromPoints(P(-1, 0, 0), P(1, 0, 0), 1, 1, 1, 1, 1));
  ASSERT_FLOAT_EQ(a.boundingRadius, 2);
  const struct {
    Vec4 at;
    float volumeSize, weight;
  } cases[] = {
      {P(0.5f, 0, 0), -1, 1.5f},  // d = 0.25: (1 - 0.25) x strength 2
      {P(0, 1, 0), -1, 1.5f},     // d = 1 / 4: only y is divided
      {P(1, 0, 0), -1, 0},        // d = e
      {P(0, 2, 0), -1, 0},
      {P(2, 0, 0), 3, 2 * 5.0f / 9.0f},  // e = 9, d = 4
      {P(0, 0, 0), 0, 0},                // e = 0: no weight
  };
  for (const auto& c : cases)
    EXPECT_NEAR(AttractorInfluence(a, c.at, c.volumeSize), c.weight, 1e-6f) << c.at.x << "," << c.at.y;
}

TEST_F(Attractors, OnlyEmittersThatWeighAnAttractorAboveZeroAreMoved) {
  const struct {
    const char* what;
    std::vector<ParticleParamRecord> records;
    Vec4 emitterAfter;  // moved after the particles were made
    bool moved;
  } cases[] = {
      {"default", {}, P(0, 0, 0), true},
      {"MaxLinearAttractors 0", {Int("MaxLinearAttractors", 0)}, P(0, 0, 0), false},
      {"far emitter, particles inside the capsule", {}, P(50, 0, 0), false},
      {"WindEffectMultiplier 0", {Float("WindEffectMultiplier", 0)}, P(0, 0, 0), false},
  };
  ASSERT_EQ(system->AddAttractor({ParticleLinearAttractor::kPersistent, 1, Segment()}), 0);
  for (const auto& c : cases) {
    ParticleEffect* e = Resting(2, c.records);
    Apply(e, {Vec("EmitterPos", c.emitterAfter.x, c.emitterAfter.y, c.emitterAfter.z)});
    system->Advance(0.5f);
    for (int32_t k = 0; k < 2; ++k) {
      const Vec4& v = State(e).At(k).velocity;
      if (c.moved)
        EXPECT_FLOAT_EQ(v.x, 4) << c.what;
      else
        EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0) << c.what;
    }
  }
}

TEST_F(Attractors, AnEmitterTakesTheHeaviestUpToItsLimitInWeightOrder) {
  // Three attractors centred at x = 0, 0.6 and 0.3 (bounding radius 6): weights 1, 0.64, 0.91.
  for (float x : {0.0f, 0.6f, 0.3f})
    system->AddAttractor({ParticleLinearAttractor::kPersistent, 1,
                          ParticleAttractorCopy::FromPoints(P(x - 5, 0, 0), P(x + 5, 0, 0), 1, 1, 1, 1, 1)});
  ParticleEffect* e = Resting(1, {Int("MaxLinearAttractors", 2)});
  system->Advance(0.1f);
  ParticleEmitterState& s = State(e);
  ASSERT_EQ(s.AttractorsInUse(), 2);
  EXPECT_FLOAT_EQ(s.AttractorCopy(0).start.x, -5);
  EXPECT_FLOAT_EQ(s.AttractorCopy(1).start.x, 0.3f - 5);
  // The live value counts, within the copies made at creation.
  Apply(e, {Int("MaxLinearAttractors", 1)});
  system->Advance(0.1f);
  EXPECT_EQ(s.AttractorsInUse(), 1);
  Apply(e, {Int("MaxLinearAttractors", 40)});
  system->Advance(0.1f);
  EXPECT_EQ(s.AttractorsInUse(), 2);
}

TEST_F(Attractors, CopiesScaleToTheEmittersDepthAndKeepTheFlowVelocity) {
  system->AddAttractor({ParticleLinearAttractor::kPersistent, 1, Segment(4, 4, 1, 0.5f)});
  const struct {
    float cameraZ, emitterZ, wind;
    int32_t used;
    float k;
  } cases[] = {
      {-10, 0, 1, 1, 1},
      {-10, -5, 0.5f, 1, 0.5f},  // halfway to the camera
      {0, 0, 1, 0, 0},           // camera at z = 0: no finite scale
      {-10, -10, 1, 0, 0},       // emitter at the camera's depth: length 0
      {-10, -20, 1, 0, 0},       // behind the camera: negative length
  };
  for (const auto& c : cases) {
    camera->position = P(0, 0, c.cameraZ);
    ParticleEffect* e = Resting(1, {Vec("EmitterPos", 0, 0, c.emitterZ), Float("WindEffectMultiplier", c.wind)});
    system->Advance(0.1f);
    const ParticleEmitterState& s = State(e);
    ASSERT_EQ(s.AttractorsInUse(), c.used) << c.emitterZ << " camera " << c.cameraZ;
    if (!c.used) continue;
    const ParticleAttractorCopy& copy = s.AttractorCopy(0);
    EXPECT_FLOAT_EQ(copy.lengthRadius2.x, 10 * c.k);
    EXPECT_FLOAT_EQ(copy.lengthRadius2.y, 4 * c.k * c.k);
    EXPECT_FLOAT_EQ(copy.direction.x, 10 * c.k);
    EXPECT_FLOAT_EQ(copy.start.x, -5) << "x and y stay";
    EXPECT_FLOAT_EQ(copy.start.z, c.cameraZ - c.cameraZ * c.k);
    EXPECT_FLOAT_EQ(copy.pullAcceleration.x, c.wind);
    EXPECT_FLOAT_EQ(copy.pullAcceleration.y, 0.5f * c.wind);
    // T on the axis: axis speed / length x direction, the same at every depth.
    EXPECT_FLOAT_EQ(copy.speeds.x / copy.lengthRadius2.x * copy.direction.x, 4);
    Apply(e, {Int("MaxLinearAttractors", 0)});  // out of the next cases' way
  }
}

TEST(FlowStep, VelocitiesMatchTheFlowWorkedOutByHand) {
  const struct {
    const char* what;
    ParticleAttractorCopy copy;
    Vec4 position, velocity;
    float dt;
    Vec4 expected;
  } cases[] = {
      // On the axis w = 1: p = 0 and v = T = 4/10 x (10, 0, 0).
      {"on the axis", Segment(), P(0, 0, 0), P(0, 2, 0), 1, P(4, 0, 0)},
      {"z offset ignored", Segment(), P(0, 0, 50), P(0, 2, 0), 1, P(4, 0, 0)},
      // dy = 1: w = 3/4, T = 0.75 x 4 / 10 x (10, 0, 0) = (3, 0, 0), p = 1/4;
      // v = (0, 2, 0) + 3/4 ((3, 0, 0) - (0, 2, 0)) + 0.5 T.
      {"off the axis", Segment(4, 0, 1, 0.5f), P(0, 1, 0), P(0, 2, 0), 1, P(3.75f, 0.5f, 0)},
      // Before the start t = 0: the distance is to (-5, 0): 1.25, w = 0.6875, T = (2.75, 0, 0).
      {"clamped to the start", Segment(4, 0), P(-6, 0.5f, 0), P(0, 0, 0), 1, P(0.6875f * 2.75f, 0, 0)},
      {"outside the capsule", Segment(), P(0, 3, 0), P(1, 2, 3), 1, P(1, 2, 3)},
      {"beyond the end", Segment(), P(8, 0, 0), P(1, 2, 3), 1, P(1, 2, 3)},
      // No pull and no acceleration: p = 1, the velocity stays exactly.
      {"no pull", Segment(4, 4, 0, 0), P(0, 0.5f, 0), P(0.1f, 0.2f, 0.3f), 0.5f, P(0.1f, 0.2f, 0.3f)},
  };
  for (const auto& c : cases) {
    Vec4 v = c.velocity;
    FlowStep(c.copy, c.position, v, c.dt);
    EXPECT_NEAR(v.x, c.expected.x, 2e-3f) << c.what;
    EXPECT_NEAR(v.y, c.expected.y, 2e-3f) << c.what;
    EXPECT_NEAR(v.z, c.expected.z, 2e-3f) << c.what;
  }
}

TEST_F(Attractors, EveryParticleOfAnEmitterTakesTheSameStepAsOneParticleAlone) {
  // Nine particles spread over the capsule's edge: groups of four and a tail.
  system->AddAttractor({ParticleLinearAttractor::kPersistent, 1, Segment(4, 1, 1.5f, 0.25f)});
  ParticleEffect* e = Resting(9, {Vec("EmitterSize", 3, 3, 3)});
  const ParticleEmitterState& s = State(e);
  std::vector<Vec4> positions;
  for (int32_t k = 0; k < s.Count(); ++k) positions.push_back(s.At(k).position);
  system->Advance(0.5f);
  ASSERT_EQ(s.AttractorsInUse(), 1);
  int32_t pushed = 0;
  for (int32_t k = 0; k < s.Count(); ++k) {
    Vec4 expected{0, 0, 0, 0};
    FlowStep(s.AttractorCopy(0), positions[size_t(k)], expected, 0.5f);
    const Vec4& v = s.At(k).velocity;
    EXPECT_EQ(v.x, expected.x) << k;
    EXPECT_EQ(v.y, expected.y) << k;
    EXPECT_EQ(v.z, expected.z) << k;
    pushed += v.x != 0;
  }
  EXPECT_GT(pushed, 0);
  EXPECT_LT(pushed, 9) << "some lie outside the capsule";
}
