// Playback nodes: play flags from the parameters, position steps with the
// flag rules, the linear weight fade with stop, freezing, killing, and the
// weak handle slots that read null once the node is killed or destroyed.
#include "res/franim/frAnimPlaybackNode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clip_fixture.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimChannelMapping.h"

namespace {

constexpr uint32_t kLoop = 0x1, kHold = 0x2, kMirror = 0x4, kForward = 0x8, kFrozen = 0x10;

struct NodeTest : ::testing::Test {
  void SetUp() override {
    MemClip m;
    m.keys = 11;
    m.duration = 2;
    clip = m.Build();
    m.duration = 0;
    still = m.Build();
  }
  void TearDown() override {
    FreeClip(clip);
    FreeClip(still);
  }
  frAnimPlaybackNode* Play(uint32_t flags, float start = 0, float weight = 1, float fade = 0,
                           frAnimNodeSlot* slot = nullptr, const AnimationClip* c = nullptr) {
    frAnimPlayParams p{flags, start, 1, 2, weight, fade};
    return new frAnimPlaybackNode(slot, c ? c : clip, p, nullptr, nullptr, "walk");
  }
  AnimationClip* clip = nullptr;  // 2 seconds
  AnimationClip* still = nullptr;  // length 0
};

}  // namespace

TEST_F(NodeTest, PlayFlagsComeFromTheParameters) {
  struct Case {
    uint32_t params, flags;
  };
  const Case cases[] = {{kLoop | kForward, 0},
                        {0, kPlayOnce | kPlayReversed},
                        {kLoop | kForward | kMirror, kPlayMirrored},
                        {kLoop | kForward | kFrozen, kPlayFrozen},
                        {kLoop | kForward | kHold, 0}};
  for (const Case& c : cases) {
    frAnimPlaybackNode* n = Play(c.params, 0.25f);
    EXPECT_EQ(n->Flags(), c.flags) << c.params;
    EXPECT_FLOAT_EQ(n->cursor.position, 0.25f);
    EXPECT_EQ(n->layer, 2);
    EXPECT_EQ(n->weight, 1.0f);
    delete n;
  }
  frAnimPlaybackNode* n = Play(kLoop | kForward, 0, 0.8f, 2);  // fading in from 0
  EXPECT_EQ(n->weight, 0.0f);
  EXPECT_EQ(n->Flags(), uint32_t(kPlayFading));
  EXPECT_EQ(n->fadeTarget, 0.8f);
  n->Advance(1);
  EXPECT_FLOAT_EQ(n->weight, 0.4f);
  delete n;
}

