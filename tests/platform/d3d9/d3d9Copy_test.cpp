// Copies between surfaces: D3DXLoadSurfaceFromSurface format conversions checked
// pixel by pixel against each format's quantisation, its filters and colour
// key; StretchRect's point and linear scaling and its rules; UpdateSurface and
// GetRenderTargetData, as the kit uses them to read render targets back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9Format.h"
#include "platform/d3dx/d3dxSurface.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

// An 8x4 pattern with every channel varying and a few extreme values.
std::vector<uint32_t> Pattern() {
  std::vector<uint32_t> p(32);
  for (uint32_t i = 0; i < 32; ++i)
    p[i] = ((i * 37 + 11) % 256) << 24 | ((i * 53 + 200) % 256) << 16 | ((i * 91 + 7) % 256) << 8 | (i * 29) % 256;
  p[0] = 0xFFFFFFFF;
  p[1] = 0x00000000;
  p[2] = 0x80FF0000;
  return p;
}

uint32_t Channel(uint32_t argb, int shift) { return (argb >> shift) & 255; }
// An 8-bit channel stored in `bits` bits and read back, in float.
float Quantised(uint32_t c8, int bits) {
  const uint32_t maxv = (1u << bits) - 1;
  const uint32_t stored = (c8 * maxv * 2 + 255) / 510;  // round to nearest
  return float(stored) / float(maxv);
}

// Expected colour of each pattern pixel after storage in the format.
struct Conversion {
  D3DFORMAT format;
  d3d9Colour (*expect)(uint32_t);
  float tolerance;
};
const Conversion kConversions[] = {
    {D3DFMT_X8R8G8B8,
     [](uint32_t c) { return d3d9Colour{Channel(c, 16) / 255.f, Channel(c, 8) / 255.f, Channel(c, 0) / 255.f, 1.f}; },
     0.f},
    {D3DFMT_R5G6B5,
     [](uint32_t c) {
       return d3d9Colour{Quantised(Channel(c, 16), 5), Quantised(Channel(c, 8), 6), Quantised(Channel(c, 0), 5), 1.f};
     },
     1e-6f},
    {D3DFMT_A2R10G10B10,
     [](uint32_t c) {
       return d3d9Colour{Quantised(Channel(c, 16), 10), Quantised(Channel(c, 8), 10), Quantised(Channel(c, 0), 10),
                         Quantised(Channel(c, 24), 2)};
     },
     1e-6f},
    {D3DFMT_R32F, [](uint32_t c) { return d3d9Colour{Channel(c, 16) / 255.f, 1.f, 1.f, 1.f}; }, 0.f},
    {D3DFMT_A16B16G16R16F,
     [](uint32_t c) {
       return d3d9Colour{Channel(c, 16) / 255.f, Channel(c, 8) / 255.f, Channel(c, 0) / 255.f, Channel(c, 24) / 255.f};
     },
     1.f / 2048},  // half floats keep 11 significant bits
    {D3DFMT_L8,
     [](uint32_t c) {
       const float l = std::round((0.2125f * Channel(c, 16) + 0.7154f * Channel(c, 8) + 0.0721f * Channel(c, 0)));
       return d3d9Colour{l / 255.f, l / 255.f, l / 255.f, 1.f};
     },
     1.f / 255 + 1e-6f},
};

class D3D9Surfaces : public D3D9DeviceTest {
 protected:
  IDirect3DSurface9* Plain(D3DFORMAT f, UINT w = 8, UINT h = 4, D3DPOOL pool = D3DPOOL_SYSTEMMEM) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, f, pool, &s, nullptr), D3D_OK);
    return s;
  }
  // Fails the test unless each pattern pixel, stored in `c.format`, reads back as `c.expect` makes it.
  void ExpectConverted(IDirect3DSurface9* converted, const Conversion& c, const std::vector<uint32_t>& src) {
    const std::vector<d3d9Colour> got = ReadColours(converted);
    ASSERT_EQ(got.size(), src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      const d3d9Colour want = c.expect(src[i]);
      EXPECT_NEAR(got[i].r, want.r, c.tolerance) << "pixel " << i;
      EXPECT_NEAR(got[i].g, want.g, c.tolerance) << "pixel " << i;
      EXPECT_NEAR(got[i].b, want.b, c.tolerance) << "pixel " << i;
      EXPECT_NEAR(got[i].a, want.a, c.tolerance) << "pixel " << i;
    }
  }
};

// The copies run on both devices: the OpenGL device's surfaces convert,
// scale and refuse as the software device's do, through the device's own
// copies and through D3DX (which reaches the OpenGL device's surfaces through
// their locks).
class D3D9Copy : public D3D9BothDevices<D3D9Surfaces> {};
D3D9_ON_BOTH_DEVICES(D3D9Copy);
class D3D9D3DX : public D3D9BothDevices<D3D9Surfaces> {};
D3D9_ON_BOTH_DEVICES(D3D9D3DX);

