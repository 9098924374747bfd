// Writes Font resources for tests, benchmarks and the fuzz corpus: the
// 32-byte record, the data block (556-byte head, glyph records, run-length
// rows, direct and extended maps) and a one-part overlay holding fonts.
// Metrics are given in texels, as the file stores them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace fontwriter {

using Bytes = std::vector<uint8_t>;
using Columns = std::array<uint16_t, 4>;  // glyph index per style column; 0xFFFF none

struct Run {
  uint8_t start, length, value;
};
struct Glyph {
  uint8_t width = 0, height = 0;
  uint8_t firstRow = 0;
  std::vector<std::vector<Run>> rows;  // the coded rows, from firstRow down
  float metric = 0, advance = 0, offsetX = 0, offsetY = 0;
};
struct Font {
  std::string name = "f";
  float scale = 1, upper = 1, lower = 0;
  std::vector<Glyph> glyphs;
  std::vector<Columns> direct;  // codes 0 .. D - 1
  std::vector<std::pair<uint16_t, Columns>> extended;
};

// A glyph whose every texel holds `value`, or with a coverage pattern (row
// major, width x height, 0 left uncoded).
Glyph SolidGlyph(uint8_t width, uint8_t height, uint8_t value, float advance = 1, float offsetX = 0, float offsetY = 0);
Glyph PatternGlyph(uint8_t width, uint8_t height, const std::vector<uint8_t>& coverage, float advance = 1,
                   float offsetX = 0, float offsetY = 0);
Columns Column0(uint16_t glyph);
// The direct map of `count` codes, all without a glyph.
std::vector<Columns> EmptyMap(uint32_t count);

Bytes FontData(const Font& font);
// The record; its data size is the block's unless given.
Bytes FontRecord(const Font& font, uint32_t dataSize);
// A one-part overlay of fonts; `data` replaces a font's data block where it
// is not empty, `sizes` a record's data size where it is not negative.
overlaywriter::Overlay FontOverlay(const std::vector<Font>& fonts, const std::vector<Bytes>& data = {},
                                   const std::vector<int64_t>& sizes = {});

}  // namespace fontwriter
