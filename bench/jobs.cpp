// Cost per job of the job system: 100,000 empty jobs submitted to one list
// (64 KB ring, so the producer helps whenever it fills) and waited for, with
// the main thread alone and with 3 extra job threads. Prints nanoseconds per job.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"

namespace {

constexpr int kJobs = 100000;

class Empty : public JobDescriptor {
 public:
  Empty() : JobDescriptor("Empty") {}
  void Run(void*) override {}
};

void SubmitAndRun(benchmark::State& state) {
  const int threads = int(state.range(0));
  OverrideProcessorCount(uint32_t(threads + 1));
  JobSystemModuleStart();
  for (int i = 0; i < threads; ++i) {
    uint32_t mask;
    JobSystem::StartThread(&mask, JobThreadLoop, nullptr, 0x40000, nullptr, -1);
  }
  Empty empty;
  JobList* list = JobList::Create(65536, kJobMaskAllQueues, 0);
  for (auto _ : state) {
    for (int i = 0; i < kJobs; ++i) {
      *static_cast<uint32_t*>(list->AddJob(&empty, 4, 0)) = uint32_t(i);
      list->Commit();
    }
    list->WaitAll(0);
  }
  JobList::Destroy(list, 0);
  JobSystemModuleStop();
  OverrideProcessorCount(0);
}
BENCHMARK(SubmitAndRun)->Arg(0)->Arg(3)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the per-job cost of each run after the table.
class PerJobReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::printf("%s: %.1f ns per job\n", run.benchmark_name().c_str(), seconds * 1e9 / kJobs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PerJobReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
