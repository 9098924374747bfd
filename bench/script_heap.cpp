// Script heap shapes and speed with the quick lists on and off, on the game's
// script heap (16 MiB, pages committed as they are used), scripts run as
// luarun runs them.
// Shape: a large array grows just after the collector freed the short strings
// made behind it (bench/lua/growbehind.lua). A run reports what the heap
// spans (a second segment makes it 32 MiB), what it committed and its peak in
// use, after one round and after 200, and the first round that spanned a
// second segment. The shape depends on what lies in front of the array, so a
// sweep counts the amounts of kept strings, 0 to 40,000, for which 60 rounds
// stay in one segment. Then luarun's peak resident size on one round against
// stock lua5.1's.
// Shape: a large array that must move to grow, something live right behind
// it, after the collector freed short strings of 20 to 30 bytes
// (bench/lua/growmoves.lua): what the heap spans and committed for each
// length, lists on and off, and without the pcall whose closure is the small
// request before the growth; luarun's peak resident size with and without it.
// Growth cost: 4,000 growths in place of 16 bytes each of a 4 MiB block that
// has 100,000 live chunks of 48 bytes in the room behind it, lists on and off.
// Small requests beside a block that must move to grow and has no run to move
// into: a ring of 1,000 short-lived chunks, lists on and off, and without the
// block.
// Speed: the short-string loops the lists serve (bench/lua/shortstrings.lua:
// format, tostring, small tables), fastest of five runs, lists on against off.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "tools/luarun/LuaRunHeap.h"
#include "tools/luarun/LuaRunLoader.h"

