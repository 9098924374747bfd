// Source sampling: root motion taken out at the clip's motion bones, the
// mirror rows and swaps, starting and blending running values, float tracks
// and visibility flags written per source, and a bad block as the rest pose.
#include "res/franim/frAnimSourceSampling.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clip_fixture.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimHierarchyData.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kLoopForward = 0x9;

int16_t Q(float v) { return int16_t(std::lround(v * 16384)); }

// One key of one translation and one rotation channel, yaw pi/2 in the
// motion tracks at (mx, my, mz) = (2, 0, 3).
MemClip MotionKeyClip(float tx, float ty, float tz, const float rot[4]) {
  UseTestMotionNames();
  MemClip m;
  m.keys = 1, m.translations = 1, m.rotations = 1;
  m.translationKeys = {tx, ty, tz};
  m.rotationKeys = {Q(rot[0]), Q(rot[1]), Q(rot[2]), Q(rot[3])};
  m.motionLanes = {0, 1, 2, 3};
  m.motionKeys = {{2}, {0}, {3}, {kPi / 2}};
  return m;
}

frAnimPlaybackNode* Play(const AnimationClip* clip, const frAnimHierarchyData* h, uint32_t flags = kLoopForward,
                         float weight = 1) {
  frAnimPlayParams p{flags, 0, 1, 1, weight, 0};
  return new frAnimPlaybackNode(nullptr, clip, p, h, nullptr, "source");
}

}  // namespace

TEST(AnimSourceSampling, WithoutMotionBonesTheKeysAreSampledUnchanged) {
  const float rot[4] = {0, 0.6f, 0, 0.8f};
  AnimationClip* clip = MotionKeyClip(3, 4, 5, rot).Build();  // motion bones 255
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0}, 255, 0, 0);
  frAnimPlaybackNode* s = Play(clip, h);
  float v[4], q[4];
  for (uint32_t bone = 0; bone < 2; ++bone) {
    SampleTranslation(*s, bone, 0, v);
    EXPECT_FLOAT_EQ(v[0], 3);
    EXPECT_FLOAT_EQ(v[1], 4);
    EXPECT_FLOAT_EQ(v[2], 5);
    SampleRotation(*s, bone, 0, q);
    EXPECT_NEAR(q[1], 0.6f, 1e-4);
    EXPECT_NEAR(q[3], 0.8f, 1e-4);
  }
  delete s;
  FreeClip(clip);
  FreeTestSkeleton(h);
}

TEST(AnimSourceSampling, MotionBonesHaveTheRootMotionTakenOut) {
  // v - m = (1, 0, 0, dw) at yaw pi/2 turns into (0, 0, 1).
  const float yaw[4] = {0, std::sin(kPi / 4), 0, std::cos(kPi / 4)};
  MemClip m = MotionKeyClip(3, 0, 3, yaw);
  m.motionTranslationBone = 1, m.motionYawBone = 2;
  AnimationClip* clip = m.Build();
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0, 1}, 255, 0, 0);
  frAnimPlaybackNode* s = Play(clip, h);
  float v[4], q[4];
  SampleTranslation(*s, 1, 0, v);
  EXPECT_NEAR(v[0], 0, 1e-4);
  EXPECT_NEAR(v[1], 0, 1e-6);
  EXPECT_NEAR(v[2], 1, 1e-4);
  EXPECT_NEAR(v[3], -kPi / 2, 1e-6);  // the fourth lane carries w - yaw
  SampleTranslation(*s, 2, 0, v);     // not the translation motion bone
  EXPECT_FLOAT_EQ(v[0], 3);
  SampleRotation(*s, 2, 0, q);  // the yaw of pi/2 comes off: identity
  EXPECT_NEAR(q[1], 0, 1e-3);
  EXPECT_NEAR(std::fabs(q[3]), 1, 1e-3);
  SampleRotation(*s, 1, 0, q);
  EXPECT_NEAR(q[1], std::sin(kPi / 4), 1e-4);
  delete s;
  FreeClip(clip);
  FreeTestSkeleton(h);
}

