// DynArray and SimpleArray: the growth sequence, the shrink rule, inserting a
// value that lives inside the array, and zero-filled resizing.
#include "core/runtime/DynArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DynArrayGrowth, PushSequence) {
  DynArray<uint32_t> a;
  SimpleArray<uint32_t> s;
  std::vector<uint32_t> seen, seenSimple;
  for (uint32_t i = 0; i < 28; ++i) {
    ASSERT_TRUE(a.PushBack(i));
    ASSERT_TRUE(s.PushBack(i));
    if (seen.empty() || seen.back() != a.Capacity()) seen.push_back(a.Capacity());
    if (seenSimple.empty() || seenSimple.back() != s.Capacity()) seenSimple.push_back(s.Capacity());
  }
  std::vector<uint32_t> expected = {1, 2, 3, 4, 6, 9, 13, 19, 28};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seenSimple, expected);
  for (uint32_t i = 0; i < 28; ++i) EXPECT_EQ(a[i], i);
  EXPECT_EQ(uintptr_t(a.Items()) & 15, 0u);
}

TEST(DynArrayGrowth, PushingAnItemOfItself) {
  DynArray<uint32_t> a;
  a.PushBack(7);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.PushBack(a[0]));  // storage moves under the source
  for (uint32_t v : a) EXPECT_EQ(v, 7u);
}

// Fills an array of the given capacity with `count` items.
void Fill(DynArray<uint32_t>& a, uint32_t capacity, uint32_t count) {
  a.SetCapacity(capacity);
  a.Resize(count);
  for (uint32_t i = 0; i < count; ++i) a[i] = i;
}

TEST(DynArrayShrink, Rule) {
  struct Case {
    uint32_t minimum, capacity, countAfter, expectedCapacity;
  } cases[] = {
      {0, 13, 6, 13},  // not below half: no shrink
      {0, 13, 5, 6},   // min(6, 5 + 2)
      {8, 13, 5, 8},   // the minimum wins
      {0, 13, 0, 0},   // everything erased: storage freed
      {0, 20, 4, 6},   // min(10, 4 + 2)
  };
  for (const Case& c : cases) {
    DynArray<uint32_t> a;
    a.SetMinCapacity(c.minimum);
    Fill(a, c.capacity, c.capacity);
    a.EraseRange(a.begin() + c.countAfter, a.end());
    EXPECT_EQ(a.Count(), c.countAfter);
    EXPECT_EQ(a.Capacity(), c.expectedCapacity) << c.capacity << " -> " << c.countAfter;
    if (c.expectedCapacity == 0) {
      EXPECT_EQ(a.Items(), nullptr);
    }
    for (uint32_t i = 0; i < a.Count(); ++i) EXPECT_EQ(a[i], i);
  }
}

TEST(DynArrayShrink, EmptyRangeChangesNothing) {
  DynArray<uint32_t> a;
  Fill(a, 13, 3);
  uint32_t* p = a.EraseRange(a.begin() + 1, a.begin() + 1);
  EXPECT_EQ(p, a.begin() + 1);
  EXPECT_EQ(a.Capacity(), 13u);
  EXPECT_EQ(a.Count(), 3u);
}

TEST(DynArrayShrink, EraseMiddleMovesTailDown) {
  DynArray<uint32_t> a;
  Fill(a, 6, 6);
  uint32_t* next = a.EraseRange(a.begin() + 1, a.begin() + 3);
  EXPECT_EQ(*next, 3u);
  std::vector<uint32_t> got(a.begin(), a.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 3, 4, 5}));
}

TEST(DynArrayInsert, CallerPointerFollowsItsItem) {
  DynArray<uint32_t> a;
  Fill(a, 4, 4);
  const uint32_t* caller = &a[2];
  const uint32_t* moved = a.InsertSpace(1, 3, caller);
  EXPECT_EQ(a.Capacity(), 7u);
  a.SetCount(7);
  EXPECT_EQ(moved, &a[5]);
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(a[4], 1u);
  EXPECT_EQ(a[6], 3u);
  EXPECT_EQ(a[0], 0u);

  const uint32_t outside = 9;
  EXPECT_EQ(a.InsertSpace(0, 1, &outside), &outside);  // not inside: untouched
}

TEST(DynArrayInsert, ResizeZeroFills) {
  DynArray<uint32_t> a;
  Fill(a, 2, 2);
  a[0] = 11;
  a[1] = 12;
  ASSERT_TRUE(a.Resize(5));
  EXPECT_EQ(a.Capacity(), 5u);
  std::vector<uint32_t> got(a.begin(), a.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{11, 12, 0, 0, 0}));
}

TEST(DynArrayInsert, VectorItemsStayAligned) {
  struct alignas(16) Vec {
    float x, y, z, w;
  };
  DynArray16<Vec> a;
  for (int i = 0; i < 20; ++i) a.Insert(0, Vec{float(i), 0, 0, 1});
  EXPECT_EQ(uintptr_t(a.Items()) & 15, 0u);
  EXPECT_EQ(a[0].x, 19.0f);
  EXPECT_EQ(a[19].x, 0.0f);
}

TEST(SimpleArray, EraseNeverShrinks) {
  SimpleArray<uint32_t> s;
  for (uint32_t i = 0; i < 13; ++i) s.PushBack(i);
  s.EraseRange(s.begin() + 1, s.end());
  EXPECT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.Capacity(), 13u);
}

}  // namespace

namespace {

struct Counted {
  int32_t refs = 1;
  void AddRef() { ++refs; }
  void Release() { --refs; }
};

TEST(fRefPtrArray, HoldsOneReferencePerSlot) {
  Counted a, b, c;
  {
    fRefPtrArray<Counted> arr;
    for (int i = 0; i < 10; ++i) arr.PushBack(i % 2 ? &a : &b);  // storage moves several times
    EXPECT_EQ(a.refs, 6);
    EXPECT_EQ(b.refs, 6);
    ASSERT_TRUE(arr.InsertGap(1, 2));
    EXPECT_EQ(arr[1], nullptr);
    EXPECT_EQ(arr[3], &a);
    arr.SwapSlots(0, 3);
    EXPECT_EQ(arr[0], &a);
    EXPECT_EQ(arr.RemoveValue(&a), 5u);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(arr.Count(), 7u);  // two gaps and five b
    arr.PushBack(&c);
    arr.EraseRange(arr.begin(), arr.begin() + 3);
    EXPECT_EQ(b.refs, 5);
    ASSERT_TRUE(arr.Reserve(100));
    EXPECT_GE(arr.Capacity(), 100u);
    EXPECT_EQ(arr.Count(), 5u);
  }
  EXPECT_EQ(b.refs, 1);  // the destructor released the rest
  EXPECT_EQ(c.refs, 1);
}

}  // namespace
