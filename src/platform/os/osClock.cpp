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

// Fixed at the first reading, which may come before static constructors run.
int64_t StartNanoseconds() {
  static const int64_t start = NowNanoseconds();
  return start;
}

CounterSource g_source = nullptr;
SleepSink g_sleep = nullptr;

void SleepNanoseconds(uint64_t ns) {
  timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The start is read first: fixed after the reading of now, it would make the
// process's first counter negative.
int64_t ElapsedNanoseconds() {
  int64_t start = StartNanoseconds();
  return NowNanoseconds() - start;
}

}  // namespace

int64_t QueryPerformanceCounter() { return g_source ? g_source() : ElapsedNanoseconds() / 100; }

void SetCounterSource(CounterSource source) { g_source = source; }

void SetSleepSink(SleepSink sink) { g_sleep = sink; }

uint32_t TimeGetTime() { return uint32_t(ElapsedNanoseconds() / 1000000); }

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0)
    sched_yield();  // give up the rest of the time slice, as Sleep(0) does
  else
    SleepNanoseconds(uint64_t(milliseconds) * 1000000u);
}

void SleepMicroseconds(uint32_t microseconds) {
  if (g_sleep)
    g_sleep(microseconds);
  else
    SleepNanoseconds(uint64_t(microseconds) * 1000u);
}

}  // namespace os
