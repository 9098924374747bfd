// The game's animation handler set: the game starts no kernel worker
// threads, so every piece of animation work (block decompression, source
// advance, animate) runs at once on the thread that asks for it, through a
// handler record on the stack. Nothing is ever queued, so finishing and
// waiting have nothing to do.
#pragma once
#include "res/franim/frAnim.h"

class QuendrickAnimHandlerSet : public frAnimHandlerSet {
 public:
  void Decompress(AnimBlockEntry* block) override;
  void WaitDecompress() override {}
  void SourceAdvance(frAnimManagerRoot* root, float dt) override;
  void WaitSourceAdvance() override {}
  // The list and wait list are ordering hints that work done at once meets.
  void Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t list,
               uint32_t waitList) override;
  void Finish(uint32_t list) override {}
  void WaitAll() override {}
};
