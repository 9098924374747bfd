// The 3D level as a player meets it, run headless from the built content
// pack with scripted keyboard and pad input at the fixed frame time: from the
// title into the level (3), the walker running over the ground with the
// camera after it, a second player on the pad splitting the screen, the
// pause, and the way back to the title. Frames are
// compared with the images in tests/e2e/golden; the step log's work counts
// show what the frames drew (set KEEP_GAME_RUN=1 to keep a run's folder and
// its frame when one needs renewing).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Two frames differ where a channel differs by more than this.
constexpr int kTolerance = 24;

// On the OpenGL device the level's frames stray a little further from the
// software goldens than the 2D frames: llvmpipe filters 8-bit textures with
// 8-bit weights and rounds the lighting and fog in its own order (measured:
// no channel off by more than 5, and by more than 2 on 2.6% of the pixels).
constexpr GLFrameTolerance kLevelOnOpenGL{6, 0.995};
// The split screen's lower view looks along the ground at a grazing angle,
// where the ground's texture (one level, no mipmaps) is minified many texels
// to a pixel: which texel a pixel lands on turns on the last bits of the
// perspective-correct texture coordinate, which the two rasterisers
// interpolate in different orders, so far rows of stone pick other texels
// (measured: 2.2% of the pixels off by more than 24, at most 192).
constexpr GLFrameTolerance kSplitOnOpenGL{24, 0.97};

// The splash is skipped and the title is up from frame 24; 3 goes to the 3D
// level. D and W run the walker forward and right.
const std::string kRunScript = std::string(kSkipSplash) +
                               "28 key 3 down\n30 key 3 up\n"
                               "44 key D down\n44 key W down\n";
constexpr int kRunFrames = 110 + kSplashFrames;

// Player 2 joins with pad A and runs left on the pad's stick while player 1
// runs forward on W: the screen splits, player 1 on top.
const std::string kSplitScript = std::string(kSkipSplash) +
                                 "28 key 3 down\n30 key 3 up\n"
                                 "38 pad 0 button A down\n40 pad 0 button A up\n"
                                 "44 key W down\n44 pad 0 axis LeftX -1.0\n";
constexpr int kSplitFrames = 90 + kSplashFrames;
constexpr int kJoinFrame = 38;

// Into the level, a short run, the pause (P), and Q back to the title.
const std::string kLeaveScript = std::string(kSkipSplash) +
                                 "28 key 3 down\n30 key 3 up\n"
                                 "38 key W down\n58 key W up\n"
                                 "64 key P down\n66 key P up\n"
                                 "74 key Q down\n76 key Q up\n";
constexpr int kLeaveFrames = 80 + kSplashFrames;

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

void RunGame(GameRun& run, const std::string& script, int frames) {
  run.WriteInput(script);
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(frames), "--TestFixedStep", "--TestInput",
                     run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                    600),
            0)
      << run.Report();
  ExpectCleanRun(run);
}

// Fails the test unless the two runs' saved frames are the same, bit for bit.
void ExpectSameFrames(const GameRun& a, const GameRun& b, const char* what) {
  std::vector<uint8_t> fa, fb;
  UINT aw = 0, ah = 0, bw = 0, bh = 0;
  ASSERT_TRUE(d3d9ReadPNG(a.Frame().c_str(), fa, aw, ah));
  ASSERT_TRUE(d3d9ReadPNG(b.Frame().c_str(), fb, bw, bh));
  const ImageDifference d = CompareImages(fa, aw, ah, fb, bw, bh, 0);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.differing, 0u) << what << ", by up to " << d.largestDelta << " (KEEP_GAME_RUN=1 keeps " << a.Frame()
                             << " and " << b.Frame() << ")";
}

}  // namespace

// The walker runs forward and right across the meadow: its skin is posed by
// skinning jobs every frame, it is drawn through the model stage and the
// camera keeps it in view; the level's music plays on.
TEST(Meadow3DRun, TheWalkerRunsOverTheMeadowWithTheCameraBehindIt) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kRunScript, kRunFrames);
  ExpectFrameMatches(run, "meadow3d_run.png", kLevelOnOpenGL);

  const auto counts = Counts(run);
  auto count = [&](const char* name) {
    const auto it = counts.find(name);
    return it == counts.end() ? 0ull : it->second;
  };
  // Skinned and drawn every frame in the level (from frame 30 on); one view
  // a frame from the title on, none while the splash plays.
  EXPECT_GE(count("SkinningJobs"), 60u);
  EXPECT_GE(count("ModelDraws"), 60u);
  EXPECT_GE(count("ViewsDrawn"), static_cast<unsigned long long>(kRunFrames - 24));
  // The level's world drew in the same frames: the sun's shadow maps, the
  // landscape's pieces, the pond, the bank and the scenery crates.
  for (const char* name : {"ShadowMaps", "LandscapePieces", "WaterDraws", "VolumeBodyDraws", "SceneryDraws"})
    EXPECT_GT(count(name), 0u) << name;
  // The walker's cape is a cloth part: stepped while the walker is drawn.
  EXPECT_GT(count("ClothSteps"), 0u);
  // The splash played until the skip.
  EXPECT_GT(count("MovieFramesDecoded"), 0u);
  EXPECT_GT(count("MovieFramesShown"), 0u);

  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(run.Wav(), samples, rate));
  EXPECT_GT(PeakLevel(samples), 0.01f) << "the mix is silent";
}

