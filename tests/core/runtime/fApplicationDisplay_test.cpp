// Runs only where an X display exists (CI runs the suite under xvfb-run): the
// application opens a real window, clears it and presents, and the test reads
// the colour back from the window's pixels on the X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/runtime/fApplication.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/window/wWindow.h"
#include "workdir_fixture.h"

namespace {

class ClearApp : public fApplication {
 public:
  ClearApp() : fApplication("Display test", false, false, nullptr) {}
  void Render() override { m_device->Clear(0x01, 0xFF3366CC, 1.0f, 0); }
  void FrameEnd() override {
    if (++frames == 3) {
      ok = wnd::ReadWindowPixels(GetAppWindow(), pixels, width, height);
      title = wnd::GetWindowTitle(GetAppWindow());
      m_running = 0;
    }
  }
  int frames = 0;
  bool ok = false;
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  std::string title;
};

TEST(ApplicationDisplay, PresentedClearColourReachesTheRealWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_TRUE(wnd::HasDisplay());
  // The window takes its size and title from config.xml in the working directory.
  ScopedWorkDir dir("<config><display width=\"640\" height=\"400\" windowTitle=\"Configured\"/></config>");
  ClearApp app;
  app.Run();
  ASSERT_EQ(app.frames, 3);
  ASSERT_TRUE(app.ok);
  EXPECT_EQ(app.title, "Configured");
  ASSERT_EQ(app.width, 640);
  ASSERT_EQ(app.height, 400);
  EXPECT_EQ(app.pixels[0], 0x3366CCu);
  EXPECT_EQ(app.pixels[size_t(app.height / 2) * app.width + app.width / 2], 0x3366CCu);
  EXPECT_EQ(app.pixels.back(), 0x3366CCu);
}

}  // namespace
