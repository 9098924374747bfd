// Writes the Hitcheck2D fuzz target's seeds into a folder: blocks from the
// overlay writer's builder in the fuzz input form ({u16 n, n u16 word
// offsets, the block with its words as offsets into it}), and one whose
// arrays are packed without padding, so the target starts from arrays at
// addresses that are not multiples of their element size.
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

// The builder's header, then after one stray byte the indices, tags, vertex
// counts and vertices back to back: every array at an odd address.
AddressedBlock Packed(const Hitcheck2DDesc &desc) {
  AddressedBlock out;
  std::vector<uint8_t> &data = out.data;
  data = BuildHitcheck2DBlock(desc).data;
  data.resize(40);
  data.push_back(0xEE);
  auto put = [&](const void *bytes, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    data.insert(data.end(), p, p + size);
  };
  auto array = [&](uint32_t word) {
    out.words.push_back({word, uint32_t(data.size())});
  };
  array(36);
  for (const Hitcheck2DPolygonDesc &p : desc.polygons)
    put(p.indices.data(), 2 * p.indices.size());
  array(28);
  for (const Hitcheck2DPolygonDesc &p : desc.polygons)
    put(&p.tag, 4);
  array(32);
  for (const Hitcheck2DPolygonDesc &p : desc.polygons) {
    const uint32_t count = uint32_t(p.indices.size());
    put(&count, 4);
  }
  array(24);
  for (const auto &[x, y] : desc.vertices)
    put(&x, 2), put(&y, 2);
  return out;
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
                  Write(folder + "/empty", Hitcheck2DDesc{}) &&
                  WriteAddressedBlockFuzzInput(folder + "/packed",
                                               Packed(shared));
  return ok ? 0 : 1;
}
