#include "core/runtime/fHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/runtime/fMemory.h"
#include "platform/os/osMemory.h"
#include "platform/os/osSanitizer.h"
#include "tests/support/ArenaPages.h"

namespace {

constexpr uint32_t kReserveSmall = kHeapReserve | kHeapSmallBlocks;
constexpr size_t kMiB = 1024 * 1024;

uintptr_t Addr(const void* p) { return uintptr_t(p); }

// The heap's own words are marked unusable in sanitizer builds; these tests
// look at them (and break them) on purpose.
__attribute__((no_sanitize_address)) uint32_t Peek(const void* at) { return *static_cast<const uint32_t*>(at); }
__attribute__((no_sanitize_address)) void Poke(void* at, uint32_t value) { *static_cast<uint32_t*>(at) = value; }

constexpr size_t kWord = sizeof(uint32_t);  // chunk words are 32-bit arena addresses
constexpr size_t kHeader = 2 * kWord;  // an in-use chunk's header
constexpr size_t kMinTail = 10 * kWord;  // the smallest tail a split leaves

// Bytes the heap's segments span: a new segment may touch an old one and
// merge with it, so the count alone does not tell whether the heap grew.
size_t HeldBytes(const fHeapCore& core) {
  size_t held = 0;
  for (uint32_t i = 0; i < core.SegmentCount(); i++) held += core.SegmentAt(i).end - core.SegmentAt(i).start;
  return held;
}

TEST(HeapSmallBlocks, SizesUpTo128ComeFromSmallPages) {
  fHeap heap(4 * kMiB, nullptr, kReserveSmall);
  struct Case {
    size_t size;
    bool small;
    size_t usable;
  } cases[] = {{0, true, 16}, {1, true, 16}, {16, true, 16}, {17, true, 32}, {128, true, 128}, {129, false, 0}};
  for (const Case& c : cases) {
    void* p = heap.Allocate(16, c.size, 0);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(Addr(p) % 16, 0u);
    EXPECT_EQ(heap.Core().IsSmallBlock(p), c.small) << c.size;
    if (c.small) EXPECT_EQ(heap.UsableSize(p), c.usable) << c.size;
    else EXPECT_GE(heap.UsableSize(p), c.size);
    heap.Free(p);
  }
  // Bit 0 of the flags keeps even a tiny request off the small pages.
  void* p = heap.Allocate(16, 1, kAllocNoSmallBlock);
  EXPECT_FALSE(heap.Core().IsSmallBlock(p));
  heap.Free(p);
  EXPECT_EQ(heap.Core().SmallAllocationCount(), 5u);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapChunks, PaddedPointerLeadsBackToItsHeader) {
  // The only chunk starts one header past a 64-byte boundary, so a 64-aligned
  // block needs padding in front of it.
  ArenaPages pages(64 * 1024);
  unsigned char* memory = pages.Get();
  ASSERT_EQ(Addr(memory) % 64, 0u);
  fHeap heap(64 * 1024 - kHeader, memory + kHeader, 0);
  void* p = heap.Allocate(64, 100, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 64, 0u);
  uintptr_t offset = Addr(p) - Addr(memory + kHeader);
  EXPECT_EQ(Peek(static_cast<uint32_t*>(p) - 1), offset | 1);
  EXPECT_EQ(heap.Core().BytesInUse(), offset + (100 + kHeader - 1) / kHeader * kHeader);
  heap.Free(p);
  EXPECT_EQ(heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(heap.Validate(true));
  // The whole chunk is whole again: the same big request fits at the start.
  void* q = heap.Allocate(16, 60000, 0);
  EXPECT_EQ(Addr(q), Addr(memory + kHeader) + kHeader);
}

TEST(HeapChunks, SizeClassesStartAtTheirLowerBounds) {
  const size_t bounds[] = {16,   32,   48,    64,    96,    128,   192,   256,    384,    512,
                           768,  1024, 1536,  2048,  3072,  4096,  6144,  8192,   12288,  16384,
                           24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144};
  EXPECT_EQ(fHeapCore::SizeClass(0), 0);
  for (int k = 1; k <= 28; k++) {
    size_t bound = bounds[k - 1];
    EXPECT_EQ(fHeapCore::SizeClass(bound - 1), k - 1) << bound;
    EXPECT_EQ(fHeapCore::SizeClass(bound), k) << bound;
    EXPECT_EQ(fHeapCore::SizeClass(bound + 15), k) << bound;
  }
  EXPECT_EQ(fHeapCore::SizeClass(size_t(1) << 31), 28);
}

TEST(HeapChunks, BackToBackBlocksCostAnEightByteHeaderAndNoPadding) {
  // Each block keeps its request rounded so that the next chunk's 8-byte
  // header ends on a 16-byte boundary: blocks follow each other unpadded.
  struct Case {
    size_t size;
    size_t stride;  // block to block: header plus kept bytes
  } cases[] = {{1, 16}, {8, 16}, {9, 32}, {24, 32}, {25, 48}, {40, 48}, {100, 112}, {104, 112}, {105, 128}, {1000, 1008}};
  for (const Case& c : cases) {
    fHeap heap(1 * kMiB, nullptr, kHeapReserve);
    void* a = heap.Allocate(16, c.size, 0);
    size_t before = heap.Core().BytesInUse();
    void* b = heap.Allocate(16, c.size, 0);
    void* d = heap.Allocate(16, c.size, 0);
    ASSERT_TRUE(a && b && d) << c.size;
    EXPECT_EQ(Addr(b) - Addr(a), c.stride) << c.size;
    EXPECT_EQ(Addr(d) - Addr(b), c.stride) << c.size;
    EXPECT_EQ(Addr(b) % 16, 0u) << c.size;
    EXPECT_EQ(heap.UsableSize(b), c.stride - kHeader) << c.size;
    EXPECT_EQ(heap.Core().BytesInUse() - before, 2 * c.stride) << c.size;
    // The word before d is word 1 of its header (an unpadded pointer), which
    // leads back to b's header just in front of b.
    EXPECT_EQ(Peek(static_cast<char*>(d) - kWord), Addr(b) - kHeader) << c.size;
    for (void* p : {a, b, d}) heap.Free(p);
    EXPECT_EQ(heap.Core().BytesInUse(), 0u);
    EXPECT_TRUE(heap.Validate(true));
  }
}

TEST(HeapChunks, BaseOutsideTheKitArenaLeavesTheHeapEmpty) {
  // Chunk words are 32-bit arena addresses, which static storage may not fit.
  alignas(16) static unsigned char outside[64 * 1024];
  testing::internal::CaptureStderr();
  fHeap heap(sizeof(outside), outside, 0);
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("outside the kit's address arena"), std::string::npos) << text;
  EXPECT_EQ(heap.Core().SegmentCount(), 0u);
  EXPECT_EQ(heap.Allocate(16, 100, 0), nullptr);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapChunks, FreeingMiddleLeftRightLeavesOneChunk) {
  fHeap heap(1 * kMiB, nullptr, kHeapReserve);
  void* a = heap.Allocate(16, 1000, 0);
  void* b = heap.Allocate(16, 1000, 0);
  void* c = heap.Allocate(16, 1000, 0);
  void* guard = heap.Allocate(16, 1000, 0);
  ASSERT_TRUE(a && b && c && guard);
  ASSERT_LT(Addr(a), Addr(b));
  ASSERT_LT(Addr(b), Addr(c));
  size_t span = Addr(guard) - Addr(a) - kHeader;  // a's header to guard's header
  heap.Free(b);
  heap.Free(a);
  heap.Free(c);
  EXPECT_TRUE(heap.Validate(true));
  void* whole = heap.Allocate(16, span, 0);
  EXPECT_EQ(whole, a);
  heap.Free(whole);
  heap.Free(guard);
  EXPECT_TRUE(heap.Validate(true));
}

// A freed chunk taken again whole (too little left for a tail) is in use
// again: freeing the block above it, or below it, must not merge into it.
TEST(HeapChunks, AChunkReusedWholeIsNotMergedWithItsNeighbours) {
  for (bool freeAboveFirst : {true, false}) {
    SCOPED_TRACE(freeAboveFirst);
    fHeap heap(1 * kMiB, nullptr, kHeapReserve);
    void* a = heap.Allocate(16, 1000, 0);
    void* b = heap.Allocate(16, 1000, 0);
    void* c = heap.Allocate(16, 1000, 0);
    void* guard = heap.Allocate(16, 1000, 0);
    ASSERT_TRUE(a && b && c && guard);
    heap.Free(b);
    void* again = heap.Allocate(16, 1000 - kWord, 0);
    ASSERT_EQ(again, b);
    memset(again, 0x5A, 1000 - kWord);
    heap.Free(freeAboveFirst ? c : a);
    heap.Free(freeAboveFirst ? a : c);
    EXPECT_TRUE(heap.Validate(true));
    void* other = heap.Allocate(16, 1000, 0);  // from a's or c's chunk, not over b
    EXPECT_TRUE(other == a || other == c);
    for (size_t i = 0; i < 1000 - kWord; i++) ASSERT_EQ(static_cast<unsigned char*>(again)[i], 0x5A) << i;
    heap.Free(other);
    heap.Free(again);
    heap.Free(guard);
    EXPECT_TRUE(heap.Validate(true));
  }
}

// A search that walked a list in vain may skip it later, but never once a
// chunk that fits has joined it: first fit still finds that chunk.
TEST(HeapChunks, FirstFitFindsAChunkFreedAfterAFruitlessSearch) {
  fHeap heap(1 * kMiB, nullptr, kHeapReserve);
  void* a = heap.Allocate(16, 600, 0);
  void* g1 = heap.Allocate(16, 64, 0);
  void* b = heap.Allocate(16, 700, 0);
  void* g2 = heap.Allocate(16, 64, 0);
  ASSERT_TRUE(a && g1 && b && g2);
  ASSERT_EQ(fHeapCore::SizeClass(600), fHeapCore::SizeClass(700));
  heap.Free(a);
  void* elsewhere = heap.Allocate(16, 650, 0);  // a's list holds nothing that big
  EXPECT_NE(elsewhere, a);
  EXPECT_GT(Addr(elsewhere), Addr(g2));
  heap.Free(b);
  EXPECT_EQ(heap.Allocate(16, 650, 0), b);
  EXPECT_EQ(heap.Allocate(16, 590, 0), a);
  EXPECT_TRUE(heap.Validate(true));
}

// Mixed sizes, alignments, frees and resizes in random order keep every
// list and the chunk chain consistent after each step, also when free pages
// go back to the system.
TEST(HeapChunks, RandomTrafficKeepsTheHeapValid) {
  struct Case {
    uint32_t seed;
    uint32_t flags;
  } cases[] = {{1, kHeapReserve}, {7, kHeapReserve}, {99, kHeapReserve},
               {3, kHeapReserve | kHeapDecommitOnFree}, {5, kHeapReserve | kHeapDecommitOnFree}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    fHeap heap(4 * kMiB, nullptr, c.flags);
    std::vector<void*> live(64, nullptr);
    uint32_t x = c.seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int step = 0; step < 3000; step++) {
      void*& p = live[next() % live.size()];
      size_t size = size_t(16) << (next() % 12);
      size += next() % size;
      size_t alignment = next() % 8 == 0 ? size_t(32) << (next() % 7) : 16;  // padded pointers up to 2 KB
      if (!p) {
        p = heap.Allocate(alignment, size, 0);
        if (p) { EXPECT_EQ(Addr(p) % alignment, 0u); }
      } else if (next() % 3 == 0) {
        if (void* q = heap.Reallocate(p, alignment, size, true, 0)) p = q;
      } else {
        heap.Free(p);
        p = nullptr;
      }
      ASSERT_TRUE(heap.Validate(true)) << "step " << step;
    }
    for (void* p : live) heap.Free(p);
    EXPECT_EQ(heap.Core().BytesInUse(), 0u);
    EXPECT_TRUE(heap.Validate(true));
  }
}

