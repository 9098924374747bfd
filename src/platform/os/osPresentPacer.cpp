// The refresh grid of the present pacer, on the performance counter.
#include "platform/os/osPresentPacer.h"

#include "platform/os/osClock.h"

namespace os {

// Counted from the epoch, not from the refresh before, so the rounding never
// adds up; the products stay far inside 64 bits for any run length a counter
// of 10 MHz allows.
int64_t RefreshTime(int64_t epoch, int64_t index, uint32_t hz) {
  const int64_t rate = hz ? hz : kDefaultRefreshRate;
  return epoch + (index * kCounterFrequency + rate - 1) / rate;
}

uint32_t PresentPacer::WaitForRefresh(uint32_t hz) {
  const int64_t start = QueryPerformanceCounter();
  const int64_t due = RefreshTime(m_epoch, m_shown + 1, hz);  // the refresh after the last frame shown
  if (m_epoch < 0 || hz != m_hz || start > due) {
    m_epoch = start;
    m_shown = 0;
    m_hz = hz;
    return 0;
  }
  int64_t now = start;
  // A sleep never ends early, so one or two rounds reach the refresh; the
  // bound keeps a counter that stands still (a test's) from holding it forever.
  for (int round = 0; now < due && round < 4; ++round) {
    SleepMicroseconds(uint32_t((due - now) * 1000000 / kCounterFrequency) + 1);
    now = QueryPerformanceCounter();
  }
  ++m_shown;
  return uint32_t((now - start) * 1000000 / kCounterFrequency);
}

}  // namespace os
