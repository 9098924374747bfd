// The allocation API: every allocation of the program goes through these
// functions (operator new is MemAlloc, operator delete MemDelete). Blocks come
// from the calling thread's current heap, the top of its heap stack or else the
// default (main) heap; frees find the owning heap from the address, so a block
// may be freed on any thread and a pointer no kit heap owns is ignored.
#pragma once
#include <cstddef>
#include <cstdint>

class fHeap;
class JobQueue;

void* MemAlloc(size_t size);  // 16-byte aligned
void* MemAllocAligned(size_t alignment, size_t size, uint32_t flags = 0);
// Null pointer gives null and allocates nothing.
void* MemRealloc(void* pointer, size_t alignment, size_t size, uint32_t flags = 0);
// Null when the block cannot be resized where it lies (callers then allocate,
// copy and free).
void* MemReallocInPlace(void* pointer, size_t alignment, size_t size, uint32_t flags = 0);
void MemFree(void* pointer);
void MemDelete(void* pointer);
// For tests of running out of memory: the calling thread's `count`th
// allocation from now (MemAlloc, MemAllocAligned, operator new; 1: the next)
// fails as on a full heap; 0 takes back a failure not yet reached.
void MemFailAllocationIn(uint32_t count);
size_t MemSize(const void* pointer);  // usable bytes; 0 for null or foreign pointers

// Per-thread heap stack (64 entries; pushes on a full stack are dropped).
constexpr int kHeapStackDepth = 64;
void MemPushHeap(fHeap* heap);
void MemPopHeap();
void MemPushTag(uint32_t tag);
void MemPopTag();
fHeap* MemCurrentHeap();

// Allocation statistics: 32 slots of net bytes per thread.
constexpr int kStatsSlots = 32;
int32_t MemThreadSlot();
uint32_t MemBeginAllocCount();
int32_t MemEndAllocCount(uint32_t startValue);
bool RegisterThreadStats(int32_t* outThreadNumber, int32_t* slotField, uint32_t value);
void ReleaseThreadStats();

// The per-thread record: every thread has its own copy from its start.
struct fThreadRecord {
  void* checkpointGuards[32] = {};
  struct CheckpointSource {
    const char* file;
    int32_t line;
  } checkpointHistory[20] = {};
  uint32_t checkpointCount = 0;
  void* lastContendedSpinLock = nullptr;
  uint32_t spinContentions = 0;
  uint32_t spinAcquisitions = 0;
  uint32_t spinFailedAttempts = 0;
  int32_t statsSlot = -1;  // no slot until the thread registers
  char formatBuffer[16384] = {};
  fHeap* heapStack[kHeapStackDepth] = {};
  uint32_t tagStack[kHeapStackDepth] = {};
  uint32_t heapStackCount = 0;
  uint32_t tagStackCount = 0;
  int32_t kernelWorkerIndex = 0;
  JobQueue* jobBinding = nullptr;
  uint8_t renderThread = 0;
  int32_t threadNumber = 0;  // from RegisterThreadStats; 0 none, -1 refused
  uint32_t failAllocationIn = 0;  // MemFailAllocationIn's count, 0 when none is to fail
};

// Read on every allocation, so reached without a call.
extern __thread fThreadRecord g_threadRecord;
inline fThreadRecord* GetThreadRecord() { return &g_threadRecord; }

struct fAllocCounter {
  int32_t depth;
  int32_t bytes;
};
extern fAllocCounter g_allocCounters[kStatsSlots];

// Heap internals: adds to the calling thread's slot (no slot: nothing). The
// count wraps: a thread that frees more than it allocates, or allocates more
// than 2 GiB in one scope, must not overflow it.
inline void MemAddThreadBytes(int32_t delta) {
  int32_t slot = g_threadRecord.statsSlot;
  if (uint32_t(slot) < uint32_t(kStatsSlots))
    g_allocCounters[slot].bytes = int32_t(uint32_t(g_allocCounters[slot].bytes) + uint32_t(delta));
}
