// CLOCK_MONOTONIC scaled to a 10 MHz counter that starts at process start.
#include "platform/os/osClock.h"

#include <sched.h>
#include <time.h>

namespace os {
namespace {

int64_t NowNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const int64_t g_startNs = NowNanoseconds();
CounterSource g_source = nullptr;

}  // namespace

int64_t QueryPerformanceCounter() { return g_source ? g_source() : (NowNanoseconds() - g_startNs) / 100; }

void SetCounterSource(CounterSource source) { g_source = source; }

uint32_t TimeGetTime() { return uint32_t((NowNanoseconds() - g_startNs) / 1000000); }

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0)
    sched_yield();  // give up the rest of the time slice, as Sleep(0) does
  else
    SleepMicroseconds(milliseconds * 1000u);
}

void SleepMicroseconds(uint32_t microseconds) {
  timespec ts{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace os
