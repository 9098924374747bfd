// Relaxed counters: a device draws from one thread, but a reader may be another.
#include "platform/d3d9gl/glStats.h"

#include <atomic>

namespace {

struct Counters {
  std::atomic<uint64_t> draws{0}, clears{0}, constantCalls{0}, constantBytes{0}, uploads{0}, uploadBytes{0},
      readbacks{0}, readbackBytes{0};
};
Counters g_counts;

void Add(std::atomic<uint64_t>& counter, uint64_t n) { counter.fetch_add(n, std::memory_order_relaxed); }
uint64_t Get(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

}  // namespace

glWorkCounts glWorkCountsNow() {
  const Counters& c = g_counts;
  return {Get(c.draws),   Get(c.clears),      Get(c.constantCalls), Get(c.constantBytes),
          Get(c.uploads), Get(c.uploadBytes), Get(c.readbacks),     Get(c.readbackBytes)};
}

void glCountDraw() { Add(g_counts.draws, 1); }
void glCountClears(uint64_t calls) { Add(g_counts.clears, calls); }
void glCountConstants(uint64_t calls, uint64_t bytes) {
  Add(g_counts.constantCalls, calls);
  Add(g_counts.constantBytes, bytes);
}
void glCountUpload(uint64_t bytes) {
  Add(g_counts.uploads, 1);
  Add(g_counts.uploadBytes, bytes);
}
void glCountReadback(uint64_t bytes) {
  Add(g_counts.readbacks, 1);
  Add(g_counts.readbackBytes, bytes);
}
