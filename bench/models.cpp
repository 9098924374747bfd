// Model-set fix-up: a synthetic set of 5,000 models (about 10 MiB: material
// slots, LODs, draw entries, parts over three vertex layouts, capsules, a
// sphere and a 16-bone skeleton each) read into its main block, then checked
// and fixed up in place (target under 20 ms on one core). The set loads
// through the builder and its load record, as a part's build loads it;
// reading the blocks and releasing the set are outside the timing.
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

// The set's loader with the clock running only while block 1 is fixed up.
class TimedFixUp final : public fResDataLoader {
 public:
  TimedFixUp(fResDataLoader* loader, benchmark::State& state) : m_loader(loader), m_state(state) {}
  ~TimedFixUp() override { delete m_loader; }
  bool PrepareRequest(uint32_t size, uint32_t value) override { return Loader()->PrepareRequest(size, value); }
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) override {
    return Loader()->ReadEntry(stream, size, value);
  }
  void ReleaseBlock(uint32_t value) override { Loader()->ReleaseBlock(value); }
  void Build(uint32_t value) override {
    if (value == 1) m_state.ResumeTiming();
    Loader()->Build(value);
    if (value == 1) m_state.PauseTiming();
    if (m_loader->TakeBuildFailure()) BuildFails();
  }
  void ReleaseEntry(uint32_t value) override { Loader()->ReleaseEntry(value); }

 private:
  // The loader sees the load record the builder handed this one.
  fResDataLoader* Loader() {
    m_loader->m_load = m_load;
    return m_loader;
  }
  fResDataLoader* m_loader;
  benchmark::State& m_state;
};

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
  auto loader = [&] {
    auto* l = static_cast<fResDataLoader*>(type->CreateResourceObjectInContext("bench", set));
    l->m_held = {reinterpret_cast<const uint8_t*>(set), sizeof(frModelSetData)};
    return l;
  };
  const fResEntryValue entries[] = {{0, uint32_t(w.block0.size())}, {1, uint32_t(w.block1.size())}};
  std::vector<uint8_t> blocks = w.block0;
  blocks.insert(blocks.end(), w.block1.begin(), w.block1.end());
  bool loaded = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(static_cast<void*>(set), w.header.data(), 24);
    fResBytesStream stream(blocks.data(), blocks.size());
    fResLoadRecord* load = fResLoadAlone(new TimedFixUp(loader(), state), type, set, entries, 2, stream);
    loaded &= load && load->state == kResLoadBuilt && set->models.Get() != nullptr;
    fResReleaseAlone(loader(), entries, load);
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
