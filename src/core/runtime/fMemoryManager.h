// The memory manager: every heap of the process, and which heap owns each
// address range, so that a block is freed on any thread without naming its
// heap. It never looks inside a heap core: heap bases (fHeap.h) register
// themselves and each segment's range as they add it, and a look-up answers
// with the locked heap that wraps the core owning the address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fHeap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fMemory.h"
#include "platform/os/osMemory.h"

// One per process, in static storage, built by the core start-up.
class fMemoryManager {
 public:
  static constexpr uint32_t kMaxRanges = 1280;
  static constexpr uint32_t kMaxHeaps = 128;

  fMemoryManager();
  ~fMemoryManager();  // destroys every registered heap, the main heap last

  bool RegisterHeap(fHeapBase* heap);
  void UnregisterHeap(fHeapBase* heap);
  bool AddRange(fHeapBase* heap, uintptr_t start, uintptr_t end);
  void RemoveRange(fHeapBase* heap, uintptr_t start, uintptr_t end);
  // The lockable heap whose range holds the address; null for addresses no
  // lockable heap owns (a bare core's range nested in a heap's hides it).
  // Frees on every thread come here, so the look-up does not take the range
  // lock: writers bump a sequence number around each change (odd while
  // changing) and the look-up repeats when it saw one. Inside the arena a
  // table with one byte per 64 KiB answers at once wherever no range starts
  // or ends within those 64 KiB; elsewhere the sorted ranges are scanned.
  fHeap* FindHeap(const void* address) {
    uintptr_t offset = uintptr_t(address) - os::kArenaLow;
    uint32_t seq = __atomic_load_n(&m_rangeSeq, __ATOMIC_ACQUIRE);
    if (!(seq & 1) && offset < os::kArenaHigh - os::kArenaLow) {
      uint8_t answer = __atomic_load_n(&m_granules[offset >> kGranuleShift], __ATOMIC_RELAXED);
      if (answer != kScanRanges) {
        fHeap* found = __atomic_load_n(&m_answers[answer], __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&m_rangeSeq, __ATOMIC_RELAXED) == seq) return found;
      }
    }
    return FindHeapByScan(uintptr_t(address));
  }
  fHeap* CreateMainHeap(size_t size, void* base, uint32_t flags, int single);
  fHeap* GetCurrentHeap() {
    fThreadRecord* t = GetThreadRecord();
    return t->heapStackCount ? t->heapStack[t->heapStackCount - 1] : m_defaultHeap;
  }
  fHeap* DefaultHeap() const { return m_defaultHeap; }
  uint32_t HeapCount() const { return m_heapCount; }
  uint32_t RangeCount() const { return m_rangeCount; }

 private:
  struct Range {
    fHeapBase* heap;
    fHeap* lockable;
    uintptr_t start;
    uintptr_t end;
  };
  static constexpr int kGranuleShift = 16;
  static constexpr uint32_t kGranules = uint32_t((os::kArenaHigh - os::kArenaLow) >> kGranuleShift);
  static constexpr uint8_t kScanRanges = 0xFF;  // a range starts or ends inside the granule

  void BeginRangeChange();
  void EndRangeChange();
  fHeap* FindHeapByScan(uintptr_t a);  // out of line: rare once the table answers
  void SetRange(uint32_t index, const Range& range);  // inside a change
  // Rewrites the granule table from the ranges (under the range lock, inside a change).
  void RebuildGranules();

  Range m_ranges[kMaxRanges];
  fHeapBase* m_heaps[kMaxHeaps];
  fHeap* m_defaultHeap = nullptr;
  uint32_t m_rangeCount = 0;
  uint32_t m_rangeSeq = 0;  // odd while the range table changes
  // Per 64 KiB of the arena: an index into m_answers (0: no lockable heap),
  // or kScanRanges.
  uint8_t m_granules[kGranules] = {};
  fHeap* m_answers[kScanRanges] = {};
  uint32_t m_heapCount = 0;
  fCriticalSection m_heapLock;
  fCriticalSection m_rangeLock;
  alignas(16) unsigned char m_mainHeapStorage[sizeof(fHeap)];
};

// Null before the core start-up and after the core release.
extern fMemoryManager* volatile g_memoryManager;
inline fMemoryManager* GetMemoryManager() { return g_memoryManager; }
// Builds / destroys the manager in its static storage (core start-up only).
fMemoryManager* BuildMemoryManager();
void DestroyMemoryManager();

// The heap keeps no source information: empty names and zeros for any block.
void HeapSourceInfo(const void* block, const char** file, const char** function, int* line, size_t* size);
