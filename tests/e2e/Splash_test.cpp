// The splash movie before the title, as a player meets it in the headless
// game run from the built content pack: the movie's pictures fill the screen,
// the title follows when it ends (and the user is signed in then, not
// before), Escape skips it at once, and the run's work counts show the movie
// frames decoded and shown. The runs step the movie's clock with their
// frames, so its length and pictures are counted in frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"

namespace {

// The movie's pictures, 128 x 72, shown 5 times their size on the 640 x 360
// screen; each is held for a quarter of the movie's three seconds.
constexpr int kPictures = 4;
constexpr UINT kScale = 5;

struct StepFacts {
  std::vector<double> times;  // each frame's start, seconds
  int firstShown = -1, lastShown = -1, shownFrames = 0;
  int playerGone = -1;   // the frame whose Render deleted the player
  int signedIn = -1;     // the frame the user names were read after sign-in
  long long decoded = -1, shown = -1;  // the work counts
};

StepFacts ReadSteps(const GameRun& run) {
  StepFacts f;
  int frame = -1;
  for (const std::string& line : run.Steps()) {
    unsigned n = 0;
    unsigned long long us = 0;
    long long count = 0;
    if (std::sscanf(line.c_str(), "TestRun::Frame %u %llu", &n, &us) == 2) {
      frame = int(n);
      f.times.push_back(us / 1e6);
    } else if (line.rfind("GameGUI::DrawTexturedQuad", 0) == 0) {
      if (f.firstShown < 0) f.firstShown = frame;
      f.lastShown = frame;
      ++f.shownFrames;
    } else if (line == "fMovie2Player::~fMovie2Player") {
      f.playerGone = frame;
    } else if (line == "PlatformServices::GetUserNames" && f.signedIn < 0) {
      f.signedIn = frame;
    } else if (std::sscanf(line.c_str(), "Count MovieFramesDecoded %lld", &count) == 1) {
      f.decoded = count;
    } else if (std::sscanf(line.c_str(), "Count MovieFramesShown %lld", &count) == 1) {
      f.shown = count;
    }
  }
  return f;
}

// The mean channel difference between the saved frame and each picture,
// sampled at the middle of every screen block that shows one movie pixel.
std::vector<double> PictureDifferences(const GameRun& run) {
  std::vector<uint8_t> frame;
  UINT w = 0, h = 0;
  if (!d3d9ReadPNG(run.Frame().c_str(), frame, w, h)) return {};
  std::vector<double> out;
  for (int p = 0; p < kPictures; ++p) {
    const std::string path = std::string(KIT_SOURCE_DIR) + "/data/movies/splash_" + std::to_string(p) + ".png";
    std::vector<uint8_t> picture;
    UINT pw = 0, ph = 0;
    if (!d3d9ReadPNG(path.c_str(), picture, pw, ph) || pw * kScale != w || ph * kScale != h) return {};
    double sum = 0;
    for (UINT y = 0; y < ph; ++y)
      for (UINT x = 0; x < pw; ++x)
        for (int c = 0; c < 3; ++c)
          sum += std::abs(int(frame[4 * (size_t(y * kScale + kScale / 2) * w + x * kScale + kScale / 2) + c]) -
                          int(picture[4 * (size_t(y) * pw + x) + c]));
    out.push_back(sum / (pw * ph * 3.0));
  }
  return out;
}

// The picture the saved frame shows: close to it, and clearly nearer to it
// than to any other; -1 when none is.
int ShownPicture(const GameRun& run) {
  const std::vector<double> d = PictureDifferences(run);
  if (d.size() != size_t(kPictures)) return -1;
  int best = 0;
  for (int p = 1; p < kPictures; ++p)
    if (d[p] < d[best]) best = p;
  if (d[best] > 6.0) return -1;
  for (int p = 0; p < kPictures; ++p)
    if (p != best && d[p] < d[best] + 2.0) return -1;
  return best;
}

// Where the saved frame's outermost rows and columns differ from the ones
// next inside them: the movie's pixels are five screen pixels wide, so a
// picture that fills the frame repeats itself there; an edge left out by
// the drawing shows the background instead.
size_t EdgePixelsOffTheMovie(const GameRun& run) {
  std::vector<uint8_t> frame;
  UINT w = 0, h = 0;
  if (!d3d9ReadPNG(run.Frame().c_str(), frame, w, h) || w < 2 || h < 2) return ~size_t(0);
  auto off = [&](UINT x, UINT y, UINT ix, UINT iy) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(frame[4 * (size_t(y) * w + x) + c]) - int(frame[4 * (size_t(iy) * w + ix) + c])) > 8) return 1;
    return 0;
  };
  size_t n = 0;
  for (UINT x = 0; x < w; ++x) n += off(x, 0, x, 1) + off(x, h - 1, x, h - 2);
  for (UINT y = 0; y < h; ++y) n += off(0, y, 1, y) + off(w - 1, y, w - 2, y);
  return n;
}

std::vector<std::string> RunArgs(GameRun& run, int frames, bool input) {
  std::vector<std::string> args{"--TestFrames", std::to_string(frames), "--TestFixedStep", "--TestSaveFrame",
                                run.Frame().string()};
  if (input) args.insert(args.end(), {"--TestInput", run.Input().string()});
  return args;
}

}  // namespace

