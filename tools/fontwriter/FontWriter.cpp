// Font resource test data (see the header).
#include "tools/fontwriter/FontWriter.h"

#include <cstring>

namespace fontwriter {

namespace {
void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutFloat(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}
Bytes Rows(const Glyph& g) {
  Bytes b;
  for (const auto& row : g.rows) {
    Put8(b, uint8_t(row.size()));
    for (const Run& r : row) Put8(b, r.start), Put8(b, r.length), Put8(b, r.value);
  }
  return b;
}
}  // namespace

Glyph SolidGlyph(uint8_t width, uint8_t height, uint8_t value, float advance, float offsetX, float offsetY) {
  return PatternGlyph(width, height, std::vector<uint8_t>(size_t(width) * height, value), advance, offsetX, offsetY);
}

Glyph PatternGlyph(uint8_t width, uint8_t height, const std::vector<uint8_t>& coverage, float advance, float offsetX,
                   float offsetY) {
  Glyph g;
  g.width = width, g.height = height;
  g.advance = advance, g.offsetX = offsetX, g.offsetY = offsetY;
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<Run> row;
    for (uint32_t x = 0; x < width;) {
      const uint8_t v = coverage[y * width + x];
      uint32_t end = x + 1;
      while (end < width && coverage[y * width + end] == v) ++end;
      if (v) row.push_back({uint8_t(x), uint8_t(end - x), v});
      x = end;
    }
    g.rows.push_back(row);
  }
  return g;
}

Columns Column0(uint16_t glyph) { return {glyph, 0xFFFF, 0xFFFF, 0xFFFF}; }
std::vector<Columns> EmptyMap(uint32_t count) {
  return std::vector<Columns>(count, Columns{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
}

Bytes FontData(const Font& f) {
  Bytes b;
  Put32(b, uint32_t(f.glyphs.size()));
  Put32(b, uint32_t(f.direct.size()));
  Put32(b, uint32_t(f.extended.size()));
  b.resize(556, 0);
  std::vector<Bytes> rows;
  for (const Glyph& g : f.glyphs) {
    rows.push_back(Rows(g));
    Put32(b, 0);
    Put8(b, g.firstRow);
    Put8(b, uint8_t(g.rows.size()));
    Put16(b, uint16_t(rows.back().size()));
    Put8(b, g.width);
    Put8(b, g.height);
    Put16(b, 0);
    PutFloat(b, g.metric);
    PutFloat(b, g.advance);
    for (int i = 0; i < 4; ++i) PutFloat(b, 0);
    PutFloat(b, g.offsetX);
    PutFloat(b, g.offsetY);
    Put32(b, 0);
  }
  for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
  for (const Columns& c : f.direct)
    for (uint16_t i : c) Put16(b, i);
  for (const auto& [code, c] : f.extended) {
    Put16(b, code);
    for (uint16_t i : c) Put16(b, i);
  }
  return b;
}

Bytes FontRecord(const Font& f, uint32_t dataSize) {
  Bytes b;
  PutFloat(b, f.scale);
  PutFloat(b, f.upper);
  PutFloat(b, f.lower);
  b.resize(24, 0);
  Put32(b, 0);
  Put32(b, dataSize);
  return b;
}

overlaywriter::Overlay FontOverlay(const std::vector<Font>& fonts, const std::vector<Bytes>& data,
                                   const std::vector<int64_t>& sizes) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:Font:fct", 2}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  Group blocks{4, {}};
  for (uint32_t i = 0; i < fonts.size(); ++i) {
    const Bytes block = i < data.size() && !data[i].empty() ? data[i] : FontData(fonts[i]);
    const uint32_t size = i < sizes.size() && sizes[i] >= 0 ? uint32_t(sizes[i]) : uint32_t(block.size());
    o.symbols.push_back({fonts[i].name, 0, 0});
    blocks.blocks.push_back(Block{FontRecord(fonts[i], size), 0});
    p.definitions.push_back({i, i, 0});
    p.typeGroups.push_back(TypeGroup{i, 0, {Entry{0, block}}});
  }
  p.plainGroups = {blocks};
  o.parts = {p};
  return o;
}

}  // namespace fontwriter
