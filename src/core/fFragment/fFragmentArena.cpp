// The frame arena's slow path and chunk list (see the header). The list head
// is a sentinel without space, so after a reset every real chunk "follows the
// current chunk" and is found again by the walk.
#include "core/fFragment/fFragmentArena.h"

#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

fFragmentArena::fFragmentArena() : m_current(&m_head), m_bump(nullptr), m_end(nullptr), m_mark{&m_head, nullptr, nullptr} {
  m_head.next = nullptr;
  m_head.usable = 0;
}

fFragmentArena::~fFragmentArena() {
  for (fFragmentArenaChunk* c = m_head.next; c;) {
    fFragmentArenaChunk* next = c->next;
    MemFree(c);
    c = next;
  }
}

void fFragmentArena::Reset() {
  m_current = &m_head;
  m_bump = nullptr;
  m_end = nullptr;
}

void fFragmentArena::Reserve(size_t size) {
  if (!size) return;
  uint8_t* p = static_cast<uint8_t*>(Allocate(size, 4));
  if (p) m_bump = p;
}

uint32_t fFragmentArena::ChunkCount() const {
  uint32_t n = 0;
  for (fFragmentArenaChunk* c = m_head.next; c; c = c->next) ++n;
  return n;
}

void* fFragmentArena::AllocateSlow(size_t size, size_t alignment) {
  fFragmentArenaChunk* found = nullptr;
  fFragmentArenaChunk* before = m_current;
  for (fFragmentArenaChunk* c = m_current->next; c; before = c, c = c->next) {
    size_t padding = size_t(AlignUp(c->Data(), alignment) - c->Data());
    if (c->usable >= size + padding) {
      found = c;
      break;
    }
  }
  if (found) {
    before->next = found->next.Get();
  } else {
    size_t bytes = (size + alignment + 7 + kChunkGranule - 1) & ~size_t(kChunkGranule - 1);
    found = static_cast<fFragmentArenaChunk*>(MemAllocAligned(64, bytes, 0));
    if (!found) {
      ReportMessage(kReportError, nullptr, TempFormat("frame arena: no chunk of %zu bytes", bytes), "fFragment",
                    0, __FILE__, __LINE__, __func__);
      return nullptr;
    }
    found->usable = uint32_t(bytes - sizeof(fFragmentArenaChunk));
  }
  found->next = m_current->next.Get();
  m_current->next = found;
  m_current = found;
  m_end = found->Data() + found->usable;
  uint8_t* result = AlignUp(found->Data(), alignment);
  m_bump = result + size;
  return result;
}
