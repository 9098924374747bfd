// Writes the landscape fuzz target's seeds: landscapes from the landscape
// writer (record, main block, then a chunk's data), one file each.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/landscapewriter/LandscapeWriter.h"

using namespace landscapewriter;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  Landscape plain;
  Landscape full;
  Piece p;
  p.levels = {{0, 10}, {1, 100}};
  full.pieces = {p, p};
  full.count24 = 2;
  full.regions = {{"hall", true, {{1, 0, 0, 1}, {}}}, {"", false, {}}};
  full.groups = {{"roof", true, 0, 2}};
  full.geometry = {{{0}, 8, 12}};
  full.chunks = {{{0, 1}}};
  full.geometryTableCount = 2;
  full.chunkTableCount = 2;
  full.declarations = {{{"position", 2}}};
  int n = 0;
  for (const Landscape* l : {&plain, &full}) {
    Written w = Write(*l);
    Bytes out = w.record;
    out.insert(out.end(), w.mainEntry.begin(), w.mainEntry.begin() + w.mainSize);
    if (!w.chunkEntries.empty()) out.insert(out.end(), w.chunkEntries[0].begin(), w.chunkEntries[0].end());
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
  return 0;
}
