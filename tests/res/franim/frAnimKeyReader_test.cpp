// Clip key sampling: key pairs and their snapping, looping and play-once
// steps with wraps and root-motion deltas, reversal, the RotY shortest way,
// and both key readers (keys in the clip and decoded blocks).
#include "res/franim/frAnimKeyReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clip_fixture.h"
#include "res/franim/frAnimBlockCache.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

constexpr float kPi = 3.14159265f;

// A clip of n keys whose motion lanes hold the given per-key functions.
AnimationClip* MotionClip(uint32_t n, std::vector<int> lanes, float (*f)(int lane, uint32_t key)) {
  UseTestMotionNames();
  MemClip m;
  m.keys = n;
  m.motionLanes = lanes;
  for (int lane : lanes) {
    std::vector<float> keys;
    for (uint32_t k = 0; k < n; ++k) keys.push_back(f(lane, k));
    m.motionKeys.push_back(keys);
  }
  return m.Build();
}

}  // namespace

TEST(AnimKeyPair, PositionsMapToPairsWithSnapping) {
  struct Case {
    float position;
    uint32_t keys;
    bool reversed;
    uint32_t a, b;
    float fraction;
  };
  const Case cases[] = {
      {0.35f, 11, false, 3, 4, 0.5f},
      {0.29995f, 11, false, 3, 3, 0},  // fraction 0.9995: key a + 1 alone
      {0.30004f, 11, false, 3, 3, 0},  // fraction 0.0004: key a alone
      {1.0f, 11, false, 10, 10, 0},
      {0.0f, 11, false, 0, 0, 0},
      {0.35f, 11, true, 4, 3, 0.5f},  // counted from the end
      {1.0f, 11, true, 10, 10, 0},  // positions stay the clip's own
      {0.0f, 11, true, 0, 0, 0},
      {0.6f, 1, false, 0, 0, 0},  // one key: key 0 everywhere
      {0.6f, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.keys << (c.reversed ? " reversed" : ""));
    uint32_t a = 99, b = 99;
    float f = -1;
    frAnimKeyPair(c.position, c.keys, c.reversed, a, b, f);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_NEAR(f, c.fraction, 1e-3);
  }
}

