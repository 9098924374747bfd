// What the calling thread waited on, by kind: the places that can hold the
// game's main thread up (the drawing threads, a file, the movie's thread, the
// display's refresh) time their waits in a scope, and the frame loop takes the
// sums once a frame, so a frame that ran long can say where its time went.
#pragma once
#include <cstdint>

namespace os {

enum WaitKind : int { kWaitDrawing, kWaitFile, kWaitMovie, kWaitPresent, kWaitKinds };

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

}  // namespace os
