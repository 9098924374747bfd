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

// Test seam: replaces the performance counter (null restores the real one).
typedef int64_t (*CounterSource)();
void SetCounterSource(CounterSource source);

}  // namespace os
