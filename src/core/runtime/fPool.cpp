// Pools carve each new block into a ready-linked chain of elements, so one
// compare-exchange hands a whole block to the free list; an element's first
// word links it while it is free.
#include "core/runtime/fPool.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"

namespace {

bool Exchange(TaggedHead* head, TaggedHead* expected, TaggedHead desired) {
  return __atomic_compare_exchange(head, expected, &desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void*& Link(void* node) { return *static_cast<void**>(node); }

// The next link of a head that another thread may have popped meanwhile and
// be writing its element over: a race by design, which the tag settles (the
// exchange fails). ThreadSanitizer is kept from seeing that one read, and only
// in its build; every other access of the list stays in its view.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIT_POOL_STALE_READ 1
#endif
#endif
#ifdef KIT_POOL_STALE_READ
__attribute__((no_sanitize("thread"), noinline)) void* StaleLink(void* node) {
  return *static_cast<void* volatile*>(node);
}
#else
void* StaleLink(void* node) { return __atomic_load_n(static_cast<void**>(node), __ATOMIC_RELAXED); }
#endif

// Links count elements of size bytes starting at first; returns the last.
void* Carve(uint8_t* first, uint32_t count, uint32_t size) {
  for (uint32_t i = 0; i + 1 < count; ++i) Link(first + i * size) = first + (i + 1) * size;
  void* last = first + (count - 1) * size;
  Link(last) = nullptr;
  return last;
}

// A free element holds its link, so it is at least one pointer wide.
uint32_t RoundElement(uint32_t size) {
  constexpr uint32_t kWord = sizeof(void*);
  return size < kWord ? kWord : (size + kWord - 1) & ~(kWord - 1);
}

}  // namespace

bool fDefaultAllocator::Owns(void* pointer) { return MemSize(pointer) != 0; }
void* fDefaultAllocator::Alloc(size_t bytes) { return MemAllocAligned(16, bytes, 0); }
void* fDefaultAllocator::Realloc(void* pointer, size_t bytes) {
  return pointer ? MemRealloc(pointer, 16, bytes, 0) : MemAllocAligned(16, bytes, 0);
}
void* fDefaultAllocator::ReallocInPlace(void* pointer, size_t bytes) {
  return pointer ? MemReallocInPlace(pointer, 16, bytes, 0) : nullptr;
}
void fDefaultAllocator::Free(void* pointer) { MemFree(pointer); }

bool fAllocator::FreeIfOwned(void* pointer) {
  if (!Owns(pointer)) return false;
  Free(pointer);
  return true;
}

void* fAllocator::ReallocIfOwned(void* pointer, size_t bytes, bool* owned) {
  *owned = Owns(pointer);
  return *owned ? Realloc(pointer, bytes) : nullptr;
}

namespace {

// The heap whose ranges hold the block, locked, when the block's usable size
// is not 0 (what Owns asks); null otherwise.
fHeap* LockOwner(void* pointer) {
  fMemoryManager* mm = GetMemoryManager();
  fHeap* heap = pointer && mm ? mm->FindHeap(pointer) : nullptr;
  if (!heap) return nullptr;
  heap->Lock().Lock();
  if (heap->Core().UsableSize(pointer) != 0) return heap;
  heap->Lock().Unlock();
  return nullptr;
}

}  // namespace

bool fDefaultAllocator::FreeIfOwned(void* pointer) {
  fHeap* heap = LockOwner(pointer);
  if (!heap) return false;
  if (!(heap->Flags() & kHeapIgnoreFree)) heap->Core().Free(pointer);
  heap->Lock().Unlock();
  return true;
}

void* fDefaultAllocator::ReallocIfOwned(void* pointer, size_t bytes, bool* owned) {
  fHeap* heap = LockOwner(pointer);
  *owned = heap != nullptr;
  if (!heap) return nullptr;
  void* result = heap->Core().Reallocate(pointer, 16, bytes, true, 0);
  heap->Lock().Unlock();
  return result;
}

fAllocator* GetDefaultAllocator() {
  static fDefaultAllocator* allocator = new fDefaultAllocator;  // lives as long as any pool may
  return allocator;
}

TaggedHead TaggedRead(const TaggedHead* head) {
  TaggedHead h;
  __atomic_load(head, &h, __ATOMIC_ACQUIRE);
  return h;
}

void TaggedPush(TaggedHead* head, void* first, void* last) {
  TaggedHead old = TaggedRead(head);
  for (;;) {
    Link(last) = old.first;
    if (Exchange(head, &old, TaggedHead{old.tag + 1, first})) return;
  }
}

void* TaggedPop(TaggedHead* head) {
  TaggedHead old = TaggedRead(head);
  for (;;) {
    void* first = old.first;
    if (!first) return nullptr;
    // The tag makes a stale next pointer fail the exchange; the read itself
    // touches pool memory that is never unmapped while the pool lives. A stale
    // read may be any value, so it is packed unchecked.
    void* next = StaleLink(first);
    auto word = fPtr32<void>::FromWord(uint32_t(uintptr_t(next)));
    if (Exchange(head, &old, TaggedHead{old.tag + 1, word})) return first;
  }
}

uint32_t TaggedExchange(TaggedHead* head, void* newFirst) {
  TaggedHead old = TaggedRead(head);
  for (;;) {
    if (Exchange(head, &old, TaggedHead{old.tag + 1, newFirst})) return old.tag;
  }
}

// ---- fPool ----------------------------------------------------------------

namespace {
// {next block, block bytes, spare word(s)}: one pointer and two words, at least 16 bytes.
constexpr uint32_t kPoolBlockHeader = sizeof(void*) + 8 > 16 ? sizeof(void*) + 8 : 16;
}

fPool::fPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockSize)
    : m_allocator(allocator), m_elementSize(RoundElement(elementSize)), m_blockSize(blockSize) {}

fPool::~fPool() { ReleaseBlocks(); }

bool fPool::Grow(uint32_t bytes, bool atomic) {
  if (bytes < kPoolBlockHeader + m_elementSize) return false;
  uint8_t* block = static_cast<uint8_t*>(m_allocator->Alloc(bytes));
  if (!block) return false;
  std::memset(block, 0, kPoolBlockHeader);
  std::memcpy(block + sizeof(void*), &bytes, sizeof(bytes));
  uint32_t count = (bytes - kPoolBlockHeader) / m_elementSize;
  uint8_t* first = block + kPoolBlockHeader;
  void* last = Carve(first, count, m_elementSize);
  if (atomic) {
    TaggedPush(&m_blocks, block, block);
    TaggedPush(&m_free, first, last);
  } else {
    // The caller owns the pool: plain stores of the whole head.
    TaggedHead blocks = TaggedRead(&m_blocks), free = TaggedRead(&m_free);
    Link(block) = blocks.first;
    m_blocks = TaggedHead{blocks.tag, block};
    Link(last) = free.first;
    m_free = TaggedHead{free.tag, first};
  }
  return true;
}

void* fPool::Alloc() {
  for (;;) {
    if (void* e = TaggedPop(&m_free)) return e;
    if (m_blockSize == 0 || !Grow(m_blockSize, true)) return nullptr;
  }
}

void fPool::Free(void* element) {
  if (element) TaggedPush(&m_free, element, element);
}

bool fPool::AddBlock(uint32_t bytes) { return Grow(bytes, false); }

void fPool::ReleaseBlocks() {
  void* block = TaggedRead(&m_blocks).first;
  while (block) {
    void* next = Link(block);
    m_allocator->Free(block);
    block = next;
  }
  m_blocks = TaggedHead{};
  m_free = TaggedHead{};
}

void XmlPoolFree(fPool* pool, void* element) {
  TaggedHead free = TaggedRead(&pool->m_free);
  Link(element) = free.first;
  pool->m_free = TaggedHead{free.tag, element};
}

// ---- fBlockPool -----------------------------------------------------------

struct fBlockPool::Block {  // header, then the elements
  TaggedHead free;     // this block's own free elements
  void* next;          // link word at offset 8: the next block's link word
  uint32_t bytes;
  uint32_t freeCount;
  uint32_t elementCount;
  uint32_t spare[2];

