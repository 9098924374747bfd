// The handle heap: blocks named by 16-bit handles and reached through their
// handle's table entry (the name table keeps its strings in one). Of the heap
// classes it shares only the heap base (fHeap.h), which gives it its one
// segment, commits and decommits its pages and registers it with the memory
// manager; the handle table, not a heap core's chunk words, cuts the segment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fHeap.h"

// Handle heap: relocatable blocks named by 16-bit handles. The handle table
// sits at the top of the one segment and grows downward; every handle names
// the span from its address to the next handle's in address order. Handle 0
// (its header inside the heap object) and 1 (just below the table) are
// sentinels; free spans start with {previous free, next free} and chain from 0
// to 1. Entries keep 32-bit addresses, so the segment is arena memory.
struct fHandleEntry {
  uint32_t address;  // 0 for a free handle
  uint16_t prev;     // previous handle in address order (free handles: unused)
  uint16_t next;     // next handle in address order (free handles: next free handle)
};
static_assert(sizeof(fHandleEntry) == 8, "8-byte handle entries");

constexpr uint32_t kHandleHeapUserWord = 0x10000;  // 12-byte entries with a user word
constexpr uint32_t kHandleHeapWide = 0x4;          // 28-byte entries
constexpr uint16_t kNoHandle = 0xFFFF;

class fHandleHeap : public fHeapBase {
 public:
  fHandleHeap(size_t size, uint32_t granularity, void* base, uint32_t flags);
  ~fHandleHeap() override;

  // The block's entry, or the shared null entry (address 0, handle 0xFFFF).
  fHandleEntry* Alloc(size_t size, uint32_t userWord);
  void Free(fHandleEntry* entry);

  uint16_t HandleOf(const fHandleEntry* entry) const;
  fHandleEntry* EntryOf(uint16_t handle) const {
    return reinterpret_cast<fHandleEntry*>(m_tableTop - uintptr_t(handle) * m_entrySize);
  }
  uint32_t SpanSize(uint16_t handle) const;
  uint32_t* UserWord(fHandleEntry* entry) const {
    return (m_flags & kHandleHeapUserWord) ? reinterpret_cast<uint32_t*>(entry + 1) : nullptr;
  }
  uint32_t AllocationCount() const override { return m_counter; }
  uint32_t BlockCount() const { return m_blockCount; }
  uint32_t BlockBytes() const { return m_blockBytes; }
  uint32_t HandleCount() const { return m_handleCount; }
  uint32_t FreeHandles() const { return m_freeHandles; }
  static fHandleEntry* NullEntry();

 private:
  struct FreeHeader {
    uint16_t prev;
    uint16_t next;
  };
  FreeHeader* HeaderAt(uint16_t handle) const {
    return handle == 0 ? const_cast<FreeHeader*>(&m_startHeader)
                       : reinterpret_cast<FreeHeader*>(uintptr_t(EntryOf(handle)->address));
  }
  uint16_t TakeHandle();
  void ReturnHandle(uint16_t handle);
  bool GrowTable();
  // A reserved segment commits only its used span: the low part up to the
  // end of the highest block (and the header of the free span above it), the
  // high part from the end sentinel up through the table.
  bool CommitLowTo(uintptr_t end);
  bool CommitHighFrom(uintptr_t start);
  void TrimLow();

  uintptr_t m_tableTop = 0;  // address of handle 0's entry
  bool m_followsUse = false;  // pages are committed as the used span needs them
  uintptr_t m_committedLowEnd = 0, m_committedHighStart = 0;
  uint32_t m_entrySize;
  uint32_t m_granularity;
  uint16_t m_freeHandleHead = kNoHandle;
  uint32_t m_handleCount = 0;
  uint32_t m_blockBytes = 0;
  uint32_t m_blockCount = 0;
  uint32_t m_freeHandles = 0;
  uint32_t m_counter = 0;
  FreeHeader m_startHeader = {0, 1};  // handle 0's span header
  fHandleHeap* m_nextHandleHeap = nullptr;
};

fHandleEntry* HandleHeapAlloc(fHandleHeap* heap, size_t size, uint32_t userWord);
void HandleHeapFree(fHandleHeap* heap, fHandleEntry* entry);
