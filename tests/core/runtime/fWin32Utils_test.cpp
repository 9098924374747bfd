#include "core/runtime/fWin32Utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/input/iDirectInput.h"
#include "platform/input/iXInput.h"
#include "platform/window/wMessageBox.h"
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
    wnd::SetTestFrame(nullptr);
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

// A window as large as the display: its frame cannot fit, so the client
// area is what lies on the display, whole; the caption goes off the top.
TEST_F(AppWindow, AWindowAsLargeAsTheDisplayKeepsItsClientAreaOnIt) {
  wnd::SetTestMonitors({RECT{0, 0, 1280, 720}});
  DestroyAppWindow();
  ASSERT_TRUE(CreateAppWindow("Quendrick", nullptr, nullptr, false, 0, nullptr, true));
  PlaceWindow(1280, 720, false, true);
  EXPECT_FALSE(AppWindowIsFullScreen());
  POINT topLeft{0, 0}, bottomRight{1280, 720};
  wnd::ClientToScreen(GetAppWindow(), &topLeft);
  wnd::ClientToScreen(GetAppWindow(), &bottomRight);
  EXPECT_EQ(topLeft.x, 0);
  EXPECT_EQ(topLeft.y, 0);
  EXPECT_EQ(bottomRight.x, 1280);
  EXPECT_EQ(bottomRight.y, 720);
}

