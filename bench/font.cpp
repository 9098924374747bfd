// Laying out 10,000 cached glyphs (target: at most 1 ms on one core): one
// LayoutString8 call over a 10,000-character string of a 95-glyph font in the
// game's packed atlas, looking every character up and writing 60,000
// interleaved vertices and their indices. The font data block is made by the
// font writer and added to the module the way its loader does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/runtime/fMemory.h"
#include "res/frFont/frFont.h"
#include "tools/fontwriter/FontWriter.h"

namespace {

constexpr uint32_t kGlyphs = 10000;

struct Scene {
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  fFont* record = nullptr;
  std::string text;
  std::vector<float> vertices = std::vector<float>(size_t(kGlyphs) * 6 * 6);
  std::vector<uint16_t> indices = std::vector<uint16_t>(size_t(kGlyphs) * 6);

  Scene() {
    system = f3dSystem::Create();
    f3dDeviceParams p{};
    p.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
    p.width = p.displayWidth = 64;
    p.height = p.displayHeight = 64;
    p.windowed = 1;
    device = system ? system->CreateDevice(0, nullptr, p, nullptr, false) : nullptr;
    if (!device || !FontModuleInit(device, nullptr, 1216, 512, 1)) std::abort();
    fontwriter::Font font;
    font.direct = fontwriter::EmptyMap(128);
    for (uint32_t c = 32; c < 127; ++c) {
      font.glyphs.push_back(fontwriter::SolidGlyph(uint8_t(6 + c % 7), uint8_t(10 + c % 5), 255, 1, 0.5f, 1));
      font.direct[c] = fontwriter::Column0(uint16_t(c - 32));
    }
    const fontwriter::Bytes block = fontwriter::FontData(font);
    auto* data = static_cast<fFontData*>(MemAlloc(block.size()));
    std::memcpy(data, block.data(), block.size());
    if (!FixUpFontData(data, uint32_t(block.size()), "bench")) std::abort();
    record = static_cast<fFont*>(MemAlloc(sizeof(fFont)));
    *record = {1, 1, 0, {}, data, uint32_t(block.size())};
    AddFont(data, record);
    for (uint32_t i = 0; i < kGlyphs; ++i) text.push_back(char(33 + (i * 7) % 94));
  }
  ~Scene() {
    RemoveFont(record->data.Get());
    MemFree(record->data.Get());
    MemFree(record);
    FontModuleShutdown();
    device->Release();
    system->Release();
  }
  int32_t Layout() {
    const float origin[2] = {0, 100};
    float* v = vertices.data();
    return fFont::LayoutString8(record, 0.02f, 1, text.c_str(), v, reinterpret_cast<uint32_t*>(v + 3), v + 4, 24,
                                indices.data(), 0, origin, 0xFFFFFFFFu, nullptr);
  }
};

void BM_FontLayout(benchmark::State& state) {
  Scene scene;
  if (scene.Layout() != 0) state.SkipWithError("layout failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(scene.Layout());
    benchmark::ClobberMemory();
  }
  state.counters["target_ms"] = 1;
  state.counters["glyphs"] = kGlyphs;
}
BENCHMARK(BM_FontLayout)->Name("font/layout 10000 cached glyphs")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
