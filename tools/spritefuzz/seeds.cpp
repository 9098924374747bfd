// Writes the sprite fuzz target's seeds into a folder: sprites from the
// overlay writer's builder in the fuzz input form ({u16 n, n u16 word
// offsets, the block with its words as offsets into it}), two with every
// array at an odd place.
//   spritefuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tools/overlaywriter/SpriteBlock.h"

using namespace overlaywriter;

namespace {

bool Write(const std::string &path, const SpriteDesc &desc) {
  return WriteAddressedBlockFuzzInput(path, BuildSpriteBlock(desc));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: spritefuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  SpriteDesc small;
  small.name = "small";
  small.frames.resize(2);
  small.frames[0].hitboxes = {{1, 3, -1, -1, 1, 1}, {2, 4, 0, 0, 0.5f, 0.5f}};
  small.animations = {{"idle", {{1, 0, 1, {{0, 0.5f}, {1, 0.5f}}}}}};
  SpriteDesc turning = small;
  turning.turns = true;
  turning.hotpointNames = {"hand", "foot"};
  for (SpriteFrameDesc &f : turning.frames)
    f.hotpoints = {{1, 2}, {3, 4}};
  turning.animations.push_back(
      {"walk",
       std::vector<SpriteTrackDesc>(4, {2, 0.5f, 1.5f, {{1, 1}, {0, 1}}})});
  // Every array 1 and 2 bytes past a word: records at odd places.
  SpriteDesc packed = turning;
  packed.skew = 2;
  SpriteDesc odd = turning;
  odd.skew = 1;
  const bool ok = Write(folder + "/small", small) &&
                  Write(folder + "/turning", turning) &&
                  Write(folder + "/turning_at_2", packed) &&
                  Write(folder + "/turning_at_1", odd);
  return ok ? 0 : 1;
}
