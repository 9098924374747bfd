// The handle heap: spans split and merge back, a full heap answers with the
// null entry, reserved pages follow the used span, non-arena memory stays unused.
#include "core/runtime/fHandleHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/fHeap.h"
#include "platform/os/osMemory.h"
#include "tests/support/ArenaPages.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

TEST(HandleHeap, BlocksSplitSpansAndFreesMergeBack) {
  ArenaPages memory(16 * 1024);
  fHandleHeap heap(16 * 1024, 16, memory.Get(), kHandleHeapUserWord);
  EXPECT_EQ(heap.HandleCount(), 3u);
  uint16_t whole = heap.EntryOf(0)->next;
  uint32_t capacity = heap.SpanSize(whole);
  fHandleEntry* a = HandleHeapAlloc(&heap, 1, 11);  // rounds up to 16
  fHandleEntry* b = HandleHeapAlloc(&heap, 100, 22);
  fHandleEntry* c = HandleHeapAlloc(&heap, 40, 33);
  ASSERT_TRUE(a->address && b->address && c->address);
  EXPECT_EQ(heap.SpanSize(heap.HandleOf(a)), 16u);
  EXPECT_EQ(heap.SpanSize(heap.HandleOf(b)), 112u);
  EXPECT_EQ(b->address, a->address + 16);
  EXPECT_EQ(*heap.UserWord(b), 22u);
  EXPECT_EQ(heap.BlockCount(), 3u);
  EXPECT_EQ(heap.BlockBytes(), 16u + 112u + 48u);
  EXPECT_GT(heap.HandleCount(), 3u);  // the table grew for the new handles
  memset(reinterpret_cast<void*>(uintptr_t(b->address)), 0x77, 112);

  HandleHeapFree(&heap, b);
  HandleHeapFree(&heap, a);  // joins b's free span
  HandleHeapFree(&heap, c);  // joins both and the rest
  EXPECT_EQ(heap.BlockCount(), 0u);
  EXPECT_EQ(heap.BlockBytes(), 0u);
  uint16_t first = heap.EntryOf(0)->next;
  EXPECT_EQ(heap.SpanSize(first), capacity - (heap.HandleCount() - 3) * 12);
  EXPECT_EQ(heap.EntryOf(first)->next, 1);  // one free span up to the end sentinel
}

TEST(HandleHeap, FullHeapGivesTheNullEntry) {
  ArenaPages memory(2048);
  fHandleHeap heap(2048, 16, memory.Get(), 0);
  std::vector<fHandleEntry*> blocks;
  for (;;) {
    fHandleEntry* e = HandleHeapAlloc(&heap, 64, 0);
    if (e->address == 0) {
      EXPECT_EQ(heap.HandleOf(e), kNoHandle);
      break;
    }
    blocks.push_back(e);
    ASSERT_LT(blocks.size(), 64u);
  }
  EXPECT_GE(blocks.size(), 20u);
  uint32_t firstAddress = blocks[0]->address;
  for (size_t i = 0; i < blocks.size(); i += 2) HandleHeapFree(&heap, blocks[i]);
  EXPECT_EQ(HandleHeapAlloc(&heap, 100, 0)->address, 0u);  // no two free spans touch
  EXPECT_EQ(HandleHeapAlloc(&heap, 64, 0)->address, firstAddress);  // first fit
  testing::internal::CaptureStderr();
  HandleHeapFree(&heap, blocks[2]);  // already free
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Heap corruption"), std::string::npos);
}

// A reserved handle heap commits only the span its blocks use (and the table
// at the top); with 0x80000 a free gives back the pages above the highest block.
TEST(HandleHeap, ReservedPagesFollowTheUsedSpan) {
  for (uint32_t flags : {kHeapReserve, kHeapReserve | kHeapDecommitOnFree}) {
    SCOPED_TRACE(flags);
    const size_t page = os::GetPageSize();
    fHandleHeap heap(4 * kMiB, 16, nullptr, flags);
    const size_t empty = heap.CommittedBytes();
    EXPECT_LE(empty, 2 * page) << "the first span's header and the table";
    fHandleEntry* a = HandleHeapAlloc(&heap, 100, 0);
    fHandleEntry* big = HandleHeapAlloc(&heap, kMiB, 0);
    ASSERT_TRUE(a->address && big->address);
    memset(reinterpret_cast<void*>(uintptr_t(big->address)), 5, kMiB);  // every byte writable
    EXPECT_GE(heap.CommittedBytes(), kMiB);
    EXPECT_LE(heap.CommittedBytes(), kMiB + 4 * page);
    HandleHeapFree(&heap, big);
    if (flags & kHeapDecommitOnFree) EXPECT_LE(heap.CommittedBytes(), empty + page);
    else EXPECT_GE(heap.CommittedBytes(), kMiB);
    // Many handles grow the table downward; its pages are committed as it grows.
    std::vector<fHandleEntry*> small;
    for (int i = 0; i < 600; ++i) {
      small.push_back(HandleHeapAlloc(&heap, 16, 0));
      ASSERT_NE(small.back()->address, 0u) << i;
    }
    big = HandleHeapAlloc(&heap, 2 * kMiB, 0);
    ASSERT_NE(big->address, 0u);
    memset(reinterpret_cast<void*>(uintptr_t(big->address)), 6, 2 * kMiB);
    HandleHeapFree(&heap, big);
    for (fHandleEntry* e : small) HandleHeapFree(&heap, e);
    HandleHeapFree(&heap, a);
    EXPECT_EQ(heap.BlockCount(), 0u);
    if (flags & kHeapDecommitOnFree) {
      EXPECT_LE(heap.CommittedBytes(), 3 * page);
    }
    EXPECT_NE(HandleHeapAlloc(&heap, 3 * kMiB, 0)->address, 0u) << "the whole span serves again";
  }
}

TEST(HandleHeap, MemoryOutsideTheKitArenaStaysUnused) {
  // Entries keep 32-bit addresses, which static storage may not fit.
  alignas(16) static unsigned char outside[4096];
  fHandleHeap heap(sizeof(outside), 16, outside, 0);
  fHandleEntry* e = HandleHeapAlloc(&heap, 64, 0);
  EXPECT_EQ(e->address, 0u);
  EXPECT_EQ(heap.HandleOf(e), kNoHandle);
}

}  // namespace
