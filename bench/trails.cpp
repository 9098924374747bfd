// Trails on one core: each frame builds the geometry of 25 full 3D trails
// (128 nodes, written into their pooled vertex buffers on the software
// device) and the strips of 50 full 2D trails (80 nodes, into batcher
// records). Target: under 0.3 ms per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Code/Game/SpriteEffect.h"
#include "Code/Game/TrailSystem.h"
#include "Code/LuaTextureTrail2D.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "platform/d3d9/d3d9Test.h"

namespace {

TrailDrawRecord* AddStrip(const fResHandle*) { return new TrailDrawRecord{}; }
void ReleaseStrip(TrailDrawRecord* strip) { delete strip; }
const TrailStripCalls kStrips = {AddStrip, ReleaseStrip, TextureTrail2D::ClearStrip, TextureTrail2D::BuildStrip};

alignas(16) char g_texture[16];

void BM_TrailFrame(benchmark::State& state) {
  d3d9SetRasterisation(false);
  f3dSystem* system = f3dSystem::Create();
  f3dDeviceParams params{};
  params.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  params.width = params.displayWidth = 64;
  params.height = params.displayHeight = 32;
  params.windowed = 1;
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  TrailSystemInitialise(device, nullptr);

  std::vector<LuaTextureTrail3D*> trails3D;
  for (uint32_t i = 0; i < TrailSystem::kPoolTrails; ++i) {
    LuaTextureTrail3D* trail = TrailSystem::AcquireTrail();
    trail->SetStyle("WindTrail");
    trail->SetDuration(10.0f);
    for (int n = 0; n < 128; ++n) {
      const float t = float(n) * 0.1f;
      trail->AddNode({std::cos(t), std::sin(t), t, 0}, {std::cos(t), std::sin(t) + 0.2f, t, 0});
    }
    trails3D.push_back(trail);
  }

  LuaTextureTrail2D::SetStripCalls(&kStrips);
  fResSymbolRecord loaded{nullptr, reinterpret_cast<uintptr_t>(g_texture), nullptr};
  fResHandle texture;
  texture.MoveTo(&loaded);
  std::vector<LuaTextureTrail2D*> trails2D;
  for (int i = 0; i < 50; ++i) {
    auto* trail = new LuaTextureTrail2D(0, 0, false, false);
    trail->SetTexture(texture);
    trail->SetWidth(4.0f);
    trail->SetDuration(1e6f);
    trail->SetTailLength(100.0f);
    for (int n = 0; n < 80; ++n) {
      const float t = float(n) * 0.2f + float(i);
      trail->AddNode(10.0f * std::cos(t) + float(n), 10.0f * std::sin(t));
    }
    trails2D.push_back(trail);
  }

  for (auto _ : state) {
    for (LuaTextureTrail3D* trail : trails3D) benchmark::DoNotOptimize(trail->BuildGeometry());
    for (LuaTextureTrail2D* trail : trails2D) trail->Render();
    benchmark::ClobberMemory();
  }
  state.counters["2D vertices"] = double(trails2D[0]->Strip()->vertices.Count());
  state.counters["3D vertices"] = double(trails3D[0]->Renderable()->m_vertexCount);

  for (LuaTextureTrail2D* trail : trails2D) delete trail;
  LuaTextureTrail2D::SetStripCalls(nullptr);
  TrailSystemShutdown();
  device->Release();
  system->Release();
}
BENCHMARK(BM_TrailFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
