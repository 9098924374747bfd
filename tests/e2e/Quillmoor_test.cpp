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
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/WaveBackend.h"
#include "tests/support/WaveOnset.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/packwriter/Manifest.h"
#include "tools/packwriter/Pack.h"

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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The run's copy of the game's own overlay, built from data/quillmoor.pack
// as the build builds it, with the game module's source changed by edit:
// what one of the game's scripts may do.
void RewriteGameModule(GameRun& run, const std::function<void(std::string&)>& edit) {
  const fs::path sources = fs::path(KIT_SOURCE_DIR) / "data";
  packwriter::Manifest manifest;
  overlaywriter::Overlay pack;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest(ReadFile(sources / "quillmoor.pack"), (sources / "quillmoor.pack").string(),
                                        manifest, &error))
      << error;
  ASSERT_TRUE(packwriter::BuildPack(manifest, sources.string(), pack, &error)) << error;
  std::string module = ReadFile(sources / "scripts/_quillmoorModule.lua");
  edit(module);
  // The module's block: its definition's block, counted over the part's plain groups.
  bool replaced = false;
  for (overlaywriter::Part& part : pack.parts)
    for (const overlaywriter::Definition& d : part.definitions) {
      if (pack.symbols[d.symbol].name != "_quillmoorModule") continue;
      uint32_t block = d.block;
      for (overlaywriter::Group& group : part.plainGroups) {
        if (block < group.blocks.size()) {
          group.blocks[block].data = overlaywriter::LuaModuleBlock(module);
          replaced = true;
          break;
        }
        block -= uint32_t(group.blocks.size());
      }
    }
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(overlaywriter::Write(pack, (run.Work() / "_Win32/production/quillmoor").string(), &error)) << error;
}

// These lines in the title's start, after the 2D level has loaded.
void SpliceIntoTheTitlesStart(GameRun& run, const std::string& lines) {
  RewriteGameModule(run, [&](std::string& module) {
    const std::string begin = "local function Begin()\n  Load2D()\n";
    const size_t at = module.find(begin);
    ASSERT_NE(at, std::string::npos);
    module.insert(at + begin.size(), lines);
  });
}

