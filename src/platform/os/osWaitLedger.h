// What the calling thread waited on, by kind: the places that can hold the
// game's main thread up (the drawing threads, a file, the movie's thread, the
// display's refresh, the graphics driver, the frame loop's least step) time
// their waits in a scope, and the frame loop takes the sums once a frame, so a
// frame that ran long can say where its time went. The scheduler's own figures
// for the thread (time on a processor, time ready but waiting for one) tell
// the rest: a thread that other work kept off its processor.
#pragma once
#include <cstdint>

namespace os {

enum WaitKind : int { kWaitDrawing, kWaitFile, kWaitMovie, kWaitPresent, kWaitGraphics, kWaitStep, kWaitKinds };

// The kind's name as a frame report gives it ("the drawing threads" ...).
const char* WaitKindName(int kind);

// Adds the scope's time (performance counter) to this thread's sum of its kind.
class WaitScope {
 public:
  explicit WaitScope(WaitKind kind);
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  WaitKind m_kind;
  int64_t m_start;
};

// This thread's sums in microseconds since the last call, which zeroes them.
void TakeWaits(uint64_t microseconds[kWaitKinds]);

// The calling thread's totals since it began, in microseconds: time running on
// a processor, and time ready to run while waiting for one. False where the
// system keeps no such figures (then the waiting figure is unknown).
struct ThreadTimes {
  uint64_t running = 0;
  uint64_t runnable = 0;
};
bool ReadThreadTimes(ThreadTimes* times);

// Test seam: replaces the thread's figures (null restores the system's).
typedef bool (*ThreadTimesSource)(ThreadTimes* times);
void SetThreadTimesSource(ThreadTimesSource source);

}  // namespace os
