// Per-thread wait sums: plain thread-local counters, read only by their thread.
// The scheduler's figures come from Linux's per-thread schedstat file (kept
// open by the thread that reads it, so a frame's reading is one pread).
#include "platform/os/osWaitLedger.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/osClock.h"

namespace os {
namespace {
thread_local int64_t t_waited[kWaitKinds];  // counter ticks

ThreadTimesSource g_timesSource = nullptr;

// "<ns on a processor> <ns runnable, waiting> <time slices>\n"
struct SchedStatFile {
  int fd = -2;  // -2: not opened yet; -1: not available
  ~SchedStatFile() {
    if (fd >= 0) close(fd);
  }
};
thread_local SchedStatFile t_schedStat;

bool ReadSchedStat(ThreadTimes* times) {
  if (t_schedStat.fd == -2) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", long(syscall(SYS_gettid)));
    t_schedStat.fd = open(path, O_RDONLY | O_CLOEXEC);
  }
  if (t_schedStat.fd < 0) return false;
  char text[128];
  const ssize_t n = pread(t_schedStat.fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = 0;
  char* end = nullptr;
  const unsigned long long running = std::strtoull(text, &end, 10);
  if (end == text) return false;
  char* second = end;
  const unsigned long long runnable = std::strtoull(second, &end, 10);
  if (end == second) return false;
  times->running = running / 1000u;
  times->runnable = runnable / 1000u;
  return true;
}
}  // namespace

const char* WaitKindName(int kind) {
  switch (kind) {
    case kWaitDrawing: return "the drawing threads";
    case kWaitFile: return "a file";
    case kWaitMovie: return "the movie's thread";
    case kWaitPresent: return "the display's refresh";
    case kWaitGraphics: return "the graphics driver";
    case kWaitStep: return "the least frame step";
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

bool ReadThreadTimes(ThreadTimes* times) {
  *times = ThreadTimes{};
  return g_timesSource ? g_timesSource(times) : ReadSchedStat(times);
}

void SetThreadTimesSource(ThreadTimesSource source) { g_timesSource = source; }

}  // namespace os
