#include "res/frmodel/frModelSkinJob.h"

#include "core/device/f3dBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/fFrameCounts.h"
#include "modelset_fixture.h"
#include "res/frmodel/frModelSkin.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tests/support/HandLaid.h"

namespace {

using namespace modelsetwriter;

constexpr uint8_t kFill = 0xCD;
constexpr uint32_t kBones = 16;

struct alignas(16) Palette {
  Matrix44 m[kBones];
};

uint16_t PartFlags(uint32_t layout) { return uint16_t(2 | ((layout >> 1) << 2) | ((layout & 1) << 4)); }

// Random stored vertices of a layout, bones below kBones.
Bytes RandomVertices(std::mt19937& rng, uint32_t layout, uint32_t count) {
  Bytes all;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t idx[4], w[4];
    uint16_t halves[4];
    for (int k = 0; k < 4; ++k) {
      idx[k] = uint8_t(rng() % kBones), w[k] = uint8_t(rng());
      halves[k] = uint16_t((rng() & 0x83FF) | ((10 + rng() % 10) << 10));
    }
    const uint32_t tangents[2] = {uint32_t(rng()), uint32_t(rng())};
    const Bytes v = StoredVertex(layout, idx, w, halves, rng(), tangents, rng());
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

// Delta blocks that never straddle a 256-vertex chunk.
struct Target {
  uint16_t number;
  std::vector<DeltaRecord> perVertex;  // the delta each vertex gets (zero when skipped)
  std::vector<bool> applied;
  Bytes stream;
};
Target RandomTarget(std::mt19937& rng, uint16_t number, uint32_t count, bool colour) {
  Target t{number, std::vector<DeltaRecord>(count), std::vector<bool>(count, false), {}};
  for (uint32_t chunk = 0; chunk < count; chunk += kSkinChunk) {
    const uint32_t end = std::min(count, chunk + kSkinChunk);
    for (uint32_t v = chunk; v < end;) {
      const uint32_t a = std::min<uint32_t>(end - v, rng() % 90);
      const uint32_t s = std::min<uint32_t>(end - v - a, a ? rng() % 40 : 1 + rng() % 40);
      std::vector<DeltaRecord> records(a);
      for (uint32_t i = 0; i < a; ++i) {
        DeltaRecord& r = records[i];
        r.x = int32_t(rng() % 2048) - 1024, r.y = int32_t(rng() % 2048) - 1024, r.z = int32_t(rng() % 1024) - 512;
        for (int k = 0; k < 4; ++k) r.normal[k] = int8_t(rng()), r.colour[k] = uint8_t(rng());
        t.perVertex[v + i] = r;
        t.applied[v + i] = true;
      }
      const Bytes block = DeltaBlock(records, s, colour);
      t.stream.insert(t.stream.end(), block.begin(), block.end());
      v += a + s;
    }
  }
  return t;
}

// The expected output of a morphed range: every vertex unpacked, morphed by
// the formulas and skinned by the scalar skinner over the whole range.
std::vector<uint8_t> Expected(uint32_t layout, const Bytes& stored, uint32_t count, const std::vector<Target>& targets,
                              const std::vector<float>& weights, float scale, const Palette& bones,
                              const Palette* previous, const uint16_t runs[4], bool packed) {
  const uint32_t work = kSkinStrides[layout].work;
  std::vector<float> scratch(count * work / 4 + 4);
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(scratch.data()) + 15) & ~uintptr_t(15));
  frModelUnpackVertices[layout](base, stored.data(), count);
  for (size_t t = 0; t < targets.size(); ++t) {
    const float w = weights[t], ws = w * scale;
    const float pf[3] = {ws * 0.0009775171f, ws * 0.0009775171f, ws * 0.0019569471f};
    for (uint32_t v = 0; v < count; ++v) {
      if (!targets[t].applied[v]) continue;
      auto* f = reinterpret_cast<float*>(base + v * work);
      const DeltaRecord& r = targets[t].perVertex[v];
      const int32_t d[3] = {r.x, r.y, r.z};
      for (int k = 0; k < 3; ++k) f[k] = f[k] + float(d[k]) * pf[k];
      for (int k = 0; k < 4; ++k) f[4 + k] = f[4 + k] + float(r.normal[k]) * (w * 0.015748031f);
      if (layout & 1)
        for (int k = 0; k < 4; ++k) f[8 + k] = f[8 + k] + float(r.colour[k]) * (w * 0.007874016f);
    }
  }
  const bool motion = previous != nullptr;
  std::vector<uint8_t> out((motion ? kSkinStrides[layout].outputMotion : kSkinStrides[layout].output) * (count + 1),
                           kFill);
  frModelSkinReference(packed ? kSkinWorkPacked : kSkinWorkRuns, layout, motion, out.data(), base, count, bones.m,
                       motion ? previous->m : nullptr, runs);
  return out;
}

