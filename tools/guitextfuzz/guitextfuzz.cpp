// libFuzzer target of FontAuthored and TextureRegion blocks. Bytes 0-31 are
// the text (16 UTF-16 units, so tokens and newlines come and go), byte 32 the
// wrap width in eighths of a unit with bit 7 break-anywhere, bytes 33-48 a
// TextureRegion record, the rest the font block whose pointer words hold
// offsets into it, as the writer leaves them: they are made addresses the way
// the loader relocates them, whatever they hold. The page texture word and
// the region's texture word are kept as the input gives them: no texture is
// loaded here, so the checks must refuse any but a null one.
// The region, when its check takes it, becomes every in-text icon; the block
// goes through the font check, the measure and the layout into a batch that
// draws nothing; reports go to a display that answers Ignore.
#include <cstdint>
#include <cstring>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GuiAtlas.h"
#include "Code/Game/GuiText.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
    started = true;
  }
  constexpr size_t kText = 32, kRegion = kText + 1, kHead = kRegion + sizeof(TextureRegionRecord);
  if (size < kHead || size - kHead > 65536) return 0;
  uint16_t text[kText / 2 + 1];
  std::memcpy(text, data, kText);
  text[kText / 2] = 0;
  const float wrap = float(data[kText] & 0x7F) * 0.125f;
  const bool breakAnywhere = data[kText] & 0x80;

  // The region's record in kit memory of its exact size, as a loaded block holds it.
  auto* region = static_cast<uint8_t*>(MemAlloc(sizeof(TextureRegionRecord)));
  std::memcpy(region, data + kRegion, sizeof(TextureRegionRecord));
  TextureRegion icon;
  icon.InitFull();
  if (ApplyTextureRegionRecord(fResRecordReader(region, sizeof(TextureRegionRecord)), "fuzz", icon))
    for (int32_t i = 0; i < kGuiIconCount; ++i) GuiIcons()[i] = icon;
  MemFree(region);

  fontauthoredwriter::Block block;
  block.bytes.assign(data + kHead, data + size);
  if (block.bytes.size() >= sizeof(FontAuthoredData))
    block.pointers = {fontauthoredwriter::kAccentWord, fontauthoredwriter::kMapWord, fontauthoredwriter::kGlyphWord};
  block.bytes.resize(block.bytes.size() < 4 ? 4 : block.bytes.size());
  auto* memory = static_cast<uint8_t*>(MemAlloc(block.bytes.size()));
  uint32_t textureWord = 0;
  std::memcpy(&textureWord, block.bytes.data() + fontauthoredwriter::kTextureWord, 4);
  fontauthoredwriter::Place(block, memory, textureWord);

  auto* batch = new GuiBatch(nullptr, nullptr);
  GuiFontTable fonts;
  fonts.SetFont(0, reinterpret_cast<const FontAuthoredData*>(memory), size - kHead);
  GuiRenderer renderer(batch, &fonts);
  const GuiScale scale{1.0f, 1.0f};
  int32_t start = 0;
  renderer.DrawTextBlock(text, 0, Vec4{0, 0, 0, 0}, Vec4{8, 3, 0, 0}, 0xFFFFFFFF, 1, 1, wrap, &scale, breakAnywhere,
                         0xFF00FF00u, uint32_t(data[0]) * 2, &start);
  renderer.DrawTextBlock(text, 0, Vec4{0, 0, 0, 0}, Vec4{8, 3, 0, 0}, 0xFFFFFFFF, 2, 2, wrap, &scale, breakAnywhere,
                         0xFF00FF00u, 0x7FFFFFFF, nullptr);
  GuiScale measured{};
  fonts.CalcTextSize(measured, text, 0, wrap, &scale, breakAnywhere, nullptr);
  batch->Flush();
  delete batch;
  MemFree(memory);
  return 0;
}
