// The game's random generator, the signed 2D angle, the key-value parser and
// the case-insensitive string comparison.
#include "Code/Game/GameUtility.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GameRandom, AFreshRunDrawsTheSameSequenceFromAStateWordOfOne) {
  EXPECT_EQ(RandomStateWord(), 1u);  // nothing has drawn yet in this program
  EXPECT_EQ(NextRandomInt(), 264602242);
  EXPECT_EQ(NextRandomInt(), 1529574873);
  EXPECT_EQ(NextRandomInt(), 1473427076);
  // The word is stored masked: state XOR 123459876.
  EXPECT_EQ(RandomStateWord(), 1473427076u ^ 123459876u);
  SetRandomStateWord(1);
  EXPECT_EQ(NextRandomInt(), 264602242);
}

TEST(GameRandom, FloatsAreTheLowBitsOfTheStateAndNeverReachOne) {
  struct Case {
    int32_t state;  // the state before the step
  } cases[] = {{1}, {2147483646}, {123456789}, {44488}, {8388608}};
  for (const Case& c : cases) {
    SetRandomStateWord(uint32_t(c.state) ^ 123459876u);
    const int32_t next = NextRandomInt();
    SetRandomStateWord(uint32_t(c.state) ^ 123459876u);
    const float f = NextRandomFloat();
    EXPECT_EQ(f, float(next & 0x7FFFFF) / 8388608.0f) << c.state;
    EXPECT_GE(next, 1);
    EXPECT_LE(next, 2147483646);
  }
  SetRandomStateWord(1);
  for (int i = 0; i < 200000; ++i) {
    const float f = NextRandomFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(GameRandom, ZeroExactlyWhenTheNewStateIsAMultipleOfTwoToThe23) {
  struct Case {
    int32_t state;  // steps to the `next` state
    float expected;
  } cases[] = {
      {535903470, 0.0f},                         // next 2^23
      {1607710410, 0.0f},                        // next 3 * 2^23
      {783568558, 8388607.0f / 8388608.0f},      // next 2^23 - 1: the largest float below 1
  };
  for (const Case& c : cases) {
    SetRandomStateWord(uint32_t(c.state) ^ 123459876u);
    EXPECT_EQ(NextRandomFloat(), c.expected) << c.state;
  }
  SetRandomStateWord(1);
}

TEST(SignedAngle2D, SignFollowsTheCrossProduct) {
  const float pi = 3.14159265f;
  struct Case {
    float ax, ay, bx, by, expected;
  } cases[] = {
      {1, 0, 0, 1, pi / 2},  {0, 1, 1, 0, -pi / 2}, {1, 0, -1, 0, pi},
      {2, 0, 3, 0, 0},       {1, 1, 1, 0, -pi / 4}, {0, 0, 1, 0, 0},  // a zero vector has no angle
      {1, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(SignedAngle2D(c.ax, c.ay, c.bx, c.by), c.expected, 1e-5f)
        << c.ax << "," << c.ay << " to " << c.bx << "," << c.by;
}

TEST(ParseKeyValueList, SplitsAtBarsAndAtTheFirstEqualsSign) {
  StricmpStringMap map;
  ParseKeyValueList("a=1|b=x=y|c", map);
  ASSERT_NE(map.Lookup("a"), nullptr);
  EXPECT_STREQ(map.Lookup("a")->CStr(), "1");
  ASSERT_NE(map.Lookup("B"), nullptr);  // keys compare ignoring case
  EXPECT_STREQ(map.Lookup("b")->CStr(), "x=y");
  EXPECT_EQ(map.Lookup("c"), nullptr);
  EXPECT_EQ(map.Count(), 2u);
}

TEST(ParseKeyValueList, EdgePieces) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // null: the key is absent
    uint32_t count;
  } cases[] = {
      {"", "a", nullptr, 0},         {"|a=1|", "a", "1", 1},   {"a=", "a", "", 1},
      {"=v", "", "v", 1},            {"a=1|A=2", "a", "2", 1},  // a later piece replaces the value
      {"noequals", "noequals", nullptr, 0},
  };
  for (const Case& c : cases) {
    StricmpStringMap map;
    ParseKeyValueList(c.text, map);
    const fString* v = map.Lookup(c.key);
    if (c.value) {
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_STREQ(v->CStr(), c.value) << c.text;
    } else {
      EXPECT_EQ(v, nullptr) << c.text;
    }
    EXPECT_EQ(map.Count(), c.count) << c.text;
  }
}

TEST(CompareNoCase, IgnoresCaseAndCountsTheFirstTerminator) {
  fString shared("xyz");
  struct Case {
    fString a, b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0},
      {"", "a", -1},     {"B", "a", 1},     {shared, shared, 0},
  };
  for (const Case& c : cases) {
    const int r = fString::CompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.CStr() << " / " << c.b.CStr();
  }
}

TEST(VisibilityMap, EveryLookupAnswersNoInformation) {
  for (uint32_t q : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(VisibilityMap::Lookup(q), 0xFFFF);
}

}  // namespace
