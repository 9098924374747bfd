// Writes "landscape" resources for tests and the fuzz corpus: the 112-byte
// record, the main entry (main block, declaration block, buffers), one entry
// per geometry block and per instance chunk, in a one-part overlay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace landscapewriter {

using Bytes = std::vector<uint8_t>;

struct Level {
  uint32_t geometryId;
  float maxDistance;
};
struct Piece {
  float boxMin[3] = {0, 0, 0}, boxMax[3] = {1, 1, 1};
  std::vector<Level> levels;
};
struct Region {
  std::string name;  // empty: unnamed
  bool named = true;
  std::vector<std::vector<float>> leafPlanes;  // one leaf per entry; planes of 4 floats back to back
};
struct Group {
  std::string name;
  bool named = true;
  uint16_t startIndex = 0, primitiveCount = 0;
};
struct Element {
  std::string name;
  uint16_t format;
  uint16_t index = 0;
};
struct TreeNode {
  float boxMin[3], boxMax[3];
  uint16_t first, endCrossing, endInside;
  std::vector<uint32_t> children;  // node numbers, in the tree's index list
};
struct GeometryBlock {
  std::vector<uint16_t> itemIds;
  uint32_t indexBytes = 0, vertexBytes = 0;
  // One visibility tree per item, in item order (none: no trees); with them
  // the buffer contents below (sizes then come from them).
  std::vector<std::vector<TreeNode>> trees;
  std::vector<uint16_t> indices;
  std::vector<float> vertices;
  std::vector<uint16_t> itemDeclarations;  // each item's vertex declaration (none given: 0)
  Bytes leading;  // the leading byte area, any length, unpadded
};
// One prop standing in the landscape: position and rotation quaternion
// (x, y, z, w) in signed 16-bit components (32767 = 1).
struct PropInstance {
  float position[3] = {0, 0, 0};
  int16_t rotation[4] = {0, 0, 0, 32767};
};
// A chunk item holding a prop: its levels, its instances and their ranges.
struct Prop {
  uint32_t id = 0;
  std::vector<Level> levels;
  std::vector<PropInstance> instances;
  float radius = 1;  // the prop's reach about its position: range boxes
  // Instance ranges [first, end), written as given; none: one range over
  // all. A range's box holds its instances' positions grown by the radius.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
struct Chunk {
  std::vector<uint32_t> itemIds;  // each item an empty packed geometry block
  std::vector<Prop> props;        // items after those
};
struct Landscape {
  std::string name = "land";
  std::vector<Piece> pieces;
  uint32_t count24 = 0;  // with a visibility tree of one node when non-zero
  std::vector<Region> regions;
  std::vector<Group> groups;
  // Material names of the binding entries (pieces, then chunk item ids), in
  // the table of words; "" names none.
  std::vector<std::string> materials;
  std::vector<GeometryBlock> geometry;
  std::vector<Chunk> chunks;
  uint16_t geometryTableCount = 0, chunkTableCount = 0;
  std::vector<std::vector<Element>> declarations;
  uint16_t index0Bytes = 0, vertex0Bytes = 0;
  // Contents of index and vertex buffer 0 (sizes then come from them);
  // otherwise index i is i and the vertex bytes are filler.
  std::vector<uint16_t> indices0;
  std::vector<float> vertices0;
};

struct Written {
  Bytes record;
  Bytes mainEntry;
  std::vector<Bytes> geometryEntries, chunkEntries;
  uint32_t mainSize = 0;  // the main block alone, for damaging tests
  uint32_t regionAt = 0;    // where the region records start in the main block
  uint32_t geometryAt = 0;  // where the geometry block records start
  uint32_t wordsAt = 0;     // where the material name words start
};
Written Write(const Landscape& l);
// The one-part overlay of the landscape `name`: main entry, geometry
// entries, chunk entries.
overlaywriter::Overlay LandscapeOverlay(const Written& w, const std::string& name);

}  // namespace landscapewriter
