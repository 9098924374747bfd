#include "core/runtime/fPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "platform/window/wMessageBox.h"

namespace {

TEST(Pool, ElementSizeRoundsUpToAPointer) {
  // A free element holds its link, so no element is narrower than a pointer.
  constexpr uint32_t P = sizeof(void*);
  const struct {
    uint32_t size, stride;
  } cases[] = {{1, P}, {6, 8}, {P, P}, {P + 1, 2 * P}, {12, (12 + P - 1) / P * P}};
  for (const auto& c : cases) {
    fPool pool(GetDefaultAllocator(), c.size, 256);
    auto* a = static_cast<uint8_t*>(pool.Alloc());
    auto* b = static_cast<uint8_t*>(pool.Alloc());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.ElementSize(), c.stride) << c.size;
    EXPECT_EQ(uint32_t(std::abs(b - a)), c.stride) << c.size;
  }
}

// Free and resize in one call act as Owns followed by Free or Realloc: an
// owned block is freed (unless its heap ignores frees) or resized with its
// bytes kept, and a block no kit heap owns is left alone.
TEST(DefaultAllocator, FreeAndReallocIfOwnedActOnlyOnOwnedBlocks) {
  fAllocator* allocator = GetDefaultAllocator();
  for (uint32_t flags : {0u, kHeapIgnoreFree}) {
    SCOPED_TRACE(flags);
    fHeap heap(1024 * 1024, nullptr, flags);
    MemPushHeap(&heap);
    size_t before = heap.Core().BytesInUse();
    auto* block = static_cast<char*>(allocator->Alloc(200));
    MemPopHeap();
    ASSERT_TRUE(block);
    ASSERT_TRUE(allocator->Owns(block));
    memset(block, 0x5A, 200);
    bool owned = false;
    block = static_cast<char*>(allocator->ReallocIfOwned(block, 5000, &owned));
    EXPECT_TRUE(owned);
    ASSERT_TRUE(block);
    EXPECT_GE(heap.Core().UsableSize(block), 5000u);
    for (int i = 0; i < 200; i++) ASSERT_EQ(block[i], 0x5A) << i;
    size_t holding = heap.Core().BytesInUse();
    EXPECT_TRUE(allocator->FreeIfOwned(block));
    EXPECT_EQ(heap.Core().BytesInUse(), flags & kHeapIgnoreFree ? holding : before);
  }
  alignas(16) char foreign[64] = {1};
  bool owned = true;
  EXPECT_EQ(allocator->ReallocIfOwned(foreign, 128, &owned), nullptr);
  EXPECT_FALSE(owned);
  EXPECT_FALSE(allocator->FreeIfOwned(foreign));
  EXPECT_EQ(foreign[0], 1);
}

TEST(Pool, WithoutGrowthItRunsDryAfterItsAddedBlocks) {
  fPool pool(GetDefaultAllocator(), 16, 0);
  EXPECT_EQ(pool.Alloc(), nullptr);
  ASSERT_TRUE(pool.AddBlock(16 + 4 * 16));
  std::set<void*> got;
  for (int i = 0; i < 4; ++i) got.insert(pool.Alloc());
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got.count(nullptr), 0u);
  EXPECT_EQ(pool.Alloc(), nullptr);
  pool.Free(*got.begin());
  EXPECT_EQ(pool.Alloc(), *got.begin());
}

