// Address-space stand-in for VirtualAlloc / VirtualFree: reserve maps the range
// inaccessible, commit makes pages readable and writable, decommit gives the
// pages back and makes them inaccessible again. Reservations start on 64 KB.
// Every reservation lies in one address arena below 2 GiB, so that any address
// the kit hands out fits a 32-bit address word; a full arena fails a reserve.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

namespace os {

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_DECOMMIT = 0x4000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr size_t kAllocationGranularity = 65536;

// Null address: reserve (and with MEM_COMMIT also commit) a new range.
// Non-null address with MEM_COMMIT: commit the pages of [address, address+size)
// inside an existing reservation. Returns null on failure.
void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protect);
// MEM_DECOMMIT: the pages of [address, address+size). MEM_RELEASE: size must be
// 0 and address the start of a reservation; releases all of it.
bool VirtualFree(void* address, size_t size, DWORD type);

size_t GetPageSize();

// The arena's bounds: every reservation lies in [kArenaLow, kArenaHigh).
constexpr uintptr_t kArenaLow = 0x04000000;
constexpr uintptr_t kArenaHigh = 0x7C000000;
// True when the address lies in the arena (cheap: one bit test).
bool InArena(const void* address);
// Bytes of the arena not reserved.
size_t ArenaFreeBytes();

}  // namespace os
