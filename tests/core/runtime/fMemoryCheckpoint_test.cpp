// Memory checkpoints: nothing while off; while on, the last 20 places in
// order, the count, 32 guard blocks of 0xED that move about, a heap that
// validates, and the guards given back.
#include "core/runtime/fMemoryCheckpoint.h"

#include <gtest/gtest.h>

#include <set>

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

}  // namespace