TEST_P(D3D9Copy, StretchRectConvertsEveryPixelToTheTargetFormat) {
  const std::vector<uint32_t> src = Pattern();
  IDirect3DSurface9* argb = Plain(D3DFMT_A8R8G8B8);
  FillARGB(argb, src);
  IDirect3DSurface9* argbTarget = d3d9MakeTarget(device, 8, 4, D3DFMT_A8R8G8B8);
  ASSERT_EQ(device->UpdateSurface(argb, nullptr, argbTarget, nullptr), D3D_OK);
  for (const Conversion& c : kConversions) {
    if (c.format == D3DFMT_L8) continue;  // no render-target format
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    IDirect3DSurface9* target = d3d9MakeTarget(device, 8, 4, c.format);
    ASSERT_EQ(device->StretchRect(argbTarget, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
    // Mesa's blit changes the width of a normalised channel by dropping or
    // repeating bits (8 to 5, 8 to 10) where Direct3D rounds to nearest, one
    // step of the stored width off at most, and makes a float of an 8-bit
    // value by multiplying by 1/255, off in the last bit.
    Conversion blitted = c;
    if (OnOpenGL()) {
      if (c.format == D3DFMT_R5G6B5) blitted.tolerance = 1.f / 31 + 1e-6f;
      if (c.format == D3DFMT_A2R10G10B10) blitted.tolerance = 1.f / 1023 + 1e-6f;
      if (c.format == D3DFMT_R32F) blitted.tolerance = 1e-7f;
    }
    ExpectConverted(target, blitted, src);
    target->Release();
  }
  argbTarget->Release();
  argb->Release();
}

TEST_P(D3D9D3DX, LoadSurfaceFromSurfaceConvertsEveryPixelToTheDestinationFormat) {
  const std::vector<uint32_t> src = Pattern();
  IDirect3DSurface9* argb = Plain(D3DFMT_A8R8G8B8);
  FillARGB(argb, src);
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    IDirect3DSurface9* dst = Plain(c.format);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, argb, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
    ExpectConverted(dst, c, src);
    // Back to A8R8G8B8: exact where the format kept 8 bits or more.
    IDirect3DSurface9* again = Plain(D3DFMT_A8R8G8B8);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(again, nullptr, nullptr, dst, nullptr, nullptr, D3DX_DEFAULT, 0), D3D_OK);
    const std::vector<uint32_t> back = ReadARGB(again);
    for (size_t i = 0; i < src.size(); ++i) {
      if (c.format == D3DFMT_X8R8G8B8) {
        EXPECT_EQ(back[i], src[i] | 0xFF000000u) << i;
      }
      if (c.format == D3DFMT_A16B16G16R16F || c.format == D3DFMT_A2R10G10B10) {
        EXPECT_EQ(back[i] & 0xFFFFFF, src[i] & 0xFFFFFF) << i;
      }
    }
    again->Release();
    dst->Release();
  }
  argb->Release();
}

TEST_P(D3D9D3DX, FiltersScaleCropAndKey) {
  IDirect3DSurface9* src = Plain(D3DFMT_A8R8G8B8, 4, 2);
  FillARGB(src, {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFFFFFF,  //
                 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF123456});
  IDirect3DSurface9* half = Plain(D3DFMT_A8R8G8B8, 2, 1);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(half, nullptr, nullptr, src, nullptr, nullptr, D3DX_FILTER_BOX, 0), D3D_OK);
  std::vector<uint32_t> px = ReadARGB(half);
  EXPECT_EQ(px[0], 0xFF000080u);  // average of black and blue over two rows
  EXPECT_EQ(px[1], 0xFF44CC55u);  // green, white, green and 0x123456
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(half, nullptr, nullptr, src, nullptr, nullptr, D3DX_FILTER_POINT, 0), D3D_OK);
  px = ReadARGB(half);  // sample centres (1, 1) and (3, 1)
  EXPECT_EQ(px[0], 0xFF0000FFu);
  EXPECT_EQ(px[1], 0xFF123456u);

  // No filter: the source is not scaled; destination pixels it does not reach are transparent black.
  IDirect3DSurface9* big = Plain(D3DFMT_A8R8G8B8, 6, 2);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(big, nullptr, nullptr, src, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
  px = ReadARGB(big);
  EXPECT_EQ(px[3], 0xFFFFFFFFu);
  EXPECT_EQ(px[4], 0u);
  EXPECT_EQ(px[11], 0u);

  // Rectangles and a colour key: blue pixels become transparent black.
  const RECT from = {1, 0, 3, 2}, to = {4, 0, 6, 2};
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(big, nullptr, &to, src, nullptr, &from, D3DX_FILTER_NONE, 0xFF0000FF), D3D_OK);
  px = ReadARGB(big);
  EXPECT_EQ(px[4], 0u);
  EXPECT_EQ(px[5], 0xFF00FF00u);
  EXPECT_EQ(px[3], 0xFFFFFFFFu);  // outside the rectangle: untouched

  const RECT outside = {0, 0, 5, 2};
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(big, nullptr, nullptr, src, nullptr, &outside, D3DX_DEFAULT, 0),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(big, nullptr, nullptr, src, nullptr, nullptr, 9, 0), D3DERR_INVALIDCALL);
  IDirect3DSurface9* ds = nullptr;
  device->CreateDepthStencilSurface(4, 2, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr);
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(ds, nullptr, nullptr, src, nullptr, nullptr, D3DX_DEFAULT, 0),
            D3DERR_INVALIDCALL);
  ds->Release();
  big->Release();
  half->Release();
  src->Release();
}

