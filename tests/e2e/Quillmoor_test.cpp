// The game as a player meets it, run headless from the built content pack:
// the title, two seconds of running right into the crates, a pause, a save,
// and a second run that starts where the save left off. Frames are compared
// with the images in tests/e2e/golden (set KEEP_GAME_RUN=1 to keep a run's
// folder and its frame when one needs renewing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/overlay_fixture.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/WaveBackend.h"
#include "tests/support/WaveOnset.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(KIT_SOURCE_DIR) / "tests/e2e/golden";
// Two frames differ where a channel differs by more than this.
constexpr int kTolerance = 24;

// The splash is skipped and the title is up from frame 24; Enter starts,
// Right is held for two seconds (the player reaches the crates), P pauses and
// resumes, S saves.
const std::string kPlayScript = std::string(kSkipSplash) +
                                "28 key Enter down\n30 key Enter up\n"
                                "34 key Right down\n154 key Right up\n"
                                "159 key P down\n161 key P up\n"
                                "169 key P down\n171 key P up\n"
                                "174 key S down\n176 key S up\n";
constexpr int kPlayFrames = 170 + kSplashFrames;
constexpr int kShortFrames = 30 + kSplashFrames;
// The run reaches the first crate at about frame 100; sparks live 0.5 s.
constexpr int kSparkFrames = 92 + kSplashFrames;

// Pixels of the spark's pale yellow (255, 240, 180) blended over the dark
// sky: green at least 85% and blue half to 85% of a red of 40 or more. The
// crates' brown has less green, the HUD's white too much blue.
size_t SparkPixels(const std::vector<uint8_t>& rgba, UINT width, UINT x0, UINT y0, UINT x1, UINT y1) {
  size_t n = 0;
  for (UINT y = y0; y < y1; ++y)
    for (UINT x = x0; x < x1; ++x) {
      const uint8_t* p = &rgba[4 * (size_t(y) * width + x)];
      const int r = p[0], g = p[1], b = p[2];
      n += r >= 40 && g * 100 >= 85 * r && b * 100 >= 50 * r && b * 100 <= 85 * r;
    }
  return n;
}

// Where the pixels of one colour lie in rows [top, bottom) of a frame.
struct ColourSpan {
  size_t pixels = 0;
  UINT left = ~0u, right = 0;  // the first and last columns holding any
};

template <class Match>
ColourSpan FindColour(const std::vector<uint8_t>& rgba, UINT width, UINT top, UINT bottom, Match match) {
  ColourSpan span;
  for (UINT y = top; y < bottom; ++y)
    for (UINT x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[4 * (size_t(y) * width + x)];
      if (match(p[0], p[1], p[2])) {
        ++span.pixels;
        span.left = std::min(span.left, x);
        span.right = std::max(span.right, x);
      }
    }
  return span;
}

// The player's blue (blue well over red and green): nothing else in the 2D
// level is blue (the sky is black, the ground green and brown, the crates
// brown, the HUD white).
ColourSpan FindBlue(const std::vector<uint8_t>& rgba, UINT width, UINT height) {
  return FindColour(rgba, width, 0, height, [](int r, int g, int b) { return b >= 120 && b >= r + 60 && b >= g + 40; });
}

// Frame start times from the step log, in seconds since the audio device
// began opening; the frame in which the one sound effect started.
struct FrameLog {
  std::vector<double> times;
  int soundFrame = -1;
  int soundStarts = 0;
};

FrameLog ReadFrameLog(const GameRun& run) {
  FrameLog log;
  for (const std::string& line : run.Steps()) {
    unsigned frame = 0;
    unsigned long long us = 0;
    if (std::sscanf(line.c_str(), "TestRun::Frame %u %llu", &frame, &us) == 2) log.times.push_back(us / 1e6);
    if (line == "SoundPool::Play") {
      ++log.soundStarts;
      log.soundFrame = int(log.times.size()) - 1;
    }
  }
  return log;
}

// The save files the run left under its home folder.
std::vector<fs::path> SaveFiles(const GameRun& run) {
  std::vector<fs::path> files;
  const fs::path saves = run.Home() / ".local/share/Saved Games";
  if (fs::exists(saves))
    for (const auto& e : fs::recursive_directory_iterator(saves))
      if (e.is_regular_file() && e.file_size() > 0) files.push_back(e.path());
  return files;
}

