// Fixed-size element pools and a single-producer queue for places where the
// general heap is too slow or too contended. Free lists are tagged list heads:
// {32-bit modification tag, 32-bit address word of the first node} changed by
// one 64-bit compare-exchange that also bumps the tag, so a head popped and
// pushed back between a read and the exchange is never mistaken for unchanged.
// Nodes are kit memory (the address word needs it) and link through a native
// pointer in their first word.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fPtr32.h"

// Where pools take their blocks from.
class fAllocator {
 public:
  virtual ~fAllocator() = default;
  virtual bool Owns(void* pointer) = 0;
  virtual void* Alloc(size_t bytes) = 0;
  virtual void* Realloc(void* pointer, size_t bytes) = 0;
  virtual void* ReallocInPlace(void* pointer, size_t bytes) = 0;
  virtual void Free(void* pointer) = 0;
  // Owns, then Free or Realloc, as one call: an allocator that finds a
  // block's owner anyway (an address scan, a lock) does it once. A block the
  // allocator does not own is left alone: false, or null with *owned false.
  virtual bool FreeIfOwned(void* pointer);
  virtual void* ReallocIfOwned(void* pointer, size_t bytes, bool* owned);
};

// 16-byte aligned memory from the calling thread's current kit heap.
class fDefaultAllocator : public fAllocator {
 public:
  bool Owns(void* pointer) override;
  void* Alloc(size_t bytes) override;
  void* Realloc(void* pointer, size_t bytes) override;
  void* ReallocInPlace(void* pointer, size_t bytes) override;
  void Free(void* pointer) override;
  bool FreeIfOwned(void* pointer) override;
  void* ReallocIfOwned(void* pointer, size_t bytes, bool* owned) override;
};
fAllocator* GetDefaultAllocator();

struct alignas(8) TaggedHead {
  uint32_t tag;
  fPtr32<void> first;
};
static_assert(sizeof(TaggedHead) == 8, "one 64-bit compare-exchange");

// The head as one atomic read, for code that looks without changing it.
TaggedHead TaggedRead(const TaggedHead* head);

// Links the chain first..last (through each node's first word) in front.
void TaggedPush(TaggedHead* head, void* first, void* last);
void* TaggedPop(TaggedHead* head);
// Replaces the whole list; returns the old tag.
uint32_t TaggedExchange(TaggedHead* head, void* newFirst);

class fPool {
 public:
  fPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockSize);
  ~fPool();
  fPool(const fPool&) = delete;
  fPool& operator=(const fPool&) = delete;

  void* Alloc();
  void Free(void* element);
  bool AddBlock(uint32_t bytes);  // single-threaded
  void ReleaseBlocks();           // needs exclusive use
  uint32_t ElementSize() const { return m_elementSize; }

  TaggedHead m_free{};
  TaggedHead m_blocks{};

 private:
  bool Grow(uint32_t bytes, bool atomic);
  fAllocator* m_allocator;
  uint32_t m_elementSize;
  uint32_t m_blockSize;
};

// Pushes one element on a pool's free list without atomics; the caller owns the pool.
void XmlPoolFree(fPool* pool, void* element);

class fBlockPool {
 public:
  fBlockPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes, uint32_t maximumBlocks,
             uint32_t releasePolicy, float threshold);
  ~fBlockPool();
  fBlockPool(const fBlockPool&) = delete;
  fBlockPool& operator=(const fBlockPool&) = delete;

  void* Alloc();
  void Free(void* element);
  bool AddBlock(uint32_t bytes, bool permanent);
  uint32_t ReleaseEmptyBlocks();

  uint32_t BlockCount() const { return m_blockCount; }
  uint32_t Capacity() const { return m_capacity; }
  uint32_t InUse() const { return m_inUse; }

  struct Block;
  // A block's header in front of its elements: a tagged head, a link, five words.
  static constexpr uint32_t kHeaderBytes = 24 + 2 * sizeof(void*);

 private:
  Block* NewBlock(uint32_t bytes);
  Block* FindBlock(void* element, TaggedHead& list) const;

  TaggedHead m_sharedFree{};
  TaggedHead m_permanentBlocks{};
  TaggedHead m_blocks{};
  Block* m_cached = nullptr;
  fAllocator* m_allocator;
  uint32_t m_elementSize;
  uint32_t m_blockBytes;
  uint32_t m_maximumBlocks;
  uint32_t m_blockCount = 0;
  uint32_t m_capacity = 0;
  uint32_t m_inUse = 0;
  uint32_t m_releasePolicy;
  float m_threshold;
};

// A growable first-in-first-out queue of 32-bit values for one producer and
// one consumer: the consumer sees values only once the producer publishes.
class BlockQueue {
 public:
  explicit BlockQueue(uint32_t initialSlots);
  ~BlockQueue();
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  bool Push(uint32_t value, bool allowGrow);
  bool PushPair(uint32_t first, uint32_t second, bool allowGrow);
  bool Publish(bool force);
  uint32_t Pop();
  void FreeAll();
  void Swap(BlockQueue& other);

  struct Block {
    uint32_t capacity;
    Block* next;
    uint32_t published;
    uint32_t write;
    uint32_t readLimit;
    uint32_t read;
    uint32_t slots[1];
  };
  static_assert(offsetof(Block, slots) == 4 * sizeof(uint32_t) + 2 * sizeof(void*), "five header words and a link");
  Block* WriteBlock() const { return m_write; }

 private:
  static Block* MakeBlock(uint32_t values);
  uint32_t m_pending = 0;
  uint32_t m_publishedTotal = 0;
  uint32_t m_popped = 0;
  Block* m_write;
  Block* m_read;
};
