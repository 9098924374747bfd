// The OpenGL device in a real window, on an X server of the test's own (Xvfb,
// Mesa's GLX): what the window shows, read back from the server, is the
// software device's picture of the same scene under the device tests'
// tolerance; a window of another shape and a full screen show it with its
// aspect kept and black bars; Reset follows a resized window; the swap
// interval is the one the presentation interval asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9gl/glTest.h"
#include "platform/window/wWindow.h"
#include "tests/platform/d3d9gl/glFixture.h"
#include "tests/platform/d3d9gl/glWindowFixture.h"

namespace {

using GLWindow = glWindowTest;

// The reference as a window of the given size would show it: fitted by
// nearest samples, black around.
std::vector<uint8_t> Fitted(const std::vector<uint8_t>& picture, int pw, int ph, int width, int height) {
  const RECT fit = wnd::FitPicture(pw, ph, width, height);
  std::vector<uint8_t> out(size_t(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* to = &out[(size_t(y) * width + x) * 4];
      to[3] = 0xFF;
      if (x < fit.left || x >= fit.right || y < fit.top || y >= fit.bottom) continue;
      const int sx = (x - fit.left) * pw / (fit.right - fit.left), sy = (y - fit.top) * ph / (fit.bottom - fit.top);
      std::memcpy(to, &picture[(size_t(sy) * pw + sx) * 4], 3);
    }
  return out;
}

// For a scaled picture, which is filtered: where the fitted reference is
// smooth (no neighbour differs by more than 3 in any channel) the window must
// agree within 3; edges, where filtering blends, are not compared. Answers the
// count of smooth pixels that disagree.
size_t SmoothDisagreements(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& shown, int width,
                           int height, size_t* smooth) {
  if (reference.size() != shown.size()) return reference.size() / 4 + 1;
  size_t off = 0;
  *smooth = 0;
  auto channel = [&](const std::vector<uint8_t>& image, int x, int y, int c) {
    return int(image[(size_t(y) * width + x) * 4 + c]);
  };
  for (int y = 1; y + 1 < height; ++y)
    for (int x = 1; x + 1 < width; ++x) {
      bool flat = true;
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx)
          for (int c = 0; c < 3 && flat; ++c)
            flat = std::abs(channel(reference, x + dx, y + dy, c) - channel(reference, x, y, c)) <= 3;
      if (!flat) continue;
      ++*smooth;
      for (int c = 0; c < 3; ++c)
        if (std::abs(channel(reference, x, y, c) - channel(shown, x, y, c)) > 3) {
          ++off;
          break;
        }
    }
  return off;
}


TEST_F(GLWindow, TheWindowShowsTheSoftwareDevicesPicture) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  std::string renderer;
  ASSERT_TRUE(d3d9glRenderer(d.device, &renderer));
  glDrawWindowScene(d.device, 96, 64);
  const std::vector<uint8_t> shown = glWindowShows(d.device, window, 96, 64);
  EXPECT_EQ(glCompareImages(glSoftwareScene(96, 64), shown), "") << renderer;
}

// The window takes another shape; the back buffer keeps its own until Reset
// gives it the window's. Each shape shows the picture fitted, bars black.
TEST_F(GLWindow, AResizedWindowShowsThePictureWithBarsUntilResetFollowsIt) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  const std::vector<uint8_t> picture = glSoftwareScene(96, 64);
  struct Shape {
    int width, height;
    bool scaled;
  } const shapes[] = {{160, 64, false}, {96, 128, false}, {192, 128, true}, {96, 64, false}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    ASSERT_TRUE(wnd::SetWindowPos(window, kX, kY, s.width, s.height, wnd::SWP_NOZORDER));
    glDrawWindowScene(d.device, 96, 64);
    const std::vector<uint8_t> shown = glWindowShows(d.device, window, s.width, s.height);
    ASSERT_FALSE(shown.empty());
    const RECT fit = wnd::FitPicture(96, 64, s.width, s.height);
    size_t barPixels = 0, litBars = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (x < fit.left || x >= fit.right || y < fit.top || y >= fit.bottom) {
          ++barPixels;
          const uint8_t* p = &shown[(size_t(y) * s.width + x) * 4];
          if (p[0] || p[1] || p[2]) ++litBars;
        }
    EXPECT_EQ(litBars, 0u) << "of " << barPixels << " bar pixels";
    const std::vector<uint8_t> fitted = Fitted(picture, 96, 64, s.width, s.height);
    if (s.scaled) {
      size_t smooth = 0;
      EXPECT_EQ(SmoothDisagreements(fitted, shown, s.width, s.height, &smooth), 0u) << "of " << smooth;
      EXPECT_GT(smooth, size_t(s.width) * s.height / 2);
    } else {
      EXPECT_EQ(glCompareImages(fitted, shown), "");
    }
  }
  // Reset to the window's new size: the picture fills it, no bars.
  ASSERT_TRUE(wnd::SetWindowPos(window, kX, kY, 160, 64, wnd::SWP_NOZORDER));
  D3DPRESENT_PARAMETERS p = Params(0, 0);  // the window's client size
  ASSERT_EQ(d.device->Reset(&p), D3D_OK);
  EXPECT_EQ(p.BackBufferWidth, 160u);
  EXPECT_EQ(p.BackBufferHeight, 64u);
  glDrawWindowScene(d.device, 160, 64);
  EXPECT_EQ(glCompareImages(glSoftwareScene(160, 64), glWindowShows(d.device, window, 160, 64)), "");
}

