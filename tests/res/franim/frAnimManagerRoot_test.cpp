// Animation roots: the rest pose without sources, flat evaluation by layer
// and budget, additive sources, source lists and their layer order, bone
// masks, publishing by the end-of-frame flip, a looping compressed clip over
// several frames, node-tree mode without a top node, and refused skeletons.
#include "res/franim/frAnimManagerRoot.h"

#include <cmath>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimKeyReader.h"
#include "res/franim/frAnimNodeKinds.h"
#include "res/franim/frAnimTypes.h"
#include "root_fixture.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

constexpr uint32_t kLoopForward = 0x9;

frAnimPlayParams Params(float weight, int32_t layer = 0, uint32_t flags = kLoopForward) {
  return frAnimPlayParams{flags, 0, 1, layer, weight, 0};
}

Quat RestRotation(const frAnimHierarchyData* h, uint32_t b) {
  const float* r = h->restPose.Get()[b].rotation;
  return Quat{{r[0], r[1], r[2], r[3]}};
}

// Bone matrices of the rest pose, each local matrix composed with its parent's.
std::vector<Matrix44> RestPose(const frAnimHierarchyData* h) {
  std::vector<Matrix44> m(h->boneCount);
  for (uint32_t b = 0; b < h->boneCount; ++b) {
    Matrix44 local = LocalMatrix(RestRotation(h, b), h->restPose.Get()[b].translation);
    m[b] = h->parents.Get()[b] == 255 ? local : Compose(local, m[h->parents.Get()[b]]);
  }
  return m;
}

}  // namespace

TEST_F(RootTest, WithoutSourcesEveryBoneGetsTheRestPoseAndFlagsTheirDefault) {
  frAnimHierarchyData* h = Skeleton(4, 3);
  frAnimManagerRoot root(h);
  ASSERT_FALSE(root.IsInert());
  std::vector<Matrix44> rest = RestPose(h);
  for (uint32_t b = 0; b < 4; ++b) ExpectMatrixNear(root.currentBones[b], rest[b], 1e-5f, "built");
  // Garbage in the back buffers: only evaluation can put the rest pose back.
  std::memset(static_cast<void*>(root.bones[root.back]), 0x7F, 4 * sizeof(Matrix44));
  std::memset(root.visibility[root.back], 7, 3);
  root.overrideSet.Set(1);  // flag 1 forced to its override value, 0
  Frame(root);
  EXPECT_EQ(root.front, 1);
  for (uint32_t b = 0; b < 4; ++b) ExpectMatrixNear(root.currentBones[b], rest[b], 1e-5f, "evaluated");
  EXPECT_EQ(root.currentVisibility[0], 1);
  EXPECT_EQ(root.currentVisibility[1], 0);
  EXPECT_EQ(root.currentVisibility[2], 1);
}

