// Interned names: case folding, permanent entries, bucket counts, a dying
// entry re-interned, a full heap, the shared table's module count, and
// concurrent intern/release of the same texts.
#include "core/runtime/fName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

fName Intern(fNameTable& t, const char* text, bool permanent = false) {
  return t.Intern(text, t.Hash(text), permanent);
}

TEST(fNameTable, CaseFoldingSharesOneHandle) {
  fNameTable folded(8192, 16, false);
  fName a = Intern(folded, "Bip01_Spine");
  fName b = Intern(folded, "BIP01_SPINE");
  EXPECT_NE(a, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(folded.GetRefCount(a), 2);
  EXPECT_STREQ(folded.GetText(a), "Bip01_Spine");
  EXPECT_EQ(folded.Hash("ABC"), folded.Hash("abc"));

  fNameTable exact(8192, 16, true);
  fName c = Intern(exact, "Bip01_Spine");
  fName d = Intern(exact, "BIP01_SPINE");
  EXPECT_NE(c, d);
  EXPECT_EQ(exact.GetRefCount(c), 1);
  EXPECT_EQ(exact.Find("bip01_spine", exact.Hash("bip01_spine")), 0);
}

TEST(fNameTable, EmptyAndNoName) {
  fNameTable t(8192, 16, false);
  EXPECT_EQ(Intern(t, ""), 0);
  EXPECT_EQ(t.Find("", t.Hash("")), 0);
  EXPECT_STREQ(t.GetText(0), "");
  t.Release(0);
  t.AddRef(0);
  EXPECT_EQ(t.Find("missing", t.Hash("missing")), 0);
}

TEST(fNameTable, BucketCounts) {
  struct Case {
    uint32_t requested, buckets;
  } cases[] = {{16, 128}, {0, 128}, {1024, 1024}, {200, 200}};
  for (const Case& c : cases) EXPECT_EQ(fNameTable(8192, c.requested, false).BucketCount(), c.buckets);
}

TEST(fNameTable, PermanentEntriesStay) {
  fNameTable t(8192, 16, false);
  fName p = Intern(t, "X Motion Track", true);
  EXPECT_EQ(t.GetRefCount(p), -1);
  t.Release(p);
  t.Release(p);
  t.AddRef(p);
  EXPECT_EQ(t.GetRefCount(p), -1);
  EXPECT_EQ(t.Find("x motion track", t.Hash("x motion track")), p);

  fName q = Intern(t, "Y Motion Track");
  EXPECT_EQ(Intern(t, "Y Motion Track", true), q);  // an existing text made permanent
  EXPECT_EQ(t.GetRefCount(q), -1);
  t.Release(q);
  EXPECT_STREQ(t.GetText(q), "Y Motion Track");
}

TEST(fNameTable, LastReleaseRemovesAndReinternWorks) {
  fNameTable t(8192, 16, false);
  fName n = Intern(t, "Effects\\Water");
  t.AddRef(n);
  t.Release(n);
  EXPECT_EQ(t.Find("effects\\water", t.Hash("effects\\water")), n);
  t.Release(n);
  EXPECT_EQ(t.Find("Effects\\Water", t.Hash("Effects\\Water")), 0);
  fName again = Intern(t, "Effects\\Water");
  EXPECT_NE(again, 0);
  EXPECT_EQ(t.GetRefCount(again), 1);
  EXPECT_STREQ(t.GetText(again), "Effects\\Water");
}

TEST(fNameTable, ChainsKeepEveryEntry) {
  // Far more names than buckets: every chain holds several entries, and
  // releasing from the middle of a chain keeps the rest reachable.
  fNameTable t(65536, 128, false);
  std::vector<fName> names;
  for (int i = 0; i < 600; ++i) names.push_back(Intern(t, ("bone_" + std::to_string(i)).c_str()));
  for (int i = 0; i < 600; i += 2) t.Release(names[i]);
  for (int i = 0; i < 600; ++i) {
    std::string text = "BONE_" + std::to_string(i);
    EXPECT_EQ(t.Find(text.c_str(), t.Hash(text.c_str())), i % 2 ? names[i] : 0) << i;
  }
}

TEST(fNameTable, FullHeapGivesNoName) {
  fNameTable t(1024, 16, false);  // the bucket array alone takes 256 bytes
  int interned = 0;
  fName last = 1;
  for (int i = 0; i < 200 && last; ++i) {
    last = Intern(t, ("a_fairly_long_resource_name_" + std::to_string(i)).c_str());
    interned += last != 0;
  }
  EXPECT_EQ(last, 0);
  EXPECT_GT(interned, 0);
  EXPECT_STREQ(t.GetText(last), "");
}

TEST(fNameTable, ConcurrentInternAndRelease) {
  fNameTable t(65536, 128, false);
  fName keep = Intern(t, "shared_0");
  auto worker = [&t] {
    for (int round = 0; round < 2000; ++round) {
      std::string text = "shared_" + std::to_string(round % 8);
      fName n = t.Intern(text.c_str(), t.Hash(text.c_str()), false);
      ASSERT_NE(n, 0);
      ASSERT_STREQ(t.GetText(n), text.c_str());
      t.Release(n);
    }
  };
  std::thread a(worker), b(worker), c(worker);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(t.GetRefCount(keep), 1);
  EXPECT_EQ(t.Find("shared_0", t.Hash("shared_0")), keep);
  EXPECT_EQ(t.Find("shared_3", t.Hash("shared_3")), 0);
}

TEST(SharedNameTable, CountedStartAndStop) {
  EXPECT_EQ(SharedNameTable(), nullptr);
  InitSharedNameTable();
  fNameTable* table = SharedNameTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->BucketCount(), 1024u);
  InitSharedNameTable();  // a second user
  {
    fNameRef a("RotY Motion Track");
    fNameRef b("roty motion track");
    EXPECT_EQ(a, b);
    fNameRef c(a);
    EXPECT_EQ(table->GetRefCount(a.Handle()), 3);
    EXPECT_STREQ(c.Text(), "RotY Motion Track");
  }
  EXPECT_EQ(table->Find("RotY Motion Track", table->Hash("RotY Motion Track")), 0);
  ReleaseSharedNameTable();
  EXPECT_EQ(SharedNameTable(), table);
  ReleaseSharedNameTable();
  EXPECT_EQ(SharedNameTable(), nullptr);
}

}  // namespace