class SkinJobs : public ModelSetTest {
 protected:
  void SetUp() override {
    ModelSetTest::SetUp();
    std::mt19937 rng(77);
    for (Palette* p : {&bones, &previous})
      for (Matrix44& m : p->m)
        for (Vec4& r : m.row) r = {Uniform(rng), Uniform(rng), Uniform(rng), Uniform(rng)};
    list = JobList::Create(64 * 1024, kJobMaskAllQueues, 0);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    JobList::Destroy(list, 0);
    ModelSetTest::TearDown();
  }
  static float Uniform(std::mt19937& rng) { return std::uniform_real_distribution<float>(-2, 2)(rng); }

  // Loads a set of one CPU-skinned part and answers it (null when refused).
  const frModelPart* LoadPart(uint32_t layout, uint32_t count, const Skin& skin) {
    Unload();
    ModelSet set;
    set.declarations = {{{"texcoord", 11}}};
    const uint32_t stored = kSkinStrides[layout].stored;
    set.streams = {Stream{{}, 12, (8 + stored) * count}};
    Model m;
    m.name = "skinned";
    m.slots = {{"skin"}};
    m.lods = {{0, uint16_t(kBones), 0, 1}};  // a palette of kBones matrices
    animwriter::Skeleton skeleton;
    for (uint32_t b = 0; b < kBones; ++b) skeleton.bones.push_back({"bone" + std::to_string(b), uint8_t(b ? b - 1 : 255)});
    m.skeleton = skeleton;
    m.draws = {{0, 0}};
    Part p;
    p.flags = PartFlags(layout);
    p.indexCount = 6, p.vertexCount = count;
    p.skinOffset = 8 * count;
    p.skin = skin;
    m.parts = {p};
    set.models = {m};
    if (!Load(set)) return nullptr;
    frModelData* model = FindModel("skinned");
    if (!model || !(model->lods.Get()[0].stream & kModelLodLoaded)) return nullptr;
    return &model->parts.Get()[0];
  }

  // Queues the part's jobs, runs them and answers the output.
  std::vector<uint8_t> SkinPart(const frModelPart* part, uint32_t count, bool motion, const std::vector<float>& weights,
                            const uint16_t* indexMap = nullptr, uint32_t mapCount = 0, uint32_t* payloadBytes = nullptr) {
    const frModelVertexLayout* layout = part->layout.Get();
    std::vector<uint8_t> out((motion ? layout->outputStrideMotion : layout->outputStride) * (count + 1), kFill);
    frModelSkinPartInput in{part,           out.data(),     bones.m, motion ? previous.m : nullptr,
                            weights.empty() ? nullptr : weights.data(), uint32_t(weights.size()), indexMap, mapCount};
    const uint32_t before = uint32_t(list->State()->writeLimit);
    const uint64_t jobsBefore = fFrameCountGet(kCountSkinningJobs);
    EXPECT_EQ(frModelQueuePartSkinJobs(list, in), part->rangeCount);
    if (payloadBytes) *payloadBytes = uint32_t(list->State()->writeLimit) - before;
    list->WaitAll(0);
    // Every job that ran is counted for the step log.
    EXPECT_EQ(fFrameCountGet(kCountSkinningJobs) - jobsBefore, part->rangeCount);
    return out;
  }

  Palette bones, previous;
  JobList* list = nullptr;
};

Skin OneRange(const Bytes& vertices, uint32_t count, const uint16_t runs[4], float scale = 1.0f,
              std::vector<MorphTarget> morphs = {}) {
  Skin s;
  s.vertices = vertices;
  std::memcpy(s.runs, runs, sizeof s.runs);
  SkinRange r;
  r.end = count, r.morphScale = scale, r.morphs = std::move(morphs);
  r.morphSet = r.morphs.empty() ? kSkinNoMorphSet : 0;
  s.ranges = {r};
  return s;
}

