// Presentation into a real window: under an X server (xvfb in CI) a back buffer
// with a known pattern is presented and read back from the window's pixels.
// Without a display the test is skipped; headless presentation is covered by
// the device tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/input/iDirectInput.h"
#include "platform/window/wWindow.h"
#include "tests/platform/d3d9/d3d9Fixture.h"
#include "tests/support/Await.h"

namespace {

LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return wnd::DefWindowProc(w, m, wp, lp); }

TEST(D3D9Window, PresentShowsTheBackBufferInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!wnd::HasDisplay()) GTEST_SKIP() << "the display cannot be opened";
  ASSERT_TRUE(wnd::RegisterClass({0, Proc, nullptr, nullptr, "d3d9-window-test"}));
  // Away from the corner where other tests' windows open, since tests share the X server.
  constexpr int kX = 520, kY = 420;
  const HWND window = wnd::CreateWindow(0, "d3d9-window-test", "d3d9", wnd::WS_POPUP, kX, kY, 64, 32, nullptr);
  ASSERT_NE(window, nullptr);

  // A 32x16 back buffer in four coloured quadrants, shown scaled 2x in the 64x32 window:
  // reading 64x32 pixels back proves they came from the window, not the kept frame.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(32, 16, D3DFMT_X8R8G8B8);
  p.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0x52, &p, &device), D3D_OK);
  const D3DCOLOR colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (int q = 0; q < 4; ++q) {
    const D3DRECT r = {(q & 1) * 16, (q >> 1) * 8, (q & 1) * 16 + 16, (q >> 1) * 8 + 8};
    ASSERT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, colours[q], 1.f, 0), D3D_OK);
  }
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  // The window system may take a while to map the window; raise and present again until it shows.
  bool refused = false;  // the raise or the present failed
  const Awaited shown = Await(
      [&] {
        refused = !wnd::SetWindowPos(window, kX, kY, 64, 32, wnd::SWP_SHOWWINDOW | wnd::SWP_NOZORDER) ||
                  device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK;
        wnd::MSG msg;
        while (wnd::PeekMessage(&msg, true)) wnd::DispatchMessage(&msg);
        return refused || (wnd::ReadWindowPixels(window, pixels, width, height) && width == 64 && height == 32 &&
                           pixels[size_t(31) * 64 + 63] == (colours[3] & 0xFFFFFF));
      },
      20);
  ASSERT_FALSE(refused) << "raising the window or presenting failed";
  ASSERT_TRUE(shown.done) << "the window did not show the presented frame in " << shown.seconds << " s (read "
                          << width << "x" << height << ")";
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const int q = (x >= 32 ? 1 : 0) + (y >= 16 ? 2 : 0);
      ASSERT_EQ(pixels[size_t(y) * 64 + x] & 0xFFFFFF, colours[q] & 0xFFFFFF) << x << "," << y;
    }
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  wnd::DestroyWindow(window);
  wnd::UnregisterClass("d3d9-window-test");
}

// A key typed into the window before anything was presented in it reaches the
// keyboard, as at the game's start: the window the first present shows in is
// the one typed into.
TEST(D3D9Window, AKeyTypedBeforeTheFirstPresentReachesTheKeyboard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!wnd::HasDisplay()) GTEST_SKIP() << "the display cannot be opened";
  ASSERT_TRUE(wnd::RegisterClass({0, Proc, nullptr, nullptr, "d3d9-window-keys"}));
  const HWND window = wnd::CreateWindow(0, "d3d9-window-keys", "keys", wnd::WS_POPUP, 520, 380, 32, 16, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wnd::SetWindowPos(window, 520, 380, 32, 16, wnd::SWP_SHOWWINDOW | wnd::SWP_NOZORDER));
  ASSERT_EQ(dinput::DirectInput8Create(), dinput::DI_OK);
  dinput::DeviceInstance keyboardInstance{};
  ASSERT_TRUE(dinput::EnumDevices(
      [](const dinput::DeviceInstance& d, void* found) {
        if (d.kind == dinput::DeviceKind::Keyboard) *static_cast<dinput::DeviceInstance*>(found) = d;
        return true;
      },
      &keyboardInstance));
  ASSERT_EQ(keyboardInstance.type, dinput::DI8DEVTYPE_KEYBOARD) << "no keyboard";
  dinput::Device* keyboard = dinput::CreateDevice(keyboardInstance);
  ASSERT_NE(keyboard, nullptr);
  keyboard->Acquire();

  ASSERT_TRUE(wnd::TypeTestKey(window, "Escape"));
  const std::vector<uint32_t> picture(32 * 16, 0xFFFFFFFF);
  ASSERT_TRUE(wnd::PresentPixels(window, picture.data(), 32, 16, 32 * 4));
  std::vector<dinput::DeviceObjectData> seen;
  const Awaited typed = Await(
      [&] {
        wnd::MSG msg;
        while (wnd::PeekMessage(&msg, true)) wnd::DispatchMessage(&msg);
        dinput::DeviceObjectData records[64];
        uint32_t n = 64;
        if (keyboard->GetDeviceData(records, &n) == dinput::DI_OK) seen.insert(seen.end(), records, records + n);
        return seen.size() >= 2;
      },
      20);
  ASSERT_TRUE(typed.done) << "the keyboard had " << seen.size() << " records after " << typed.seconds << " s";
  EXPECT_EQ(seen[0].offset, 0x01u);
  EXPECT_EQ(seen[0].data, 0x80u);
  EXPECT_EQ(seen[1].offset, 0x01u);
  EXPECT_EQ(seen[1].data, 0u);
  delete keyboard;
  wnd::DestroyWindow(window);
  wnd::UnregisterClass("d3d9-window-keys");
}

}  // namespace
