// Shared set-up of the OpenGL device's tests.
#include <cstdlib>

#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3dx/d3dxShader.h"
#include "tests/platform/d3d9gl/glFixture.h"

D3DPRESENT_PARAMETERS glTestParams(UINT w, UINT h, D3DFORMAT format, bool depth) {
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = w;
  p.BackBufferHeight = h;
  p.BackBufferFormat = format;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = depth;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.Flags = 1;  // a lockable back buffer
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

glTestDevice::glTestDevice(glKind kind, D3DPRESENT_PARAMETERS p) {
  d3d = kind == glKind::Software ? Direct3DCreate9(D3D_SDK_VERSION) : Direct3DCreate9GL(D3D_SDK_VERSION, &why);
  if (!d3d) return;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
}

glTestDevice::~glTestDevice() {
  if (device) {
    EXPECT_EQ(device->Release(), 0u) << "an object still holds the device";
  }
  if (d3d) {
    EXPECT_EQ(d3d->Release(), 0u);
  }
}

IDirect3DSurface9* glTestDevice::Target(D3DFORMAT format, UINT w, UINT h) {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr), D3D_OK);
  return s;
}

std::vector<uint8_t> glTestDevice::Read(IDirect3DSurface9* target) {
  D3DSURFACE_DESC desc;
  EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
  IDirect3DSurface9* copy = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  std::vector<uint8_t> bytes;
  if (!copy) return bytes;
  EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const UINT row = d3d9RowBytes(*d3d9FindFormat(desc.Format), desc.Width);
  for (UINT y = 0; y < desc.Height; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * UINT(lr.Pitch);
    bytes.insert(bytes.end(), p, p + row);
  }
  copy->UnlockRect();
  copy->Release();
  return bytes;
}

std::vector<DWORD> glAssemble(const std::string& text) {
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

std::string glCompareImages(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& picture, int channel,
                            double share) {
  if (reference.size() != picture.size() || reference.size() % 4) return "the pictures differ in size";
  size_t off = 0, worst = 0, worstAt = 0;
  for (size_t p = 0; p < reference.size(); p += 4) {
    int diff = 0;
    for (size_t k = 0; k < 4; ++k) diff = std::max(diff, std::abs(int(reference[p + k]) - int(picture[p + k])));
    if (diff > channel) ++off;
    if (size_t(diff) > worst) worst = size_t(diff), worstAt = p / 4;
  }
  const size_t pixels = reference.size() / 4;
  if (double(pixels - off) >= share * double(pixels)) return "";
  return std::to_string(off) + " of " + std::to_string(pixels) + " pixels differ by more than " +
         std::to_string(channel) + " (worst " + std::to_string(worst) + " at pixel " + std::to_string(worstAt) + ")";
}
