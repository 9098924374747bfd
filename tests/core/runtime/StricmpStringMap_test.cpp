// The case-insensitive string map: one key whatever its letter case, lower
// bounds by text, and the empty key and value kept as given.
#include "core/runtime/StricmpStringMap.h"

#include <gtest/gtest.h>

#include <string>

TEST(StricmpStringMap, KeysDifferingOnlyInCaseAreOneKey) {
  StricmpStringMap m;
  *m["Skin"] = "a";
  *m["SKIN"] = "b";
  *m.FindOrInsertByString(fString("skin")) = "c";
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_STREQ(m.begin()->key.CStr(), "Skin");  // the first spelling stays
  EXPECT_STREQ(m.begin()->value.CStr(), "c");
  EXPECT_NE(m.FindByString(fString("sKiN")), m.end());
  EXPECT_EQ(m.FindByString(fString("skins")), m.end());
}

TEST(StricmpStringMap, LowerBoundComparesWholeTextsIgnoringCase) {
  StricmpStringMap m;
  for (const char* k : {"beta", "Alpha", "GAMMA", "", "alphabet"}) *m[k] = k;
  struct Case {
    const char* key;
    const char* found;  // null: the end node
  } cases[] = {
      {"ALPHA", "Alpha"}, {"alphab", "alphabet"}, {"", ""},      {"a", "Alpha"},
      {"Beta", "beta"},   {"c", "GAMMA"},         {"gammaz", nullptr}, {"~", nullptr},
  };
  for (const Case& c : cases) {
    auto at = m.LowerBound(c.key);
    if (!c.found) {
      EXPECT_EQ(at, m.end()) << c.key;
    } else {
      ASSERT_NE(at, m.end()) << c.key;
      EXPECT_STREQ(at->key.CStr(), c.found) << c.key;
    }
  }
  // In order: "", Alpha, alphabet, beta, GAMMA.
  std::string order;
  for (auto& n : m) order += std::string(n.key.CStr()) + ",";
  EXPECT_EQ(order, ",Alpha,alphabet,beta,GAMMA,");
}

TEST(StricmpStringMap, LookupFindsOnlyWholeKeysAndKeepsEmptyValues) {
  StricmpStringMap m;
  *m["Rock"] = "";
  *m["Water"] = "WaterLow";
  ASSERT_NE(m.Lookup("ROCK"), nullptr);
  EXPECT_TRUE(m.Lookup("ROCK")->IsEmpty());
  EXPECT_STREQ(m.Lookup("water")->CStr(), "WaterLow");
  EXPECT_EQ(m.Lookup("Roc"), nullptr);
  EXPECT_EQ(m.Lookup("Rocks"), nullptr);
  EXPECT_EQ(m.Lookup(""), nullptr);
}
