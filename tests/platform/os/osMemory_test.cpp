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