  uint8_t* Begin() { return reinterpret_cast<uint8_t*>(this) + sizeof(Block); }
  uint8_t* End() { return reinterpret_cast<uint8_t*>(this) + bytes; }
};
static_assert(offsetof(fBlockPool::Block, next) == 8, "block lists link through the word at offset 8");
static_assert(sizeof(fBlockPool::Block) == fBlockPool::kHeaderBytes);

namespace {
constexpr uint32_t kBlockPoolHeader = fBlockPool::kHeaderBytes;

// Block lists link through the word at offset 8; the tagged operations link
// through a node's first word, so they work on the address of that word.
void* ListNode(void* block) { return block ? static_cast<uint8_t*>(block) + 8 : nullptr; }
void* BlockOf(void* node) { return node ? static_cast<uint8_t*>(node) - 8 : nullptr; }
}  // namespace

fBlockPool::fBlockPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes, uint32_t maximumBlocks,
                       uint32_t releasePolicy, float threshold)
    : m_allocator(allocator),
      m_elementSize(RoundElement(elementSize)),
      m_blockBytes(blockBytes),
      m_maximumBlocks(maximumBlocks),
      m_releasePolicy(releasePolicy),
      m_threshold(threshold) {}

fBlockPool::~fBlockPool() {
  for (TaggedHead* list : {&m_blocks, &m_permanentBlocks}) {
    Block* b = static_cast<Block*>(BlockOf(TaggedRead(list).first));
    while (b) {
      Block* next = static_cast<Block*>(BlockOf(b->next));
      m_allocator->Free(b);
      b = next;
    }
  }
}

