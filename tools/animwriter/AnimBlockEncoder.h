// Writes the block table of a compressed clip: the exact inverse of the
// block decoder, following the same step adaptation rule
// (src/res/franim/frAnimKeyCodec.h), so tests get compressed clips whose
// decoded keys are known to within the quantisation bound.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "tools/animwriter/AnimWriter.h"

struct AnimBlockTable;

namespace animwriter {

// Keys are key-major (element = key x channel count + channel). Vector and
// scalar components are in -1..1; rotations are unit quaternions (x, y, z, w).
struct BlockKeys {
  uint32_t keyCount = 0;
  uint8_t quality = 7;
  float floatScale = 1;
  uint32_t vectorCount = 0, rotationCount = 0, scalarCount = 0, scaleCount = 0;
  std::vector<std::array<float, 3>> vectors, scaleVectors;
  std::vector<std::array<float, 4>> rotations, scaleOrientations;
  std::vector<float> scalars;
  std::vector<uint8_t> indices;  // per translation channel: its bias and scale vector
  std::vector<std::array<float, 3>> biases, scales;  // largest index + 1 each
  float scaleBias[3] = {0, 0, 0}, scaleScale[3] = {1, 1, 1};
};

// The table as a clip's data holds it (starting 16-aligned). Empty when the
// keys cannot be coded (a block needing more than 65535 runs or bytes).
Bytes EncodeBlockTable(const BlockKeys& keys);

// The table copied into kit memory with its pointers written as the clip
// fix-up writes them; FreeBlockTable gives it back.
AnimBlockTable* PlaceBlockTable(const Bytes& table);
void FreeBlockTable(AnimBlockTable* table);

}  // namespace animwriter