// A run past the movie's end shows the title, the movie having played for
// its three seconds with every frame decoded, and the sign-in coming once it
// has ended. The fixed step steps the movie's clock too, so its length and
// its pictures are counted in frames, the same on a loaded machine. Runs that
// end early in the movie and later in it each show the picture of their time,
// whole and the right way up, to the frame's edges.
TEST(SplashMovie, PlaysBeforeTheTitleAndTheTitleFollowsItsEnd) {
  GameRun whole(KIT_DATA_DIR);
  ASSERT_EQ(whole.Run(RunArgs(whole, 260, false), 600), 0) << whole.Report();
  ExpectCleanRun(whole);
  const StepFacts f = ReadSteps(whole);
  ASSERT_GE(f.firstShown, 0) << "no movie frame shown in " << f.times.size() << " frames";
  ASSERT_GT(f.playerGone, f.lastShown) << "the movie never ended: shown from frame " << f.firstShown << " to "
                                       << f.lastShown << " of " << f.times.size();
  // Three seconds are 180 frames; the first picture comes a frame or two
  // after the start, and the end is seen within two frames.
  const int length = f.playerGone - f.firstShown;
  EXPECT_GE(length, 175) << "shown from frame " << f.firstShown << ", gone in frame " << f.playerGone;
  EXPECT_LE(length, 184) << "shown from frame " << f.firstShown << ", gone in frame " << f.playerGone;
  EXPECT_EQ(f.shownFrames, f.lastShown - f.firstShown + 1) << "a frame in the movie showed none of it";
  // 30 frames; the rewind at the end may decode one once more.
  EXPECT_GE(f.decoded, 29);
  EXPECT_LE(f.decoded, 32);
  EXPECT_EQ(f.shown, f.shownFrames);
  EXPECT_GT(f.signedIn, f.lastShown) << "signed in before the splash ended";
  ExpectFrameMatches(whole, "quillmoor_title.png");

  // Runs that end 22 and 112 frames into the movie: pictures 0 and 2 of the
  // four (each held 45 frames), whole and the right way up. The sub-game's
  // start-up may take a frame more or less on a loaded machine, so each run's
  // picture is judged from its own first movie frame.
  for (const int into : {22, 112}) {
    GameRun run(KIT_DATA_DIR);
    ASSERT_EQ(run.Run(RunArgs(run, f.firstShown + into + 1, false), 600), 0) << run.Report();
    ExpectCleanRun(run);
    const StepFacts g = ReadSteps(run);
    ASSERT_GE(g.firstShown, 0) << "no movie frame shown in " << g.times.size() << " frames";
    ASSERT_EQ(g.lastShown, int(g.times.size()) - 1) << "the last frame shows no movie";
    EXPECT_EQ(g.shown, g.shownFrames);
    const int played = g.lastShown - g.firstShown;
    EXPECT_EQ(ShownPicture(run), played / 45) << "the run's last frame is " << played << " frames into the movie";
    // The picture fills the frame to its edges, on either device.
    EXPECT_EQ(EdgePixelsOffTheMovie(run), 0u) << "the frame's edges do not show the movie";
  }
}

// Escape skips the movie: its player is gone two frames later, the title
// is up from the next frame, and no more movie frames are shown.
TEST(SplashMovie, EscapeSkipsItAndTheTitleFollows) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput(kSkipSplash);
  ASSERT_EQ(run.Run(RunArgs(run, 30 + kSplashFrames, true), 600), 0) << run.Report();
  ExpectCleanRun(run);
  const StepFacts f = ReadSteps(run);
  ASSERT_GE(f.firstShown, 0) << "no movie frame shown before the skip";
  // The press reaches the script on frame 21: the player is paused there and
  // removed two frames later.
  EXPECT_EQ(f.playerGone, 22);
  EXPECT_LE(f.lastShown, 20);
  EXPECT_EQ(f.signedIn, f.playerGone + 1);
  EXPECT_EQ(f.shown, f.shownFrames);
  ExpectFrameMatches(run, "quillmoor_title.png");
}

// An Escape tapped at start-up, while the screen is still blank, skips the
// movie once it starts, as one pressed during it does.
TEST(SplashMovie, AnEscapeTappedAtStartUpSkipsIt) {
  GameRun run(KIT_DATA_DIR);
  run.WriteInput("0 key Escape down\n0 key Escape up\n");
  ASSERT_EQ(run.Run(RunArgs(run, 30 + kSplashFrames, true), 600), 0) << run.Report();
  ExpectCleanRun(run);
  const StepFacts f = ReadSteps(run);
  ASSERT_GE(f.firstShown, 0) << "no movie frame shown";
  EXPECT_GT(f.playerGone, f.firstShown) << "the movie was never stopped: shown from frame " << f.firstShown;
  EXPECT_LE(f.playerGone, f.firstShown + 3) << "shown from frame " << f.firstShown << " to " << f.lastShown;
  EXPECT_LE(f.lastShown, f.firstShown + 1);
  ExpectFrameMatches(run, "quillmoor_title.png");
}

// Without its movie file the splash ends at once and the title follows, with
// no box to answer first: the note on standard error names the missing file
// as this machine names it.
TEST(SplashMovie, AMissingMovieLeadsStraightToTheTitle) {
  GameRun run(KIT_DATA_DIR);
  std::filesystem::remove(run.Work() / "Videos/splash.wmv");
  ASSERT_EQ(run.Run(RunArgs(run, 30, false), 600), 0) << run.Report();
  ExpectCleanRun(run);
  const std::string errors = run.Errors();
  EXPECT_EQ(errors.find("Runtime Error"), std::string::npos) << errors;
  EXPECT_NE(errors.find("movie \"" + (run.Work() / "Videos/splash.wmv").string() + "\""), std::string::npos)
      << errors;
  ExpectFrameMatches(run, "quillmoor_title.png");
}