fBlockPool::Block* fBlockPool::NewBlock(uint32_t bytes) {
  if (bytes < kBlockPoolHeader + m_elementSize) return nullptr;
  void* raw = m_allocator->Alloc(bytes);
  if (!raw) return nullptr;
  // Value-initialised: the header starts as zero bytes, padding included.
  Block* b = new (raw) Block();
  b->bytes = bytes;
  b->elementCount = (bytes - kBlockPoolHeader) / m_elementSize;
  return b;
}

bool fBlockPool::AddBlock(uint32_t bytes, bool permanent) {
  if (!permanent && m_blockCount >= m_maximumBlocks) return false;
  Block* b = NewBlock(bytes);
  if (!b) return false;
  void* last = Carve(b->Begin(), b->elementCount, m_elementSize);
  if (permanent) {
    b->freeCount = 0;
    TaggedPush(&m_permanentBlocks, ListNode(b), ListNode(b));
    TaggedPush(&m_sharedFree, b->Begin(), last);
  } else {
    b->freeCount = b->elementCount;
    m_capacity += b->elementCount;
    TaggedPush(&m_blocks, ListNode(b), ListNode(b));
    ++m_blockCount;
    TaggedPush(&b->free, b->Begin(), last);
  }
  return true;
}

void* fBlockPool::Alloc() {
  if (void* e = TaggedPop(&m_sharedFree)) {
    ++m_inUse;
    return e;
  }
  Block* chosen = m_cached && m_cached->freeCount > 0 ? m_cached : nullptr;
  if (!chosen) {
    for (Block* b = static_cast<Block*>(BlockOf(TaggedRead(&m_blocks).first)); b;
         b = static_cast<Block*>(BlockOf(b->next)))
      if (b->freeCount > 0 && (!chosen || b->freeCount < chosen->freeCount)) chosen = b;
  }
  if (!chosen) {
    if (m_blockBytes == 0 || m_blockCount >= m_maximumBlocks) return nullptr;
    if (!AddBlock(m_blockBytes, false)) return nullptr;
    chosen = static_cast<Block*>(BlockOf(TaggedRead(&m_blocks).first));
  }
  ++m_inUse;
  m_cached = chosen;
  void* e = TaggedPop(&chosen->free);
  --chosen->freeCount;
  return e;
}

fBlockPool::Block* fBlockPool::FindBlock(void* element, TaggedHead& list) const {
  for (Block* b = static_cast<Block*>(BlockOf(TaggedRead(&list).first)); b;
       b = static_cast<Block*>(BlockOf(b->next)))
    if (element >= b->Begin() && element < b->End()) return b;
  return nullptr;
}

void fBlockPool::Free(void* element) {
  if (!element) return;
  if (FindBlock(element, m_permanentBlocks)) {
    TaggedPush(&m_sharedFree, element, element);
    --m_inUse;
    return;
  }
  Block* b = FindBlock(element, m_blocks);
  if (!b) return;  // not ours: never link foreign memory
  TaggedPush(&b->free, element, element);
  ++b->freeCount;
  --m_inUse;
  if (b->freeCount == b->elementCount &&
      (m_releasePolicy == 2 ||
       (m_releasePolicy == 1 && m_capacity > 0 && m_threshold > float(m_inUse) / float(m_capacity))))
    ReleaseEmptyBlocks();
}

uint32_t fBlockPool::ReleaseEmptyBlocks() {
  uint32_t released = 0;
  void** link = nullptr;  // the previous block's link word; null: the head
  for (;;) {
    void* node = link ? *link : static_cast<void*>(TaggedRead(&m_blocks).first);
    if (!node) break;
    Block* b = static_cast<Block*>(BlockOf(node));
    if (b->freeCount == b->elementCount) {
      if (!link)
        TaggedPop(&m_blocks);
      else
        *link = b->next;
      m_capacity -= b->elementCount;
      --m_blockCount;
      if (m_cached == b) m_cached = nullptr;
      m_allocator->Free(b);
      ++released;
    } else {
      link = &b->next;
    }
  }
  return released;
}

