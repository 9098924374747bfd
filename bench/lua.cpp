// Script benchmarks: each script of bench/lua/ runs as a whole process under
// our core (the luarun tool) and under the stock lua5.1 interpreter on the
// same machine; the ratios of the fastest run times, less each interpreter's
// start-up, are printed at the end (below 1: our core is faster). The vector3
// n-body runs on our core only and is compared with the table n-body on stock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Script {
  const char *name;
  const char *stockName;  // the script the stock interpreter runs for comparison
};

const Script kScripts[] = {
    {"empty", "empty"},  // start-up, taken off every other figure
    {"fib", "fib"},
    {"binarytrees", "binarytrees"},
    {"nbody_tables", "nbody_tables"},
    {"nbody_vector3", "nbody_tables"},
    {"spectralnorm", "spectralnorm"},
    {"strings", "strings"},
    {"sort", "sort"},
};

const char kStock[] = "/usr/bin/lua5.1";

std::string Directory(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The scripts sit beside this file; a relative __FILE__ is relative to the
// build directory, the parent of the one that holds this program.
std::string gScriptDir;

void FindScripts(const char *argv0) {
  std::string here = Directory(__FILE__);
  gScriptDir = (here[0] == '/' ? here : Directory(argv0) + "/../" + here) + "/lua/";
}

std::string ScriptPath(const char *name) { return gScriptDir + name + ".lua"; }

// Fastest run of each registered benchmark in milliseconds, for the ratio
// table: the minimum is the figure least disturbed by other work on the machine.
std::map<std::string, double> gMilliseconds;

void RunProcess(benchmark::State &state, const std::string &key, const std::string &command) {
  double fastest = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (fastest == 0 || ms < fastest) fastest = ms;
  }
  gMilliseconds[key] = fastest;
}

void Register(const std::string &key, const std::string &command) {
  benchmark::RegisterBenchmark(key.c_str(), [key, command](benchmark::State &st) { RunProcess(st, key, command); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

}  // namespace

int main(int argc, char **argv) {
  std::string luarun = Directory(argv[0]) + "/../tools/luarun/luarun";
  FindScripts(argv[0]);
  bool haveStock = std::system((std::string(kStock) + " -e '' 2>/dev/null").c_str()) == 0;
  for (const Script &s : kScripts) {
    Register(std::string(s.name) + "/ours", luarun + " " + ScriptPath(s.name));
    if (haveStock && std::string(s.name) == s.stockName)
      Register(std::string(s.name) + "/stock", std::string(kStock) + " " + ScriptPath(s.name));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!haveStock) {
    std::printf("\n%s not found: no ratios (install the i386 lua5.1 package)\n", kStock);
    std::fflush(stdout);
    return 0;
  }
  double oursStartup = gMilliseconds["empty/ours"];
  double stockStartup = gMilliseconds["empty/stock"];
  std::printf("\nstart-up: ours %.1f ms, stock %.1f ms; taken off the figures below\n", oursStartup, stockStartup);
  std::printf("%-16s %-16s %10s %10s %8s\n", "ours", "stock", "ours ms", "stock ms", "ratio");
  for (const Script &s : kScripts) {
    if (std::string(s.name) == "empty") continue;
    double ours = gMilliseconds[std::string(s.name) + "/ours"] - oursStartup;
    double stock = gMilliseconds[std::string(s.stockName) + "/stock"] - stockStartup;
    if (ours > 0 && stock > 0)
      std::printf("%-16s %-16s %10.1f %10.1f %8.2f\n", s.name, s.stockName, ours, stock, ours / stock);
  }
  std::printf("targets: every ratio of a script with itself <= 1; nbody_vector3 / nbody_tables <= 0.5\n");
  std::fflush(stdout);  // the table must be out even if something fails during exit
  return 0;
}
