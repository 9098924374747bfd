// The OpenGL device in a real window, on an X server of the test's own (Xvfb,
// Mesa's GLX): what the window shows, read back from the server, is the
// software device's picture of the same scene under the device tests'
// tolerance; a window of another shape and a full screen show it with its
// aspect kept and black bars; Reset follows a resized window; the swap
// interval is the one the presentation interval asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9gl/glTest.h"
#include "platform/window/wWindow.h"
#include "tests/platform/d3d9gl/glFixture.h"
#include "tests/support/OwnXServer.h"

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;
constexpr int kX = 40, kY = 30;

OwnXServer& Server() {
  static OwnXServer server(kScreenWidth, kScreenHeight);
  return server;
}

LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return wnd::DefWindowProc(w, m, wp, lp); }

struct Vertex {
  float x, y, z, w;
  D3DCOLOR colour;
};

// Four flat blocks and a shaded quad over them: flat colours show where the
// picture lands, the shading that the draw went through the GL pipeline.
void DrawScene(IDirect3DDevice9* dev, UINT width, UINT height) {
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0), D3D_OK);
  const D3DCOLOR blocks[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (UINT q = 0; q < 4; ++q) {
    const LONG x = LONG((q & 1) * width / 2), y = LONG((q >> 1) * height / 2);
    const D3DRECT r = {x + 2, y + 2, x + LONG(width / 2) - 2, y + LONG(height / 2) - 2};
    ASSERT_EQ(dev->Clear(1, &r, D3DCLEAR_TARGET, blocks[q], 1.f, 0), D3D_OK);
  }
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  const Vertex quad[6] = {{-0.5f, 0.5f, 0.5f, 1, 0xFFFFFFFF}, {0.5f, 0.5f, 0.5f, 1, 0xFF808000},
                          {-0.5f, -0.5f, 0.5f, 1, 0xFF808000}, {-0.5f, -0.5f, 0.5f, 1, 0xFF808000},
                          {0.5f, 0.5f, 0.5f, 1, 0xFF808000}, {0.5f, -0.5f, 0.5f, 1, 0xFF000080}};
  const std::vector<DWORD> vsCode = glAssemble("vs_2_0\n dcl_position v0\n dcl_color v1\n mov oPos, v0\n mov oD0, v1\n");
  const std::vector<DWORD> psCode = glAssemble("ps_2_0\n dcl v0\n mov oC0, v0\n");
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(sizeof(quad), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  void* bytes = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
  std::memcpy(bytes, quad, sizeof(quad));
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(dev->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(psCode.data(), &ps), D3D_OK);
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  dev->SetVertexShader(vs);
  dev->SetPixelShader(ps);
  dev->SetVertexDeclaration(decl);
  dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  dev->SetVertexShader(nullptr);
  dev->SetPixelShader(nullptr);
  dev->SetVertexDeclaration(nullptr);
  dev->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  vs->Release();
  ps->Release();
  decl->Release();
}

// X8R8G8B8 pixels as the bytes the device tests compare, alpha opaque.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i] | 0xFF000000u;
    std::memcpy(&out[i * 4], &p, 4);
  }
  return out;
}

