// The game's handler set runs every piece of animation work at once on the
// calling thread, so nothing is left for Finish.
#include "Code/Game/QuendrickAnimHandlerSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "tools/animwriter/AnimBlockEncoder.h"

namespace {

struct QuendrickAnimTest : ::testing::Test {
  void SetUp() override {
    std::memset(static_cast<void*>(&skeleton), 0, sizeof skeleton);  // a record of plain words
    skeleton.boneCount = 3;
    skeleton.visibilityCount = 2;
    frAnimInit(&set);
  }
  void TearDown() override { frAnimShutdown(); }
  QuendrickAnimHandlerSet set;
  frAnimHierarchyData skeleton;
};

}  // namespace

TEST_F(QuendrickAnimTest, EveryRequestHasRunWhenItsCallReturns) {
  ASSERT_EQ(frAnimGetHandlerSet(), &set);
  frAnimManagerRoot root(&skeleton);
  set.SourceAdvance(&root, 0.25f);
  EXPECT_EQ(root.frame, 2u);
  EXPECT_FLOAT_EQ(root.step, 0.25f);
  root.overrideSet.Set(1);
  root.SetBoneMask(frAnimBitSet::First(3, 2));
  EXPECT_TRUE(root.animated);
  EXPECT_EQ(root.dirtyBones.words[0], 0x4u);  // bone 2 was not asked for
  EXPECT_EQ(root.visibility[root.back][1], 0);
  frAnimBitSet last = frAnimBitSet::Full(3);
  root.SetBoneMask(last);
  last.words[0] = 0;  // the set was copied at the call
  EXPECT_FALSE(root.dirtyBones.Any());
  // Finish has nothing to wait for and changes nothing.
  const int32_t front = root.front;
  for (uint32_t list = 0; list < 3; ++list) set.Finish(list);
  set.WaitAll();
  EXPECT_EQ(root.front, front);
  frAnimEndFrame();
  EXPECT_NE(root.front, front);
}

TEST_F(QuendrickAnimTest, BlocksAreDecodedInsideTheCollect) {
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x10000));
  animwriter::BlockKeys k;
  k.keyCount = 40, k.scalarCount = 1;
  for (uint32_t i = 0; i < 40; ++i) k.scalars.push_back(0.01f * float(i));
  AnimBlockTable* table = animwriter::PlaceBlockTable(animwriter::EncodeBlockTable(k));
  ASSERT_NE(table, nullptr);
  AnimBlockEntry* entry = &table->entries.Get()[1];
  cache->Acquire(entry);
  EXPECT_FALSE(entry->state & kBlockReady);
  cache->Collect();
  EXPECT_TRUE(entry->state & kBlockReady);
  EXPECT_FALSE(entry->state & kBlockBad);
  EXPECT_NEAR(entry->scalars.Get()[0] / 32767.0f, 0.32f, 1e-3f);  // key 32, the block's first
  cache->Release(entry);
  cache->Collect();
  cache->ForgetTable(table);
  frAnimBlockCacheDestroy();
  animwriter::FreeBlockTable(table);
}

namespace {

// Notes the lists Finish is asked for, then does what the game's set does.
class NotingSet final : public QuendrickAnimHandlerSet {
 public:
  void Finish(uint32_t list) override {
    finished.push_back(list);
    QuendrickAnimHandlerSet::Finish(list);
  }
  std::vector<uint32_t> finished;
};

}  // namespace

// A 33-bit mask is two words: bone 32 is evaluated with the rest of the first
// word, and the bits past the count in the second word are not.
TEST_F(QuendrickAnimTest, AThirtyThreeBitMaskCopiesTwoWords) {
  skeleton.boneCount = 40;
  frAnimManagerRoot root(&skeleton);
  root.overrideSet.Set(1);
  frAnimBitSet mask;
  mask.count = 33;
  for (uint32_t& w : mask.words) w = ~0u;
  set.Animate(&root, &mask, root.back, kAnimListRequested, kAnimNoWait);
  EXPECT_TRUE(root.animated);
  EXPECT_EQ(root.dirtyBones.words[0], 0u);
  EXPECT_EQ(root.dirtyBones.words[1], 0xFEu);  // bones 33-39 still wait
}

TEST(QuendrickAnimEndFrame, FinishOfModeTwoReturnsAtOnce) {
  frAnimHierarchyData skeleton;
  std::memset(static_cast<void*>(&skeleton), 0, sizeof skeleton);
  skeleton.boneCount = 3;
  NotingSet set;
  frAnimInit(&set);
  {
    frAnimManagerRoot root(&skeleton);
    root.overrideSet.Set(1);
    root.SetBoneMask(frAnimBitSet::Full(3));  // ran at once: nothing is left for Finish
    const int32_t front = root.front;
    frAnimEndFrame();
    EXPECT_EQ(set.finished, (std::vector<uint32_t>{2}));
    EXPECT_NE(root.front, front);  // the flip ran right after
  }
  frAnimShutdown();
}
