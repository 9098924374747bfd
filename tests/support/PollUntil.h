// Waiting in tests for something that must happen (a thread's result, a file
// written, a callback): the condition is polled until it holds. The bound only
// ends a run that would never see it, so it is long enough for a fully busy
// machine; what was waited and how long goes into the failure message.
#pragma once
#include <chrono>
#include <ostream>
#include <thread>

// Wall time a test waits for something that must happen before it gives up.
constexpr double kPollBoundSeconds = 120.0;

struct PollResult {
  bool met = false;
  double seconds = 0;  // wall time spent waiting
  long turns = 0;      // times the condition was looked at
};

// "met after 0.012 s (7 turns)" or "gave up after 120 s (...)".
inline std::ostream& operator<<(std::ostream& out, const PollResult& r) {
  return out << (r.met ? "met after " : "gave up after ") << r.seconds << " s (" << r.turns << " turns)";
}

// Looks at `done` every `stepMs` until it returns true or `boundSeconds` of
// wall time have passed; the condition may do work of its own each turn.
template <class Condition>
PollResult PollUntil(Condition done, double boundSeconds = kPollBoundSeconds, int stepMs = 1) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  PollResult r;
  for (;;) {
    ++r.turns;
    r.met = done();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.met || r.seconds >= boundSeconds) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}
