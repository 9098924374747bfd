// The shared heap block behind fString (8-bit) and fWString (16-bit):
// {count, length, capacity, units, 0}, 16-byte aligned, 12 + (capacity + 1)
// units bytes. Counts change only atomically; a block whose count is above 1
// is never written. These are the block operations both strings are made of.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/runtime/DynArray.h"
#include "core/runtime/fMemory.h"

template <typename Unit>
struct fTextBlock {
  int32_t refCount;
  uint32_t length;    // units in use
  uint32_t capacity;  // units that fit, not counting the terminator
  Unit chars[];        // capacity + 1 units in the allocation
};
static_assert(offsetof(fTextBlock<char>, chars) == 12 && offsetof(fTextBlock<char16_t>, chars) == 12);

namespace text_block {

template <typename Unit>
size_t BlockBytes(uint32_t capacity) {
  return offsetof(fTextBlock<Unit>, chars) + (size_t(capacity) + 1) * sizeof(Unit);
}

template <typename Unit>
fTextBlock<Unit>* Alloc(uint32_t capacity) {
  auto* block = static_cast<fTextBlock<Unit>*>(MemAllocAligned(16, BlockBytes<Unit>(capacity), 0));
  if (!block) return nullptr;
  block->refCount = 1;
  block->length = 0;
  block->capacity = capacity;
  block->chars[0] = 0;
  return block;
}

template <typename Unit>
fTextBlock<Unit>* AddRef(fTextBlock<Unit>* block) {
  if (block) __atomic_add_fetch(&block->refCount, 1, __ATOMIC_RELAXED);
  return block;
}

template <typename Unit>
void Release(fTextBlock<Unit>* block) {
  if (block && __atomic_sub_fetch(&block->refCount, 1, __ATOMIC_ACQ_REL) == 0) MemFree(block);
}

template <typename Unit>
bool IsShared(const fTextBlock<Unit>* block) {
  return __atomic_load_n(&block->refCount, __ATOMIC_ACQUIRE) > 1;
}

// An exact block holding a followed by b; null when both are empty or memory
// ran out.
template <typename Unit>
fTextBlock<Unit>* Join(const Unit* a, uint32_t na, const Unit* b, uint32_t nb) {
  uint32_t n = na + nb;
  if (n == 0) return nullptr;
  fTextBlock<Unit>* block = Alloc<Unit>(n);
  if (!block) return nullptr;
  if (na) std::memcpy(block->chars, a, na * sizeof(Unit));
  if (nb) std::memcpy(block->chars + na, b, nb * sizeof(Unit));
  block->chars[n] = 0;
  block->length = n;
  return block;
}

// Replaces a shared block by a private copy of the same length and capacity.
template <typename Unit>
bool MakeUnique(fTextBlock<Unit>*& block) {
  if (!block || !IsShared(block)) return true;
  fTextBlock<Unit>* copy = Alloc<Unit>(block->capacity);
  if (!copy) return false;
  std::memcpy(copy->chars, block->chars, (block->length + 1) * sizeof(Unit));
  copy->length = block->length;
  Release(block);
  block = copy;
  return true;
}

// Reallocates an unshared block (or makes one) for `capacity` units.
template <typename Unit>
bool SetCapacity(fTextBlock<Unit>*& block, uint32_t capacity) {
  if (!block) {
    block = Alloc<Unit>(capacity);
    return block != nullptr;
  }
  auto* moved = static_cast<fTextBlock<Unit>*>(MemRealloc(block, 16, BlockBytes<Unit>(capacity), 0));
  if (!moved) return false;
  moved->capacity = capacity;
  block = moved;
  return true;
}

// Sets the length to n: a missing block is made exact, a shared one is copied
// into max(n, old capacity), an unshared one grows by the kit rule and never
// shrinks. The units past the old length are left for the caller to write.
template <typename Unit>
bool Resize(fTextBlock<Unit>*& block, uint32_t n) {
  if (!block) {
    if (n == 0) return true;
    fTextBlock<Unit>* fresh = Alloc<Unit>(n);
    if (!fresh) return false;
    fresh->length = n;
    fresh->chars[n] = 0;
    block = fresh;
    return true;
  }
  if (block->length == n) return true;
  if (IsShared(block)) {
    fTextBlock<Unit>* fresh = Alloc<Unit>(n > block->capacity ? n : block->capacity);
    if (!fresh) return false;
    uint32_t keep = block->length + 1;
    std::memcpy(fresh->chars, block->chars, (n < keep ? n : keep) * sizeof(Unit));
    fresh->length = n;
    fresh->chars[n] = 0;
    Release(block);
    block = fresh;
    return true;
  }
  if (n > block->capacity && !SetCapacity(block, KitGrowCapacity(block->capacity, n))) return false;
  block->length = n;
  block->chars[n] = 0;
  return true;
}

// Appends n units; a source inside the block itself is safe (an extra
// reference makes Resize detach instead of moving the block under it).
template <typename Unit>
bool Append(fTextBlock<Unit>*& block, const Unit* units, uint32_t n) {
  if (n == 0) return true;
  uint32_t old = block ? block->length : 0;
  bool inside = block && units >= block->chars && units <= block->chars + old;
  fTextBlock<Unit>* held = inside ? AddRef(block) : nullptr;
  bool ok = Resize(block, old + n);
  if (ok) std::memcpy(block->chars + old, units, n * sizeof(Unit));
  Release(held);
  return ok;
}

}  // namespace text_block