TEST_F(RootTest, FlatEvaluationSharesTheBudgetByLayer) {
  frAnimHierarchyData* h = Skeleton(3);
  const float ta[3] = {1, 2, 3}, tb[3] = {-1, 0, 5}, tc[3] = {0.5f, 0, 0};
  const Quat qa = AxisAngle(0, 1, 0, 1.0f), qb = AxisAngle(0, 1, 0, -0.5f), qc = AxisAngle(1, 0, 0, 0.4f);
  AnimationClip* a = Clip(3, 1, qa, ta);
  AnimationClip* b = Clip(3, 1, qb, tb);
  AnimationClip* c = Clip(3, 1, qc, tc, kClipFixedUp | kClipAdditive);
  const Quat rest = RestRotation(h, 1);
  const float* restT = h->restPose.Get()[1].translation;
  auto blend = [](Quat q, const Quat& r, float s) {
    frAnimBlendStep(q.v, r.v, s);
    return q;
  };
  struct Source {
    AnimationClip* clip;
    float weight;
    int32_t layer;
  };
  struct Case {
    const char* name;
    std::vector<Source> sources;
    Quat rotation;
    float translation[3];
  };
  const Quat ab = blend(qa, qb, 0.5f);
  const Case cases[] = {
      {"0.6 and 0.6 scale to 0.5 each; the layer below and the rest get nothing",
       {{a, 0.6f, 5}, {b, 0.6f, 5}, {Clip(3, 1, AxisAngle(0, 0, 1, 2), tc), 1, 1}},
       ab,
       {0.5f * ta[0] + 0.5f * tb[0], 0.5f * ta[1] + 0.5f * tb[1], 0.5f * ta[2] + 0.5f * tb[2]}},
      {"one source of 0.5 blends halfway to the rest",
       {{a, 0.5f, 0}},
       blend(qa, rest, 0.5f),
       {0.5f * ta[0] + 0.5f * restT[0], 0.5f * ta[1] + 0.5f * restT[1], 0.5f * ta[2] + 0.5f * restT[2]}},
      {"a higher layer takes its share first and the next one a share of what is left",
       {{b, 0.5f, 0}, {a, 0.5f, 3}},
       blend(blend(qa, qb, 0.25f / 0.75f), rest, 0.25f),
       {0.5f * ta[0] + 0.25f * tb[0] + 0.25f * restT[0], 0.5f * ta[1] + 0.25f * tb[1] + 0.25f * restT[1],
        0.5f * ta[2] + 0.25f * tb[2] + 0.25f * restT[2]}},
      {"a weight of 0.01 contributes nothing", {{a, 0.01f, 0}}, rest, {restT[0], restT[1], restT[2]}},
      {"only additive sources apply to the rest rotation",
       {{c, 1, 0}},
       Multiply(rest, qc),
       {restT[0] + tc[0], restT[1] + tc[1], restT[2] + tc[2]}},
      {"a half-weight additive source applies half its rotation",
       {{c, 0.5f, 0}},
       Multiply(rest, blend(Quat{{0, 0, 0, 1}}, qc, 0.5f)),
       {restT[0] + 0.5f * tc[0], restT[1], restT[2]}},
  };
  for (const Case& k : cases) {
    frAnimManagerRoot root(h);
    for (const Source& s : k.sources) root.AddSource(nullptr, s.clip, Params(s.weight, s.layer), "s");
    root.AdvanceSources(0);
    float q[4], t[4];
    root.EvaluateFlatBone(1, q, t);
    ExpectQuatNear(q, k.rotation, 2e-4f, k.name);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], k.translation[i], 2e-4f) << k.name;
  }
}

TEST_F(RootTest, AClipNotFixedUpLeavesTheBoneAtRest) {
  frAnimHierarchyData* h = Skeleton(2);
  const float t[3] = {4, 4, 4};
  frAnimManagerRoot root(h);
  root.AddSource(nullptr, Clip(2, 1, AxisAngle(1, 0, 0, 1), t, 0), Params(1), "raw");
  root.AdvanceSources(0);
  float q[4], v[4];
  root.EvaluateFlatBone(1, q, v);
  ExpectQuatNear(q, RestRotation(h, 1), 1e-6f, "rotation");
  EXPECT_FLOAT_EQ(v[0], h->restPose.Get()[1].translation[0]);
}

TEST_F(RootTest, ASourceAddedDuringAnEditPlaysFromTheNextAdvanceAndLayersSortHighestFirst) {
  frAnimHierarchyData* h = Skeleton(2);
  const float t[3] = {0, 0, 0};
  AnimationClip* clip = Clip(2, 1, AxisAngle(1, 0, 0, 1), t);
  clip->duration = 1;
  frAnimNodeSlot slots[5];  // outlive the root, whose nodes clear them
  frAnimManagerRoot root(h);
  const int32_t layers[] = {0, 2, 0, -1, 2};
  root.BeginEdit();
  for (int i = 0; i < 5; ++i) root.AddSource(&slots[i], clip, Params(1, layers[i]), "s");
  root.EndEdit(1);
  EXPECT_EQ(root.editCount, 0);
  EXPECT_EQ(root.live.next, &root.live);  // pending until the advance
  ASSERT_NE(root.pending.next, &root.pending);
  EXPECT_FLOAT_EQ(slots[0]->cursor.position, 0);
  root.AdvanceSources(0.25f);
  EXPECT_EQ(root.pending.next, &root.pending);
  // -1 is the highest layer (unsigned); equal layers keep the order of addition.
  const int expected[] = {3, 1, 4, 0, 2};
  const frAnimSourceEntry* e = root.live.next;
  for (int i : expected) {
    ASSERT_NE(e, &root.live);
    EXPECT_EQ(e->node, slots[i].Get()) << "source " << i;
    EXPECT_FLOAT_EQ(e->node->cursor.position, 0.25f) << "advanced in the same pass";
    e = e->next;
  }
  EXPECT_EQ(e, &root.live);
}

