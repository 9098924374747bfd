// The block cache: decoded keys of compressed clip blocks. Samplers acquire
// and release block entries from any thread (atomic counts and a lock-free
// pending stack); once a frame, on the main thread, Collect decodes what was
// newly acquired and moves unheld blocks to the released list, whose oldest
// blocks are evicted only when the private heap is full. When even eviction
// cannot make room, a block's arrays come from the general heap and are freed
// as soon as nobody holds it.
#pragma once
#include <cstdint>

#include "res/franim/frAnimClip.h"

class fHeap;

enum AnimBlockState : uint32_t {
  kBlockReleased = 1,  // in the released list
  kBlockPending = 2,   // in the pending stack
  kBlockReady = 4,     // decoded
  kBlockGeneral = 8,   // arrays from the general heap
  kBlockBad = 16,      // the packed data did not decode: keys read as the rest pose
};

class frAnimBlockCache {
 public:
  // The private heap of `bytes`; false when it could not be made.
  bool Init(uint32_t bytes);
  void Acquire(AnimBlockEntry* entry);
  void Release(AnimBlockEntry* entry);
  void Collect();
  // The clip's key data is going away: its entries leave both lists and give
  // their arrays back (main thread, no holder left).
  void ForgetTable(AnimBlockTable* table);

  // Where Collect hands allocated entries (tests count decodes here). By
  // default they go to the module's active handler set, or, with the module
  // not started, are decoded at once.
  using Decompressor = void (*)(AnimBlockEntry*);
  Decompressor m_decompress = nullptr;

  AnimBlockEntry* m_releasedHead = nullptr;
  AnimBlockEntry* m_releasedTail = nullptr;
  fHeap* m_heap = nullptr;
  uint64_t m_pending = 0;  // {tag, entry address word}: one compare-and-swap

 private:
  friend void frAnimBlockCacheDestroy();
  void QueuePending(AnimBlockEntry* entry);
  void Push(AnimBlockEntry* entry);
  AnimBlockEntry* TakePending();
  bool Allocate(AnimBlockEntry* entry);
  void FreeData(AnimBlockEntry* entry);
  void Unlink(AnimBlockEntry* entry, AnimBlockEntry* previous);
};

frAnimBlockCache* frAnimBlockCacheCreate();
void frAnimBlockCacheDestroy();
frAnimBlockCache* frAnimGetBlockCache();

// The decoded array sizes of a block (each a multiple of 16), in allocation
// order: vectors, rotations, scalars, scale vectors, scale orientations.
// Keys of the block: 0 when the block number is past the clip.
uint32_t frAnimBlockKeys(const AnimBlockTable& table, uint32_t block);
void frAnimBlockArraySizes(const AnimBlockTable& table, uint32_t keys, uint32_t sizes[5]);

// Decodes the entry's packed data into its arrays and sets kBlockReady. A bad
// stream (read past the block, a key count over 32, counts the table cannot
// hold) sets kBlockBad as well, fills the arrays with identity keys and
// reports once per clip; it never reads or writes outside the block and the
// arrays. Answers whether the data decoded.
bool frAnimDecompressBlock(AnimBlockEntry* entry);
// The same decode of `size` bytes (an entry's size word counts 8-byte units)
// into caller arrays (sized by frAnimBlockArraySizes), for tools and the fuzz
// target.
bool frAnimDecodeBlockInto(const AnimBlockTable& table, uint32_t block, const uint8_t* data, uint32_t size,
                           int16_t* arrays[5]);
