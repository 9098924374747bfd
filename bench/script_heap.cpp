// Script heap shapes: a large array grows just after the collector freed the
// short strings made behind it (bench/lua/growbehind.lua), run as luarun runs
// it, on the game's script heap (16 MiB, pages committed as they are used),
// with the quick lists on and off. A run reports what the heap spans (a second
// segment makes it 32 MiB), what it committed and its peak in use, after one
// round and after 200. The shape depends on what lies in front of the array,
// so a sweep counts the amounts of kept strings, 0 to 40,000, for which 60
// rounds stay in one segment. Last, luarun's peak resident size on one round
// against stock lua5.1's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "tools/luarun/LuaRunHeap.h"
#include "tools/luarun/LuaRunLoader.h"

namespace {

constexpr int kKept = 30000;  // strings alive in front of the array
const char *const kScript = KIT_SOURCE_DIR "/bench/lua/growbehind.lua";

struct HeapShape {
  double spanMiB, committedMB, peakMB;
};

// One run of the script on a fresh script heap; false when it failed.
bool RunShape(bool quickLists, int rounds, int kept, HeapShape *shape, std::string *error) {
  LuaRunHeap run;
  if (!LuaRunOpen(&run, quickLists)) {
    *error = "cannot create a script state";
    return false;
  }
  const std::string args[] = {std::to_string(rounds), std::to_string(kept)};
  const char *const argv[] = {args[0].c_str(), args[1].c_str()};
  const bool ok = LuaRunFile(run.state, kScript, 2, argv) == 0;
  if (!ok) *error = lua_tostring(run.state, -1) ? lua_tostring(run.state, -1) : "script failed";
  const fHeapCore &core = run.heap->Core();
  size_t span = 0;
  for (uint32_t i = 0; i < core.SegmentCount(); i++) span += core.SegmentAt(i).end - core.SegmentAt(i).start;
  *shape = {double(span) / 1048576, double(core.CommittedBytes()) / 1e6, double(core.PeakBytesInUse()) / 1e6};
  LuaRunClose(&run);
  return ok;
}

void Shape(benchmark::State &state, bool quickLists, int rounds) {
  HeapShape shape = {};
  std::string error;
  for (auto _ : state) {
    if (!RunShape(quickLists, rounds, kKept, &shape, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["span_MiB"] = shape.spanMiB;
  state.counters["committed_MB"] = shape.committedMB;
  state.counters["peak_MB"] = shape.peakMB;
}

void Sweep(benchmark::State &state, bool quickLists) {
  int oneSegment = 0, shapes = 0;
  std::string error;
  for (auto _ : state) {
    oneSegment = shapes = 0;
    for (int kept = 0; kept <= 40000; kept += 4000, shapes++) {
      HeapShape shape;
      if (!RunShape(quickLists, 60, kept, &shape, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      oneSegment += shape.spanMiB <= 16;
    }
  }
  state.counters["one_segment"] = oneSegment;
  state.counters["shapes"] = shapes;
}

// Peak resident size of a program run to its end, in MiB; 0 when it could
// not run or failed.
double PeakResidentMiB(const std::vector<std::string> &command) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const std::string &a : command) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return 0;
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return double(usage.ru_maxrss) / 1024;  // in KiB
}

void Resident(benchmark::State &state, const std::string &program) {
  double least = 0;
  for (auto _ : state) {
    const double mib = PeakResidentMiB({program, kScript, "1", std::to_string(kKept)});
    if (mib == 0) {
      state.SkipWithError(("failed: " + program).c_str());
      return;
    }
    if (least == 0 || mib < least) least = mib;
  }
  state.counters["peak_resident_MiB"] = least;
}

std::string Directory(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

const char *Lists(bool quick) { return quick ? "lists_on" : "lists_off"; }

}  // namespace

int main(int argc, char **argv) {
  for (int rounds : {1, 200})
    for (bool quick : {true, false})
      benchmark::RegisterBenchmark(
          ("growbehind/rounds:" + std::to_string(rounds) + "/" + Lists(quick)).c_str(), Shape, quick, rounds)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  for (bool quick : {true, false})
    benchmark::RegisterBenchmark((std::string("growbehind_sweep/") + Lists(quick)).c_str(), Sweep, quick)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  const std::string luarun = Directory(argv[0]) + "/../tools/luarun/luarun";
  benchmark::RegisterBenchmark("resident/luarun", Resident, luarun)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("resident/lua5.1", Resident, std::string("/usr/bin/lua5.1"))
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-8s %-10s %9s %13s %8s\n", "rounds", "lists", "span MiB", "committed MB", "peak MB");
  for (int rounds : {1, 200}) {
    for (bool quick : {true, false}) {
      const std::string name = "growbehind/rounds:" + std::to_string(rounds) + "/" + Lists(quick) + "/iterations:1";
      if (!reporter.counters.count(name)) continue;
      std::map<std::string, double> &c = reporter.counters[name];
      std::printf("%-8d %-10s %9.1f %13.1f %8.1f\n", rounds, Lists(quick), c["span_MiB"], c["committed_MB"],
                  c["peak_MB"]);
    }
  }
  for (bool quick : {true, false}) {
    const std::string name = std::string("growbehind_sweep/") + Lists(quick) + "/iterations:1";
    if (reporter.counters.count(name))
      std::printf("kept strings 0 to 40,000, 60 rounds, %s: %.0f of %.0f in one segment\n", Lists(quick),
                  reporter.counters[name]["one_segment"], reporter.counters[name]["shapes"]);
  }
  const double ours = reporter.counters["resident/luarun/iterations:3"]["peak_resident_MiB"];
  const double theirs = reporter.counters["resident/lua5.1/iterations:3"]["peak_resident_MiB"];
  if (ours > 0 && theirs > 0)
    std::printf("peak resident, one round: luarun %.1f MiB, lua5.1 %.1f MiB: %.2f times stock Lua's\n", ours, theirs,
                ours / theirs);
  std::printf("target: one segment (16 MiB) with the lists on wherever it holds with them off\n");
  std::fflush(stdout);
  return 0;
}