TEST_F(RootTest, AKilledNodeIsSkippedInTheSameFrameAndDestroyedOnTheNextAdvance) {
  frAnimHierarchyData* h = Skeleton(2);
  const float ta[3] = {1, 0, 0}, tb[3] = {0, 0, 1};
  const Quat qb = AxisAngle(0, 0, 1, 0.7f);
  frAnimNodeSlot killed, kept;
  frAnimManagerRoot root(h);
  root.AddSource(&killed, Clip(2, 1, AxisAngle(1, 0, 0, 1), ta), Params(1, 4), "top");
  root.AddSource(&kept, Clip(2, 1, qb, tb), Params(1, 0), "below");
  root.AdvanceSources(0);
  frAnimPlaybackNode* node = killed.Get();
  node->Kill();
  EXPECT_FALSE(killed);
  float q[4], t[4];
  root.EvaluateFlatBone(1, q, t);
  ExpectQuatNear(q, qb, 2e-4f, "the lower layer alone");
  EXPECT_NEAR(t[2], 1, 1e-5f);
  ASSERT_EQ(root.live.next->node, node);  // still listed this frame
  root.AdvanceSources(0.1f);
  EXPECT_EQ(root.live.next->node, kept.Get());
  EXPECT_EQ(root.live.next->next, &root.live);
}

TEST_F(RootTest, SetBoneMaskPostsOnlyBonesNotYetAskedFor) {
  frAnimHierarchyData* h = Skeleton(40);
  frAnimManagerRoot root(h);
  const frAnimBitSet first = frAnimBitSet::First(40, 10);
  frAnimBitSet more = first;
  more.Set(35);
  root.SetBoneMask(first);
  root.SetBoneMask(first);
  root.SetBoneMask(frAnimBitSet::First(40, 4));  // a subset
  ASSERT_EQ(m_set.calls.size(), 1u);
  EXPECT_EQ(m_set.calls[0].list, kAnimListRequested);
  EXPECT_EQ(m_set.calls[0].wait, kAnimNoWait);
  EXPECT_EQ(m_set.calls[0].output, root.back);
  EXPECT_EQ(m_set.calls[0].mask.words[0], 0x3FFu);
  EXPECT_EQ(root.flags & (kRootRequestOut | kRootMaskSet | kRootMaskAdded), uint32_t(kRootRequestOut | kRootMaskSet));
  root.SetBoneMask(more);
  ASSERT_EQ(m_set.calls.size(), 2u);
  const frAnimBitSet& extra = m_set.calls[1].mask;
  EXPECT_EQ(extra.words[0], 0u);
  EXPECT_EQ(extra.words[1], 1u << 3);
  EXPECT_EQ(m_set.calls[1].wait, kAnimListRequested);  // behind the first request
  EXPECT_TRUE(root.flags & kRootMaskAdded);
  frAnimEndFrame();
  EXPECT_EQ(m_set.calls.back().what, "Finish");
  EXPECT_EQ(m_set.calls.back().list, kAnimListRequested);
  EXPECT_EQ(root.flags & kRootFlipClears, 0u);
  root.SetBoneMask(first);  // a new frame asks again
  EXPECT_EQ(m_set.calls.back().what, "Animate");
}

TEST_F(RootTest, RequestedAndWantedBonesAreScheduledAfterTheAdvance) {
  frAnimHierarchyData* h = Skeleton(6);
  frAnimManagerRoot root(h);
  root.RequestBones(0, 3);
  frAnimEndFrame();
  EXPECT_TRUE(root.flags & kRootRequestedBefore);
  m_set.calls.clear();
  root.AdvanceSources(0.1f);
  root.PostAdvance(nullptr);
  ASSERT_EQ(m_set.calls.size(), 1u);
  EXPECT_EQ(m_set.calls[0].list, kAnimListRequested);
  EXPECT_EQ(m_set.calls[0].mask.words[0], 0x7u);
  frAnimEndFrame();
  root.wanted = frAnimBitSet::First(6, 1);
  m_set.calls.clear();
  root.PostAdvance(nullptr);
  ASSERT_EQ(m_set.calls.size(), 1u);
  EXPECT_EQ(m_set.calls[0].list, kAnimListWanted);
  EXPECT_EQ(m_set.calls[0].mask.words[0], 0x7u);  // wanted with the requested set
}