// The window manager tells its frame only once it has framed the shown
// window, and it may be thinner or thicker than the one reckoned with before:
// the window is placed again with it, its client area on the display, whole,
// and the frame centred where it fits.
TEST_F(AppWindow, AWindowIsPlacedByTheFrameTheManagerTellsOnceShown) {
  const struct {
    RECT monitor;
    int width, height;
    RECT frame;         // left, top, right, bottom
    POINT client;       // where the client area lands
  } kCases[] = {
      {RECT{0, 0, 1280, 720}, 1280, 720, RECT{1, 20, 1, 1}, POINT{0, 0}},
      {RECT{0, 0, 1280, 720}, 1280, 720, RECT{8, 40, 8, 8}, POINT{0, 0}},
      {RECT{0, 0, 1280, 720}, 640, 360, RECT{1, 20, 1, 1}, POINT{320, 189}},
      {RECT{0, 0, 1280, 720}, 640, 360, RECT{10, 40, 10, 10}, POINT{320, 195}},
      {RECT{1280, 0, 2560, 1024}, 1280, 1000, RECT{1, 20, 1, 1}, POINT{1280, 21}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in a frame of " << c.frame.left << ","
                                    << c.frame.top << "," << c.frame.right << "," << c.frame.bottom);
    DestroyAppWindow();
    wnd::SetTestFrame(nullptr);
    wnd::SetTestMonitors({c.monitor});
    wnd::SetTestFrame(&c.frame);
    ASSERT_TRUE(CreateAppWindow("Quendrick", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(c.width, c.height, false, true);
    POINT topLeft{0, 0};
    wnd::ClientToScreen(GetAppWindow(), &topLeft);
    EXPECT_EQ(topLeft.x, c.client.x);
    EXPECT_EQ(topLeft.y, c.client.y);
    RECT client{}, outer{};
    wnd::GetClientRect(GetAppWindow(), &client);
    EXPECT_EQ(client.right, c.width);
    EXPECT_EQ(client.bottom, c.height);
    wnd::GetWindowRect(GetAppWindow(), &outer);
    EXPECT_EQ(outer.left, c.client.x - c.frame.left);
    EXPECT_EQ(outer.top, c.client.y - c.frame.top);
    EXPECT_EQ(outer.right, c.client.x + c.width + c.frame.right);
    EXPECT_EQ(outer.bottom, c.client.y + c.height + c.frame.bottom);
  }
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

// In full screen the cursor stays inside the window while it is active and
// is let go whenever focus, activation or a menu takes it away; windowed, the
// cursor is never clipped.
TEST_F(AppWindow, FocusAndCursorClipFollowTheWindowMessages) {
  PlaceWindow(800, 600, true, true);
  PumpMessages();
  HWND w = GetAppWindow();
  RECT window;
  ASSERT_TRUE(wnd::GetWindowRect(w, &window));
  const RECT monitor{0, 0, 2560, 1440};
  enum Clip { kFree, kMonitor, kWindow };
  struct Step {
    UINT message;
    WPARAM wParam;
    Clip clip;
    bool focus;
  } steps[] = {
      {wnd::WM_SIZE, 0, kMonitor, true},         {wnd::WM_KILLFOCUS, 0, kFree, false},
      {wnd::WM_SETFOCUS, 0, kFree, true},        {wnd::WM_ACTIVATEAPP, 1, kWindow, true},
      {wnd::WM_ENTERMENULOOP, 0, kFree, true},   {wnd::WM_EXITMENULOOP, 0, kWindow, true},
      {wnd::WM_ACTIVATEAPP, 0, kFree, false},    {wnd::WM_SETFOCUS, 0, kFree, true},
      {wnd::WM_SIZE, 0, kMonitor, true},         {wnd::WM_CLOSE, 0, kFree, true},
  };
  for (const Step& step : steps) {
    wnd::PostMessage(w, step.message, step.wParam, 0);
    PumpMessages();
    RECT clip;
    bool clipped = false;
    wnd::GetClipCursor(&clip, &clipped);
    SCOPED_TRACE(testing::Message() << "message " << step.message << " wParam " << step.wParam);
    EXPECT_EQ(AppWindowHasFocus(), step.focus);
    EXPECT_EQ(clipped, step.clip != kFree);
    if (step.clip != kFree) {
      const RECT& want = step.clip == kMonitor ? monitor : window;
      EXPECT_EQ(clip.left, want.left);
      EXPECT_EQ(clip.top, want.top);
      EXPECT_EQ(clip.right, want.right);
      EXPECT_EQ(clip.bottom, want.bottom);
    }
  }
  PlaceWindow(640, 480, false, true);
  for (UINT message : {wnd::WM_SIZE, wnd::WM_EXITMENULOOP}) {
    wnd::PostMessage(w, message, 1, 0);
    PumpMessages();
  }
  wnd::PostMessage(w, wnd::WM_ACTIVATEAPP, 1, 0);
  PumpMessages();
  bool clipped = true;
  wnd::GetClipCursor(nullptr, &clipped);
  EXPECT_FALSE(clipped);
}

// Without focus a cursor request only changes the wish; the focus that comes
// back applies it.
TEST_F(AppWindow, CursorWishWaitsForFocus) {
  PlaceWindow(640, 480, false, true);
  PumpMessages();
  ASSERT_TRUE(AppWindowHasFocus());
  ShowAppCursor(true);
  wnd::PostMessage(GetAppWindow(), wnd::WM_KILLFOCUS, 0, 0);
  PumpMessages();
  ShowAppCursor(false);
  EXPECT_EQ(wnd::ShowCursor(false), -1);  // still visible (0) until focus returns
  wnd::ShowCursor(true);
  wnd::PostMessage(GetAppWindow(), wnd::WM_SETFOCUS, 0, 0);
  PumpMessages();
  EXPECT_EQ(wnd::ShowCursor(true), 0);  // now hidden at exactly -1
  wnd::ShowCursor(false);
  ShowAppCursor(true);
}

// While the application is not the active one its pads read as at rest.
TEST_F(AppWindow, PadsReadAtRestWhileTheApplicationIsInactive) {
  dinput::HideRealGameDevices(true);
  int pad = xinput::AttachTestPad();
  xinput::SetTestPadState(pad, xinput::XINPUT_GAMEPAD{xinput::XINPUT_GAMEPAD_B, 0, 0, 0, 0, 0, 0});
  dinput::EnumDevices([](const dinput::DeviceInstance&, void*) { return true; }, nullptr);
  auto buttons = [] {
    xinput::XINPUT_STATE state{};
    return xinput::XInputGetState(0, &state) == xinput::ERROR_SUCCESS ? int(state.Gamepad.wButtons) : -1;
  };
  PlaceWindow(640, 480, false, true);
  PumpMessages();
  EXPECT_EQ(buttons(), xinput::XINPUT_GAMEPAD_B);
  for (WPARAM active : {0, 1}) {
    wnd::PostMessage(GetAppWindow(), wnd::WM_ACTIVATEAPP, active, 0);
    PumpMessages();
    EXPECT_EQ(buttons(), active ? xinput::XINPUT_GAMEPAD_B : 0) << active;
  }
  xinput::DetachTestPads();
  dinput::HideRealGameDevices(false);
}

// A box shows the cursor while it is up, comes to the foreground and hands
// back its answer; the cursor is hidden again after it when it was before.
TEST_F(AppWindow, MessageBoxShowsTheCursorWhileItIsUp) {
  PlaceWindow(640, 480, false, true);
  PumpMessages();
  ASSERT_TRUE(AppWindowHasFocus());
  ShowAppCursor(false);
  struct Seen {
    UINT type = 0;
    int cursor = -99;
  } seen;
  wnd::SetMessageBoxResponder(
      [](void* context, const char*, const char*, UINT type) {
        Seen* s = static_cast<Seen*>(context);
        s->type = type;
        s->cursor = wnd::ShowCursor(true) - 1;
        wnd::ShowCursor(false);
        return wnd::IDRETRY;
      },
      &seen);
  EXPECT_EQ(AppMessageBox("Caption", "Text", wnd::MB_ABORTRETRYIGNORE), wnd::IDRETRY);
  wnd::SetMessageBoxResponder(nullptr, nullptr);
  EXPECT_EQ(seen.type, wnd::MB_ABORTRETRYIGNORE | wnd::MB_SETFOREGROUND);
  EXPECT_EQ(seen.cursor, 0);              // visible while the box was up
  EXPECT_EQ(wnd::ShowCursor(true), 0);    // hidden (-1) again after it
  wnd::ShowCursor(false);
  ShowAppCursor(true);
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
