// The memory manager's answer to "whose block is this": every address of a
// heap's ranges resolves to that heap, nested ranges to the innermost.
#include "core/runtime/fMemoryManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/fHeap.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

uintptr_t Addr(const void* p) { return uintptr_t(p); }

TEST(HeapMemoryManager, RangesResolveToTheirHeap) {
  fMemoryManager* mm = GetMemoryManager();
  ASSERT_NE(mm, nullptr);
  uint32_t heaps = mm->HeapCount();
  static int notHeap[16];
  {
    fHeap heap(1 * kMiB, nullptr, kHeapReserve);
    EXPECT_EQ(mm->HeapCount(), heaps + 1);
    void* p = heap.Allocate(16, 100, 0);
    EXPECT_EQ(mm->FindHeap(p), &heap);
    EXPECT_EQ(mm->FindHeap(&notHeap[3]), nullptr);
    // A bare core is not lockable: its blocks resolve to no heap.
    fHeapCore core(256 * 1024, nullptr, kHeapReserve);
    void* q = core.Allocate(16, 100, 0);
    EXPECT_EQ(mm->FindHeap(q), nullptr);
    EXPECT_EQ(mm->HeapCount(), heaps + 2);
  }
  EXPECT_EQ(mm->HeapCount(), heaps);
}

// Nested ranges: the later range holding an address wins, whether it covers
// whole 64 KiB stretches (a bare core: no heap) or only part of one (a heap
// made inside a block), and the outer heap answers again once they go.
TEST(HeapMemoryManager, NestedRangesResolveToTheInnermost) {
  fMemoryManager* mm = GetMemoryManager();
  ASSERT_NE(mm, nullptr);
  constexpr uintptr_t k64K = 65536;
  fHeap outer(4 * kMiB, nullptr, kHeapReserve);
  uintptr_t p = Addr(outer.Allocate(k64K, 4 * k64K, 0));
  uintptr_t q = Addr(outer.Allocate(16, 5000, 0));
  ASSERT_TRUE(p && q);
  auto core = std::make_unique<fHeapCore>(2 * k64K, (void*)(p + k64K), kHeapReserve);
  auto inner = std::make_unique<fHeap>(4000, (void*)(q + 512), kHeapReserve);
  struct Case {
    uintptr_t at;
    fHeap* heap;
  };
  for (const Case& c : {Case{p, &outer}, Case{p + k64K - 1, &outer}, Case{p + k64K, nullptr},
                        Case{p + 3 * k64K - 1, nullptr}, Case{p + 3 * k64K, &outer}, Case{q + 511, &outer},
                        Case{q + 512, inner.get()}, Case{q + 4511, inner.get()}, Case{q + 4512, &outer}}) {
    EXPECT_EQ(mm->FindHeap((void*)c.at), c.heap) << "offset from p " << intptr_t(c.at - p);
  }
  core.reset();
  inner.reset();
  for (uintptr_t at : {p + k64K, p + 2 * k64K + 5, q + 512, q + 4000}) EXPECT_EQ(mm->FindHeap((void*)at), &outer);
}

}  // namespace
