// The handle heap's blocks: first fit along the address-ordered chain of free
// spans, frees that merge with free neighbours, and a handle table that grows
// down into the free span below it. Growth, commit and decommit are the heap
// base's (fHeap.cpp); nothing here reads a heap core's chunks.
#include "core/runtime/fHandleHeap.h"

#include <cstring>

#include "core/runtime/fHeap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fPtr32.h"
#include "platform/os/osMemory.h"

namespace {
inline uintptr_t AlignUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
inline uintptr_t AlignDown(uintptr_t v, uintptr_t a) { return v & ~(a - 1); }
fHandleHeap* g_handleHeaps = nullptr;
fSpinLock g_handleHeapListLock;
alignas(8) uint32_t g_nullHandleEntry[7];  // widest entry, all zero
}  // namespace

fHandleEntry* fHandleHeap::NullEntry() { return reinterpret_cast<fHandleEntry*>(g_nullHandleEntry); }

fHandleHeap::fHandleHeap(size_t size, uint32_t granularity, void* base, uint32_t flags)
    : fHeapBase(flags | kHeapNoGrowth, nullptr),
      m_entrySize((flags & kHandleHeapWide) ? 28 : (flags & kHandleHeapUserWord) ? 12 : 8),
      m_granularity(granularity < 4 ? 4 : granularity) {
  g_handleHeapListLock.Lock();
  m_nextHandleHeap = g_handleHeaps;
  g_handleHeaps = this;
  g_handleHeapListLock.Unlock();

  if (base) {
    // Entries keep 32-bit addresses: memory outside the kit's arena stays unused.
    m_ownsSegments = false;
    if (os::InArena(base) && os::InArena((const char*)base + size - 1))
      AddSegment(AlignUp(uintptr_t(base), 8), AlignDown(uintptr_t(base) + size, 8));
  } else if (Grow(size, size) && (m_flags & kHeapReserve)) {
    m_followsUse = true;
  }
  if (m_segmentCount == 0) return;
  uintptr_t start = m_segments[0].start, end = m_segments[0].end;
  if (end - start < 4 * m_entrySize + 16) return;
  uintptr_t endSentinel = AlignDown(end - m_entrySize, 4) - 2 * m_entrySize - 4;
  if (m_followsUse) {
    m_committedLowEnd = start;
    m_committedHighStart = end;
    if (!CommitHighFrom(endSentinel) || !CommitLowTo(start + sizeof(FreeHeader))) return;
  }
  m_tableTop = AlignDown(end - m_entrySize, 4);
  m_handleCount = 3;
  // Handle 0's header lives in the heap object (HeaderAt knows); its entry
  // keeps the lowest address so that address order still holds.
  *EntryOf(0) = {fAddressWord((void*)start), kNoHandle, 2};
  *EntryOf(1) = {fAddressWord((void*)endSentinel), 2, kNoHandle};
  *EntryOf(2) = {fAddressWord((void*)start), 0, 1};
  m_startHeader = {kNoHandle, 2};
  *reinterpret_cast<FreeHeader*>(endSentinel) = {2, kNoHandle};
  *reinterpret_cast<FreeHeader*>(start) = {0, 1};
}

fHandleHeap::~fHandleHeap() {
  g_handleHeapListLock.Lock();
  for (fHandleHeap** at = &g_handleHeaps; *at; at = &(*at)->m_nextHandleHeap) {
    if (*at == this) {
      *at = m_nextHandleHeap;
      break;
    }
  }
  g_handleHeapListLock.Unlock();
}

uint16_t fHandleHeap::HandleOf(const fHandleEntry* entry) const {
  if (!m_tableTop || entry == NullEntry()) return kNoHandle;
  return uint16_t((m_tableTop - uintptr_t(entry)) / m_entrySize);
}

uint32_t fHandleHeap::SpanSize(uint16_t handle) const {
  const fHandleEntry* e = EntryOf(handle);
  return EntryOf(e->next)->address - e->address;
}

// Moves the end sentinel down to make room for up to 16 more entries; the
// span below the table must be free and keep its 4-byte header.
bool fHandleHeap::GrowTable() {
  if (m_handleCount >= 65535) return false;
  uint16_t last = EntryOf(1)->prev;
  FreeHeader endHeader = *HeaderAt(1);
  if (endHeader.prev != last || last == 0) return false;  // the span below is in use
  uint32_t room = SpanSize(last);
  uint32_t add = 16;
  if (add > 65535 - m_handleCount) add = 65535 - m_handleCount;
  while (add > 0 && add * m_entrySize + 4 > room) add--;
  if (add == 0) return false;
  uintptr_t sentinel = EntryOf(1)->address - add * m_entrySize;
  if (!CommitHighFrom(sentinel)) return false;
  EntryOf(1)->address = fAddressWord((void*)sentinel);
  *reinterpret_cast<FreeHeader*>(sentinel) = endHeader;
  for (uint32_t i = 0; i < add; i++) {
    uint16_t h = uint16_t(m_handleCount + i);
    memset(EntryOf(h), 0, m_entrySize);
    ReturnHandle(h);
  }
  m_handleCount += add;
  return true;
}

uint16_t fHandleHeap::TakeHandle() {
  if (m_freeHandleHead == kNoHandle && !GrowTable()) return kNoHandle;
  uint16_t h = m_freeHandleHead;
  m_freeHandleHead = EntryOf(h)->next;
  m_freeHandles--;
  return h;
}

void fHandleHeap::ReturnHandle(uint16_t handle) {
  fHandleEntry* e = EntryOf(handle);
  e->address = 0;
  e->prev = kNoHandle;
  e->next = m_freeHandleHead;
  m_freeHandleHead = handle;
  m_freeHandles++;
}

