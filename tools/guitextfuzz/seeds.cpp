// Writes the GUI text fuzz target's seeds into a folder: 16 UTF-16 units of
// text, a wrap byte, a TextureRegion record (corners, no texture, nominal
// size) and the synthetic font's block from the authored-font writer (and a
// variant with no accents and no fallback).
//   guitextfuzz_seeds FOLDER
#include <cstdio>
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
  if (!ok) std::fprintf(stderr, "guitextfuzz_seeds: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
