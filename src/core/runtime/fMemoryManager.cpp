// The memory manager's heap list and range table. A range change rewrites the
// sorted ranges and the per-64 KiB answers under the range lock, between two
// bumps of a sequence number, so that FindHeap, inline in every free, reads
// them without a lock. Heaps call in only as they are made, grow or go.
#include "core/runtime/fMemoryManager.h"

#include <new>

#include "core/runtime/fHeap.h"
#include "core/runtime/fLocks.h"
#include "platform/os/osMemory.h"

namespace {
alignas(16) unsigned char g_managerStorage[sizeof(fMemoryManager)];
}  // namespace

fMemoryManager* volatile g_memoryManager = nullptr;

fMemoryManager* BuildMemoryManager() {
  if (!g_memoryManager) g_memoryManager = new (g_managerStorage) fMemoryManager;
  return g_memoryManager;
}

void DestroyMemoryManager() {
  if (!g_memoryManager) return;
  g_memoryManager->~fMemoryManager();
  g_memoryManager = nullptr;
}

fMemoryManager::fMemoryManager() {}

fMemoryManager::~fMemoryManager() {
  // Heaps made by the program first (each unregisters itself), the main heap last.
  for (;;) {
    fHeapBase* victim = nullptr;
    m_heapLock.Lock();
    for (uint32_t i = m_heapCount; i-- > 0;) {
      if (m_heaps[i] != m_defaultHeap) {
        victim = m_heaps[i];
        break;
      }
    }
    m_heapLock.Unlock();
    if (!victim) break;
    victim->~fHeapBase();
  }
  if (m_defaultHeap) {
    // Shared libraries loaded before the program may run exit code after the
    // release that still reads blocks they own: the main heap's bookkeeping
    // goes, its address space stays until the process ends.
    fHeap* main = m_defaultHeap;
    m_defaultHeap = nullptr;
    main->Core().LeaveSegmentsMapped();
    main->~fHeap();
  }
}

bool fMemoryManager::RegisterHeap(fHeapBase* heap) {
  fScopedLock<fCriticalSection> hold(m_heapLock);
  if (m_heapCount >= kMaxHeaps) {
    ReportHeapProblem("Memory manager heap list full (128 heaps)", heap);
    return false;
  }
  m_heaps[m_heapCount++] = heap;
  return true;
}

void fMemoryManager::UnregisterHeap(fHeapBase* heap) {
  fScopedLock<fCriticalSection> hold(m_heapLock);
  for (uint32_t i = 0; i < m_heapCount; i++) {
    if (m_heaps[i] == heap) {
      for (uint32_t j = i; j + 1 < m_heapCount; j++) m_heaps[j] = m_heaps[j + 1];
      m_heapCount--;
      break;
    }
  }
  if (m_defaultHeap == heap) m_defaultHeap = nullptr;
}

