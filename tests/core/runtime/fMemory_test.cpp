#include "core/runtime/fMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemoryManager.h"

namespace {

// Built by a static constructor: must come from the main heap.
struct StaticAllocation {
  StaticAllocation() : block(new int[8]), raw(MemAlloc(40)) {}
  int* block;
  void* raw;
};
StaticAllocation g_static;

TEST(MemoryStartup, StaticConstructorsAllocateFromTheMainHeap) {
  fMemoryManager* mm = GetMemoryManager();
  ASSERT_NE(mm, nullptr);
  fHeap* main = mm->DefaultHeap();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(mm->FindHeap(g_static.block), main);
  EXPECT_EQ(mm->FindHeap(g_static.raw), main);
  EXPECT_EQ(main->Flags() & (kHeapReserve | kHeapSmallBlocks), kHeapReserve | kHeapSmallBlocks);
  EXPECT_GE(main->Core().SegmentAt(0).end - main->Core().SegmentAt(0).start, kMainHeapSize - 16);
  std::string text(200, 'x');  // the standard library's blocks too
  EXPECT_EQ(mm->FindHeap(text.data()), main);
  EXPECT_EQ(GetThreadRecord()->kernelWorkerIndex, 0);
  EXPECT_GE(MemThreadSlot(), 0);  // the main thread was registered
}

TEST(MemoryApi, AllocationsAreAlignedAndSized) {
  for (size_t size : {size_t(1), size_t(24), size_t(128), size_t(129), size_t(5000), size_t(300000)}) {
    void* p = MemAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uintptr_t(p) % 16, 0u);
    EXPECT_GE(MemSize(p), size);
    memset(p, 0xAB, size);
    MemFree(p);
  }
  void* a = MemAllocAligned(256, 1000, 0);
  EXPECT_EQ(uintptr_t(a) % 256, 0u);
  MemDelete(a);
  EXPECT_TRUE(MemCurrentHeap()->Validate(true));
}

TEST(MemoryApi, ForeignAndNullPointersAreIgnored) {
  static char staticArray[64];
  void* fromMalloc = malloc(100);
  fHeap* main = MemCurrentHeap();
  size_t inUse = main->Core().BytesInUse();
  MemFree(staticArray + 20);
  MemFree(fromMalloc);
  MemFree(nullptr);
  EXPECT_EQ(MemSize(staticArray + 20), 0u);
  EXPECT_EQ(MemSize(nullptr), 0u);
  EXPECT_EQ(MemRealloc(fromMalloc, 16, 200, 0), nullptr);
  EXPECT_EQ(MemReallocInPlace(staticArray, 16, 10, 0), nullptr);
  EXPECT_EQ(main->Core().BytesInUse(), inUse);
  free(fromMalloc);
}

TEST(MemoryApi, ReallocOfNullAllocatesNothing) {
  fHeap* main = MemCurrentHeap();
  uint32_t count = main->AllocationCount();
  EXPECT_EQ(MemRealloc(nullptr, 16, 100, 0), nullptr);
  EXPECT_EQ(MemReallocInPlace(nullptr, 16, 100, 0), nullptr);
  EXPECT_EQ(main->AllocationCount(), count);
}

TEST(MemoryApi, ReallocKeepsContents) {
  char* p = static_cast<char*>(MemAlloc(100));
  for (int i = 0; i < 100; i++) p[i] = char(i);
  p = static_cast<char*>(MemRealloc(p, 16, 10000, 0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], char(i));
  EXPECT_EQ(MemReallocInPlace(p, 16, 50, 0), p);
  MemFree(p);
}

