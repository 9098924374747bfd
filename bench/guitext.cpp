// GUI text on one core: a frame of 50 blocks of 200 characters with icons
// and wrapping, laid out in the synthetic authored font and queued into the
// GUI batch, which is flushed into a draw context without a device (the
// vertices are staged, not rasterised). Target: under 1 ms per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GuiAtlas.h"
#include "core/fFragment/fTextureResource.h"
#include "core/runtime/fMemory.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

namespace {

void BM_GuiTextFrame(benchmark::State& state) {
  const fontauthoredwriter::Block block = fontauthoredwriter::FontBlock(fontauthoredwriter::SyntheticFont());
  auto* memory = static_cast<uint8_t*>(MemAlloc(block.bytes.size()));
  fontauthoredwriter::Place(block, memory, 0);
  auto* page = new fTextureResource{};
  // Two icons with a picture so that icon quads are queued too.
  GuiIcons()[0].SetFromPixelRect(0, 0, 64, 64, page, 256, 256);
  GuiIcons()[3].SetFromPixelRect(64, 0, 128, 64, page, 256, 256);
  auto* gui = new GameGUI(nullptr, nullptr, new GuiDrawContext(nullptr, nullptr, ""));
  for (int32_t e = 0; e < 2; ++e) gui->Fonts()->SetFont(e, reinterpret_cast<FontAuthoredData*>(memory), MemSize(memory));
  std::u16string text;
  const char16_t* words[] = {u"Press ", u"[[cross]] ", u"to jump, ", u"[[triangle]] ", u"to look-around; ",
                             u"[[highlight]]Well done[[/highlight]] ", u"AVenue ", u"queue "};
  for (int w = 0; text.size() < 200; ++w) text += words[w % 8];
  text.resize(200);
  const auto* units = reinterpret_cast<const uint16_t*>(text.c_str());
  int64_t lines = 0;
  for (auto _ : state) {
    gui->DrawBegin();
    for (int b = 0; b < 50; ++b) {
      const float y = float(b % 10) * 0.1f;
      lines += gui->DrawText(units, b & 1, Vec4{-0.8f, y, 0, 0}, Vec4{0.8f, y + 0.4f, 0, 0}, 0xFFFFFFFF, b % 3, 0,
                             0.6f, nullptr, false, GameGUI::kHighlightColour, 0x7FFFFFFF, nullptr);
    }
    gui->DrawEnd();
    gui->Batch()->Flush();
  }
  state.counters["lines/frame"] = benchmark::Counter(double(lines) / double(state.iterations()));
  delete gui;
  GuiIcons()[0].InitFull();
  GuiIcons()[3].InitFull();
  delete page;
  MemFree(memory);
}
BENCHMARK(BM_GuiTextFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