// The software device's picture of the scene, bytes as Read gives them, alpha opaque.
std::vector<uint8_t> Reference(UINT width, UINT height) {
  glTestDevice d(glKind::Software, glTestParams(width, height, D3DFMT_X8R8G8B8));
  DrawScene(d.device, width, height);
  IDirect3DSurface9* back = nullptr;
  EXPECT_EQ(d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  std::vector<uint8_t> bytes = d.Read(back);
  back->Release();
  for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0xFF;
  return bytes;
}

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

// Presents until the window shows a frame of the given size (the window system
// maps and resizes windows in its own time, and SDL hears of it later still),
// then a few more, and answers what it shows.
std::vector<uint8_t> Shown(IDirect3DDevice9* device, HWND window, int width, int height) {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0, settled = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    wnd::MSG msg;
    while (wnd::PeekMessage(&msg, true)) wnd::DispatchMessage(&msg);
    if (wnd::ReadWindowPixels(window, pixels, w, h) && w == width && h == height && ++settled == 4)
      return Bytes(pixels);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the window never showed a " << width << "x" << height << " frame (last " << w << "x" << h << ")";
  return {};
}

class GLWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server().Running()) << Server().Error();
    ASSERT_TRUE(wnd::HasDisplay()) << "the X display " << Server().Display() << " cannot be opened";
    static const bool registered = wnd::RegisterClass({0, Proc, nullptr, nullptr, "gl-window-test"});
    ASSERT_TRUE(registered);
    window = wnd::CreateWindow(0, "gl-window-test", "gl", wnd::WS_POPUP, kX, kY, 96, 64, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wnd::SetWindowPos(window, kX, kY, 96, 64, wnd::SWP_SHOWWINDOW | wnd::SWP_NOZORDER));
  }
  void TearDown() override {
    if (window) wnd::DestroyWindow(window);
  }

  // The OpenGL device on the window; the test fails where it cannot be had.
  D3DPRESENT_PARAMETERS Params(UINT width, UINT height) const {
    D3DPRESENT_PARAMETERS p = glTestParams(width, height, D3DFMT_X8R8G8B8);
    p.hDeviceWindow = window;
    return p;
  }

  HWND window = nullptr;
};

#define GL_REQUIRE(d) ASSERT_NE((d).device, nullptr) << "no OpenGL device on the X server: " << (d).why

TEST_F(GLWindow, TheWindowShowsTheSoftwareDevicesPicture) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  std::string renderer;
  ASSERT_TRUE(d3d9glRenderer(d.device, &renderer));
  DrawScene(d.device, 96, 64);
  const std::vector<uint8_t> shown = Shown(d.device, window, 96, 64);
  EXPECT_EQ(glCompareImages(Reference(96, 64), shown), "") << renderer;
}

// The window takes another shape; the back buffer keeps its own until Reset
// gives it the window's. Each shape shows the picture fitted, bars black.
TEST_F(GLWindow, AResizedWindowShowsThePictureWithBarsUntilResetFollowsIt) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  const std::vector<uint8_t> picture = Reference(96, 64);
  struct Shape {
    int width, height;
    bool scaled;
  } const shapes[] = {{160, 64, false}, {96, 128, false}, {192, 128, true}, {96, 64, false}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    ASSERT_TRUE(wnd::SetWindowPos(window, kX, kY, s.width, s.height, wnd::SWP_NOZORDER));
    DrawScene(d.device, 96, 64);
    const std::vector<uint8_t> shown = Shown(d.device, window, s.width, s.height);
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
  DrawScene(d.device, 160, 64);
  EXPECT_EQ(glCompareImages(Reference(160, 64), Shown(d.device, window, 160, 64)), "");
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
  DrawScene(d.device, 320, 200);
  ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  int width = 0, height = 0;
  ASSERT_TRUE(wnd::GetDrawableSize(window, &width, &height));
  const std::vector<uint8_t> shown = Shown(d.device, window, width, height);
  size_t smooth = 0;
  EXPECT_EQ(SmoothDisagreements(Fitted(Reference(320, 200), 320, 200, width, height), shown, width, height, &smooth),
            0u)
      << "of " << smooth << " in a " << width << "x" << height << " window";
  EXPECT_GT(smooth, size_t(width) * height / 3);

  D3DPRESENT_PARAMETERS windowed = Params(96, 64);
  ASSERT_EQ(d.device->Reset(&windowed), D3D_OK);
  EXPECT_FALSE(wnd::IsFullScreen(window));
  DrawScene(d.device, 96, 64);
  EXPECT_EQ(glCompareImages(Reference(96, 64), Shown(d.device, window, 96, 64)), "");
}

// Interval one asks the driver for a swap interval of 1, immediate for 0; where
// the driver refuses, interval one waits on the pacer instead.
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
    DrawScene(d.device, 96, 64);
    ASSERT_EQ(d.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int swap = -2;
    bool paced = true;
    ASSERT_TRUE(d3d9glPresentPacing(d.device, &swap, &paced));
    if (swap == -1) {
      EXPECT_EQ(paced, c.swap == 1) << "the driver took no swap interval";
    } else {
      EXPECT_EQ(swap, c.swap);
      EXPECT_FALSE(paced);
    }
  }
}

}  // namespace
