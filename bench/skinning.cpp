// CPU skinning: 100,000 two-influence vertices of layout 3 (one tangent and a
// colour) through the stored-vertex run kernel (target under 2 ms on one
// core), and the same vertices through the skinning job without and with
// four morph targets touching every vertex (target: the morph path under
// twice the plain path). Two ranges of 50,000, as run counts are 16-bit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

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

// The morph path's steps over the same vertices in chunks of 256: 0 unpack,
// 1 one target's deltas, 2 the work-vertex kernel.
void MorphPathStep(benchmark::State& state) {
  Data& d = Get();
  alignas(16) static uint8_t scratch[kSkinChunk * 64];
  const int64_t step = state.range(0);
  const uint16_t runs[4] = {0, uint16_t(kSkinChunk), 0, 0};
  const uint32_t stored = kSkinStrides[kLayout].stored, output = kSkinStrides[kLayout].output;
  const frModelSkinKernel kernel = frModelSkinKernelTable[frModelSkinKernelIndex(kSkinWorkRuns, kLayout, false)];
  for (auto _ : state) {
    const uint8_t* stream = d.streams[0].data();
    bool damaged = false;
    for (uint32_t c = 0; c < kRange * kRanges / kSkinChunk; ++c) {
      if (c * kSkinChunk % kRange == 0) stream = d.streams[0].data();
      if (step == 0) frModelUnpackVertices[kLayout](scratch, d.stored.data() + size_t(c) * kSkinChunk * stored, kSkinChunk);
      if (step == 1) stream = frModelApplyMorphTarget[kLayout](scratch, kSkinChunk, stream, 0.5f, 1.0f, &damaged);
      if (step == 2) kernel(d.output.data() + size_t(c) * kSkinChunk * output, scratch, kSkinChunk, d.bones.m, nullptr, runs);
    }
    benchmark::DoNotOptimize(scratch);
  }
}
BENCHMARK(MorphPathStep)->Arg(0)->Arg(1)->Arg(2)->ArgName("step")->Unit(benchmark::kMillisecond);

// Keeps each run's CPU time per iteration: the machine may be shared, and the
// targets are for one core.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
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
  benchmark::Shutdown();
  return 0;
}
