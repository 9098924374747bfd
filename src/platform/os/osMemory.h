// Address-space stand-in for VirtualAlloc / VirtualFree: reserve maps the range
// inaccessible, commit makes pages readable and writable, decommit gives the
// pages back and makes them inaccessible again. Reservations start on 64 KB.
#pragma once
#include <cstddef>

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

}  // namespace os
