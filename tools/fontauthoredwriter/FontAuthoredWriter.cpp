// FontAuthored and TextureRegion test data (see the header).
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

#include <cstring>

namespace fontauthoredwriter {

namespace {

template <typename T>
void Put(Bytes& b, uint32_t at, T value) {
  std::memcpy(b.data() + at, &value, sizeof value);
}

void PutFloats(Bytes& b, uint32_t at, std::initializer_list<float> values) {
  for (float v : values) Put(b, at, v), at += 4;
}

}  // namespace

Block FontBlock(const Font& font) {
  const uint32_t head = 36, accents = head, glyphs = accents + 32 * uint32_t(font.accents.size());
  const uint32_t map = glyphs + 32 * uint32_t(font.glyphs.size());
  const uint32_t slots = font.last >= font.first ? uint32_t(font.last - font.first) + 1 : 0;
  Block out;
  out.bytes.assign(map + 2 * slots, 0);
  Bytes& b = out.bytes;
  Put(b, 12, font.kerning);
  Put(b, kAccentWord, accents);
  Put(b, 20, uint8_t(font.accents.size()));
  Put(b, 22, font.fallback);
  Put(b, 24, font.first);
  Put(b, 26, font.last);
  Put(b, kMapWord, map);
  Put(b, kGlyphWord, glyphs);
  out.pointers = {kAccentWord, kMapWord, kGlyphWord};
  for (size_t a = 0; a < font.accents.size(); ++a) {
    const Accent& x = font.accents[a];
    const uint32_t at = accents + 32 * uint32_t(a);
    PutFloats(b, at, {x.uMin, x.vMin, x.uMax, x.vMax, x.width, x.height, x.offset});
    Put(b, at + 28, uint8_t(x.below));
  }
  for (uint32_t s = 0; s < slots; ++s) Put(b, map + 2 * s, uint16_t(0xFFFF));
  for (size_t g = 0; g < font.glyphs.size(); ++g) {
    const Glyph& x = font.glyphs[g];
    const uint32_t at = glyphs + 32 * uint32_t(g);
    PutFloats(b, at, {x.uMin, x.vMin, x.uMax, x.vMax, x.advance, x.top, x.bottom});
    Put(b, at + 28, x.leftKerning);
    Put(b, at + 29, x.rightKerning);
    Put(b, at + 30, x.accent);
    if (x.code >= font.first && x.code <= font.last) Put(b, map + 2 * (x.code - font.first), uint16_t(g));
  }
  return out;
}

void Place(const Block& block, uint8_t* dest, uint32_t textureWord) {
  std::memcpy(dest, block.bytes.data(), block.bytes.size());
  const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(dest));
  for (uint32_t at : block.pointers) {
    uint32_t offset;
    std::memcpy(&offset, dest + at, 4);
    const uint32_t word = base + offset;
    std::memcpy(dest + at, &word, 4);
  }
  std::memcpy(dest + kTextureWord, &textureWord, 4);
}

Font SyntheticFont() {
  Font f;
  f.kerning = -0.125f;
  f.first = ' ';
  f.last = 'z';
  for (uint16_t c = ' '; c <= 'z'; ++c) {
    if (c == '?' + 1) continue;  // '@' has no glyph: it takes the fallback
    Glyph g{};
    g.code = c;
    const uint32_t cell = uint32_t(c - ' ');
    g.uMin = float(cell % 16) / 16.0f;
    g.uMax = g.uMin + 1.0f / 16.0f;
    g.vMin = 1.0f - float(cell / 16) / 8.0f;  // top edge, flipped
    g.vMax = g.vMin - 1.0f / 8.0f;
    g.advance = c == ' ' ? 0.25f : c == 'W' ? 0.75f : c == '-' ? 0.3f : 0.5f;
    g.top = 0.75f;
    g.bottom = c == 'g' ? -0.5f : -0.25f;
    if (c == 'A') g.rightKerning = 1;
    if (c == 'V') g.leftKerning = 1;
    if (c == 'e') g.accent = 0;
    if (c == 'u') g.accent = 1;
    f.glyphs.push_back(g);
  }
  f.fallback = uint16_t('?' - ' ');
  f.accents = {{0.0f, 0.125f, 0.0625f, 0.0f, 0.25f, 0.125f, 0.0625f, false},
               {0.0625f, 0.125f, 0.125f, 0.0f, 0.375f, 0.0625f, 0.125f, true}};
  return f;
}

Bytes RegionRecord(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t width, uint16_t height) {
  Bytes b(16, 0);
  Put(b, 0, x0), Put(b, 2, y0), Put(b, 4, x1), Put(b, 6, y1);
  Put(b, 12, width), Put(b, 14, height);
  return b;
}

overlaywriter::Overlay GuiOverlay(const Font& font, const std::vector<std::string>& buttons) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"QK2K:FontAuthored:fontauthored", 2}, {"QK2K:TextureRegion:textureregion", 2}};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  const Block block = FontBlock(font);
  o.symbols.push_back({"StandardFont", 0, 0});
  group.blocks.push_back({block.bytes, 0});
  part.definitions.push_back({0, 0, 0});
  for (uint32_t at : block.pointers) {
    uint32_t offset;
    std::memcpy(&offset, block.bytes.data() + at, 4);
    part.relocations.push_back({0, at, 0, offset});
  }
  for (size_t k = 0; k < buttons.size(); ++k) {
    const uint32_t symbol = uint32_t(o.symbols.size());
    const uint16_t x = uint16_t(64 * (k % 4)), y = uint16_t(64 * ((k / 4) % 4));
    o.symbols.push_back({"Controls_Button_" + buttons[k], 1, 0});
    group.blocks.push_back({RegionRecord(x, y, uint16_t(x + 64), uint16_t(y + 64), 256, 256), symbol});
    part.definitions.push_back({symbol, symbol, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  return o;
}

}  // namespace fontauthoredwriter