TEST(AnimCursor, SteppingWrapsClampsAndReverses) {
  struct Case {
    const char* name;
    uint32_t flags;
    float start, step, position;
    int32_t wraps;
    uint32_t a, b;
  };
  const Case cases[] = {
      {"looping", 0, 0.9f, 0.25f, 0.15f, 1, 1, 2},
      {"play once", kCursorPlayOnce, 0.9f, 0.25f, 1.0f, 0, 10, 10},
      {"two and a half laps", 0, 0.0f, 2.5f, 0.5f, 2, 5, 5},
      {"reversed play once from 1", kCursorPlayOnce | kCursorReversed, 1.0f, 0.6f, 0.4f, 0, 4, 4},
      {"reversed play once past 0", kCursorPlayOnce | kCursorReversed, 0.4f, 0.6f, 0.0f, 0, 0, 0},
      {"reversed looping", kCursorReversed, 0.1f, 0.25f, 0.85f, 1, 9, 8},
  };
  AnimationClip* clip = MotionClip(11, {0}, [](int, uint32_t k) { return float(k); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frAnimClipCursor cursor;
    frAnimCursorInit(cursor, clip, c.flags);
    frAnimCursorSetPosition(cursor, c.start);
    frAnimCursorStep(cursor, c.step);
    EXPECT_NEAR(cursor.position, c.position, 1e-5);
    EXPECT_EQ(cursor.wraps, c.wraps);
    EXPECT_EQ(cursor.keyA, c.a);
    EXPECT_EQ(cursor.keyB, c.b);
  }
  FreeClip(clip);
}

TEST(AnimCursor, MotionDeltaIncludesOneWholeCycleForEachWrap) {
  // X = key index, so the cycle carries 10 and 0.9 -> 1.15 moves 2.5.
  AnimationClip* clip = MotionClip(11, {0, 3}, [](int lane, uint32_t k) { return lane == 0 ? float(k) : 0.1f * k; });
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  EXPECT_FLOAT_EQ(c.cycle[0], 10.0f);
  EXPECT_FLOAT_EQ(c.cycle[3], 1.0f);
  frAnimCursorSetPosition(c, 0.9f);
  EXPECT_NEAR(c.motion[0], 9.0f, 1e-4);
  for (float v : c.delta) EXPECT_EQ(v, 0.0f);  // setting the position moves nothing
  frAnimCursorStep(c, 0.25f);
  EXPECT_EQ(c.wraps, 1);
  EXPECT_NEAR(c.motion[0], 1.5f, 1e-4);
  EXPECT_NEAR(c.delta[3], 0.25f, 1e-5);  // -0.9 + 1.0 + 0.15
  // The translation is taken in the start frame: rotate 2.5 along the
  // composed chain by hand.
  auto rot = [](float yaw, float x, float z, float& ox, float& oz) {
    ox = std::cos(yaw) * x + std::sin(yaw) * z, oz = -std::sin(yaw) * x + std::cos(yaw) * z;
  };
  float cx, cz, ex, ez;
  rot(1.0f, 1.5f, 0, ex, ez);  // end after one cycle, in the cycle's start frame
  cx = 10 + ex, cz = ez;
  float dx, dz;
  rot(-0.9f, cx - 9, cz, dx, dz);
  EXPECT_NEAR(c.delta[0], dx, 1e-4);
  EXPECT_NEAR(c.delta[2], dz, 1e-4);
  FreeClip(clip);
}

TEST(AnimCursor, MotionDeltaWithoutWrapIsInTheStartFrame) {
  // Yaw pi/2 throughout and X = key: a step of 2 keys moves 2 along z.
  AnimationClip* clip = MotionClip(11, {0, 3}, [](int lane, uint32_t k) { return lane == 0 ? float(k) : kPi / 2; });
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorSetPosition(c, 0.1f);
  frAnimCursorStep(c, 0.2f);
  EXPECT_EQ(c.wraps, 0);
  EXPECT_NEAR(c.delta[0], 0.0f, 1e-5);
  EXPECT_NEAR(c.delta[2], 2.0f, 1e-5);
  EXPECT_NEAR(c.delta[3], 0.0f, 1e-6);
  // Mirrored: X and RotY of the samples are negated.
  frAnimCursorInit(c, clip, kCursorMirrored);
  frAnimCursorSetPosition(c, 0.3f);
  EXPECT_NEAR(c.motion[0], -3.0f, 1e-5);
  EXPECT_NEAR(c.motion[3], -kPi / 2, 1e-6);
  FreeClip(clip);
}

TEST(AnimCursor, ClipWithoutMotionTracksHasZeroMotion) {
  MemClip m;
  m.keys = 5;
  AnimationClip* clip = m.Build();
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorStep(c, 1.7f);
  EXPECT_EQ(c.wraps, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.motion[i] + c.delta[i] + c.cycle[i], 0.0f);
  EXPECT_EQ(c.motionInfo & 0xFFFF, kAnimNoIndex);
  FreeClip(clip);
}

TEST(AnimCursor, RotYTakesTheShorterWayRound) {
  EXPECT_NEAR(frAnimLerpYaw(3.0f, -3.0f, 0.5f), 3.1416f, 1e-4);
  EXPECT_NEAR(frAnimLerpYaw(-3.0f, 3.0f, 0.5f), -3.1416f, 1e-4);
  EXPECT_NEAR(frAnimLerpYaw(1.0f, -1.0f, 0.5f), 0.0f, 1e-6);  // no need to go round
  AnimationClip* clip = MotionClip(2, {3}, [](int, uint32_t k) { return k ? -3.0f : 3.0f; });
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorSetPosition(c, 0.5f);
  EXPECT_NEAR(c.motion[3], 3.1416f, 1e-4);
  FreeClip(clip);
}

TEST(AnimKeyReader, DirectKeysInterpolateOrReadOneKey) {
  MemClip m;
  m.keys = 3, m.translations = 2, m.rotations = 1, m.floats = 2, m.visibilities = 2;
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (int j = 0; j < 3; ++j) m.translationKeys.push_back(float(k * 10 + ch * 100 + j));
    // Rotation about z: 0, 90 and 180 degrees.
    float h = k * kPi / 4;
    m.rotationKeys.insert(m.rotationKeys.end(),
                          {0, 0, int16_t(std::lround(std::sin(h) * 16384)), int16_t(std::lround(std::cos(h) * 16384))});
    m.floatKeys.insert(m.floatKeys.end(), {float(k), -2.0f * k});
    m.visibilityKeys.insert(m.visibilityKeys.end(), {uint8_t(k & 1), uint8_t(k == 0)});
  }
  AnimationClip* clip = m.Build();
  frAnimKeyReader r;
  frAnimReaderInit(r, clip);
  EXPECT_EQ(r.ops, &g_frAnimDirectKeys);
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorSetPosition(c, 0.25f);  // keys 0 and 1, half way
  frAnimReaderRefresh(r, c);
  float v[4], q[4], f[2];
  uint8_t vis[2];
  frAnimReadTranslation(r, 1, v);
  EXPECT_FLOAT_EQ(v[0], 105);
  EXPECT_FLOAT_EQ(v[2], 107);
  frAnimReadRotation(r, 0, q);
  EXPECT_NEAR(q[2], std::sin(kPi / 8), 2e-4);  // 45 degrees
  EXPECT_NEAR(q[3], std::cos(kPi / 8), 2e-4);
  frAnimReadFloatTracks(r, f);
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_FLOAT_EQ(f[1], -1.0f);
  frAnimReadVisibility(r, vis);  // key a decides
  EXPECT_EQ(vis[0], 0);
  EXPECT_EQ(vis[1], 1);
  frAnimCursorSetPosition(c, 0.49975f);  // fraction 0.9995 of pair (0, 1): key 1 alone
  frAnimReaderRefresh(r, c);
  EXPECT_EQ(r.keyA, 1u);
  EXPECT_EQ(r.keyB, 1u);
  frAnimReadTranslation(r, 0, v);
  EXPECT_FLOAT_EQ(v[0], 10);
  frAnimReadVisibility(r, vis);
  EXPECT_EQ(vis[0], 1);
  r.ops->release(r);
  FreeClip(clip);
}

