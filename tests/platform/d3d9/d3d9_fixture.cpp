// Shared set-up of the device tests.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3d9gl/glTest.h"
#include "platform/d3dx/d3dxShader.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

std::string d3d9KindName(const ::testing::TestParamInfo<d3d9Kind>& info) {
  return info.param == d3d9Kind::OpenGL ? "OpenGL" : "Software";
}

D3DPRESENT_PARAMETERS d3d9TestParams(UINT width, UINT height, D3DFORMAT format, bool depth) {
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = format;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = depth;
  p.AutoDepthStencilFormat = depth ? D3DFMT_D24S8 : D3DFMT_UNKNOWN;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

namespace {

IDirect3D9* Create(d3d9Kind kind, std::string* why) {
  return kind == d3d9Kind::Software ? Direct3DCreate9(D3D_SDK_VERSION) : Direct3DCreate9GL(D3D_SDK_VERSION, why);
}

}  // namespace

// ---- one device by hand ----

d3d9TestDevice::d3d9TestDevice(d3d9Kind kind, D3DPRESENT_PARAMETERS p) {
  d3d = Create(kind, &why);
  if (!d3d) return;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
}

d3d9TestDevice::~d3d9TestDevice() {
  if (device) {
    EXPECT_EQ(device->Release(), 0u) << "an object still holds the device";
  }
  if (d3d) {
    EXPECT_EQ(d3d->Release(), 0u);
  }
}

IDirect3DSurface9* d3d9TestDevice::Target(D3DFORMAT format, UINT w, UINT h) {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr), D3D_OK);
  return s;
}

namespace {

// A surface's rows without padding: render targets through a system-memory
// copy, other surfaces through a read-only lock.
std::vector<uint8_t> ReadBytes(IDirect3DDevice9* device, IDirect3DSurface9* surface) {
  std::vector<uint8_t> bytes;
  D3DSURFACE_DESC desc;
  EXPECT_EQ(surface->GetDesc(&desc), D3D_OK);
  const d3d9FormatInfo* info = d3d9FindFormat(desc.Format);
  if (!info) {
    ADD_FAILURE() << "format " << desc.Format << " is not in the table";
    return bytes;
  }
  IDirect3DSurface9* copy = nullptr;
  if (desc.Usage & D3DUSAGE_RENDERTARGET) {
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                  nullptr),
              D3D_OK);
    if (!copy) return bytes;
    EXPECT_EQ(device->GetRenderTargetData(surface, copy), D3D_OK);
    surface = copy;
  }
  D3DLOCKED_RECT lr;
  if (surface->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    const UINT row = d3d9RowBytes(*info, desc.Width);
    for (UINT y = 0; y < d3d9BlockRows(*info, desc.Height); ++y) {
      const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * UINT(lr.Pitch);
      bytes.insert(bytes.end(), p, p + row);
    }
    surface->UnlockRect();
  } else {
    ADD_FAILURE() << "the surface could not be read";
  }
  if (copy) copy->Release();
  return bytes;
}

}  // namespace

std::vector<uint8_t> d3d9TestDevice::Read(IDirect3DSurface9* target) { return ReadBytes(device, target); }

// ---- the fixture ----

void D3D9DeviceTest::SetUp() {
  std::string why;
  d3d = Create(Kind(), &why);
  if (!d3d && OnOpenGL()) GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
  ASSERT_NE(d3d, nullptr);
  // The program's saved frames and the presented-frame seam read the OpenGL device's frames too.
  if (OnOpenGL()) d3d9SetFrameReader(d3d9glGetPresentedFrame);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(64, 32);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
}

void D3D9DeviceTest::TearDown() {
  d3d9SetFrameReader(nullptr);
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

std::vector<d3d9Colour> d3d9ReadColours(IDirect3DDevice9* device, IDirect3DSurface9* surface) {
  std::vector<d3d9Colour> out;
  UINT w = 0, h = 0;
  // The software device's own reader leaves its copy and worker counters as they were.
  if (d3d9ReadSurfaceColours(surface, out, w, h)) return out;
  D3DSURFACE_DESC desc;
  EXPECT_EQ(surface->GetDesc(&desc), D3D_OK);
  const std::vector<uint8_t> bytes = ReadBytes(device, surface);
  const d3d9FormatInfo* info = d3d9FindFormat(desc.Format);
  if (bytes.empty() || !info) return out;
  out.resize(size_t(desc.Width) * desc.Height);
  const UINT row = d3d9RowBytes(*info, desc.Width);
  for (UINT by = 0; by < d3d9BlockRows(*info, desc.Height); ++by) {
    const uint8_t* src = &bytes[size_t(by) * row];
    if (info->blockSize == 1) {
      d3d9DecodePixels(desc.Format, src, int(desc.Width), &out[size_t(by) * desc.Width]);
      continue;
    }
    for (UINT bx = 0; bx * 4 < desc.Width; ++bx) {
      d3d9Colour block[16];
      d3d9DecodeBlock(desc.Format, src + size_t(bx) * info->bytes, block);
      for (UINT k = 0; k < 16; ++k) {
        const UINT x = bx * 4 + k % 4, y = by * 4 + k / 4;
        if (x < desc.Width && y < desc.Height) out[size_t(y) * desc.Width + x] = block[k];
      }
    }
  }
  return out;
}

std::vector<d3d9Colour> D3D9DeviceTest::ReadColours(IDirect3DSurface9* surface) {
  return d3d9ReadColours(device, surface);
}

std::vector<uint32_t> D3D9DeviceTest::ReadARGB(IDirect3DSurface9* surface) {
  const std::vector<d3d9Colour> colours = ReadColours(surface);
  std::vector<uint32_t> out(colours.size());
  std::transform(colours.begin(), colours.end(), out.begin(), d3d9ColourToARGB);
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

d3d9DeviceStats D3D9DeviceTest::Stats() {
  d3d9DeviceStats stats = {};
  EXPECT_TRUE(OnOpenGL() ? d3d9glGetStats(device, &stats) : d3d9GetStats(device, &stats));
  return stats;
}

bool D3D9DeviceTest::SetLost(bool lost) {
  return OnOpenGL() ? d3d9glSetDeviceLost(device, lost) : d3d9SetDeviceLost(device, lost);
}

HRESULT d3d9WaitForData(IDirect3DQuery9* query, void* data, DWORD size) {
  HRESULT answer = S_FALSE;
  for (int polls = 0; answer == S_FALSE && polls < 1000000; ++polls)
    answer = query->GetData(data, size, D3DGETDATA_FLUSH);
  return answer;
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

std::string d3d9CompareImages(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& picture, int channel,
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
