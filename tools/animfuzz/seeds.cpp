// Writes the animation fuzz target's seeds into a folder: resources made by
// the animation writer in the target's input form (a type byte, the record,
// then each block as {u32 size, bytes}).
//   animfuzz_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/animwriter/AnimWriter.h"

using namespace animwriter;

namespace {

bool Write(const std::string& folder, const std::string& name, uint8_t type, const Resource& r) {
  Bytes input{type};
  input.insert(input.end(), r.record.begin(), r.record.end());
  for (const Bytes& block : r.blocks) {
    Put32(input, uint32_t(block.size()));
    input.insert(input.end(), block.begin(), block.end());
  }
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  return bool(out);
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
  return ok ? 0 : 1;
}
