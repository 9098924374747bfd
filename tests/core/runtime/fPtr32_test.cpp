#include "core/runtime/fPtr32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/runtime/fMemory.h"
#include "platform/os/osMemory.h"

namespace {

// A record laid out in 32-bit words, as data read in place is.
struct Record {
  uint32_t count;
  fPtr32<int> items;
};
static_assert(sizeof(Record) == 8);

TEST(AddressWord, KitMemoryComesBackWholeThroughAWord) {
  auto fromNew = std::make_unique<int[]>(4);
  void* fromHeap = MemAlloc(64);
  void* fromPages = os::VirtualAlloc(nullptr, 65536, os::MEM_RESERVE | os::MEM_COMMIT, os::PAGE_READWRITE);
  for (void* p : {static_cast<void*>(fromNew.get()), fromHeap, fromPages}) {
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(os::InArena(p)) << p;
    EXPECT_EQ(fAddressOf(fAddressWord(p)), p);
  }
  // Through a record's bytes, the way a file word is read.
  Record r{4, fromNew.get()};
  uint8_t bytes[sizeof(Record)];
  std::memcpy(bytes, &r, sizeof r);
  Record back;
  std::memcpy(&back, bytes, sizeof back);
  EXPECT_EQ(back.items.Get(), fromNew.get());
  back.items[3] = 7;
  EXPECT_EQ(fromNew[3], 7);
  EXPECT_EQ(fPtr32<int>().Get(), nullptr);
  EXPECT_EQ(fAddressWord(nullptr), 0u);
  MemFree(fromHeap);
  os::VirtualFree(fromPages, 0, os::MEM_RELEASE);
}

TEST(AddressWordDeathTest, AddressesOutsideTheArenaAreRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is on in builds without NDEBUG (the sanitizer build)";
#else
  int onStack = 0;
  static int inStatics = 0;
  EXPECT_DEATH(fAddressWord(&onStack), "is not kit memory");
  EXPECT_DEATH(fPtr32<int>{&inStatics}, "is not kit memory");
#endif
}

}  // namespace