// These lines at the end of the game module.
void AppendToGameModule(GameRun& run, const std::string& extra) {
  RewriteGameModule(run, [&](std::string& module) { module += extra; });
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

// The 2D level's overlay removed, emptied, cut at half, damaged in its
// header (no overlay's magic) or its tables, its landscape's definition
// lost, its collision's bounds (the 16 bytes at 512) without area or its
// polygon count (the word at 530) zeroed: the title stays over an empty sky
// (no player drawn) and names the file at its top, saying whether it is
// missing or damaged, and the log has a line naming the file and what is
// wrong (the file's reader's, or the level's where the reader had nothing
// to say). Enter starts nothing, 3 goes to the 3D level, its pause's Q comes
// back to the title (which tries the 2D level again, and says so again), and
// Q there quits in order. A damaged collision is reported as any damaged
// resource is: once a load.
TEST(QuillmoorRun, WithoutThe2DLevelsOverlayOrItsGroundTheTitleStaysAndSaysWhetherItIsMissingOrDamaged) {
  const auto rewrite = [](std::function<void(std::string&)> change) {
    return [change](const fs::path& file) {
      std::string bytes = ReadFile(file);
      change(bytes);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      return true;
    };
  };
  const auto fill = [&](size_t at, size_t count, char value) {
    return rewrite([=](std::string& bytes) {
      ASSERT_LE(at + count, bytes.size());
      bytes.replace(at, count, std::string(count, value));
    });
  };
  const char* const kNoArea = "its bounds hold no area";
  const char* const kNoPolygon = "it holds no polygon";
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> damage;
    bool there;         // the file is there (damaged), or missing
    const char* log;    // what the log's line on the file says is wrong
    const char* box;    // the collision's own report, once a load
  } cases[] = {
      {"removed", [](const fs::path& f) { return fs::remove(f); }, false, "cannot be opened", nullptr},
      {"emptied", rewrite([](std::string& bytes) { bytes.clear(); }), true, "shorter than its header", nullptr},
      {"cut at half", rewrite([](std::string& bytes) { bytes.resize(bytes.size() / 2); }), true,
       "part tables run past the end of their file", nullptr},
      {"128 bytes of 0xA5 at byte 336", fill(336, 128, char(0xA5)), true, "block alignment above 64 KiB", nullptr},
      {"the collision's bounds zeroed", fill(512, 16, 0), true, "no collision that could be used", kNoArea},
      {"64 zero bytes over the collision", fill(512, 64, 0), true, "no collision that could be used", kNoArea},
      {"the first 16 bytes zeroed", fill(0, 16, 0), true, "it is not an overlay", nullptr},
      {"the first 16 bytes 0xA5", fill(0, 16, char(0xA5)), true, "it is not an overlay", nullptr},
      {"4 zero bytes at 396 (the landscape's definition)", fill(396, 4, 0), true,
       "its landscape was given up", nullptr},
      {"4 zero bytes at 528 (the collision's polygon count)", fill(528, 4, 0), true,
       "no polygon of its collision makes a shape", kNoPolygon},
      {"16 zero bytes at 528", fill(528, 16, 0), true, "no polygon of its collision makes a shape", kNoPolygon},
  };
  const std::string input = std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n"
                            "36 key 3 down\n38 key 3 up\n50 key P down\n52 key P up\n"
                            "58 key Q down\n60 key Q up\n70 key Q down\n72 key Q up\n";
  constexpr int kFrames = 200;
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    GameRun& run = *runs.back();
    ASSERT_TRUE(c.damage(run.Work() / "_Win32/production/levels/q01_m/q01_meadow.ovl")) << c.what;
    ASSERT_FALSE(HasFatalFailure()) << c.what;
    ASSERT_TRUE(StartFramed(run, input, kFrames));
  }
  std::vector<uint8_t> golden;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG((kGolden / "quillmoor_title.png").c_str(), golden, w, h));
  ASSERT_GT(FindBlue(golden, w, h).pixels, 100u) << "the title's golden frame shows the player";
  const UINT heading = h * 17 / 200;  // the message's first line, above the file's name
  const auto rows = [&](const std::vector<uint8_t>& image, UINT to) {
    return std::vector<uint8_t>(image.begin(), image.begin() + size_t(to) * w * 4);
  };
  std::vector<std::vector<uint8_t>> frames(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    const int status = run.Wait(600);
    EXPECT_EQ(status, 0) << run.Report();
    if (status != 0) continue;
    ExpectCleanRun(run);
    EXPECT_LT(run.StepsStartingWith("TestRun::Frame ").size(), size_t(kFrames)) << "Q at the title did not quit";
    EXPECT_FALSE(run.StepsStartingWith("fApplication::Shutdown").empty());
    const std::map<std::string, unsigned long long> counts = WorkCounts(run);
    EXPECT_GT(counts.count("SkinningJobs") ? counts.at("SkinningJobs") : 0, 0u) << "the 3D level did not run";
    // A line of the log names the file (as the overlay's name or its path)
    // and what is wrong with it, once a load.
    const std::string errors = run.Errors();
    size_t lines = 0;
    for (size_t at = 0, end = 0; at < errors.size(); at = end + 1) {
      end = std::min(errors.find('\n', at), errors.size());
      const std::string line = errors.substr(at, end - at);
      lines += line.find("q01_meadow") != std::string::npos && line.find(cases[i].log) != std::string::npos;
    }
    EXPECT_EQ(lines, 2u) << "not one line a load naming the file and \"" << cases[i].log << "\" in:\n" << errors;
    size_t reports = 0;
    for (const std::string& box : run.StepsStartingWith("MessageBox ")) {
      EXPECT_NE(box.find("Hitcheck2D \"Q01"), std::string::npos) << box;
      if (cases[i].box) EXPECT_NE(box.find(cases[i].box), std::string::npos) << box;
      ++reports;
    }
    // At the title's start and back from the 3D level.
    EXPECT_EQ(reports, cases[i].box ? 2u : 0u);

    UINT fw = 0, fh = 0;
    ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frames[i], fw, fh));
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    EXPECT_EQ(FindBlue(frames[i], w, h).pixels, 0u) << "a player is drawn (KEEP_GAME_RUN=1 keeps " << run.Frame() << ")";
    EXPECT_GT(CompareImages(rows(frames[i], h / 6), w, h / 6, rows(golden, h / 6), w, h / 6, kTolerance).differing, 500u)
        << "no message at the top";
  }
  ASSERT_FALSE(HasFailure());
  // The message's first line: "Missing" for the file that is not there,
  // "Damaged" for every other.
  for (size_t i = 2; i < runs.size(); ++i)
    EXPECT_EQ(CompareImages(rows(frames[i], heading), w, heading, rows(frames[1], heading), w, heading, kTolerance)
                  .differing,
              0u)
        << cases[i].what << ": not the words of the emptied file's";
  EXPECT_GT(CompareImages(rows(frames[0], heading), w, heading, rows(frames[1], heading), w, heading, kTolerance)
                .differing,
            50u)
      << "the same words for a missing and a damaged file";
}

