// The display-settings stand-in: ChangeDisplaySettingsA succeeds, changes no
// monitor and is counted.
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

}  // namespace
