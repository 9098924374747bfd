#include "platform/os/osPresentPacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/osClock.h"

namespace {

constexpr int64_t kSecond = 10000000;  // counter ticks

TEST(OsPresentPacer, NextRefreshIsTheFirstGridTickAfterNow) {
  const struct {
    int64_t now, epoch;
    uint32_t hz;
    int64_t next;
  } cases[] = {
      {0, 0, 60, 166667},                          // the first wait takes a whole refresh
      {100000, 0, 60, 166667},                     // part of a refresh left
      {166667, 0, 60, 333334},                     // on a tick: the next one
      {200000, 0, 60, 333334},                     // a missed refresh waits for the one after
      {kSecond - 1, 0, 60, kSecond},               // ticks stay on the grid: no drift over a second
      {3600 * kSecond + 5, 0, 60, 3600 * kSecond + 166667},
      {500, 1000, 60, 1000},                       // before the grid starts
      {0, 0, 0, 166667},                           // no rate known: 60 Hz
      {0, 0, 144, 69445},
      {70000, 40, 144, 69485 + 69444},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::NextRefresh(c.now, c.epoch, c.hz), c.next) << c.now << " " << c.epoch << " " << c.hz;
}

// The counter as the pacer reads it, one scripted value a reading.
std::vector<int64_t> g_readings;
size_t g_next = 0;
int64_t ScriptedCounter() { return g_next < g_readings.size() ? g_readings[g_next++] : g_readings.back(); }

TEST(OsPresentPacer, WaitsUntilTheNextRefreshOfItsOwnGrid) {
  // First present at 0: slept to the first tick. The second comes at 0.25 s,
  // past the tick at 1/60 s: it waits for the tick at 2/60 s. A wake-up a
  // little late is counted as slept.
  g_readings = {0, 166667, 250000, 333334, 340000, 500001};
  g_next = 0;
  os::SetCounterSource(ScriptedCounter);
  os::PresentPacer pacer;
  const uint32_t first = pacer.WaitForRefresh(60);
  const uint32_t second = pacer.WaitForRefresh(60);
  const uint32_t third = pacer.WaitForRefresh(60);
  os::SetCounterSource(nullptr);
  EXPECT_EQ(first, 16666u);
  EXPECT_EQ(second, 8333u);
  EXPECT_EQ(third, 16000u);
  EXPECT_EQ(g_next, g_readings.size());
}

}  // namespace
