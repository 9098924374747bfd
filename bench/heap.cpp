// Kit heap against the runtime's malloc on the same mixed workload: sizes from
// 16 bytes to 64 KiB (mostly small, log-uniform), random lifetimes through a
// table of live blocks, on 1 and 4 threads. Prints the throughput ratios.
// The one-thread runs come first, while the process has no other thread (the
// heap's lock then costs no atomic operation); the "threaded-process" runs
// repeat them on one thread after a second thread has started and ended, as in
// a program with worker threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/fMemory.h"

namespace {

constexpr int kLiveBlocks = 2048;
constexpr int kOpsPerRun = 4096;

struct Workload {
  std::vector<uint32_t> slot;
  std::vector<uint32_t> size;
  explicit Workload(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> logSize(4.0, 16.0);  // 16 B .. 64 KiB
    for (int i = 0; i < kOpsPerRun; i++) {
      slot.push_back(rng() % kLiveBlocks);
      size.push_back(uint32_t(std::exp2(logSize(rng))));
    }
  }
};

struct KitAllocator {
  static void* Alloc(size_t n) { return MemAlloc(n); }
  static void Free(void* p) { MemFree(p); }
};
struct MallocAllocator {
  static void* Alloc(size_t n) { return malloc(n); }
  static void Free(void* p) { free(p); }
};

template <class A>
void BM_Mixed(benchmark::State& state) {
  Workload work(77 + state.thread_index());
  std::vector<void*> live(kLiveBlocks, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kOpsPerRun; i++) {
      void*& p = live[work.slot[i]];
      A::Free(p);
      p = A::Alloc(work.size[i]);
      *static_cast<char*>(p) = char(i);  // touch it
    }
  }
  for (void* p : live) A::Free(p);
  state.SetItemsProcessed(state.iterations() * kOpsPerRun);
}

template <class A>
void BM_MixedThreadedProcess(benchmark::State& state) {
  std::thread([] {}).join();
  BM_Mixed<A>(state);
}

BENCHMARK_TEMPLATE(BM_Mixed, KitAllocator)->Name("kit/mixed")->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mixed, MallocAllocator)->Name("malloc/mixed")->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mixed, KitAllocator)->Name("kit/mixed")->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mixed, MallocAllocator)->Name("malloc/mixed")->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedThreadedProcess, KitAllocator)->Name("kit/mixed-threaded-process")->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedThreadedProcess, MallocAllocator)->Name("malloc/mixed-threaded-process")->UseRealTime();

// Keeps every run's items per second so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Plain runs, or the median when repetitions are aggregated.
      if (!r.aggregate_name.empty() && r.aggregate_name != "median") continue;
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.run_name.str()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* runs[][2] = {{"mixed/real_time/threads:1", "threads:1"},
                           {"mixed/real_time/threads:4", "threads:4"},
                           {"mixed-threaded-process/real_time", "threads:1, threaded process"}};
  for (const auto& run : runs) {
    auto kit = reporter.rates.find(std::string("kit/") + run[0]);
    auto lib = reporter.rates.find(std::string("malloc/") + run[0]);
    if (kit != reporter.rates.end() && lib != reporter.rates.end() && lib->second > 0)
      printf("kit heap / glibc malloc throughput, %s: %.2f (%.2f M/s against %.2f M/s)\n", run[1],
             kit->second / lib->second, kit->second / 1e6, lib->second / 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