// Full screen: the device asks for its window to cover the display and fits
// the picture, scaled, into whatever the window is then (on a bare Xvfb no
// window manager carries the request out, so the window keeps its size and
// the 320x200 picture is fitted into it); a Reset to windowed gives the window
// back, picture and all.
TEST_F(GLWindow, AFullScreenDeviceTakesTheDisplayAndAResetGivesTheWindowBack) {
  D3DPRESENT_PARAMETERS p = Params(320, 200);
  p.Windowed = FALSE;
  glTestDevice d(glKind::OpenGL, p);
  GL_REQUIRE(d);
  EXPECT_TRUE(wnd::IsFullScreen(window));
  glDrawWindowScene(d.device, 320, 200);
  ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  int width = 0, height = 0;
  ASSERT_TRUE(wnd::GetDrawableSize(window, &width, &height));
  const std::vector<uint8_t> shown = glWindowShows(d.device, window, width, height);
  size_t smooth = 0;
  EXPECT_EQ(SmoothDisagreements(Fitted(glSoftwareScene(320, 200), 320, 200, width, height), shown, width, height, &smooth),
            0u)
      << "of " << smooth << " in a " << width << "x" << height << " window";
  EXPECT_GT(smooth, size_t(width) * height / 3);

  D3DPRESENT_PARAMETERS windowed = Params(96, 64);
  ASSERT_EQ(d.device->Reset(&windowed), D3D_OK);
  EXPECT_FALSE(wnd::IsFullScreen(window));
  glDrawWindowScene(d.device, 96, 64);
  EXPECT_EQ(glCompareImages(glSoftwareScene(96, 64), glWindowShows(d.device, window, 96, 64)), "");
}

// Interval one asks the driver for a swap interval of 1, immediate for 0; where
// the driver refuses, interval one waits on the pacer instead. Mesa's GLX on
// Xvfb refuses; its EGL on X11 (the program's second run, SDL_VIDEO_X11_FORCE_EGL)
// takes them, and must.
TEST_F(GLWindow, TheSwapIntervalIsTheOneThePresentationIntervalAsks) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  struct Case {
    UINT interval;
    int swap;
  } const cases[] = {{D3DPRESENT_INTERVAL_ONE, 1}, {D3DPRESENT_INTERVAL_IMMEDIATE, 0}, {D3DPRESENT_INTERVAL_ONE, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    D3DPRESENT_PARAMETERS p = Params(96, 64);
    p.PresentationInterval = c.interval;
    ASSERT_EQ(d.device->Reset(&p), D3D_OK);
    glDrawWindowScene(d.device, 96, 64);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int swap = -2;
    bool paced = true;
    ASSERT_TRUE(d3d9glPresentPacing(d.device, &swap, &paced));
    if (swap == -1 && !std::getenv("SDL_VIDEO_X11_FORCE_EGL")) {
      EXPECT_EQ(paced, c.swap == 1) << "the driver took no swap interval";
    } else {
      EXPECT_EQ(swap, c.swap);
      EXPECT_FALSE(paced);
    }
  }
}

}  // namespace
