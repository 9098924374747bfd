// The 3D level as a player meets it, run headless from the built content
// pack with scripted keyboard and pad input at the fixed frame time: from the
// title into the level (3), the walker running over the ground with the
// camera after it, the pause, and the way back to the title. Frames are
// compared with the images in tests/e2e/golden; the step log's work counts
// show what the frames drew (set KEEP_GAME_RUN=1 to keep a run's folder and
// its frame when one needs renewing).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/WaveBackend.h"
#include "tests/support/WaveOnset.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(KIT_SOURCE_DIR) / "tests/e2e/golden";
// As the 2D run: the software device draws alike in every build, and the
// tolerance covers the compilers' float rounding at triangle edges.
constexpr int kTolerance = 24;
constexpr size_t kMaxDiffering = 640 * 360 / 100;

// The title is up from frame 10; 3 goes to the 3D level. Right and W (d-pad
// right and up through the control map) run the walker forward and right.
const char kRunScript[] =
    "14 key 3 down\n16 key 3 up\n"
    "30 key D down\n30 key W down\n";
constexpr int kRunFrames = 110;

// Player 2 joins with pad A and runs left on the pad's stick while player 1
// runs forward on W: the screen splits, player 1 on top.
const char kSplitScript[] =
    "14 key 3 down\n16 key 3 up\n"
    "24 pad 0 button A down\n26 pad 0 button A up\n"
    "30 key W down\n30 pad 0 axis LeftX -1.0\n";
constexpr int kSplitFrames = 90;

// Into the level, a short run, the pause (P), and Q back to the title.
const char kLeaveScript[] =
    "14 key 3 down\n16 key 3 up\n"
    "24 key W down\n44 key W up\n"
    "50 key P down\n52 key P up\n"
    "60 key Q down\n62 key Q up\n";
constexpr int kLeaveFrames = 80;

// The work counts the run's step log ends with ("Count <Name> <n>").
std::map<std::string, unsigned long long> Counts(const GameRun& run) {
  std::map<std::string, unsigned long long> counts;
  for (const std::string& line : run.StepsStartingWith("Count ")) {
    char name[64] = {};
    unsigned long long n = 0;
    if (std::sscanf(line.c_str(), "Count %63s %llu", name, &n) == 2) counts[name] = n;
  }
  return counts;
}

void ExpectFrameMatches(const GameRun& run, const char* golden) {
  std::vector<uint8_t> frame, expected;
  UINT w = 0, h = 0, ew = 0, eh = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) << "no frame saved";
  ASSERT_TRUE(d3d9ReadPNG((kGolden / golden).c_str(), expected, ew, eh)) << golden;
  const ImageDifference d = CompareImages(frame, w, h, expected, ew, eh, kTolerance);
  EXPECT_TRUE(d.sameSize) << w << "x" << h << " against " << ew << "x" << eh;
  EXPECT_LE(d.differing, kMaxDiffering) << golden << ": largest difference " << d.largestDelta
                                        << " (KEEP_GAME_RUN=1 keeps " << run.Frame() << ")";
}

void RunGame(GameRun& run, const char* script, int frames) {
  run.WriteInput(script);
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(frames), "--TestFixedStep", "--TestInput",
                     run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                    600),
            0)
      << run.Errors();
  ExpectNoSanitizerReport(run);
}

}  // namespace

// The walker runs forward and right across the meadow: its skin is posed by
// skinning jobs every frame, it is drawn through the model stage and the
// camera keeps it in view; the level's music plays on.
TEST(Meadow3DRun, TheWalkerRunsOverTheMeadowWithTheCameraBehindIt) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kRunScript, kRunFrames);
  ExpectFrameMatches(run, "meadow3d_run.png");

  const auto counts = Counts(run);
  auto count = [&](const char* name) {
    const auto it = counts.find(name);
    return it == counts.end() ? 0ull : it->second;
  };
  // Skinned every frame it was drawn in the level (from frame 16 on).
  EXPECT_GE(count("SkinningJobs"), 60u);
  EXPECT_GE(count("ModelDraws"), 60u);
  EXPECT_GE(count("ViewsDrawn"), static_cast<unsigned long long>(kRunFrames - 20));

  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(run.Wav(), samples, rate));
  EXPECT_GT(PeakLevel(samples), 0.01f) << "the mix is silent";
}

// Two players on one machine: each half of the screen is one player's view,
// so every frame after the join draws two views, and the two halves differ.
TEST(Meadow3DRun, ASecondPlayerOnThePadSplitsTheScreen) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kSplitScript, kSplitFrames);
  ExpectFrameMatches(run, "meadow3d_split.png");
  const auto counts = Counts(run);
  const auto views = counts.find("ViewsDrawn");
  ASSERT_NE(views, counts.end());
  // One view a frame up to the join (frame 24), two after it.
  EXPECT_GE(views->second, static_cast<unsigned long long>(kSplitFrames + (kSplitFrames - 26)));

  std::vector<uint8_t> frame;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h));
  const std::vector<uint8_t> top(frame.begin(), frame.begin() + frame.size() / 2);
  const std::vector<uint8_t> bottom(frame.begin() + frame.size() / 2, frame.end());
  EXPECT_GT(CompareImages(top, w, h / 2, bottom, w, h / 2, kTolerance).differing, size_t(200))
      << "the two players' views look alike";
}

// The pause stands the level still and Q leaves it: everything it made is
// unloaded and the title shows again as at the start.
TEST(Meadow3DRun, LeavingFromThePauseGoesBackToTheTitle) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kLeaveScript, kLeaveFrames);
  ExpectFrameMatches(run, "quillmoor_title.png");
  EXPECT_TRUE(run.StepsStartingWith("Count SkinningJobs").size() == 1) << "the level never ran";
}
