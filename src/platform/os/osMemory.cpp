// VirtualAlloc over mmap, inside one arena below 2 GiB. The arena is mapped
// inaccessible span by span at fixed low addresses (MAP_FIXED_NOREPLACE,
// walking upward past whatever already lies there); reservations are carved
// from its free ranges, lowest address first, and given back on release. The
// tables are fixed arrays: this code runs before any heap exists.
#include "platform/os/osMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/os/osSync.h"

namespace os {
namespace {

constexpr uintptr_t kSpan = 64u << 20;

struct Range {
  uintptr_t start;
  size_t size;
};

constexpr int kMaxReservations = 4096;
constexpr int kMaxFree = 4096;
Range g_reservations[kMaxReservations];
Range g_free[kMaxFree];  // address-ordered, never touching
int g_freeCount = 0;
bool g_arenaMapped = false;
uint64_t g_spanBits = 0;  // bit i: the span at kArenaLow + i * kSpan is the arena's
static_assert((kArenaHigh - kArenaLow) / kSpan <= 64);
CRITICAL_SECTION g_tableLock;  // zero-filled static storage is a free lock

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) & ~(to - 1); }

void AddFree(uintptr_t start, size_t size) {
  int at = 0;
  while (at < g_freeCount && g_free[at].start < start) at++;
  bool below = at > 0 && g_free[at - 1].start + g_free[at - 1].size == start;
  bool above = at < g_freeCount && start + size == g_free[at].start;
  if (below && above) {
    g_free[at - 1].size += size + g_free[at].size;
    for (int i = at; i + 1 < g_freeCount; i++) g_free[i] = g_free[i + 1];
    g_freeCount--;
  } else if (below) {
    g_free[at - 1].size += size;
  } else if (above) {
    g_free[at].start = start;
    g_free[at].size += size;
  } else if (g_freeCount < kMaxFree) {
    for (int i = g_freeCount; i > at; i--) g_free[i] = g_free[i - 1];
    g_free[at] = {start, size};
    g_freeCount++;
  }
  // A full table loses the range: address space leaks, nothing breaks.
}

// Maps the arena's spans that nothing else occupies. Spans that lie next to
// each other join into one free range.
void MapArena() {
  g_arenaMapped = true;
  for (uintptr_t at = kArenaLow; at < kArenaHigh; at += kSpan) {
    void* p = mmap((void*)at, kSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) continue;
    if (uintptr_t(p) != at) {  // a kernel that took the address as a hint only
      munmap(p, kSpan);
      continue;
    }
    AddFree(at, kSpan);
    __atomic_or_fetch(&g_spanBits, uint64_t(1) << ((at - kArenaLow) / kSpan), __ATOMIC_RELEASE);
  }
}

uintptr_t TakeFree(size_t size) {
  for (int i = 0; i < g_freeCount; i++) {
    if (g_free[i].size < size) continue;
    uintptr_t start = g_free[i].start;
    g_free[i].start += size;
    g_free[i].size -= size;
    if (g_free[i].size == 0) {
      for (int j = i; j + 1 < g_freeCount; j++) g_free[j] = g_free[j + 1];
      g_freeCount--;
    }
    return start;
  }
  return 0;
}

bool Remember(uintptr_t start, size_t size) {
  for (Range& r : g_reservations) {
    if (r.start == 0) {
      r = {start, size};
      return true;
    }
  }
  return false;
}

void* Reserve(size_t size, bool commit) {
  size = RoundUp(size, kAllocationGranularity);
  if (size == 0 || size > kArenaHigh - kArenaLow) return nullptr;
  EnterCriticalSection(&g_tableLock);
  if (!g_arenaMapped) MapArena();
  uintptr_t start = TakeFree(size);
  if (start && !Remember(start, size)) {
    AddFree(start, size);
    start = 0;
  }
  LeaveCriticalSection(&g_tableLock);
  if (!start) return nullptr;
  if (commit && mprotect((void*)start, size, PROT_READ | PROT_WRITE) != 0) {
    VirtualFree((void*)start, 0, MEM_RELEASE);
    return nullptr;
  }
  return (void*)start;
}

}  // namespace

size_t GetPageSize() {
  static const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
  return pageSize;
}

void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protect) {
  if (size == 0) return nullptr;
  if (!address) {
    if (!(type & MEM_RESERVE)) return nullptr;
    return Reserve(size, (type & MEM_COMMIT) && protect == PAGE_READWRITE);
  }
  if (!(type & MEM_COMMIT)) return nullptr;
  size_t page = GetPageSize();
  uintptr_t first = uintptr_t(address) & ~(page - 1);
  uintptr_t last = RoundUp(uintptr_t(address) + size, page);
  if (!InArena((void*)first) || !InArena((void*)(last - 1))) return nullptr;
  int prot = protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_NONE;
  if (mprotect((void*)first, last - first, prot) != 0) return nullptr;
  return (void*)first;
}

bool VirtualFree(void* address, size_t size, DWORD type) {
  if (!address) return false;
  if (type == MEM_RELEASE) {
    if (size != 0) return false;
    uintptr_t start = uintptr_t(address);
    size_t reserved = 0;
    EnterCriticalSection(&g_tableLock);
    for (Range& r : g_reservations) {
      if (r.start == start) {
        reserved = r.size;
        r = {0, 0};
        break;
      }
    }
    // A fresh inaccessible mapping drops the pages and the protections at once.
    if (reserved && mmap(address, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
                        address)
      AddFree(start, reserved);
    LeaveCriticalSection(&g_tableLock);
    return reserved != 0;
  }
  if (type != MEM_DECOMMIT || size == 0) return false;
  size_t page = GetPageSize();
  uintptr_t first = uintptr_t(address) & ~(page - 1);
  uintptr_t last = RoundUp(uintptr_t(address) + size, page);
  if (!InArena((void*)first)) return false;
  madvise((void*)first, last - first, MADV_DONTNEED);
  return mprotect((void*)first, last - first, PROT_NONE) == 0;
}

bool InArena(const void* address) {
  uintptr_t a = uintptr_t(address);
  if (a < kArenaLow || a >= kArenaHigh) return false;
  return __atomic_load_n(&g_spanBits, __ATOMIC_ACQUIRE) >> ((a - kArenaLow) / kSpan) & 1;
}

size_t ArenaFreeBytes() {
  size_t total = 0;
  EnterCriticalSection(&g_tableLock);
  if (!g_arenaMapped) MapArena();
  for (int i = 0; i < g_freeCount; i++) total += g_free[i].size;
  LeaveCriticalSection(&g_tableLock);
  return total;
}

}  // namespace os