TEST_F(RootTest, GetRootMotionWritesSixteenZeroBytesAndTheFrameNumberSkipsZero) {
  frAnimManagerRoot root(Skeleton(2));
  uint8_t out[20];
  std::memset(out, 0xEE, sizeof out);
  root.GetRootMotion(reinterpret_cast<float*>(out));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[16], 0xEE);
  root.GetRootMotion(nullptr);
  root.frame = 0xFFFFFFFFu;
  root.AdvanceSources(0);
  EXPECT_EQ(root.frame, 1u);
}

TEST_F(RootTest, ALoopingCompressedClipGivesTheBoneMatricesOfItsPositionAfterTenFrames) {
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x10000));
  frAnimHierarchyData* h = Skeleton(2);
  constexpr uint32_t kKeys = 9;
  animwriter::BlockKeys k;
  k.keyCount = kKeys, k.quality = 7, k.vectorCount = 2, k.rotationCount = 2;
  k.indices = {0, 0};
  k.biases = {{0, 0, 0}}, k.scales = {{1, 1, 1}};
  std::vector<Quat> rotations;
  std::vector<std::array<float, 3>> moves;
  for (uint32_t i = 0; i < kKeys; ++i)
    for (uint32_t b = 0; b < 2; ++b) {
      Quat q = AxisAngle(b ? 1.0f : 0.0f, 1, 0.5f, 0.3f * float(i) + float(b));
      rotations.push_back(q);
      moves.push_back({0.1f * float(i), 0.5f - 0.05f * float(i), float(b) * 0.25f});
      k.rotations.push_back({q.v[0], q.v[1], q.v[2], q.v[3]});
      k.vectors.push_back(moves.back());
    }
  AnimBlockTable* table = animwriter::PlaceBlockTable(animwriter::EncodeBlockTable(k));
  ASSERT_NE(table, nullptr);
  MemClip m;
  m.keys = kKeys, m.duration = 2, m.rotations = m.translations = 2;
  m.rotationLookup = m.translationLookup = {0, 1};
  m.flags = kClipFixedUp;
  m.blockTable = table;
  AnimationClip* clip = m.Build();
  {
    frAnimManagerRoot root(h);
    root.AddSource(nullptr, clip, Params(1), "loop");
    for (int f = 0; f < 10; ++f) Frame(root, 0.33f);
    // 3.3 s of a 2 s loop: position 0.65, key 5.2 of 0..8.
    const float at = std::fmod(10 * 0.33f / 2, 1.0f) * (kKeys - 1);
    const uint32_t key = uint32_t(at);
    const float f = at - float(key);
    ASSERT_EQ(key, 5u);
    Matrix44 expected[2];
    for (uint32_t b = 0; b < 2; ++b) {
      Quat q = rotations[key * 2 + b];
      frAnimBlendStep(q.v, rotations[(key + 1) * 2 + b].v, f);
      float t[3];
      for (int i = 0; i < 3; ++i) t[i] = moves[key * 2 + b][i] + f * (moves[(key + 1) * 2 + b][i] - moves[key * 2 + b][i]);
      Matrix44 local = LocalMatrix(q, t);
      expected[b] = b ? Compose(local, expected[0]) : local;
      ExpectMatrixNear(root.currentBones[b], expected[b], 2e-3f, "bone " + std::to_string(b));
    }
  }
  cache->Collect();
  cache->ForgetTable(table);
  frAnimBlockCacheDestroy();
  FreeClip(clip);
  animwriter::FreeBlockTable(table);
}

TEST_F(RootTest, NodeTreeModeWithoutATopNodeKeepsThePreviousOutput) {
  frAnimHierarchyData* h = Skeleton(3);
  frAnimManagerRoot root(h, 1);
  // A node-tree root is built with a top node; cut it out to leave none.
  ASSERT_NE(root.TopNode(), nullptr);
  root.BeginEdit();
  root.TopNode()->Orphan();
  root.EndEdit(1);
  ASSERT_EQ(root.TopNode(), nullptr);
  std::vector<Matrix44> before(root.currentBones, root.currentBones + 3);
  std::memset(static_cast<void*>(root.bones[root.back]), 0, 3 * sizeof(Matrix44));
  const float t[3] = {9, 9, 9};
  root.AddSource(nullptr, Clip(3, 0, AxisAngle(1, 0, 0, 1), t), Params(1), "ignored");
  Frame(root);
  EXPECT_EQ(root.front, 0);
  for (uint32_t b = 0; b < 3; ++b) ExpectMatrixNear(root.currentBones[b], before[b], 0, "kept");
  // The same frame in flat mode publishes the source.
  frAnimManagerRoot flat(h);
  flat.AddSource(nullptr, Clip(3, 0, AxisAngle(1, 0, 0, 1), t), Params(1), "played");
  Frame(flat);
  EXPECT_FLOAT_EQ(flat.currentBones[0].row[3].x, 9);
}

