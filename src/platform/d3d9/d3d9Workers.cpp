// The drawing threads of the software device (see d3d9Workers.h): plain
// std::threads that sleep on a condition variable while no round waits. A
// ring of rounds holds the queued draws; each worker keeps its own place in it.
// Each band of the grid counts, per track, the rounds that have drawn it; a
// round takes a ticket per band in each of its tracks when posted and draws
// the band once every one of those counts reaches its ticket.
// A round that depends on more than its own bands names the last round it
// needs finished, and its bands wait for the count of finished rounds. A band
// cut into pieces counts as drawn when its last piece is.
#include "platform/d3d9/d3d9Workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <emmintrin.h>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/osWaitLedger.h"

namespace {

constexpr unsigned kMostWorkers = 64;

// The cores the process may run on, taken before main: the kernel later pins
// the main thread to one core, and threads started from it inherit that.
struct StartCores {
  cpu_set_t set;
  bool known;
  StartCores() {
    CPU_ZERO(&set);
    known = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0;
  }
};
const StartCores g_startCores;

unsigned MachineWorkers() {
  if (const char* text = std::getenv("QUENDRICK_RASTER_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return unsigned(std::min<long>(n, kMostWorkers));
  }
  unsigned cores = g_startCores.known ? unsigned(CPU_COUNT(&g_startCores.set)) : 0;
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMostWorkers);
}

}  // namespace

class d3d9Pool {
 public:
  unsigned Reserve() {
    std::unique_lock<std::mutex> lock(m_lock);
    Wait(lock, [&] { return m_posted - m_finished < d3d9kQueuedRounds; });
    return unsigned(m_posted % d3d9kQueuedRounds);
  }

  uint64_t Post(unsigned count, int firstBand, int lastBand, d3d9Share share, void* context, uint64_t after,
                d3d9Tracks tracks, bool fine) {
    if (tracks.count == 0) tracks.Add(0);
    firstBand = std::clamp(firstBand, 0, d3d9RowShare::kMostBands - 1);
    lastBand = std::clamp(lastBand, firstBand, d3d9RowShare::kMostBands - 1);
    std::lock_guard<std::mutex> lock(m_lock);
    Grow(count);
    // Every worker passes every round (the ones past its count skip it), so a
    // slot is free again only when none will look at it.
    Round& round = m_rounds[m_posted % d3d9kQueuedRounds];
    round.share = share;
    round.context = context;
    round.count = count;
    round.left = unsigned(m_threads.size());
    round.first = firstBand;
    round.bands = lastBand - firstBand + 1;
    // The last band each worker takes is cut, where the round has at least
    // two a worker: with whole bands, the one to end last would end a band's
    // time after the others on average. Fewer bands than that are all cut
    // where a share costs little to start.
    const int cut = round.bands >= 2 * int(count) ? int(count) : fine ? round.bands : 0;
    round.whole = round.bands - cut;
    round.shares = round.whole + cut * d3d9RowShare::kPieces;
    for (int c = 0; c < cut; ++c) round.piecesLeft[c].store(d3d9RowShare::kPieces, std::memory_order_relaxed);
    round.claimed.store(0, std::memory_order_relaxed);
    round.after = std::min(after, m_posted);
    round.tracks = tracks;
    for (int t = 0; t < tracks.count; ++t) {
      uint32_t* const posted = m_bandPosted[tracks.track[t]];
      for (int b = 0; b < round.bands; ++b) round.ticket[t][b] = posted[firstBand + b]++;
    }
    ++m_posted;
    m_pending.store(true, std::memory_order_relaxed);
    // Busy workers find the round when they look for the next: waking only
    // sleeping ones saves the poster a system call a draw.
    if (m_sleeping) m_wake.notify_all();
    return m_posted;
  }

  void Finish() {
    std::unique_lock<std::mutex> lock(m_lock);
    Wait(lock, [&] { return m_finished == m_posted; });
  }

