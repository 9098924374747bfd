// The refresh grid of the present pacer, on the performance counter.
#include "platform/os/osPresentPacer.h"

#include "platform/os/osClock.h"

namespace os {

int64_t NextRefresh(int64_t now, int64_t epoch, uint32_t hz) {
  const int64_t rate = hz ? hz : kDefaultRefreshRate;
  if (now < epoch) return epoch;
  // Whole refreshes since the epoch, then the one after; the products stay
  // far inside 64 bits for any run length a counter of 10 MHz allows.
  const int64_t index = (now - epoch) * rate / kCounterFrequency + 1;
  return epoch + (index * kCounterFrequency + rate - 1) / rate;
}

uint32_t PresentPacer::WaitForRefresh(uint32_t hz) {
  const int64_t start = QueryPerformanceCounter();
  if (m_epoch < 0) m_epoch = start;
  const int64_t due = NextRefresh(start, m_epoch, hz);
  int64_t now = start;
  // A sleep never ends early, so one or two rounds reach the refresh; the
  // bound keeps a counter that stands still (a test's) from holding it forever.
  for (int round = 0; now < due && round < 4; ++round) {
    SleepMicroseconds(uint32_t((due - now) * 1000000 / kCounterFrequency) + 1);
    now = QueryPerformanceCounter();
  }
  return uint32_t((now - start) * 1000000 / kCounterFrequency);
}

}  // namespace os
