// A packed geometry block: one allocation holding a 76-byte header of counts
// and pointer slots followed by all of its arrays. The block is stored with
// its slots unset; Relocate computes each array's place from the counts, in a
// fixed order, and writes the slots in place. Model, landscape and hierarchy
// data carry such blocks; the meaning of each record kind is their callers'.
#pragma once
#include <cstdint>

#include "core/runtime/fPtr32.h"

struct PackedGeometryBlock {
  uint32_t count48;          // N1: 48-byte records, and as many 32-byte group records
  uint32_t count4;           // N2: 4-byte records
  uint32_t count24;          // N3: 24-byte records
  uint32_t count52;          // N4: 52-byte records
  uint32_t count80;          // N5: 80-byte records
  uint32_t byteCount;        // N6: length of the trailing byte array
  fPtr32<uint8_t> records48;
  fPtr32<uint8_t> groups;    // N1 x 32-byte group records
  fPtr32<uint8_t> records40; // stored non-zero when N1 x 40-byte records are present
  fPtr32<uint8_t> records4;
  fPtr32<uint8_t> records24;
  fPtr32<uint8_t> records52;
  fPtr32<uint8_t> records80;
  fPtr32<uint8_t> perRecord4;  // stored non-zero when N1 x 4-byte records are present
  fPtr32<uint8_t> extra4;      // stored non-zero when N7 x 4-byte records are present
  uint32_t extraCount;         // N7
  uint32_t unused;
  fPtr32<uint8_t> bytes;
  uint32_t totalSize;  // written by relocation: the end offset aligned to 16

  // Lays the block out in place (it must be in its final place, in kit memory)
  // and returns its end. The unchecked form trusts the counts.
  static uint8_t* Relocate(PackedGeometryBlock* block);
  // The form for outside data: the whole layout, member kinds and nested
  // triangle meshes included, must fit in `size` bytes; otherwise nothing is
  // written and null is returned.
  static uint8_t* Relocate(PackedGeometryBlock* block, uint64_t size);
};
static_assert(sizeof(PackedGeometryBlock) == 76, "packed geometry header");

// A group record: 32 bytes; its member count and member-pointer array.
struct PackedGeometryGroup {
  uint8_t data[24];
  uint32_t memberCount;
  fPtr32<fPtr32<uint8_t>> members;
};
static_assert(sizeof(PackedGeometryGroup) == 32, "packed geometry group");

// Bytes a member record of the given kind takes; kinds 4 and above 8 take none.
uint32_t PackedGeometryMemberSize(uint32_t kind);

// The triangle-mesh sub-record inside a kind-8 member (at its byte 96).
struct HitMeshBlock {
  uint32_t vertexCount;
  uint32_t triangleCount;
  uint8_t unused[24];
  uint32_t wordCount;  // count of the 4-byte array at 60
  uint8_t unused2[8];
  fPtr32<uint8_t> nodeHeader;  // stored non-zero when the 40-byte node header is present
  fPtr32<uint8_t> vertices;    // 12 bytes each
  fPtr32<uint8_t> triangles;   // three u16 indices each
  fPtr32<uint8_t> flags;       // one byte per triangle
  fPtr32<uint8_t> words;       // wordCount x 4 bytes
  fPtr32<uint8_t> triangleWords;  // stored non-zero when present: one word per triangle
};
static_assert(sizeof(HitMeshBlock) == 68, "hit mesh sub-record");

// The 40-byte node header of a hit mesh.
struct HitMeshNodeHeader {
  uint8_t unused[28];
  uint16_t nodeCount;  // 80-byte node records
  uint8_t unused2;
  uint8_t entryCount;  // 4-byte entries
  fPtr32<uint8_t> nodes;
  fPtr32<uint8_t> entries;
};
static_assert(sizeof(HitMeshNodeHeader) == 40, "hit mesh node header");

// Assigns the arrays of a loaded hit mesh in place from its counts, starting
// at `*position` and advancing it: the header, nodes and vertices on 16-byte
// boundaries, triangles and flags packed, the last two arrays on 4.
void LayOutHitMeshArrays(HitMeshBlock* mesh, uint8_t** position);