TEST_P(D3D9D3DX, EncodesAndDecodesCompressedSurfaces) {
  // Two colours per 4x4 block survive compression exactly.
  std::vector<uint32_t> image(8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) image[size_t(y) * 8 + x] = x < 4 ? (y < 2 ? 0xFFFF0000 : 0xFF0000FF) : 0xFF00FF00;
  IDirect3DSurface9* argb = Plain(D3DFMT_A8R8G8B8);
  FillARGB(argb, image);
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 4, 1, 0, f, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, argb, nullptr, nullptr, D3DX_DEFAULT, 0), D3D_OK);
    EXPECT_EQ(ReadARGB(level), image) << f;
    IDirect3DSurface9* out = Plain(D3DFMT_A8R8G8B8);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(out, nullptr, nullptr, level, nullptr, nullptr, D3DX_DEFAULT, 0), D3D_OK);
    EXPECT_EQ(ReadARGB(out), image) << f;
    out->Release();
    level->Release();
    tex->Release();
  }
  argb->Release();
}

TEST_P(D3D9Copy, StretchRectScalesConvertsAndKeepsItsRules) {
  IDirect3DSurface9* small = d3d9MakeTarget(device, 2, 2, D3DFMT_A8R8G8B8);
  IDirect3DSurface9* staging = Plain(D3DFMT_A8R8G8B8, 2, 2);
  FillARGB(staging, {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFFFF0000});
  ASSERT_EQ(device->UpdateSurface(staging, nullptr, small, nullptr), D3D_OK);

  IDirect3DSurface9* big = d3d9MakeTarget(device, 4, 4, D3DFMT_A8R8G8B8);
  ASSERT_EQ(device->StretchRect(small, nullptr, big, nullptr, D3DTEXF_POINT), D3D_OK);
  std::vector<uint32_t> px = ReadARGB(big);
  EXPECT_EQ(px[0], 0xFF000000u);
  EXPECT_EQ(px[3], 0xFFFFFFFFu);
  EXPECT_EQ(px[12], 0xFF0000FFu);
  EXPECT_EQ(px[15], 0xFFFF0000u);
  ASSERT_EQ(device->StretchRect(small, nullptr, big, nullptr, D3DTEXF_LINEAR), D3D_OK);
  px = ReadARGB(big);
  EXPECT_EQ(px[0], 0xFF000000u);  // edges clamp
  EXPECT_EQ(px[1], 0xFF404040u);  // a quarter of the way to white
  EXPECT_EQ(px[5], 0xFF403060u);  // 9/16 black, 3/16 white, 3/16 blue, 1/16 red

  // Into a float target of another size, over rectangles.
  IDirect3DTexture9* floatTex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, &floatTex,
                                  nullptr),
            D3D_OK);
  IDirect3DSurface9* floatLevel = nullptr;
  floatTex->GetSurfaceLevel(0, &floatLevel);
  const RECT src = {1, 0, 2, 2}, dst = {2, 2, 4, 6};
  ASSERT_EQ(device->StretchRect(small, &src, floatLevel, &dst, D3DTEXF_POINT), D3D_OK);
  const std::vector<d3d9Colour> fc = ReadColours(floatLevel);
  ASSERT_EQ(fc.size(), 64u);
  EXPECT_EQ(fc[2 * 8 + 3].g, 1.f);  // white
  EXPECT_EQ(fc[5 * 8 + 2].r, 1.f);  // red
  EXPECT_EQ(fc[5 * 8 + 2].g, 0.f);
  EXPECT_EQ(fc[0].a, 0.f);  // untouched

  // Rules: default pool only, no overlap with itself, no scaling into plain surfaces.
  EXPECT_EQ(device->StretchRect(staging, nullptr, big, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  const RECT a = {0, 0, 2, 2}, b = {1, 1, 3, 3}, c = {2, 2, 4, 4};
  EXPECT_EQ(device->StretchRect(big, &a, big, &b, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(big, &a, big, &c, D3DTEXF_NONE), D3D_OK);
  IDirect3DSurface9* plain = Plain(D3DFMT_A8R8G8B8, 4, 4, D3DPOOL_DEFAULT);
  EXPECT_EQ(device->StretchRect(small, nullptr, plain, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(big, nullptr, plain, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(device->StretchRect(small, nullptr, big, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);

  // Depth buffers copy whole and equal, outside a scene.
  IDirect3DSurface9* d1 = nullptr;
  IDirect3DSurface9* d2 = nullptr;
  device->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &d1, nullptr);
  device->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &d2, nullptr);
  device->SetDepthStencilSurface(d1);
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 9);
  device->SetDepthStencilSurface(nullptr);
  EXPECT_EQ(device->StretchRect(d1, &a, d2, &a, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  device->BeginScene();
  EXPECT_EQ(device->StretchRect(d1, nullptr, d2, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  device->EndScene();
  ASSERT_EQ(device->StretchRect(d1, nullptr, d2, nullptr, D3DTEXF_NONE), D3D_OK);
  // Depth buffers do not lock: the copied values are read through the software device's seam.
  if (!OnOpenGL()) {
    float depth;
    uint8_t stencil;
    d3d9ReadDepthStencil(d2, 3, 3, &depth, &stencil);
    EXPECT_NEAR(depth, 0.25f, 1e-7f);
    EXPECT_EQ(stencil, 9);
  }
  for (IUnknown* o : std::initializer_list<IUnknown*>{d1, d2, plain, floatLevel, floatTex, big, staging, small})
    o->Release();
}

TEST_P(D3D9Copy, RenderTargetsReadBackThroughSystemMemoryAndWriteBackWithUpdateSurface) {
  IDirect3DSurface9* rt = d3d9MakeTarget(device, 8, 4, D3DFMT_A8R8G8B8);
  device->SetRenderTarget(0, rt);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0);
  IDirect3DSurface9* copy = Plain(D3DFMT_A8R8G8B8);
  ASSERT_EQ(device->GetRenderTargetData(rt, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[9], 0xFF204060u);
  copy->UnlockRect();
  ASSERT_EQ(copy->LockRect(&lr, nullptr, 0), D3D_OK);
  static_cast<uint32_t*>(lr.pBits)[0] = 0xFFABCDEF;
  copy->UnlockRect();
  ASSERT_EQ(device->UpdateSurface(copy, nullptr, rt, nullptr), D3D_OK);
  EXPECT_EQ(ReadARGB(rt)[0], 0xFFABCDEFu);

  const RECT part = {4, 0, 8, 2};
  const POINT at = {0, 2};
  ASSERT_EQ(device->UpdateSurface(copy, &part, rt, &at), D3D_OK);
  const POINT tooFar = {6, 2};
  EXPECT_EQ(device->UpdateSurface(copy, &part, rt, &tooFar), D3DERR_INVALIDCALL);
  IDirect3DSurface9* wrongSize = Plain(D3DFMT_A8R8G8B8, 4, 4);
  EXPECT_EQ(device->GetRenderTargetData(rt, wrongSize), D3DERR_INVALIDCALL);
  IDirect3DSurface9* wrongFormat = Plain(D3DFMT_X8R8G8B8);
  EXPECT_EQ(device->GetRenderTargetData(rt, wrongFormat), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(wrongFormat, nullptr, rt, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(rt, nullptr, copy, nullptr), D3DERR_INVALIDCALL);  // wrong pools
  IDirect3DSurface9* bb = BackBuffer();
  device->SetRenderTarget(0, bb);
  for (IUnknown* o : std::initializer_list<IUnknown*>{bb, wrongFormat, wrongSize, copy, rt}) o->Release();
}

// The PNG writer is the software device's seam.
TEST_F(D3D9DeviceTest, SurfacesWriteAsPng) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(3, 2, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  FillARGB(s, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFFFF00FF});
  const std::string path = testing::TempDir() + "d3d9_surface.png";
  ASSERT_TRUE(d3d9WriteSurfacePNG(s, path.c_str()));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char header[24];
  ASSERT_EQ(std::fread(header, 1, 24, f), 24u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(header, "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(header[19], 3);  // width in the IHDR chunk
  EXPECT_EQ(header[23], 2);  // height
  std::remove(path.c_str());
  EXPECT_FALSE(d3d9WriteSurfacePNG(s, "/nonexistent-dir/x.png"));
  s->Release();
}

}  // namespace
