// Emitter bounds and snapshots: the fixed cube, the box of the particles'
// quads and its sphere, retiring flagged particles into their fade-out, and
// what an emitter without particles or a short snapshot does.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Code/world/ParticleTestRecords.h"

using namespace particletest;

namespace {

class Snapshots : public ParticleTest {
 protected:
  // A stopped emitter whose particles are set by bursts: size (2, 2), at rest.
  ParticleEffect* Still(std::vector<ParticleParamRecord> more = {}) {
    std::vector<ParticleParamRecord> records = {Int("NumParticles", 8), Float("MinSize", 2), Float("MaxSize", 2),
                                                Float("InitialSpeedMin", 0), Float("InitialSpeedMax", 0),
                                                Int("Stopped", 1)};
    records.insert(records.end(), more.begin(), more.end());
    return Make(records);
  }
  void BurstAt(ParticleEffect* e, int32_t n, float x, float y, float z) {
    Apply(e, {Vec("EmitterPos", x, y, z), Int("Trigger", n)});
    system->Advance(0);
  }
};

void ExpectVec(const Vec4& v, float x, float y, float z, const char* what) {
  EXPECT_FLOAT_EQ(v.x, x) << what;
  EXPECT_FLOAT_EQ(v.y, y) << what;
  EXPECT_FLOAT_EQ(v.z, z) << what;
}

}  // namespace

TEST_F(Snapshots, VolumeSizeGivesAFixedCubeAndNoParticlesNoBox) {
  ParticleEffect* e = Still({Float("VolumeSize", 3), Vec("EmitterPos", 1, 2, 0)});
  Vec4 min, max;
  EXPECT_FALSE(e->Emitter()->GetBounds(min, max));
  BurstAt(e, 2, 1, 2, 0);
  Apply(e, {Vec("EmitterPos", 1, 2, 0)});
  ASSERT_TRUE(e->Emitter()->GetBounds(min, max));
  ExpectVec(min, -2, -1, -3, "min");
  ExpectVec(max, 4, 5, 3, "max");
}

TEST_F(Snapshots, TwoParticlesGiveTheBoxOfTheirQuadsAndItsSphere) {
  ParticleEffect* e = Still();
  BurstAt(e, 1, 0, 0, 0);
  BurstAt(e, 1, 4, 0, 0);
  Vec4 min, max;
  ASSERT_TRUE(e->Emitter()->GetBounds(min, max));
  ExpectVec(min, -1, -1, -0.5f, "min");
  ExpectVec(max, 5, 1, 0.5f, "max");

  ParticleSnapshot snapshot;
  EXPECT_FALSE(State(e).SphereValid());
  e->Emitter()->FillSnapshot(&snapshot);
  Vec4 centre;
  float radius = 0;
  snapshot.GetBoundingSphere(centre, radius);
  ExpectVec(centre, 2, 0, 0, "centre");
  EXPECT_FLOAT_EQ(radius, std::sqrt(9.0f + 1.0f + 0.25f));
  EXPECT_TRUE(State(e).SphereValid());
  EXPECT_FLOAT_EQ(State(e).SphereRadius(), radius);
  ASSERT_EQ(snapshot.GetCount(), 2);
  ExpectVec(snapshot.GetPosition(1), 4, 0, 0, "oldest first");
  EXPECT_FLOAT_EQ(snapshot.GetSize(0), 2);
  EXPECT_EQ(snapshot.GetFlag(0), 0);
}

