// Cloth: one frame of a soft part with 2,000 simulated particles (a 40 x 50
// sheet under a row of 40 animated ones), 6,000 constraints in two grouped
// sets, 4 iterations, 2 capsules and 3 spheres, 3 steps and the 2,040 output
// vertices. Target: under 1 ms a frame on one core, and at least 2x the
// scalar reference's speed in the same run (printed at the end).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/fMemory.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelSoftState.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

namespace {

using namespace modelsetwriter;

constexpr int kColumns = 40, kRows = 51;  // row 0 animated
constexpr float kSpacing = 0.05f;

template <class T>
T* Kit(size_t bytes) {
  void* p = MemAllocAligned(16, bytes);
  std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

struct Sheet {
  frModelData* model;
  Sheet() {
    Cloth cloth;
    cloth.animated = kColumns;
    auto at = [](int r, int c) { return uint16_t(r * kColumns + c); };
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        ClothParticle p;
        p.position[0] = c * kSpacing, p.position[1] = -r * kSpacing;
        cloth.particles.push_back(p);
      }
    cloth.freeWeights.assign(kColumns * (kRows - 1), 0.9f);
    cloth.collisionWeights.assign(kColumns * (kRows - 1), 1.0f);
    auto link = [&](int set, uint16_t a, uint16_t b, float rest) {
      const float share = a < kColumns ? 0.0f : b < kColumns ? 1.0f : 0.5f;
      cloth.constraints[set].push_back({a, b, rest, share});
    };
    // Grouped the way a cloth tool colours its constraints: the links of one
    // colour share no particle, so a group of eight has no dependencies.
    for (int odd = 0; odd < 2; ++odd)
      for (int r = 0; r < kRows; ++r)
        for (int c = odd; c + 1 < kColumns; c += 2) link(0, at(r, c), at(r, c + 1), kSpacing);
    for (int odd = 0; odd < 2; ++odd)
      for (int r = odd; r + 1 < kRows; r += 2)
        for (int c = 0; c < kColumns; ++c) link(0, at(r, c), at(r + 1, c), kSpacing);
    const size_t diagonals = 6000 - cloth.constraints[0].size();
    for (int odd = 0; odd < 2; ++odd)
      for (int r = odd; r + 1 < kRows && cloth.constraints[1].size() < diagonals; r += 2)
        for (int c = 0; c + 1 < kColumns && cloth.constraints[1].size() < diagonals; ++c)
          link(1, at(r, c), at(r + 1, c + 1), kSpacing * 1.4142135f);
    for (int k = 0; k < 2; ++k) cloth.grouped[k] = uint32_t(cloth.constraints[k].size()) / 8 * 8;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        ClothOutput o;
        o.particle = o.o = at(r, c);
        o.b = at(r, c + 1 < kColumns ? c + 1 : c - 1);
        o.c = at(r + 1 < kRows ? r + 1 : r - 1, c);
        o.normal[2] = 254, o.tangent[1] = 254, o.tangent[3] = 254;
        cloth.outputs.push_back(o);
      }
    Stream stream;
    SoftPart part = AddCloth(stream, cloth);
    HangingClothSettings(part);
    auto* s = Kit<frModelStream>(sizeof(frModelStream));
    s->cpuBytes = uint32_t(stream.cpu.size());
    s->cpu = Kit<uint8_t>(stream.cpu.size());
    std::memcpy(s->cpu.Get(), stream.cpu.data(), stream.cpu.size());
    auto* stored = Kit<frModelSoftPart>(sizeof(frModelSoftPart));
    std::memcpy(static_cast<void*>(stored), SoftPartRecord(part).data(), 104);
    stored->stream = s;
    model = Kit<frModelData>(sizeof(frModelData));
    model->softPartCount = 1;
    model->softParts = stored;
    Bytes colliders;
    for (int i = 0; i < 2; ++i) {
      Capsule c;
      c.start[0] = -0.2f, c.start[1] = -0.6f - 0.8f * i, c.start[2] = 0.05f;
      c.radius = 0.1f, c.length = 2.4f;
      const Bytes b = CapsuleRecord(c);
      colliders.insert(colliders.end(), b.begin(), b.end());
    }
    model->capsuleCount = 2;
    model->capsules = Kit<uint8_t>(colliders.size());
    std::memcpy(model->capsules.Get(), colliders.data(), colliders.size());
    colliders.clear();
    for (int i = 0; i < 3; ++i) {
      Sphere sp;
      sp.centre[0] = 0.3f + 0.6f * i, sp.centre[1] = -1.0f, sp.centre[2] = 0.1f;
      sp.radius = 0.2f;
      const Bytes b = SphereRecord(sp);
      colliders.insert(colliders.end(), b.begin(), b.end());
    }
    model->sphereCount = 3;
    model->spheres = Kit<uint8_t>(colliders.size());
    std::memcpy(model->spheres.Get(), colliders.data(), colliders.size());
  }
};

void BM_ClothFrame(benchmark::State& state) {
  static Sheet sheet;
  frModelSoftState* cloth = frModelSoftState::Create(sheet.model, nullptr, nullptr, nullptr, kSoftStateShared);
  cloth->lodMask = 1;
  cloth->ops = state.range(0) ? &kClothOpsSimd : &kClothOpsScalar;
  frModelClothSettings settings;
  std::vector<uint8_t> out(size_t(cloth->AssignOutput(0)) * kClothVertexSize);
  for (auto _ : state) {
    cloth->Simulate(out.data(), 3, settings);
    settings.previousFrame = settings.frame++;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(state.range(0) ? "four-lane" : "scalar");
  delete cloth;
}
BENCHMARK(BM_ClothFrame)->Arg(1)->Arg(0)->Repetitions(3)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's best repetition: the machine is shared, and the
// quietest run is the fairest comparison of the two forms.
class BestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        auto [it, added] = best.emplace(r.run_name.args, r.GetAdjustedRealTime());
        if (!added && r.GetAdjustedRealTime() < it->second) it->second = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto simd = reporter.best.find("1"), scalar = reporter.best.find("0");
  if (simd != reporter.best.end() && scalar != reporter.best.end() && simd->second > 0)
    printf("best four-lane frame %.0f us, scalar / four-lane: %.2f\n", simd->second, scalar->second / simd->second);
  benchmark::Shutdown();
  return 0;
}