TEST(AnimSourceSampling, MirrorRowsAndSwaps) {
  const float q0[4] = {0.1f, 0.2f, 0.3f, 0.9f};
  const float v0[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    uint32_t bone, parent, pivot;
    float v[3];
    float q[4];
  };
  const Case cases[] = {
      {"the pivot itself", 2, 1, 2, {-1, 2, 3}, {0.3f, 0.9f, 0.1f, 0.2f}},
      {"a child of the pivot", 3, 2, 2, {1, 2, -3}, {0.9f, 0.3f, 0.2f, 0.1f}},
      {"a root with a pivot", 0, 255, 2, {-1, 2, 3}, {-0.1f, 0.2f, 0.3f, -0.9f}},
      {"a root without a pivot", 0, 255, 255, {1, -2, 3}, {0.9f, 0.3f, 0.2f, 0.1f}},
      {"any other bone", 4, 3, 2, {1, -2, 3}, {0.1f, -0.2f, 0.3f, -0.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float v[4] = {v0[0], v0[1], v0[2], v0[3]}, q[4] = {q0[0], q0[1], q0[2], q0[3]};
    MirrorTranslation(v, c.bone, c.parent, c.pivot);
    MirrorRotation(q, c.bone, c.parent, c.pivot);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.v[i]) << i;
    EXPECT_EQ(v[3], 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], c.q[i]) << i;
  }
  struct Simple {
    uint32_t parent, pivot;
    float q[4];
  };
  const Simple simple[] = {{2, 2, {-0.1f, 0.2f, 0.3f, -0.9f}},
                           {255, 2, {-0.1f, 0.2f, 0.3f, -0.9f}},
                           {3, 2, {0.1f, -0.2f, 0.3f, -0.9f}}};
  for (const Simple& c : simple) {
    float q[4] = {q0[0], q0[1], q0[2], q0[3]};
    MirrorRotationSimple(q, c.parent, c.pivot);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], c.q[i]) << c.parent << " " << i;
  }
}

TEST(AnimSourceSampling, AMirroredSourceSwapsThePivotRotation) {
  const float rot[4] = {0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f)};
  AnimationClip* clip = MotionKeyClip(1, 2, 3, rot).Build();
  // Bone 2 is the motion root; its parent, bone 1, is the pivot.
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0, 1}, 2, 0, 0);
  frAnimPlaybackNode* s = Play(clip, h, kLoopForward | 0x4);
  EXPECT_EQ(s->mirrorPivot, 1);
  float q[4], v[4];
  BlendSourceRotation(*s, 1, q, 0, 0, 1, 0);
  EXPECT_NEAR(q[0], rot[2], 1e-4);
  EXPECT_NEAR(q[1], rot[3], 1e-4);
  EXPECT_NEAR(q[2], rot[0], 1e-4);
  EXPECT_NEAR(q[3], rot[1], 1e-4);
  BlendSourceTranslation(*s, 1, v, 0, 0, 0, 255);  // root bone: x negated
  EXPECT_FLOAT_EQ(v[0], -1);
  EXPECT_FLOAT_EQ(v[1], 2);
  delete s;
  FreeClip(clip);
  FreeTestSkeleton(h);
}

