// Writes the font fuzz target's seeds into a folder: a mode byte (with the
// entry layout), 16 bytes of text and a data block made by the font writer.
//   fontfuzz_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/fontwriter/FontWriter.h"

using namespace fontwriter;

namespace {

bool Write(const std::string& path, uint8_t mode, const char* text, const Bytes& block) {
  Bytes b{mode};
  std::string t(text);
  t.resize(16, '\0');
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), block.begin(), block.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fontfuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  Font letters;
  letters.direct = EmptyMap(128);
  for (uint16_t i = 0; i < 6; ++i) {
    letters.glyphs.push_back(SolidGlyph(uint8_t(3 + i), uint8_t(5 + 2 * i), uint8_t(40 * i + 20), 1, 0.5f, 1));
    letters.direct['A' + i] = Column0(i);
  }
  letters.extended = {{0x3042, Column0(2)}, {200, {1, 2, 3, 0xFFFF}}};
  Font pattern;
  pattern.direct = EmptyMap(64);
  pattern.glyphs = {PatternGlyph(4, 3, {10, 20, 30, 0, 0, 40, 50, 60, 70, 80, 0, 90}), SolidGlyph(0, 0, 0, 2)};
  pattern.direct[' '] = Column0(1);
  pattern.direct['!'] = Column0(0);
  Font big;
  big.direct = EmptyMap(100);
  big.glyphs = {SolidGlyph(40, 40, 255), SolidGlyph(30, 50, 128)};
  big.direct['a'] = Column0(0);
  big.direct['b'] = Column0(1);
  bool ok = Write(dir + "/letters_packed", 1,
                  "ABCDEF\xc8"
                  "A",
                  FontData(letters)) &&
            Write(dir + "/letters_quadtree", 0, "FEDCBA", FontData(letters)) &&
            Write(dir + "/pattern_pages", 2, "! ! !!", FontData(pattern)) &&
            Write(dir + "/big_packed", 1, "abab", FontData(big)) &&
            Write(dir + "/big_quadtree", 0, "abba", FontData(big)) &&
            Write(dir + "/letters_after_ignored", 1 | 1 << 2, "ABC", FontData(letters)) &&
            Write(dir + "/letters_given_up", 1 | 3 << 2, "ABC", FontData(letters));
  return ok ? 0 : 1;
}
