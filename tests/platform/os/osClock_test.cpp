#include "platform/os/osClock.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(OsClock, CounterIsMonotonicAtTenMegahertz) {
  int64_t a = os::QueryPerformanceCounter();
  os::Sleep(20);
  int64_t b = os::QueryPerformanceCounter();
  EXPECT_EQ(os::QueryPerformanceFrequency(), 10000000);
  EXPECT_GE(b - a, 20 * 10000);       // at least 20 ms in 100 ns ticks
  EXPECT_LT(b - a, 2 * 1000 * 10000); // and far below two seconds
}

// A fresh process (the threadsafe death-test style runs the test again in a
// new one) whose first reading fixes the start: it may not come out below 0.
TEST(OsClock, FirstReadingOfAProcessIsNotNegative) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(os::QueryPerformanceCounter() < 0 ? 1 : 0), ::testing::ExitedWithCode(0), "");
}