// A script that leaves another level current at the title (the game's own
// Unload2D, then a level's name given to VelmarshLib.Create): the title
// cannot make its level and says why at its top, with no player drawn; Enter
// starts nothing, nor does 3 (the 3D level says the same of itself, and puts
// nothing into that level), and Q still quits in order. When that level goes
// (the script destroys it a few frames on), the title makes its own again
// and the words go.
TEST(QuillmoorRun, AnotherLevelLeftCurrentAtTheTitleIsSaidAndEnterStartsNothing) {
  const auto foreign = [](const char* name) {
    return std::string("  pcall(Unload2D)\n  VelmarshLib.Create(\"") + name + "\", \"\")\n";
  };
  const std::string goesLater = R"lua(
local advance = Quillmoor.PlayerAdvance
local titleFrames = 0
Quillmoor.PlayerAdvance = function(dt, slot)
  if slot == 1 and Quillmoor.game.state == "title" then
    titleFrames = titleFrames + 1
    if titleFrames == 3 then VelmarshLib.Destroy() end
  end
  advance(dt, slot)
end
)lua";
  const std::string quit = "36 key Q down\n38 key Q up\n";
  const struct {
    const char* what;
    std::string level;  // the script's
    bool goes;          // the script destroys its level on the title's third frame
    std::string keys;   // before Q
  } cases[] = {
      {"the other level stays, Enter", "Q02_Meadow", false, "28 key Enter down\n30 key Enter up\n"},
      // Enter only where the level stays: where it went, Enter would rightly start play.
      {"the other level goes", "Q02_Meadow", true, ""},
      // The 2D level's own name: a level the 3D level's things cannot stand in.
      {"the other level stays, 3", "Q01_Meadow", false, "28 key 3 down\n30 key 3 up\n"},
  };
  constexpr int kFrames = 60 + kSplashFrames;
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    ASSERT_NO_FATAL_FAILURE(SpliceIntoTheTitlesStart(*runs.back(), foreign(c.level.c_str()))) << c.what;
    if (c.goes) ASSERT_NO_FATAL_FAILURE(AppendToGameModule(*runs.back(), goesLater));
    ASSERT_TRUE(StartFramed(*runs.back(), kSkipSplash + c.keys + quit, kFrames));
  }
  std::vector<uint8_t> golden;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG((kGolden / "quillmoor_title.png").c_str(), golden, w, h));
  const UINT top = h / 6;
  const auto rows = [&](const std::vector<uint8_t>& image) {
    return std::vector<uint8_t>(image.begin(), image.begin() + size_t(top) * w * 4);
  };
  std::vector<std::vector<uint8_t>> frames(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    const int status = run.Wait(600);
    EXPECT_EQ(status, 0) << run.Report();
    if (status != 0) continue;
    ExpectCleanRun(run);
    EXPECT_LT(run.StepsStartingWith("TestRun::Frame ").size(), size_t(kFrames)) << "Q at the title did not quit";
    // No walker: the 3D game did not start (the script's level may draw its
    // own ground).
    const std::map<std::string, unsigned long long> counts = WorkCounts(run);
    EXPECT_EQ(counts.count("SkinningJobs") ? counts.at("SkinningJobs") : 0, 0u) << "the 3D level ran";
    std::vector<uint8_t>& frame = frames[i];
    UINT fw = 0, fh = 0;
    ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, fw, fh));
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    const size_t differing = CompareImages(rows(frame), w, top, rows(golden), w, top, kTolerance).differing;
    const std::string kept = " (KEEP_GAME_RUN=1 keeps " + run.Frame().string() + ")";
    if (cases[i].goes) {
      EXPECT_EQ(differing, 0u) << "words at the top" << kept;
      EXPECT_GT(FindBlue(frame, w, h).pixels, 100u) << "no player drawn" << kept;
    } else {
      EXPECT_GT(differing, 500u) << "no words at the top" << kept;
      EXPECT_EQ(FindBlue(frame, w, h).pixels, 0u) << "a player is drawn" << kept;
    }
  }
  ASSERT_FALSE(HasFailure());
  // After 3 the words are the 3D level's, not the 2D level's the title's
  // retries each frame would say: the lines differ in one glyph.
  EXPECT_GT(CompareImages(rows(frames[2]), w, top, rows(frames[0]), w, top, kTolerance).differing, 10u)
      << "the same words after 3 as after Enter";
}