// 600 run-form vertices {100, 500, 0, 0} with one morph target go through
// chunks of 256, 256 and 88; the run counts carry across the chunks, so the
// bytes equal one morph-and-skin pass over the whole range. Motion on and off
// pick the matching kernel and output stride.
TEST_F(SkinJobs, MorphedRangeIsSkinnedInChunksAsOneRange) {
  struct Case {
    uint32_t layout;
    bool motion;
    uint32_t targets;
    uint32_t count;
  };
  // 70 targets: the record is sized for the range's own entries.
  for (Case c : {Case{3, false, 1, 600}, Case{3, true, 1, 600}, Case{0, true, 2, 600}, Case{4, false, 70, 300}}) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " motion " << c.motion << " targets " << c.targets);
    std::mt19937 rng(c.layout * 10 + c.targets);
    const Bytes vertices = RandomVertices(rng, c.layout, c.count);
    std::vector<Target> targets;
    std::vector<MorphTarget> morphs;
    std::vector<float> weights;
    for (uint32_t t = 0; t < c.targets; ++t) {
      targets.push_back(RandomTarget(rng, uint16_t(t), c.count, c.layout & 1));
      morphs.push_back({uint16_t(t), targets.back().stream});
      weights.push_back(0.25f + 0.01f * float(t));
    }
    const uint16_t runs[4] = {100, uint16_t(c.count - 100), 0, 0};
    const frModelPart* part = LoadPart(c.layout, c.count, OneRange(vertices, c.count, runs, 3.5f, morphs));
    ASSERT_NE(part, nullptr) << Reports();
    const std::vector<uint8_t> out = SkinPart(part, c.count, c.motion, weights);
    EXPECT_EQ(out, Expected(c.layout, vertices, c.count, targets, weights, 3.5f, bones, c.motion ? &previous : nullptr,
                            runs, false));
    EXPECT_EQ(Reports(), "");
  }
}

