// Level geometry on one core: each frame refills 16 volume bodies and 16
// water bodies of 64 x 64 units (64 high, tile size 4), as the main view
// does for every visible body, into their buffers on the software device.
// Target: under 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include "Code/world/VolumeBodyManager.h"
#include "Code/world/WaterManager.h"
#include "core/device/f3dDevice.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"

namespace {

void BM_WorldGeometryFrame(benchmark::State& state) {
  d3d9SetRasterisation(false);
  f3dSystem* system = f3dSystem::Create();
  f3dDevice* device = system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, false);
  {
    VolumeBodyManager volumes(device);
    WaterManager water(device);
    for (int i = 0; i < 16; ++i) {
      const float x = 70.0f * float(i);
      volumes.Add(Vec4{x, 0, 0, 0}, Vec4{x + 64, 64, 64, 0}, "Rock", "", "Grass");
      water.AddBody(Vec4{x, -64, 0, 0}, Vec4{x + 64, 0, 64, 0});
    }
    for (auto _ : state) {
      for (int i = 0; i < 16; ++i) volumes.Rebuild(volumes.Record(uint32_t(i)));
      for (int i = 0; i < 16; ++i) water.Update(water.Record(uint32_t(i)));
      water.Advance(1.0f / 60);
      benchmark::ClobberMemory();
    }
    state.counters["volume vertices"] = double(volumes.Record(0).frontVertexCount + volumes.Record(0).topVertexCount);
    state.counters["water vertices"] = double(water.Record(0).strip->VertexCount() + water.Record(0).surface->VertexCount());
  }
  device->Release();
  system->Release();
}
BENCHMARK(BM_WorldGeometryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