// ---- BlockQueue -----------------------------------------------------------

BlockQueue::Block* BlockQueue::MakeBlock(uint32_t values) {
  constexpr uint32_t kHeader = offsetof(Block, slots);
  // Sizes are worked out wide: a count near 2^30 must not wrap to a tiny block.
  uint64_t bytes = (uint64_t(values ? values : 1) * 4 + kHeader + 7) & ~uint64_t(7);
  if (bytes > 0xFFFFFFFFull) return nullptr;
  Block* b = static_cast<Block*>(MemAlloc(size_t(bytes)));
  if (!b) return nullptr;
  std::memset(b, 0, kHeader);
  b->capacity = uint32_t((bytes - kHeader) / 4);
  return b;
}

BlockQueue::BlockQueue(uint32_t initialSlots) : m_write(MakeBlock(initialSlots)), m_read(m_write) {
  // Without its first block the queue stays empty: pushes fail, pops give 0.
  if (!m_write)
    ReportMessage(kReportError, nullptr, TempFormat("no memory for a queue of %u slots", unsigned(initialSlots)),
                  "fPool", 0, __FILE__, __LINE__, __func__);
}

BlockQueue::~BlockQueue() { FreeAll(); }

bool BlockQueue::Push(uint32_t value, bool allowGrow) {
  Block* w = m_write;
  if (!w) return false;
  uint32_t next = (w->write + 1) % w->capacity;
  // Acquire: the consumer's read of a slot comes before the slot is written again.
  if (next == __atomic_load_n(&w->read, __ATOMIC_ACQUIRE)) {
    if (!allowGrow) return false;
    Block* grown = MakeBlock(w->capacity * 3 / 2);
    if (!grown) return false;
    m_publishedTotal += m_pending;
    m_pending = 0;
    __atomic_store_n(&w->published, w->write, __ATOMIC_RELEASE);
    grown->slots[0] = value;
    grown->write = 1;
    __atomic_store_n(&w->next, grown, __ATOMIC_RELEASE);
    m_write = grown;
  } else {
    w->slots[w->write] = value;
    w->write = next;
  }
  ++m_pending;
  return true;
}

bool BlockQueue::PushPair(uint32_t first, uint32_t second, bool allowGrow) {
  if (!m_write) return false;
  if (!allowGrow) {
    Block* w = m_write;
    uint32_t used = (w->write + w->capacity - __atomic_load_n(&w->read, __ATOMIC_ACQUIRE)) % w->capacity;
    if (w->capacity - 1 - used < 2) return false;
  }
  return Push(first, allowGrow) && Push(second, allowGrow);
}

bool BlockQueue::Publish(bool force) {
  if (!m_write || (!force && m_pending == 0)) return false;
  __atomic_store_n(&m_write->published, m_write->write, __ATOMIC_RELEASE);
  m_publishedTotal += m_pending;
  m_pending = 0;
  return true;
}

uint32_t BlockQueue::Pop() {
  if (!m_read) return 0;
  for (;;) {
    Block* r = m_read;
    if (r->read != __atomic_load_n(&r->published, __ATOMIC_ACQUIRE)) break;
    Block* next = __atomic_load_n(&r->next, __ATOMIC_ACQUIRE);
    // A block is exhausted only once the producer moved on to the next one.
    if (!next || r->read != __atomic_load_n(&r->published, __ATOMIC_ACQUIRE)) return 0;
    m_read = next;
    MemFree(r);
  }
  Block* r = m_read;
  if (r->read == r->readLimit) r->readLimit = __atomic_load_n(&r->published, __ATOMIC_ACQUIRE);
  uint32_t value = r->slots[r->read];
  __atomic_store_n(&r->read, (r->read + 1) % r->capacity, __ATOMIC_RELEASE);
  ++m_popped;
  return value;
}

void BlockQueue::FreeAll() {
  Block* b = m_read;
  while (b) {
    Block* next = b->next;
    MemFree(b);  // blocks of a queue come from the kit heap
    b = next;
  }
  m_read = m_write = nullptr;
}

void BlockQueue::Swap(BlockQueue& other) {
  std::swap(m_pending, other.m_pending);
  std::swap(m_publishedTotal, other.m_publishedTotal);
  std::swap(m_popped, other.m_popped);
  std::swap(m_write, other.m_write);
  std::swap(m_read, other.m_read);
}
