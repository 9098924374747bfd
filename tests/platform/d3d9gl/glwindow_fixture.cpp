// Shared set-up of the OpenGL device's window tests.
#include <cstring>

#include "platform/window/wWindow.h"
#include "tests/platform/d3d9/d3d9Fixture.h"
#include "tests/platform/d3d9gl/glWindowFixture.h"
#include "tests/support/Await.h"

namespace {

LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return wnd::DefWindowProc(w, m, wp, lp); }

struct Vertex {
  float x, y, z, w;
  D3DCOLOR colour;
};

}  // namespace

void glDrawWindowScene(IDirect3DDevice9* dev, UINT width, UINT height) {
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
  const std::vector<DWORD> vsCode = d3d9Assemble("vs_2_0\n dcl_position v0\n dcl_color v1\n mov oPos, v0\n mov oD0, v1\n");
  const std::vector<DWORD> psCode = d3d9Assemble("ps_2_0\n dcl v0\n mov oC0, v0\n");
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

namespace {

// X8R8G8B8 pixels as the bytes the device tests compare, alpha opaque.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i] | 0xFF000000u;
    std::memcpy(&out[i * 4], &p, 4);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> glSoftwareScene(UINT width, UINT height) {
  d3d9TestDevice d(d3d9Kind::Software, d3d9TestParams(width, height, D3DFMT_X8R8G8B8));
  glDrawWindowScene(d.device, width, height);
  IDirect3DSurface9* back = nullptr;
  EXPECT_EQ(d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  std::vector<uint8_t> bytes = d.Read(back);
  back->Release();
  for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0xFF;
  return bytes;
}

std::vector<uint8_t> glWindowShows(IDirect3DDevice9* device, HWND window, int width, int height) {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0, settled = 0;
  bool refused = false;
  const Awaited shown = Await(
      [&] {
        refused = device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK;
        wnd::MSG msg;
        while (wnd::PeekMessage(&msg, true)) wnd::DispatchMessage(&msg);
        return refused || (wnd::ReadWindowPixels(window, pixels, w, h) && w == width && h == height && ++settled == 4);
      },
      20);
  if (!refused && shown.done) return Bytes(pixels);
  ADD_FAILURE() << (refused ? "a present failed" : "the window never showed") << " a " << width << "x" << height
                << " frame in " << shown.seconds << " s (last " << w << "x" << h << ")";
  return {};
}

void glWindowTest::SetUp() {
  static OwnXServer server(kGlScreenWidth, kGlScreenHeight, ServerArguments());
  ASSERT_TRUE(server.Running()) << server.Error();
  ASSERT_TRUE(wnd::HasDisplay()) << "the X display " << server.Display() << " cannot be opened";
  static const bool registered = wnd::RegisterClass({0, Proc, nullptr, nullptr, "gl-window-test"});
  ASSERT_TRUE(registered);
  window = wnd::CreateWindow(0, "gl-window-test", "gl", wnd::WS_POPUP, kX, kY, 96, 64, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wnd::SetWindowPos(window, kX, kY, 96, 64, wnd::SWP_SHOWWINDOW | wnd::SWP_NOZORDER));
}

void glWindowTest::TearDown() {
  if (window) wnd::DestroyWindow(window);
}

D3DPRESENT_PARAMETERS glWindowTest::Params(UINT width, UINT height) const {
  D3DPRESENT_PARAMETERS p = d3d9TestParams(width, height, D3DFMT_X8R8G8B8);
  p.hDeviceWindow = window;
  return p;
}