fHandleEntry* fHandleHeap::Alloc(size_t size, uint32_t userWord) {
  if (!m_tableTop || size > 0x7FFFFFF0u) return NullEntry();
  uint32_t request = uint32_t(AlignUp(size < 4 ? 4 : size, m_granularity));
  uint16_t block = kNoHandle;
  for (int attempt = 0; attempt < 2 && block == kNoHandle; attempt++) {
    uint16_t f = m_startHeader.next;
    while (f != 1 && SpanSize(f) < request) f = HeaderAt(f)->next;
    if (f == 1) return NullEntry();
    if (SpanSize(f) - request <= 3) {
      // The whole span leaves the free chain.
      if (!CommitLowTo(EntryOf(f)->address + SpanSize(f))) return NullEntry();
      FreeHeader hdr = *HeaderAt(f);
      HeaderAt(hdr.prev)->next = hdr.next;
      HeaderAt(hdr.next)->prev = hdr.prev;
      block = f;
      break;
    }
    uint16_t h = TakeHandle();  // may shrink the last span: look again if so
    if (h == kNoHandle) return NullEntry();
    if (SpanSize(f) - request <= 3 || SpanSize(f) < request) {
      ReturnHandle(h);
      continue;
    }
    fHandleEntry* fe = EntryOf(f);
    if (!CommitLowTo(fe->address + request + sizeof(FreeHeader))) {
      ReturnHandle(h);
      return NullEntry();
    }
    FreeHeader hdr = *HeaderAt(f);
    fHandleEntry* he = EntryOf(h);
    he->address = fe->address;
    he->prev = fe->prev;
    he->next = f;
    EntryOf(fe->prev)->next = h;
    fe->prev = h;
    fe->address += request;
    *HeaderAt(f) = hdr;
    block = h;
  }
  if (block == kNoHandle) return NullEntry();
  m_blockCount++;
  m_blockBytes += SpanSize(block);
  m_counter++;
  fHandleEntry* e = EntryOf(block);
  if (uint32_t* word = UserWord(e)) *word = userWord;
  return e;
}

void fHandleHeap::Free(fHandleEntry* entry) {
  uint16_t h = HandleOf(entry);
  if (h < 2 || h >= m_handleCount || entry->address == 0) {
    ReportHeapProblem("Heap corruption: free of a handle that is not in use", entry);
    return;
  }
  uint32_t span = SpanSize(h);
  // Free-chain neighbours, by walking the address-ordered chain.
  uint16_t before = 0, after = m_startHeader.next;
  while (after != 1 && EntryOf(after)->address < entry->address) {
    before = after;
    after = HeaderAt(after)->next;
  }
  if (after == h) {
    ReportHeapProblem("Heap corruption: free of a handle that is already free", entry);
    return;
  }
  m_blockCount--;
  m_blockBytes -= span;
  uint16_t cur;
  if (before != 0 && entry->prev == before) {
    EntryOf(before)->next = entry->next;
    EntryOf(entry->next)->prev = before;
    ReturnHandle(h);
    cur = before;
  } else {
    *HeaderAt(h) = {before, after};
    HeaderAt(before)->next = h;
    HeaderAt(after)->prev = h;
    cur = h;
  }
  fHandleEntry* ce = EntryOf(cur);
  if (after != 1 && ce->next == after) {
    uint16_t beyond = HeaderAt(after)->next;
    ce->next = EntryOf(after)->next;
    EntryOf(ce->next)->prev = cur;
    HeaderAt(cur)->next = beyond;
    HeaderAt(beyond)->prev = cur;
    ReturnHandle(after);
  }
  if (m_flags & kHeapDecommitOnFree) TrimLow();
}

bool fHandleHeap::CommitLowTo(uintptr_t end) {
  if (!m_followsUse) return true;
  end = AlignUp(end, os::GetPageSize());
  if (end <= m_committedLowEnd) return true;
  // The high part may already hold the pages up there.
  if (!Commit(m_committedLowEnd, end < m_committedHighStart ? end : m_committedHighStart)) return false;
  m_committedLowEnd = end;
  return true;
}

bool fHandleHeap::CommitHighFrom(uintptr_t start) {
  if (!m_followsUse) return true;
  start = AlignDown(start, os::GetPageSize());
  if (start >= m_committedHighStart) return true;
  if (!Commit(start > m_committedLowEnd ? start : m_committedLowEnd, m_committedHighStart)) return false;
  m_committedHighStart = start;
  return true;
}

// Gives back the pages above the highest block, keeping the header of the
// free span that reaches the end sentinel.
void fHandleHeap::TrimLow() {
  if (!m_followsUse) return;
  const fHandleEntry* sentinel = EntryOf(1);
  uint16_t below = sentinel->prev;
  uintptr_t used = sentinel->address;
  if (below != 0 && HeaderAt(1)->prev == below) used = EntryOf(below)->address + sizeof(FreeHeader);
  uintptr_t end = AlignUp(used, os::GetPageSize());
  if (end >= m_committedLowEnd) return;
  Decommit(end, m_committedLowEnd < m_committedHighStart ? m_committedLowEnd : m_committedHighStart);
  m_committedLowEnd = end;
}

fHandleEntry* HandleHeapAlloc(fHandleHeap* heap, size_t size, uint32_t userWord) {
  return heap ? heap->Alloc(size, userWord) : fHandleHeap::NullEntry();
}

void HandleHeapFree(fHandleHeap* heap, fHandleEntry* entry) {
  if (heap && entry) heap->Free(entry);
}