// Which targets a job carries: weights at the cut, index maps, missing weights
// and ranges without a morph set.
TEST_F(SkinJobs, TargetsBelowTheCutOrUnmappedAreNotQueued) {
  const uint32_t count = 10;
  std::mt19937 rng(5);
  const Bytes vertices = RandomVertices(rng, 0, count);
  DeltaRecord shift;
  shift.x = 1023;
  const Bytes stream = DeltaBlock(std::vector<DeltaRecord>(count, shift), 0, false);
  const uint16_t runs[4] = {count, 0, 0, 0};
  const frModelPart* part = LoadPart(0, count, OneRange(vertices, count, runs, 100.0f, {{2, stream}}));
  ASSERT_NE(part, nullptr) << Reports();
  std::vector<uint8_t> plain(20 * (count + 1), kFill);
  frModelSkinReference(kSkinStoredRuns, 0, false, plain.data(), vertices.data(), count, bones.m, nullptr, runs);

  const uint16_t toOne[3] = {0, 0, 1}, toNone[3] = {0, 0, 0xFFFF}, shortMap[1] = {0};
  struct Case {
    const char* name;
    std::vector<float> weights;
    const uint16_t* map;
    uint32_t mapCount;
    bool morphed;
  };
  const Case cases[] = {
      {"weight 0.002", {0, 0, 0.002f}, nullptr, 0, true},
      {"weight 0.0019", {0, 0, 0.0019f}, nullptr, 0, false},
      {"mapped to index 1", {0, 0.5f}, toOne, 3, true},
      {"mapped to 0xFFFF", {0.5f, 0.5f, 0.5f}, toNone, 3, false},
      {"target past the map", {0.5f, 0.5f, 0.5f}, shortMap, 1, false},
      {"target past the weights", {0.5f}, nullptr, 0, false},
      {"no weights", {}, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    uint32_t bytes = 0;
    const std::vector<uint8_t> out = SkinPart(part, count, false, c.weights, c.map, c.mapCount, &bytes);
    EXPECT_EQ(out != plain, c.morphed) << c.name;
    EXPECT_EQ(bytes, JobRecordBytes(frModelSkinJob::PayloadBytes(c.morphed ? 1 : 0))) << c.name;
  }
}

TEST_F(SkinJobs, RangeWithoutMorphSetSkinsStoredVertices) {
  const uint32_t count = 40;
  std::mt19937 rng(9);
  const Bytes vertices = RandomVertices(rng, 5, count);
  DeltaRecord shift;
  shift.x = 1023;
  const uint16_t runs[4] = {10, 10, 10, 10};
  Skin skin = OneRange(vertices, count, runs, 100.0f, {{0, DeltaBlock(std::vector<DeltaRecord>(count, shift), 0, true)}});
  skin.ranges[0].morphSet = kSkinNoMorphSet;
  const frModelPart* part = LoadPart(5, count, skin);
  ASSERT_NE(part, nullptr) << Reports();
  uint32_t bytes = 0;
  const std::vector<uint8_t> out = SkinPart(part, count, true, {1.0f}, nullptr, 0, &bytes);
  EXPECT_EQ(bytes, JobRecordBytes(frModelSkinJob::PayloadBytes(0)));
  std::vector<uint8_t> expected(40 * (count + 1), kFill);
  frModelSkinReference(kSkinStoredRuns, 5, true, expected.data(), vertices.data(), count, bones.m, previous.m, runs);
  EXPECT_EQ(out, expected);
}

// A run-form part cut into ranges: each range skins its own slice of the runs.
TEST_F(SkinJobs, SeveralRangesEachTakeTheirSliceOfTheRuns) {
  const uint32_t count = 600;
  std::mt19937 rng(11);
  const Bytes vertices = RandomVertices(rng, 2, count);
  const uint16_t runs[4] = {100, 200, 0, 300};
  Skin skin = OneRange(vertices, count, runs);
  skin.ranges = {SkinRange{50}, SkinRange{300}, SkinRange{300}, SkinRange{600}};
  const frModelPart* part = LoadPart(2, count, skin);
  ASSERT_NE(part, nullptr) << Reports();
  std::vector<uint8_t> expected(20 * (count + 1), kFill);
  frModelSkinReference(kSkinStoredRuns, 2, false, expected.data(), vertices.data(), count, bones.m, nullptr, runs);
  EXPECT_EQ(SkinPart(part, count, false, {}), expected);

  struct Slice {
    uint32_t first, count;
    uint16_t out[4];
  };
  for (Slice s : {Slice{0, 600, {100, 200, 0, 300}}, Slice{50, 250, {50, 200, 0, 0}}, Slice{300, 300, {0, 0, 0, 300}},
                  Slice{150, 10, {0, 10, 0, 0}}, Slice{600, 0, {0, 0, 0, 0}}}) {
    uint16_t out[4];
    frModelSliceRunCounts(runs, s.first, s.count, out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(s.out, s.out + 4)) << s.first;
  }
}

// Packed-form parts take every vertex with four weighted influences, in chunks too.
TEST_F(SkinJobs, PackedPartSkinsFourInfluencesEverywhere) {
  const uint32_t count = 300;
  std::mt19937 rng(13);
  const Bytes vertices = RandomVertices(rng, 1, count);
  const Target target = RandomTarget(rng, 0, count, true);
  const uint16_t runs[4] = {count, 0, 0, 0};  // ignored by the packed kernels
  Skin skin = OneRange(vertices, count, runs, 2.0f, {{0, target.stream}});
  skin.packed = 1;
  const frModelPart* part = LoadPart(1, count, skin);
  ASSERT_NE(part, nullptr) << Reports();
  EXPECT_EQ(SkinPart(part, count, false, {0.8f}), Expected(1, vertices, count, {target}, {0.8f}, 2.0f, bones, nullptr, runs, true));
}

TEST(SkinMorphs, PositionFieldsAreSignedElevenElevenTen) {
  struct Case {
    int32_t x, y, z;
    float ex, ey, ez;
  };
  for (Case c : {Case{1023, 0, 0, 1023 * 0.0009775171f, 0, 0}, Case{-1024, 0, 0, -1024 * 0.0009775171f, 0, 0},
                 Case{0, -1, 511, 0, -0.0009775171f, 511 * 0.0019569471f}, Case{0, 1023, -512, 0, 1023 * 0.0009775171f, -512 * 0.0019569471f}}) {
    alignas(16) float work[12] = {};
    DeltaRecord r;
    r.x = c.x, r.y = c.y, r.z = c.z;
    const Bytes stream = DeltaBlock({r}, 0, false);
    bool damaged = false;
    const uint8_t* end = frModelApplyMorphTarget[0](reinterpret_cast<uint8_t*>(work), 1, stream.data(), 1.0f, 1.0f, &damaged);
    EXPECT_EQ(end, stream.data() + stream.size());
    EXPECT_FALSE(damaged);
    EXPECT_FLOAT_EQ(work[0], c.ex) << c.x;
    EXPECT_FLOAT_EQ(work[1], c.ey) << c.y;
    EXPECT_FLOAT_EQ(work[2], c.ez) << c.z;
    EXPECT_EQ(work[3], 0.0f);  // w untouched
  }
  EXPECT_NEAR(1023 * 0.0009775171f, 1.0f, 1e-6);  // x = 0x3FF is w S within rounding
}

// Seven records (four taken together, then three alone) onto zeroed work
// vertices give the formula's bits, with and without colour, for ordinary,
// negative, zero, tiny and huge weights.
TEST(SkinMorphs, DeltasFollowTheFormulaBitForBitAtEveryWeight) {
  std::mt19937 rng(9);
  std::vector<DeltaRecord> records(7);
  for (DeltaRecord& r : records) {
    r.x = int32_t(rng() % 2048) - 1024, r.y = int32_t(rng() % 2048) - 1024, r.z = int32_t(rng() % 1024) - 512;
    for (int k = 0; k < 4; ++k) r.normal[k] = int8_t(rng()), r.colour[k] = uint8_t(rng());
  }
  records[0].normal[0] = -128, records[0].normal[1] = 127, records[6].normal[3] = -128;
  for (uint32_t layout : {0u, 1u})
    for (float weight : {0.5f, -3.0f, 0.0f, 1e-38f, 3e38f}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " weight " << weight);
      const bool colour = layout & 1;
      const uint32_t stride = colour ? 16 : 12;  // floats
      const Bytes stream = DeltaBlock(records, 0, colour);
      alignas(16) float work[7 * 16] = {};
      bool damaged = false;
      const uint8_t* end =
          frModelApplyMorphTarget[layout](reinterpret_cast<uint8_t*>(work), 7, stream.data(), weight, 1.5f, &damaged);
      EXPECT_EQ(end, stream.data() + stream.size());
      EXPECT_FALSE(damaged);
      const float ws = weight * 1.5f, pf[3] = {ws * 0.0009775171f, ws * 0.0009775171f, ws * 0.0019569471f};
      alignas(16) float expected[7 * 16] = {};
      for (uint32_t v = 0; v < 7; ++v) {
        float* e = expected + v * stride;
        const int32_t d[3] = {records[v].x, records[v].y, records[v].z};
        for (int k = 0; k < 3; ++k) e[k] = e[k] + float(d[k]) * pf[k];
        e[3] = e[3] + 0.0f * 0.0f;
        for (int k = 0; k < 4; ++k) e[4 + k] = e[4 + k] + float(records[v].normal[k]) * (weight * 0.015748031f);
        if (colour)
          for (int k = 0; k < 4; ++k) e[8 + k] = e[8 + k] + float(records[v].colour[k]) * (weight * 0.007874016f);
      }
      EXPECT_EQ(std::memcmp(work, expected, sizeof work), 0);
    }
}