  // Disposes of the object once every round posted so far has finished.
  void After(void (*dispose)(void*), void* object) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_finished < m_posted) {
        m_later.push_back({m_posted, dispose, object});
        m_anyLater.store(true, std::memory_order_relaxed);
        object = nullptr;
      }
    }
    if (object) dispose(object);
    Dispose();
  }

  // Disposes of what waited for rounds that have all finished, in the order
  // it was handed over; outside the lock, as a disposal may hand over more.
  void Dispose() {
    if (!m_anyLater.load(std::memory_order_relaxed)) return;
    std::vector<Later> ready;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      const auto waiting = std::stable_partition(m_later.begin(), m_later.end(),
                                                 [&](const Later& later) { return later.after <= m_finished; });
      ready.assign(m_later.begin(), waiting);
      m_later.erase(m_later.begin(), waiting);
      m_anyLater.store(!m_later.empty(), std::memory_order_relaxed);
    }
    for (const Later& later : ready) later.dispose(later.object);
  }

  size_t Waiting() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_later.size();
  }

  bool Pending() const { return m_pending.load(std::memory_order_acquire); }
  unsigned long long Waited() const { return m_waited.load(std::memory_order_relaxed); }

  int Next(d3d9Bands& bands) {
    Round& round = *static_cast<Round*>(bands.m_round);
    if (bands.m_last >= 0) {
      // The pieces' rows are published with the last one's count.
      if (bands.m_cut < 0 || round.piecesLeft[bands.m_cut].fetch_sub(1, std::memory_order_acq_rel) == 1)
        for (int t = 0; t < round.tracks.count; ++t) {
          std::atomic<uint32_t>& done = m_bandDone[round.tracks.track[t]][bands.m_last];
          done.fetch_add(1, std::memory_order_release);
          done.notify_all();
        }
      bands.m_last = -1;
    }
    const int k = round.claimed.fetch_add(1, std::memory_order_relaxed);
    if (k >= round.shares) return -1;
    // The rounds it waits for run on workers that are not waiting for it.
    if (round.after) WaitFor(m_finishedCount, round.after);
    int band;
    if (k < round.whole) {
      band = round.first + k;
      bands.m_cut = -1;
      bands.m_rows = d3d9RowShare::OfBand(band);
    } else {
      bands.m_cut = (k - round.whole) / d3d9RowShare::kPieces;
      band = round.first + round.whole + bands.m_cut;
      bands.m_rows = d3d9RowShare::OfPiece(band, (k - round.whole) % d3d9RowShare::kPieces);
    }
    // The rounds before this one that cover the band in its tracks are
    // drawing it or have: they run on workers that are not waiting for this one.
    for (int t = 0; t < round.tracks.count; ++t)
      WaitFor(m_bandDone[round.tracks.track[t]][band], round.ticket[t][band - round.first]);
    bands.m_last = band;
    return band;
  }

 private:
  struct Round {
    d3d9Share share = nullptr;
    void* context = nullptr;
    unsigned count = 0, left = 0;
    int first = 0, bands = 0;
    int whole = 0, shares = 0;  // the bands taken whole; every share, pieces counted
    std::atomic<int> claimed{0};
    std::atomic<int> piecesLeft[2 * kMostWorkers] = {};  // of each cut band
    uint64_t after = 0;  // the rounds finished before any band is drawn
    d3d9Tracks tracks;
    uint32_t ticket[d3d9Tracks::kMost][d3d9RowShare::kMostBands] = {};  // per track, per band
  };

  // Waits until a count that only grows reaches `least`. A short spin only:
  // on a busy machine a spinning worker takes the core from the one it waits for.
  template <class Count>
  static void WaitFor(std::atomic<Count>& count, Count least) {
    auto reached = [&](Count seen) { return Count(seen - least) < (Count(1) << (sizeof(Count) * 8 - 1)); };
    for (int spin = 0; spin < 64 && !reached(count.load(std::memory_order_acquire)); ++spin) _mm_pause();
    for (Count seen; !reached(seen = count.load(std::memory_order_acquire));) count.wait(seen);
  }

  // Waits on m_done, the time it takes counted when it is not ready at once.
  template <class Ready>
  void Wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    if (ready()) return;
    const auto start = std::chrono::steady_clock::now();
    ++m_waiting;
    m_done.wait(lock, ready);
    --m_waiting;
    const auto waited = std::chrono::steady_clock::now() - start;
    m_waited.fetch_add(
        static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
        std::memory_order_relaxed);
  }

  // Under m_lock. New workers start at the next round.
  void Grow(unsigned workers) {
    while (m_threads.size() < workers) {
      const unsigned index = unsigned(m_threads.size());
      m_threads.emplace_back([this, index, next = m_posted] { Loop(index, next); });
    }
  }

  void Loop(unsigned index, uint64_t next) {
    // Free of the pin the starting thread may have passed on.
    if (g_startCores.known) sched_setaffinity(0, sizeof g_startCores.set, &g_startCores.set);
    d3d9OnDrawingThread = true;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;; ++next) {
      if (next >= m_posted) {
        ++m_sleeping;
        m_wake.wait(lock, [&] { return next < m_posted; });
        --m_sleeping;
      }
      Round& round = m_rounds[next % d3d9kQueuedRounds];
      if (index < round.count) {
        const d3d9Share share = round.share;
        void* const context = round.context;
        lock.unlock();
        d3d9Bands bands;
        bands.m_round = &round;
        bands.m_pool = this;
        share(context, index, bands);
        // A share that stopped early leaves its bands to the others.
        while (bands.Next() >= 0) {
        }
        lock.lock();
      }
      if (--round.left == 0) {
        // Rounds finish in order: a later one's last worker is past this one.
        while (m_finished < m_posted && m_rounds[m_finished % d3d9kQueuedRounds].left == 0) ++m_finished;
        m_finishedCount.store(m_finished, std::memory_order_release);
        m_finishedCount.notify_all();
        if (m_finished == m_posted) m_pending.store(false, std::memory_order_release);
        if (m_waiting) m_done.notify_all();
      }
    }
  }

  // An object to dispose of once the rounds up to `after` have finished.
  struct Later {
    uint64_t after;
    void (*dispose)(void*);
    void* object;
  };

  std::mutex m_lock;
  std::condition_variable m_wake, m_done;
  std::vector<Later> m_later;  // under m_lock
  std::atomic<bool> m_anyLater{false};
  std::vector<std::thread> m_threads;
  Round m_rounds[d3d9kQueuedRounds];
  uint64_t m_posted = 0, m_finished = 0;
  unsigned m_sleeping = 0, m_waiting = 0;  // workers asleep, posters waiting
  std::atomic<uint64_t> m_finishedCount{0};  // m_finished, for rounds that wait for others
  std::atomic<bool> m_pending{false};
  std::atomic<unsigned long long> m_waited{0};
  uint32_t m_bandPosted[d3d9kBandTracks][d3d9RowShare::kMostBands] = {};  // under m_lock
  std::atomic<uint32_t> m_bandDone[d3d9kBandTracks][d3d9RowShare::kMostBands] = {};
};

