// Waiting in tests for something that must happen (a worker's result, a
// window shown, a sound played to a point): poll it with a generous bound of
// wall time, since a slow or busy machine only makes it take longer, and give
// back how long it took so that a failure can say what it waited for.
#pragma once
#include <chrono>
#include <thread>

struct Awaited {
  bool done;
  double seconds;  // from the first look to the last
};

constexpr double kAwaitSeconds = 120;

// Calls done() (which may also do a turn of work: a frame, an update) until
// it answers true or `seconds` have passed, sleeping pauseMs between turns.
template <class Done>
Awaited Await(Done done, int pauseMs = 2, double seconds = kAwaitSeconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const bool ok = done();
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (ok || spent >= seconds) return {ok, spent};
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}