TEST(Pool, ThreadsShareOnePoolWithoutLosingElements) {
  fPool pool(GetDefaultAllocator(), 12, 4096);
  std::atomic<int> live{0};
  auto worker = [&] {
    std::vector<void*> held;
    for (int round = 0; round < 2000; ++round) {
      void* e = pool.Alloc();
      ASSERT_NE(e, nullptr);
      *static_cast<int*>(e) = round;  // would corrupt a neighbour if handed out twice
      held.push_back(e);
      if (held.size() > 16) {
        pool.Free(held.front());
        held.erase(held.begin());
      }
    }
    for (void* e : held) pool.Free(e);
    live.fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  EXPECT_EQ(live.load(), 4);
  std::set<void*> unique;
  while (void* e = TaggedPop(&pool.m_free)) EXPECT_TRUE(unique.insert(e).second);
}

TEST(BlockPool, MaximumBlocksLimitsAllocation) {
  fBlockPool pool(GetDefaultAllocator(), 8, fBlockPool::kHeaderBytes + 4 * 8, 2, 0, 0.0f);
  for (int i = 0; i < 8; ++i) EXPECT_NE(pool.Alloc(), nullptr) << i;
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

TEST(BlockPool, PolicyOneReleasesEmptyBlocksBelowTheThreshold) {
  fBlockPool pool(GetDefaultAllocator(), 8, fBlockPool::kHeaderBytes + 10 * 8, 10, 1, 0.8f);
  std::vector<void*> all;
  for (int i = 0; i < 100; ++i) all.push_back(pool.Alloc());
  ASSERT_EQ(pool.Capacity(), 100u);
  // Empty nine blocks but the last element of the first, keeping 10 in use.
  for (size_t i = 10; i < all.size(); ++i) {
    if (i == 10) continue;
    pool.Free(all[i]);
  }
  EXPECT_EQ(pool.InUse(), 11u);
  pool.Free(all[10]);  // its block empties while 10 of 100 remain: below 0.8
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.Capacity(), 10u);
}

// One block emptied while one element of the other stays in use (1 of 8):
// policy 0 keeps empty blocks, 2 always gives them back, 1 only when the
// threshold is above the fraction in use.
TEST(BlockPool, ReleasePolicyDecidesWhenAnEmptyBlockGoes) {
  struct Case {
    uint32_t policy;
    float threshold;
    uint32_t blocksLeft;
  } cases[] = {{0, 0.9f, 2}, {1, 0.1f, 2}, {1, 0.2f, 1}, {2, 0.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << c.policy << " threshold " << c.threshold);
    fBlockPool pool(GetDefaultAllocator(), 8, fBlockPool::kHeaderBytes + 4 * 8, 10, c.policy, c.threshold);
    void* e[8];
    for (void*& p : e) p = pool.Alloc();
    ASSERT_EQ(pool.BlockCount(), 2u);
    for (int i = 4; i < 7; ++i) pool.Free(e[i]);
    EXPECT_EQ(pool.BlockCount(), 2u);  // no block is empty yet
    for (int i = 0; i < 4; ++i) pool.Free(e[i]);
    EXPECT_EQ(pool.BlockCount(), c.blocksLeft);
    EXPECT_EQ(pool.Capacity(), 4 * c.blocksLeft);
    EXPECT_EQ(pool.InUse(), 1u);
    EXPECT_EQ(pool.ReleaseEmptyBlocks(), c.blocksLeft - 1);  // what the policy kept goes now
    EXPECT_EQ(pool.BlockCount(), 1u);
    pool.Free(e[7]);
  }
}

TEST(BlockPool, PermanentBlockFeedsTheSharedList) {
  fBlockPool pool(GetDefaultAllocator(), 8, 0, 0, 0, 0.0f);
  ASSERT_TRUE(pool.AddBlock(fBlockPool::kHeaderBytes + 2 * 8, true));
  void* a = pool.Alloc();
  void* b = pool.Alloc();
  EXPECT_TRUE(a && b);
  EXPECT_EQ(pool.Alloc(), nullptr);
  pool.Free(a);
  EXPECT_EQ(pool.Alloc(), a);
}

TEST(BlockQueueTest, FullBlockRefusesOrGrows) {
  BlockQueue q(4);
  ASSERT_EQ(q.WriteBlock()->capacity, 4u);
  EXPECT_TRUE(q.Push(1, false));
  EXPECT_TRUE(q.Push(2, false));
  EXPECT_TRUE(q.Push(3, false));
  EXPECT_FALSE(q.Push(4, false));  // one slot always stays empty
  EXPECT_TRUE(q.Push(4, true));
  EXPECT_EQ(q.WriteBlock()->capacity, 6u);

  BlockQueue pair(4);
  pair.Push(1, false);
  pair.Push(2, false);
  EXPECT_FALSE(pair.PushPair(5, 6, false));  // one slot left: nothing pushed
  EXPECT_TRUE(pair.Push(3, false));
}

TEST(BlockQueueTest, ValuesAppearOnlyAfterPublish) {
  BlockQueue q(4);
  q.Push(7, true);
  q.Push(8, true);
  EXPECT_EQ(q.Pop(), 0u);
  EXPECT_TRUE(q.Publish(false));
  EXPECT_FALSE(q.Publish(false));
  EXPECT_EQ(q.Pop(), 7u);
  for (uint32_t v = 10; v < 20; ++v) q.Push(v, true);  // grows across blocks
  q.Publish(true);
  EXPECT_EQ(q.Pop(), 8u);
  for (uint32_t v = 10; v < 20; ++v) EXPECT_EQ(q.Pop(), v);
  EXPECT_EQ(q.Pop(), 0u);
}

TEST(BlockQueueTest, OneProducerOneConsumer) {
  BlockQueue q(8);
  constexpr uint32_t kCount = 20000;
  std::thread producer([&] {
    for (uint32_t v = 1; v <= kCount; ++v) {
      q.Push(v, true);
      if (v % 7 == 0) q.Publish(false);
    }
    q.Publish(true);
  });
  uint32_t expected = 1;
  while (expected <= kCount) {
    uint32_t v = q.Pop();
    if (v == 0) continue;
    ASSERT_EQ(v, expected);
    ++expected;
  }
  producer.join();
}

// A queue whose first block cannot be allocated says so and stays empty:
// nothing is pushed, published or popped, and it is destroyed without harm.
TEST(BlockQueueTest, NoMemoryForTheFirstBlockLeavesAnEmptyQueue) {
  struct Case {
    uint32_t slots;
    const char* text;
  } cases[] = {
      {0x20000000u, "no memory for a queue of 536870912 slots"},  // 2 GiB: more than a heap gives
      {0x40000000u, "no memory for a queue of 1073741824 slots"},  // 4 GiB: must not wrap to a small block
  };
  for (const Case& c : cases) {
    wnd::MessageBoxScript boxes;
    {
      BlockQueue q(c.slots);
      EXPECT_EQ(q.WriteBlock(), nullptr) << c.slots;
      EXPECT_FALSE(q.Push(1, false));
      EXPECT_FALSE(q.Push(1, true));
      EXPECT_FALSE(q.PushPair(1, 2, true));
      EXPECT_FALSE(q.Publish(true));
      EXPECT_EQ(q.Pop(), 0u);
    }
    ASSERT_EQ(boxes.Shown().size(), 1u) << c.slots;
    EXPECT_NE(boxes.Shown()[0].text.find(c.text), std::string::npos) << boxes.Shown()[0].text;
  }
  BlockQueue empty(0);  // still room for one value
  EXPECT_TRUE(empty.Push(5, false));
  empty.Publish(false);
  EXPECT_EQ(empty.Pop(), 5u);
}

// A block that never grows: the producer writes a slot again only after it
// has seen the consumer's read index pass it. Each side yields while it waits
// for the other, as real ones do; on one busy processor every hand-over still
// costs the other load a turn, so the block holds 63 values, not 3, and the
// ring still wraps some 800 times.
TEST(BlockQueueTest, OneProducerOneConsumerInOneBlock) {
  BlockQueue q(64);
  constexpr uint32_t kCount = 50000;
  std::thread producer([&] {
    for (uint32_t v = 1; v <= kCount; ++v) {
      while (!q.Push(v, false)) {
        q.Publish(false);
        std::this_thread::yield();
      }
      q.Publish(false);
    }
  });
  uint32_t expected = 1;
  while (expected <= kCount) {
    uint32_t v = q.Pop();
    if (v == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(v, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(q.WriteBlock()->capacity, 64u);
}

}  // namespace
