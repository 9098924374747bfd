// Linking of overlay parts: fix-ups between parts follow the parts that load
// and unload, relocations and imports land where their records say and
// nowhere else, and imports follow the definitions of their symbols.
#include "core/fres/fResOverlayLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/runtime/fPtr32.h"

namespace {

uint32_t Word(const void* memory, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(memory) + offset, 4);
  return v;
}
// Block memory is kit memory: its address words hold 32 bits.
uint32_t Addr(const void* memory, uint32_t offset = 0) { return fAddressWord(memory) + offset; }

// Two parts: part 0 at addresses 0x1000..0x10FF with blocks of 64 and 32
// bytes, part 1 at 0x2000..0x20FF with one 64-byte block. Made with new, so
// its blocks are kit memory.
struct TwoParts {
  alignas(16) uint8_t a0[64] = {}, a1[32] = {}, b0[64] = {};
  fResLinkBlock blocksA[2] = {{64, 0x1000, 0, 0, 0}, {32, 0x1040, 0, 0, 0}};
  fResLinkBlock blocksB[1] = {{64, 0x2000, 0, 0, 0}};
  fResLinkPart parts[2] = {{0x1000, 0x10FF, 0, nullptr, 2}, {0x2000, 0x20FF, 2, nullptr, 1}};
  fResAddressSpace space = {parts, 2, false};

  void ReadA() {
    blocksA[0].address = Addr(a0);
    blocksA[1].address = Addr(a1);
    parts[0].blocks = blocksA;
  }
  void UnloadA() {
    blocksA[0].address = blocksA[1].address = 0;
    parts[0].blocks = nullptr;
  }
  void ReadB() {
    blocksB[0].address = Addr(b0);
    parts[1].blocks = blocksB;
  }
};

struct TestSymbols : fResImportSymbols {
  fResSymbolRecord records[2] = {{nullptr, 2, nullptr}, {nullptr, 2, nullptr}};
  fResImportLink* imports[2] = {};
  uint32_t Count() const override { return 2; }
  fResSymbolRecord* Record(uint32_t i) override { return &records[i]; }
  fResImportLink*& Imports(uint32_t i) override { return imports[i]; }
  void Publish(uint32_t i, uintptr_t data) { fResPublishSymbolData(&records[i], imports[i], data); }
};

}  // namespace

TEST(fResAddressSpace, ResolvesAddressesAndBlockIndexesToMemory) {
  auto held = std::make_unique<TwoParts>();
  TwoParts& t = *held;
  EXPECT_EQ(t.space.Resolve(0x1044), nullptr) << "part not read";
  t.ReadA();
  uint32_t room = 0;
  EXPECT_EQ(t.space.Resolve(0x1044, &room), t.a1 + 4);
  EXPECT_EQ(room, 28u);
  EXPECT_EQ(t.space.Resolve(0x1000), t.a0);
  EXPECT_EQ(t.space.Resolve(0x1060), nullptr) << "inside the part, in no block";
  EXPECT_EQ(t.space.Resolve(0x3000), nullptr);
  EXPECT_EQ(t.space.Locate(1, 8, &room), t.a1 + 8);
  EXPECT_EQ(room, 24u);
  EXPECT_EQ(t.space.Locate(1, 33), nullptr) << "past the block";
  EXPECT_EQ(t.space.Locate(2, 0), nullptr) << "part 1 not read";
  EXPECT_EQ(t.space.Locate(3, 0), nullptr);

  // Word addresses: a block of 64 bytes spans 16 addresses.
  fResLinkBlock words[2] = {{64, 0x100, Addr(t.a0), 0, 0}, {0, 0x110, 0, 0, 0}};
  fResLinkPart part = {0x100, 0x1FF, 0, words, 2};
  fResAddressSpace wordSpace = {&part, 1, true};
  EXPECT_EQ(wordSpace.Resolve(0x103), t.a0 + 12);
  EXPECT_EQ(wordSpace.FindBlock(part, 0x110), 1) << "a zero-size last block is found at its base";
  EXPECT_EQ(wordSpace.Resolve(0x110), nullptr) << "and has no memory";
}

TEST(fResFixups, FollowTheSourcePartAsItLoadsAndUnloads) {
  auto held = std::make_unique<TwoParts>();
  TwoParts& t = *held;
  // Part 1's pointer at 0x2008 points at 0x1044 + 4 in part 0; part 0's
  // pointer at 0x1000 points into part 1; one source lies in no block.
  const fResLinkFixup fixups[] = {{0x1000, 0x2010, 0}, {0x2008, 0x1044, 4}, {0x200C, 0x1060, 0}};
  std::memset(t.b0, 0xAB, sizeof t.b0);
  t.ReadB();
  const char* what = nullptr;
  ASSERT_TRUE(fResApplyFixups(t.space, fixups, 1, 3, &what));
  EXPECT_EQ(Word(t.b0, 8), 0u) << "source part not loaded: 0";
  EXPECT_EQ(Word(t.b0, 12), 0u);

  t.ReadA();
  ASSERT_TRUE(fResApplyFixups(t.space, fixups, 0, 1, &what));
  EXPECT_EQ(Word(t.a0, 0), Addr(t.b0, 0x10));
  ASSERT_TRUE(fResReapplyFixupsInto(t.space, fixups, 0, 3, 0x1000, 0x10FF, &what));
  EXPECT_EQ(Word(t.b0, 8), Addr(t.a1, 8)) << "rewritten when the source part loads";
  EXPECT_EQ(Word(t.b0, 12), 0u) << "a source in no block still writes 0";

  t.UnloadA();
  ASSERT_TRUE(fResReapplyFixupsInto(t.space, fixups, 0, 3, 0x1000, 0x10FF, &what));
  EXPECT_EQ(Word(t.b0, 8), 0u) << "cleared when the source part unloads";
}