// Where each block lands is part of the heap's behaviour (saved states and
// replays depend on it): a fixed trace of script-like traffic (small tables
// and arrays, growth, frees that merge either side) must give the same
// offsets, summed up in one hash, as the heap always gave.
TEST(HeapChunks, BlockPlacementOfAFixedTraceIsUnchanged) {
  fHeap heap(4 * kMiB, nullptr, kHeapReserve | 0x5);
  uintptr_t base = heap.Core().SegmentAt(0).start;
  std::vector<void*> live(200, nullptr);
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) hash = (hash ^ (v & 0xFF)) * 1099511628211ull;
  };
  for (int step = 0; step < 20000; step++) {
    void*& p = live[next() % live.size()];
    uint32_t pick = next();
    size_t size = pick % 4 == 0 ? 16 + next() % 600 : 16 * (1 + next() % 6);
    if (!p) {
      p = heap.Allocate(16, size, 0);
    } else if (pick % 7 == 0) {
      if (void* q = heap.Reallocate(p, 16, size, true, 0)) p = q;
    } else {
      heap.Free(p);
      p = nullptr;
    }
    mix(p ? Addr(p) - base : 0);
  }
  EXPECT_TRUE(heap.Validate(true));
  for (void* p : live) heap.Free(p);
  EXPECT_EQ(hash, 2452538884025229068ull);
}

// In the open-ended top class a list can hold a chunk too small for the
// request in front of one that fits; cutting the one behind leaves its tail
// at the head and the small chunk still listed behind it.
TEST(HeapChunks, CuttingAChunkBehindTheHeadOfItsListKeepsTheList) {
  fHeap heap(64 * kMiB, nullptr, kHeapReserve);
  void* first = heap.Allocate(16, 64, 0);  // later chunks start with no padding
  void* a = heap.Allocate(16, 2 * kMiB, 0);
  void* g1 = heap.Allocate(16, 16384, 0);
  void* b = heap.Allocate(16, 300 * 1024, 0);
  void* g2 = heap.Allocate(16, 16384, 0);
  ASSERT_TRUE(first && a && g1 && b && g2);
  ASSERT_LT(Addr(a), Addr(g1));
  ASSERT_LT(Addr(g1), Addr(b));
  ASSERT_EQ(fHeapCore::SizeClass(300 * 1024), fHeapCore::SizeClass(2 * kMiB));
  heap.Free(a);
  heap.Free(b);  // b heads the list, a behind it
  void* cut = heap.Allocate(16, 400 * 1024, 0);
  EXPECT_EQ(cut, a);
  ASSERT_TRUE(heap.Validate(true));
  void* fromTail = heap.Allocate(16, 290 * 1024, 0);  // the tail now heads the list
  EXPECT_GT(Addr(fromTail), Addr(cut));
  EXPECT_LT(Addr(fromTail), Addr(g1));
  EXPECT_TRUE(heap.Validate(true));
}

