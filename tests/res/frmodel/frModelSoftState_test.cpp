// Soft-body states over the model-set writer's hanging cloth, loaded for
// real: the checks made when a state is made, the step loop, restarts and
// frames without steps, the output ring, and the four-lane state against the
// scalar one byte for byte.
#include "res/frmodel/frModelSoftState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "modelset_fixture.h"

namespace {

using namespace modelsetwriter;

Matrix44 Translation(float x, float y, float z) {
  Matrix44 m{};
  m.row[0].x = m.row[1].y = m.row[2].z = m.row[3].w = 1.0f;
  m.row[3].x = x, m.row[3].y = y, m.row[3].z = z;
  return m;
}

// A pose owner publishing two bone matrices.
struct TestPose : frAnimPoseOwner {
  explicit TestPose(frAnimHierarchyData* h) : frAnimPoseOwner(h, kPoseOutputBones) {
    bones[0] = bones[1] = Translation(0, 0, 0);
    currentBones = bones;
  }
  void RequestBones(int32_t, uint32_t) override {}
  Matrix44 bones[2];
};

struct Vertex {
  float position[3], tension;
  uint8_t normal[4], tangent[4];
};
static_assert(sizeof(Vertex) == kClothVertexSize);

class SoftStateTest : public ModelSetTest {
 protected:
  void TearDown() override {
    for (frModelSoftState* s : states) delete s;
    states.clear();
    ring.Release();
    ModelSetTest::TearDown();
  }
  frModelData* LoadCloth(const ModelSet& set) {
    EXPECT_NE(Load(set), nullptr);
    frModelData* m = FindModel("cloth");
    EXPECT_NE(m, nullptr);
    return m;
  }
  frModelSoftState* Make(frModelData* m, frAnimPoseOwner* root, uint32_t flags = kSoftStateShared) {
    frModelSoftState* s = frModelSoftState::Create(m, root, nullptr, nullptr, flags);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    s->bindMatrices = identity;
    s->lodMask = 1;
    states.push_back(s);
    return s;
  }
  std::vector<Vertex> Run(frModelSoftState* s, uint32_t steps, uint32_t outputs = 16) {
    std::vector<Vertex> out(outputs);
    std::memset(out.data(), 0xCD, out.size() * sizeof(Vertex));
    EXPECT_EQ(s->AssignOutput(0), outputs);
    s->Simulate(reinterpret_cast<uint8_t*>(out.data()), steps, settings);
    return out;
  }
  void NextFrame(uint32_t skip = 0) {
    settings.previousFrame = settings.frame + skip;
    settings.frame += 1 + skip;
  }