// A script of the game that unloads the 2D level with the game's own
// Unload2D under the title (at once, or in a finaliser), loads and unloads
// it in any order, or a finaliser that destroys the level while the title
// loads it again: the title loads the level again, in the next frame when
// need be, and the title's frame is the one of a run left alone (one player,
// three crates).
TEST(QuillmoorRun, TheTitleLoadsTheLevelAgainAfterAScriptUnloadedOrDestroyedIt) {
  const struct {
    const char* what;
    std::string lines;
  } cases[] = {
      {"Unload2D before the title's recovery", "  Unload2D()\n"},
      {"loads and unloads in any order", "  Load2D()\n  Unload2D()\n  Unload2D()\n  Load2D()\n  Load2D()\n"},
      {"Unload2D in a finaliser",
       "  local p = newproxy(true)\n"
       "  getmetatable(p).__gc = function() Unload2D() end\n"
       "  p = nil\n"
       "  collectgarbage()\n"},
      {"the level destroyed in a finaliser while the title loads it again",
       "  VelmarshLib.Destroy()\n"
       "  local create = VelmarshLib.Create\n"
       "  VelmarshLib.Create = function(...)\n"
       "    VelmarshLib.Create = create\n"
       "    local made, missing, damaged = create(...)\n"
       "    local p = newproxy(true)\n"
       "    getmetatable(p).__gc = function() VelmarshLib.Destroy() end\n"
       "    p = nil\n"
       "    collectgarbage()\n"
       "    return made, missing, damaged\n"
       "  end\n"},
  };
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    ASSERT_NO_FATAL_FAILURE(SpliceIntoTheTitlesStart(*runs.back(), c.lines)) << c.what;
    ASSERT_TRUE(StartFramed(*runs.back(), kSkipSplash, kShortFrames));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    const int status = run.Wait(600);
    EXPECT_EQ(status, 0) << run.Report();
    if (status != 0) continue;
    ExpectCleanRun(run);
    ExpectFrameMatches(run, "quillmoor_title.png");
  }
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

// A pause taken while running, Right let go while paused: after the resume
// the player stands, as it does when Right is let go in play at the frame
// the pause came. Both runs save a little later; their players stand at one
// place. The world steps every other frame, so the pause comes at either.
TEST(QuillmoorRun, AfterAResumeThePlayerMovesOnlyAsTheKeysHeldThenSay) {
  const std::string start = std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n34 key Right down\n";
  const std::string save = "100 key S down\n102 key S up\n";
  struct Pair {
    int frame;  // of the pause, or of the release in play
    GameRun released{KIT_DATA_DIR}, paused{KIT_DATA_DIR};
  } pairs[2];
  pairs[0].frame = 70, pairs[1].frame = 71;
  for (Pair& p : pairs) {
    const std::string at = std::to_string(p.frame);
    p.released.WriteInput(start + at + " key Right up\n" + save);
    p.paused.WriteInput(start + at + " key P down\n" + at + " key P up\n80 key Right up\n90 key P down\n92 key P up\n" +
                        save);
    for (GameRun* run : {&p.released, &p.paused})
      ASSERT_TRUE(run->Start({"--TestFrames", std::to_string(110 + kSplashFrames), "--TestFixedStep", "--TestInput",
                              run->Input().string()}));
  }
  for (Pair& p : pairs) {
    SCOPED_TRACE(p.frame);
    for (GameRun* run : {&p.released, &p.paused}) {
      ASSERT_EQ(run->Wait(600), 0) << run->Report();
      ExpectCleanRun(*run);
    }
    const float first = -2;  // the player's first place in the level
    ASSERT_GT(SavedX(p.released) - first, 1.0f) << "the player did not run right";
    EXPECT_NEAR(SavedX(p.paused), SavedX(p.released), 0.01f) << "the player slid after the resume";
  }
}

