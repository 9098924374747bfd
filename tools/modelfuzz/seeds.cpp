// Writes the model fuzz target's seeds: sets from the model-set writer (the
// header, then each block as an entry {u32 id, u32 size, bytes}), one file
// each, in id order and, for the plain set, in the orders a damaged overlay
// gives. The plain set's three names put block 1's declaration words at
// 2 mod 4; one set has an odd index byte count.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fuzzsupport/FuzzEntries.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

using namespace modelsetwriter;

namespace {

// The set's blocks as entries of the ids `ids` (each block id's written
// block: 0, 1, then the streams); every block in id order when `ids` is empty.
void Save(const std::string& path, const ModelSet& set, std::vector<uint32_t> ids = {}) {
  const Written w = Write(set);
  std::vector<const Bytes*> blocks = {&w.block0, &w.block1};
  for (const Bytes& s : w.streams) blocks.push_back(&s);
  if (ids.empty())
    for (uint32_t id = 0; id < blocks.size(); ++id) ids.push_back(id);
  Bytes out = w.header;
  for (uint32_t id : ids) PutFuzzEntry(out, id, id < blocks.size() ? *blocks[id] : Bytes(16, 0xEE));
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  ModelSet plain;
  plain.declarations = {{{"texcoord", 11}}};
  plain.streams = {Stream{Bytes(32, 0), 12, 96}};
  Model m;
  m.name = "box";
  m.slots = {{"stone", 0, 0}, {"wood", 0, 2}};
  m.alternatives = {0, 1};
  m.lods = {{0, 0, 0, 1}};
  m.draws = {{1, 0}};
  Part p;
  p.indexCount = 6, p.vertexCount = 4, p.batchCount = 1, p.batchTable = 8;
  m.parts = {p};
  m.capsules = 1, m.spheres = 1;
  plain.models = {m};
  Save(dir + "/plain", plain);
  const std::vector<uint32_t> orders[] = {{0, 2, 1}, {1, 0, 2}, {0, 0, 1, 2}, {0, 1, 2, 2}, {0}, {0, 1, 9, 2}, {2}};
  for (const std::vector<uint32_t>& ids : orders) {
    std::string name = "/plain";
    for (uint32_t id : ids) name += "-" + std::to_string(id);
    Save(dir + name, plain, ids);
  }
  ModelSet oddIndices = plain;
  oddIndices.streams[0].indexBytes = 13;
  Save(dir + "/odd_index_bytes", oddIndices);

  ModelSet full = plain;
  animwriter::Skeleton s;
  s.bones = {{"root"}, {"arm", 0}, {"hand", 1}};
  s.groups = {{"face", {"smile", "blink"}}};
  s.visibility = {"hat"};
  Model skinned = m;
  skinned.name = "man";
  skinned.skeleton = s;
  skinned.lods = {{0, 3, 0, 1, 1, 2}, {0, 2, 0, 1, 1, 1}};
  skinned.draws = {{0, 0}, {1, 0}};
  skinned.parts[0].flags = 0b11010;
  skinned.parts[0].vertexCount = 1;
  skinned.softParts = {{0, 0}};
  skinned.geometry = HitMesh{3, 1, 1, true, 1, 1, true};
  Model other = skinned;
  other.name = "woman";
  std::swap(other.skeleton->bones[1].name, other.skeleton->bones[2].name);
  other.geometry.reset();
  full.models = {m, skinned, other};
  Save(dir + "/full", full);

  // A CPU-skinned part of layout 3: two ranges, the second with two morph targets.
  ModelSet cpu;
  cpu.declarations = {{{"texcoord", 11}}};
  cpu.streams = {Stream{{}, 12, 36 * 8}};
  Model c = m;
  c.name = "cpu";
  c.parts[0] = Part{};
  c.parts[0].flags = 0b10110;
  c.parts[0].indexCount = 6, c.parts[0].vertexCount = 8, c.parts[0].skinOffset = 64;
  c.parts[0].batches = {{1, 0xFFFF, 0}, {2, 0, 0}};
  Skin skin;
  for (uint8_t i = 0; i < 8; ++i) {
    const uint8_t idx[4] = {i, uint8_t(i + 1), 0, 0}, w[4] = {200, 55, 0, 0};
    const uint16_t halves[4] = {0x3C00, 0x4000, 0xBC00, 0};
    const uint32_t tangents[2] = {0x7F7FFE7Fu, 0};
    const Bytes v = StoredVertex(3, idx, w, halves, 0x7FFE7F7Fu, tangents, 0xFF804020u);
    skin.vertices.insert(skin.vertices.end(), v.begin(), v.end());
  }
  skin.runs[0] = 3, skin.runs[1] = 5;
  DeltaRecord d;
  d.x = 1023, d.z = -512, d.normal[0] = -128;
  SkinRange morphed{8, 0, 2.0f, {{0, DeltaBlock({d, d}, 2, true)}, {1, DeltaBlock({d}, 4, true)}}};
  for (MorphTarget& t : morphed.morphs) {
    const Bytes tail = DeltaBlock({d}, 0, true);
    t.deltas.insert(t.deltas.end(), tail.begin(), tail.end());
  }
  skin.ranges = {SkinRange{3}, morphed};
  c.parts[0].skin = skin;
  cpu.models = {c};
  Save(dir + "/cpuskin", cpu);
  return 0;
}
