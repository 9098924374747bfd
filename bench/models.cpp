// Model-set fix-up: a synthetic set of 5,000 models (about 10 MiB: material
// slots, LODs, draw entries, parts over three vertex layouts, capsules, a
// sphere and a 16-bone skeleton each) read into its main block, then checked
// and fixed up in place (target under 20 ms on one core). Reading the blocks
// and releasing the set are outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/frmodel/frModelData.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

namespace {

using namespace modelsetwriter;

constexpr uint32_t kModels = 5000;

Written MakeSet() {
  ModelSet set;
  set.declarations = {{{"texcoord", 11}}, {{"texcoord", 11}, {"colour", 59}}};
  set.streams = {Stream{{}, 0, 0}};
  animwriter::Skeleton skeleton;
  for (uint32_t b = 0; b < 16; ++b) skeleton.bones.push_back({"bone" + std::to_string(b), uint8_t(b ? b - 1 : 255)});
  skeleton.groups = {{"face", {"smile", "blink"}}};
  skeleton.visibility = {"hat"};
  for (uint32_t i = 0; i < kModels; ++i) {
    Model m;
    m.name = "model" + std::to_string(i);
    m.slots = {{"stone"}, {"wood", 0, 1}};
    m.alternatives = {0};
    m.lods = {{0, 16, 0, 3}, {0, 8, 3, 4}};
    m.draws = {{0, 0}, {1, 1}, {0, 2}, {1, 2}};
    Part p;
    m.parts = {p, p, p};
    m.parts[1].flags = 0b00110, m.parts[1].declaration = 1;
    m.parts[2].flags = 0b11010;
    m.capsules = 2, m.spheres = 1;
    m.skeleton = skeleton;
    set.models.push_back(m);
  }
  return Write(set);
}

void BM_FixUpModelSet(benchmark::State& state) {
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  f3dSystem* system = f3dSystem::Create();
  f3dDeviceParams p{};
  p.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  p.width = p.displayWidth = 16;
  p.height = p.displayHeight = 16;
  p.windowed = 1;
  f3dDevice* device = system ? system->CreateDevice(0, nullptr, p, nullptr, false) : nullptr;
  if (!device) std::abort();
  InitSharedNameTable();
  fResInitialise();
  frModelInit(device);
  const Written w = MakeSet();
  auto* set = static_cast<frModelSetData*>(MemAlloc(sizeof(frModelSetData)));
  fResType* type = fResKitTypeGet(kResTypeModelSet2);
  bool loaded = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(static_cast<void*>(set), w.header.data(), 24);
    auto* loader = static_cast<fResDataLoader*>(type->CreateResourceObjectInContext("bench", set));
    loader->m_held = {reinterpret_cast<const uint8_t*>(set), sizeof(frModelSetData)};
    fResBytesStream names(w.block0.data(), w.block0.size()), main(w.block1.data(), w.block1.size());
    loader->PrepareRequest(uint32_t(w.block0.size()), 0);
    loader->ReadEntry(names, uint32_t(w.block0.size()), 0);
    loader->Build(0);
    loader->PrepareRequest(uint32_t(w.block1.size()), 1);
    loader->ReadEntry(main, uint32_t(w.block1.size()), 1);
    state.ResumeTiming();
    loader->Build(1);
    state.PauseTiming();
    loaded &= set->models.Get() != nullptr;
    loader->ReleaseEntry(1);
    loader->ReleaseEntry(0);
    delete loader;
    state.ResumeTiming();
  }
  if (!loaded) state.SkipWithError("the set did not load");
  state.counters["MiB"] = double(w.block1.size()) / (1024.0 * 1024.0);
  MemFree(set);
  frModelShutdown();
  fResShutdown();
  ReleaseSharedNameTable();
  device->Release();
  system->Release();
}
BENCHMARK(BM_FixUpModelSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