// The same pause, taken with P, Escape or the pad's Start, Right let go while
// paused: from the last frame drawn while paused through the frames after the
// resume the player's sprite stands at one place (while the world runs, its
// drawn place is smoothed a physics step behind the body). The module reports
// the sprite's place each frame of play and pause.
TEST(QuillmoorRun, AfterAResumeThePlayerIsDrawnWhereThePauseShowedIt) {
  const std::string start = std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n34 key Right down\n";
  const struct {
    const char* way;  // the pause's input, held for two frames
    int frame;        // of the pause: the world steps every other frame
  } cases[] = {{"key P", 70}, {"key Escape", 71}, {"pad 0 button Start", 71}};
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    GameRun& run = *runs.back();
    ASSERT_NO_FATAL_FAILURE(AppendToGameModule(run, R"lua(
local makeSprite = level.Sprite
local shown
level.Sprite = function(kind, name, ...)
  local made = makeSprite(kind, name, ...)
  if name == "player" then shown = made end
  return made
end
local advance = Quillmoor.PlayerAdvance
Quillmoor.PlayerAdvance = function(dt, slot)
  advance(dt, slot)
  if shown and (game.state == "play" or game.state == "paused") then
    LuaLib.OutputDebugString(string.format("drawn %s %.5f\n", game.state, (shown:GetPosition())))
  end
end
)lua"));
    const std::string way = c.way, down = " " + way + " down\n", up = " " + way + " up\n";
    run.WriteInput(start + std::to_string(c.frame) + down + std::to_string(c.frame + 2) + up +
                   "80 key Right up\n90" + down + "92" + up);
    ASSERT_TRUE(run.Start({"--TestFrames", std::to_string(100 + kSplashFrames), "--TestFixedStep", "--TestInput",
                           run.Input().string()}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].way);
    GameRun& run = *runs[i];
    ASSERT_EQ(run.Wait(600), 0) << run.Report();
    ExpectCleanRun(run);
    // The drawn x of each frame, and where the resume came.
    std::vector<double> xs;
    size_t pause = 0, paused = 0, resumed = 0;
    std::istringstream lines(run.Errors());
    for (std::string line; std::getline(lines, line);) {
      char state[16] = {};
      double x = 0;
      if (std::sscanf(line.c_str(), "drawn %15s %lf", state, &x) != 2) continue;
      xs.push_back(x);
      if (std::strcmp(state, "paused") == 0) {
        paused = xs.size() - 1;
        if (!pause) pause = paused;
      } else if (paused && !resumed) {
        resumed = xs.size() - 1;
      }
    }
    ASSERT_TRUE(pause >= 2 && resumed) << "no pause and resume among " << xs.size() << " frames";
    ASSERT_GT(xs[pause - 1], xs[pause - 2] + 0.01) << "the player is not drawn running";
    ASSERT_GT(xs[paused], -2 + 1.0) << "the player did not run right";
    ASSERT_GE(xs.size(), resumed + 6);
    double moved = 0;
    for (size_t f = resumed; f < resumed + 6; ++f) moved = std::max(moved, std::fabs(xs[f] - xs[paused]));
    EXPECT_LE(moved, 0.002) << "the player was drawn moving on after the resume";
  }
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

// A script of the game that destroys the 3D level while it stands (its
// crates, water, bank, snow and embers placed; in one case also a model
// object showing the level's crate), draws on, and in some cases makes the
// level again and draws it: nothing the level let go is drawn or read, and
// leaving from the pause goes back to the title as after any visit (the
// model object, left standing, draws nothing there).
TEST(QuillmoorRun, AScriptDestroyingThe3DLevelUnderItsSceneryLeavesNothingDrawingWhatItLetGo) {
  const struct {
    const char* what;
    const char* again;  // the meadow frame the level is made again at, or nil
    const char* model;  // whether a model object shows the level's crate
  } cases[] = {
      {"destroyed, then drawn", "nil", "false"},
      {"destroyed, drawn, made again and drawn", "12", "false"},
      {"a model object showing the level's crate, the level made again", "12", "true"},
  };
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    const std::string lines = std::string("local again, model = ") + c.again + ", " + c.model + R"lua(
local advance = Quillmoor.PlayerAdvance
local frames = 0
Kept = nil
Quillmoor.PlayerAdvance = function(dt, slot)
  advance(dt, slot)
  if slot ~= 1 or Quillmoor.game.state ~= "meadow" then return end
  frames = frames + 1
  if frames == 2 and model then
    assert(LuaLib.RegisterModel("crate"), "the level's crate is not there")
    Kept = LuaLib.CreateGameObject3D(1, true)
    Kept:SetModel("crate")
    local turn = orientation.new()
    turn:setToIdentity()
    Kept:SetPositionAndOrientation(fv3_const(0, 0, 0), turn)
  end
  if frames == 4 then VelmarshLib.Destroy() end
  if frames == again then VelmarshLib.Create("Q02_Meadow", "") end
end
)lua";
    ASSERT_NO_FATAL_FAILURE(AppendToGameModule(*runs.back(), lines));
    ASSERT_TRUE(StartFramed(*runs.back(),
                            std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n"
                                                       "60 key P down\n62 key P up\n70 key Q down\n72 key Q up\n",
                            90 + kSplashFrames));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    const int status = run.Wait(600);
    EXPECT_EQ(status, 0) << run.Report();
    if (status != 0) continue;
    ExpectCleanRun(run);
    ExpectFrameMatches(run, "quillmoor_title.png");
  }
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
