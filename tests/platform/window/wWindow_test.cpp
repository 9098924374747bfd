// The display-settings stand-in: ChangeDisplaySettingsA succeeds, changes no
// monitor and is counted; presents keep the picture's aspect in any window;
// full screen is a flag of the window that leaves its record's size alone.
#include "platform/window/wWindow.h"

#include <gtest/gtest.h>

namespace {

bool Collect(HMONITOR, const RECT& rect, LPARAM data) {
  reinterpret_cast<std::vector<RECT>*>(data)->push_back(rect);
  return true;
}

TEST(WindowDisplay, ResetIsACountedNoOp) {
  wnd::SetTestMonitors({{0, 0, 1920, 1080}});
  std::vector<RECT> before, after;
  wnd::EnumDisplayMonitors(Collect, reinterpret_cast<LPARAM>(&before));
  const uint32_t count = wnd::DisplaySettingsChangeCount();
  EXPECT_EQ(wnd::ChangeDisplaySettings(nullptr, wnd::CDS_RESET), wnd::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(wnd::ChangeDisplaySettings(nullptr, wnd::CDS_RESET), wnd::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(wnd::DisplaySettingsChangeCount(), count + 2);
  wnd::EnumDisplayMonitors(Collect, reinterpret_cast<LPARAM>(&after));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].right, 1920);
  EXPECT_EQ(after[0].bottom, 1080);
  wnd::SetTestMonitors({});
}

// A resized window or a display of another shape gets the whole picture,
// as large as fits, centred between black bars.
TEST(WindowDisplay, APictureFitsItsTargetWithItsAspectKept) {
  const struct {
    int pw, ph, tw, th;
    RECT fit;
  } cases[] = {
      {640, 360, 640, 360, {0, 0, 640, 360}},      // same size
      {640, 360, 1280, 720, {0, 0, 1280, 720}},    // same shape, larger
      {640, 360, 1920, 1200, {0, 60, 1920, 1140}}, // a 16:10 display: bars above and below
      {640, 360, 1000, 360, {180, 0, 820, 360}},   // a wide window: bars left and right
      {640, 360, 641, 1000, {0, 319, 641, 680}},   // rounded to the nearest row
      {640, 360, 0, 100, {0, 0, 0, 0}},            // nothing to fit into
  };
  for (const auto& c : cases) {
    const RECT r = wnd::FitPicture(c.pw, c.ph, c.tw, c.th);
    EXPECT_EQ(r.left, c.fit.left) << c.tw << "x" << c.th;
    EXPECT_EQ(r.top, c.fit.top) << c.tw << "x" << c.th;
    EXPECT_EQ(r.right, c.fit.right) << c.tw << "x" << c.th;
    EXPECT_EQ(r.bottom, c.fit.bottom) << c.tw << "x" << c.th;
  }
}

}  // namespace
