#include "platform/os/osWaitLedger.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/osClock.h"

namespace {

int64_t g_now = 0;
int64_t FakeCounter() { return g_now; }

// Each scope adds its time to its own kind; taking the sums empties them, and
// another thread's waits are its own.
TEST(OsWaitLedger, ScopesAddUpByKindUntilTaken) {
  uint64_t sums[os::kWaitKinds];
  os::TakeWaits(sums);
  os::SetCounterSource(FakeCounter);
  g_now = 1000;
  {
    os::WaitScope drawing(os::kWaitDrawing);
    g_now += 2500000;  // 250 ms
  }
  {
    os::WaitScope file(os::kWaitFile);
    g_now += 70000;
  }
  {
    os::WaitScope again(os::kWaitDrawing);
    g_now += 10000;
  }
  std::thread([] {
    os::WaitScope movie(os::kWaitMovie);
    g_now += 5000000;
  }).join();
  os::TakeWaits(sums);
  const uint64_t want[os::kWaitKinds] = {251000, 7000, 0, 0};
  for (int k = 0; k < os::kWaitKinds; ++k) EXPECT_EQ(sums[k], want[k]) << os::WaitKindName(k);
  os::TakeWaits(sums);
  for (int k = 0; k < os::kWaitKinds; ++k) EXPECT_EQ(sums[k], 0u) << os::WaitKindName(k);
  os::SetCounterSource(nullptr);
}

// The system's figures for the calling thread: its time on a processor grows
// with its work; the time it was ready but kept waiting never goes back.
TEST(OsWaitLedger, TheThreadsSchedulerFiguresGrowWithItsWork) {
  os::ThreadTimes before, after;
  if (!os::ReadThreadTimes(&before)) GTEST_SKIP() << "the system keeps no per-thread scheduler figures";
  volatile uint64_t sum = 0;
  while (true) {
    for (uint64_t i = 0; i < 10000000; ++i) sum = sum + i;
    ASSERT_TRUE(os::ReadThreadTimes(&after));
    if (after.running > before.running) break;  // the figure moves at the scheduler's tick
  }
  EXPECT_GE(after.runnable, before.runnable);
  // Another thread's figures are its own.
  os::ThreadTimes other;
  std::thread([&] { ASSERT_TRUE(os::ReadThreadTimes(&other)); }).join();
  EXPECT_LT(other.running, after.running);
}

}  // namespace