// Blocks from the file that reach past the chunk are cut at its end; a block
// covering nothing stops the walk. Neither writes past the chunk's vertices.
TEST(SkinMorphs, DamagedBlocksAreCutAtTheChunk) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // {applied, skipped}
    uint32_t chunk;
    uint32_t morphed;      // vertices changed
    uint32_t consumedBlocks;
    bool damaged;
  };
  const Case cases[] = {
      {"exact", {{2, 1}, {1, 0}}, 4, 3, 2, false},
      {"applied past the chunk", {{6, 0}}, 4, 4, 1, true},
      {"skip past the chunk", {{2, 5}}, 4, 2, 1, true},
      {"empty block", {{1, 0}, {0, 0}, {1, 0}}, 4, 1, 1, true},
  };
  for (const Case& c : cases) {
    Bytes stream;
    std::vector<size_t> ends;
    for (auto [a, s] : c.blocks) {
      DeltaRecord r;
      r.x = 100;
      const Bytes b = DeltaBlock(std::vector<DeltaRecord>(a, r), s, false);
      stream.insert(stream.end(), b.begin(), b.end());
      ends.push_back(stream.size());
    }
    std::vector<float> storage(12 * (c.chunk + 1) + 4, 0.0f);
    auto* work = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
    bool damaged = false;
    const uint8_t* end = frModelApplyMorphTarget[0](work, c.chunk, stream.data(), 1.0f, 1.0f, &damaged);
    uint32_t morphed = 0;
    for (uint32_t v = 0; v <= c.chunk; ++v) morphed += reinterpret_cast<float*>(work + 48 * v)[0] != 0.0f;
    EXPECT_EQ(morphed, c.morphed) << c.name;
    EXPECT_EQ(damaged, c.damaged) << c.name;
    EXPECT_EQ(end - stream.data(), ptrdiff_t(ends[c.consumedBlocks - 1])) << c.name;
  }
}

