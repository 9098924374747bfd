// The game in a real window on an X server of the test's own (Xvfb), on each device:
// the window's image, taken with xwd while the program is stopped a few frames
// before the end of a fixed-step run, differs from the empty screen and
// matches the frame the run saved with --TestSaveFrame, the picture not having
// changed since: the content pack's title screen, which stands still until a
// key is pressed. A server of its own, because windows of other tests on a
// shared one could cover the game's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/GameRun.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/XwdImage.h"

namespace {

// The title is up once the splash movie is skipped (frame 24).
constexpr int kFrames = 24 + kSplashFrames;
// The shot is taken once this many frames have run.
constexpr size_t kShotFrame = 20 + kSplashFrames;

// The part of a screen image under a window's rectangle.
std::vector<uint8_t> Crop(const XwdImage& screen, int x, int y, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(size_t(width) * height * 4, 0);
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t col = 0; col < width; ++col) {
      const int sx = x + int(col), sy = y + int(row);
      if (sx < 0 || sy < 0 || sx >= int(screen.width) || sy >= int(screen.height)) continue;
      for (int c = 0; c < 4; ++c)
        out[(size_t(row) * width + col) * 4 + c] = screen.rgba[(size_t(sy) * screen.width + sx) * 4 + c];
    }
  return out;
}

void ExpectTheWindowShowsTheFrameTheRunSaved(const char* deviceLine) {
  const std::string display = std::getenv("DISPLAY");
  std::string error;
  XwdImage empty;
  ASSERT_TRUE(CaptureXwd("xwd -silent -root -display '" + display + "'", &empty, &error)) << error;

  GameRun run(KIT_DATA_DIR);
  run.WriteInput(kSkipSplash);
  ASSERT_TRUE(run.Start({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestInput",
                         run.Input().string(), "--TestSaveFrame", run.Frame().string()},
                        true));
  // Generous limits: a sanitizer build on a loaded machine draws a frame in seconds.
  ASSERT_TRUE(run.WaitForStepCount("GameManager::Advance", kShotFrame, 600)) << run.Report();
  ASSERT_TRUE(run.Pause());
  XwdImage shot;
  const bool captured = CaptureXwd("xwd -silent -name Quillmoor -display '" + display + "'", &shot, &error);
  ASSERT_TRUE(run.Resume());
  ASSERT_EQ(run.Wait(600), 0) << run.Report();
  ASSERT_TRUE(captured) << error;
  EXPECT_EQ(run.Errors().find("Sanitizer"), std::string::npos) << run.Report();
  EXPECT_EQ(run.Errors().rfind(deviceLine, 0), 0u) << run.Errors();

  std::vector<uint8_t> saved;
  UINT width = 0, height = 0;
  ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), saved, width, height));
  ASSERT_EQ(shot.width, width);
  ASSERT_EQ(shot.height, height);
  EXPECT_FALSE(ImageIsUniform(saved)) << "the title screen is not up";
  // The screen where the window stood, before the game ran, is not what it
  // drew: the title's text, the ground and the sprites (about a tenth of the
  // picture; the rest is black like the empty screen).
  const std::vector<uint8_t> before = Crop(empty, shot.x, shot.y, shot.width, shot.height);
  const ImageDifference fromEmpty = CompareImages(shot.rgba, shot.width, shot.height, before, width, height, 8);
  EXPECT_GT(fromEmpty.differing, size_t(width) * height / 20);
  // What the window shows is the saved frame: the server keeps 8 bits a
  // channel, so a step of rounding at most, on any pixel.
  const ImageDifference fromSaved = CompareImages(shot.rgba, shot.width, shot.height, saved, width, height, 2);
  EXPECT_TRUE(fromSaved.sameSize);
  EXPECT_EQ(fromSaved.differing, 0u) << "largest channel difference " << fromSaved.largestDelta;
}

TEST(WindowShot, TheWindowShowsTheFrameTheRunSaved) {
  OwnXServer server(1280, 720);
  ASSERT_TRUE(server.Running()) << server.Error();
  ExpectTheWindowShowsTheFrameTheRunSaved("Direct3D 9 device: software");
}

// The OpenGL device draws into the window through SDL's GL context (Mesa's GLX) and swap.
TEST(WindowShot, TheOpenGLDevicesWindowShowsTheFrameTheRunSaved) {
  OwnXServer server(1280, 720);
  ASSERT_TRUE(server.Running()) << server.Error();
  setenv("QUENDRICK_D3D9_DEVICE", "opengl", 1);
  ExpectTheWindowShowsTheFrameTheRunSaved("Direct3D 9 device: OpenGL: ");
}

}  // namespace
