// Memory checkpoints: nothing while off; while on, the last 20 places in
// order, the count, 32 guard blocks of 0xED that move about, a heap that
// validates (a damaged one fails the check), and the guards given back.
#include "core/runtime/fMemoryCheckpoint.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"

namespace {

class Checkpoints : public ::testing::Test {
 protected:
  void TearDown() override {
    MemoryCheckpointRelease();
    SetMemoryCheckpoints(false);
  }
  fThreadRecord* record = GetThreadRecord();
};

TEST_F(Checkpoints, OffTheyLeaveTheThreadRecordAlone) {
  SetMemoryCheckpoints(false);
  const uint32_t count = record->checkpointCount;
  EXPECT_TRUE(MemoryCheckpoint("off.cpp", 1));
  EXPECT_EQ(record->checkpointCount, count);
  for (void* guard : record->checkpointGuards) EXPECT_EQ(guard, nullptr);
}

TEST_F(Checkpoints, OnTheyKeepTheLastTwentyPlacesNewestFirst) {
  SetMemoryCheckpoints(true);
  const uint32_t count = record->checkpointCount;
  static const char* const kFile = "place.cpp";
  for (int32_t line = 1; line <= 25; ++line) EXPECT_TRUE(MemoryCheckpoint(kFile, line)) << line;
  EXPECT_EQ(record->checkpointCount, count + 25);
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(record->checkpointHistory[i].file, kFile) << i;
    EXPECT_EQ(record->checkpointHistory[i].line, 25 - i) << i;
  }
}

TEST_F(Checkpoints, GuardBlocksAreFilledAndMoveAbout) {
  SetMemoryCheckpoints(true);
  MemoryCheckpoint("guards.cpp", 1);
  std::set<void*> first(std::begin(record->checkpointGuards), std::end(record->checkpointGuards));
  for (int round = 0; round < 3; ++round) MemoryCheckpoint("guards.cpp", 2 + round);
  size_t moved = 0, held = 0;
  for (void* guard : record->checkpointGuards) {
    if (!guard) continue;  // a slot the random picks never reached
    ++held;
    const size_t bytes = MemSize(guard);
    EXPECT_GE(bytes, 1u);
    const uint8_t* p = static_cast<const uint8_t*>(guard);
    EXPECT_EQ(p[0], kMemoryGuardFill);
    moved += first.count(guard) == 0;
  }
  EXPECT_GT(held, 24u);   // 128 random picks reach nearly every slot
  EXPECT_GT(moved, 0u);  // and leave few blocks where they were
  MemoryCheckpointRelease();
  for (void* guard : record->checkpointGuards) EXPECT_EQ(guard, nullptr);
}

// The heap's own words are marked unusable in sanitizer builds; this test
// breaks one on purpose.
__attribute__((no_sanitize_address)) uint32_t Peek(const uint32_t* at) { return *at; }
__attribute__((no_sanitize_address)) void Poke(uint32_t* at, uint32_t value) { *at = value; }

TEST_F(Checkpoints, ADamagedHeapFailsTheCheckAndIsReported) {
  SetMemoryCheckpoints(true);
  fHeap heap(1024 * 1024, nullptr, kHeapReserve);
  MemPushHeap(&heap);
  // Two blocks in use ahead of the guards: the second's back link is broken,
  // and no guard is carved from or joined to either of them.
  void* first = MemAlloc(256);
  void* second = MemAlloc(256);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(MemoryCheckpoint("sound.cpp", 1));
  uint32_t* link = reinterpret_cast<uint32_t*>(uintptr_t(first) + heap.UsableSize(first)) + 1;
  const uint32_t saved = Peek(link);
  Poke(link, 0x1000);
  testing::internal::CaptureStderr();
  const bool passed = MemoryCheckpoint("damaged.cpp", 7);
  const std::string report = testing::internal::GetCapturedStderr();
  Poke(link, saved);
  EXPECT_FALSE(passed);
  EXPECT_NE(report.find("The heap is damaged at the memory checkpoint damaged.cpp:7"), std::string::npos) << report;
  EXPECT_TRUE(MemoryCheckpoint("mended.cpp", 8));
  MemoryCheckpointRelease();
  MemFree(second);
  MemFree(first);
  MemPopHeap();
  EXPECT_TRUE(heap.Validate(true));
}

}  // namespace
