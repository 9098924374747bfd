// Shared set-up of the device tests.
#include <cstring>

#include "platform/d3d9/d3d9Format.h"
#include "platform/d3dx/d3dxShader.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

D3DPRESENT_PARAMETERS d3d9TestParams(UINT width, UINT height, D3DFORMAT format) {
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = format;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

void D3D9DeviceTest::SetUp() {
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(64, 32);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
}

void D3D9DeviceTest::TearDown() {
  if (device) {
    EXPECT_EQ(device->Release(), 0u);
  }
  if (d3d) {
    EXPECT_EQ(d3d->Release(), 0u);
  }
}

IDirect3DSurface9* D3D9DeviceTest::BackBuffer() {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
  return s;
}

std::vector<uint32_t> D3D9DeviceTest::ReadARGB(IDirect3DSurface9* surface) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(d3d9ReadSurfaceRGBA(surface, rgba, w, h));
  std::vector<uint32_t> out(size_t(w) * h);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = (uint32_t(rgba[4 * i + 3]) << 24) | (uint32_t(rgba[4 * i]) << 16) | (uint32_t(rgba[4 * i + 1]) << 8) |
             rgba[4 * i + 2];
  return out;
}

void D3D9DeviceTest::FillARGB(IDirect3DSurface9* surface, const std::vector<uint32_t>& argb) {
  D3DSURFACE_DESC desc;
  ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
  ASSERT_EQ(argb.size(), size_t(desc.Width) * desc.Height);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(surface->LockRect(&lr, nullptr, 0), D3D_OK);
  std::vector<d3d9Colour> row(desc.Width);
  for (UINT y = 0; y < desc.Height; ++y) {
    for (UINT x = 0; x < desc.Width; ++x) row[x] = d3d9ColourFromARGB(argb[size_t(y) * desc.Width + x]);
    d3d9EncodePixels(desc.Format, row.data(), int(desc.Width), static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
  }
  ASSERT_EQ(surface->UnlockRect(), D3D_OK);
}

IDirect3DSurface9* d3d9MakeTarget(IDirect3DDevice9* device, UINT w, UINT h, D3DFORMAT format) {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
  return s;
}

std::vector<DWORD> d3d9Assemble(const std::string& text) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
  if (errors) {
    ADD_FAILURE() << static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  if (FAILED(hr) || !code) return {};
  const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
  std::vector<DWORD> out(p, p + code->GetBufferSize() / 4);
  code->Release();
  return out;
}