TEST(AnimKeyReader, BlockKeysHoldTheirBlocksAndReadDecodedKeys) {
  using namespace animwriter;
  BlockKeys k;
  k.keyCount = 70, k.quality = 7, k.vectorCount = 1, k.rotationCount = 1, k.scalarCount = 1;
  k.floatScale = 4;
  k.indices = {0}, k.biases = {{1, 2, 3}}, k.scales = {{2, 2, 2}};
  for (uint32_t i = 0; i < 70; ++i) {
    float t = 0.01f * i;
    k.vectors.push_back({t, -t, 0.5f});
    k.rotations.push_back({0, std::sin(t), 0, std::cos(t)});
    k.scalars.push_back(0.5f - t / 2);
  }
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  ASSERT_NE(t, nullptr);
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x80000));
  MemClip m;
  m.keys = 70, m.translations = 1, m.rotations = 1, m.floats = 1, m.blockTable = t;
  AnimationClip* clip = m.Build();
  frAnimKeyReader r;
  frAnimReaderInit(r, clip);
  EXPECT_EQ(r.ops, &g_frAnimBlockKeys);
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorSetPosition(c, 40.5f / 69);  // keys 40 and 41 of block 1
  frAnimReaderRefresh(r, c);
  EXPECT_EQ(t->entries[1].holders, 2);  // one entry, held for both keys
  EXPECT_EQ(t->entries[0].holders, 0);
  cache->Collect();
  float v[4], q[4], f;
  frAnimReadTranslation(r, 0, v);
  EXPECT_NEAR(v[0], 1 + 2 * 0.405f, 1e-3);
  EXPECT_NEAR(v[1], 2 - 2 * 0.405f, 1e-3);
  EXPECT_NEAR(v[2], 3 + 2 * 0.5f, 1e-3);
  frAnimReadRotation(r, 0, q);
  EXPECT_NEAR(q[1], std::sin(0.405f), 2e-3);
  frAnimReadFloatTracks(r, &f);
  EXPECT_NEAR(f, 4 * (0.5f - 0.405f / 2), 4e-3);
  EXPECT_FALSE(frAnimReaderBad(r));
  // Across the block boundary: keys 63 and 64, blocks 1 and 2.
  frAnimCursorSetPosition(c, 63.5f / 69);
  frAnimReaderRefresh(r, c);
  EXPECT_EQ(t->entries[1].holders, 1);
  EXPECT_EQ(t->entries[2].holders, 1);
  cache->Collect();
  frAnimReadTranslation(r, 0, v);
  EXPECT_NEAR(v[0], 1 + 2 * 0.635f, 1e-3);
  // A copy takes holds of its own.
  frAnimKeyReader copy;
  frAnimReaderInit(copy, clip);
  copy.ops->assign(copy, r);
  EXPECT_EQ(t->entries[2].holders, 2);
  copy.ops->release(copy);
  r.ops->release(r);
  EXPECT_EQ(t->entries[1].holders, 0);
  EXPECT_EQ(t->entries[2].holders, 0);
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeClip(clip);
  FreeBlockTable(t);
}