TEST_F(Snapshots, FlaggedParticlesMoveIntoTheirFadeOutByAge) {
  const struct {
    float alphaIn;
    std::vector<float> ages, retired;
  } cases[] = {
      // Lifetime 8, AlphaOutTime 2: fade-in ends at 1, fade-out starts at 6, dead at 8.2.
      {1, {0.1f, 0.6f, 1.0f, 3.0f, 7.0f}, {8.2f, 7.1f, 6.0f, 6.0f, 7.0f}},
      // AlphaInTime 0: the fade-in ends at 0.201.
      {0, {0.15f, 0.2005f, 0.3f, 5.0f}, {8.2f, 7.1f, 6.0f, 6.0f}},
  };
  for (const auto& c : cases) {
    ParticleEffect* e = Still({Float("Lifetime", 8), Float("AlphaInTime", c.alphaIn), Float("AlphaOutTime", 2)});
    ParticleEmitterState& s = State(e);
    const int32_t n = int32_t(c.ages.size());
    BurstAt(e, n + 1, 0, 0, 0);
    for (int32_t k = 0; k < n; ++k) s.SetAge(k, c.ages[size_t(k)]);
    ParticleSnapshot snapshot;
    s.FillSnapshot(snapshot);
    ASSERT_EQ(snapshot.GetCount(), n + 1);
    for (int32_t k = 0; k < n; ++k) snapshot.SetFlag(k, 1);  // the newest is left alone
    s.ApplySnapshotFlags(snapshot);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(s.At(k).age, c.retired[size_t(k)], 1e-3f) << c.alphaIn << " age " << c.ages[size_t(k)];
      EXPECT_EQ(s.At(k).culled, 1);
    }
    EXPECT_EQ(s.At(n).culled, 0);
    EXPECT_EQ(s.At(n).age, 0.0f);
    Apply(e, {Int("Trigger", 0)});
  }
}

TEST_F(Snapshots, ARetiredParticleShowsItsFlagAndIsNotRetiredAgain) {
  ParticleEffect* e = Still({Float("Lifetime", 8), Float("AlphaInTime", 1), Float("AlphaOutTime", 2)});
  ParticleEmitterState& s = State(e);
  BurstAt(e, 3, 0, 0, 0);
  for (int32_t k = 0; k < 3; ++k) s.SetAge(k, 0.6f);
  ParticleSnapshot first;
  s.FillSnapshot(first);
  first.SetFlag(1, 1);
  s.ApplySnapshotFlags(first);
  ASSERT_NEAR(s.At(1).age, 7.1f, 1e-3f);

  ParticleSnapshot second;
  s.FillSnapshot(second);
  EXPECT_EQ(second.GetFlag(0), 0);
  EXPECT_EQ(second.GetFlag(1), 1);
  EXPECT_EQ(second.GetFlag(2), 0);
  s.ApplySnapshotFlags(second);  // the copied flag alone
  EXPECT_NEAR(s.At(1).age, 7.1f, 1e-3f);
  EXPECT_FLOAT_EQ(s.At(0).age, 0.6f);
}

TEST_F(Snapshots, NoParticlesLeaveTheSphereInvalidAndAShortSnapshotActsOnItsOwnCount) {
  ParticleEffect* empty = Still();
  ParticleEffect* full = Still();
  BurstAt(full, 4, 0, 0, 0);
  ParticleSnapshot snapshot;
  State(full).FillSnapshot(snapshot);
  EXPECT_TRUE(State(full).SphereValid());
  State(empty).FillSnapshot(snapshot);
  EXPECT_FALSE(State(empty).SphereValid());
  EXPECT_EQ(snapshot.GetCount(), 0);

  // A snapshot of two flagged particles applied to an emitter of four: two retire.
  BurstAt(empty, 2, 0, 0, 0);
  ParticleSnapshot two;
  State(empty).FillSnapshot(two);
  two.SetFlag(0, 1);
  two.SetFlag(1, 1);
  State(full).ApplySnapshotFlags(two);
  int32_t retired = 0;
  for (int32_t k = 0; k < State(full).Count(); ++k) retired += State(full).At(k).culled;
  EXPECT_EQ(retired, 2);
  // And four flagged applied to two act on two.
  ParticleSnapshot four;
  State(full).FillSnapshot(four);
  for (int32_t k = 0; k < 4; ++k) four.SetFlag(k, 1);
  State(empty).ApplySnapshotFlags(four);
  EXPECT_EQ(State(empty).At(0).culled + State(empty).At(1).culled, 2);
}
