// Allocation API, per-thread record and allocation statistics, and the
// program's operator new and delete. A thread finds its current heap in its
// own record; a block's heap is found from the address by the memory manager,
// so pointers no kit heap owns (a library's malloc, static data) are ignored.
#include "core/runtime/fMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/runtime/fCoreStartup.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fMemoryManager.h"

namespace {

struct ThreadEntry {
  int32_t number;
  uint32_t value;
};
ThreadEntry g_threads[kStatsSlots];
os::CRITICAL_SECTION g_statsLock;  // zero static storage is a free lock
volatile int32_t g_threadCounter = 0;

bool NumberInUse(int32_t n) {
  for (const ThreadEntry& e : g_threads)
    if (e.number == n) return true;
  return false;
}

// Something allocated before the core start-up ran: start it now.
__attribute__((noinline)) fHeap* StartAndFindHeap() {
  if (CoreReleased()) return nullptr;
  CoreStartup();
  fMemoryManager* mm = GetMemoryManager();
  return mm ? mm->GetCurrentHeap() : nullptr;
}

__attribute__((always_inline)) inline fHeap* CurrentHeap() {
  fMemoryManager* mm = GetMemoryManager();
  return mm ? mm->GetCurrentHeap() : StartAndFindHeap();
}

__attribute__((always_inline)) inline fHeap* OwnerOf(const void* pointer) {
  fMemoryManager* mm = GetMemoryManager();
  return pointer && mm ? mm->FindHeap(pointer) : nullptr;
}

}  // namespace

__thread fThreadRecord g_threadRecord;
fAllocCounter g_allocCounters[kStatsSlots];


namespace {

// A test's failure, armed by MemFailAllocationIn, reached on this allocation.
__attribute__((always_inline)) inline bool FailsForTest() {
  uint32_t& in = g_threadRecord.failAllocationIn;
  return __builtin_expect(in != 0, 0) && --in == 0;
}

}  // namespace

void* MemAllocAligned(size_t alignment, size_t size, uint32_t flags) {
  fHeap* heap = CurrentHeap();
  return heap && !FailsForTest() ? heap->Allocate(alignment, size, flags) : nullptr;
}

void* MemAlloc(size_t size) {
  fHeap* heap = CurrentHeap();
  return heap && !FailsForTest() ? heap->Allocate(16, size, 0) : nullptr;
}

void MemFailAllocationIn(uint32_t count) { g_threadRecord.failAllocationIn = count; }

void MemFree(void* pointer) {
  fHeap* heap = OwnerOf(pointer);
  if (heap && !(heap->Flags() & kHeapIgnoreFree)) heap->Free(pointer);
}

void MemDelete(void* pointer) { MemFree(pointer); }

size_t MemSize(const void* pointer) {
  fHeap* heap = OwnerOf(pointer);
  return heap ? heap->UsableSize(pointer) : 0;
}

void* MemRealloc(void* pointer, size_t alignment, size_t size, uint32_t flags) {
  fHeap* heap = OwnerOf(pointer);
  return heap ? heap->Reallocate(pointer, alignment, size, true, flags) : nullptr;
}

void* MemReallocInPlace(void* pointer, size_t alignment, size_t size, uint32_t flags) {
  fHeap* heap = OwnerOf(pointer);
  return heap ? heap->Reallocate(pointer, alignment, size, false, flags) : nullptr;
}

fHeap* MemCurrentHeap() {
  fMemoryManager* mm = GetMemoryManager();
  return mm ? mm->GetCurrentHeap() : nullptr;
}

void MemPushHeap(fHeap* heap) {
  fThreadRecord* t = &g_threadRecord;
  if (t->heapStackCount < kHeapStackDepth) t->heapStack[t->heapStackCount++] = heap;
}

void MemPopHeap() {
  fThreadRecord* t = &g_threadRecord;
  if (t->heapStackCount > 0) t->heapStackCount--;
}

void MemPushTag(uint32_t tag) {
  fThreadRecord* t = &g_threadRecord;
  if (t->tagStackCount < kHeapStackDepth) t->tagStack[t->tagStackCount++] = tag;
}

void MemPopTag() {
  fThreadRecord* t = &g_threadRecord;
  if (t->tagStackCount > 0) t->tagStackCount--;
}

int32_t MemThreadSlot() { return g_threadRecord.statsSlot; }

uint32_t MemBeginAllocCount() {
  int32_t slot = g_threadRecord.statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return 0;
  if (g_allocCounters[slot].depth == 0) g_allocCounters[slot].bytes = 0;
  g_allocCounters[slot].depth++;
  return uint32_t(g_allocCounters[slot].bytes);
}

int32_t MemEndAllocCount(uint32_t startValue) {
  int32_t slot = g_threadRecord.statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return 0;
  g_allocCounters[slot].depth--;
  return int32_t(uint32_t(g_allocCounters[slot].bytes) - startValue);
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
      g_allocCounters[i] = {0, 0};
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
  fThreadRecord* t = &g_threadRecord;
  int32_t slot = t->statsSlot;
  if (slot < 0 || slot >= kStatsSlots) return;
  os::EnterCriticalSection(&g_statsLock);
  g_threads[slot] = {0, 0};
  g_allocCounters[slot] = {0, 0};
  os::LeaveCriticalSection(&g_statsLock);
  t->statsSlot = -1;
  t->threadNumber = 0;
}

// ---- operator new and delete -------------------------------------------------
// After the core release (exit-time code in libraries) the runtime's malloc
// serves; MemFree ignores those blocks.

namespace {

void* NewBlock(size_t size, size_t alignment) {
  void* p = MemAllocAligned(alignment, size, 0);
  if (!p && CoreReleased()) p = aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
  return p;
}

}  // namespace

void* operator new(size_t size) {
  void* p = NewBlock(size, 16);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlock(size, 16); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlock(size, 16); }
void* operator new(size_t size, std::align_val_t alignment) {
  void* p = NewBlock(size, size_t(alignment) < 16 ? 16 : size_t(alignment));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, size_t(alignment) < 16 ? 16 : size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, size_t(alignment) < 16 ? 16 : size_t(alignment));
}
void operator delete(void* p) noexcept { MemDelete(p); }
void operator delete[](void* p) noexcept { MemDelete(p); }
void operator delete(void* p, size_t) noexcept { MemDelete(p); }
void operator delete[](void* p, size_t) noexcept { MemDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemDelete(p); }