TEST(AnimKeyReader, ABadBlockIsFlaggedAndReadsIdentityKeys) {
  using namespace animwriter;
  BlockKeys k;
  k.keyCount = 8, k.rotationCount = 1;
  for (int i = 0; i < 8; ++i) k.rotations.push_back({0, 0.6f, 0, 0.8f});
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  t->entries[0].dataSize = 1;  // 8 bytes: cut short
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x80000));
  MemClip m;
  m.keys = 8, m.rotations = 1, m.blockTable = t;
  AnimationClip* clip = m.Build();
  frAnimKeyReader r;
  frAnimReaderInit(r, clip);
  frAnimClipCursor c;
  frAnimCursorInit(c, clip, 0);
  frAnimCursorSetPosition(c, 0.5f);
  frAnimReaderRefresh(r, c);
  float q[4];
  frAnimReadRotation(r, 0, q);  // not decoded yet: identity, never garbage
  EXPECT_FLOAT_EQ(q[3], 1.0f);
  cache->Collect();
  EXPECT_TRUE(frAnimReaderBad(r));
  frAnimReadRotation(r, 0, q);
  EXPECT_FLOAT_EQ(q[1], 0.0f);
  EXPECT_FLOAT_EQ(q[3], 1.0f);
  r.ops->release(r);
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeClip(clip);
  FreeBlockTable(t);
}

#include <cstring>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimBitSet.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"

TEST(AnimKeyReader, AnimatedChannelSetsMarkWhatTheClipDrives) {
  MemClip m;
  m.keys = 1, m.rotations = 3, m.translations = 1, m.floats = 2, m.visibilities = 2;
  m.rotationBones = {0, 3, 255};
  m.translationBones = {5};
  m.floatTrackIndices = {0, 1, 0, 255};
  m.visibilityFlags = {2, 7};
  AnimationClip* clip = m.Build();
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0, 1, 2, 3, 4}, 255, 3, 3);
  frAnimBitSet bones, floats, vis;
  frAnimAnimatedChannels(*clip, *h, nullptr, bones, floats, vis);
  EXPECT_EQ(bones.words[0], (1u << 0) | (1u << 3) | (1u << 5));
  EXPECT_EQ(floats.words[0], 1u << 1);
  EXPECT_EQ(vis.words[0], 1u << 2);  // flag 7 is past the skeleton's flags
  // Through a mapping: slots route to bones, tracks and flags.
  const uint32_t slots = 6, visSlots = 3, floatSlots = 2;
  size_t bytes = sizeof(AnimChannelMapping) + (slots + visSlots + floatSlots + 6) * 2;
  auto* map = static_cast<AnimChannelMapping*>(MemAlloc(bytes));
  std::memset(map, 0, bytes);
  map->boneCount = slots, map->visibilityCount = visSlots, map->floatCount = floatSlots, map->inverseCount = 6;
  const uint16_t boneMap[slots] = {4, 255, 1, 2, 0, 3};
  std::memcpy(map->BoneMap(), boneMap, sizeof boneMap);
  const uint16_t visMap[visSlots] = {0xFFFF, 0xFFFF, 1};
  std::memcpy(map->VisibilityMap(), visMap, sizeof visMap);
  const uint16_t floatMap[floatSlots] = {0xFFFF, 2};
  std::memcpy(map->FloatMap(), floatMap, sizeof floatMap);
  frAnimAnimatedChannels(*clip, *h, map, bones, floats, vis);
  EXPECT_EQ(bones.words[0], (1u << 4) | (1u << 2) | (1u << 3));
  EXPECT_EQ(floats.words[0], 1u << 2);
  EXPECT_EQ(vis.words[0], 1u << 1);
  MemFree(map);
  FreeTestSkeleton(h);
  FreeClip(clip);
}
