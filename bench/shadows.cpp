// One frame of the shadows' per-object work over 2,000 3D objects: the
// projected shadows' caster choice (four slots by priority and address) and
// the blob shadows' update (one ground ray each, constant time in the
// stand-in world), on one core. The budget is 0.5 ms a frame; after the run
// the frame time is printed against it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "Code/Game/BlobShadowEffect.h"
#include "Code/Game/CameraViewVolume.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "bench/RatioReporter.h"
#include "tests/Code/Game/shadow_fixture.h"

namespace {

constexpr int kObjects = 2000;
constexpr double kBudgetNs = 0.5e6;

// Objects on a grid, a few of them high up (their rays miss), with mixed
// priorities and some on tracking bones.
struct Scene {
  Scene() {
    casters.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
      casters.emplace_back(float(i % 50), (i % 17 == 0) ? 30.0f : 0.0f, float(i / 50));
      FakeCaster& c = casters.back();
      c.shadowPriority = uint8_t((i * 7919) % 13);
      c.shadowSize[0] = 0.5f;
      c.shadowSize[1] = 0.25f;
      if (i % 5 == 0) {
        c.shadowTrackBone = 2;
        c.bone = Vec4{0.0f, 0.7f, 0.0f, 1.0f};
      }
    }
    for (FakeCaster& c : casters) world.objects.push_back(&c);
    world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}};
  }
  std::vector<FakeCaster> casters;
  FakeShadowWorld world;
};

// The stand-in's list walk is linear per step; an index makes it constant,
// as the world's intrusive list is.
class IndexedWorld final : public ShadowWorld {
 public:
  explicit IndexedWorld(Scene& s) : m_scene(s) {}
  ShadowCaster* NextObject3D(ShadowCaster* after) override {
    if (!after) return &m_scene.casters[0];
    const size_t i = size_t(static_cast<FakeCaster*>(after) - m_scene.casters.data()) + 1;
    return i < m_scene.casters.size() ? &m_scene.casters[i] : nullptr;
  }
  bool RayCast(const Vec4& start, const Vec4& d, uint32_t mask, float* fraction, Vec4* normal) override {
    return m_scene.world.RayCast(start, d, mask, fraction, normal);
  }

 private:
  Scene& m_scene;
};

void BM_ShadowFrame(benchmark::State& state) {
  Scene scene;
  IndexedWorld world(scene);
  CameraViewVolume volume;
  ProjectedShadowSet set(nullptr, nullptr);
  BlobShadowEffect blobs(nullptr, nullptr, nullptr, nullptr);
  const ProjectedShadowSettings settings{{0.3f, -0.9f, 0.3f, 0.0f}, 1.0f, 0x80000000u};
  const Vec4 direction{0.0f, -1.0f, 0.0f, 0.0f};
  for (auto _ : state) {
    set.Setup(&world, volume, settings);
    blobs.Build(&world, volume, direction, &set);
    benchmark::DoNotOptimize(blobs.Vertices().Count());
  }
  state.counters["blobs"] = double(blobs.Vertices().Count() / 6);
}
BENCHMARK(BM_ShadowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto it = reporter.times.find("BM_ShadowFrame");
  if (it != reporter.times.end()) {
    // Adjusted times are in the benchmark's unit (microseconds).
    const double ns = it->second * 1000.0;
    std::printf("shadow frame over %d objects: %.3f ms (budget %.1f ms): %s\n", kObjects, ns / 1e6, kBudgetNs / 1e6,
                ns <= kBudgetNs ? "within" : "OVER");
  }
  benchmark::Shutdown();
  return 0;
}
