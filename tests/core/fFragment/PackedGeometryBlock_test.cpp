// Packed geometry relocation: the empty block, member placement by kind,
// nested hit meshes, relocating twice, and blocks whose counts overrun them.
#include "core/fFragment/PackedGeometryBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/runtime/fMemory.h"

namespace {

// A zeroed 16-aligned block of kit memory.
struct Buffer {
  explicit Buffer(size_t n) : size(n), data(static_cast<uint8_t*>(MemAlloc(n))) { std::memset(data, 0, n); }
  ~Buffer() { MemFree(data); }
  PackedGeometryBlock* Block() const { return reinterpret_cast<PackedGeometryBlock*>(data); }
  template <typename T>
  void Put(size_t at, T value) { std::memcpy(data + at, &value, sizeof value); }
  size_t size;
  uint8_t* data;
};

TEST(PackedGeometryBlock, AnEmptyBlockHasNullSlotsAndEightyBytes) {
  Buffer b(80);
  std::memset(b.data + 24, 0xAB, 4);  // a stale pointer slot is cleared too
  uint8_t* end = PackedGeometryBlock::Relocate(b.Block(), b.size);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end, b.data + 80);
  EXPECT_EQ(b.Block()->totalSize, 80u);
  const uint32_t slots[] = {24, 28, 32, 36, 40, 44, 48, 52, 56, 68};
  for (uint32_t at : slots) {
    uint32_t word;
    std::memcpy(&word, b.data + at, 4);
    EXPECT_EQ(word, 0u) << "slot at " << at;
  }
}

uint32_t Word(const Buffer& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data + at, 4);
  return w;
}

// The offset a slot's address points at, from the block start.
int64_t At(const Buffer& b, size_t slot) {
  const uint32_t w = Word(b, slot);
  return w ? int64_t(w) - int64_t(fAddressWord(b.data)) : -1;
}

// One group of three members, kinds 8, 0 and 4; the kind-8 member carries a
// hit mesh with a node header (2 nodes, 3 entries), 3 vertices, 2 triangles,
// one word and the per-triangle words. Laid out by hand:
// 76 +48 records48, +32 group, +40 records40 (flagged), +4 records4, +3
// bytes = 203 -> 204 member pointers (3) -> 216; members at 224 (kind 8, 192),
// 416 (kind 0, 48), 464 (kind 4, none); the hit mesh from 464: header 464,
// nodes 512, entries 672, vertices 688, triangles 724, flags 736, words 740,
// triangle words 744, end 752.
struct Fixture {
  Buffer b{1024};
  Fixture() {
    b.Put<uint32_t>(0, 1);   // N1
    b.Put<uint32_t>(4, 1);   // N2
    b.Put<uint32_t>(20, 3);  // N6
    b.Put<uint32_t>(32, 1);  // 40-byte records present
    b.Put<uint32_t>(124 + 24, 3);
    b.Put<uint32_t>(224, 8);
    b.Put<uint32_t>(416, 0);
    b.Put<uint32_t>(464, 4);
    const size_t mesh = 224 + 96;
    b.Put<uint32_t>(mesh + 0, 3);
    b.Put<uint32_t>(mesh + 4, 2);
    b.Put<uint32_t>(mesh + 32, 1);
    b.Put<uint32_t>(mesh + 44, 1);  // node header present
    b.Put<uint32_t>(mesh + 64, 1);  // per-triangle words present
    b.Put<uint16_t>(464 + 28, 2);
    b.Put<uint8_t>(464 + 31, 3);
  }
};

TEST(PackedGeometryBlock, MembersAndHitMeshFollowTheirOrderAndAlignments) {
  Fixture f;
  Buffer& b = f.b;
  ASSERT_EQ(PackedGeometryBlock::Relocate(b.Block(), b.size), b.data + 752);
  EXPECT_EQ(b.Block()->totalSize, 752u);
  const std::pair<size_t, int64_t> slots[] = {
      {24, 76}, {28, 124}, {32, 156}, {36, 196}, {40, -1}, {44, -1}, {48, -1}, {52, -1}, {56, -1}, {68, 200},
      {124 + 28, 204},                                     // the group's member pointers
      {204, 224}, {208, 416}, {212, 464},                   // members: kind 4 shares the boundary after kind 0's 48 bytes
      {320 + 44, 464}, {464 + 32, 512}, {464 + 36, 672},  // node header, nodes, entries (16, 16, packed)
      {320 + 48, 688}, {320 + 52, 724}, {320 + 56, 736},  // vertices on 16, triangles and flags packed
      {320 + 60, 740}, {320 + 64, 744},                   // the two word arrays on 4
  };
  for (auto [slot, offset] : slots) EXPECT_EQ(At(b, slot), offset) << "slot at " << slot;
}

TEST(PackedGeometryBlock, RelocatingTwiceGivesTheSamePointers) {
  Fixture f;
  ASSERT_NE(PackedGeometryBlock::Relocate(f.b.Block()), nullptr);
  std::vector<uint8_t> once(f.b.data, f.b.data + f.b.size);
  EXPECT_EQ(PackedGeometryBlock::Relocate(f.b.Block()), f.b.data + 752);
  EXPECT_EQ(std::memcmp(once.data(), f.b.data, f.b.size), 0);
}

// Counts that reach past the block fail the checked form and leave the
// stored block as it was.
TEST(PackedGeometryBlock, ABlockItsCountsOverrunIsRefusedUntouched) {
  struct Case {
    const char* what;
    size_t size;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"one byte short of the hit mesh's last array", 751, 0, 1},
      {"a header cut short", 60, 0, 1},
      {"48-byte records beyond 32 bits", 1024, 0, 0xFFFFFFFFu},
      {"a member count past the end", 1024, 124 + 24, 0x40000000u},
      {"80-byte records past the end", 1024, 16, 100},
      {"a hit mesh's vertex count past the end", 1024, 320, 0x10000000u},
      {"a node count past the end", 1024, 464 + 28, 0xFFFF},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.b.Put<uint32_t>(c.at, c.at == 464 + 28 ? (Word(f.b, c.at) & 0xFFFF0000u) | c.value : c.value);
    std::vector<uint8_t> stored(f.b.data, f.b.data + f.b.size);
    EXPECT_EQ(PackedGeometryBlock::Relocate(f.b.Block(), c.size), nullptr) << c.what;
    EXPECT_EQ(std::memcmp(stored.data(), f.b.data, f.b.size), 0) << c.what;
  }
}

}  // namespace