  Matrix44 identity[2] = {Translation(0, 0, 0), Translation(0, 0, 0)};
  frModelClothSettings settings;
  frModelClothRing ring;
  std::vector<frModelSoftState*> states;
};

// ---- checks when a state is made ----

TEST_F(SoftStateTest, TheToolsClothPassesTheChecks) {
  frModelData* m = LoadCloth(HangingClothSet());
  ASSERT_EQ(m->softPartCount, 1);
  frModelSoftState* s = Make(m, nullptr);
  EXPECT_EQ(s->AssignOutput(5), 16u);
  EXPECT_EQ(s->slots[0].firstOutput, 5u);
  s->lodMask = 2;  // the part is in LOD 0 only
  EXPECT_EQ(s->AssignOutput(0), 0u);
  EXPECT_EQ(s->refCount, 1u);
  EXPECT_EQ(Reports(), "");
}

TEST_F(SoftStateTest, APartThatFailsIsReportedOnceAndNeverSimulated) {
  // Part 1 is a second copy of the cloth, broken one way; part 0 still runs.
  struct Case {
    const char* name;
    const char* clause;  // what the report says failed
    std::function<void(SoftPart&, Bytes&)> breakIt;
  };
  auto put16 = [](Bytes& b, uint32_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
  const Case cases[] = {
      {"grouped count not a multiple of 8", "its grouped constraint counts are not multiples of eight",
       [](SoftPart& p, Bytes&) { p.grouped[0] = 12; }},
      {"grouped count above its set", "its grouped constraint counts pass their sets",
       [](SoftPart& p, Bytes&) { p.grouped[1] = 24; }},
      {"output records past the copy", "its output records do not fit",
       [](SoftPart& p, Bytes& b) { p.outputOffset = uint32_t(b.size()) - 8; }},
      {"particles past the copy", "its particles do not fit", [](SoftPart& p, Bytes&) { p.simulated = 2000; }},
      {"constraints past the copy", "its constraints do not fit", [](SoftPart& p, Bytes&) { p.total[1] = 4000; }},
      {"an output record's particle", "an output record's particle does not fit",
       [&](SoftPart& p, Bytes& b) { put16(b, p.outputOffset + 16 * 3 + 6, 16); }},
      {"a constraint's particle", "a constraint's particle does not fit",
       [&](SoftPart& p, Bytes& b) { put16(b, p.constraintOffset + 12 * 30 + 2, 99); }},
      {"a tension edge's particle", "a tension edge's particle does not fit",
       [&](SoftPart& p, Bytes& b) { put16(b, p.edgeOffset + 8 * 7, 16); }},
      {"a particle's bone", "a particle's bone does not fit",
       [](SoftPart& p, Bytes& b) { b[p.particleOffset + 20 * 9 + 3] = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSet set = HangingClothSet();
    SoftPart broken = AddCloth(set.streams[0], HangingCloth());
    HangingClothSettings(broken);
    c.breakIt(broken, set.streams[0].cpu);
    set.models[0].softParts.push_back(broken);
    frModelData* m = LoadCloth(set);
    ASSERT_EQ(m->softPartCount, 2);
    const size_t before = Reports().size();
    frModelSoftState* s = Make(m, nullptr);
    const std::string reports = Reports().substr(before);
    // One sentence, its verb agreeing with what failed.
    EXPECT_NE(reports.find("Soft part 1: " + std::string(c.clause) + "; it is not simulated"), std::string::npos)
        << reports;
    EXPECT_EQ(reports.find("Soft part 0"), std::string::npos);
    EXPECT_EQ(s->AssignOutput(0), 16u);
    EXPECT_FALSE(s->slots[1].usable);
    Run(s, 2);
    NextFrame();
    Run(s, 2);
    EXPECT_EQ(Reports().substr(before), reports);  // never again
    for (frModelSoftState* st : states) delete st;
    states.clear();
    Unload();
  }
}

TEST_F(SoftStateTest, PartsOnAStreamWithoutACopyNeedEmptyArrays) {
  ModelSet set = HangingClothSet();
  set.streams.push_back(Stream{{}, 0, 0});  // no main-memory copy
  SoftPart empty;
  empty.stream = 1;
  empty.outputOffset = empty.particleOffset = empty.constraintOffset = 64;
  SoftPart needsOne = empty;
  needsOne.animated = 1;
  set.models[0].softParts.push_back(empty);
  set.models[0].softParts.push_back(needsOne);
  frModelSoftState* s = Make(LoadCloth(set), nullptr);
  const std::string reports = Reports();
  EXPECT_EQ(reports.find("Soft part 1"), std::string::npos) << reports;
  EXPECT_NE(reports.find("Soft part 2: its particles"), std::string::npos) << reports;
  EXPECT_TRUE(s->slots[1].usable);
  EXPECT_FALSE(s->slots[2].usable);
  Run(s, 3);
  NextFrame();
  Run(s, 3);
}

TEST_F(SoftStateTest, AColliderOnABoneThatIsNotThereStopsEveryPart) {
  ModelSet set = HangingClothSet();
  set.models[0].sphereList[0].bone = 2;
  frModelSoftState* s = Make(LoadCloth(set), nullptr);
  EXPECT_NE(Reports().find("collider"), std::string::npos);
  EXPECT_EQ(s->AssignOutput(0), 0u);
}

// ---- steps ----

TEST(ClothSettings, TheAccumulatorGivesAtMostThreeStepsAndTheFeedClamps) {
  struct Case {
    float accumulated;  // in steps
    uint32_t steps;
    float left;  // in steps
  };
  const Case cases[] = {{5, 3, 0}, {3, 3, 0}, {2.5f, 2, 0.5f}, {0.99f, 0, 0.99f}, {1, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    frModelClothSettings s;
    s.accumulator = c.accumulated * s.step;
    EXPECT_EQ(s.TakeSteps(), c.steps) << c.accumulated;
    EXPECT_NEAR(s.accumulator / s.step, c.left, 1e-4f) << c.accumulated;
  }
  frModelClothSettings s;
  s.Feed(1.0f);  // a long frame adds at most the steps one frame can take
  EXPECT_FLOAT_EQ(s.accumulator, 3 * s.step);
  s.Feed(-1.0f);
  EXPECT_FLOAT_EQ(s.accumulator, 3 * s.step);
  s.feed = false;
  s.Feed(0.01f);
  EXPECT_FLOAT_EQ(s.accumulator, 3 * s.step);
  s.step = 0;  // no endless loop on a zero step
  EXPECT_EQ(s.TakeSteps(), 0u);
}

TEST_F(SoftStateTest, FramesWithoutStepsStillWriteAndAMissedFrameRestarts) {
  frModelData* m = LoadCloth(HangingClothSet());
  TestPose pose(m->skeleton.Get());
  frModelSoftState* s = Make(m, &pose);
  const Cloth cloth = HangingCloth();
  auto skinned = [&](uint32_t i, float shift) {
    // Bone 1 moves by `shift` in x; blended particles move by their share.
    const ClothParticle& p = cloth.particles[i];
    const float share = p.bones[0] == 1 ? 1.0f : p.bones[1] == 1 ? p.weights[1] / 255.0f : 0.0f;
    return p.position[0] + share * shift;
  };
  auto atSkinnedPose = [&](const std::vector<Vertex>& out, float shift) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint16_t k = cloth.outputs[i].particle;
      if (std::fabs(out[i].position[0] - skinned(k, shift)) > 1e-5f ||
          std::fabs(out[i].position[1] - cloth.particles[k].position[1]) > 1e-5f)
        return false;
    }
    return true;
  };

  // The first frame restarts even with steps due: no step is taken.
  std::vector<Vertex> out = Run(s, 3);
  EXPECT_TRUE(atSkinnedPose(out, 0));
  // Continuing with one step: gravity pulls the free particles down.
  NextFrame();
  out = Run(s, 1);
  EXPECT_FALSE(atSkinnedPose(out, 0));
  const std::vector<Vertex> stepped = out;
  // No step: still written; simulated particles stay, animated ones follow bone 1.
  NextFrame();
  pose.bones[1] = Translation(0.5f, 0, 0);
  out = Run(s, 0);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint16_t k = cloth.outputs[i].particle;
    if (k >= 2) { EXPECT_EQ(std::memcmp(out[i].position, stepped[i].position, 12), 0) << i; }
    if (k == 1) { EXPECT_NEAR(out[i].position[0], 0.3f + 0.5f, 1e-6f); }
  }
  // A frame passes without the state: the next one starts over from the pose.
  NextFrame(1);
  out = Run(s, 2);
  EXPECT_TRUE(atSkinnedPose(out, 0.5f));
  NextFrame();
  out = Run(s, 2);
  EXPECT_FALSE(atSkinnedPose(out, 0.5f));
  // Without kSoftStateKeep every frame is a restart.
  s->flags = 0;
  NextFrame();
  out = Run(s, 2);
  EXPECT_TRUE(atSkinnedPose(out, 0.5f));
}

TEST_F(SoftStateTest, TheToolsClothWritesTheScalarReferencesBytes) {
  frModelData* m = LoadCloth(HangingClothSet());
  TestPose pose(m->skeleton.Get());
  const Matrix44 world = Translation(1, 2, 3);
  frModelSoftState* simd = Make(m, &pose, kSoftStatePrivate | kSoftStateTension);
  frModelSoftState* scalar = Make(m, &pose, kSoftStatePrivate | kSoftStateTension);
  scalar->ops = &kClothOpsScalar;
  simd->world = scalar->world = &world;
  settings.windOn = true;
  settings.windVector = {4, 0, 6, 0};
  settings.windPattern = {2.0f, 3.0f, 0.5f, 1.0f};
  const Cloth cloth = HangingCloth();
  std::vector<Vertex> first;
  const uint32_t steps[] = {3, 1, 2, 0, 3, 3, 1, 3};
  for (uint32_t f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    // Bones swing so that particles meet the sphere and the capsule.
    const float a = 0.4f * f;
    pose.bones[0] = Translation(0.05f * std::sin(a), 0.1f * f / 8, 0.03f * f);
    pose.bones[0].row[0] = {std::cos(a), 0, std::sin(a), 0};
    pose.bones[0].row[2] = {-std::sin(a), 0, std::cos(a), 0};
    pose.bones[1] = Translation(-0.02f * f, 0, 0.04f * std::cos(a));
    const std::vector<Vertex> a4 = Run(simd, steps[f]), a1 = Run(scalar, steps[f]);
    EXPECT_EQ(std::memcmp(a4.data(), a1.data(), a4.size() * sizeof(Vertex)), 0);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(a4[i].tangent[3], cloth.outputs[i].tangent[3]);
    if (f == 0) first = a4;
    NextFrame();
  }
  // The cloth moved, picked up tension and was written in world space.
  const std::vector<Vertex> last = Run(simd, 1);
  EXPECT_NE(std::memcmp(first.data(), last.data(), last.size() * sizeof(Vertex)), 0);
  float tension = 0;
  for (const Vertex& v : last) {
    tension += v.tension;
    EXPECT_GT(v.position[2], 2.5f);
  }
  EXPECT_GT(tension, 0.0f);
}

// ---- the output ring ----

TEST_F(SoftStateTest, TheRingGrowsByWholeBlocksAndNeverLocksPastItsEnd) {
  struct Case {
    uint32_t total, count, start;
  };
  const Case cases[] = {{3000, 4096, 0}, {1000, 4096, 3000}, {100, 4096, 0},  {5000, 8192, 0},
                        {3000, 8192, 5000}, {8192, 8192, 0}, {8193, 12288, 0}, {1, 12288, 8193}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    uint8_t* p = ring.Lock(device, c.total);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ring.Buffer()->Count(), c.count);
    EXPECT_EQ(ring.Start(), c.start);
    EXPECT_LE(ring.Start() + c.total, ring.Buffer()->Count());
    EXPECT_EQ(ring.Buffer()->Stride(), kClothVertexSize);
    std::memset(p, 0xAB, size_t(c.total) * kClothVertexSize);  // the whole region is writable
    ring.Unlock();
  }
}

TEST_F(SoftStateTest, TheFramePassPlacesStatesInListOrderInTheRing) {
  frModelData* m = LoadCloth(HangingClothSet());
  frModelSoftState* a = Make(m, nullptr);
  frModelSoftState* b = Make(m, nullptr);
  b->lodMask = 0;  // drawn in no LOD this frame: no vertices
  frModelSoftState* c = Make(m, nullptr);
  settings.feed = false;
  settings.accumulator = 5 * settings.step;
  frModelSoftState* list[] = {a, b, c};
  EXPECT_EQ(frModelClothUpdate(settings, list, 3, ring, device), 3u);
  EXPECT_EQ(settings.accumulator, 0.0f) << "emptied at the third step";
  EXPECT_EQ(a->slots[0].firstOutput, 0u);
  EXPECT_EQ(c->slots[0].firstOutput, 16u);
  EXPECT_EQ(ring.Start(), 0u);
  EXPECT_EQ(ring.Position(), 32u);
  const Vertex* v = static_cast<const Vertex*>(ring.Buffer()->Lock(0, 32, kF3dLockRead));
  ASSERT_NE(v, nullptr);
  const Cloth cloth = HangingCloth();
  for (uint32_t i = 0; i < 32; ++i)
    EXPECT_NEAR(v[i].position[1], cloth.particles[cloth.outputs[i % 16].particle].position[1], 1e-6f) << i;
  ring.Buffer()->Unlock();
  // The next frame continues the ring; nothing listed takes no steps.
  NextFrame();
  EXPECT_EQ(frModelClothUpdate(settings, list, 3, ring, device), 0u);
  EXPECT_EQ(ring.Start(), 32u);
  settings.accumulator = 2 * settings.step;
  EXPECT_EQ(frModelClothUpdate(settings, list, 0, ring, device), 0u);
  EXPECT_EQ(settings.accumulator, 2 * settings.step);
}

}  // namespace
