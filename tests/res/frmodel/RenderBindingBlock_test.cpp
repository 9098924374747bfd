// Binding blocks: the header Create writes, releasing an empty block, and an
// entry shared with another holder losing only the block's reference.
#include "res/frmodel/RenderBindingBlock.h"

#include <gtest/gtest.h>

#include "core/fFragment/fFragmentPass.h"

namespace {

struct Counted : fFragmentCounted {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  int* deaths;
};

TEST(RenderBindingBlock, CreateWritesCountAndMaskedEntryCount) {
  RenderBindingBlock* block = RenderBindingBlock::Create(0x4003);  // masked to 14 bits: 3
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Header(), 3u << 16 | 1);
  EXPECT_EQ(block->EntryCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(block->Entries()[i], nullptr);
  EXPECT_EQ(block->Release(), 0u);
}

TEST(RenderBindingBlock, AnEmptyBlockReleasesNothing) {
  int deaths = 0;
  auto* outside = new Counted(&deaths);
  RenderBindingBlock* block = RenderBindingBlock::Create(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->EntryCount(), 0u);
  block->Set(0, outside);  // no entry to store into
  block->ReleaseReferences();
  EXPECT_EQ(outside->RefCount(), 1u);
  EXPECT_EQ(block->Release(), 0u);
  EXPECT_EQ(deaths, 0);
  outside->Release();
  EXPECT_EQ(deaths, 1);
}

TEST(RenderBindingBlock, ASharedEntryLosesOnlyTheBlocksReference) {
  int deaths = 0;
  auto* shared = new Counted(&deaths);
  auto* owned = new Counted(&deaths);
  RenderBindingBlock* block = RenderBindingBlock::Create(3);
  block->Set(0, shared);
  block->Set(2, owned);
  owned->Release();  // the block holds the only reference now
  block->AddRef();
  EXPECT_EQ(block->Release(), 1u);  // a second holder remains: nothing released
  EXPECT_EQ(shared->RefCount(), 2u);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(block->Release(), 0u);
  EXPECT_EQ(deaths, 1);  // the owned object went, the shared one lost one reference
  EXPECT_EQ(shared->RefCount(), 1u);
  shared->Release();
  EXPECT_EQ(deaths, 2);
}

}  // namespace
