// Writes the Hitcheck2D fuzz target's seeds into a folder: blocks from the
// overlay writer's builder in the fuzz input form ({u16 n, n u16 word
// offsets, the block with its words as offsets into it}).
//   hitcheckfuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tools/overlaywriter/Hitcheck2DBlock.h"

using namespace overlaywriter;

namespace {

bool Write(const std::string &path, const Hitcheck2DDesc &desc) {
  return WriteAddressedBlockFuzzInput(path, BuildHitcheck2DBlock(desc));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hitcheckfuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  Hitcheck2DDesc shared;
  shared.minX = shared.minY = -10;
  shared.maxX = shared.maxY = 10;
  shared.vertices = {
      {0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}, {32768, 32768}};
  shared.polygons = {{1, {0, 1, 2}}, {2, {0, 2, 3}}, {8, {4, 1, 2, 3}}};
  Hitcheck2DDesc shortOnes = shared;
  shortOnes.vertices.push_back({1, 1});
  shortOnes.polygons = {{1, {0, 1}}, {0, {0, 5}}, {4, {}}, {1, {0, 1, 2, 5}}};
  const bool ok = Write(folder + "/shared", shared) &&
                  Write(folder + "/short", shortOnes) &&
                  Write(folder + "/empty", Hitcheck2DDesc{});
  return ok ? 0 : 1;
}