// The level's first picture is the level as it is played. 3, seen in the
// frame after its press, loads the level inside that frame's advance, so the
// frame draws it before its first own advance: through the camera the frame
// began with, without the walker and the crates. A run shows the frame
// before its last: runs ending two and three frames after the press show the
// loading frame (still the title, or the level as played) and the next one
// (the level as played: its camera behind the walker, the walker and the
// crates). So too when the player comes back after leaving the level.
TEST(Meadow3DRun, TheLevelsFirstPictureIsTheLevelAsItIsPlayed) {
  struct Case {
    const char* what;
    std::string script;
    int pressFrame;
    // The lamp's flicker goes on from the first visit, so a second one is lit otherwise.
    const char* golden;
  } cases[] = {
      {"the first visit", std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n", 28, "meadow3d_first.png"},
      {"a visit after leaving", kLeaveScript + "84 key 3 down\n86 key 3 up\n", 84, "meadow3d_revisit_first.png"},
  };
  for (const Case& c : cases) {
    GameRun loading(KIT_DATA_DIR), first(KIT_DATA_DIR);
    GameRun* runs[2] = {&loading, &first};
    for (int i = 0; i < 2; ++i) {
      runs[i]->WriteInput(c.script);
      ASSERT_TRUE(runs[i]->Start({"--TestFrames", std::to_string(c.pressFrame + 3 + i), "--TestFixedStep",
                                  "--TestInput", runs[i]->Input().string(), "--TestSaveFrame",
                                  runs[i]->Frame().string()}));
    }
    for (GameRun* run : runs) {
      ASSERT_EQ(run->Wait(600), 0) << run->Report();
      ExpectCleanRun(*run);
    }
    std::string notTitle, notLevel, why;
    EXPECT_TRUE(FrameMatches(loading, "quillmoor_title.png", {}, &notTitle) ||
                FrameMatches(loading, c.golden, kLevelOnOpenGL, &notLevel))
        << c.what << ": the loading frame shows neither the title (" << notTitle << ") nor the level as played ("
        << notLevel << ")";
    EXPECT_TRUE(FrameMatches(first, c.golden, kLevelOnOpenGL, &why)) << c.what << ": " << why;
  }
}

// Two players on one machine: each half of the screen is one player's view,
// so every frame after the join draws two views, and the two halves differ.
TEST(Meadow3DRun, ASecondPlayerOnThePadSplitsTheScreen) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kSplitScript, kSplitFrames);
  ExpectFrameMatches(run, "meadow3d_split.png", kSplitOnOpenGL);
  const auto counts = Counts(run);
  const auto views = counts.find("ViewsDrawn");
  ASSERT_NE(views, counts.end());
  // Two views a frame once player 2 has joined.
  EXPECT_GE(views->second, static_cast<unsigned long long>(kSplitFrames - 24 + (kSplitFrames - kJoinFrame - 2)));

  std::vector<uint8_t> frame;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h));
  const std::vector<uint8_t> top(frame.begin(), frame.begin() + frame.size() / 2);
  const std::vector<uint8_t> bottom(frame.begin() + frame.size() / 2, frame.end());
  EXPECT_GT(CompareImages(top, w, h / 2, bottom, w, h / 2, kTolerance).differing, size_t(200))
      << "the two players' views look alike";
}