// The saved player's x, read from the stored record the game tagged with its
// name (the position follows the level name's 32 bytes); NaN without one.
float SavedX(const GameRun& run) {
  const std::vector<fs::path> files = SaveFiles(run);
  if (files.size() != 1) return std::nanf("");
  std::ifstream in(files[0], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t tag = bytes.find(std::string("Quillmoor", 10));
  float x = std::nanf("");
  if (tag != std::string::npos && tag + 36 <= bytes.size()) std::memcpy(&x, bytes.data() + tag + 32, 4);
  return x;
}

// A run whose window has this shape (the data folder's own settings give
// way), and its start: the input for that many fixed steps, the last frame
// saved.
std::unique_ptr<GameRun> ShapedRun(int width, int height) {
  auto run = std::make_unique<GameRun>(KIT_DATA_DIR);
  fs::remove(run->Work() / "config.xml");
  run->WriteConfigIfMissing(width, height);
  return run;
}

bool StartFramed(GameRun& run, const std::string& input, int frames) {
  run.WriteInput(input);
  return run.Start({"--TestFrames", std::to_string(frames), "--TestFixedStep", "--TestInput", run.Input().string(),
                    "--TestSaveFrame", run.Frame().string()});
}

// The end of such a run, clean, and its frame, which has the run's shape.
void ReadShapedFrame(GameRun& run, int width, int height, std::vector<uint8_t>& frame) {
  ASSERT_EQ(run.Wait(600), 0) << run.Report();
  ExpectCleanRun(run);
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) << "no frame saved";
  ASSERT_EQ(w, UINT(width));
  ASSERT_EQ(h, UINT(height));
}

// The run's module overlay written again from the sources of the modules the
// content pack lists, with extra appended to the game module. The overlay
// then holds the modules alone, enough for the 2D title and play.
void AppendToGameModule(GameRun& run, const std::string& extra) {
  const fs::path data = fs::path(KIT_SOURCE_DIR) / "data";
  std::ifstream manifest(data / "quillmoor.pack");
  std::vector<std::pair<std::string, std::string>> modules;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    std::string kind, name, source;
    if (!(words >> kind >> name >> source) || kind != "lua") continue;
    modules.emplace_back(name, GameRun::ReadText(data / source) + (name == "_quillmoorModule" ? extra : ""));
  }
  ASSERT_FALSE(modules.empty());
  WriteModuleOverlay((run.Work() / "_Win32/production/quillmoor").string(), modules);
}

}  // namespace

// Left is held from frame 34 to frame 124, then the position is saved. With
// a fixed step that is 1.5 s of play; on the real clock the frames come at
// the display's refresh (60 Hz headless), and the game's speed in units a
// second of the wall clock must match the fixed-step run's within 10%
// (frames that come faster than 10 ms apart would run the game fast).
TEST(QuillmoorRun, OnTheRealClockThePlayerRunsAsFastAsWithTheFixedStep) {
  const std::string script = std::string(kSkipSplash) +
                             "28 key Enter down\n30 key Enter up\n34 key Left down\n124 key Left up\n"
                             "130 key S down\n132 key S up\n";
  constexpr int kFrames = 140 + kSplashFrames;
  GameRun fixed(KIT_DATA_DIR), real(KIT_DATA_DIR);
  fixed.WriteInput(script);
  real.WriteInput(script);
  ASSERT_EQ(fixed.Run({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestInput",
                       fixed.Input().string()},
                      600),
            0)
      << fixed.Report();
  ASSERT_EQ(real.Run({"--TestFrames", std::to_string(kFrames), "--TestInput", real.Input().string()}, 600), 0)
      << real.Report();
  const float start = -2;  // the player's first place in the level
  const float fixedRun = start - SavedX(fixed), realRun = start - SavedX(real);
  ASSERT_GT(fixedRun, 4.0f) << "the fixed-step player did not run left (" << SaveFiles(fixed).size()
                            << " save files, saved x " << SavedX(fixed) << ")";
  const FrameLog log = ReadFrameLog(real);
  ASSERT_EQ(log.times.size(), size_t(kFrames));
  // Wall time between the press and the release, each frame counted up to
  // the game's longest step (50 ms), so that a loaded machine's slow frames
  // do not count as lost speed.
  double held = 0;
  for (int f = 35; f <= 124; ++f) held += std::min(log.times[f] - log.times[f - 1], 0.05);
  const double fixedSpeed = fixedRun / 1.5, realSpeed = realRun / held;
  EXPECT_NEAR(realSpeed / fixedSpeed, 1.0, 0.1)
      << "real clock: " << realRun << " units in " << held << " s; fixed step: " << fixedRun << " units in 1.5 s";
}

