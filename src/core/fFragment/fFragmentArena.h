// The frame arena: the render layer's bump allocator for memory that lives
// for one frame or one pass draw. Chunks (multiples of 64 KB, 64-byte
// aligned, from the kit heap) are never returned while the layer lives; a
// frame reset or the end of a pass draw moves the bump position back, so the
// steady state allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fPtr32.h"

// A chunk's 8-byte head: the next chunk and the usable bytes after the head.
// Chunks are kit-heap (arena) blocks, so the link fits an address word and the
// head keeps the size the layer's chunks were planned around.
struct fFragmentArenaChunk {
  fPtr32<fFragmentArenaChunk> next;
  uint32_t usable;  // block size - 8
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(fFragmentArenaChunk); }
};
static_assert(sizeof(fFragmentArenaChunk) == 8, "chunk head: an address word and a size");

class fFragmentArena {
 public:
  static constexpr uint32_t kChunkGranule = 65536;

  struct Mark {
    fFragmentArenaChunk* chunk;
    uint8_t* bump;
    uint8_t* end;
  };

  fFragmentArena();
  ~fFragmentArena();  // frees every chunk
  fFragmentArena(const fFragmentArena&) = delete;
  fFragmentArena& operator=(const fFragmentArena&) = delete;

  // size bytes aligned to alignment (a power of two). Never fails: a request
  // no free chunk holds gets a chunk of its own (null only when the kit heap
  // itself has run out, which is reported).
  void* Allocate(size_t size, size_t alignment) {
    uint8_t* p = AlignUp(m_bump, alignment);
    if (m_bump && p + size <= m_end) {
      m_bump = p + size;
      return p;
    }
    return AllocateSlow(size, alignment);
  }
  // Every chunk becomes free: the head is the current chunk, no bump space.
  void Reset();
  // Takes a reservation at construction: the space stays free afterwards.
  void Reserve(size_t size);

  Mark GetMark() const { return {m_current, m_bump, m_end}; }
  void SetMark(const Mark& mark) { m_mark = mark; }
  // Back to the frame mark: everything allocated after it is released.
  void RestoreMark() {
    m_current = m_mark.chunk;
    m_bump = m_mark.bump;
    m_end = m_mark.end;
  }

  fFragmentArenaChunk* FirstChunk() const { return m_head.next; }
  fFragmentArenaChunk* CurrentChunk() const { return m_current; }
  uint32_t ChunkCount() const;

 private:
  static uint8_t* AlignUp(uint8_t* p, size_t alignment) {
    return reinterpret_cast<uint8_t*>((uintptr_t(p) + alignment - 1) & ~uintptr_t(alignment - 1));
  }
  void* AllocateSlow(size_t size, size_t alignment);

  fFragmentArenaChunk m_head;  // list sentinel with no space of its own
  fFragmentArenaChunk* m_current;
  uint8_t* m_bump;
  uint8_t* m_end;
  Mark m_mark;
};
