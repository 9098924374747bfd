// Files outside the pack that a user or another program damaged, met by the
// whole game: a config.xml nested far too deep starts the game on the
// display defaults with a line in the log (as do missing save names), and a save folder that is a link
// to a folder of the player's is never written through: every save fails
// with the game's own word, no box stops the game, and what the link names
// stays whole. In the sanitizer build every run must also end without a
// sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/GameRun.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(DamagedUserFiles, AConfigNestedTwoHundredThousandDeepStartsOnTheDefaults) {
  GameRun run;
  std::string xml = "<config><display width=\"320\" height=\"256\"/>";
  for (int i = 0; i < 200000; ++i) xml += "<e>";
  for (int i = 0; i < 200000; ++i) xml += "</e>";
  xml += "</config>";
  std::ofstream(run.Work() / "config.xml") << xml;
  PrepareIdleGame(run, 320, 256);  // the module overlay; config.xml is there already
  constexpr int kFrames = 4;
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestSaveFrame",
                     run.Frame().string()}),
            0)
      << run.Report();
  ExpectCleanRun(run);
  const std::string errors = run.Errors();
  EXPECT_NE(errors.find("config.xml is broken, the defaults are used: parsing XML, line 1: elements nested more "
                        "than 256 deep"),
            std::string::npos)
      << errors;
  // Without the pack the idle game has no effects, overlays or texts: the
  // effects and the missing overlay files are boxes of their own, but the
  // broken file and the missing save names (the game runs on without saves)
  // only go to the log.
  EXPECT_EQ(errors.find("Runtime Error\n[fApplication]"), std::string::npos) << errors;
  const std::string box = "Runtime Error\n[Game] ";
  for (size_t at = errors.find(box); at != std::string::npos; at = errors.find(box, at + 1))
    EXPECT_EQ(errors.compare(at + box.size(), 56, "Error: SetupRendering : The game's data is incomplete: t"), 0)
        << errors.substr(at, errors.find('\n', at + box.size()) - at);
  EXPECT_EQ(Count(errors, "is missing: the game cannot save"), 3u) << errors;
  EXPECT_EQ(run.StepsStartingWith("TestRun::Frame ").size(), size_t(kFrames));
  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), rgba, width, height));
  EXPECT_EQ(width, 1280u) << "the default width, not the file's";
  EXPECT_EQ(height, 720u);
}

// The player saves twice in the 2D level; the save folder is a link to a
// folder holding an old save and the player's own files.
TEST(DamagedUserFiles, ALinkedSaveFolderSurvivesEverySaveWithoutABox) {
  GameRun run(KIT_DATA_DIR);
  const fs::path games = run.Home() / ".local/share/Saved Games/Tessaryn Developments/Quillmoor";
  const fs::path elsewhere = run.Root() / "players-folder";
  fs::create_directories(elsewhere / "letters");
  std::ofstream(elsewhere / "letters" / "mine.txt") << "the player's own";
  std::ofstream(elsewhere / "Quillmoor") << "not a save of ours";
  fs::create_directories(games);
  fs::create_directory_symlink(elsewhere, games / "Quillmoor");
  run.WriteInput(std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n" +
                 "40 key S down\n42 key S up\n60 key S down\n62 key S up\n");
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(70 + kSplashFrames), "--TestFixedStep", "--TestInput",
                     run.Input().string()},
                    600),
            0)
      << run.Report();
  ExpectCleanRun(run);
  const std::string errors = run.Errors();
  EXPECT_EQ(errors.find("Runtime Error"), std::string::npos) << errors;
  EXPECT_EQ(Count(errors, "is a link: saves are not written through it"), 2u) << errors;
  EXPECT_TRUE(fs::is_symlink(games / "Quillmoor"));
  EXPECT_EQ(GameRun::ReadText(elsewhere / "letters" / "mine.txt"), "the player's own");
  EXPECT_EQ(GameRun::ReadText(elsewhere / "Quillmoor"), "not a save of ours");
  EXPECT_FALSE(fs::exists(games / "Quillmoor.fSaveContent"));
}