// A free beside one free chunk may leave that chunk's list as it is and only
// put the merged chunk at its head; whenever the merged chunk belongs in
// another bin (class or address region) or the neighbour is not at the head of
// its list, it must be rebinned. Every list is checked after the merge, and
// the merged chunk must serve a request for all of it.
TEST(HeapChunks, FreeBesideOneFreeChunkKeepsEveryListRight) {
  struct Case {
    const char* what;
    size_t low, high;     // the two neighbouring blocks
    bool freeHighFirst;   // the high block is the free neighbour (else the low one)
    bool siblingInFront;  // a chunk of the neighbour's size is freed after it, so heads its list
    bool acrossRegions;   // the low block's header lies in the first address region, the high one's in the next
  };
  const Case cases[] = {
      {"next neighbour, same class", 64, 600, true, false, false},
      {"next neighbour, merge reaches the next class", 400, 700, true, false, false},
      {"next neighbour behind a sibling", 64, 600, true, true, false},
      {"next neighbour in the next region", 64, 600, true, false, true},
      {"previous neighbour, same class", 600, 64, false, false, false},
      {"previous neighbour, merge reaches the next class", 700, 400, false, false, false},
      {"previous neighbour behind a sibling", 600, 64, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fHeap heap(1 * kMiB, nullptr, 0);  // committed up front: one free chunk to cut from
    const fHeapBase::Segment& seg = heap.Core().SegmentAt(0);
    void* first = heap.Allocate(16, 64, 0);  // later chunks start with no padding
    ASSERT_TRUE(first);
    void* filler = nullptr;
    uintptr_t boundary = seg.start + (seg.end - seg.start) / fHeapCore::kRegions;
    if (c.acrossRegions) {
      uintptr_t fillerHeader = Addr(first) + 72;
      size_t lowChunk = (c.low + kHeader + 15) & ~size_t(15);  // ends at the boundary
      filler = heap.Allocate(16, boundary - lowChunk - fillerHeader - kHeader, 0);
      ASSERT_EQ(Addr(filler), fillerHeader + kHeader);
    }
    void* low = heap.Allocate(16, c.low, 0);
    void* high = heap.Allocate(16, c.high, 0);
    void* guard = heap.Allocate(16, 64, 0);
    size_t siblingSize = c.freeHighFirst ? c.high : c.low;
    void* sibling = heap.Allocate(16, siblingSize, 0);
    void* guard2 = heap.Allocate(16, 64, 0);
    ASSERT_TRUE(low && high && guard && sibling && guard2);
    ASSERT_EQ(Addr(high), Addr(low) + heap.Core().UsableSize(low) + kHeader);
    if (c.acrossRegions) {
      ASSERT_LT(Addr(low) - kHeader, boundary);
      ASSERT_GE(Addr(high) - kHeader, boundary);
    }
    heap.Free(c.freeHighFirst ? high : low);
    if (c.siblingInFront) heap.Free(sibling);
    heap.Free(c.freeHighFirst ? low : high);
    ASSERT_TRUE(heap.Validate(true));
    size_t span = Addr(guard) - Addr(low) - kHeader;
    EXPECT_EQ(heap.Allocate(16, span, 0), low);
    EXPECT_TRUE(heap.Validate(true));
  }
}

TEST(HeapSmallBlocks, EmptyPagesAreSweptAfterAThousandFrees) {
  fHeap heap(4 * kMiB, nullptr, kReserveSmall);
  fHeapCore& core = heap.Core();
  void* lone = heap.Allocate(16, 16, 0);  // one page of 16-byte blocks
  size_t lonePage = core.SmallPageBytes();
  // 65,528 bytes from a 64 KB boundary, whose header lies 40 bytes in front
  // of it (the padding in front of an aligned block).
  EXPECT_EQ(lonePage, 40u + 65528u);
  EXPECT_EQ(Addr(lone) & 0xFFFF, 48u);  // blocks start behind the page's header
  std::vector<void*> blocks;
  for (int i = 0; i < 999; i++) blocks.push_back(heap.Allocate(16, 32, 0));  // one page of 32-byte blocks
  size_t twoPages = core.SmallPageBytes();
  size_t inUse = core.BytesInUse();
  heap.Free(lone);  // its page is empty now, but stays until the sweep
  for (int i = 0; i < 998; i++) heap.Free(blocks[i]);
  EXPECT_EQ(core.SmallPageBytes(), twoPages);
  EXPECT_EQ(core.SweepCountdown(), 1);
  heap.Free(blocks[998]);  // the 1000th free sweeps
  EXPECT_EQ(core.SmallPageBytes(), twoPages - lonePage);
  EXPECT_EQ(core.BytesInUse(), inUse - lonePage);
  EXPECT_EQ(core.SweepCountdown(), 1000);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapChunks, SplitBlockNeedsRoomForTheSmallestTailBehindTheCut) {
  fHeap heap(1 * kMiB, nullptr, kHeapReserve);
  void* p = heap.Allocate(16, 400, 0);
  void* guard = heap.Allocate(16, 64, 0);
  size_t usable = heap.UsableSize(p);
  ASSERT_GE(usable, 400u);
  EXPECT_EQ(heap.SplitBlock(p, usable - kMinTail + 1, nullptr), nullptr);
  uint32_t count = heap.AllocationCount();
  void* tail = heap.SplitBlock(p, usable - kMinTail, nullptr);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(Addr(tail), Addr(p) + usable - kMinTail + kHeader);
  EXPECT_EQ(heap.UsableSize(tail), kMinTail - kHeader);
  EXPECT_EQ(heap.AllocationCount(), count + 1);
  EXPECT_TRUE(heap.Validate(true));

  // With a tail pointer the tail keeps exactly that user pointer.
  void* q = heap.Allocate(16, 512, 0);
  void* wanted = static_cast<char*>(q) + 256;
  EXPECT_EQ(heap.SplitBlock(q, 300, wanted), nullptr);  // cut would fall inside the first 300 bytes
  // A head too small to be freed on its own is refused.
  EXPECT_EQ(heap.SplitBlock(q, 0, static_cast<char*>(q) + kHeader), nullptr);
  EXPECT_EQ(heap.SplitBlock(q, 200, wanted), wanted);
  EXPECT_EQ(heap.UsableSize(q), 256u - kHeader);
  for (void* b : {p, tail, q, wanted, guard}) heap.Free(b);
  EXPECT_EQ(heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapGrowth, DisabledGrowthGivesNullEnabledGrowthAddsASegment) {
  for (uint32_t noGrowth : {kHeapNoGrowth, kHeapNoGrowth2}) {
    fHeap heap(1 * kMiB, nullptr, kHeapReserve | noGrowth);
    EXPECT_EQ(heap.Allocate(16, 2 * kMiB, 0), nullptr);
    EXPECT_FALSE(heap.TryAllocate(16, 2 * kMiB));
    EXPECT_TRUE(heap.TryAllocate(16, 1000));
    EXPECT_TRUE(heap.Validate(true));
  }
  for (uint32_t kind : {kHeapReserve, 0u}) {
    fHeap heap(256 * 1024, nullptr, kind);
    void* big = heap.Allocate(16, 2 * kMiB, 0);
    ASSERT_NE(big, nullptr);
    memset(big, 0x5A, 2 * kMiB);
    EXPECT_GE(HeldBytes(heap.Core()), 256 * 1024 + 2 * kMiB);
    EXPECT_TRUE(heap.Validate(true));
    heap.Free(big);
    EXPECT_TRUE(heap.Validate(true));
  }
}

TEST(HeapGrowth, AFullArenaGivesNullAndLeavesTheHeapWhole) {
  fHeap heap(256 * 1024, nullptr, kHeapReserve);
  void* before = heap.Allocate(16, 1000, 0);
  ASSERT_NE(before, nullptr);
  // Take every piece of the arena that is left (reserved only: no memory).
  void* pieces[512] = {};
  size_t count = 0;
  for (size_t piece = 64 * kMiB; piece >= 64 * 1024 && count < 512;) {
    void* p = os::VirtualAlloc(nullptr, piece, os::MEM_RESERVE, os::PAGE_READWRITE);
    if (p) pieces[count++] = p;
    else piece /= 2;
  }
  ASSERT_LT(os::ArenaFreeBytes(), 64 * 1024u);
  EXPECT_EQ(heap.Allocate(16, 2 * kMiB, 0), nullptr);
  EXPECT_FALSE(heap.TryAllocate(16, 2 * kMiB));
  EXPECT_TRUE(heap.Validate(true));
  for (size_t i = 0; i < count; i++) os::VirtualFree(pieces[i], 0, os::MEM_RELEASE);
  void* after = heap.Allocate(16, 2 * kMiB, 0);  // grows again once there is room
  EXPECT_NE(after, nullptr);
  heap.Free(after);
  heap.Free(before);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapChunks, ReallocateShrinksGrowsAndMoves) {
  fHeap heap(1 * kMiB, nullptr, kHeapReserve);
  char* p = static_cast<char*>(heap.Allocate(16, 1000, 0));
  char* next = static_cast<char*>(heap.Allocate(16, 1000, 0));
  for (int i = 0; i < 1000; i++) p[i] = char(i);
  EXPECT_EQ(heap.Reallocate(p, 16, 200, false, 0), p);  // shrink in place
  EXPECT_LE(heap.UsableSize(p), 200u + kMinTail);
  EXPECT_EQ(heap.Reallocate(p, 16, 600, false, 0), p);  // grows into the freed tail
  EXPECT_EQ(heap.Reallocate(p, 16, 5000, false, 0), nullptr);  // blocked by `next`
  char* moved = static_cast<char*>(heap.Reallocate(p, 16, 5000, true, 0));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, p);
  for (int i = 0; i < 200; i++) ASSERT_EQ(moved[i], char(i));
  heap.Free(next);
  EXPECT_TRUE(heap.Validate(true));
  // A block followed only by free and decommitted space grows where it lies.
  EXPECT_EQ(heap.Reallocate(moved, 16, 600 * 1024, false, 0), moved);
  memset(moved, 1, 600 * 1024);
  EXPECT_TRUE(heap.Validate(true));
  heap.Free(moved);
  EXPECT_EQ(heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(HeapChunks, DecommitOnFreeGivesPagesBack) {
  fHeap heap(8 * kMiB, nullptr, kHeapReserve | kHeapDecommitOnFree);
  size_t before = heap.Core().CommittedBytes();
  void* big = heap.Allocate(16, 2 * kMiB, 0);
  memset(big, 1, 2 * kMiB);
  EXPECT_GE(heap.Core().CommittedBytes(), before + 2 * kMiB);
  heap.Free(big);
  EXPECT_LE(heap.Core().CommittedBytes(), before + 64 * 1024);
  EXPECT_TRUE(heap.Validate(true));
  void* again = heap.Allocate(16, 2 * kMiB, 0);  // recommits
  memset(again, 2, 2 * kMiB);
  heap.Free(again);
  EXPECT_TRUE(heap.Validate(true));
}

// Freed pages next to pages already given back make one run again: an
// emptied heap that cannot grow serves what it served before, whatever order
// the blocks went back in.
TEST(HeapChunks, PagesGivenBackInPiecesServeOneLargeBlockAgain) {
  struct Case {
    const char* order;  // the blocks freed, by index
  } cases[] = {{"0123"}, {"3210"}, {"1302"}, {"2031"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    fHeap heap(4 * kMiB, nullptr, kHeapReserve | kHeapDecommitOnFree | kHeapNoGrowth);
    void* big = heap.Allocate(16, 3 * kMiB + kMiB / 2, 0);
    ASSERT_NE(big, nullptr);
    heap.Free(big);
    void* blocks[4];
    for (void*& b : blocks) {
      b = heap.Allocate(16, 700 * 1024, 0);
      ASSERT_NE(b, nullptr);
      memset(b, 3, 700 * 1024);
    }
    for (const char* at = c.order; *at; ++at) heap.Free(blocks[*at - '0']);
    EXPECT_TRUE(heap.Validate(true));
    EXPECT_EQ(heap.Core().BytesInUse(), 0u);
    EXPECT_EQ(heap.Core().DecommittedChunkCount(), 1u) << "the pieces joined";
    EXPECT_TRUE(heap.Core().TryAllocate(16, 3 * kMiB + kMiB / 2));
    big = heap.Allocate(16, 3 * kMiB + kMiB / 2, 0);
    ASSERT_NE(big, nullptr);
    memset(big, 4, 3 * kMiB + kMiB / 2);
    EXPECT_TRUE(heap.Validate(true));
    heap.Free(big);
    EXPECT_LE(heap.Core().CommittedBytes(), 256 * 1024u) << "the pages went back again";
  }
}

TEST(HeapValidate, HugeInUseChunkIsValidBrokenLinksAreNot) {
  fHeap heap(96 * kMiB, nullptr, kHeapReserve);
  void* huge = heap.Allocate(16, 70 * kMiB, 0);  // more than 64 MiB
  ASSERT_NE(huge, nullptr);
  void* small = heap.Allocate(16, 256, 0);
  EXPECT_TRUE(heap.Validate(true));
  EXPECT_TRUE(heap.Validate(false));
  // Break the back link of the chunk that follows `small`.
  uint32_t* after = reinterpret_cast<uint32_t*>(Addr(small) + heap.UsableSize(small));
  uint32_t saved = Peek(after + 1);
  Poke(after + 1, 0x1000);
  EXPECT_FALSE(heap.Validate(false));
  Poke(after + 1, saved);
  EXPECT_TRUE(heap.Validate(true));
  heap.Free(small);
  heap.Free(huge);
}

// Once a second thread exists, a call on it waits while another thread holds
// the heap's lock, for the small-block and the chunk route alike.
TEST(HeapLock, CallsOnAnotherThreadWaitForTheHolder) {
  fHeap heap(2 * kMiB, nullptr, kReserveSmall);
  heap.Free(heap.Allocate(16, 48, 0));  // its small page now exists
  struct Case {
    const char* what;
    size_t size;
    bool free;
  };
  for (const Case& c : {Case{"small alloc", 48, false}, Case{"chunk alloc", 3000, false},
                        Case{"small free", 48, true}, Case{"chunk free", 3000, true}}) {
    SCOPED_TRACE(c.what);
    void* block = c.free ? heap.Allocate(16, c.size, 0) : nullptr;
    uint32_t count = heap.AllocationCount();
    std::atomic<bool> done{false};
    heap.Lock().Lock();
    std::thread worker([&] {
      if (c.free) heap.Free(block);
      else block = heap.Allocate(16, c.size, 0);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    heap.Lock().Unlock();
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(heap.AllocationCount(), count + (c.free ? 0 : 1));
    if (!c.free) {
      EXPECT_NE(block, nullptr);
      heap.Free(block);
    }
    EXPECT_TRUE(heap.Validate(true));
  }
}

}  // namespace

namespace {

TEST(HeapChunks, DoubleFreeIsReportedAndChangesNothing) {
  fHeap heap(1 * kMiB, nullptr, kReserveSmall);
  void* chunk = heap.Allocate(16, 500, 0);
  void* small = heap.Allocate(16, 20, 0);
  void* keep = heap.Allocate(16, 20, 0);
  heap.Free(chunk);
  heap.Free(small);
  size_t inUse = heap.Core().BytesInUse();
  testing::internal::CaptureStderr();
  heap.Free(chunk);
  heap.Free(static_cast<char*>(keep) + 8);  // not a block boundary
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("Heap corruption"), std::string::npos) << text;
  EXPECT_EQ(heap.Core().BytesInUse(), inUse);
  EXPECT_TRUE(heap.Validate(true));
  heap.Free(keep);
}

}  // namespace

namespace {

// A heap whose freed chunks wait on quick lists (no small pages, as the
// script heap has none).
struct QuickHeap {
  explicit QuickHeap(size_t size, uint32_t flags = kHeapReserve) : heap(size, nullptr, flags) {
    heap.Core().UseQuickLists(true);
  }
  fHeap heap;
};

TEST(HeapQuickLists, AFreedChunkServesTheNextRequestOfItsSizeClass) {
  QuickHeap q(1 * kMiB);
  fHeap& heap = q.heap;
  void* guard = heap.Allocate(16, 16, 0);
  struct Case {
    size_t freed, asked;
    bool reused;
  } cases[] = {
      {1, 8, true},        // the smallest chunk, 16 bytes
      {24, 9, true},       // chunk 32 serves every request up to 24 bytes
      {40, 33, true},      // chunk 48: 25 .. 40
      {40, 41, false},     // the next class
      {40, 24, false},     // a smaller class takes a chunk of its own
      {1016, 1001, true},  // the largest chunk that waits: 1024 bytes
      {1017, 1017, false}, // too large to wait
  };
  for (const Case& c : cases) {
    void* p = heap.Allocate(16, c.freed, 0);
    void* fence = heap.Allocate(16, 16, 0);  // keeps p from merging with what follows
    size_t inUse = heap.Core().BytesInUse();
    heap.Free(p);
    bool waits = c.freed <= fHeapCore::kQuickMax - kHeader;
    EXPECT_EQ(heap.Core().QuickChunkCount(), waits ? 1u : 0u) << c.freed;
    EXPECT_LT(heap.Core().BytesInUse(), inUse) << "a waiting chunk counts as freed";
    EXPECT_TRUE(heap.Validate(true)) << c.freed;
    void* again = heap.Allocate(16, c.asked, 0);
    if (waits) {
      EXPECT_EQ(again == p, c.reused) << c.freed << " then " << c.asked;
    }
    EXPECT_GE(heap.UsableSize(again), c.asked);
    heap.Free(again);
    heap.Free(fence);
    heap.Core().FlushQuickLists();
    EXPECT_EQ(heap.Core().QuickChunkCount(), 0u);
    EXPECT_TRUE(heap.Validate(true)) << c.freed;
  }
  heap.Free(guard);
  heap.Core().FlushQuickLists();
  EXPECT_EQ(heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(heap.Validate(true));

  // A chunk whose user pointer is padded goes straight back to the bins (the
  // only chunk starts one header past a 64-byte boundary).
  ArenaPages pages(64 * 1024);
  fHeap based(64 * 1024 - kHeader, pages.Get() + kHeader, 0);
  based.Core().UseQuickLists(true);
  void* padded = based.Allocate(64, 100, 0);
  ASSERT_NE(Peek(static_cast<uint32_t*>(padded) - 1) & 1, 0u);
  based.Free(padded);
  EXPECT_EQ(based.Core().QuickChunkCount(), 0u);
  EXPECT_EQ(based.Core().BytesInUse(), 0u);
  EXPECT_TRUE(based.Validate(true));
}

// Chunks of one size are handed out again in the order they were freed, so
// that blocks freed together in address order (a collector's sweep) come back
// in address order.
TEST(HeapQuickLists, ChunksComeBackInTheOrderTheyWereFreed) {
  QuickHeap q(1 * kMiB);
  fHeap& heap = q.heap;
  void* guard = heap.Allocate(16, 16, 0);
  void* blocks[6];
  for (void*& b : blocks) b = heap.Allocate(16, 40, 0);
  void* fence = heap.Allocate(16, 16, 0);
  const int order[] = {5, 4, 3, 0, 2, 1};
  for (int i : order) heap.Free(blocks[i]);
  EXPECT_EQ(heap.Core().QuickChunkCount(), 6u);
  EXPECT_TRUE(heap.Validate(true));
  for (int i : {5, 4, 3}) EXPECT_EQ(heap.Allocate(16, 40, 0), blocks[i]);
  heap.Free(blocks[5]);  // joins behind the three still waiting
  for (int i : {0, 2, 1, 5}) EXPECT_EQ(heap.Allocate(16, 40, 0), blocks[i]);
  EXPECT_EQ(heap.Core().QuickChunkCount(), 0u);
  heap.Free(blocks[0]);  // a list that emptied takes a new first chunk
  EXPECT_EQ(heap.Allocate(16, 40, 0), blocks[0]);
  EXPECT_TRUE(heap.Validate(true));
  for (void* b : blocks) heap.Free(b);
  heap.Free(fence);
  heap.Free(guard);
  heap.Core().FlushQuickLists();
  EXPECT_EQ(heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(heap.Validate(true));
}

// Waiting chunks go back to the bins, merged, when a request finds no fit,
// before the heap commits more pages or grows: they never cost it memory.
TEST(HeapQuickLists, ARequestThatFindsNoFitTakesTheWaitingChunksBack) {
  for (uint32_t growth : {kHeapNoGrowth, 0u}) {
    QuickHeap q(1 * kMiB, kHeapReserve | growth);
    fHeap& heap = q.heap;
    std::vector<void*> blocks;
    while (heap.Core().BytesInUse() < 900 * 1024) blocks.push_back(heap.Allocate(16, 64, 0));
    ASSERT_NE(blocks.back(), nullptr);
    size_t committed = heap.Core().CommittedBytes();
    for (void* b : blocks) heap.Free(b);
    // All but the few whose user pointer needed padding (where newly
    // committed pages began).
    EXPECT_GT(heap.Core().QuickChunkCount(), blocks.size() * 99 / 100);
    EXPECT_TRUE(heap.Validate(true));
    void* big = heap.Allocate(16, 800 * 1024, 0);
    ASSERT_NE(big, nullptr) << "growth flag " << growth;
    EXPECT_EQ(heap.Core().QuickChunkCount(), 0u);
    EXPECT_EQ(heap.Core().SegmentCount(), 1u);
    EXPECT_EQ(heap.Core().CommittedBytes(), committed);
    heap.Free(big);
    EXPECT_TRUE(heap.Validate(true));
  }
  // TryAllocate counts them too.
  QuickHeap q(1 * kMiB, kHeapReserve | kHeapNoGrowth);
  std::vector<void*> blocks;
  while (void* b = q.heap.Allocate(16, 200, 0)) blocks.push_back(b);
  EXPECT_FALSE(q.heap.TryAllocate(16, 100 * 1024));
  for (void* b : blocks) q.heap.Free(b);
  EXPECT_TRUE(q.heap.TryAllocate(16, 100 * 1024));
  EXPECT_TRUE(q.heap.Validate(true));
}

// A block grows in place over the chunks waiting behind it, as over the free
// space they stand for: no move, no new page, no new segment. Chunks taken
// from the head, the middle and the tail of their lists leave the lists whole:
// the chunks still waiting serve later requests, chunks freed later join
// behind them, and nothing inside the grown block is handed out or written.
TEST(HeapQuickLists, ABlockGrowsInPlaceOverWaitingChunks) {
  // Chunks of 32, 48, 112 and 1008 bytes; each list gets chunks from in front
  // of the block and from behind it, in alternating order.
  const size_t sizes[] = {24, 40, 104, 40, 24, 40, 1000};
  constexpr size_t kRun = sizeof(sizes) / sizeof(sizes[0]);
  // Where the grown block ends: inside the first chunk behind it, inside the
  // fourth, inside the last, and past them all in the free space behind.
  struct Case {
    int chunk;  // -1: the end of the run
    size_t into;
  } cases[] = {{0, 4}, {3, 20}, {6, 500}, {-1, 1024}};
  for (uint32_t growth : {kHeapNoGrowth, 0u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "growth flag " << growth << ", ending in chunk " << c.chunk);
      QuickHeap q(1 * kMiB, kHeapReserve | growth);
      fHeap& heap = q.heap;
      void* first = heap.Allocate(16, 16, 0);
      void *late[kRun], *before[kRun], *behind[kRun];
      for (size_t i = 0; i < kRun; i++) late[i] = heap.Allocate(16, sizes[i], 0);
      for (size_t i = 0; i < kRun; i++) before[i] = heap.Allocate(16, sizes[i], 0);
      // The run is cut from the block's tail, so it lies right behind the
      // block wherever the heap placed it; lengths 8 short of a multiple of
      // 16 keep every user pointer 16-aligned, as a waiting chunk's is.
      size_t runBytes = 0;
      for (size_t size : sizes) runBytes += kHeader + size;
      char* block = static_cast<char*>(heap.Allocate(16, 8008 + runBytes, 0));
      ASSERT_EQ(heap.UsableSize(block), 8008 + runBytes);
      for (size_t i = 0; i < kRun; i++) {
        behind[i] = heap.SplitBlock(i ? behind[i - 1] : block, i ? sizes[i - 1] : 8008, nullptr);
        ASSERT_EQ(Addr(behind[i]) % 16, 0u);
      }
      const size_t oldUsable = heap.UsableSize(block);
      for (size_t i = 0; i < kRun; i++) {
        heap.Free(i % 2 ? before[i] : behind[i]);
        heap.Free(i % 2 ? behind[i] : before[i]);
      }
      // One request takes the head of the 48-byte list: the chunk behind it,
      // from the run, heads the list now and still links back to it.
      char* served = static_cast<char*>(heap.Allocate(16, 40, 0));
      ASSERT_EQ(served, before[1]);
      memset(served, 0x3C, 40);
      ASSERT_EQ(heap.Core().QuickChunkCount(), 2 * kRun - 1);
      char* runEnd = static_cast<char*>(behind[kRun - 1]) + heap.UsableSize(behind[kRun - 1]);
      char* target = (c.chunk < 0 ? runEnd : static_cast<char*>(behind[c.chunk])) + c.into;
      size_t taken = 0;
      for (void* b : behind) taken += static_cast<char*>(b) - kHeader < target;
      memset(block, 0x5A, oldUsable);
      const size_t committed = heap.Core().CommittedBytes(), inUse = heap.Core().BytesInUse();

      char* p = static_cast<char*>(heap.Reallocate(block, 16, size_t(target - block), true, 0));
      ASSERT_EQ(p, block) << "grown in place";
      const size_t usable = heap.UsableSize(p);
      EXPECT_GE(usable, size_t(target - block));
      EXPECT_EQ(heap.Core().CommittedBytes(), committed);
      EXPECT_EQ(heap.Core().SegmentCount(), 1u);
      EXPECT_EQ(heap.Core().BytesInUse() - inUse, usable - oldUsable);
      EXPECT_EQ(heap.Core().QuickChunkCount(), 2 * kRun - 1 - taken);
      EXPECT_TRUE(heap.Validate(true));
      EXPECT_EQ(std::count(p, p + oldUsable, 0x5A), ptrdiff_t(oldUsable)) << "the old bytes stay";
      memset(p, 0xA5, usable);

      for (void* b : late) heap.Free(b);  // they join behind what still waits
      EXPECT_TRUE(heap.Validate(true));
      std::vector<void*> again;
      for (int round = 0; round < 8 && heap.Core().QuickChunkCount(); round++) {
        for (size_t size : sizes) {
          char* b = static_cast<char*>(heap.Allocate(16, size, 0));
          ASSERT_NE(b, nullptr);
          EXPECT_TRUE(b + size <= p || b >= p + usable) << "handed out from inside the grown block";
          memset(b, 0, size);
          again.push_back(b);
        }
      }
      EXPECT_EQ(heap.Core().QuickChunkCount(), 0u);
      EXPECT_EQ(std::count(p, p + usable, char(0xA5)), ptrdiff_t(usable)) << "nothing wrote into the grown block";
      EXPECT_EQ(std::count(served, served + 40, 0x3C), 40) << "nor into a block served before";
      EXPECT_TRUE(heap.Validate(true));
      for (void* b : again) heap.Free(b);
      heap.Free(served);
      heap.Free(p);
      heap.Free(first);
      heap.Core().FlushQuickLists();
      EXPECT_EQ(heap.Core().BytesInUse(), 0u);
      EXPECT_TRUE(heap.Validate(true));
    }
  }
}

// The collector frees the short strings made behind a large array, and a few
// small requests come before the array grows: none may land in the space the
// array grows into, or the array moves and the heap takes a new segment. The
// heap holds 64 KiB of 1000-byte chunks in front, 5 MiB in use and the block,
// with 20,000 chunks of 48 bytes cut behind it; growing the block to 8 MiB
// fits in place and a move does not. The chunks are freed newest first, as
// the collector sweeps its object list: after the block grew to 4 MiB; before,
// while it held 4 MiB and the growth took only part of them; or after, with a
// smaller block growing too. With the lists off the requests take the space
// the freed 1000-byte chunks leave; with them on they must stay out of the
// block's way as well: a request of the chunks' size and one of a size no
// chunk waits for. And the lists still serve chunks freed elsewhere.
TEST(HeapQuickLists, SmallRequestsLeaveAGrowingBlockItsRoom) {
  constexpr size_t kChunks = 20000, kSize = 40, kHoles = 64;
  struct Case {
    const char* what;
    bool freedBeforeGrowth, smallerBlockGrows;
  } cases[] = {
      {"the chunks freed after the block grew", false, false},
      {"the chunks freed before the block grew over half of them", true, false},
      {"the chunks freed after the block and a smaller block grew", false, true},
  };
  for (bool quick : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lists " << (quick ? "on" : "off") << ", " << c.what);
      // Committed up front: the space behind the block is one free chunk.
      fHeap heap(16 * kMiB, nullptr, 0);
      heap.Core().UseQuickLists(quick);
      const size_t held = HeldBytes(heap.Core());
      void* first = heap.Allocate(16, 16, 0);
      void* early = heap.Allocate(16, kSize, 0);
      void* side = heap.Allocate(16, 256 * 1024, 0);
      void* holes[kHoles];
      for (void*& h : holes) h = heap.Allocate(16, 1000, 0);
      void* front = heap.Allocate(16, 5 * kMiB, 0);
      char* block = static_cast<char*>(heap.Allocate(16, (c.freedBeforeGrowth ? 4 : 2) * kMiB, 0));
      ASSERT_NE(block, nullptr);
      const size_t grown = c.freedBeforeGrowth ? 4 * kMiB + kChunks * 48 / 2 : 4 * kMiB;
      if (!c.freedBeforeGrowth) {
        ASSERT_EQ(heap.Reallocate(block, 16, grown, false, 0), block);
      }
      std::vector<void*> chunks(kChunks);
      for (void*& b : chunks) b = heap.Allocate(16, kSize, 0);
      ASSERT_EQ(static_cast<char*>(chunks[0]), block + heap.UsableSize(block) + kHeader) << "cut behind the block";
      for (void* h : holes) heap.Free(h);
      if (c.smallerBlockGrows) {
        ASSERT_EQ(heap.Reallocate(side, 16, 264 * 1024, false, 0), side);
      }
      for (size_t i = kChunks; i-- > 0;) heap.Free(chunks[i]);
      if (c.freedBeforeGrowth) {
        ASSERT_EQ(heap.Reallocate(block, 16, grown, false, 0), block);
      }
      EXPECT_TRUE(heap.Validate(true));

      void* sameSize = heap.Allocate(16, kSize, 0);
      void* otherSize = heap.Allocate(16, 100, 0);
      char* p = static_cast<char*>(heap.Reallocate(block, 16, 8 * kMiB, true, 0));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p, block) << "grown in place";
      EXPECT_EQ(HeldBytes(heap.Core()), held) << "no new segment";
      EXPECT_TRUE(heap.Validate(true));
      heap.Free(sameSize);
      heap.Free(otherSize);
      const uint32_t waiting = heap.Core().QuickChunkCount();
      heap.Free(early);
      EXPECT_EQ(heap.Core().QuickChunkCount() - waiting, quick ? 1u : 0u) << "a chunk freed in front still waits";
      heap.Free(p);
      heap.Free(front);
      heap.Free(side);
      heap.Free(first);
      heap.Core().FlushQuickLists();
      EXPECT_EQ(heap.Core().BytesInUse(), 0u);
      EXPECT_TRUE(heap.Validate(true));
    }
  }
}

// The room follows its block when the block shrinks, grows back in place or
// shrinks below 256 KiB, and ends when the block is freed: afterwards a chunk
// freed where the room lay waits on the lists again, and a request the bins
// serve there leaves the waiting chunks where they are.
TEST(HeapQuickLists, TheRoomEndsWithItsBlock) {
  constexpr size_t kKiB = 1024;
  struct Case {
    const char* what;
    size_t shrinkTo, growBackTo;  // 0: no growth back
  } cases[] = {
      {"shrank", 300 * kKiB, 0},
      {"shrank and grew back in place", 300 * kKiB, 400 * kKiB},
      {"shrank below 256 KiB and grew back in place", 200 * kKiB, 400 * kKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fHeap heap(16 * kMiB, nullptr, 0);
    heap.Core().UseQuickLists(true);
    void* first = heap.Allocate(16, 16, 0);
    void* early = heap.Allocate(16, 40, 0);
    void* fence = heap.Allocate(16, 16, 0);
    void* block = heap.Allocate(16, 256 * kKiB, 0);
    ASSERT_EQ(heap.Reallocate(block, 16, 512 * kKiB, false, 0), block);
    ASSERT_EQ(heap.Reallocate(block, 16, c.shrinkTo, false, 0), block);
    EXPECT_TRUE(heap.Validate(true));
    if (c.growBackTo) {
      ASSERT_EQ(heap.Reallocate(block, 16, c.growBackTo, false, 0), block);
      EXPECT_TRUE(heap.Validate(true));
    }
    heap.Free(block);
    EXPECT_TRUE(heap.Validate(true));
    void* filler = heap.Allocate(16, 600 * kKiB, 0);  // reaches past where the block ended before it shrank
    ASSERT_EQ(filler, block);
    void* chunk = heap.Allocate(16, 40, 0);
    ASSERT_EQ(static_cast<char*>(chunk), static_cast<char*>(filler) + heap.UsableSize(filler) + kHeader);
    heap.Free(early);
    const uint32_t waiting = heap.Core().QuickChunkCount();
    heap.Free(chunk);
    EXPECT_EQ(heap.Core().QuickChunkCount(), waiting + 1) << "a chunk freed where the room lay waits";
    void* behind = heap.Allocate(16, 200, 0);  // no chunk of its size waits: the bins serve it, behind the filler
    EXPECT_GT(behind, filler);
    EXPECT_EQ(heap.Core().QuickChunkCount(), waiting + 1) << "the waiting chunks stay";
    EXPECT_TRUE(heap.Validate(true));
    heap.Free(behind);
    heap.Free(filler);
    heap.Free(fence);
    heap.Free(first);
    heap.Core().FlushQuickLists();
    EXPECT_EQ(heap.Core().BytesInUse(), 0u);
    EXPECT_TRUE(heap.Validate(true));
  }
}

// When something live lies right behind a large block that grew, the block
// must move to grow, into a run as long as the block and its room. Here the
// only such run is the one the freed chunks behind the block make with the
// pages not yet committed; the chunk freed first, which its list hands out
// first, lies where taking it would cut that run in two. A small request of
// its size then takes it only while a run is free without the waiting
// chunks (a heap with room to spare), and either way the block moves within
// the segment the heap has.
TEST(HeapQuickLists, SmallRequestsLeaveAMovingBlockARunToMoveInto) {
  constexpr size_t kChunks = 6 * kMiB / 48, kSize = 40;
  const size_t middle = kChunks * 5 / 6;  // 5 MiB into the chunks
  struct Case {
    size_t heapSize;
    bool runToSpare;  // without the waiting chunks
  } cases[] = {{16 * kMiB, false}, {24 * kMiB, true}};
  for (bool quick : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lists " << (quick ? "on" : "off") << ", heap of " << c.heapSize / kMiB
                                      << " MiB");
      // Committed up front: the space behind the block is one free chunk.
      fHeap heap(c.heapSize, nullptr, 0);
      heap.Core().UseQuickLists(quick);
      const size_t held = HeldBytes(heap.Core());
      ASSERT_EQ(heap.Core().SegmentCount(), 1u);
      void* first = heap.Allocate(16, 16, 0);
      char* block = static_cast<char*>(heap.Allocate(16, 2 * kMiB, 0));
      ASSERT_EQ(heap.Reallocate(block, 16, 4 * kMiB, false, 0), block);
      char* blocker = static_cast<char*>(heap.Allocate(16, 100, 0));
      ASSERT_EQ(blocker, block + heap.UsableSize(block) + kHeader) << "right behind the block";
      std::vector<void*> chunks(kChunks);
      for (void*& b : chunks) b = heap.Allocate(16, kSize, 0);
      ASSERT_GT(static_cast<char*>(chunks[0]), blocker);
      heap.Free(chunks[middle]);
      for (size_t i = kChunks; i-- > 0;)
        if (i != middle) heap.Free(chunks[i]);
      EXPECT_TRUE(heap.Validate(true));

      void* request = heap.Allocate(16, kSize, 0);
      if (quick) {
        EXPECT_EQ(request == chunks[middle], c.runToSpare) << "the oldest waiting chunk";
      }
      char* p = static_cast<char*>(heap.Reallocate(block, 16, 8 * kMiB, true, 0));
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p, block) << "moved";
      EXPECT_EQ(HeldBytes(heap.Core()), held) << "no new segment";
      EXPECT_TRUE(heap.Validate(true));
      heap.Free(request);
      heap.Free(blocker);
      heap.Free(p);
      heap.Free(first);
      heap.Core().FlushQuickLists();
      EXPECT_EQ(heap.Core().BytesInUse(), 0u);
      EXPECT_TRUE(heap.Validate(true));
    }
  }
}

// Beside a large block that must move to grow, small requests flush the
// waiting chunks only where the flush could make the run the block moves
// into. Chunks freed from a ring in front of the block wait; a request of
// one's size takes it and the other stays waiting, when the space behind the
// block holds 4 MiB more live (too little is left for the run) or is split by
// a live chunk into two runs too short. But a chunk freed between two free
// runs that together are long enough is not handed out: the waiting chunks
// go back, and the block moves into the run they make.
TEST(HeapQuickLists, SmallRequestsFlushOnlyWhereAFlushCanMakeAMovingBlocksRun) {
  enum Behind { kFourMiBLive, kSplitByAChunk, kRunsBridgedByAChunk };
  struct Case {
    const char* what;
    Behind behind;
    bool listsServe;
  } cases[] = {
      {"4 MiB live behind the block", kFourMiBLive, true},
      {"the space behind split by a live chunk", kSplitByAChunk, true},
      {"a waiting chunk between two runs that make one", kRunsBridgedByAChunk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Committed up front: the space behind the block is one free chunk.
    fHeap heap(16 * kMiB, nullptr, 0);
    heap.Core().UseQuickLists(true);
    const size_t held = HeldBytes(heap.Core());
    void* first = heap.Allocate(16, 16, 0);
    void* ring[8];
    for (int i = 0; i < 8; i++) ring[i] = heap.Allocate(16, i % 2 ? 72 : 40, 0);
    char* block = static_cast<char*>(heap.Allocate(16, 2 * kMiB, 0));
    ASSERT_EQ(heap.Reallocate(block, 16, 4 * kMiB, false, 0), block);
    char* blocker = static_cast<char*>(heap.Allocate(16, 100, 0));
    ASSERT_EQ(blocker, block + heap.UsableSize(block) + kHeader) << "right behind the block";
    std::vector<void*> live;
    void* bridge = nullptr;
    if (c.behind == kFourMiBLive) {
      live.push_back(heap.Allocate(16, 4 * kMiB, 0));
    } else {
      void* spacer = heap.Allocate(16, 5 * kMiB, 0);
      if (c.behind == kSplitByAChunk) live.push_back(heap.Allocate(16, 100, 0));
      else bridge = heap.Allocate(16, 40, 0);
      void* after = c.behind == kRunsBridgedByAChunk ? heap.Allocate(16, 5 * kMiB, 0) : nullptr;
      heap.Free(spacer);
      heap.Free(after);
    }
    for (void* p : live) ASSERT_GT(p, blocker);
    heap.Free(bridge);  // first: its list hands it out first
    heap.Free(ring[2]);
    heap.Free(ring[5]);
    const uint32_t waiting = heap.Core().QuickChunkCount();
    EXPECT_TRUE(heap.Validate(true));

    void* request = heap.Allocate(16, 40, 0);
    if (c.listsServe) {
      EXPECT_EQ(request, ring[2]) << "the waiting chunk";
      EXPECT_EQ(heap.Core().QuickChunkCount(), waiting - 1) << "the other chunk still waits";
    } else {
      EXPECT_NE(request, bridge);
      EXPECT_EQ(heap.Core().QuickChunkCount(), 0u) << "the waiting chunks went back";
      char* p = static_cast<char*>(heap.Reallocate(block, 16, 8 * kMiB, true, 0));
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p, block) << "moved";
      EXPECT_EQ(HeldBytes(heap.Core()), held) << "no new segment";
      block = p;
    }
    EXPECT_TRUE(heap.Validate(true));
    heap.Free(request);
    for (void* p : live) heap.Free(p);
    for (int i = 0; i < 8; i++)
      if (i != 2 && i != 5) heap.Free(ring[i]);
    heap.Free(blocker);
    heap.Free(block);
    heap.Free(first);
    heap.Core().FlushQuickLists();
    EXPECT_EQ(heap.Core().BytesInUse(), 0u);
    EXPECT_TRUE(heap.Validate(true));
  }
}

// The first block of a fresh heap has a padded user pointer: tests that want a
// waiting chunk allocate one in front.
TEST(HeapQuickLists, FreeingAWaitingChunkAgainIsReportedAndChangesNothing) {
  QuickHeap q(1 * kMiB);
  void* first = q.heap.Allocate(16, 16, 0);
  void* p = q.heap.Allocate(16, 100, 0);
  void* keep = q.heap.Allocate(16, 100, 0);
  q.heap.Free(p);
  size_t inUse = q.heap.Core().BytesInUse();
  testing::internal::CaptureStderr();
  q.heap.Free(p);
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("Heap corruption"), std::string::npos) << text;
  EXPECT_EQ(q.heap.Core().BytesInUse(), inUse);
  EXPECT_EQ(q.heap.Core().QuickChunkCount(), 1u);
  EXPECT_TRUE(q.heap.Validate(true));
  // Turning the lists off gives every waiting chunk back; frees go to the bins.
  q.heap.Core().UseQuickLists(false);
  EXPECT_EQ(q.heap.Core().QuickChunkCount(), 0u);
  q.heap.Free(keep);
  q.heap.Free(first);
  EXPECT_EQ(q.heap.Core().QuickChunkCount(), 0u);
  EXPECT_EQ(q.heap.Core().BytesInUse(), 0u);
  EXPECT_TRUE(q.heap.Validate(true));
}

TEST(HeapValidate, QuickListsOutOfStepWithTheirChunksAreCaught) {
  QuickHeap q(1 * kMiB);
  void* first = q.heap.Allocate(16, 16, 0);
  void* p = q.heap.Allocate(16, 100, 0);
  void* keep = q.heap.Allocate(16, 100, 0);
  q.heap.Free(p);
  ASSERT_EQ(q.heap.Core().QuickChunkCount(), 1u);
  ASSERT_TRUE(q.heap.Validate(true));
  // Its header now says taken, though the chunk is still listed.
  char* header = static_cast<char*>(p) - kHeader;
  uint32_t word0 = Peek(header);
  ASSERT_EQ(word0 & 7, 6u);
  Poke(header, word0 & ~4u);
  EXPECT_FALSE(q.heap.Validate(true));
  Poke(header, word0);
  EXPECT_TRUE(q.heap.Validate(true));
  // A chunk behind it links back to it (word 3); a wrong back link is caught.
  q.heap.Free(keep);
  ASSERT_EQ(q.heap.Core().QuickChunkCount(), 2u);
  char* backLink = static_cast<char*>(keep) - kHeader + 3 * kWord;
  ASSERT_EQ(Peek(backLink), uint32_t(Addr(header)));
  Poke(backLink, uint32_t(Addr(first) - kHeader));
  EXPECT_FALSE(q.heap.Validate(true));
  Poke(backLink, uint32_t(Addr(header)));
  EXPECT_TRUE(q.heap.Validate(true));
  q.heap.Free(first);
}

}  // namespace

