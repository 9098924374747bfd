// The drawing threads of the software device (see d3d9Workers.h): plain
// std::threads that sleep on a condition variable between draws. Each round
// hands every woken worker its index; the caller waits until all are back.
#include "platform/d3d9/d3d9Workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kMostWorkers = 64;

unsigned MachineWorkers() {
  if (const char* text = std::getenv("QUENDRICK_RASTER_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return unsigned(std::min<long>(n, kMostWorkers));
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = unsigned(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMostWorkers);
}

class Pool {
 public:
  // Runs a round of `count` shares; false when another caller holds the pool.
  bool Run(unsigned count, void (*share)(void*, unsigned), void* context) {
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    Grow(count - 1);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_share = share;
      m_context = context;
      m_count = count;
      m_left = count - 1;
      ++m_round;
    }
    m_wake.notify_all();
    share(context, 0);
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [&] { return m_left == 0; });
    return true;
  }

 private:
  void Grow(unsigned workers) {
    while (m_threads.size() < workers) {
      const unsigned index = unsigned(m_threads.size()) + 1;
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        seen = m_round;
      }
      m_threads.emplace_back([this, index, seen] { Loop(index, seen); });
    }
  }

  void Loop(unsigned index, uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [&] { return m_round != seen; });
      seen = m_round;
      if (index >= m_count) continue;
      void (*share)(void*, unsigned) = m_share;
      void* context = m_context;
      lock.unlock();
      share(context, index);
      lock.lock();
      if (--m_left == 0) m_done.notify_one();
    }
  }

  std::mutex m_busy;  // one round at a time
  std::mutex m_lock;
  std::condition_variable m_wake, m_done;
  std::vector<std::thread> m_threads;
  void (*m_share)(void*, unsigned) = nullptr;
  void* m_context = nullptr;
  unsigned m_count = 0, m_left = 0;
  uint64_t m_round = 0;
};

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

void d3d9SetLeastSplitPixels(long long pixels) { SplitOverride.store(pixels < 0 ? -1 : pixels, std::memory_order_relaxed); }

void d3d9RunShares(unsigned count, void (*share)(void*, unsigned), void* context) {
  if (count > 1) {
    // Made on first use and kept until exit: the threads sleep between draws.
    static Pool* pool = new Pool;
    if (pool->Run(count, share, context)) {
      SplitDraws.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  for (unsigned i = 0; i < count; ++i) share(context, i);
}

unsigned d3d9SplitDrawCount() { return SplitDraws.load(std::memory_order_relaxed); }
