// Allocation API, per-thread record and allocation statistics.
// Blocks are served by a simple tagged malloc while the kit heap is being
// brought up; the tag lets MemFree ignore pointers it did not hand out.
#include "core/runtime/fMemory.h"

#include <cstdlib>
#include <cstring>

#include "core/runtime/fLocks.h"

namespace {

thread_local fThreadRecord t_record;

constexpr uint32_t kBlockTag = 0x6B48654Du;
struct BlockHeader {
  void* raw;
  size_t size;
  uint32_t pad;
  uint32_t tag;
};
static_assert(sizeof(BlockHeader) == 16, "keeps 16-byte alignment");

BlockHeader* HeaderOf(const void* p) {
  if (!p || (uintptr_t(p) & 15)) return nullptr;
  BlockHeader* h = (BlockHeader*)p - 1;
  return h->tag == kBlockTag ? h : nullptr;
}

// ---- statistics ----
struct ThreadEntry {
  int32_t number;
  uint32_t value;
};
struct SlotCounter {
  int32_t depth;
  int32_t bytes;
};
ThreadEntry g_threads[kStatsSlots];
SlotCounter g_slots[kStatsSlots];
os::CRITICAL_SECTION g_statsLock;  // zero static storage is a free lock
volatile int32_t g_threadCounter = 0;

bool NumberInUse(int32_t n) {
  for (const ThreadEntry& e : g_threads)
    if (e.number == n) return true;
  return false;
}

}  // namespace

fThreadRecord* GetThreadRecord() { return &t_record; }

void* MemAllocAligned(size_t alignment, size_t size, uint32_t flags) {
  if (alignment < 16) alignment = 16;
  void* raw = malloc(size + alignment + sizeof(BlockHeader));
  if (!raw) return nullptr;
  uintptr_t user = (uintptr_t(raw) + sizeof(BlockHeader) + alignment - 1) & ~(uintptr_t(alignment) - 1);
  BlockHeader* h = (BlockHeader*)user - 1;
  *h = {raw, size, 0, kBlockTag};
  return (void*)user;
}

void* MemAlloc(size_t size) { return MemAllocAligned(16, size, 0); }

void MemFree(void* pointer) {
  BlockHeader* h = HeaderOf(pointer);
  if (!h) return;
  h->tag = 0;
  free(h->raw);
}

void MemDelete(void* pointer) { MemFree(pointer); }

size_t MemSize(const void* pointer) {
  BlockHeader* h = HeaderOf(pointer);
  return h ? h->size : 0;
}

void* MemReallocInPlace(void* pointer, size_t alignment, size_t size, uint32_t flags) {
  BlockHeader* h = HeaderOf(pointer);
  if (!h || size > h->size) return nullptr;
  return pointer;
}

void* MemRealloc(void* pointer, size_t alignment, size_t size, uint32_t flags) {
  BlockHeader* h = HeaderOf(pointer);
  if (!h) return nullptr;
  if (size <= h->size) return pointer;
  void* p = MemAllocAligned(alignment, size, flags);
  if (!p) return nullptr;
  memcpy(p, pointer, h->size);
  MemFree(pointer);
  return p;
}

void MemPushHeap(fHeap* heap) {
  fThreadRecord* t = &t_record;
  if (t->heapStackCount < kHeapStackDepth) t->heapStack[t->heapStackCount++] = heap;
}

void MemPopHeap() {
  fThreadRecord* t = &t_record;
  if (t->heapStackCount > 0) t->heapStackCount--;
}

void MemPushTag(uint32_t tag) {
  fThreadRecord* t = &t_record;
  if (t->tagStackCount < kHeapStackDepth) t->tagStack[t->tagStackCount++] = tag;
}

void MemPopTag() {
  fThreadRecord* t = &t_record;
  if (t->tagStackCount > 0) t->tagStackCount--;
}

fHeap* MemCurrentHeap() {
  fThreadRecord* t = &t_record;
  return t->heapStackCount ? t->heapStack[t->heapStackCount - 1] : nullptr;
}

int32_t MemThreadSlot() { return t_record.statsSlot; }

uint32_t MemBeginAllocCount() {
  int32_t slot = t_record.statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return 0;
  if (g_slots[slot].depth == 0) g_slots[slot].bytes = 0;
  g_slots[slot].depth++;
  return uint32_t(g_slots[slot].bytes);
}

int32_t MemEndAllocCount(uint32_t startValue) {
  int32_t slot = t_record.statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return 0;
  g_slots[slot].depth--;
  return g_slots[slot].bytes - int32_t(startValue);
}

bool RegisterThreadStats(int32_t* outThreadNumber, int32_t* slotField, uint32_t value) {
  os::EnterCriticalSection(&g_statsLock);
  int32_t number;
  do {
    number = __atomic_add_fetch(&g_threadCounter, 1, __ATOMIC_SEQ_CST);
  } while (number == 0 || NumberInUse(number));
  int32_t slot = -1;
  for (int i = 0; i < kStatsSlots; i++) {
    if (g_threads[i].number == 0) {
      g_threads[i] = {number, value};
      g_slots[i] = {0, 0};
      slot = i;
      break;
    }
  }
  if (slot < 0) number = -1;
  *slotField = slot;
  *outThreadNumber = number;
  os::LeaveCriticalSection(&g_statsLock);
  return slot >= 0;
}

void ReleaseThreadStats() {
  fThreadRecord* t = &t_record;
  int32_t slot = t->statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return;
  os::EnterCriticalSection(&g_statsLock);
  g_threads[slot] = {0, 0};
  g_slots[slot] = {0, 0};
  os::LeaveCriticalSection(&g_statsLock);
  t->statsSlot = -1;
  t->threadNumber = 0;
}