TEST_F(RootTest, ASkeletonTooLargeForABitSetIsRefusedWithAReport) {
  struct Case {
    uint32_t bones;
    uint16_t visibility;
    uint16_t floats;
  };
  const Case cases[] = {{161, 0, 0}, {2, 161, 0}, {2, 0, 161}};
  for (const Case& c : cases) {
    std::vector<uint8_t> parents(c.bones, 255);
    frAnimHierarchyData* h = MakeTestSkeleton(parents, 255, c.floats, c.visibility);
    m_skeletons.push_back(h);
    ReportCatcher reports;
    frAnimManagerRoot root(h);
    EXPECT_TRUE(root.IsInert());
    EXPECT_NE(reports.text.find("more than 160"), std::string::npos) << reports.text;
    const float t[3] = {0, 0, 0};
    EXPECT_EQ(root.AddSource(nullptr, Clip(2, 0, AxisAngle(1, 0, 0, 1), t), Params(1), "x"), nullptr);
    root.AdvanceSources(0.1f);
    root.PostAdvance(nullptr);
    root.SetBoneMask(frAnimBitSet::Full(160));
    root.RequestBones(0, 3);
    frAnimEndFrame();
    EXPECT_EQ(root.frame, 1u);
    EXPECT_EQ(root.currentBones, nullptr);
    for (const auto& call : m_set.calls) EXPECT_NE(call.what, "Animate");
  }
  frAnimManagerRoot fits(Skeleton(160, 160));
  EXPECT_FALSE(fits.IsInert());
}

namespace {
// Gives the skeleton bend-spread entries: bone -> chain start, for the bones listed.
struct Spread {
  Spread(frAnimHierarchyData* h, std::initializer_list<std::pair<uint32_t, uint32_t>> entries) : h(h) {
    h->bendSpread = static_cast<uint16_t*>(MemAlloc(2 * h->boneCount));
    h->bendBones = static_cast<uint32_t*>(MemAlloc(4 * ((h->boneCount + 31) / 32)));
    std::memset(h->bendSpread.Get(), 0, 2 * h->boneCount);
    std::memset(h->bendBones.Get(), 0, 4 * ((h->boneCount + 31) / 32));
    for (auto [bone, start] : entries) {
      h->bendSpread.Get()[bone] = uint16_t(start | 0x4200);  // the second byte is not read
      h->bendBones.Get()[bone / 32] |= 1u << (bone % 32);
    }
  }
  ~Spread() {
    MemFree(h->bendSpread.Get());
    MemFree(h->bendBones.Get());
    h->bendSpread = nullptr;
    h->bendBones = nullptr;
  }
  frAnimHierarchyData* h;
};

Matrix44 TurnX(float angle, float tx, float ty, float tz) {
  float c = std::cos(angle), s = std::sin(angle);
  return Matrix44{{Vec4{1, 0, 0, 0}, Vec4{0, c, s, 0}, Vec4{0, -s, c, 0}, Vec4{tx, ty, tz, 1}}};
}
}  // namespace

TEST_F(RootTest, BendSpreadSharesTheAngleAmongTheChain) {
  frAnimHierarchyData* h = Skeleton(4);
  Spread spread(h, {{2, 3}, {3, 3}});
  Matrix44 buffer[4];
  buffer[0] = LocalMatrix(AxisAngle(0, 0, 1, 0.3f), h->restPose.Get()[0].translation);
  buffer[1] = Compose(TurnX(0.1f, 0, 1, 0), buffer[0]);
  const Quat bend = AxisAngle(1, 0, 0, 0.8f);
  const float t[4] = {0, 2, 0.4f, 0};
  frAnimBitSet pending = frAnimBitSet::Full(4);
  frAnimBendSpread(*h, 3, bend.v, t, buffer, pending);
  // Bones 3 and 2 are in the chain; 1 is not. Half the angle each; the top one does not move.
  const Matrix44 two = Compose(TurnX(0.4f, 0, 0, 0), buffer[1]);
  ExpectMatrixNear(buffer[2], two, 1e-5f, "topmost");
  ExpectMatrixNear(buffer[3], Compose(TurnX(0.4f, 0, 1, 0.2f), two), 1e-5f, "chain start");
  EXPECT_EQ(pending.words[0], 0x3u);
}

