#include "platform/os/osMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace os;

TEST(OsMemory, ReserveCommitDecommitRelease) {
  size_t page = GetPageSize();
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(uintptr_t(base) % kAllocationGranularity, 0u);
  ASSERT_EQ(VirtualAlloc(base + page, 2 * page, MEM_COMMIT, PAGE_READWRITE), base + page);
  memset(base + page, 7, 2 * page);
  EXPECT_TRUE(VirtualFree(base + page, page, MEM_DECOMMIT));
  ASSERT_NE(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(base[page], 0);          // decommitted pages come back zeroed
  EXPECT_EQ(base[2 * page], 7);      // the neighbour kept its contents
  EXPECT_FALSE(VirtualFree(base, 4096, MEM_RELEASE));  // release takes size 0
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));  // no longer reserved
  char* committed = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(committed, nullptr);
  committed[99] = 1;
  EXPECT_TRUE(VirtualFree(committed, 0, MEM_RELEASE));
}

}  // namespace

namespace {

using namespace os;

TEST(OsMemory, ReservationsLieInTheArenaBelowTwoGiB) {
  void* a = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(a, nullptr);
  EXPECT_GE(uintptr_t(a), kArenaLow);
  EXPECT_LE(uintptr_t(a) + (1 << 20), kArenaHigh);
  EXPECT_LT(kArenaHigh, uintptr_t(1) << 31);  // fits even a signed 32-bit word
  EXPECT_TRUE(InArena(a));
  EXPECT_TRUE(InArena(static_cast<char*>(a) + (1 << 20) - 1));
  int onStack = 0;
  static int inStatics = 0;
  EXPECT_FALSE(InArena(&onStack));
  EXPECT_FALSE(InArena(&inStatics));
  // Committing pages outside the arena is refused.
  EXPECT_EQ(VirtualAlloc(&onStack, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_TRUE(VirtualFree(a, 0, MEM_RELEASE));
}

TEST(OsMemory, AFullArenaFailsTheReserveAndReleasedSpaceComesBack) {
  // Reserved, never committed: the whole arena costs no memory here.
  constexpr size_t kPiece = 64u << 20;
  void* pieces[64] = {};
  size_t count = 0;
  size_t freeBefore = ArenaFreeBytes();
  while (count < 64 && (pieces[count] = VirtualAlloc(nullptr, kPiece, MEM_RESERVE, PAGE_READWRITE))) count++;
  ASSERT_LT(count, 64u) << "the arena never filled";
  EXPECT_LT(ArenaFreeBytes(), kPiece);
  EXPECT_EQ(VirtualAlloc(nullptr, kPiece, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  for (size_t i = 0; i < count; i++) EXPECT_TRUE(VirtualFree(pieces[i], 0, MEM_RELEASE));
  EXPECT_EQ(ArenaFreeBytes(), freeBefore);
  void* again = VirtualAlloc(nullptr, kPiece, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(again, nullptr);
  static_cast<char*>(again)[kPiece - 1] = 1;  // released pages come back usable
  EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

}  // namespace
