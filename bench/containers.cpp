// The kit's hash map and interned-name table against std::unordered_map on
// game-like names (bones, resources, sounds): insert, lookup and erase of the
// same key set. After the run, the kit / std time ratio of each pair is
// printed (below 1 means the kit container is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fName.h"

namespace {

constexpr int kKeys = 2048;

std::vector<std::string> MakeNames() {
  static const char* parts[] = {"Bip01_Spine", "Bip01_L_Hand", "Bip01_R_Foot", "textures\\level", "sfx_explosion",
                                "models\\props\\crate", "Effects\\Water", "gui_button", "Music_Theme", "Particle_Smoke"};
  std::vector<std::string> names;
  for (int i = 0; i < kKeys; ++i)
    names.push_back(std::string(parts[i % 10]) + "_" + std::to_string(i / 10) + (i % 3 ? ".tex" : ""));
  return names;
}

const std::vector<std::string>& Names() {
  static std::vector<std::string> names = MakeNames();
  return names;
}

const std::vector<fString>& KitNames() {
  static std::vector<fString> keys = [] {
    std::vector<fString> k;
    for (const std::string& n : Names()) k.emplace_back(n.c_str());
    return k;
  }();
  return keys;
}

void BM_HashMapInsert_Kit(benchmark::State& state) {
  for (auto _ : state) {
    HashMap<fString, uint32_t> map;
    uint32_t i = 0;
    for (const fString& k : KitNames()) *map.FindOrInsert(k) = i++;
    benchmark::DoNotOptimize(map.Count());
  }
}
void BM_HashMapInsert_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, uint32_t> map;
    uint32_t i = 0;
    for (const std::string& k : Names()) map[k] = i++;
    benchmark::DoNotOptimize(map.size());
  }
}

void BM_HashMapLookup_Kit(benchmark::State& state) {
  HashMap<fString, uint32_t> map;
  for (const fString& k : KitNames()) map.Insert(k, 1);
  // Probes are separate strings (no shared block), as when a name is read from data.
  std::vector<fString> probes;
  for (const std::string& n : Names()) probes.emplace_back(n.c_str());
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const fString& k : probes) sum += *map.Find(k);
    benchmark::DoNotOptimize(sum);
  }
}
void BM_HashMapLookup_Std(benchmark::State& state) {
  std::unordered_map<std::string, uint32_t> map;
  for (const std::string& k : Names()) map[k] = 1;
  std::vector<std::string> probes(Names());
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const std::string& k : probes) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_HashMapErase_Kit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* map = new HashMap<fString, uint32_t>();
    for (const fString& k : KitNames()) map->Insert(k, 1);
    state.ResumeTiming();
    for (const fString& k : KitNames()) map->Erase(k);
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
}
void BM_HashMapErase_Std(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* map = new std::unordered_map<std::string, uint32_t>();
    for (const std::string& k : Names()) (*map)[k] = 1;
    state.ResumeTiming();
    for (const std::string& k : Names()) map->erase(k);
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
}

// Interning folds case, so the std side stores lower-cased keys with a count.
std::string Lower(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

void BM_NameInsert_Kit(benchmark::State& state) {
  for (auto _ : state) {
    fNameTable table(131072, 1024, false);
    for (const std::string& n : Names()) benchmark::DoNotOptimize(table.Intern(n.c_str(), table.Hash(n.c_str()), false));
  }
}
void BM_NameInsert_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<std::string, int32_t> map(1024);
    for (const std::string& n : Names()) ++map[Lower(n)];
    benchmark::DoNotOptimize(map.size());
  }
}

void BM_NameLookup_Kit(benchmark::State& state) {
  fNameTable table(131072, 1024, false);
  for (const std::string& n : Names()) table.Intern(n.c_str(), table.Hash(n.c_str()), false);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const std::string& n : Names()) sum += table.Find(n.c_str(), table.Hash(n.c_str()));
    benchmark::DoNotOptimize(sum);
  }
}
void BM_NameLookup_Std(benchmark::State& state) {
  std::unordered_map<std::string, int32_t> map(1024);
  for (const std::string& n : Names()) ++map[Lower(n)];
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const std::string& n : Names()) sum += map.find(Lower(n))->second;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_NameErase_Kit(benchmark::State& state) {
  fNameTable table(131072, 1024, false);
  std::vector<fName> handles(Names().size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < Names().size(); ++i)
      handles[i] = table.Intern(Names()[i].c_str(), table.Hash(Names()[i].c_str()), false);
    state.ResumeTiming();
    for (fName h : handles) table.Release(h);
  }
}
void BM_NameErase_Std(benchmark::State& state) {
  std::unordered_map<std::string, int32_t> map(1024);
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& n : Names()) ++map[Lower(n)];
    state.ResumeTiming();
    for (const std::string& n : Names()) {
      auto it = map.find(Lower(n));
      if (--it->second == 0) map.erase(it);
    }
  }
}

BENCHMARK(BM_HashMapInsert_Kit);
BENCHMARK(BM_HashMapInsert_Std);
BENCHMARK(BM_HashMapLookup_Kit);
BENCHMARK(BM_HashMapLookup_Std);
BENCHMARK(BM_HashMapErase_Kit);
BENCHMARK(BM_HashMapErase_Std);
BENCHMARK(BM_NameInsert_Kit);
BENCHMARK(BM_NameInsert_Std);
BENCHMARK(BM_NameLookup_Kit);
BENCHMARK(BM_NameLookup_Std);
BENCHMARK(BM_NameErase_Kit);
BENCHMARK(BM_NameErase_Std);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nkit / std time ratio (below 1: kit faster)\n");
  for (const auto& [name, t] : reporter.times) {
    auto at = name.rfind("_Kit");
    if (at == std::string::npos) continue;
    auto other = reporter.times.find(name.substr(0, at) + "_Std");
    if (other != reporter.times.end() && other->second > 0)
      std::printf("  %-24s %.2f\n", name.substr(3, at - 3).c_str(), t / other->second);
  }
  benchmark::Shutdown();
  return 0;
}