TEST(QuillmoorRun, PlayPauseSaveThenTheNextRunStartsWhereTheSaveLeftOff) {
  GameRun play(KIT_DATA_DIR);
  play.WriteInput(kPlayScript);
  ASSERT_EQ(play.Run({"--TestFrames", std::to_string(kPlayFrames), "--TestFixedStep", "--TestInput",
                      play.Input().string(), "--TestSaveFrame", play.Frame().string(), "--TestMix",
                      play.SteppedMix().string()},
                     600),
            0)
      << play.Report();
  ExpectCleanRun(play);
  ExpectFrameMatches(play, "quillmoor_play.png");

  // The player ran into the crates once: one bump, heard over the music in
  // the mix from its frame's place (the mix is made 1/60 s a frame).
  const FrameLog log = ReadFrameLog(play);
  ASSERT_EQ(log.times.size(), size_t(kPlayFrames));
  EXPECT_EQ(log.soundStarts, 1);
  ASSERT_GT(log.soundFrame, 20 + kSplashFrames);
  ASSERT_LT(log.soundFrame + 1, kPlayFrames);
  std::vector<float> samples;
  uint32_t rate = 0;
  ASSERT_TRUE(ReadWaveFirstChannel(play.SteppedMix(), samples, rate));
  EXPECT_GT(PeakLevel(samples), 0.01f) << "the mix is silent";
  const double frameStart = log.soundFrame / 60.0, frameEnd = (log.soundFrame + 1) / 60.0;
  const WaveOnset bump = FindRiseAfter(samples, rate, frameStart - 0.1, 3.0);
  ASSERT_TRUE(bump.found);
  EXPECT_GE(bump.seconds, frameStart - 0.005) << "bump frame " << log.soundFrame;
  EXPECT_LE(bump.seconds, frameEnd + 0.005) << "bump frame " << log.soundFrame;

  const std::vector<fs::path> saves = SaveFiles(play);
  ASSERT_EQ(saves.size(), 1u);

  // A fresh start shows the title with the player at the level's start; a
  // start with the save shows the player where it was saved. The two share
  // nothing (each has its own folder and home), so they run side by side.
  GameRun fresh(KIT_DATA_DIR), resumed(KIT_DATA_DIR);
  fs::copy(play.Home() / ".local", resumed.Home() / ".local", fs::copy_options::recursive);
  fresh.WriteInput(kSkipSplash);
  resumed.WriteInput(kSkipSplash);
  ASSERT_TRUE(fresh.Start({"--TestFrames", std::to_string(kShortFrames), "--TestFixedStep", "--TestInput",
                           fresh.Input().string(), "--TestSaveFrame", fresh.Frame().string()}));
  ASSERT_TRUE(resumed.Start({"--TestFrames", std::to_string(kShortFrames), "--TestFixedStep", "--TestInput",
                             resumed.Input().string(), "--TestSaveFrame", resumed.Frame().string()}));
  const int freshStatus = fresh.Wait(600), resumedStatus = resumed.Wait(600);
  ASSERT_EQ(freshStatus, 0) << fresh.Report();
  ASSERT_EQ(resumedStatus, 0) << resumed.Report();
  ExpectCleanRun(fresh);
  ExpectCleanRun(resumed);
  ExpectFrameMatches(fresh, "quillmoor_title.png");
  ExpectFrameMatches(resumed, "quillmoor_resumed.png");
  std::vector<uint8_t> a, b;
  UINT aw = 0, ah = 0, bw = 0, bh = 0;
  ASSERT_TRUE(d3d9ReadPNG(fresh.Frame().c_str(), a, aw, ah));
  ASSERT_TRUE(d3d9ReadPNG(resumed.Frame().c_str(), b, bw, bh));
  EXPECT_GT(CompareImages(a, aw, ah, b, bw, bh, kTolerance).differing, size_t(200))
      << "the saved position does not show";
}

