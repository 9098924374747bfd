// Sprite blocks for tests and the fuzz corpus: one block holding the header,
// frames, hot points, hit boxes, animations, tracks, entries and names, its
// address words listed as relocations onto the block itself. Place() lays a
// copy out at a given base (the loaded form), SpriteOverlay() writes the
// sprites as "Sprite" resources of one static-part overlay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

struct SpriteFrameDesc {
  uint16_t left = 0, right = 32, top = 0, bottom = 32;
  int16_t pivotX = 16, pivotY = 16;
  float width = 1, height = 1;
  std::vector<std::pair<int16_t, int16_t>> hotpoints; // one per hot-point name
  std::vector<std::vector<float>> hitboxes; // {shape, id, x0, y0, x1, y1}
};

struct SpriteTrackDesc {
  float total = 1, loopStart = 0, loopEnd = 1;
  std::vector<std::pair<int32_t, float>> entries; // {frame, duration}
};

struct SpriteAnimationDesc {
  std::string name;
  std::vector<SpriteTrackDesc> tracks; // one per direction
};

struct SpriteDesc {
  std::string name;
  bool turns = false;
  std::vector<SpriteFrameDesc> frames;
  std::vector<SpriteAnimationDesc> animations;
  std::vector<std::string> hotpointNames;
  // Bytes (0 to 3) before every array after the header: the address words
  // may name records at any byte.
  uint32_t skew = 0;
};

using SpriteBlock = AddressedBlock;

SpriteBlock BuildSpriteBlock(const SpriteDesc &sprite);
// The block with each address word set to base + its target offset.
inline std::vector<uint8_t> PlaceSpriteBlock(const SpriteBlock &block,
                                             uint32_t base) {
  return PlaceAddressedBlock(block, base);
}
// One static-part overlay of the sprites as Sprite resources ("QK2K", 102).
Overlay SpriteOverlay(const std::vector<SpriteDesc> &sprites);

} // namespace overlaywriter
