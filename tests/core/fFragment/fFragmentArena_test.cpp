// The frame arena: chunk sizes, reuse from frame to frame and pass to pass,
// the construction reserve; and view bits.
#include "core/fFragment/fFragmentArena.h"

#include "core/runtime/fMemory.h"
#include "tests/core/fFragment/fragment_fixture.h"

namespace {

TEST(FragmentArena, ALargeRequestGetsAChunkOfWholeGranules) {
  fFragmentArena arena;
  auto* p = static_cast<uint8_t*>(arena.Allocate(70000, 8));
  fFragmentArenaChunk* chunk = arena.CurrentChunk();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->usable, 131064u);
  EXPECT_GE(MemSize(chunk), 131072u);
  EXPECT_EQ(uintptr_t(chunk) % 64, 0u);
  EXPECT_EQ(p, chunk->Data());
  // Space left in the chunk serves the next request by a pointer bump.
  auto* q = static_cast<uint8_t*>(arena.Allocate(24, 8));
  EXPECT_EQ(q, p + 70000);
  EXPECT_EQ(arena.ChunkCount(), 1u);
}

TEST(FragmentArena, ResetChunksAreFoundAgainAndOversizedRequestsGetTheirOwn) {
  fFragmentArena arena;
  void* first = arena.Allocate(1000, 64);
  EXPECT_EQ(uintptr_t(first) % 64, 0u);
  arena.Reset();
  EXPECT_EQ(arena.Allocate(1000, 64), first);
  arena.Reset();
  void* big = arena.Allocate(200000, 16);  // no free chunk holds it
  EXPECT_EQ(arena.ChunkCount(), 2u);
  EXPECT_NE(big, first);
  arena.Reset();
  EXPECT_EQ(arena.Allocate(200000, 16), big);
  EXPECT_EQ(arena.Allocate(63000, 64), first);  // more than the big chunk has left; the small one stayed
  EXPECT_EQ(arena.ChunkCount(), 2u);
}

TEST_F(FragmentLayer, EachPassDrawReusesTheAddressesAfterTheFrameMark) {
  RecordingStage stage(layer, log, "s");
  fFragmentView view(layer->DefaultGraph());
  layer->RunFrame();
  void* frameLong = layer->Arena().Allocate(64, 8);  // after the mark: released by the pass draw's end
  layer->BeginPassDraw(&view, layer->Pass(0));
  void* a = layer->Arena().Allocate(5000, 8);
  void* b = layer->Arena().Allocate(70000, 8);
  layer->EndPassDraw();
  layer->BeginPassDraw(&view, layer->Pass(1));
  EXPECT_EQ(layer->Arena().Allocate(64, 8), frameLong);
  EXPECT_EQ(layer->Arena().Allocate(5000, 8), a);
  EXPECT_EQ(layer->Arena().Allocate(70000, 8), b);
  layer->EndPassDraw();
  EXPECT_EQ(layer->CurrentView(), nullptr);
  EXPECT_EQ(layer->CurrentPass(), nullptr);
}

TEST_F(FragmentLayer, AnArenaReserveTakesAChunkAndLeavesItFree) {
  MakeLayer(0, 4, 1000);
  ASSERT_EQ(layer->Arena().ChunkCount(), 1u);
  EXPECT_EQ(layer->Arena().Allocate(16, 4), layer->Arena().FirstChunk()->Data());
}

TEST_F(FragmentLayer, ViewsTakeTheLowestFreeBit) {
  auto* one = new fFragmentView(layer->DefaultGraph());
  auto* two = new fFragmentView(layer->DefaultGraph());
  auto* four = new fFragmentView(layer->DefaultGraph());
  EXPECT_EQ(std::vector<uint32_t>({one->ViewBit(), two->ViewBit(), four->ViewBit()}), std::vector<uint32_t>({1, 2, 4}));
  delete two;
  EXPECT_EQ(layer->ViewBitMask(), 5u);
  EXPECT_EQ(layer->ViewCount(), 2u);
  EXPECT_EQ(layer->View(1), four);  // later views moved down
  auto* again = new fFragmentView(layer->DefaultGraph());
  EXPECT_EQ(again->ViewBit(), 2u);
  delete again;
  delete one;
  // Bit 0 free: the first view gets 1 even while higher bits are taken.
  auto* first = new fFragmentView(layer->DefaultGraph());
  EXPECT_EQ(first->ViewBit(), 1u);
  delete first;
  delete four;
}

}  // namespace