// Just after the first hit, sparks fly up from where the player meets the
// crate: the camera keeps the player at the screen's centre, on the ground.
TEST(QuillmoorRun, SparksShowWhereThePlayerHitsACrate) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput(std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n34 key Right down\n");
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(kSparkFrames), "--TestFixedStep", "--TestInput",
                     run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                    600),
            0)
      << run.Report();
  ExpectCleanRun(run);
  std::vector<uint8_t> frame;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) << "no frame saved";
  ASSERT_EQ(w, 640u);
  ASSERT_EQ(h, 360u);
  EXPECT_GE(SparkPixels(frame, w, 260, 200, 420, 300), size_t(20))
      << "no sparks near the player (KEEP_GAME_RUN=1 keeps " << run.Frame() << ")";
  // The same place in the golden frame, long after the sparks died, has none.
  std::vector<uint8_t> later;
  ASSERT_TRUE(d3d9ReadPNG((kGolden / "quillmoor_play.png").c_str(), later, w, h));
  EXPECT_EQ(SparkPixels(later, w, 260, 200, 420, 300), size_t(0));
}

// Held against either wall the player stays in view, at the screen's edge:
// the camera stops where the view's edge meets the wall, whatever the
// window's shape (the view is 8 units high and as wide as the shape makes
// it). The right wall lies past the crates, which the player jumps.
TEST(QuillmoorRun, AtEitherWallThePlayerShowsAtTheScreensEdge) {
  const std::string start = std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n";
  std::string toTheRight = start + "34 key Right down\n";
  for (int f = 60; f < 400; f += 12)
    toTheRight += std::to_string(f) + " key Space down\n" + std::to_string(f + 2) + " key Space up\n";
  const struct {
    const char* what;
    int width, height;
    bool right;
  } cases[] = {
      {"16:9, the left wall", 640, 360, false},
      {"16:9, the right wall", 640, 360, true},
      {"4:3, the left wall", 480, 360, false},
      {"3:1, the right wall", 960, 320, true},
  };
  // The runs share nothing, so they run side by side.
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(ShapedRun(c.width, c.height));
    ASSERT_TRUE(StartFramed(*runs.back(), c.right ? toTheRight : start + "34 key Left down\n", 444));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    std::vector<uint8_t> frame;
    ASSERT_NO_FATAL_FAILURE(ReadShapedFrame(run, cases[i].width, cases[i].height, frame));
    const UINT w = UINT(cases[i].width), h = UINT(cases[i].height);
    // The player is 0.9 of the view's 8 units high; its blue fills about
    // two fifths of that square (the disc's outline and face are dark).
    const double side = 0.9 / 8 * h;
    const ColourSpan blue = FindBlue(frame, w, h);
    const std::string where = "the player's blue: " + std::to_string(blue.pixels) + " pixels, columns " +
                              std::to_string(blue.left) + " to " + std::to_string(blue.right) +
                              " (KEEP_GAME_RUN=1 keeps " + run.Frame().string() + ")";
    EXPECT_GT(double(blue.pixels), 0.25 * side * side) << where;
    if (cases[i].right)
      EXPECT_GT(double(blue.right), w - 1 - side / 4) << "not at the right edge; " << where;
    else
      EXPECT_LT(double(blue.left), side / 4) << "not at the left edge; " << where;
  }
}

// The HUD's texts keep inside the screen whatever its shape. At 4:3 the hit
// count is as wide, for the screen's height, as at 16:9 (no letter lost) and
// clear of the left edge; the title's line naming a missing file (here the
// 3D level's overlay) breaks before it reaches either side.
TEST(QuillmoorRun, TheHudKeepsInsideA4To3Screen) {
  const std::string play = std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n";
  const std::string meadow = std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n";
  const struct {
    const char* what;
    int width, height;
    const std::string& input;
  } cases[] = {
      {"16:9, the hit count", 640, 360, play},
      {"4:3, the hit count", 640, 480, play},
      {"4:3, the missing file", 640, 480, meadow},
  };
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(ShapedRun(c.width, c.height));
    GameRun& run = *runs.back();
    if (&c.input == &meadow) {
      ASSERT_TRUE(fs::remove(run.Work() / "_Win32/production/levels/q02_m/q02_meadow.ovl"));
    }
    ASSERT_TRUE(StartFramed(run, c.input, 40 + kSplashFrames));
  }
  // The texts' white in the top quarter, over the black sky (the title
  // itself stands lower).
  ColourSpan text[3];
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    std::vector<uint8_t> frame;
    ASSERT_NO_FATAL_FAILURE(ReadShapedFrame(run, cases[i].width, cases[i].height, frame));
    const UINT w = UINT(cases[i].width), h = UINT(cases[i].height);
    text[i] = FindColour(frame, w, 0, h / 4, [](int r, int g, int b) {
      return std::min({r, g, b}) >= 150 && std::max({r, g, b}) - std::min({r, g, b}) <= 40;
    });
    ASSERT_GT(text[i].pixels, 50u) << "no text (KEEP_GAME_RUN=1 keeps " << run.Frame() << ")";
  }
  const auto columns = [&](size_t i) {
    return std::string(cases[i].what) + ": columns " + std::to_string(text[i].left) + " to " +
           std::to_string(text[i].right);
  };
  const double wide = text[0].right - text[0].left, narrow = text[1].right - text[1].left;
  EXPECT_GE(text[1].left, 4u) << "cut at the left edge; " << columns(1);
  EXPECT_NEAR(narrow, wide * 480 / 360, 4) << columns(0) << "; " << columns(1);
  EXPECT_GE(text[2].left, 4u) << "cut at the left edge; " << columns(2);
  EXPECT_LE(text[2].right, 640u - 5) << "cut at the right edge; " << columns(2);
}