TEST_F(RootTest, AChainStartWithNoMembersAboveTakesTheWholeAngleWhenItsParentIsOverridden) {
  frAnimHierarchyData* h = Skeleton(3);
  Spread spread(h, {{2, 2}});
  const float t[3] = {0, 0.5f, 0.2f};
  AnimationClip* clip = Clip(3, 2, AxisAngle(1, 0, 0, 0.6f), t);
  frAnimManagerRoot root(h);
  root.AddSource(nullptr, clip, Params(1), "bend");
  Frame(root);
  // Without an override on the chain start's parent the bone plays as usual.
  ExpectMatrixNear(root.currentBones[2], Compose(LocalMatrix(AxisAngle(1, 0, 0, 0.6f), t), root.currentBones[1]),
                   2e-4f, "played");
  frAnimSetPositionTarget(*root.overrides, 1, Vec4{3, 0, 0, 0}, Vec4{0, 0, 0, 1}, 1);
  Frame(root);
  ExpectMatrixNear(root.currentBones[2], Compose(TurnX(0.6f, 0, 0, 0), root.currentBones[1]), 2e-4f, "spread");
}

TEST_F(RootTest, FloatTracksAreWeightedSumsAndLockedTracksKeepTheirValues) {
  const fName group(0x7E01), a(0x7E02), b(0x7E03), c(0x7E04);
  frAnimHierarchyData* h = MakeTestSkeleton({255}, 255, 3, 0, {});
  m_skeletons.push_back(h);
  auto* groups = static_cast<fName*>(MemAlloc(sizeof(fName)));
  auto* tracks = static_cast<fName*>(MemAlloc(3 * sizeof(fName)));
  auto* ranges = static_cast<frAnimMemberRange*>(MemAlloc(sizeof(frAnimMemberRange)));
  groups[0] = group, tracks[0] = a, tracks[1] = b, tracks[2] = c, ranges[0] = {0, 3};
  h->groupWord = 1, h->groupNames = groups, h->floatTrackNames = tracks, h->groupRanges = ranges;
  auto clip = [&](float first, float third) {
    MemClip m;
    m.keys = 1, m.floats = 2;
    m.floatTrackIndices = {0, 0, 0, 2};
    m.floatKeys = {first, third};
    AnimationClip* q = m.Build();
    auto* names = static_cast<fName*>(MemAlloc(4 * sizeof(fName)));
    names[0] = group, names[1] = a, names[2] = group, names[3] = c;
    q->floatTrackNames = names;
    return q;
  };
  AnimationClip* one = clip(2, 5);
  AnimationClip* two = clip(4, 8);
  {
    frAnimManagerRoot root(h);
    EXPECT_EQ(root.outputMask, kPoseOutputBones | kPoseOutputFloats);
    root.AddSource(nullptr, one, Params(1), "one");
    root.AddSource(nullptr, two, Params(0.5f), "two");
    Frame(root);
    EXPECT_FLOAT_EQ(root.currentFloats[0], 2 + 0.5f * 4);
    EXPECT_FLOAT_EQ(root.currentFloats[1], 0);
    EXPECT_FLOAT_EQ(root.currentFloats[2], 5 + 0.5f * 8);
    root.lockedFloats.Set(2);
    root.floats[root.back][2] = 7;
    Frame(root);
    EXPECT_FLOAT_EQ(root.currentFloats[0], 4);
    EXPECT_FLOAT_EQ(root.currentFloats[2], 7);
  }
  for (AnimationClip* q : {one, two}) {
    MemFree(q->floatTrackNames.Get());
    q->floatTrackNames = nullptr;
    FreeClip(q);
  }
  MemFree(groups), MemFree(tracks), MemFree(ranges);
  h->groupNames = nullptr, h->floatTrackNames = nullptr, h->groupRanges = nullptr;
}