namespace {

TEST(HeapSanitizerDeathTest, WritingPastABlockIsCaught) {
  if (!os::kAddressSanitizer) GTEST_SKIP() << "only the AddressSanitizer build marks kit memory";
  // A heap of its own: the death test's child allocates from the main heap
  // and would otherwise be handed the freed block again.
  fHeap heap(1 * kMiB, nullptr, kReserveSmall);
  for (size_t size : {size_t(24), size_t(1000)}) {  // a small block and a chunk
    auto* p = static_cast<volatile char*>(heap.Allocate(16, size, 0));
    size_t usable = heap.UsableSize(const_cast<char*>(p));
    p[usable - 1] = 1;  // the last usable byte is fine
    EXPECT_DEATH(p[usable] = 1, "use-after-poison") << size;
    heap.Free(const_cast<char*>(p));
    EXPECT_DEATH(p[0] = 1, "use-after-poison") << "freed, " << size;
  }
  // A chunk that waits on a quick list is as unusable as a freed one. The
  // heap's first chunk has a padded user pointer and never waits, so another
  // chunk takes that place first.
  heap.Core().UseQuickLists(true);
  void* front = heap.Allocate(16, 1000, 0);
  auto* p = static_cast<volatile char*>(heap.Allocate(16, 1000, 0));
  p[999] = 1;
  heap.Free(const_cast<char*>(p));
  ASSERT_EQ(heap.Core().QuickChunkCount(), 1u);
  EXPECT_DEATH(p[16] = 1, "use-after-poison") << "waiting";
  EXPECT_EQ(heap.Allocate(16, 1000, 0), const_cast<char*>(p));
  p[999] = 1;  // usable again
  heap.Free(const_cast<char*>(p));
  heap.Free(front);
}

}  // namespace
