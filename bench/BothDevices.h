// Cases run on both Direct3D 9 devices, the software one and the OpenGL one
// (llvmpipe where the machine has no graphics driver), with one thread and
// with every core. llvmpipe reads LP_NUM_THREADS once, when the process first
// opens its EGL display, and the display stays open, so the thread count
// cannot change between cases: a run is two processes. The first sets
// LP_NUM_THREADS=0 (llvmpipe draws on the calling thread, as the software
// device does with one worker) and runs the one-thread cases; it then starts
// itself again with LP_NUM_THREADS at the core count for the every-core cases,
// whose figures come back through a file to be printed beside the first's.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/d3d9gl/glChoice.h"
#include "platform/d3d9gl/glStats.h"
#include "platform/os/osThread.h"

namespace bothdevices {

constexpr const char* kGroupVariable = "BENCH_DEVICES_GROUP";  // "all" in the every-core process
constexpr const char* kOutVariable = "BENCH_DEVICES_OUT";

// True in the process that runs the every-core cases.
inline bool EveryCoreProcess() {
  const char* group = std::getenv(kGroupVariable);
  return group && std::strcmp(group, "all") == 0;
}

// The worker count of the process's cases: 1, or 0 for every core.
inline unsigned GroupWorkers() { return EveryCoreProcess() ? 0 : 1; }

// The cores the software device uses for "every core" (the process's affinity).
inline unsigned Cores() {
  d3d9SetWorkerCount(0);
  return d3d9WorkerCount();
}

// Sets the software device's workers for a case: its argument (0 for every
// core), or one on the OpenGL device, whose threads are llvmpipe's. Returns
// the threads that draw.
inline unsigned UseThreads(int64_t workers, bool gl) {
  const unsigned llvmpipe = gl && EveryCoreProcess() ? Cores() : 1;
  d3d9SetWorkerCount(gl ? 1 : unsigned(workers));
  return gl ? llvmpipe : d3d9WorkerCount();
}

// The program's arguments as given, for the second process (the benchmark
// library takes its own out of argv).
inline std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// The processors the program started on: the game pins its main thread, and a
// process started from that thread would inherit the pin.
inline uint32_t& StartMask() {
  static uint32_t mask = 0;
  return mask;
}

// Keeps the arguments, sets llvmpipe's thread count for this process and
// makes its threads; call first in main, before any GL context.
inline void Start(int argc, char** argv) {
  Arguments().assign(argv, argv + argc);
  StartMask() = os::GetCurrentThreadAffinityMask();
  const std::string threads = EveryCoreProcess() ? std::to_string(Cores()) : "0";
  setenv("LP_NUM_THREADS", threads.c_str(), 1);
  unsetenv("QUENDRICK_D3D9_DEVICE");  // each case chooses its device
  // llvmpipe makes its threads with the first context, on the processors of
  // the thread that makes it, and keeps them: one now, before a game pins the
  // main thread to one core.
  d3d9glChooseDevice("opengl");
  d3d9glChooseDevice("software");
}

// Waits until the device has drawn everything asked of it (an event query:
// the OpenGL device queues its work until the driver flushes).
inline void Wait(IDirect3DDevice9* device) {
  IDirect3DQuery9* query = nullptr;
  if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || !query) return;
  query->Issue(D3DISSUE_END);
  while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  query->Release();
}

// Per-iteration GL work as counters, from two readings around the timed loop.
inline void ReportGLWork(benchmark::State& state, const glWorkCounts& before) {
  const glWorkCounts work = glWorkCountsNow() - before;
  const double n = double(state.iterations() ? state.iterations() : 1);
  state.counters["gl_calls"] = double(work.Calls()) / n;
  state.counters["gl_draws"] = double(work.draws) / n;
  state.counters["gl_upload_B"] = double(work.uploadBytes) / n;
  state.counters["gl_const_B"] = double(work.constantBytes) / n;
  state.counters["gl_readback_B"] = double(work.readbackBytes) / n;
}

// Times `draw` once an iteration inside one scene, after one untimed draw (the
// programs made, and on llvmpipe compiled, before the timing); for the OpenGL
// device with the work an iteration sends as counters.
template <class Draw>
void TimeInScene(benchmark::State& state, IDirect3DDevice9* device, bool gl, const Draw& draw) {
  device->BeginScene();
  draw();
  const glWorkCounts work = glWorkCountsNow();
  for (auto _ : state) draw();
  device->EndScene();
  if (gl) ReportGLWork(state, work);
}

// Runs the benchmarks of this process; in the first process then starts the
// every-core one and merges its figures into `reporter`. Returns false in the
// every-core process (whose caller only reports and exits).
inline bool RunGroups(RatioReporter& reporter) {
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (EveryCoreProcess()) {
    if (const char* out = std::getenv(kOutVariable)) {
      std::ofstream file(out);
      for (const auto& [name, time] : reporter.times) file << "T\t" << name << '\t' << time << '\n';
      for (const auto& [name, counters] : reporter.counters)
        for (const auto& [key, value] : counters) file << "C\t" << name << '\t' << key << '\t' << value << '\n';
    }
    return false;
  }
  const std::string out = "/tmp/bench-devices-" + std::to_string(getpid()) + ".txt";
  setenv(kGroupVariable, "all", 1);
  setenv(kOutVariable, out.c_str(), 1);
  std::fflush(stdout);
  // The same program with the same arguments, each quoted for the shell.
  char exe[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return true;
  std::string command;
  for (size_t i = 0; i < Arguments().size(); ++i) {
    std::string arg = i ? Arguments()[i] : std::string(exe, size_t(length));
    for (size_t at = 0; (at = arg.find('\'', at)) != std::string::npos; at += 4) arg.replace(at, 1, "'\\''");
    command += (i ? " '" : "'") + arg + "'";
  }
  std::printf("\n---- every core (software: one drawing thread a core; llvmpipe: LP_NUM_THREADS=%u) ----\n", Cores());
  std::fflush(stdout);
  const uint32_t pinned = StartMask() ? os::SetCurrentThreadAffinityMask(StartMask()) : 0;
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the every-core run failed\n");
  if (pinned) os::SetCurrentThreadAffinityMask(pinned);
  unsetenv(kGroupVariable);
  unsetenv(kOutVariable);
  std::ifstream file(out);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind, name, key;
    double value = 0;
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    if (kind == "C") std::getline(fields, key, '\t');
    if (!(fields >> value)) continue;
    if (kind == "T") reporter.times[name] = value;
    if (kind == "C") reporter.counters[name][key] = value;
  }
  std::remove(out.c_str());
  return true;
}

// "<case> software", "<case> opengl": `a` over `b` with the summary's words.
inline void PrintRatio(const RatioReporter& reporter, const std::string& software, const std::string& opengl,
                       const char* label) {
  const auto s = reporter.times.find(software), g = reporter.times.find(opengl);
  if (s == reporter.times.end() || g == reporter.times.end() || s->second <= 0 || g->second <= 0) return;
  std::printf("    %-46s software %9.2f ms   OpenGL %9.2f ms   OpenGL %5.2fx as fast", label, s->second, g->second,
              s->second / g->second);
  const auto c = reporter.counters.find(opengl);
  if (c != reporter.counters.end() && c->second.count("gl_calls"))
    std::printf("   (GL a frame: %.0f calls, %.0f draws, %.1f KB of texture and buffer data, %.1f KB of constants)",
                c->second.at("gl_calls"), c->second.at("gl_draws"), c->second.at("gl_upload_B") / 1024.0,
                c->second.at("gl_const_B") / 1024.0);
  std::printf("\n");
}

}  // namespace bothdevices