TEST_F(SkinJobs, JobReportsAStraddlingBlockAndStaysInItsRange) {
  const uint32_t count = 600;
  std::mt19937 rng(17);
  const Bytes vertices = RandomVertices(rng, 0, count);
  DeltaRecord r;
  r.x = 7;
  // Chunks 256, 256 and 88: the first two blocks straddle their chunk's end.
  Bytes stream;
  for (uint32_t a : {300u, 300u, 88u}) {
    const Bytes block = DeltaBlock(std::vector<DeltaRecord>(a, r), 0, false);
    stream.insert(stream.end(), block.begin(), block.end());
  }
  const uint16_t runs[4] = {count, 0, 0, 0};
  const frModelPart* part = LoadPart(0, count, OneRange(vertices, count, runs, 1.0f, {{0, stream}}));
  ASSERT_NE(part, nullptr) << Reports();
  const std::vector<uint8_t> out = SkinPart(part, count, false, {1.0f});
  EXPECT_NE(Reports().find("256-vertex chunk"), std::string::npos) << Reports();
  for (size_t i = 20 * count; i < out.size(); ++i) EXPECT_EQ(out[i], kFill);
}

// Skinning data that does not fit the stream's main-memory copy is refused
// when the stream loads, naming the field.
TEST_F(SkinJobs, SkinningDataOutsideTheCopyIsRefused) {
  const uint32_t count = 20;
  std::mt19937 rng(19);
  const Bytes vertices = RandomVertices(rng, 3, count);
  const uint16_t runs[4] = {count, 0, 0, 0};
  DeltaRecord r;
  const Bytes stream = DeltaBlock(std::vector<DeltaRecord>(count, r), 0, true);
  struct Case {
    const char* field;
    Skin skin;
  };
  std::vector<Case> cases;
  cases.push_back({"a part's stored skinning vertices", OneRange(Bytes(vertices.begin(), vertices.begin() + 28 * count / 2), count, runs)});
  Skin badEnd = OneRange(vertices, count, runs);
  badEnd.ranges[0].end = count + 1;
  cases.push_back({"a part's range ends", badEnd});
  Skin backwards = OneRange(vertices, count, runs);
  backwards.ranges = {SkinRange{15}, SkinRange{10}, SkinRange{20}};
  cases.push_back({"a part's range ends", backwards});
  cases.push_back({"a morph target's deltas", OneRange(vertices, count, runs, 1.0f, {{0, Bytes(stream.begin(), stream.end() - 1)}})});
  cases.push_back({"a morph target's deltas", OneRange(vertices, count, runs, 1.0f, {{0, stream, 0x7FFFFFF0u}})});
  cases.push_back({"a morph target's deltas", OneRange(vertices, count, runs, 1.0f, {{0, DeltaBlock({}, 4, true)}})});
  // Bone indices reach past the LOD's palette: the first influence of a
  // one-influence vertex, the fourth of a packed one.
  const auto withBone = [&](uint32_t vertex, uint32_t influence, uint16_t packed) {
    Bytes v = vertices;
    v[28 * vertex + influence] = kBones;
    Skin s = OneRange(v, count, runs);
    s.packed = packed;
    return s;
  };
  cases.push_back({"a skinned vertex's bone index", withBone(7, 0, 0)});
  cases.push_back({"a skinned vertex's bone index", withBone(19, 3, 1)});
  // An unused influence past the palette is harmless on the run form.
  Skin unused = withBone(7, 1, 0);
  EXPECT_NE(LoadPart(3, count, unused), nullptr) << Reports();
  for (const Case& c : cases) {
    EXPECT_EQ(LoadPart(3, count, c.skin), nullptr) << c.field;
    EXPECT_NE(Reports().find(c.field), std::string::npos) << c.field << "\n" << Reports();
  }
}

