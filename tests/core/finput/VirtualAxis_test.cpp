#include "core/finput/VirtualAxis.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60.0f;

struct Frame {
  float raw;
  bool positive, negative;
};

// Feeds axis 0 of a set one frame at a time; returns per frame the value and
// the pushed flags.
struct Trace {
  std::vector<float> value;
  std::vector<int> pushed;  // +1, -1 or 0
};

Trace Feed(VirtualAxisSet& set, const std::vector<Frame>& frames) {
  Trace t;
  for (const Frame& f : frames) {
    set.SetInput(0, f.raw, f.positive, f.negative);
    set.Update(kFrame);
    t.value.push_back(set.GetValue(0));
    t.pushed.push_back(set.IsPushedPositive(0) ? 1 : set.IsPushedNegative(0) ? -1 : 0);
  }
  return t;
}

std::vector<Frame> Held(int n, Frame f) { return std::vector<Frame>(static_cast<size_t>(n), f); }

TEST(VirtualAxis, AnalogueAndDigitalValues) {
  VirtualAxisSet set(false);
  std::vector<Frame> frames = {{0.3f, false, false}, {-0.3f, false, false}, {0.31f, false, false}};
  Trace t = Feed(set, frames);
  EXPECT_EQ(t.value[0], 0.0f);  // 0.3 is not beyond the threshold: digital, no direction
  EXPECT_EQ(t.value[1], 0.0f);
  EXPECT_FLOAT_EQ(t.value[2], 0.31f);

  VirtualAxisSet ramp(false);
  Feed(ramp, {{0, false, false}});  // active rest
  Trace r = Feed(ramp, Held(30, {0.0f, true, false}));
  EXPECT_FLOAT_EQ(r.value[0], 0.2f);
  for (int i = 1; i < 24; ++i) EXPECT_NEAR(r.value[i], 0.2f + 2.0f * kFrame * i, 1e-4f) << i;
  EXPECT_NEAR(r.value[24], 1.0f, 1e-4f);  // 0.4 s held
  for (int i = 25; i < 30; ++i) EXPECT_EQ(r.value[i], 1.0f) << i;
  EXPECT_EQ(r.pushed[0], 1);
  for (int i = 1; i < 30; ++i) EXPECT_EQ(r.pushed[i], 0) << "no repeat without auto-repeat, frame " << i;

  VirtualAxisSet down(false);
  Feed(down, {{0, false, false}});
  Trace d = Feed(down, Held(2, {0.0f, false, true}));
  EXPECT_FLOAT_EQ(d.value[0], -0.2f);
  EXPECT_EQ(d.pushed[0], -1);
}

TEST(VirtualAxis, AutoRepeatPushesAfterDelayThenEveryInterval) {
  VirtualAxisSet set(true);
  Feed(set, {{0, false, false}});
  Trace t = Feed(set, Held(60, {0.0f, true, false}));
  std::vector<int> pushedFrames;
  for (size_t i = 0; i < t.pushed.size(); ++i)
    if (t.pushed[i] == 1) pushedFrames.push_back(static_cast<int>(i) + 1);
  // Frame k has held (k - 1) / 60 s, so 0.3 s falls on frame 19 and the
  // restarted 0.15 s hold reaches 0.3 s again 9 frames later; summed float
  // steps land on either side of those exact boundaries, hence one frame of slack.
  ASSERT_GE(pushedFrames.size(), 5u);
  EXPECT_EQ(pushedFrames[0], 1);
  EXPECT_TRUE(pushedFrames[1] == 19 || pushedFrames[1] == 20) << pushedFrames[1];
  for (size_t k = 2; k < pushedFrames.size(); ++k) {
    int gap = pushedFrames[k] - pushedFrames[k - 1];
    EXPECT_TRUE(gap == 9 || gap == 10) << gap;
  }
  for (size_t k = 1; k < pushedFrames.size(); ++k) EXPECT_NEAR(t.value[pushedFrames[k] - 1], 0.5f, 1e-5f);
}

TEST(VirtualAxis, DirectionChangesAndHeldWhenFed) {
  VirtualAxisSet set(false);
  Feed(set, {{0, false, false}});
  Trace t = Feed(set, {{0.8f, false, false}, {-0.8f, false, false}});
  EXPECT_EQ(t.pushed[0], 1);
  EXPECT_EQ(t.pushed[1], -1);
  EXPECT_FLOAT_EQ(t.value[1], -0.8f);

  // Fed for the first time with the stick already deflected: ignored until released.
  VirtualAxisSet held(false);
  Trace h = Feed(held, {{0.9f, false, false}, {0.9f, false, false}, {0.0f, true, false}, {0.1f, false, false},
                       {0.9f, false, false}});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.value[i], 0.0f) << i;
    EXPECT_EQ(h.pushed[i], 0) << i;
  }
  EXPECT_FLOAT_EQ(h.value[3], 0.0f);
  EXPECT_FLOAT_EQ(h.value[4], 0.9f);
  EXPECT_EQ(h.pushed[4], 1);

  // A frame without input makes the axis inactive again.
  Feed(held, Held(1, {0.0f, false, false}));
  held.Update(kFrame);
  held.SetInput(0, 0.9f, false, false);
  held.Update(kFrame);
  EXPECT_EQ(held.GetValue(0), 0.0f);
  EXPECT_FALSE(held.IsPushedPositive(0));
}

TEST(VirtualAxis, SetPicksLargestMagnitudeAndIgnoresBadIndices) {
  VirtualAxisSet set(false);
  const float raws[4] = {0.4f, -0.6f, 0.6f, 0.0f};
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) set.SetInput(i, pass == 0 ? 0.0f : raws[i], false, false);
    set.SetInput(4, 1.0f, true, false);
    set.SetInput(-1, 1.0f, true, false);
    set.Update(kFrame);
  }
  EXPECT_FLOAT_EQ(set.GetValue(-1), -0.6f);  // ties keep the lower index
  EXPECT_FLOAT_EQ(set.GetValue(2), 0.6f);
  EXPECT_EQ(set.GetValue(4), 0.0f);
  EXPECT_TRUE(set.IsPushedNegative(-1));
  EXPECT_TRUE(set.IsPushedPositive(-1));
  EXPECT_FALSE(set.IsPushedPositive(3));
  EXPECT_FALSE(set.IsPushedPositive(4));
}

}  // namespace
