// Writes FontAuthored resources (the GUI's authored fonts) and TextureRegion
// records for tests, benchmarks, the fuzz corpus and the sample content.
// A font block is its 36-byte head, then the accent records, the glyph
// records (32 bytes each) and the character map (one 16-bit glyph index per
// code, 0xFFFF none). Pointer words are written as offsets into the block
// and listed, so a caller places the block (Place) or the overlay writer
// relocates them; the page texture word is left for the caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace fontauthoredwriter {

using Bytes = std::vector<uint8_t>;

struct Glyph {
  uint16_t code;
  float uMin, vMin, uMax, vMax;
  float advance, top, bottom;  // font units from the baseline
  uint8_t leftKerning = 0, rightKerning = 0, accent = 0xFF;
};
struct Accent {
  float uMin, vMin, uMax, vMax;
  float width, height, offset;
  bool below;
};
struct Font {
  float kerning = 0;
  uint16_t first = 0, last = 0;
  uint16_t fallback = 0xFFFF;  // a map slot
  std::vector<Glyph> glyphs;   // glyph index = position
  std::vector<Accent> accents;
};

struct Block {
  Bytes bytes;
  std::vector<uint32_t> pointers;  // offsets of words holding block offsets
};

// The pointer-word offsets of the head.
constexpr uint32_t kTextureWord = 0, kAccentWord = 16, kMapWord = 28, kGlyphWord = 32;

Block FontBlock(const Font& font);
// Copies the block to dest (caller's memory, at least bytes.size()) with
// every pointer word made an address (dest + offset), the texture word set.
void Place(const Block& block, uint8_t* dest, uint32_t textureWord);

// The synthetic test font: codes ' '..'z' with fallback '?'. Glyphs: advance
// 0.5 (space 0.25, 'W' 0.75, '-' 0.3), top 0.75, bottom -0.25 ('g' -0.5);
// 'A' and 'V' carry kerning bits (A right 1, V left 1) with kerning -0.125;
// accent 0 above 'a' ('a' at code 'a' keeps none; code 'e' takes accent 0,
// code 'u' accent 1 below); every glyph a cell of a 16 x 8 grid.
Font SyntheticFont();

// A TextureRegion record: pixel rectangle, no texture, nominal size.
Bytes RegionRecord(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t width, uint16_t height);

// A one-part overlay holding the font as "StandardFont" and, per button
// name, "Controls_Button_<name>" cut from a 256 x 256 sheet in 64-pixel cells.
overlaywriter::Overlay GuiOverlay(const Font& font, const std::vector<std::string>& buttons);

}  // namespace fontauthoredwriter
