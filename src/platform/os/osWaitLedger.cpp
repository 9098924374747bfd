// Per-thread wait sums: plain thread-local counters, read only by their thread.
#include "platform/os/osWaitLedger.h"

#include "platform/os/osClock.h"

namespace os {
namespace {
thread_local int64_t t_waited[kWaitKinds];  // counter ticks
}  // namespace

const char* WaitKindName(int kind) {
  switch (kind) {
    case kWaitDrawing: return "the drawing threads";
    case kWaitFile: return "a file";
    case kWaitMovie: return "the movie's thread";
    case kWaitPresent: return "the display's refresh";
    default: return "something";
  }
}

WaitScope::WaitScope(WaitKind kind) : m_kind(kind), m_start(QueryPerformanceCounter()) {}

WaitScope::~WaitScope() { t_waited[m_kind] += QueryPerformanceCounter() - m_start; }

void TakeWaits(uint64_t microseconds[kWaitKinds]) {
  for (int k = 0; k < kWaitKinds; ++k) {
    microseconds[k] = t_waited[k] > 0 ? uint64_t(t_waited[k]) * 1000000u / uint64_t(kCounterFrequency) : 0;
    t_waited[k] = 0;
  }
}

}  // namespace os
