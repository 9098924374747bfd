// Script benchmarks: each script of bench/lua/ runs as a whole process under
// our core (the luarun tool) and under two peers on the same machine: Debian's
// stock lua5.1 interpreter, and LuaJIT with its compiler off (`luajit -joff`,
// its interpreter alone). The ratios of the fastest run times, less each
// interpreter's start-up, are printed side by side at the end (below 1: our
// core is faster). The vector3 n-body runs on our core only and is compared
// with the table n-body on the peers. The short-string loops are one script
// that runs the loop its first argument names.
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
  const char *file;      // in bench/lua/, without ".lua"
  const char *peerName;  // the benchmark whose run the peers make for comparison
  const char *argument;  // sized so that stock lua5.1 runs for about half a second or more
};

const Script kScripts[] = {
    {"empty", "empty", "empty", ""},  // start-up, taken off every other figure
    {"fib", "fib", "fib", "35"},
    {"binarytrees", "binarytrees", "binarytrees", "14"},
    {"nbody_tables", "nbody_tables", "nbody_tables", "250000"},
    {"nbody_vector3", "nbody_vector3", "nbody_tables", "250000"},
    {"spectralnorm", "spectralnorm", "spectralnorm", "500"},
    {"strings", "strings", "strings", "200000"},
    {"sort", "sort", "sort", "800000"},
    {"short_format", "shortstrings", "short_format", "format 2000000"},
    {"short_tostring", "shortstrings", "short_tostring", "tostring 2000000"},
    {"short_sub", "shortstrings", "short_sub", "sub 2000000"},
    {"short_rep", "shortstrings", "short_rep", "rep 2000000"},
    {"short_concat", "shortstrings", "short_concat", "concat 2000000"},
    {"short_numcat", "shortstrings", "short_numcat", "numcat 2000000"},  // "k" .. i
    {"short_tables", "shortstrings", "short_tables", "tables 2000000"},
};

struct Peer {
  const char *name;     // in benchmark names and the table
  const char *program;  // absent: the peer is left out
  const char *options;
};

const Peer kPeers[] = {
    {"lua5.1", "/usr/bin/lua5.1", ""},
    {"luajit", "/usr/bin/luajit", "-joff"},
};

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
std::string ScriptRun(const Script &s) { return ScriptPath(s.file) + " " + s.argument; }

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
  std::vector<const Peer *> peers;
  for (const Peer &p : kPeers) {
    std::string command = std::string(p.program) + " " + p.options + " ";
    if (std::system((command + "-e '' 2>/dev/null").c_str()) == 0)
      peers.push_back(&p);
    else
      std::printf("%s not found: no %s column (install the %s package)\n", p.program, p.name, p.name);
  }
  for (const Script &s : kScripts) {
    Register(std::string(s.name) + "/ours", luarun + " " + ScriptRun(s));
    if (std::string(s.name) != s.peerName) continue;
    for (const Peer *p : peers)
      Register(std::string(s.name) + "/" + p->name,
               std::string(p->program) + " " + p->options + " " + ScriptRun(s));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (peers.empty()) {
    std::printf("\nno peer interpreter found: no ratios\n");
    std::fflush(stdout);
    return 0;
  }
  double oursStartup = gMilliseconds["empty/ours"];
  std::printf("\nstart-up: ours %.1f ms", oursStartup);
  for (const Peer *p : peers) std::printf(", %s %.1f ms", p->name, gMilliseconds[std::string("empty/") + p->name]);
  std::printf("; taken off the figures below\n");
  std::printf("%-16s %-16s %10s", "ours", "peer script", "ours ms");
  for (const Peer *p : peers) std::printf(" %10s", (std::string(p->name) + " ms").c_str());
  for (const Peer *p : peers) std::printf(" %10s", (std::string("/") + p->name).c_str());
  std::printf("\n");
  for (const Script &s : kScripts) {
    if (std::string(s.name) == "empty") continue;
    double ours = gMilliseconds[std::string(s.name) + "/ours"] - oursStartup;
    std::vector<double> theirs;
    for (const Peer *p : peers)
      theirs.push_back(gMilliseconds[std::string(s.peerName) + "/" + p->name] -
                       gMilliseconds[std::string("empty/") + p->name]);
    std::printf("%-16s %-16s %10.1f", s.name, s.peerName, ours);
    for (double t : theirs) std::printf(" %10.1f", t);
    for (double t : theirs) {
      if (ours > 0 && t > 0)
        std::printf(" %10.2f", ours / t);
      else
        std::printf(" %10s", "-");
    }
    std::printf("\n");
  }
  std::printf("targets: against lua5.1, every ratio of a script with itself <= 0.83 (1.2 times faster) and "
              "nbody_vector3 / nbody_tables <= 0.33; against luajit -joff, within 1.5\n");
  std::fflush(stdout);  // the table must be out even if something fails during exit
  return 0;
}