int d3d9Bands::Next() { return m_pool ? static_cast<d3d9Pool*>(m_pool)->Next(*this) : -1; }

namespace {

// Made on first use and kept until exit: the threads sleep between draws.
d3d9Pool& ThePool() {
  static d3d9Pool* pool = new d3d9Pool;
  return *pool;
}

long long EnvironmentSplitPixels() {
  if (const char* text = std::getenv("QUENDRICK_RASTER_SPLIT_PIXELS")) {
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && n >= 0) return n;
  }
  return 16384;
}

std::atomic<unsigned> Override{0};
std::atomic<long long> SplitOverride{-1};
std::atomic<unsigned> SplitDraws{0};
std::atomic<unsigned> SharedRowJobs{0};

}  // namespace

unsigned d3d9WorkerCount() {
  if (const unsigned n = Override.load(std::memory_order_relaxed)) return n;
  static const unsigned machine = MachineWorkers();
  return machine;
}

void d3d9SetWorkerCount(unsigned count) { Override.store(std::min(count, kMostWorkers), std::memory_order_relaxed); }

long long d3d9LeastSplitPixels() {
  const long long n = SplitOverride.load(std::memory_order_relaxed);
  if (n >= 0) return n;
  static const long long environment = EnvironmentSplitPixels();
  return environment;
}

void d3d9SetLeastSplitPixels(long long pixels) {
  SplitOverride.store(pixels < 0 ? -1 : pixels, std::memory_order_relaxed);
}

unsigned d3d9ReserveRound() { return ThePool().Reserve(); }

uint64_t d3d9PostRound(unsigned count, int firstBand, int lastBand, d3d9Share share, void* context, uint64_t after,
                       bool draw, const d3d9Tracks& tracks, bool fine) {
  (draw ? SplitDraws : SharedRowJobs).fetch_add(1, std::memory_order_relaxed);
  return ThePool().Post(count, firstBand, lastBand, share, context, after, tracks, fine);
}

void d3d9FinishRounds() {
  d3d9Pool& pool = ThePool();
  if (pool.Pending()) {
    os::WaitScope waiting(os::kWaitDrawing);
    pool.Finish();
  }
  pool.Dispose();
}

bool d3d9RoundsPending() { return ThePool().Pending(); }

void d3d9AfterRounds(void (*dispose)(void*), void* object) { ThePool().After(dispose, object); }

size_t d3d9AfterRoundsWaiting() { return ThePool().Waiting(); }

namespace {

struct RowsJob {
  void (*run)(void*, unsigned, unsigned);
  void* context;
  unsigned rows;
};

void RowsShare(void* context, unsigned, d3d9Bands& bands) {
  const RowsJob& job = *static_cast<const RowsJob*>(context);
  while (bands.Next() >= 0) {
    const d3d9RowShare& share = bands.Rows();
    const long long from = std::max(share.top, 0), to = std::min<long long>(share.bottom, (long long)job.rows - 1);
    if (from <= to) job.run(job.context, unsigned(from), unsigned(to + 1));
  }
}

}  // namespace

void d3d9SplitRows(unsigned rows, size_t bytes, void (*run)(void* context, unsigned from, unsigned to), void* context) {
  const unsigned workers = d3d9WorkerCount();
  if (workers <= 1 || rows < 2 * d3d9RowShare::kBandRows || bytes < d3d9kLeastSplitBytes) {
    if (rows) run(context, 0, rows);
    return;
  }
  d3d9FinishRounds();
  SharedRowJobs.fetch_add(1, std::memory_order_relaxed);
  RowsJob job{run, context, rows};
  d3d9Pool& pool = ThePool();
  pool.Reserve();
  pool.Post(workers, 0, d3d9RowShare::Band(int(std::min<unsigned>(rows - 1, INT_MAX))), RowsShare, &job, 0, {}, false);
  pool.Finish();
}

unsigned d3d9SharedRowJobCount() { return SharedRowJobs.load(std::memory_order_relaxed); }

unsigned long long d3d9RoundWaitNanoseconds() { return ThePool().Waited(); }

unsigned d3d9SplitDrawCount() { return SplitDraws.load(std::memory_order_relaxed); }
