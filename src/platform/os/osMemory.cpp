// VirtualAlloc over mmap. The reservation sizes are kept in a fixed table
// because MEM_RELEASE names only the start; the table needs no allocation.
#include "platform/os/osMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/os/osSync.h"

namespace os {
namespace {

struct Reservation {
  uintptr_t start;
  size_t size;
};

constexpr int kMaxReservations = 4096;
Reservation g_reservations[kMaxReservations];
CRITICAL_SECTION g_tableLock;  // zero-filled static storage is a free lock

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) & ~(to - 1); }

bool Remember(uintptr_t start, size_t size) {
  EnterCriticalSection(&g_tableLock);
  bool stored = false;
  for (Reservation& r : g_reservations) {
    if (r.start == 0) {
      r = {start, size};
      stored = true;
      break;
    }
  }
  LeaveCriticalSection(&g_tableLock);
  return stored;
}

size_t Forget(uintptr_t start) {
  size_t size = 0;
  EnterCriticalSection(&g_tableLock);
  for (Reservation& r : g_reservations) {
    if (r.start == start) {
      size = r.size;
      r = {0, 0};
      break;
    }
  }
  LeaveCriticalSection(&g_tableLock);
  return size;
}

void* Reserve(size_t size, bool commit) {
  size = RoundUp(size, GetPageSize());
  // Over-map so that the range can start on the allocation granularity.
  size_t span = size + kAllocationGranularity;
  void* p = mmap(nullptr, span, commit ? PROT_READ | PROT_WRITE : PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t raw = uintptr_t(p);
  uintptr_t start = RoundUp(raw, kAllocationGranularity);
  if (start > raw) munmap(p, start - raw);
  uintptr_t end = start + size;
  if (raw + span > end) munmap((void*)end, raw + span - end);
  if (!Remember(start, size)) {
    munmap((void*)start, size);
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
  int prot = protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_NONE;
  if (mprotect((void*)first, last - first, prot) != 0) return nullptr;
  return (void*)first;
}

bool VirtualFree(void* address, size_t size, DWORD type) {
  if (!address) return false;
  if (type == MEM_RELEASE) {
    if (size != 0) return false;
    size_t reserved = Forget(uintptr_t(address));
    return reserved != 0 && munmap(address, reserved) == 0;
  }
  if (type != MEM_DECOMMIT || size == 0) return false;
  size_t page = GetPageSize();
  uintptr_t first = uintptr_t(address) & ~(page - 1);
  uintptr_t last = RoundUp(uintptr_t(address) + size, page);
  madvise((void*)first, last - first, MADV_DONTNEED);
  return mprotect((void*)first, last - first, PROT_NONE) == 0;
}

}  // namespace os
