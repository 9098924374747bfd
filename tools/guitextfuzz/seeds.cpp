// Writes the GUI text fuzz target's seeds into a folder: 16 UTF-16 units of
// text, a wrap byte, a TextureRegion record (corners, no texture, nominal
// size) and the synthetic font's block from the authored-font writer (and a
// variant with no accents and no fallback, and one with its map moved in
// front of the records: the map's odd length leaves them at 2 mod 4).
//   guitextfuzz_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

using namespace fontauthoredwriter;

namespace {

bool Write(const std::string& path, const char16_t* text, uint8_t wrap, const Bytes& block,
           const uint16_t (&region)[4] = {0, 0, 24, 16}) {
  std::u16string t(text);
  t.resize(16, u'\0');
  Bytes b(reinterpret_cast<const uint8_t*>(t.data()), reinterpret_cast<const uint8_t*>(t.data()) + 32);
  b.push_back(wrap);
  const uint16_t record[8] = {region[0], region[1], region[2], region[3], 0, 0, 64, 32};
  b.insert(b.end(), reinterpret_cast<const uint8_t*>(record), reinterpret_cast<const uint8_t*>(record) + 16);
  b.insert(b.end(), block.begin(), block.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out);
}

// The block with its character map moved from the end to just behind the
// head, the pointer words following their records.
Bytes MapFirst(const Block& block) {
  uint32_t map = 0;
  std::memcpy(&map, block.bytes.data() + kMapWord, 4);
  const uint32_t head = 36, mapBytes = uint32_t(block.bytes.size()) - map;
  Bytes b(block.bytes.begin(), block.bytes.begin() + head);
  b.insert(b.end(), block.bytes.begin() + map, block.bytes.end());
  b.insert(b.end(), block.bytes.begin() + head, block.bytes.begin() + map);
  for (uint32_t word : {kAccentWord, kGlyphWord}) {
    uint32_t offset = 0;
    std::memcpy(&offset, b.data() + word, 4);
    offset += mapBytes;
    std::memcpy(b.data() + word, &offset, 4);
  }
  std::memcpy(b.data() + kMapWord, &head, 4);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: guitextfuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes full = FontBlock(SyntheticFont()).bytes;
  Font plain = SyntheticFont();
  plain.accents.clear();
  plain.fallback = 0xFFFF;
  const Bytes bare = FontBlock(plain).bytes;
  bool ok = Write(dir + "/words", u"AVe u-g ab\nWW @", 12, full);
  ok = Write(dir + "/markup", u"a[[x]][[c]]b[[highlight]]", 0x88, full) && ok;
  ok = Write(dir + "/icons_reversed", u"[[a]] [[b]]\n[[y]]", 6, full, {65535, 65535, 0, 0}) && ok;
  ok = Write(dir + "/plain", u"e@{ -\n\nhello", 20, bare) && ok;
  ok = Write(dir + "/map_first", u"AVe u-g ab\nWW @", 12, MapFirst(FontBlock(SyntheticFont()))) && ok;
  if (!ok) std::fprintf(stderr, "guitextfuzz_seeds: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
