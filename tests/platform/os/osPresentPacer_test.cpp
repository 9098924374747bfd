#include "platform/os/osPresentPacer.h"

#include <gtest/gtest.h>

#include "platform/os/osClock.h"

namespace {

constexpr int64_t kSecond = 10000000;  // counter ticks

TEST(OsPresentPacer, RefreshesFallOnTheGridOfTheirEpoch) {
  const struct {
    int64_t epoch, index;
    uint32_t hz;
    int64_t time;
  } cases[] = {
      {0, 1, 60, 166667},                      // rounded up to a whole tick
      {0, 2, 60, 333334},
      {0, 60, 60, kSecond},                    // no drift over a second
      {0, 3600 * 60, 60, 3600 * kSecond},      // nor over an hour
      {1000, 1, 60, 1000 + 166667},
      {0, 1, 0, 166667},                       // no rate known: 60 Hz
      {0, 1, 144, 69445},
      {40, 2, 144, 40 + 138889},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::RefreshTime(c.epoch, c.index, c.hz), c.time) << c.epoch << " " << c.index << " " << c.hz;
}

// A scripted clock: the pacer's sleeps move it by what they ask, plus a
// late wake-up where a test sets one.
int64_t g_now = 0;
int64_t g_lateTicks = 0;
int64_t ScriptedCounter() { return g_now; }
void ScriptedSleep(uint64_t microseconds) {
  g_now += int64_t(microseconds) * 10 + g_lateTicks;
  g_lateTicks = 0;
}

class OsPresentPacerClock : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    os::SetCounterSource(ScriptedCounter);
    os::SetSleepSink(ScriptedSleep);
  }
  void TearDown() override {
    os::SetCounterSource(nullptr);
    os::SetSleepSink(nullptr);
  }
};

// A frame in time for its refresh waits for it; one that missed it is shown
// at once and the refreshes count from there. A wake-up that comes late does
// not move the refreshes.
TEST_F(OsPresentPacerClock, AnOnTimeFrameWaitsForItsRefreshAndALateOneIsShownAtOnce) {
  os::PresentPacer pacer;
  EXPECT_EQ(pacer.WaitForRefresh(60), 0u);  // the first frame starts the refreshes
  g_now += 100000;                          // 10 ms of work: waits to the refresh at 1/60 s
  EXPECT_EQ(pacer.WaitForRefresh(60), 6667u);
  EXPECT_GE(g_now, 166667);
  g_now += 200000;  // 20 ms: past the refresh at 2/60 s, shown at once
  const int64_t late = g_now;
  EXPECT_EQ(pacer.WaitForRefresh(60), 0u);
  g_now += 50000;  // 5 ms: waits for the refresh 1/60 s after the late frame
  g_lateTicks = 30000;  // and wakes 3 ms late
  EXPECT_EQ(pacer.WaitForRefresh(60), 14667u);
  EXPECT_EQ(g_now, late + 166667 + 30003);
  EXPECT_EQ(pacer.WaitForRefresh(60), 13667u);  // the next refresh is still 2/60 s after the late frame
  EXPECT_EQ(g_now, late + 333334 + 6);
}

// Sixty frames of work of a given length at 60 Hz: a second where the work
// fits in a refresh, as long as the work where it does not (the display shows
// them as they come, not every second refresh).
TEST_F(OsPresentPacerClock, FramesComeAsFastAsTheWorkAllowsAndNoFasterThanTheDisplay) {
  const struct {
    int64_t workMicroseconds, sixtyFramesMicroseconds;
  } cases[] = {{5000, 1000000}, {14700, 1000000}, {17500, 1050000}, {20000, 1200000}, {40000, 2400000}};
  for (const auto& c : cases) {
    g_now = 0;
    os::PresentPacer pacer;
    int64_t start = 0;
    for (int frame = 0; frame < 70; ++frame) {
      if (frame == 10) start = g_now;
      g_now += c.workMicroseconds * 10;
      pacer.WaitForRefresh(60);
    }
    // Each wait may end a microsecond past its refresh.
    EXPECT_NEAR(double(g_now - start) / 10, double(c.sixtyFramesMicroseconds), 60.0) << c.workMicroseconds;
  }
}

}  // namespace