TEST(AnimSourceSampling, BlendWeightOneEndsOnTheSourceAndZeroKeepsTheRunningValue) {
  const float rot[4] = {0, 0.6f, 0, 0.8f};
  AnimationClip* clip = MotionKeyClip(3, 4, 5, rot).Build();
  frAnimHierarchyData* h = MakeTestSkeleton({255}, 255, 0, 0);
  frAnimPlaybackNode* s = Play(clip, h);
  struct Case {
    float w;
    float v[3];
    float q[4];
  };
  const float r0[4] = {0.6f, 0, 0, 0.8f};
  const Case cases[] = {{1, {3, 4, 5}, {0, 0.6f, 0, 0.8f}}, {0, {-1, 0, 1}, {0.6f, 0, 0, 0.8f}}};
  for (const Case& c : cases) {
    float v[4] = {-1, 0, 1, 0}, q[4] = {r0[0], r0[1], r0[2], r0[3]};
    BlendSourceTranslation(*s, c.w, v, 0, 1, 0, 255);
    BlendSourceRotation(*s, c.w, q, 0, 1, 0, 255);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.v[i], 1e-6) << c.w;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.q[i], 1e-4) << c.w;
  }
  // Half way lies between the two.
  float q[4] = {r0[0], r0[1], r0[2], r0[3]};
  BlendSourceRotation(*s, 0.5f, q, 0, 1, 0, 255);
  EXPECT_NEAR(q[0], q[1], 1e-4);
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5);
  delete s;
  FreeClip(clip);
  FreeTestSkeleton(h);
}

TEST(AnimSourceSampling, FloatTracksAndVisibilityAreWrittenPerSource) {
  MemClip a;
  a.keys = 1, a.floats = 3, a.visibilities = 2;
  a.floatKeys = {2, 4, 6};
  a.floatTrackIndices = {0, 1, 0, 255, 0, 3};  // the second track is unmapped
  a.visibilityKeys = {1, 0};
  a.visibilityFlags = {0, 1};
  MemClip b = a;
  b.visibilityKeys = {0, 7};
  b.visibilityFlags = {1, 2};
  AnimationClip* ca = a.Build();
  AnimationClip* cb = b.Build();
  frAnimHierarchyData* h = MakeTestSkeleton({255}, 255, 4, 3);
  frAnimPlaybackNode* sa = Play(ca, h, kLoopForward, 0.5f);
  frAnimPlaybackNode* sb = Play(cb, h);
  float out[4] = {-1, -1, -1, -1};
  frAnimBitSet skip;
  skip.Set(3);
  WriteSourceFloatTracks(*sa, out, skip);
  EXPECT_EQ(out[1], 1.0f);  // 2 x weight 0.5
  EXPECT_EQ(out[3], -1.0f);  // in the skipped set
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[2], -1.0f);
  uint8_t vis[3] = {9, 9, 9};
  WriteSourceVisibility(*sa, vis);
  WriteSourceVisibility(*sb, vis);  // the later source wins flag 1
  EXPECT_EQ(vis[0], 1);
  EXPECT_EQ(vis[1], 0);
  EXPECT_EQ(vis[2], 1);
  delete sa;
  delete sb;
  FreeClip(ca);
  FreeClip(cb);
  FreeTestSkeleton(h);
}

TEST(AnimSourceSampling, ABadBlockSamplesAsTheRestPose) {
  using namespace animwriter;
  BlockKeys k;
  k.keyCount = 4, k.rotationCount = 1, k.vectorCount = 1;
  k.indices = {0}, k.biases = {{0, 0, 0}}, k.scales = {{1, 1, 1}};
  for (int i = 0; i < 4; ++i) k.rotations.push_back({0, 0.6f, 0, 0.8f}), k.vectors.push_back({0.5f, 0.5f, 0.5f});
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  t->entries[0].dataSize = 1;  // 8 bytes: cut short
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x80000));
  MemClip m;
  m.keys = 4, m.rotations = 1, m.translations = 1, m.blockTable = t;
  AnimationClip* clip = m.Build();
  frAnimRestPose rest{{7, 8, 9, 0}, {0.6f, 0, 0, 0.8f}};
  frAnimHierarchyData* h = MakeTestSkeleton({255}, 255, 0, 0, {rest});
  frAnimPlaybackNode* s = Play(clip, h);
  s->RefreshReader();
  cache->Collect();
  float v[4], q[4];
  SampleTranslation(*s, 0, 0, v);
  SampleRotation(*s, 0, 0, q);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[2], 9);
  EXPECT_EQ(q[0], 0.6f);
  EXPECT_EQ(q[3], 0.8f);
  delete s;
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeClip(clip);
  FreeTestSkeleton(h);
  FreeBlockTable(t);
}