TEST(MemoryHeapStack, SixtyFifthPushIsIgnored) {
  std::vector<fHeap*> heaps;
  for (int i = 0; i < 65; i++) heaps.push_back(reinterpret_cast<fHeap*>(uintptr_t(0x1000 + 16 * i)));
  fHeap* main = MemCurrentHeap();
  for (fHeap* h : heaps) MemPushHeap(h);
  EXPECT_EQ(GetThreadRecord()->heapStackCount, 64u);
  EXPECT_EQ(MemCurrentHeap(), heaps[63]);
  MemPopHeap();
  EXPECT_EQ(MemCurrentHeap(), heaps[62]);
  for (int i = 0; i < 70; i++) MemPopHeap();  // extra pops do nothing
  EXPECT_EQ(GetThreadRecord()->heapStackCount, 0u);
  EXPECT_EQ(MemCurrentHeap(), main);
  for (int i = 0; i < 66; i++) MemPushTag(uint32_t(i));
  EXPECT_EQ(GetThreadRecord()->tagStackCount, 64u);
  for (int i = 0; i < 66; i++) MemPopTag();
  EXPECT_EQ(GetThreadRecord()->tagStackCount, 0u);
}

TEST(MemoryHeapStack, PushedHeapServesAndAnyThreadFrees) {
  fHeap heap(1024 * 1024, nullptr, kHeapReserve | kHeapSmallBlocks);
  MemPushHeap(&heap);
  void* small = MemAlloc(10);
  int* object = new int(5);
  MemPopHeap();
  EXPECT_EQ(GetMemoryManager()->FindHeap(small), &heap);
  EXPECT_EQ(GetMemoryManager()->FindHeap(object), &heap);
  std::thread([&] {
    MemFree(small);
    delete object;
  }).join();
  // Only the heap's own small-page bitmap is left besides the pages.
  EXPECT_LT(heap.Core().BytesInUse() - heap.Core().SmallPageBytes(), 64u);
  EXPECT_TRUE(heap.Validate(true));
}

TEST(MemoryHeapStack, HeapThatIgnoresFreesKeepsBlocks) {
  fHeap heap(1024 * 1024, nullptr, kHeapReserve | kHeapIgnoreFree);
  MemPushHeap(&heap);
  void* p = MemAlloc(1000);
  MemPopHeap();
  size_t inUse = heap.Core().BytesInUse();
  MemFree(p);
  EXPECT_EQ(heap.Core().BytesInUse(), inUse);
}

TEST(MemoryStatistics, NestedCountScopesCountBoth) {
  ASSERT_GE(MemThreadSlot(), 0);
  uint32_t outer = MemBeginAllocCount();
  void* a = MemAlloc(1000);
  uint32_t inner = MemBeginAllocCount();  // does not reset the counter
  EXPECT_GE(inner, 1000u);
  void* b = MemAlloc(2000);
  int32_t innerBytes = MemEndAllocCount(inner);
  int32_t outerBytes = MemEndAllocCount(outer);
  EXPECT_GE(innerBytes, 2000);
  EXPECT_LT(innerBytes, 2100);
  EXPECT_GE(outerBytes, 3000);
  EXPECT_LT(outerBytes, 3200);
  uint32_t start = MemBeginAllocCount();
  MemFree(a);
  MemFree(b);
  EXPECT_EQ(MemEndAllocCount(start), -outerBytes);  // frees count against the freeing thread
}

// A scope that spans the counter's wrap still gives the bytes in between.
TEST(MemoryStatistics, CountsWrapInsteadOfOverflowing) {
  ASSERT_GE(MemThreadSlot(), 0);
  uint32_t outer = MemBeginAllocCount();
  MemAddThreadBytes(INT32_MAX);
  uint32_t inner = MemBeginAllocCount();
  MemAddThreadBytes(64);  // past INT32_MAX
  EXPECT_EQ(MemEndAllocCount(inner), 64);
  MemAddThreadBytes(-64);
  MemAddThreadBytes(INT32_MIN);  // and back below INT32_MIN
  EXPECT_EQ(MemEndAllocCount(outer), -1);
}

