#include "core/runtime/fWin32Utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/window/wWindow.h"

namespace {

std::vector<UINT> g_seen;

bool RecordingHook(LRESULT*, HWND, UINT message, WPARAM, LPARAM) {
  g_seen.push_back(message);
  return false;
}

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd::SetTestMonitors({RECT{0, 0, 2560, 1440}});
    g_seen.clear();
    ASSERT_TRUE(CreateAppWindow("Quendrick", nullptr, nullptr, false, 0, nullptr, true));
  }
  void TearDown() override {
    DestroyAppWindow();
    wnd::SetTestMonitors({});
  }
};

TEST_F(AppWindow, OversizeWindowedRequestBecomesFullScreenOnTheVirtualScreen) {
  PlaceWindow(3000, 2000, false, true);
  EXPECT_TRUE(AppWindowIsFullScreen());
  EXPECT_EQ(AppWindowWidth(), 2560);
  EXPECT_EQ(AppWindowHeight(), 1440);
  RECT r;
  ASSERT_TRUE(wnd::GetWindowRect(GetAppWindow(), &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right - r.left, 2560);
  EXPECT_EQ(wnd::GetWindowStyle(GetAppWindow()), wnd::WS_POPUP);
}

TEST_F(AppWindow, WindowedPlacementIsCentredWithItsFrame) {
  PlaceWindow(1280, 720, false, true);
  EXPECT_FALSE(AppWindowIsFullScreen());
  RECT outer{0, 0, 1280, 720};
  wnd::AdjustWindowRectEx(&outer, wnd::WS_CAPTION | wnd::WS_SYSMENU, false, 0);
  RECT r;
  ASSERT_TRUE(wnd::GetWindowRect(GetAppWindow(), &r));
  EXPECT_EQ(r.left, (2560 - (outer.right - outer.left)) / 2);
  EXPECT_EQ(r.top, (1440 - (outer.bottom - outer.top)) / 2);
  RECT client;
  wnd::GetClientRect(GetAppWindow(), &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);
}

TEST_F(AppWindow, SecondCreationFailsUntilDestroyed) {
  EXPECT_FALSE(CreateAppWindow("again", nullptr, nullptr, false, 0, nullptr, true));
}

TEST_F(AppWindow, CloseSetsQuitFlagAndKeepsTheWindow) {
  PlaceWindow(640, 480, false, true);
  HWND w = GetAppWindow();
  EXPECT_FALSE(AppWindowQuitRequested());
  wnd::PostMessage(w, wnd::WM_CLOSE, 0, 0);
  PumpMessages();
  EXPECT_TRUE(AppWindowQuitRequested());
  EXPECT_TRUE(wnd::IsWindow(w));
}

TEST_F(AppWindow, AltF4ClosesAndAltAloneNeverOpensTheSystemMenu) {
  PlaceWindow(640, 480, false, true);
  SetWindowMessageHook(RecordingHook);
  HWND w = GetAppWindow();
  wnd::PostMessage(w, wnd::WM_SYSKEYDOWN, wnd::VK_MENU, 0x20000000);
  wnd::PostMessage(w, wnd::WM_SYSKEYUP, wnd::VK_MENU, 0);
  wnd::PostMessage(w, wnd::WM_SYSKEYUP, wnd::VK_F10, 0);
  PumpMessages();
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), wnd::WM_SYSCOMMAND), 2);
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), wnd::WM_ENTERMENULOOP), 0);
  EXPECT_FALSE(AppWindowQuitRequested());
  wnd::PostMessage(w, wnd::WM_SYSKEYDOWN, wnd::VK_F1 + 3, 0x20000000);
  PumpMessages();
  EXPECT_TRUE(AppWindowQuitRequested());
  EXPECT_TRUE(wnd::IsWindow(w));
}

TEST_F(AppWindow, HookResultShortCutsTheWindowProcedure) {
  PlaceWindow(640, 480, false, true);
  SetWindowMessageHook([](LRESULT* result, HWND, UINT message, WPARAM, LPARAM) {
    *result = 7;
    return message == wnd::WM_CLOSE;
  });
  wnd::PostMessage(GetAppWindow(), wnd::WM_CLOSE, 0, 0);
  PumpMessages();
  EXPECT_FALSE(AppWindowQuitRequested());
}

TEST_F(AppWindow, CursorCountIsForcedToExactValues) {
  PlaceWindow(640, 480, false, true);
  PumpMessages();  // focus arrives with the shown window
  ASSERT_TRUE(AppWindowHasFocus());
  ShowAppCursor(false);
  ShowAppCursor(false);
  EXPECT_EQ(wnd::ShowCursor(true), 0);  // was exactly -1
  wnd::ShowCursor(false);
  ShowAppCursor(true);
  EXPECT_EQ(wnd::ShowCursor(false), -1);  // was exactly 0
  wnd::ShowCursor(true);
}

TEST_F(AppWindow, ScreenSaverIsOffWhileTheWindowExists) {
  BOOL active = 1;
  wnd::SystemParametersInfo(wnd::SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_EQ(active, 0);
  DestroyAppWindow();
  wnd::SystemParametersInfo(wnd::SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_EQ(active, 1);
  ASSERT_TRUE(CreateAppWindow("Quendrick", nullptr, nullptr, false, 0, nullptr, true));
}

TEST(AppWindowMonitors, IndexBeyondTheMonitorsCentresOnTheStoredRectangle) {
  wnd::SetTestMonitors({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3840, 1080}});
  ASSERT_TRUE(CreateAppWindow("second", nullptr, nullptr, false, 1, nullptr, true));
  EXPECT_EQ(AppWindowMonitorRect().left, 1920);
  DestroyAppWindow();
  ASSERT_TRUE(CreateAppWindow("beyond", nullptr, nullptr, false, 5, nullptr, true));
  EXPECT_EQ(AppWindowMonitorRect().left, 1920);  // kept from before: nothing matched
  DestroyAppWindow();
  wnd::SetTestMonitors({});
}

TEST(AppWindowFailure, FailedCreationIsCleanedUpByDestroy) {
  wnd::FailNextWindowCreation();
  EXPECT_FALSE(CreateAppWindow("x", nullptr, nullptr, false, 0, nullptr, true));
  EXPECT_EQ(GetAppWindow(), nullptr);
  DestroyAppWindow();
  EXPECT_TRUE(CreateAppWindow("x", nullptr, nullptr, false, 0, nullptr, true));
  DestroyAppWindow();
}

}  // namespace