// While paused nothing moves: two runs stopped 20 frames apart in the pause
// show the same frame (the paused notice, in letters, and the way on and out
// over the level), while 20 frames of running change it.
TEST(Meadow3DRun, ThePauseStandsTheLevelStill) {
  const std::string script = std::string(kSkipSplash) +
                             "28 key 3 down\n30 key 3 up\n"
                             "38 key W down\n58 key W up\n"
                             "60 key P down\n62 key P up\n";
  GameRun early(KIT_DATA_DIR), late(KIT_DATA_DIR), running(KIT_DATA_DIR);
  const int frames[3] = {70, 90, 50};
  GameRun* runs[3] = {&early, &late, &running};
  for (int i = 0; i < 3; ++i) {
    runs[i]->WriteInput(script);
    ASSERT_TRUE(runs[i]->Start({"--TestFrames", std::to_string(frames[i]), "--TestFixedStep", "--TestInput",
                                runs[i]->Input().string(), "--TestSaveFrame", runs[i]->Frame().string()}));
  }
  for (GameRun* run : runs) {
    ASSERT_EQ(run->Wait(600), 0) << run->Report();
    ExpectCleanRun(*run);
  }
  std::vector<uint8_t> a, b, c;
  UINT aw = 0, ah = 0, bw = 0, bh = 0, cw = 0, ch = 0;
  ASSERT_TRUE(d3d9ReadPNG(early.Frame().c_str(), a, aw, ah));
  ASSERT_TRUE(d3d9ReadPNG(late.Frame().c_str(), b, bw, bh));
  ASSERT_TRUE(d3d9ReadPNG(running.Frame().c_str(), c, cw, ch));
  ExpectFrameMatches(early, "meadow3d_paused.png", kLevelOnOpenGL);
  // A pixel or two may differ where the cape's cloth settles.
  EXPECT_LE(CompareImages(a, aw, ah, b, bw, bh, kTolerance).differing, size_t(aw) * ah / 1000);
  EXPECT_GT(CompareImages(c, cw, ch, a, aw, ah, kTolerance).differing, size_t(aw) * ah / 100)
      << "the walker running and the paused frame look alike";
}

// The level's snow and embers draw from the game's random sequence: a player's
// options file that has gathered lines (the game adds its GameUUID on the
// first run, the device choice may be there) must not move a flake, so the
// frame at a step is the level's alone, on either device.
TEST(Meadow3DRun, TheFrameDoesNotDependOnTheOptionsFile) {
  const std::string script = std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n";
  GameRun shipped(KIT_DATA_DIR), gathered(KIT_DATA_DIR);
  std::ofstream(gathered.Work() / "options.txt", std::ios::app)
      << "GameUUID: 0123456789abcdef0123456789abcdef\r\nGraphicsDevice: software\r\nZoom: 1\r\n";
  GameRun* runs[2] = {&shipped, &gathered};
  for (GameRun* run : runs) {
    run->WriteInput(script);
    ASSERT_TRUE(run->Start({"--TestFrames", "60", "--TestFixedStep", "--TestInput", run->Input().string(),
                            "--TestSaveFrame", run->Frame().string()}));
  }
  for (GameRun* run : runs) {
    ASSERT_EQ(run->Wait(600), 0) << run->Report();
    ExpectCleanRun(*run);
  }
  ExpectSameFrames(shipped, gathered, "the frame moved with the options file's lines");
}

// A fixed-step run is the same on a slow machine: the same run with every
// frame 30 ms late (the level's loading, the walker's run, its clocks and
// timers all fall behind the real clock) logs the same steps and ends on the
// same frame, bit for bit.
TEST(Meadow3DRun, ASlowMachineStepsTheSameFramesAsAFastOne) {
  GameRun fast(KIT_DATA_DIR), slow(KIT_DATA_DIR);
  GameRun* runs[2] = {&fast, &slow};
  for (GameRun* run : runs) {
    run->WriteInput(kRunScript);
    std::vector<std::string> args{"--TestFrames", "80", "--TestFixedStep", "--TestInput", run->Input().string(),
                                  "--TestSaveFrame", run->Frame().string()};
    if (run == &slow) args.insert(args.end(), {"--TestFrameDelay", "30"});
    ASSERT_TRUE(run->Start(args));
  }
  for (GameRun* run : runs) {
    ASSERT_EQ(run->Wait(600), 0) << run->Report();
    ExpectCleanRun(*run);
  }
  // The frames' and the audio device's real times are the only wall-clock
  // readings the log holds; the movie's thread decodes ahead as fast as it
  // can (the frames it shows are in the log and the picture).
  auto steps = [](const GameRun& run) {
    std::vector<std::string> kept;
    for (const std::string& line : run.Steps())
      if (line.rfind("TestRun::Frame ", 0) != 0 && line.rfind("TestRun::Audio ", 0) != 0 &&
          line.rfind("Count MovieFramesDecoded ", 0) != 0)
        kept.push_back(line);
    return kept;
  };
  const std::vector<std::string> a = steps(fast), b = steps(slow);
  EXPECT_GT(a.size(), 1000u);
  size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  EXPECT_TRUE(a == b) << "the step logs part at line " << first << ": \"" << (first < a.size() ? a[first] : "(end)")
                      << "\" against \"" << (first < b.size() ? b[first] : "(end)") << "\"";
  ExpectSameFrames(fast, slow, "the slow run's frame differs");
}

// The pause stands the level still and Q leaves it: everything it made is
// unloaded and the title shows again as at the start.
TEST(Meadow3DRun, LeavingFromThePauseGoesBackToTheTitle) {
  GameRun run(KIT_DATA_DIR);
  RunGame(run, kLeaveScript, kLeaveFrames);
  ExpectFrameMatches(run, "quillmoor_title.png");
  EXPECT_TRUE(run.StepsStartingWith("Count SkinningJobs").size() == 1) << "the level never ran";
}
