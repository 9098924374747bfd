// A console reporter for benchmarks that compare the kit with a peer: it keeps
// each run's real time per iteration and its counters by name, so main can
// print the ratios. With --benchmark_repetitions it keeps each name's fastest
// repetition: on a shared machine the least disturbed one.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        const auto it = times.find(r.benchmark_name());
        if (it != times.end() && it->second <= r.GetAdjustedRealTime()) continue;
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
        for (const auto& [key, counter] : r.counters) counters[r.benchmark_name()][key] = counter.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, std::map<std::string, double>> counters;
};
