// CPU skinning and model draw lists. Skinning: 100,000 two-influence vertices of layout 3 (one tangent and a
// colour) through the stored-vertex run kernel (target under 2 ms on one
// core), and the same vertices through the skinning job without and with
// four morph targets touching every vertex (target: the morph path under
// twice the plain path). Two ranges of 50,000, as run counts are 16-bit.
// Draw lists: 2,000 instances of a four-part model registered in one view,
// their main-pass list built and sorted by the model stage inside a real
// layer frame (target under 1 ms), timed around the build alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "res/frmodel/frModelSkin.h"
#include "res/frmodel/frModelSkinJob.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

namespace {

constexpr uint32_t kLayout = 3, kRange = 50000, kRanges = 2, kTargets = 4;

struct alignas(16) Palette {
  Matrix44 m[64];
};

struct Data {
  Palette bones;
  std::vector<uint8_t> stored, output;
  std::vector<modelsetwriter::Bytes> streams;  // one per target and range
  frModelVertexLayout layout{};
  Data() {
    std::mt19937 rng(3);
    for (Matrix44& m : bones.m)
      for (Vec4& r : m.row) r = {float(rng() % 100) / 50, float(rng() % 100) / 50, float(rng() % 100) / 50, 0};
    for (uint32_t i = 0; i < kRange * kRanges; ++i) {
      const uint8_t idx[4] = {uint8_t(rng() % 64), uint8_t(rng() % 64), 0, 0}, w[4] = {170, 85, 0, 0};
      const uint16_t halves[4] = {0x3C00, 0x3800, 0xB800, 0x3C00};
      const uint32_t tangents[2] = {uint32_t(rng()), 0};
      const modelsetwriter::Bytes v = modelsetwriter::StoredVertex(kLayout, idx, w, halves, rng(), tangents, rng());
      stored.insert(stored.end(), v.begin(), v.end());
    }
    output.resize(size_t(kSkinStrides[kLayout].output) * kRange * kRanges);
    modelsetwriter::DeltaRecord r;
    r.x = 5, r.y = -3, r.z = 2;
    for (uint32_t s = 0; s < kTargets * kRanges; ++s) {
      modelsetwriter::Bytes stream;
      for (uint32_t left = kRange; left > 0;) {
        const uint32_t n = left < kSkinChunk ? left : kSkinChunk;
        const modelsetwriter::Bytes b = modelsetwriter::DeltaBlock(std::vector<modelsetwriter::DeltaRecord>(n, r), 0, true);
        stream.insert(stream.end(), b.begin(), b.end());
        left -= n;
      }
      streams.push_back(std::move(stream));
    }
    layout.skinLayout = kLayout;
  }
};
Data& Get() {
  static Data data;
  return data;
}

void Kernel(benchmark::State& state) {
  Data& d = Get();
  const uint16_t runs[4] = {0, uint16_t(kRange), 0, 0};
  const frModelSkinKernel kernel = frModelSkinKernelTable[frModelSkinKernelIndex(kSkinStoredRuns, kLayout, false)];
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRanges; ++r)
      kernel(d.output.data() + size_t(r) * kRange * kSkinStrides[kLayout].output,
             d.stored.data() + size_t(r) * kRange * kSkinStrides[kLayout].stored, kRange, d.bones.m, nullptr, runs);
    benchmark::DoNotOptimize(d.output.data());
  }
}
BENCHMARK(Kernel)->Unit(benchmark::kMillisecond);

void Job(benchmark::State& state) {
  Data& d = Get();
  const uint32_t targets = uint32_t(state.range(0));
  alignas(16) uint8_t record[frModelSkinJob::PayloadBytes(kTargets)];
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRanges; ++r) {
      auto* job = reinterpret_cast<frModelSkinJob*>(record);
      *job = frModelSkinJob{d.output.data() + size_t(r) * kRange * kSkinStrides[kLayout].output,
                            d.stored.data() + size_t(r) * kRange * kSkinStrides[kLayout].stored,
                            d.bones.m,
                            nullptr,
                            &d.layout,
                            kRange,
                            targets,
                            1.0f,
                            {0, uint16_t(kRange), 0, 0},
                            0};
      for (uint32_t t = 0; t < targets; ++t) job->Morphs()[t] = {d.streams[r * kTargets + t].data(), 0.5f};
      frModelSkinJob::Run(job);
    }
    benchmark::DoNotOptimize(d.output.data());
  }
}
BENCHMARK(Job)->Arg(0)->Arg(kTargets)->ArgName("targets")->Unit(benchmark::kMillisecond);