TEST(fResFixups, TargetWordPastItsBlockFailsWithoutWriting) {
  auto held = std::make_unique<TwoParts>();
  TwoParts& t = *held;
  t.ReadA();
  t.ReadB();
  std::memset(t.a1, 0xCD, sizeof t.a1);
  const fResLinkFixup bad[] = {{0x105E, 0x2000, 0}};  // 30 bytes into a 32-byte block
  const char* what = nullptr;
  EXPECT_FALSE(fResApplyFixups(t.space, bad, 0, 1, &what));
  EXPECT_STREQ(what, "a fix-up writes past the end of its block");
  EXPECT_EQ(Word(t.a1, 28), 0xCDCDCDCDu);
  const fResLinkFixup nowhere[] = {{0x3000, 0x2000, 0}, {0x1070, 0x2000, 0}};
  EXPECT_TRUE(fResApplyFixups(t.space, nowhere, 0, 2, &what)) << "targets in no block are left alone";
}

TEST(fResRelocations, WriteInsideThePartAndRefuseBadRecords) {
  std::vector<uint8_t> m0Bytes(16);
  uint8_t* m0 = m0Bytes.data();
  std::vector<uint8_t> m1Bytes(8);
  uint8_t* m1 = m1Bytes.data();
  fResLinkBlock blocks[3] = {{16, 0, Addr(m0), 0, 0}, {8, 16, Addr(m1), 0, 0}, {4, 24, 0, 0, 0}};
  const fResLinkRelocation good[] = {{0, 4, 1, 2}, {1, 4, 0, 16}, {2, 0, 0, 0}, {0, 8, 2, 1}};
  const char* what = nullptr;
  ASSERT_TRUE(fResApplyRelocations(blocks, 3, good, 4, &what));
  EXPECT_EQ(Word(m0, 4), Addr(m1, 2));
  EXPECT_EQ(Word(m1, 4), Addr(m0, 16)) << "one past the end is a valid pointer";
  EXPECT_EQ(Word(m0, 8), 0u) << "a source block without memory writes 0";

  struct Case {
    fResLinkRelocation record;
    const char* error;
  } cases[] = {
      {{3, 0, 0, 0}, "a relocation names a block outside its part"},
      {{0, 0, 7, 0}, "a relocation names a block outside its part"},
      {{1, 5, 0, 0}, "a relocation writes past the end of its block"},
      {{0, 0xFFFFFFFE, 0, 0}, "a relocation writes past the end of its block"},
      {{0, 0, 1, 9}, "a relocation points past its source block"},
  };
  for (const Case& c : cases) {
    std::memset(m0, 0x11, m0Bytes.size());
    const fResLinkRelocation records[] = {{0, 0, 1, 0}, c.record};
    what = nullptr;
    EXPECT_FALSE(fResApplyRelocations(blocks, 3, records, 2, &what)) << c.error;
    EXPECT_STREQ(what, c.error);
    EXPECT_EQ(Word(m0, 0), 0x11111111u) << "nothing written: " << c.error;
  }
}

