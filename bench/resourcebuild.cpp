// Building resources from their entries (the object builder), by entry
// count: one resource of N entries of distinct values, and a part of N/2
// one-entry resources beside one of N/2 entries. The loader does nothing, so
// the time is the builder's own; the unload's release is timed with it. Time
// per entry should not grow with N: the last lines print each case's time
// per entry at the largest N over that at the smallest (target: at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"

namespace {

class Idle : public fResDataLoader {};

// Builds then releases the groups, as a part's load and unload do.
void BuildAndRelease(std::vector<fResBuildGroup>& groups, fResEntryStream& stream) {
  std::vector<fResBuildGroup> built = groups;
  for (fResBuildGroup& g : built) g.object = new Idle;
  fResObjectBuilder builder(built.data(), uint32_t(built.size()), &stream, nullptr, kResNoObjectBudget);
  if (builder.Tick() != kResStepDone) std::fprintf(stderr, "bench_resourcebuild: the build did not finish\n");
  for (fResBuildGroup& g : built) g.object = new Idle;
  fResReleaseObjects(built.data(), uint32_t(built.size()));
  for (fResBuildGroup& g : built) fResLoadRecordFree(g.load);
}

void Run(benchmark::State& state, bool manyGroups) {
  const uint32_t n = uint32_t(state.range(0));
  fResInitialise();
  std::vector<fResEntryValue> entries(n);
  for (uint32_t e = 0; e < n; ++e) entries[e] = {e, 0};
  std::vector<fResBuildGroup> groups;
  if (manyGroups) {
    for (uint32_t g = 0; g < n / 2; ++g) groups.push_back({nullptr, &entries[g], 1, nullptr, 0, nullptr, nullptr});
    groups.push_back({nullptr, &entries[n / 2], n - n / 2, nullptr, 0, nullptr, nullptr});
  } else {
    groups.push_back({nullptr, entries.data(), n, nullptr, 0, nullptr, nullptr});
  }
  for (auto _ : state) {
    fResBytesStream stream(nullptr, 0);
    BuildAndRelease(groups, stream);
  }
  fResShutdown();
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void OneResource(benchmark::State& state) { Run(state, false); }
void ManyResources(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(OneResource)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyResources)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime per entry, 160000 entries over 10000 (target: at most 2)\n");
  for (const char* name : {"OneResource", "ManyResources"}) {
    const auto small = reporter.times.find(std::string(name) + "/10000");
    const auto large = reporter.times.find(std::string(name) + "/160000");
    if (small != reporter.times.end() && large != reporter.times.end() && small->second > 0)
      std::printf("  %-16s %.2f\n", name, (large->second / 160000.0) / (small->second / 10000.0));
  }
  benchmark::Shutdown();
  return 0;
}