// The morph path's steps over the same vertices, chunked per range as the job
// chunks them (195 chunks of 256 and one of 80 a range): 0 unpack, 1 one
// target's deltas, 2 the work-vertex kernel.
void MorphPathStep(benchmark::State& state) {
  Data& d = Get();
  alignas(16) static uint8_t scratch[kSkinChunk * 64];
  const int64_t step = state.range(0);
  const uint32_t stored = kSkinStrides[kLayout].stored, output = kSkinStrides[kLayout].output;
  const frModelSkinKernel kernel = frModelSkinKernelTable[frModelSkinKernelIndex(kSkinWorkRuns, kLayout, false)];
  bool damaged = false;
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRanges; ++r) {
      const uint8_t* stream = d.streams[r * kTargets].data();
      for (uint32_t at = 0; at < kRange; at += kSkinChunk) {
        const uint32_t n = kRange - at < kSkinChunk ? kRange - at : kSkinChunk;
        const size_t first = size_t(r) * kRange + at;
        const uint16_t runs[4] = {0, uint16_t(n), 0, 0};
        if (step == 0) frModelUnpackVertices[kLayout](scratch, d.stored.data() + first * stored, n);
        if (step == 1) stream = frModelApplyMorphTarget[kLayout](scratch, n, stream, 0.5f, 1.0f, &damaged);
        if (step == 2) kernel(d.output.data() + first * output, scratch, n, d.bones.m, nullptr, runs);
      }
    }
    benchmark::DoNotOptimize(scratch);
  }
  if (damaged) state.SkipWithError("a delta stream was walked past its blocks");
}
BENCHMARK(MorphPathStep)->Arg(0)->Arg(1)->Arg(2)->ArgName("step")->Unit(benchmark::kMillisecond);

// ---- draw lists ----

constexpr uint32_t kDrawInstances = 2000, kDrawParts = 4;

class DrawObserver final : public fFragmentRenderObserver {
 public:
  void ViewDrawn(fFragmentView* view) override {
    for (frModelInstance* i : *instances) frModelInstance::AddToDrawList(renderer, view, i, 0, ~0u);
  }
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
  frModelRenderer* renderer = nullptr;
  std::vector<frModelInstance*>* instances = nullptr;
};

