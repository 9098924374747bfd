// The display-settings stand-in: ChangeDisplaySettingsA succeeds, changes no
// monitor and is counted; presents keep the picture's aspect in any window,
// and the pointer is reported through that fitted picture; full screen is a
// flag of the window that leaves its record's size alone.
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

// The program reads pointer positions as if its picture filled its client
// area, so a point on the real surface goes through the fitted picture.
TEST(WindowPointer, APointOnTheSurfaceIsPlacedThroughTheFittedPicture) {
  const struct {
    int sw, sh, pw, ph, cw, ch;
    POINT surface, client;
  } cases[] = {
      {640, 360, 640, 360, 640, 360, {123, 45}, {123, 45}},   // nothing fitted: unchanged
      {1280, 720, 640, 360, 640, 360, {1279, 719}, {639, 359}}, // twice the size
      {1920, 1200, 640, 360, 640, 360, {960, 60}, {320, 0}},    // top edge of the picture below a bar
      {1920, 1200, 640, 360, 640, 360, {10, 5}, {3, 0}},        // in the bar: the nearest edge
      {1000, 360, 640, 360, 640, 360, {100, 200}, {0, 200}},    // in the left bar
      {1000, 360, 640, 360, 640, 360, {819, 0}, {639, 0}},      // right edge of the picture
      {64, 48, 32, 16, 64, 48, {63, 39}, {63, 47}},             // a picture of another shape than the client
      {0, 0, 640, 360, 640, 360, {7, 9}, {7, 9}},               // no surface
  };
  for (const auto& c : cases) {
    const POINT got = wnd::SurfaceToClient(c.surface, c.sw, c.sh, c.pw, c.ph, c.cw, c.ch);
    EXPECT_EQ(got.x, c.client.x) << c.sw << "x" << c.sh << " at " << c.surface.x << "," << c.surface.y;
    EXPECT_EQ(got.y, c.client.y) << c.sw << "x" << c.sh << " at " << c.surface.x << "," << c.surface.y;
    // Back from the client, the point lands inside the same client pixel's share of the surface.
    const POINT back = wnd::ClientToSurface(c.client, c.sw, c.sh, c.pw, c.ph, c.cw, c.ch);
    const POINT again = wnd::SurfaceToClient(back, c.sw, c.sh, c.pw, c.ph, c.cw, c.ch);
    EXPECT_EQ(again.x, c.client.x);
    EXPECT_EQ(again.y, c.client.y);
  }
}

// A 64x48 window showing a 32x16 picture: it fills 64x32 between bars of 8
// rows; the window's messages and the cursor's place say client points.
TEST(WindowPointer, PointerMessagesGiveClientPointsThroughTheBars) {
  ASSERT_TRUE(wnd::RegisterClass({0, wnd::DefWindowProc, nullptr, nullptr, "pointer-bars"}));
  const HWND window = wnd::CreateWindow(0, "pointer-bars", "pointer", wnd::WS_POPUP, 100, 50, 64, 48, nullptr);
  ASSERT_NE(window, nullptr);
  const std::vector<uint32_t> picture(32 * 16, 0xFF336699);
  ASSERT_TRUE(wnd::PresentPixels(window, picture.data(), 32, 16, 32 * 4));
  const struct {
    int x, y;
    LONG cx, cy;
  } moves[] = {{0, 8, 0, 0}, {63, 39, 63, 47}, {32, 24, 32, 24}, {10, 2, 10, 0}, {40, 45, 40, 47}};
  for (const auto& m : moves) {
    ASSERT_TRUE(wnd::PushTestPointerMove(window, m.x, m.y));
    wnd::MSG msg;
    bool seen = false;
    while (wnd::PeekMessage(&msg, true)) {
      if (msg.message != wnd::WM_MOUSEMOVE) continue;
      seen = true;
      EXPECT_EQ(int16_t(msg.lParam & 0xFFFF), m.cx) << m.x << "," << m.y;
      EXPECT_EQ(int16_t((msg.lParam >> 16) & 0xFFFF), m.cy) << m.x << "," << m.y;
    }
    EXPECT_TRUE(seen) << m.x << "," << m.y;
    POINT cursor{};
    ASSERT_TRUE(wnd::GetCursorPos(&cursor));
    ASSERT_TRUE(wnd::ScreenToClient(window, &cursor));
    EXPECT_EQ(cursor.x, m.cx);
    EXPECT_EQ(cursor.y, m.cy);
  }
  wnd::DestroyWindow(window);
  wnd::UnregisterClass("pointer-bars");
}

}  // namespace