TEST_F(NodeTest, PositionStepsFollowTheFlagRules) {
  struct Case {
    const char* name;
    uint32_t params;
    float start, seconds, position;
    int32_t laps;
  };
  const Case cases[] = {
      {"looping, 2.5 lengths", kLoop | kForward, 0, 5, 0.5f, 2},
      {"play once stops at the end", kForward, 0.9f, 0.5f, 1.0f, 0},
      {"reversed play once from 1", 0, 1, 1.2f, 0.4f, 0},
      {"reversed play once reaches 0", 0, 0.4f, 1.2f, 0.0f, 0},
      {"reversed play once from 0 stays", 0, 0, 1.2f, 0.0f, 0},
      {"reversed looping", kLoop, 0.1f, 0.5f, 0.85f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frAnimPlaybackNode* n = Play(c.params, c.start);
    n->Advance(c.seconds);
    EXPECT_NEAR(n->cursor.position, c.position, 1e-5);
    EXPECT_EQ(n->cursor.wraps, c.laps);
    n->Advance(c.seconds * 0);  // a zero step keeps the position
    EXPECT_NEAR(n->cursor.position, c.position, 1e-5);
    delete n;
  }
  // Rate scales the step; a clip of length 0 never moves but still fades.
  frAnimPlaybackNode* n = Play(kLoop | kForward, 0.3f, 1, 1, nullptr, still);
  n->Advance(0.5f);
  EXPECT_EQ(n->cursor.position, 0.3f);
  EXPECT_FLOAT_EQ(n->weight, 0.5f);
  delete n;
  n = Play(kLoop | kForward);
  n->rate = 0.5f;
  n->Advance(1);
  EXPECT_FLOAT_EQ(n->cursor.position, 0.25f);
  delete n;
}

TEST_F(NodeTest, AFrozenNodeKeepsPositionAndWeight) {
  frAnimPlaybackNode* n = Play(kLoop | kForward | kFrozen, 0.2f, 1, 2);
  n->Advance(1);
  EXPECT_EQ(n->cursor.position, 0.2f);
  EXPECT_EQ(n->weight, 0.0f);
  EXPECT_TRUE(n->Flags() & kPlayFading);
  n->SetPropThrough(0.7f);
  EXPECT_FLOAT_EQ(n->cursor.position, 0.7f);
  n->SetWeight(0.6f, 0, false);
  EXPECT_EQ(n->weight, 0.6f);
  EXPECT_FALSE(n->Flags() & kPlayFading);
  n->Advance(1);
  EXPECT_FLOAT_EQ(n->cursor.position, 0.7f);
  delete n;
}

TEST_F(NodeTest, SetWeightWithoutFadeAndStopKillsAtOnce) {
  frAnimNodeSlot slot = nullptr;
  frAnimPlaybackNode* n = Play(kLoop | kForward, 0, 1, 0, &slot);
  EXPECT_EQ(slot.Get(), n);
  n->SetWeight(0, 0, true);
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_TRUE(n->Flags() & kPlayFinished);
  EXPECT_EQ(n->weight, 0.0f);
  EXPECT_EQ(n->handles.next, &n->handles);
  delete n;
}

TEST_F(NodeTest, AFadeToTheCurrentWeightEndsOnTheNextAdvance) {
  frAnimPlaybackNode* n = Play(kLoop | kForward, 0, 0.5f);
  n->SetWeight(0.5f, 1, false);
  n->Advance(0.1f);
  EXPECT_EQ(n->weight, 0.5f);
  EXPECT_FALSE(n->Flags() & kPlayFading);
  EXPECT_FALSE(n->Flags() & kPlayFinished);
  delete n;
}

TEST_F(NodeTest, AFadeOutWithStopFallsLinearlyAndKillsOneAdvanceAfterReachingZero) {
  frAnimNodeSlot slot = nullptr;
  frAnimPlaybackNode* n = Play(kLoop | kForward, 0, 1, 0, &slot);
  n->SetWeight(0, 1, true);
  const float expected[] = {0.75f, 0.5f, 0.25f, 0.0f};
  for (float w : expected) {
    n->Advance(0.25f);
    EXPECT_FLOAT_EQ(n->weight, w);
    EXPECT_TRUE(n->Flags() & kPlayFading);
    EXPECT_EQ(slot.Get(), n);
  }
  n->Advance(0.25f);
  EXPECT_FALSE(n->Flags() & kPlayFading);
  EXPECT_TRUE(n->Flags() & kPlayFinished);
  EXPECT_EQ(slot.Get(), nullptr);
  delete n;
}

TEST_F(NodeTest, AReusedSlotMovesToTheNewNode) {
  frAnimNodeSlot slot = nullptr, other = nullptr;
  frAnimPlaybackNode* a = Play(kLoop | kForward, 0, 1, 0, &slot);
  frAnimPlaybackNode* b = Play(kLoop | kForward, 0, 1, 0, &slot);
  EXPECT_EQ(slot.Get(), b);
  EXPECT_EQ(a->handles.next, &a->handles);  // the old node let go of it
  EXPECT_FALSE(a->Flags() & kPlayFinished);  // and keeps playing
  a->Advance(0.5f);
  EXPECT_FLOAT_EQ(a->cursor.position, 0.25f);
  // A second slot on the same node; removing an unknown or null slot does nothing.
  frAnimPlayParams p{kLoop | kForward, 0, 1, 1, 1, 0};
  frAnimPlaybackNode* c = new frAnimPlaybackNode(&other, clip, p, nullptr, nullptr, "");
  b->RemoveHandle(&other);
  b->RemoveHandle(nullptr);
  EXPECT_EQ(other.Get(), c);
  EXPECT_EQ(slot.Get(), b);
  c->RemoveHandle(&other);
  EXPECT_EQ(other.Get(), nullptr);
  EXPECT_EQ(c->handles.next, &c->handles);
  delete a;  // no longer refers to the slot
  EXPECT_EQ(slot.Get(), b);
  delete b;
  EXPECT_EQ(slot.Get(), nullptr);
  delete c;
}

TEST_F(NodeTest, KillNullsSlotsAndDestructionReleasesTheMapping) {
  auto* mapping = static_cast<AnimChannelMapping*>(MemAlloc(sizeof(AnimChannelMapping)));
  std::memset(mapping, 0, sizeof(AnimChannelMapping));
  mapping->refCount = 2;
  frAnimNodeSlot s1 = nullptr, s2 = nullptr;
  frAnimPlayParams p{kLoop | kForward, 0, 1, 1, 1, 0};
  auto* n = new frAnimPlaybackNode(&s1, clip, p, nullptr, mapping, "walk");
  frAnimPlaybackNode* m = Play(kLoop | kForward, 0, 1, 0, &s2);
  n->Kill();
  EXPECT_EQ(s1.Get(), nullptr);
  EXPECT_EQ(s2.Get(), m);
  EXPECT_TRUE(n->Flags() & kPlayFinished);
  n->Advance(0.5f);  // a killed node is still a record until its root destroys it
  delete n;
  EXPECT_EQ(mapping->refCount, 1u);
  delete m;
  EXPECT_EQ(s2.Get(), nullptr);
  MemFree(mapping);
}