// Nothing aligns the ranges and morph entries in the main-memory copy: laid
// by hand after the stored vertices and a stray byte, both at odd offsets,
// the check reads them where the part and the range say.
TEST(SkinCheck, RangesAndMorphEntriesAtOddOffsetsAreRead) {
  const uint32_t count = 4, stored = kSkinStrides[0].stored;
  auto* layout = new frModelVertexLayout{};
  layout->storedStride = uint8_t(stored), layout->skinLayout = 0;
  frModelPart part{};
  part.flags = 2;  // skinned on the CPU
  part.layout = layout;
  part.vertexCount = count;
  part.skinSource = 0;
  const uint32_t ranges = count * stored + 1, entries = ranges + 16, deltas = entries + 8;
  part.rangeTable = ranges, part.rangeCount = 1;
  HandLaid copy;
  copy.Zeros(count * stored).U8(0xEE);
  copy.U32(count).U16(0).U16(1).U32(entries).F32(1);  // the range: all vertices, morph set 0, one entry
  copy.U16(0).U16(0).U32(deltas);                     // the entry: target 0
  copy.Bytes(DeltaBlock(std::vector<DeltaRecord>(count), 0, false));
  ASSERT_EQ(ranges % 2, 1u);
  ASSERT_EQ(entries % 2, 1u);
  EXPECT_STREQ(frModelCheckSkinnedPart(part, copy.Data().data(), uint32_t(copy.Data().size()), 0), nullptr);
  // The same offsets still have to fit: a copy cut inside the entry is refused.
  EXPECT_STREQ(frModelCheckSkinnedPart(part, copy.Data().data(), entries + 4, 0), "a range's morph entries");
  delete layout;
}

// The writer's batches (with visibility flags and bone bases) and explicit
// face-sorted indices land where the loaded part says.
TEST_F(SkinJobs, WriterPlacesBatchesAndFaceSortedIndices) {
  ModelSet set;
  set.declarations = {{{"texcoord", 11}}};
  std::vector<uint16_t> indices;
  for (uint16_t face = 0; face < 6; ++face)
    for (uint16_t k = 0; k < 6; ++k) indices.push_back(uint16_t(face * 10 + k));
  set.streams = {Stream{Bytes(20, 0), 2 * 36, 20 * 4, indices}};
  Model m;
  m.name = "sorted";
  m.slots = {{"stone"}};
  m.lods = {{0, 0, 0, 1}};
  m.draws = {{0, 0}};
  Part p;
  p.flags = 0x140;  // visibility flags, six orders
  p.indexCount = 36, p.vertexCount = 4;
  p.batches = {{1, 0xFFFF, 0}, {2, 3, 4}};
  m.parts = {p};
  set.models = {m};
  ASSERT_NE(Load(set), nullptr) << Reports();
  frModelData* model = FindModel("sorted");
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->lods.Get()[0].stream & kModelLodLoaded) << Reports();
  const frModelPart& part = model->parts.Get()[0];
  const frModelStream& stream = *part.stream.Get();
  EXPECT_EQ(part.batchCount, 2);
  EXPECT_GE(part.batchTable, 20u);  // after the copy's own bytes
  frModelBatch batches[2];
  std::memcpy(batches, stream.cpu.Get() + part.batchTable, sizeof batches);
  EXPECT_EQ(batches[0].end, 1u);
  EXPECT_EQ(batches[0].visibilityFlag, 0xFFFF);
  EXPECT_EQ(batches[1].end, 2u);
  EXPECT_EQ(batches[1].visibilityFlag, 3);
  EXPECT_EQ(batches[1].boneBase, 4);
  auto* locked = static_cast<const uint16_t*>(stream.indices.Get()->Lock(0, 36, 0));
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(locked + 24, locked + 30), std::vector<uint16_t>(indices.begin() + 24, indices.begin() + 30));
  stream.indices.Get()->Unlock();
}

}  // namespace
