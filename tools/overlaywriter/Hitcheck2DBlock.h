// Hitcheck2D blocks for tests and the fuzz corpus: the header (bounds,
// polygon count, four address words), then the quantised vertices, the tags,
// the vertex counts and the signed 16-bit vertex indices, the words listed as
// relocations onto the block itself. Place() lays a copy out at a given base
// (the loaded form); Hitcheck2DOverlay() writes blocks as "Hitcheck2D"
// resources of one static-part overlay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

struct Hitcheck2DPolygonDesc {
  uint32_t tag = 0;
  std::vector<int16_t>
      indices; // into the vertices; its length is the vertex count
};

struct Hitcheck2DDesc {
  std::string name;
  float minX = 0, minY = 0, maxX = 1, maxY = 1;
  std::vector<std::pair<uint16_t, uint16_t>> vertices; // quantised x, y
  std::vector<Hitcheck2DPolygonDesc> polygons;
};

using Hitcheck2DBlock = AddressedBlock;

Hitcheck2DBlock BuildHitcheck2DBlock(const Hitcheck2DDesc &desc);
// The block with each address word set to base + its target offset.
inline std::vector<uint8_t> PlaceHitcheck2DBlock(const Hitcheck2DBlock &block,
                                                 uint32_t base) {
  return PlaceAddressedBlock(block, base);
}
// One static-part overlay of the blocks as Hitcheck2D resources ("QK2K", 2).
Overlay Hitcheck2DOverlay(const std::vector<Hitcheck2DDesc> &blocks);

} // namespace overlaywriter
