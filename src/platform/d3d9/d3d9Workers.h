// The software device's pool of drawing threads: a draw's pixel rows are cut
// into bands of a fixed grid that the workers take one by one as they come
// free, each walking every primitive of the draw in order for its band but
// writing only the band's rows, so the pixels come out as one thread draws
// them. Draws queue up; a band of a draw waits only for the same band of the
// draws before it that write the same surfaces, so no worker waits for a slow
// one's other rows, nor for a draw into another target. The last
// bands of a long round are cut into pieces, so the workers finish it nearly
// together: work that must wait for the whole round waits less.
#pragma once
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

// The rows one share of a draw writes: one band of the grid (rows
// kBandRows * b up to the next band's; the first band takes every row above
// the grid, the last every row below), or every row. Bands start on even
// rows, so no 2x2 quad straddles two.
struct d3d9RowShare {
  static constexpr int kBandRows = 16;
  static constexpr int kMostBands = 1024;
  int top = INT_MIN, bottom = INT_MAX;  // inclusive
  // One share of each draw counts its triangles: it walks every one.
  bool counts = true;

  bool All() const { return top == INT_MIN && bottom == INT_MAX; }
  bool Owns(int y) const { return y >= top && y <= bottom; }
  // Calls rows(from, to) for the share's rows within y0..y1, if any.
  template <class F>
  void ForEach(int y0, int y1, F rows) const {
    const int from = std::max(y0, top), to = std::min(y1, bottom);
    if (from <= to) rows(from, to);
  }
  static int Band(int y) { return y < 0 ? 0 : std::min(y / kBandRows, kMostBands - 1); }
  static d3d9RowShare OfBand(int band) {
    d3d9RowShare share;
    share.top = band <= 0 ? INT_MIN : band * kBandRows;
    share.bottom = band >= kMostBands - 1 ? INT_MAX : band * kBandRows + kBandRows - 1;
    share.counts = false;
    return share;
  }
  // A band's pieces: kPieceRows rows each, starting on even rows; the first
  // and last keep the band's edges.
  static constexpr int kPieces = 4, kPieceRows = kBandRows / kPieces;
  static d3d9RowShare OfPiece(int band, int piece) {
    d3d9RowShare share = OfBand(band);
    if (piece > 0) share.top = band * kBandRows + piece * kPieceRows;
    if (piece < kPieces - 1) share.bottom = band * kBandRows + (piece + 1) * kPieceRows - 1;
    return share;
  }
};
static_assert(d3d9RowShare::kPieceRows % 2 == 0, "a 2x2 quad stays in one piece");

// True on the drawing threads.
inline thread_local bool d3d9OnDrawingThread = false;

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

// Rounds of work queued for the workers: round r runs share(context, i,
// bands) on each worker i below its count once the worker has passed every
// earlier round; the share takes the round's bands from `bands` until none is
// left. At most kQueuedRounds wait at once.
constexpr unsigned d3d9kQueuedRounds = 32;
class d3d9Bands {
 public:
  // The band of the round's next share of rows for this worker (a whole band
  // or a piece of one, see Rows), once every earlier round that covers the
  // band has drawn it; -1 when the round has none left. The share taken
  // before counts as drawn: a share calls it until it answers -1.
  int Next();
  // The rows of the share Next took.
  const d3d9RowShare& Rows() const { return m_rows; }

 private:
  friend class d3d9Pool;
  void* m_round = nullptr;
  void* m_pool = nullptr;
  int m_last = -1;
  int m_cut = -1;  // which of the round's cut bands m_last is, or -1
  d3d9RowShare m_rows;
};
using d3d9Share = void (*)(void* context, unsigned index, d3d9Bands& bands);
// The band orders a round keeps: each track counts, band by band, the rounds
// in it that have drawn the band, and a round's band waits for the same band
// of the earlier rounds in its tracks only. Rounds that write the same
// surface, or where one reads row for row what the other writes, share a
// track; rounds in no common track draw the same band at once.
constexpr unsigned d3d9kBandTracks = 32;
struct d3d9Tracks {
  // A draw's four colour targets and depth buffer, and a copy's source.
  static constexpr int kMost = 6;
  uint8_t track[kMost] = {};
  int count = 0;
  // Adds a track (taken modulo d3d9kBandTracks) unless it is there already;
  // at most kMost distinct ones.
  void Add(unsigned t) {
    t %= d3d9kBandTracks;
    for (int i = 0; i < count; ++i)
      if (track[i] == t) return;
    if (count < kMost) track[count++] = uint8_t(t);
  }
};
// Waits until a round may be posted and answers the slot (below
// d3d9kQueuedRounds) it takes: the context there is free to fill.
unsigned d3d9ReserveRound();
// Posts the reserved round over the bands firstBand..lastBand (see
// d3d9RowShare::Band) in the given tracks (none: track 0); count must not
// exceed d3d9WorkerCount(). Answers the round's number (the first round
// posted is 1). With `after`, no band of it is drawn before every round up
// to that number has finished: the round reads what those write outside its
// own bands, or writes what they read. A round that is no draw (`draw`
// false) counts as a shared row job. A round whose shares cost little to
// start (`fine`: a fill, or a draw of a few primitives, which every share
// walks) with fewer than two bands a worker is cut into pieces whole, so that
// its workers end it nearly together too.
uint64_t d3d9PostRound(unsigned count, int firstBand, int lastBand, d3d9Share share, void* context,
                       uint64_t after = 0, bool draw = true, const d3d9Tracks& tracks = {}, bool fine = false);
// Waits until every posted round has run, then disposes of what waited for
// them (d3d9AfterRounds). Whatever reads or writes what the queued draws use
// (locks, copies, clears, presents, a draw on this thread) calls it first.
void d3d9FinishRounds();
// Rounds posted and not yet finished (a hint: for the thread that posts).
bool d3d9RoundsPending();
// Runs dispose(object) once every round posted so far has finished: at once
// when none is pending, else on a posting thread later (at the next
// d3d9FinishRounds, or a later call here once they are done). What queued
// work reads stays alive until then, and the caller need not wait for it.
void d3d9AfterRounds(void (*dispose)(void* object), void* object);
// Objects handed to d3d9AfterRounds and not yet disposed of (for tests).
size_t d3d9AfterRoundsWaiting();

// Runs run(context, from, to) over rows 0..rows-1 cut into pieces, on the
// drawing threads when there are several and the work moves at least
// d3d9kLeastSplitBytes (`bytes`), else on this thread in one call. The
// pieces must be independent; it returns once every one has run. Queued
// draws finish first when the threads take it.
constexpr size_t d3d9kLeastSplitBytes = 256 * 1024;
void d3d9SplitRows(unsigned rows, size_t bytes, void (*run)(void* context, unsigned from, unsigned to), void* context);
// Row jobs the drawing threads have shared so far.
unsigned d3d9SharedRowJobCount();

// Nanoseconds the posting threads have spent waiting in d3d9FinishRounds
// and d3d9ReserveRound so far: where a frame waits for its pixels.
unsigned long long d3d9RoundWaitNanoseconds();

// Draws whose rows were split across more than one worker so far.
unsigned d3d9SplitDrawCount();
