// Writes the animation fuzz target's seeds into a folder: resources made by
// the animation writer in the target's input form (a type byte, the record,
// then each block as an entry {u32 id, u32 size, bytes}), in id order and in
// the orders a damaged overlay gives (a block twice, ignored ids only or
// among the blocks, a block before the one it needs, a block missing), and
// compressed blocks made by the block encoder in its decoder form (a byte of
// 128, the table's 64-byte head, a u16 block number, the block's packed
// data).
//   animfuzz_seeds FOLDER
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimClip.h"
#include "tools/animwriter/AnimBlockEncoder.h"
#include "tools/animwriter/AnimWriter.h"
#include "tools/fuzzsupport/FuzzEntries.h"

using namespace animwriter;

namespace {

// The resource with its blocks as entries of the ids `ids` (each the
// written block of that id, 24 bytes of 0xEE past them); all in id order
// when `ids` is empty.
bool Write(const std::string& folder, const std::string& name, uint8_t type, const Resource& r,
           std::vector<uint32_t> ids = {}) {
  Bytes input{type};
  input.insert(input.end(), r.record.begin(), r.record.end());
  if (ids.empty())
    for (uint32_t id = 0; id < r.blocks.size(); ++id) ids.push_back(id);
  for (uint32_t id : ids) PutFuzzEntry(input, id, id < r.blocks.size() ? r.blocks[id] : Bytes(24, 0xEE));
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  return bool(out);
}

std::array<float, 4> Quat(double x, double y, double z) {  // from a rotation vector in radians
  double a = std::sqrt(x * x + y * y + z * z);
  if (a < 1e-12) return {0, 0, 0, 1};
  double s = std::sin(a / 2) / a;
  return {float(x * s), float(y * s), float(z * s), float(std::cos(a / 2))};
}

// Keys of the given channel counts. Style 0 is smooth, 1 random, 2 constant;
// 3 is smooth with every fourth key held over three keys, so the blocks
// carry runs of keys without deltas.
BlockKeys MakeKeys(uint32_t keys, uint8_t quality, uint32_t vectors, uint32_t rotations, uint32_t scalars,
                   uint32_t scales, int style, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  BlockKeys k;
  k.keyCount = keys, k.quality = quality;
  k.vectorCount = vectors, k.rotationCount = rotations, k.scalarCount = scalars, k.scaleCount = scales;
  for (uint32_t c = 0; c < vectors; ++c) k.indices.push_back(uint8_t(c % 2));
  // One bias and scale vector per index used.
  if (vectors) k.biases = {{0, 0, 0}}, k.scales = {{1, 1, 1}};
  if (vectors > 1) k.biases.push_back({1, 2, 3}), k.scales.push_back({2, 2, 2});
  double phase[16];
  for (double& p : phase) p = u(rng) * 3;
  auto value = [&](uint32_t i, uint32_t which) {
    if (style == 3) i = i / 4 * 4;
    if (style == 1) return 0.95 * u(rng);
    if (style == 2) return 0.8 * std::sin(phase[which % 16]);
    return 0.8 * std::sin(phase[which % 16] + 0.05 * i * (1 + which % 3));
  };
  for (uint32_t i = 0; i < keys; ++i) {
    for (uint32_t c = 0; c < vectors; ++c)
      k.vectors.push_back({float(value(i, c)), float(value(i, c + 1)), float(value(i, c + 2))});
    for (uint32_t c = 0; c < rotations; ++c)
      k.rotations.push_back(Quat(value(i, c + 3) * 2.5, value(i, c + 4) * 1.5, value(i, c + 5)));
    for (uint32_t c = 0; c < scalars; ++c) k.scalars.push_back(float(value(i, c + 6)));
    for (uint32_t c = 0; c < scales; ++c) {
      k.scaleVectors.push_back({float(value(i, c + 7)), float(value(i, c + 8)), float(value(i, c + 9))});
      k.scaleOrientations.push_back(Quat(value(i, c + 10), value(i, c + 11) * 2, value(i, c + 12)));
    }
  }
  return k;
}

// One seed per block of the encoded keys.
bool WriteBlocks(const std::string& folder, const std::string& name, const BlockKeys& keys) {
  Bytes bytes = EncodeBlockTable(keys);
  if (bytes.empty()) return false;
  AnimBlockTable* t = PlaceBlockTable(bytes);
  bool ok = true;
  for (uint32_t b = 0; b < t->blockCount; ++b) {
    const AnimBlockEntry& e = t->entries[b];
    // A seed the decoder refuses would only start the fuzzer on its failure path.
    uint32_t sizes[5];
    frAnimBlockArraySizes(*t, frAnimBlockKeys(*t, b), sizes);
    std::vector<int16_t> decoded[5];
    int16_t* arrays[5];
    for (int a = 0; a < 5; ++a) decoded[a].resize(sizes[a] / 2), arrays[a] = sizes[a] ? decoded[a].data() : nullptr;
    if (!frAnimDecodeBlockInto(*t, b, e.data, e.dataSize * 8, arrays)) {
      std::fprintf(stderr, "animfuzz_seeds: block %u of %s does not decode\n", b, name.c_str());
      ok = false;
    }
    Bytes input{128};
    input.insert(input.end(), bytes.begin(), bytes.begin() + 64);
    input.push_back(uint8_t(b)), input.push_back(uint8_t(b >> 8));
    input.insert(input.end(), e.data.Get(), e.data.Get() + size_t(e.dataSize) * 8);
    std::ofstream out(folder + "/" + name + "-" + std::to_string(b), std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    ok &= bool(out);
  }
  FreeBlockTable(t);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: animfuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  bool ok = Write(folder, "hier", 0, BlendHierarchy({"hip", "knee"}, {{2, "legs", 0}, {0, "", 0x1234}, {1, "arms", 0}}, 2, 8));
  ok &= Write(folder, "hier-empty", 0, BlendHierarchy({}, {}, 0, 0));
  ok &= Write(folder, "mapping", 1, HierarchyMapping("map"));

  Clip plain;
  plain.keyCount = 2;
  plain.translation = {0, 1};
  plain.translationBones = {0, 1};
  plain.rotation = {1};
  plain.rotationBones = {1};
  plain.scale = {0};
  plain.scaleBones = {0};
  plain.visibility = {2};
  plain.visibilityFlags = {0};
  plain.floatTracks = {{3, 4}};
  plain.floatTrackIndices = {{0, 0}};
  plain.namedFloats = {5};
  plain.lookupFirst[0] = 0, plain.lookupLast[0] = 1;
  plain.lookupFirst[1] = 1, plain.lookupLast[1] = 1;
  plain.boneSlots = 2, plain.visibilitySlots = 1, plain.floatSlots = 1;
  plain.markers = {{0, 5}};
  Clip packed = plain;
  packed.flags = 8;  // a block table in place of the raw keys
  Clip still = plain;
  still.keyCount = 0;
  const std::vector<std::string> names = {"hip", "knee", "hat", "face", "brow", "X Motion Track"};
  ok &= Write(folder, "set", 2, AnimationSet(names, {plain, packed, still}));
  ok &= Write(folder, "set-one", 2, AnimationSet({"hip"}, {Clip{}}));
  ok &= Write(folder, "set-empty", 2, AnimationSet({}, {}));
  // Block 0 twice, unknown blocks before, among and after the set's, ignored
  // blocks only, blocks before the ones they need, and blocks missing.
  const Resource set = AnimationSet(names, {plain, packed, still});
  const std::vector<uint32_t> orders[] = {{0, 0, 1, 2}, {7, 0, 1, 2}, {0, 1, 7, 2}, {0, 1, 2, 0xFFFFFFFFu},
                                          {3},          {1, 3},       {1, 0, 2},    {0, 2, 1},
                                          {0, 1},       {0},          {2, 1, 0},    {0, 1, 2, 0}};
  for (const std::vector<uint32_t>& ids : orders) {
    std::string order;
    for (uint32_t id : ids) order += "-" + std::to_string(id);
    ok &= Write(folder, "set" + order, 2, set, ids);
  }
  const Resource hier = BlendHierarchy({"hip"}, {{1, "legs", 0}}, 0, 0);
  ok &= Write(folder, "hier-unknown-block-first", 0, hier, {2, 0, 1});
  ok &= Write(folder, "hier-names-only", 0, hier, {0});
  ok &= Write(folder, "hier-arrays-first", 0, hier, {1, 0});
  ok &= Write(folder, "mapping-names-only", 1, HierarchyMapping("map"), {0});

  // Every channel kind, each quality rule, one-key and two-key blocks, held
  // runs, constant channels and a block of no channels.
  ok &= WriteBlocks(folder, "block-smooth", MakeKeys(70, 7, 2, 2, 2, 1, 0, 1));
  ok &= WriteBlocks(folder, "block-random", MakeKeys(33, 0, 2, 2, 2, 1, 1, 2));
  ok &= WriteBlocks(folder, "block-q3", MakeKeys(32, 3, 1, 1, 1, 1, 1, 3));
  ok &= WriteBlocks(folder, "block-held", MakeKeys(40, 5, 1, 2, 2, 1, 3, 4));
  ok &= WriteBlocks(folder, "block-still", MakeKeys(32, 7, 1, 1, 1, 1, 2, 5));
  ok &= WriteBlocks(folder, "block-two", MakeKeys(2, 7, 0, 1, 0, 0, 1, 6));
  ok &= WriteBlocks(folder, "block-scalars", MakeKeys(20, 2, 0, 0, 3, 0, 1, 7));
  ok &= WriteBlocks(folder, "block-none", MakeKeys(5, 7, 0, 0, 0, 0, 0, 8));
  return ok ? 0 : 1;
}
