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

// Arrays in loaded data lie at any byte: elements are read and written as
// copies, wherever the array starts, and a write leaves its neighbours alone.
TEST(AddressWord, ArraysAtAnyByteAreReadAndWrittenAsCopies) {
  auto* block = static_cast<uint8_t*>(MemAlloc(64));
  for (size_t skew : {1, 2, 3}) {
    SCOPED_TRACE(skew);
    std::memset(block, 0xEE, 64);
    const auto records = fPtr32<Record>::FromWord(fAddressWord(block + skew));
    records.Store(1, Record{7, fPtr32<int>::FromWord(0x1234)});
    EXPECT_EQ(block[skew + 7], 0xEE) << "element 0 untouched";
    EXPECT_EQ(block[skew + 16], 0xEE) << "element 2 untouched";
    const Record back = records.Load(1);
    EXPECT_EQ(back.count, 7u);
    EXPECT_EQ(back.items.Word(), 0x1234u);
    EXPECT_EQ(fLoadAt(reinterpret_cast<const uint32_t*>(block + skew + 8)), 7u);
  }
  MemFree(block);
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