TEST(fResImports, FollowTheSymbolsDefinitionsAndLeaveTheirLists) {
  std::vector<uint8_t> m0Bytes(16);
  uint8_t* m0 = m0Bytes.data();
  std::vector<uint8_t> m1Bytes(16);
  uint8_t* m1 = m1Bytes.data();
  fResLinkBlock blocks[2] = {{16, 0, Addr(m0), 0, 0}, {16, 16, Addr(m1), 0, 0}};
  TestSymbols symbols;
  std::memset(m0, 0x77, m0Bytes.size());
  const fResLinkImport links[] = {{0, 0, 1}, {1, 12, 1}, {0, 8, 0}};
  fResImportLink importLinks[3];
  const char* what = nullptr;
  ASSERT_TRUE(fResLinkImports(blocks, 2, links, 3, symbols, importLinks, &what));
  EXPECT_EQ(Word(m0, 0), 0u) << "no definition yet: 2 with its flag bits cleared";
  EXPECT_EQ(symbols.imports[1], &importLinks[1]) << "new imports go in front";

  // First definition, then a second one after the first unloads, then none.
  // Definitions are loaded data: kit memory.
  std::vector<uint8_t> definitions(32);
  const uintptr_t first = uintptr_t(definitions.data()), second = first + 16;
  symbols.Publish(1, first);
  EXPECT_EQ(Word(m0, 0), Addr(definitions.data()));
  EXPECT_EQ(Word(m1, 12), Addr(definitions.data()));
  EXPECT_EQ(Word(m0, 8), 0u) << "other symbols' imports untouched";
  symbols.Publish(1, second);
  EXPECT_EQ(Word(m0, 0), Addr(definitions.data(), 16));
  symbols.Publish(1, 2);
  EXPECT_EQ(Word(m0, 0), 0u);
  EXPECT_EQ(symbols.records[1].data, 2u);

  // Unloading the importing part takes its links out: nothing writes there.
  fResUnlinkImports(symbols, links, importLinks, 3);
  EXPECT_EQ(symbols.imports[0], nullptr);
  EXPECT_EQ(symbols.imports[1], nullptr);
  std::memset(m0, 0x55, m0Bytes.size());
  symbols.Publish(1, first);
  EXPECT_EQ(Word(m0, 0), 0x55555555u);

  struct Case {
    fResLinkImport record;
    const char* error;
  } cases[] = {
      {{2, 0, 0}, "a link record names no block or symbol"},
      {{0, 0, 2}, "a link record names no block or symbol"},
      {{0, 13, 0}, "a link record writes outside its block"},
  };
  for (const Case& c : cases) {
    const fResLinkImport records[] = {{0, 4, 0}, c.record};
    fResImportLink out[2];
    EXPECT_FALSE(fResLinkImports(blocks, 2, records, 2, symbols, out, &what)) << c.error;
    EXPECT_STREQ(what, c.error);
    EXPECT_EQ(symbols.imports[0], nullptr) << "nothing linked: " << c.error;
    EXPECT_EQ(Word(m0, 4), 0x55555555u);
  }
}

// Random records against small blocks fenced by guard bytes: whatever the
// records say, nothing is written outside the blocks, and a refused batch of
// relocations or imports writes nothing at all.
TEST(fResLinking, RandomRecordsNeverWriteOutsideTheirBlocks) {
  std::mt19937 random(12345);
  constexpr uint32_t kGuard = 16, kBlocks = 3;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> arena(512, 0x5A);
    fResLinkBlock blocks[kBlocks];
    uint32_t at = kGuard, base = 0x100;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      uint32_t size = random() % 24;
      bool memory = random() % 4 != 0;
      blocks[b] = {size, base, memory ? Addr(arena.data() + at) : 0, 0, 0};
      std::memset(arena.data() + at, 0, size);
      at += size + kGuard;
      base += size + uint32_t(random() % 3);
    }
    fResLinkPart part = {0x100, base, 0, blocks, kBlocks};
    fResAddressSpace space = {&part, 1, false};
    auto pick = [&](uint32_t limit) { return random() % 4 == 0 ? uint32_t(random()) : uint32_t(random() % limit); };
    fResLinkRelocation relocations[4];
    fResLinkImport imports[4];
    fResLinkFixup fixups[4];
    for (int i = 0; i < 4; ++i) {
      relocations[i] = {pick(kBlocks + 1), pick(28), pick(kBlocks + 1), pick(28)};
      imports[i] = {pick(kBlocks + 1), pick(28), pick(3)};
      fixups[i] = {0xF8 + pick(base - 0xF0), 0xF8 + pick(base - 0xF0), pick(8)};
    }
    std::vector<uint8_t> before = arena;
    const char* what = nullptr;
    if (!fResApplyRelocations(blocks, kBlocks, relocations, 4, &what)) {
      EXPECT_EQ(arena, before);
    }
    before = arena;
    TestSymbols symbols;
    fResImportLink links[4];
    if (!fResLinkImports(blocks, kBlocks, imports, 4, symbols, links, &what)) {
      EXPECT_EQ(arena, before);
      EXPECT_EQ(symbols.imports[0], nullptr);
    } else {
      symbols.Publish(0, uintptr_t(arena.data()) + 4);
      symbols.Publish(1, uintptr_t(arena.data()) + 8);
      fResUnlinkImports(symbols, imports, links, 4);
      EXPECT_EQ(symbols.imports[0], nullptr);
      EXPECT_EQ(symbols.imports[1], nullptr);
    }
    fResApplyFixups(space, fixups, 0, 4, &what);
    fResReapplyFixupsInto(space, fixups, 0, 4, 0, 0xFFFFFFFF, &what);
    // The guard bytes before, between and after the blocks.
    uint32_t guard = 0;
    for (uint32_t b = 0; b <= kBlocks; ++b) {
      for (uint32_t i = 0; i < kGuard; ++i) ASSERT_EQ(arena[guard + i], 0x5A) << "round " << round << " guard " << b;
      if (b < kBlocks) guard += kGuard + blocks[b].size;
    }
  }
}
