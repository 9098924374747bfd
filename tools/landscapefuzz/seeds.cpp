// Writes the landscape fuzz target's seeds: landscapes from the landscape
// writer (record, main block, then a chunk's data, props among its items, or
// geometry blocks with unaligning leading areas; or record and entries
// {u32 id, u32 size, bytes}: the main entry with declarations of several
// lengths, and a streamed landscape's entries in their order and in the
// orders a damaged overlay gives), one file each.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/fuzzsupport/FuzzEntries.h"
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
  full.materials = {"stone", "", "moss"};
  full.geometry = {{{0}, 8, 12}};
  full.chunks = {{{0, 1}}};
  full.geometryTableCount = 2;
  full.chunkTableCount = 2;
  full.declarations = {{{"position", 2}}};
  // A chunk of props: an empty item, then one prop with levels, ranges and
  // instances.
  Landscape props = full;
  Prop prop;
  prop.id = 1;
  prop.levels = {{0, 10}, {1, 100}};
  prop.instances = {{{1, 2, 3}, {0, 0, 23170, 23170}}, {{4, 5, 6}}, {{7, 8, 9}}};
  prop.ranges = {{0, 1}, {1, 3}};
  props.chunks = {{{0}, {prop}}};
  int n = 0;
  for (const Landscape* l : {&plain, &full, &props}) {
    Written w = Write(*l);
    Bytes out = w.record;
    out.insert(out.end(), w.mainEntry.begin(), w.mainEntry.begin() + w.mainSize);
    if (!w.chunkEntries.empty()) {
      // The target takes the chunk's item count from its first two bytes
      // (the first item's address word, which the layout writes anyway).
      Bytes chunk = w.chunkEntries[0];
      const uint16_t items = uint16_t(l->chunks[0].itemIds.size() + l->chunks[0].props.size());
      chunk[0] = uint8_t(items), chunk[1] = uint8_t(items >> 8);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
  // Geometry blocks with leading areas of 2 and 3 bytes, so that their items
  // and trees lie at 2 and 3 mod 4: the block record's leading size and
  // counts, then its data (the written entry after its buffers).
  for (const Bytes& lead : {Bytes{1, 2}, Bytes{1, 2, 3}}) {
    Landscape leading;
    GeometryBlock g;
    g.itemIds = {0, 1};
    g.leading = lead;
    g.trees = {{TreeNode{{-1, -1, -1}, {1, 1, 1}, 0, 3, 3, {1}}, TreeNode{{0, 0, 0}, {1, 1, 1}, 0, 3, 3, {}}},
               {TreeNode{{-1, -1, -1}, {1, 1, 1}, 0, 3, 3, {}}}};
    g.indices = {0, 1, 2};
    g.vertices = {0, 0, 0};
    leading.geometry = {g};
    leading.geometryTableCount = 2;
    Written w = Write(leading);
    Bytes out = w.record;
    out.insert(out.end(), w.mainEntry.begin(), w.mainEntry.begin() + w.mainSize);
    const uint8_t* record = w.mainEntry.data() + w.geometryAt;
    out.insert(out.end(), record + 36, record + 40);  // leading size
    out.insert(out.end(), record + 52, record + 60);  // the four counts
    const size_t buffers = 2 * g.indices.size() + 4 * g.vertices.size();
    out.insert(out.end(), w.geometryEntries[0].begin() + buffers, w.geometryEntries[0].end());
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
  // The whole main entry, its declarations empty, short and long.
  Landscape declared = full;
  declared.declarations = {{}, {{"position", 2}, {"texcoord", 37}}, std::vector<Element>(17, {"texcoord", 37})};
  declared.index0Bytes = 12;
  declared.vertex0Bytes = 24;
  const Written d = Write(declared);
  Bytes entry = d.record;
  PutFuzzEntry(entry, 0, d.mainEntry);
  std::ofstream e(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
  e.write(reinterpret_cast<const char*>(entry.data()), std::streamsize(entry.size()));
  // A landscape of geometry blocks and a chunk, its entries in order (main,
  // geometry 0 and 1, chunk 0) and reordered, given twice, left out or of
  // ids the landscape ignores.
  Landscape streamed = full;
  streamed.geometry = {{{0}, 8, 12}, {{1}, 0, 0}};
  streamed.declarations = declared.declarations;
  const Written s = Write(streamed);
  const std::vector<std::pair<uint32_t, const Bytes*>> written = {
      {0, &s.mainEntry}, {0x10000, &s.geometryEntries[0]}, {0x10001, &s.geometryEntries[1]}, {0x20000, &s.chunkEntries[0]}};
  const struct {
    std::vector<uint32_t> ids;  // ids of the written entries in this order; past them, their ids changed
    std::vector<uint32_t> as;
  } orders[] = {{{0, 1, 2, 3}, {}},         {{1, 0, 2, 3}, {}},        {{0, 3, 2, 1, 0}, {}},     {{0, 1, 1, 3}, {}},
                {{0}, {0x30000}},           {{0, 1}, {0xFFFFFFFFu, 0x30000}}, {{0, 1, 2, 3}, {0x30000}}, {{0, 2}, {}}};
  for (const auto& order : orders) {
    Bytes input = s.record;
    for (size_t i = 0; i < order.ids.size(); ++i) {
      const auto& [id, bytes] = written[order.ids[i]];
      PutFuzzEntry(input, i < order.as.size() ? order.as[i] : id, *bytes);
    }
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  }
  return 0;
}