namespace {

constexpr int kKept = 30000;  // strings alive in front of the array
const char *const kScript = KIT_SOURCE_DIR "/bench/lua/growbehind.lua";
const char *const kLoops = KIT_SOURCE_DIR "/bench/lua/shortstrings.lua";
const char *const kMoves = KIT_SOURCE_DIR "/bench/lua/growmoves.lua";
constexpr int kShortestString = 20, kLongestString = 30;

struct HeapShape {
  double spanMiB, committedMB, peakMB;
  int firstSecondSegment;  // the first round after which the heap spanned more than one segment; 0: none
};

double SpanMiB(const fHeapCore &core) {
  size_t span = 0;
  for (uint32_t i = 0; i < core.SegmentCount(); i++) span += core.SegmentAt(i).end - core.SegmentAt(i).start;
  return double(span) / 1048576;
}

// Called by the script after each round; its upvalues are the shape and the
// heap's core.
int AfterRound(lua_State *L) {
  HeapShape *shape = static_cast<HeapShape *>(lua_touserdata(L, lua_upvalueindex(1)));
  const fHeapCore *core = static_cast<const fHeapCore *>(lua_touserdata(L, lua_upvalueindex(2)));
  if (!shape->firstSecondSegment && SpanMiB(*core) > 16) shape->firstSecondSegment = int(lua_tointeger(L, 1));
  return 0;
}

// One run of the script on a fresh script heap; false when it failed.
bool RunShape(bool quickLists, int rounds, int kept, HeapShape *shape, std::string *error) {
  LuaRunHeap run;
  if (!LuaRunOpen(&run, quickLists)) {
    *error = "cannot create a script state";
    return false;
  }
  lua_State *L = run.state;
  const fHeapCore &core = run.heap->Core();
  *shape = {};
  lua_pushlightuserdata(L, shape);
  lua_pushlightuserdata(L, const_cast<fHeapCore *>(&core));
  lua_pushcclosure(L, AfterRound, 2);
  lua_setglobal(L, "afterround");
  const std::string args[] = {std::to_string(rounds), std::to_string(kept)};
  const char *const argv[] = {args[0].c_str(), args[1].c_str()};
  const bool ok = LuaRunFile(L, kScript, 2, argv) == 0;
  if (!ok) *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "script failed";
  shape->spanMiB = SpanMiB(core);
  shape->committedMB = double(core.CommittedBytes()) / 1e6;
  shape->peakMB = double(core.PeakBytesInUse()) / 1e6;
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
  state.counters["first_second_segment"] = shape.firstSecondSegment;
}

void Sweep(benchmark::State &state, bool quickLists) {
  std::vector<int> firstSecond;
  std::string error;
  for (auto _ : state) {
    firstSecond.clear();
    for (int kept = 0; kept <= 40000; kept += 4000) {
      HeapShape shape;
      if (!RunShape(quickLists, 60, kept, &shape, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      firstSecond.push_back(shape.firstSecondSegment);
    }
  }
  int oneSegment = 0;
  for (size_t i = 0; i < firstSecond.size(); i++) {
    oneSegment += firstSecond[i] == 0;
    state.counters["first_" + std::to_string(i)] = firstSecond[i];
  }
  state.counters["one_segment"] = oneSegment;
  state.counters["shapes"] = double(firstSecond.size());
}

// growmoves.lua for every string length on a fresh script heap: the largest
// span and committed size over the lengths, and how many stayed in one
// segment.
void Moves(benchmark::State &state, bool quickLists, bool direct) {
  double widest = 0, mostCommitted = 0;
  int oneSegment = 0;
  for (auto _ : state) {
    widest = mostCommitted = 0;
    oneSegment = 0;
    for (int len = kShortestString; len <= kLongestString; len++) {
      LuaRunHeap run;
      if (!LuaRunOpen(&run, quickLists)) {
        state.SkipWithError("cannot create a script state");
        return;
      }
      const std::string args[] = {std::to_string(len), direct ? "direct" : "pcall"};
      const char *const argv[] = {args[0].c_str(), args[1].c_str()};
      const bool ok = LuaRunFile(run.state, kMoves, 2, argv) == 0;
      const fHeapCore &core = run.heap->Core();
      const double span = SpanMiB(core), committed = double(core.CommittedBytes()) / 1e6;
      LuaRunClose(&run);
      if (!ok) {
        state.SkipWithError(("growmoves.lua failed, length " + args[0]).c_str());
        return;
      }
      oneSegment += span <= 16;
      if (span > widest) widest = span;
      if (committed > mostCommitted) mostCommitted = committed;
    }
  }
  state.counters["span_MiB"] = widest;
  state.counters["committed_MB"] = mostCommitted;
  state.counters["one_segment"] = oneSegment;
}

// A 4 MiB block that grew has 100,000 live chunks of 48 bytes in its room,
// behind 64 KiB of free space; 4,000 growths of 16 bytes each, all in place,
// timed alone. The heap is the script heap's (16 MiB, pages committed as they
// are used), its core called as the script allocator calls it.
void RoomGrowth(benchmark::State &state, bool quickLists) {
  constexpr size_t kMiB = 1 << 20, kBlock = 4 * kMiB;
  constexpr int kChunks = 100000, kGrowths = 4000;
  for (auto _ : state) {
    fHeap heap(16 * kMiB, nullptr, kHeapReserve);
    fHeapCore &core = heap.Core();
    core.UseQuickLists(quickLists);
    void *first = core.Allocate(16, 16, 0);
    char *block = static_cast<char *>(core.Allocate(16, kBlock / 2, 0));
    void *gap = nullptr;
    std::vector<void *> chunks;
    bool inPlace = core.Reallocate(block, 16, kBlock, false, 0) == block;
    if (inPlace) {
      gap = core.Allocate(16, 64 * 1024, 0);
      for (int i = 0; i < kChunks; i++) chunks.push_back(core.Allocate(16, 40, 0));
      inPlace = gap == block + core.UsableSize(block) + 8;
      core.Free(gap);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kGrowths && inPlace; i++)
      inPlace = core.Reallocate(block, 16, kBlock + 16 * i, false, 0) == block;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (void *c : chunks) core.Free(c);
    core.Free(block);
    core.Free(first);
    if (!inPlace) {
      state.SkipWithError("the block did not grow in place");
      return;
    }
  }
}

// A ring of 1,000 live chunks of 24 to 80 bytes, one freed and one made per
// step, a million steps timed alone, made before a 2 MiB block grown in place
// to 4 MiB with a 100-byte chunk right behind it and 4 MiB live behind that:
// the block must move to grow, and the 16 MiB heap holds no run as long as the
// block and its room, nor could the waiting chunks make one. The heap is the
// script heap's, its core called as the script allocator calls it; without
// the large blocks the ring alone.
void RingBesideRoom(benchmark::State &state, bool quickLists, bool largeBlocks) {
  constexpr size_t kMiB = 1 << 20;
  constexpr int kRing = 1000, kSteps = 1000000;
  std::mt19937 rng(162);
  std::uniform_int_distribution<uint32_t> sizeOf(24, 80);
  std::vector<uint32_t> sizes(kRing + kSteps);
  for (uint32_t &size : sizes) size = sizeOf(rng);
  for (auto _ : state) {
    fHeap heap(16 * kMiB, nullptr, kHeapReserve);
    fHeapCore &core = heap.Core();
    core.UseQuickLists(quickLists);
    void *first = core.Allocate(16, 16, 0);
    std::vector<void *> ring(kRing);
    for (int i = 0; i < kRing; i++) ring[i] = core.Allocate(16, sizes[i], 0);
    char *block = nullptr, *blocker = nullptr;
    void *behind = nullptr;
    bool shaped = true;
    if (largeBlocks) {
      block = static_cast<char *>(core.Allocate(16, 2 * kMiB, 0));
      shaped = block && core.Reallocate(block, 16, 4 * kMiB, false, 0) == block;
      if (shaped) {
        blocker = static_cast<char *>(core.Allocate(16, 100, 0));
        behind = core.Allocate(16, 4 * kMiB, 0);
        shaped = blocker == block + core.UsableSize(block) + 8 && behind > blocker;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps && shaped; i++) {
      void *&slot = ring[i % kRing];
      core.Free(slot);
      slot = core.Allocate(16, sizes[kRing + i], 0);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (void *c : ring) core.Free(c);
    core.Free(behind);
    core.Free(blocker);
    core.Free(block);
    core.Free(first);
    if (!shaped) {
      state.SkipWithError("the blocks did not take their places");
      return;
    }
  }
}

// One short-string loop of a million iterations on a fresh script heap.
void Loop(benchmark::State &state, bool quickLists, const std::string &loop) {
  const char *const argv[] = {loop.c_str(), "1000000"};
  for (auto _ : state) {
    LuaRunHeap run;
    if (!LuaRunOpen(&run, quickLists)) {
      state.SkipWithError("cannot create a script state");
      return;
    }
    const bool ok = LuaRunFile(run.state, kLoops, 2, argv) == 0;
    LuaRunClose(&run);
    if (!ok) {
      state.SkipWithError(("failed: " + loop).c_str());
      return;
    }
  }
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

void Resident(benchmark::State &state, const std::vector<std::string> &command) {
  double least = 0;
  const std::string &program = command[0];
  for (auto _ : state) {
    const double mib = PeakResidentMiB(command);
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

std::vector<std::string> Command(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

const char *Lists(bool quick) { return quick ? "lists_on" : "lists_off"; }

const char *const kLoopNames[] = {"format", "tostring", "tables"};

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
  for (bool quick : {true, false})
    benchmark::RegisterBenchmark((std::string("growmoves/") + Lists(quick)).c_str(), Moves, quick, false)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("growmoves_direct/lists_on", Moves, true, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (bool quick : {true, false})
    benchmark::RegisterBenchmark((std::string("room_growth/") + Lists(quick)).c_str(), RoomGrowth, quick)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  for (const auto &[name, quick, large] : {std::tuple("ring_beside_room/lists_on", true, true),
                                           std::tuple("ring_beside_room/lists_off", false, true),
                                           std::tuple("ring_beside_room/no_large_block", true, false)})
    benchmark::RegisterBenchmark(name, RingBesideRoom, quick, large)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  const std::string luarun = Directory(argv[0]) + "/../tools/luarun/luarun";
  const std::vector<std::string> growBehind = {kScript, "1", std::to_string(kKept)};
  benchmark::RegisterBenchmark("resident/luarun", Resident, Command(luarun, growBehind))
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("resident/lua5.1", Resident, Command("/usr/bin/lua5.1", growBehind))
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  for (const char *how : {"pcall", "direct"})
    benchmark::RegisterBenchmark((std::string("resident_growmoves/") + how).c_str(), Resident,
                                 Command(luarun, {kMoves, "25", how}))
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  for (const char *loop : kLoopNames)
    for (bool quick : {true, false})
      benchmark::RegisterBenchmark((std::string("speed/") + loop + "/" + Lists(quick)).c_str(), Loop, quick,
                                   std::string(loop))
          ->Iterations(1)
          ->Repetitions(5)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-8s %-10s %9s %13s %8s %21s\n", "rounds", "lists", "span MiB", "committed MB", "peak MB",
              "first 2-segment round");
  for (int rounds : {1, 200}) {
    for (bool quick : {true, false}) {
      const std::string name = "growbehind/rounds:" + std::to_string(rounds) + "/" + Lists(quick) + "/iterations:1";
      if (!reporter.counters.count(name)) continue;
      std::map<std::string, double> &c = reporter.counters[name];
      std::printf("%-8d %-10s %9.1f %13.1f %8.1f %21.0f\n", rounds, Lists(quick), c["span_MiB"], c["committed_MB"],
                  c["peak_MB"], c["first_second_segment"]);
    }
  }
  for (bool quick : {true, false}) {
    const std::string name = std::string("growbehind_sweep/") + Lists(quick) + "/iterations:1";
    if (!reporter.counters.count(name)) continue;
    std::map<std::string, double> &c = reporter.counters[name];
    std::printf("kept strings 0 to 40,000, 60 rounds, %s: %.0f of %.0f in one segment; first 2-segment round:",
                Lists(quick), c["one_segment"], c["shapes"]);
    for (int i = 0; i < int(c["shapes"]); i++) std::printf(" %.0f", c["first_" + std::to_string(i)]);
    std::printf("\n");
  }
  for (const char *name : {"growmoves/lists_on", "growmoves/lists_off", "growmoves_direct/lists_on"}) {
    const auto it = reporter.counters.find(std::string(name) + "/iterations:1");
    if (it == reporter.counters.end()) continue;
    std::map<std::string, double> &c = it->second;
    std::printf("growmoves.lua, strings of %d to %d bytes, %-26s %2.0f of %d in one segment; widest span %.1f MiB, "
                "most committed %.1f MB\n",
                kShortestString, kLongestString, name, c["one_segment"], kLongestString - kShortestString + 1,
                c["span_MiB"], c["committed_MB"]);
  }
  const double withPcall = reporter.counters["resident_growmoves/pcall/iterations:3"]["peak_resident_MiB"];
  const double direct = reporter.counters["resident_growmoves/direct/iterations:3"]["peak_resident_MiB"];
  if (withPcall > 0 && direct > 0)
    std::printf("peak resident, growmoves.lua 25: luarun %.1f MiB with the pcall, %.1f MiB without: %.2f times\n",
                withPcall, direct, withPcall / direct);
  {
    const auto on = reporter.times.find("room_growth/lists_on/iterations:1/repeats:3/manual_time");
    const auto off = reporter.times.find("room_growth/lists_off/iterations:1/repeats:3/manual_time");
    if (on != reporter.times.end() && off != reporter.times.end())
      std::printf("4,000 growths in place of a 4 MiB block, 100,000 live chunks in its room: lists on %.2f ms, "
                  "off %.2f ms\n",
                  on->second, off->second);
  }
  {
    const std::string suffix = "/iterations:1/repeats:3/manual_time";
    const auto on = reporter.times.find("ring_beside_room/lists_on" + suffix);
    const auto off = reporter.times.find("ring_beside_room/lists_off" + suffix);
    const auto alone = reporter.times.find("ring_beside_room/no_large_block" + suffix);
    if (on != reporter.times.end() && off != reporter.times.end() && alone != reporter.times.end())
      std::printf("a million steps of a ring of 1,000 chunks of 24 to 80 bytes beside a 4 MiB block that must move "
                  "and has no run to move into: lists on %.1f ms, off %.1f ms; without the large blocks %.1f ms\n",
                  on->second, off->second, alone->second);
  }
  const double ours = reporter.counters["resident/luarun/iterations:3"]["peak_resident_MiB"];
  const double theirs = reporter.counters["resident/lua5.1/iterations:3"]["peak_resident_MiB"];
  if (ours > 0 && theirs > 0)
    std::printf("peak resident, one round: luarun %.1f MiB, lua5.1 %.1f MiB: %.2f times stock Lua's\n", ours, theirs,
                ours / theirs);
  std::printf("\n%-10s %13s %14s %7s\n", "loop", "lists on ms", "lists off ms", "on/off");
  for (const char *loop : kLoopNames) {
    const std::string name = std::string("speed/") + loop + "/";
    const auto on = reporter.times.find(name + "lists_on/iterations:1/repeats:5/real_time");
    const auto off = reporter.times.find(name + "lists_off/iterations:1/repeats:5/real_time");
    if (on == reporter.times.end() || off == reporter.times.end()) continue;
    std::printf("%-10s %13.1f %14.1f %7.2f\n", loop, on->second, off->second, on->second / off->second);
  }
  std::printf("targets: one segment (16 MiB) with the lists on wherever it holds with them off; a growth costs "
              "about the same with the lists on as off; the ring beside a blocked block runs faster with the lists "
              "on than off; the lists keep their speed (on/off below 1)\n");
  std::fflush(stdout);
  return 0;
}