void fMemoryManager::BeginRangeChange() {
  __atomic_store_n(&m_rangeSeq, m_rangeSeq + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

void fMemoryManager::EndRangeChange() { __atomic_store_n(&m_rangeSeq, m_rangeSeq + 1, __ATOMIC_RELEASE); }

namespace {

// Look-ups read the range table, the granules and the answers without the
// range lock while a change rewrites them, so every word they read is
// written atomically; the sequence number tells them to look again.
template <typename T>
void Publish(T& slot, T value) {
  __atomic_store_n(&slot, value, __ATOMIC_RELAXED);
}

}  // namespace

void fMemoryManager::SetRange(uint32_t index, const Range& range) {
  Range& r = m_ranges[index];
  r.heap = range.heap;
  Publish(r.lockable, range.lockable);
  Publish(r.start, range.start);
  Publish(r.end, range.end);
}

__attribute__((noinline)) fHeap* fMemoryManager::FindHeapByScan(uintptr_t a) {
  for (;;) {
    uint32_t seq = __atomic_load_n(&m_rangeSeq, __ATOMIC_ACQUIRE);
    if (seq & 1) {
      __builtin_ia32_pause();
      continue;
    }
    fHeap* found = nullptr;
    uint32_t count = __atomic_load_n(&m_rangeCount, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < count && i < kMaxRanges; i++) {
      const Range& r = m_ranges[i];
      uintptr_t start = __atomic_load_n(&r.start, __ATOMIC_RELAXED);
      if (start > a) break;
      if (a < __atomic_load_n(&r.end, __ATOMIC_RELAXED)) found = __atomic_load_n(&r.lockable, __ATOMIC_RELAXED);
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&m_rangeSeq, __ATOMIC_RELAXED) == seq) return found;
  }
}

// Ranges in table order: a later one holding an address wins, so a granule
// that a range covers whole takes that range's answer and one that a range
// only touches must be scanned, whatever earlier ranges wrote there.
void fMemoryManager::RebuildGranules() {
  constexpr uintptr_t kGranule = uintptr_t(1) << kGranuleShift;
  for (uint8_t& g : m_granules) Publish(g, uint8_t(0));
  uint32_t answers = 1;  // m_answers[0] stays null
  for (uint32_t i = 0; i < m_rangeCount; i++) {
    const Range& r = m_ranges[i];
    uintptr_t start = r.start < os::kArenaLow ? os::kArenaLow : r.start;
    uintptr_t end = r.end > os::kArenaHigh ? os::kArenaHigh : r.end;
    if (start >= end) continue;
    uint8_t answer = 0;
    if (r.lockable) {
      while (answer < answers && m_answers[answer] != r.lockable) answer++;
      // Past 254 heaps the index reaches kScanRanges: those granules are scanned.
      if (answer == answers && answers < kScanRanges) Publish(m_answers[answers++], r.lockable);
    }
    uintptr_t first = (start - os::kArenaLow) >> kGranuleShift;
    uintptr_t last = (end - 1 - os::kArenaLow) >> kGranuleShift;
    for (uintptr_t g = first; g <= last; g++) {
      uintptr_t gStart = os::kArenaLow + (g << kGranuleShift);
      bool whole = start <= gStart && end >= gStart + kGranule;
      Publish(m_granules[g], whole ? answer : kScanRanges);
    }
  }
}

bool fMemoryManager::AddRange(fHeapBase* heap, uintptr_t start, uintptr_t end) {
  fScopedLock<fCriticalSection> hold(m_rangeLock);
  if (m_rangeCount >= kMaxRanges) return false;
  BeginRangeChange();
  uint32_t at = 0;
  while (at < m_rangeCount && m_ranges[at].start <= start) at++;
  for (uint32_t i = m_rangeCount; i > at; i--) SetRange(i, m_ranges[i - 1]);
  fHeap* lockable = (heap->Flags() & kHeapLockable) ? static_cast<fHeap*>(heap) : nullptr;
  SetRange(at, {heap, lockable, start, end});
  Publish(m_rangeCount, m_rangeCount + 1);
  RebuildGranules();
  EndRangeChange();
  return true;
}

void fMemoryManager::RemoveRange(fHeapBase* heap, uintptr_t start, uintptr_t end) {
  fScopedLock<fCriticalSection> hold(m_rangeLock);
  for (uint32_t i = 0; i < m_rangeCount; i++) {
    const Range& r = m_ranges[i];
    if (r.heap == heap && r.start == start && r.end == end) {
      BeginRangeChange();
      for (uint32_t j = i; j + 1 < m_rangeCount; j++) SetRange(j, m_ranges[j + 1]);
      Publish(m_rangeCount, m_rangeCount - 1);
      RebuildGranules();
      EndRangeChange();
      return;
    }
  }
}

fHeap* fMemoryManager::CreateMainHeap(size_t size, void* base, uint32_t flags, int single) {
  if (m_defaultHeap) return m_defaultHeap;
  if (single == 1) flags = (flags | kHeapSingleMarker) & ~kHeapSmallBlocks;
  else flags |= kHeapSingleMarker | kHeapSmallBlocks;
  m_defaultHeap = new (m_mainHeapStorage) fHeap(size, base, flags, 1);
  return m_defaultHeap;
}

void HeapSourceInfo(const void*, const char** file, const char** function, int* line, size_t* size) {
  if (file) *file = "";
  if (function) *function = "";
  if (line) *line = 0;
  if (size) *size = 0;
}