// Builds the view's main-pass list in the frame's run and times that alone.
class DrawGraph final : public fFragmentRenderGraph {
 public:
  explicit DrawGraph(fFragmentRenderLayer* layer) : fFragmentRenderGraph(layer), m_layer(layer) {}
  void Prepare() override {
    fFragmentRenderGraph::Prepare();
    if (view) view->SetDrawn(true);
  }
  void Run() override {
    const auto start = std::chrono::steady_clock::now();
    m_layer->BeginPassDraw(view, m_layer->Pass(kFragmentPassMain));
    packets = 0;
    for (frModelDrawPacket* p = renderer->PendingPackets(); p; p = p->Next()) ++packets;
    m_layer->EndPassDraw();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  fFragmentView* view = nullptr;
  frModelRenderer* renderer = nullptr;
  uint32_t packets = 0;
  double seconds = 0;

 private:
  fFragmentRenderLayer* m_layer;
};

void DrawList(benchmark::State& state) {
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  InitSharedNameTable();
  std::vector<void*> blocks;
  auto zeroed = [&](size_t bytes) {
    void* p = MemAllocAligned(16, bytes, 0);
    if (!p) std::abort();
    std::memset(p, 0, bytes);
    blocks.push_back(p);
    return p;
  };
  auto* model = static_cast<frModelData*>(zeroed(sizeof(frModelData)));
  model->set = static_cast<frModelSetData*>(zeroed(sizeof(frModelSetData)));
  model->lodCount = 1;
  auto* lod = static_cast<frModelLod*>(zeroed(sizeof(frModelLod)));
  lod->stream = kModelLodLoaded;
  lod->partEnd = kDrawParts;
  model->lods = lod;
  model->partCount = model->drawEntryCount = kDrawParts;
  model->materialCount = 2;
  model->materials = static_cast<frModelMaterialSlot*>(zeroed(2 * sizeof(frModelMaterialSlot)));
  auto* parts = static_cast<frModelPart*>(zeroed(kDrawParts * sizeof(frModelPart)));
  auto* entries = static_cast<frModelDrawEntry*>(zeroed(kDrawParts * sizeof(frModelDrawEntry)));
  for (uint32_t p = 0; p < kDrawParts; ++p) {
    parts[p].flags = uint16_t(p & 1 ? 4 : 0);  // two layouts
    parts[p].lodMask = 1;
    parts[p].layout = frModelFindVertexLayout(nullptr, parts[p].flags, nullptr);
    entries[p] = {uint16_t(p >> 1), uint16_t(p)};  // two materials
  }
  model->parts = parts;
  model->drawEntries = entries;

  DrawObserver observer;
  auto* layer = new fFragmentRenderLayer(&observer, nullptr, nullptr, "EffectsBinary\\", "EffectsBinary\\Effects.arc", 0, 4, 0);
  auto* graph = new DrawGraph(layer);
  layer->AddGraph(graph);
  auto* renderer = new frModelRenderer(layer);
  graph->view = new fFragmentView(graph);
  graph->renderer = renderer;
  fFragmentPass* pass = layer->Pass(kFragmentPassMain);
  fFragmentMaterialInstance* materials[2];
  for (uint32_t m = 0; m < 2; ++m) {
    materials[m] = new fFragmentMaterialInstance(layer);
    materials[m]->SetBinding(kFragmentPassMain, new fFragmentPassBinding(pass->Bucket(m ? kBucketOpaquePost : kBucketOpaque)));
  }
  fFragmentPassClient* clients[2] = {new fFragmentPassClient(layer, kFragmentPassMain),
                                     new fFragmentPassClient(layer, kFragmentPassMain)};
  std::vector<frModelInstance*> instances;
  for (uint32_t i = 0; i < kDrawInstances; ++i) {
    auto* instance = new frModelInstance(renderer, nullptr, model, nullptr, 0);
    instance->materials = RenderBindingBlock::Create(2);
    for (uint32_t m = 0; m < 2; ++m) instance->materials->Set(m, materials[m]);
    instance->SetTextureOverride(kFragmentPassMain, clients[i & 1]);
    instances.push_back(instance);
  }
  observer.renderer = renderer;
  observer.instances = &instances;

  for (auto _ : state) {
    layer->EndFrame();
    layer->RunFrame();
    state.SetIterationTime(graph->seconds);
  }
  if (graph->packets != kDrawInstances * kDrawParts) state.SkipWithError("the list is not one packet per part");
  state.counters["packets"] = graph->packets;

  for (frModelInstance* i : instances) delete i;
  for (fFragmentMaterialInstance* m : materials) m->Release();
  for (fFragmentPassClient* c : clients) c->Release();
  delete graph->view;
  delete renderer;
  layer->RemoveGraph(graph);
  delete graph;
  delete layer;
  frModelClearVertexLayouts();
  for (void* b : blocks) MemFree(b);
  ReleaseSharedNameTable();
}
BENCHMARK(DrawList)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps each run's CPU time per iteration: the machine may be shared, and the
// targets are for one core.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration)
        times[r.benchmark_name()] = r.benchmark_name().find("manual_time") != std::string::npos ? r.GetAdjustedRealTime()
                                                                                               : r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double kernel = reporter.times["Kernel"], plain = reporter.times["Job/targets:0"],
               morph = reporter.times["Job/targets:4"];
  if (kernel > 0) std::printf("100,000 vertices of layout 3: %.3f ms of CPU time (target under 2 ms)\n", kernel);
  if (plain > 0) std::printf("morph path with 4 targets: %.2f x the plain path (target under 2)\n", morph / plain);
  const double list = reporter.times["DrawList/manual_time"];
  if (list > 0) std::printf("draw list of 2,000 instances of 4 parts: %.3f ms (target under 1 ms)\n", list);
  benchmark::Shutdown();
  return 0;
}
