// Sub-games and their descriptions: the current-sub-game pointer, the views
// and fade requests a sub-game starts with, active-slot iteration over the
// current sub-game's mask, the rule list and the game's launcher values.
#include "Code/Game/SubGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Game/GameManager.h"
#include "Code/Game/SubGameDesc.h"

namespace {

std::vector<int32_t> ActiveSlots() {
  std::vector<int32_t> slots;
  int32_t state;
  for (int32_t s = SubGame::FirstActivePlayer(&state);; s = SubGame::NextActivePlayer(&state)) {
    slots.push_back(s);
    if (s == SubGame::kEndSlot) break;
  }
  return slots;
}

}  // namespace

TEST(SubGame, ConstructionMakesItCurrentWithSlotsZeroAndOneActive) {
  {
    SubGame game;
    EXPECT_EQ(SubGame::Current(), &game);
    EXPECT_TRUE(game.IsValid());
    EXPECT_EQ(game.ActiveMask(), 0x3u);
    EXPECT_EQ(game.PlayerCount(), 1);
    EXPECT_EQ(game.SplitScreenMode(), 7);
    for (int32_t p = 0; p < SubGame::kPlayers; ++p) {
      ASSERT_NE(game.GetFadeRequest(p), nullptr);
      EXPECT_EQ(game.GetFadeRequest(p)->channel, p + 1);
      const PlayerView& view = game.View(p);
      EXPECT_EQ(view.position.x + view.position.y + view.position.z + view.position.w, 0.0f);
      const float* rows = &view.basis[0].x;
      for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(rows[i], i % 5 == 0 && i < 11 ? 1.0f : 0.0f) << p << " " << i;
    }
    EXPECT_EQ(game.GetFadeRequest(4), nullptr);
    // The three placeholders are reported, not run.
    game.Unported3(1, 2, 3, 4, 5);
    game.Unported4(1, 2, 3);
    game.Unported5(1);
    EXPECT_EQ(game.GetPlayerIndexForSlot(3), 2);
    EXPECT_EQ(game.GetSlotOfActivePlayer(2), 3);
    EXPECT_TRUE(game.Shutdown());
    EXPECT_TRUE(game.UpdatesCameras());
    EXPECT_EQ(game.GetControllerType(), 2);
  }
  EXPECT_EQ(SubGame::Current(), nullptr);
}

TEST(SubGame, IterationVisitsTheCurrentSubGamesActiveSlotsThenFive) {
  struct Case {
    std::vector<std::pair<int32_t, bool>> changes;
    std::vector<int32_t> expected;
  } cases[] = {
      {{}, {0, 1, 5}},
      {{{0, false}}, {1, 5}},
      {{{2, true}, {4, true}}, {0, 1, 2, 4, 5}},
      {{{0, false}, {1, false}}, {5}},
      {{{6, true}}, {0, 1, 5}},  // bits above 4 are not players
  };
  for (const Case& c : cases) {
    SubGame game;
    for (auto [slot, on] : c.changes) game.SetSlotActive(slot, on);
    EXPECT_EQ(ActiveSlots(), c.expected);
  }
  int32_t state;
  EXPECT_EQ(SubGame::FirstActivePlayer(&state), SubGame::kEndSlot);  // no current sub-game
}

TEST(SubGame, TheNewestSubGameIsTheOneIterated) {
  SubGame first;
  first.SetSlotActive(3, true);
  {
    SubGame second;
    EXPECT_EQ(ActiveSlots(), (std::vector<int32_t>{0, 1, 5}));
  }
  EXPECT_EQ(SubGame::Current(), nullptr);
}

TEST(SubGameDesc, RulesChooseTheFirstMatchElseTheTerminator) {
  const char* const a = "a";
  const char* const b = "b";
  const char* const end = "end";
  struct Case {
    const char* name;
    std::vector<SubGameRule> rules;
    uint32_t state[3];
    const char* expected;
  } cases[] = {
      {"terminator only", {{end, 0, 0, 0, 0}}, {1, 0, 0}, end},
      {"unknown test", {{a, 7, 1, 0, 0}, {end, 0, 0, 0, 0}}, {1, 0, 0}, nullptr},
      {"unknown source", {{a, 2, 4, 0, 0}, {end, 0, 0, 0, 0}}, {1, 0, 0}, nullptr},
      {"range on the third word", {{a, 1, 3, 2, 4}, {end, 0, 0, 0, 0}}, {1, 0, 0x103}, a},
      {"range missed", {{a, 1, 3, 2, 4}, {end, 0, 0, 0, 0}}, {1, 0, 5}, end},
      {"non-zero second byte", {{a, 2, 2, 0, 0}, {b, 2, 1, 0, 0}, {end, 0, 0, 0, 0}}, {1, 0x100, 0}, b},
      {"non-zero second word", {{a, 2, 2, 0, 0}, {end, 0, 0, 0, 0}}, {1, 7, 0}, a},
      {"equal", {{a, 3, 0, 1, 0}, {b, 3, 3, 9, 0}, {end, 0, 0, 0, 0}}, {1, 0, 9}, b},
  };
  for (const Case& c : cases) {
    SubGameDescRecord record{};
    record.rules = c.rules.data();
    EXPECT_EQ(SubGameDesc::EvaluateRules(&record, c.state), c.expected) << c.name;
  }
  const uint32_t state[3] = {1, 0, 0};
  SubGameDescRecord noRules{};
  EXPECT_EQ(SubGameDesc::EvaluateRules(&noRules, state), nullptr);
  EXPECT_EQ(SubGameDesc::EvaluateRules(nullptr, state), nullptr);
}

TEST(SubGameDesc, TheGamesLauncherAnswersFromItsRecord) {
  std::unique_ptr<SubGameDesc> launcher(SubGameDesc::Make());
  ASSERT_NE(launcher, nullptr);
  EXPECT_EQ(std::string(launcher->SelectVariant()), "Production\\Quillmoor");
  EXPECT_EQ(std::string(launcher->Record()->firstScript), "#lua/Production/_quillmoorModule");
  EXPECT_EQ(launcher->Record()->flags, 0x3240040u);
  EXPECT_TRUE(launcher->UsesFlag6());
  EXPECT_EQ(launcher->FirstValue(), 100);
  EXPECT_EQ(launcher->SecondValue(), 3000);
  EXPECT_EQ(launcher->GetControllerType(), 11);
  EXPECT_TRUE(launcher->AdvancesWorld());

  SubGameDesc bare(nullptr);
  EXPECT_EQ(bare.SelectVariant(), nullptr);
  EXPECT_FALSE(bare.UsesFlag6());
  EXPECT_EQ(bare.FirstValue(), 50);
  EXPECT_EQ(bare.SecondValue(), 100);

  bare.Assign(*launcher);
  EXPECT_EQ(bare.Record(), launcher->Record());
  bare.Assign(bare);
  EXPECT_EQ(bare.SecondValue(), 3000);
}

TEST(SubGameDesc, PerPlayerBytesAreTakenOnlyWhereTheMaskSaysSo) {
  SubGameDescRecord record{};
  record.perPlayerMask = 0x05;
  for (int8_t p = 0; p < 8; ++p) record.perPlayer[p] = int8_t(10 + p);
  SubGameDesc launcher(&record);
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(launcher.PerPlayerByte(p), (p == 0 || p == 2) ? 10 + p : 0) << p;
}
