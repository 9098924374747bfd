#include "platform/os/osClock.h"

#include <gtest/gtest.h>

TEST(OsClock, CounterIsMonotonicAtTenMegahertz) {
  int64_t a = os::QueryPerformanceCounter();
  os::Sleep(20);
  int64_t b = os::QueryPerformanceCounter();
  EXPECT_EQ(os::QueryPerformanceFrequency(), 10000000);
  EXPECT_GE(b - a, 20 * 10000);       // at least 20 ms in 100 ns ticks
  EXPECT_LT(b - a, 2 * 1000 * 10000); // and far below two seconds
}
