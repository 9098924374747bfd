// Monotonic clock: the performance counter of the platform, counted from
// process start at 10 MHz so that counter x 1,000,000 never overflows 64 bits.
#pragma once
#include <cstdint>

namespace os {

constexpr int64_t kCounterFrequency = 10000000;

int64_t QueryPerformanceCounter();           // ticks since process start
inline int64_t QueryPerformanceFrequency() { return kCounterFrequency; }
uint32_t TimeGetTime();                       // milliseconds since process start
void Sleep(uint32_t milliseconds);            // 0 yields the processor
void SleepMicroseconds(uint32_t microseconds);

// Test seams: replace the performance counter and SleepMicroseconds (null
// restores the real ones), so a scripted clock moves when paced code sleeps.
typedef int64_t (*CounterSource)();
void SetCounterSource(CounterSource source);
typedef void (*SleepSink)(uint64_t microseconds);
void SetSleepSink(SleepSink sink);

}  // namespace os
