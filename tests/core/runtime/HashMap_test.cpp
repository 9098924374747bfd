// HashMap and the kit hashes: djb2 values, NextPrime, growth 17 -> 29 -> 47,
// circular chains, erase, and integer keys.
#include "core/runtime/HashMap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KitHash, Djb2AndCaseFolding) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"abc", 193485963u}, {"", 5381u}, {"\xE9", 177550u}};
  for (const Case& c : cases) EXPECT_EQ(HashDjb2(c.text), c.value) << c.text;
  EXPECT_EQ(NameHashNoCase("ABC"), HashDjb2("abc"));
  EXPECT_EQ(NameHashNoCase("\xC9"), HashDjb2("\xC9"));  // only A-Z fold
}

TEST(KitHash, NextPrime) {
  struct Case {
    uint32_t n, prime;
  } cases[] = {{0, 2}, {1, 2}, {2, 3}, {16, 17}, {17, 19}, {25, 29}, {1024, 1031}, {2048, 2053}, {4096, 4099}};
  for (const Case& c : cases) EXPECT_EQ(NextPrime(c.n), c.prime) << c.n;
}

TEST(KitHash, IntHashMixes) {
  EXPECT_EQ(IntHash(0), 0u);
  EXPECT_EQ(IntHash(1), 2938272695u);
  EXPECT_EQ(IntHash(12345), 3635437088u);
  EXPECT_EQ(IntHash(0xFFFFFFFFu), 75334879u);
}

TEST(HashMap, GrowsThroughPrimes) {
  HashMap<fString, uint32_t> m;
  EXPECT_EQ(m.BucketCount(), 17u);
  struct Step {
    uint32_t inserted, buckets;
  } steps[] = {{16, 17}, {17, 29}, {28, 29}, {29, 47}};
  uint32_t n = 0;
  for (const Step& s : steps) {
    while (n < s.inserted) {
      std::string name = "bone_" + std::to_string(n);
      *m.FindOrInsert(fString(name.c_str())) = n;
      ++n;
    }
    EXPECT_EQ(m.BucketCount(), s.buckets) << s.inserted;
  }
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = "bone_" + std::to_string(i);
    const uint32_t* v = m.Find(fString(name.c_str()));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, i);
  }
}

TEST(HashMap, FindInsertErase) {
  HashMap<fString, uint32_t> m(4);
  EXPECT_EQ(m.BucketCount(), 5u);
  fString key("Effects.arc");
  bool inserted = false;
  *m.FindOrInsert(key, &inserted) = 9;
  EXPECT_TRUE(inserted);
  EXPECT_EQ(key.Block()->refCount, 2);
  EXPECT_EQ(*m.FindOrInsert(fString("Effects.arc"), &inserted), 9u);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(m.Find(fString("effects.arc")), nullptr);  // case-sensitive
  EXPECT_TRUE(m.Erase(key));
  EXPECT_FALSE(m.Erase(key));
  EXPECT_EQ(m.Count(), 0u);
  EXPECT_EQ(key.Block()->refCount, 1);
}

TEST(HashMap, IntegerKeysFromTwoBuckets) {
  IntHashMap<uint32_t> m(1);  // 2 buckets
  ASSERT_EQ(m.BucketCount(), 2u);
  m.Insert(10, 100);
  m.Insert(20, 200);
  EXPECT_EQ(m.BucketCount(), 17u);  // count reached 2: NextPrime(max(16, 3))
  for (uint32_t k = 0; k < 100; ++k) m.Insert(k * 17, k);
  for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(*m.Find(k * 17), k);
  uint32_t seen = 0;
  m.ForEach([&](uint32_t, uint32_t&) { ++seen; });
  EXPECT_EQ(seen, m.Count());
  m.Clear();
  EXPECT_EQ(m.Count(), 0u);
  EXPECT_EQ(m.Find(17), nullptr);
  m.Insert(3, 4);
  EXPECT_EQ(*m.Find(3), 4u);
}

}  // namespace
