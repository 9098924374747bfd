#include "platform/os/osClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// The counter's rate is checked against the library's steady clock read
// around it, so a thread held up for any time cannot break the check.
TEST(OsClock, CounterIsMonotonicAtTenMegahertz) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point outerStart = Clock::now();
  int64_t a = os::QueryPerformanceCounter();
  os::Sleep(20);
  int64_t b = os::QueryPerformanceCounter();
  const Clock::time_point outerEnd = Clock::now();
  EXPECT_EQ(os::QueryPerformanceFrequency(), 10000000);
  EXPECT_GE(b - a, 20 * 10000);  // at least 20 ms in 100 ns ticks
  // and no more than the steady clock saw pass around the two readings
  const int64_t outer = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                            outerEnd - outerStart).count();
  EXPECT_LE(b - a, outer + 1) << "the counter moved " << b - a << " ticks while the steady clock moved " << outer;
}

// A fresh process (the threadsafe death-test style runs the test again in a
// new one) whose first reading fixes the start: it may not come out below 0.
TEST(OsClock, FirstReadingOfAProcessIsNotNegative) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(os::QueryPerformanceCounter() < 0 ? 1 : 0), ::testing::ExitedWithCode(0), "");
}