// Q at the title quits: the run ends in order within a few frames of the
// press, long before its frame limit.
TEST(QuillmoorRun, QAtTheTitleQuits) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput(std::string(kSkipSplash) + "28 key Q down\n30 key Q up\n");
  ASSERT_EQ(run.Run({"--TestFrames", "200", "--TestFixedStep", "--TestInput", run.Input().string()}, 600), 0)
      << run.Report();
  ExpectCleanRun(run);
  EXPECT_LT(run.StepsStartingWith("TestRun::Frame ").size(), size_t(40)) << "the game ran on after Q at the title";
  EXPECT_FALSE(run.StepsStartingWith("fApplication::Shutdown").empty());
}

// A script that asks for a level while the game closes: its shutdown phase
// loads the level again and leaves a finaliser, run by the collection of the
// level's tear-down, that makes a shared world and a level in it (an error,
// reported, when it gets one); a last finaliser makes a body as the scripts
// close. The level is refused, and Q at the title still ends the run in
// order, with no sanitizer report.
TEST(QuillmoorRun, ALevelAskedForWhileTheGameClosesLeavesNoWorldInUse) {
  GameRun run(KIT_DATA_DIR);
  AppendToGameModule(run, R"lua(
local phase = Quillmoor.GameShutdown
Quillmoor.GameShutdown = function(...)
  phase(...)
  pcall(Load2D)
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    pcall(VelmarshLib.InitSharedPhyWorld)
    local _, made = pcall(VelmarshLib.Create, level.kName, "", 1)
    assert(not made, "a level was made while the game closed")
  end
end
KeptAtClose = newproxy(true)
getmetatable(KeptAtClose).__gc = function() local b = physics.CreateBody(false) if b then b:MakeCircle(1) end end
)lua");
  run.WriteInput(std::string(kSkipSplash) + "28 key Q down\n30 key Q up\n");
  ASSERT_EQ(run.Run({"--TestFrames", "200", "--TestFixedStep", "--TestInput", run.Input().string()}, 600), 0)
      << run.Report();
  ExpectCleanRun(run);
  EXPECT_EQ(run.Errors().find("a level was made while the game closed"), std::string::npos) << run.Report();
}

// Q at the pause leaves the level: the title shows again as at the start,
// the player back at the level's start and the crates where they stood.
TEST(QuillmoorRun, QAtThePauseGoesBackToTheTitle) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput(std::string(kSkipSplash) +
                 "28 key Enter down\n30 key Enter up\n34 key Right down\n124 key Right up\n"
                 "130 key P down\n132 key P up\n140 key Q down\n142 key Q up\n");
  ASSERT_EQ(run.Run({"--TestFrames", std::to_string(150 + kSplashFrames), "--TestFixedStep", "--TestInput",
                     run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                    600),
            0)
      << run.Report();
  ExpectCleanRun(run);
  ExpectFrameMatches(run, "quillmoor_title.png");
}

// Keys pressed and let go within one frame still count: a tap of Escape skips
// the splash and a tap of Q at the title quits, as the held keys above do.
TEST(QuillmoorRun, TapsShorterThanAFrameCount) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput("20 key Escape down\n20 key Escape up\n28 key Q down\n28 key Q up\n");
  ASSERT_EQ(run.Run({"--TestFrames", "200", "--TestFixedStep", "--TestInput", run.Input().string()}, 600), 0)
      << run.Report();
  ExpectCleanRun(run);
  EXPECT_LT(run.StepsStartingWith("TestRun::Frame ").size(), size_t(40)) << "a tap was lost";
}
