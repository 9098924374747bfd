// The software device's pool of drawing threads: a draw's pixel rows are split
// into stripes dealt to the workers, each worker walking every primitive of the
// draw in order but writing only its own rows, so the pixels come out as one
// thread draws them. Draws queue up: each worker takes them in order.
#pragma once
#include <algorithm>

// The rows one worker draws: the target is cut into stripes of kStripeRows
// rows (even, so no 2x2 quad straddles two) and stripe k goes to worker
// k % count; interleaved stripes keep the workers' loads even.
struct d3d9RowShare {
  static constexpr int kStripeRows = 8;
  unsigned count = 1, index = 0;

  bool All() const { return count <= 1; }
  static int Stripe(int y) { return y >= 0 ? y / kStripeRows : -((-y + kStripeRows - 1) / kStripeRows); }
  bool Owns(int y) const {
    if (count <= 1) return true;
    const int m = Stripe(y) % int(count);
    return unsigned(m < 0 ? m + int(count) : m) == index;
  }
  // Calls rows(from, to) for each run of own rows within y0..y1, top down.
  template <class F>
  void ForEach(int y0, int y1, F rows) const {
    if (y0 > y1) return;
    if (count <= 1) return rows(y0, y1);
    int s = Stripe(y0);
    int m = s % int(count);
    if (m < 0) m += int(count);
    s += (int(index) - m + int(count)) % int(count);
    for (; s <= Stripe(y1); s += int(count))
      rows(std::max(y0, s * kStripeRows), std::min(y1, s * kStripeRows + kStripeRows - 1));
  }
};

// Workers a draw's rows are split across: QUENDRICK_RASTER_THREADS when set
// (1: every draw on the calling thread, no pool), else the cores the process may run on.
unsigned d3d9WorkerCount();
// Overrides the count (0 goes back to the environment and machine); for
// benchmarks that compare counts in one run. Not while a draw runs.
void d3d9SetWorkerCount(unsigned count);

// Draws that may touch fewer pixels than this run on the calling thread alone:
// QUENDRICK_RASTER_SPLIT_PIXELS when set (0 splits every draw, as the tests
// that run the device with several workers do), else 16384.
long long d3d9LeastSplitPixels();
// Overrides it (negative goes back to the environment's or the default).
void d3d9SetLeastSplitPixels(long long pixels);

// Rounds of work queued for the workers: round r runs share(context, i) on
// worker i for every i below its count, after every earlier round has run
// there, so that each worker meets the draws in the order they were made
// while the caller goes on with the next. At most kQueuedRounds wait at once.
constexpr unsigned d3d9kQueuedRounds = 32;
using d3d9Share = void (*)(void* context, unsigned index);
// Waits until a round may be posted and answers the slot (below
// d3d9kQueuedRounds) it takes: the context there is free to fill.
unsigned d3d9ReserveRound();
// Posts the reserved round; count must not exceed d3d9WorkerCount().
void d3d9PostRound(unsigned count, d3d9Share share, void* context);
// Waits until every posted round has run. Whatever reads or writes what the
// queued draws use (locks, copies, clears, presents, a draw on this thread,
// objects going away) calls it first.
void d3d9FinishRounds();
// Rounds posted and not yet finished (a hint: for the thread that posts).
bool d3d9RoundsPending();

// Nanoseconds the posting threads have spent waiting in d3d9FinishRounds
// and d3d9ReserveRound so far: where a frame waits for its pixels.
unsigned long long d3d9RoundWaitNanoseconds();

// Draws whose rows were split across more than one worker so far.
unsigned d3d9SplitDrawCount();