TEST(MemoryStatistics, ThreadsRegisterAndReleaseSlots) {
  std::thread([] {
    EXPECT_EQ(MemThreadSlot(), -1);
    EXPECT_EQ(MemBeginAllocCount(), 0u);  // no slot: nothing counted
    EXPECT_EQ(MemEndAllocCount(0), 0);
    fThreadRecord* t = GetThreadRecord();
    ASSERT_TRUE(RegisterThreadStats(&t->threadNumber, &t->statsSlot, 7));
    EXPECT_GT(t->threadNumber, 0);
    EXPECT_GE(MemThreadSlot(), 0);
    uint32_t start = MemBeginAllocCount();
    void* p = MemAlloc(64);
    EXPECT_EQ(MemEndAllocCount(start), 64);
    MemFree(p);
    ReleaseThreadStats();
    EXPECT_EQ(MemThreadSlot(), -1);
  }).join();
}

// Four threads allocate, resize and free at random (fixed seed) on one heap,
// handing some blocks to a neighbour to free; the heap is validated after
// every round.
TEST(MemoryStress, FourThreadsRandomRoundsStayValid) {
  constexpr int kThreads = 4, kRounds = 12, kOps = 1500, kSlots = 256;
  constexpr size_t kFirstSegment = 2 * 1024 * 1024;
  fHeap heap(kFirstSegment, nullptr, kHeapReserve | kHeapSmallBlocks);
  struct Slot {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  std::vector<std::vector<Slot>> slots(kThreads, std::vector<Slot>(kSlots, Slot{nullptr, 0, 0}));
  std::atomic<int> corrupt{0};
  std::atomic<bool> valid{true};
  std::barrier sync(kThreads, [&]() noexcept {
    if (!heap.Validate(true)) valid = false;
  });
  auto check = [&](const Slot& s) {
    for (size_t i = 0; i < s.size; i += 61)
      if (s.p[i] != s.fill) corrupt++;
  };
  auto worker = [&](int id) {
    std::mt19937 rng(1234 + id);
    MemPushHeap(&heap);
    for (int round = 0; round < kRounds; round++) {
      for (int op = 0; op < kOps; op++) {
        Slot& s = slots[id][rng() % kSlots];
        uint32_t r = rng();
        size_t size = (r & 3) == 0 ? 16 + r % 65536 : 1 + r % 200;
        if (s.p) check(s);
        if (!s.p) {
          s.p = static_cast<unsigned char*>(MemAlloc(size));
          s.size = size;
        } else if ((r >> 8) % 3 == 0) {
          unsigned char* q = static_cast<unsigned char*>(MemRealloc(s.p, 16, size, 0));
          if (!q) continue;
          s.p = q;
          s.size = std::min(s.size, size);
          check(s);
          s.size = size;
        } else {
          MemFree(s.p);
          s.p = nullptr;
          continue;
        }
        if (!s.p) {
          corrupt++;
          continue;
        }
        s.fill = static_cast<unsigned char>(r >> 16);
        memset(s.p, s.fill, s.size);
      }
      sync.arrive_and_wait();
      // Between rounds each thread frees a few of its left neighbour's blocks.
      if (round % 3 == 2) {
        for (Slot& s : slots[(id + kThreads - 1) % kThreads]) {
          if (s.p && (rng() & 7) == 0) {
            MemFree(s.p);
            s.p = nullptr;
          }
        }
      }
      sync.arrive_and_wait();
    }
    for (Slot& s : slots[id]) {
      if (s.p) check(s);
      MemFree(s.p);
      s.p = nullptr;
    }
    MemPopHeap();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(valid);
  EXPECT_EQ(corrupt, 0);
  EXPECT_TRUE(heap.Validate(true));
  EXPECT_LT(heap.Core().BytesInUse() - heap.Core().SmallPageBytes(), 1024u);  // the bitmap
  size_t held = 0;  // the rounds outgrew the first segment (touching segments merge)
  for (uint32_t i = 0; i < heap.Core().SegmentCount(); i++)
    held += heap.Core().SegmentAt(i).end - heap.Core().SegmentAt(i).start;
  EXPECT_GT(held, kFirstSegment);
}

}  // namespace
