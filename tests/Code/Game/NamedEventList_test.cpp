// Named events: the two registered before main, registration by name, the
// raise, lower and pulse rules with their timers; and the magic numbers.
#include "Code/Game/NamedEventList.h"

#include <gtest/gtest.h>

#include <string>

#include "Code/Game/MagicNumbers.h"

namespace {

// A fresh list for a test; the process-wide one keeps the static events.
struct Events : ::testing::Test {
  NamedEventList list;
};

}  // namespace

TEST(NamedEventRegistry, TheGamesEventsExistBeforeMainInOrder) {
  NamedEventList* list = GetNamedEventList();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->Count(), 2u);
  EXPECT_STREQ(list->At(0).name, "OnSubGameReady");
  EXPECT_STREQ(list->At(1).name, "ScreenFadedIn");
  EXPECT_EQ(list->At(1).flags, 0u);
}

TEST_F(Events, RegisteringTwiceGivesOneRecordAndNamesMatchIgnoringCase) {
  NamedEvent* first = list.Register(kEventScreenFadedIn);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list.Register("ScreenFadedIn"), first);
  EXPECT_EQ(list.Register("screenfadedin"), first);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Find(first->hash, "screenfadedin"), 0);
  EXPECT_EQ(list.Find(first->hash), 0);
  EXPECT_EQ(list.Find(first->hash + 1), -1);
  list.Pulse("SCREENFADEDIN");
  EXPECT_EQ(first->flags, 3u);
}

TEST_F(Events, UnregisteredNamesAreIgnored) {
  list.Register("A");
  list.Raise("B");
  list.Pulse("B");
  list.Lower("B");
  list.Raise(nullptr);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Get("B"), nullptr);
  EXPECT_EQ(list.Get("A")->flags, 0u);
}

TEST_F(Events, APulseIsLatchedAtEndFrameAndItsTimeCountsOn) {
  list.Register("E");
  const NamedEvent& e = *list.Get("E");
  list.Advance(0.5f);
  EXPECT_EQ(e.time, 0.0f);  // an idle event's time stands still
  list.Pulse("E");
  EXPECT_EQ(e.flags, 3u);
  list.EndFrame();
  EXPECT_EQ(e.flags, 2u);
  list.Advance(0.25f);
  list.Advance(0.25f);
  EXPECT_FLOAT_EQ(e.time, 0.5f);
  list.Lower("E");  // a latch survives a lower
  EXPECT_EQ(e.flags, 2u);
  list.Raise("E");  // a raise drops it
  EXPECT_EQ(e.flags, 1u);
  EXPECT_EQ(e.time, 0.0f);
}

TEST_F(Events, RaiseOnARaisedEventKeepsItsTimer) {
  list.Register("E");
  const NamedEvent& e = *list.Get("E");
  list.Raise("E");
  list.Advance(0.3f);
  list.Raise("E");
  EXPECT_FLOAT_EQ(e.time, 0.3f);
  list.EndFrame();  // not pulsed: stays up
  EXPECT_EQ(e.flags, 1u);
  list.Lower("E");
  EXPECT_EQ(e.flags, 0u);
  list.Raise("E");
  EXPECT_EQ(e.time, 0.0f);
}

TEST(MagicNumbers, RowsAreFoundIgnoringCaseAndMissingNamesReadZero) {
  struct Case {
    const char* name;
    bool found;
    float value;
  } cases[] = {
      {"smallfontsize", true, 22.0f},     {"SmallFontSize", true, 22.0f},
      {"STANDARDFONTSIZE", true, 32.0f},  {"GUI_BaseLightR", true, 227.0f},
      {"gui_trctextb", true, 0.0f},       {"Audio_MinigameMusicLevel", true, 0.75f},
      {"Audio_MinigameSFXDamping", true, 0.55f}, {"NoSuchNumber", false, 0.0f},
      {"", false, 0.0f},                  {"SmallFontSize ", false, 0.0f},
  };
  for (const Case& c : cases) {
    float value = -5.0f;
    EXPECT_EQ(FindMagicNumber(c.name, &value), c.found) << c.name;
    if (!c.found) { EXPECT_EQ(value, -5.0f) << c.name; }
    EXPECT_FLOAT_EQ(GetNumberResource(c.name), c.value) << c.name;
  }
  EXPECT_EQ(GetNumberResource(fString()), 0.0f);
}
