// The GUI batch on one core: a frame of 4,000 quads over 8 textures queued
// and flushed, the draws counted rather than rasterised (the draw context has
// no device). Target: under 1 ms per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "Code/Game/GameGUI.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fTextureResource.h"

namespace {

class CountingDraw final : public GuiDrawContext {
 public:
  CountingDraw() : GuiDrawContext(nullptr, nullptr, "") {}
  void Draw() override {
    if (m_vertexCount) ++draws;
    GuiDrawContext::Draw();
  }
  int64_t draws = 0;
};

void BM_GuiFrame(benchmark::State& state) {
  f3dSystem* system = f3dSystem::Create();
  f3dDeviceParams params{};
  params.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  params.width = params.displayWidth = 64;
  params.height = params.displayHeight = 32;
  params.windowed = 1;
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  fTextureResource data[8] = {};
  TextureRegion regions[8];
  for (int t = 0; t < 8; ++t) {
    data[t].texture = device->CreateTexture(kF3dFormatB8G8R8A8un_In32, 4, 4, 1, 0);
    data[t].width = data[t].height = 4;
    regions[t].InitFromTexture(&data[t]);
  }
  auto* draw = new CountingDraw;
  auto* gui = new GameGUI(device, nullptr, draw);
  int64_t draws = 0;
  for (auto _ : state) {
    gui->DrawBegin();
    for (int q = 0; q < 4000; ++q) {
      // A grid of small icons, the texture changing every few quads as a menu's would.
      const float x = float(q % 80) * 0.02f - 0.8f, y = float(q / 80) * 0.02f;
      gui->DrawQuad(Vec4{x, y, 0, 0}, Vec4{x + 0.015f, y + 0.015f, 0, 0}, &regions[(q / 3) % 8]);
    }
    gui->DrawEnd();
    gui->Batch()->Flush();
  }
  draws = draw->draws;
  state.counters["draws/frame"] = benchmark::Counter(double(draws) / double(state.iterations()));
  delete gui;
  for (fTextureResource& d : data) d.texture.Get()->Release();
  device->Release();
  system->Release();
}
BENCHMARK(BM_GuiFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
