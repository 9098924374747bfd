// The adapter and device: modes, caps and format checks, creation, resources of
// every format the kit uses, locks, targets, clears, state blocks, queries,
// shaders and declarations, draw checks, presentation and the lost/reset cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/window/wWindow.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

// ps_1_1: def c0, 1, 1, 1, 1; mov r0, c0 (opaque white).
const DWORD kWhitePs11[] = {0xFFFF0101, 0x00000051, 0xA00F0000, 0x3F800000, 0x3F800000, 0x3F800000,
                            0x3F800000, 0x00000001, 0x800F0000, 0xA0E40000, 0x0000FFFF};
// vs_1_1: dcl_position v0; mov oPos, v0.
const DWORD kPassVs11[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                           0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};

const D3DFORMAT kColourFormats[] = {
    D3DFMT_A32B32G32R32F, D3DFMT_G32R32F,  D3DFMT_R32F,     D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8,
    D3DFMT_Q8W8V8U8,      D3DFMT_A16B16G16R16F, D3DFMT_A16B16G16R16, D3DFMT_Q16W16V16U16, D3DFMT_G16R16F,
    D3DFMT_G16R16,        D3DFMT_V16U16,  D3DFMT_R16F,     D3DFMT_V8U8,        D3DFMT_A2R10G10B10,
    D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,  D3DFMT_A1R5G5B5,    D3DFMT_X1R5G5B5,
    D3DFMT_L16,           D3DFMT_A8L8,    D3DFMT_L8,       D3DFMT_A8,          D3DFMT_DXT1,
    D3DFMT_DXT3,          D3DFMT_DXT5};
const D3DFORMAT kDepthFormats[] = {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16};

// ---- adapter ------------------------------------------------------------------------

TEST(D3D9Adapter, ModesCoverTheSixFormatsUpToTheDesktop) {
  wnd::SetTestMonitors({{0, 0, 1920, 1080}});
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  EXPECT_EQ(desktop.Width, 1920u);
  EXPECT_EQ(desktop.Height, 1080u);
  EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
  for (D3DFORMAT f : d3d9Direct3D::kModeFormats) {
    const UINT n = d3d->GetAdapterModeCount(0, f);
    ASSERT_GT(n, 1u);
    bool sawDesktop = false;
    for (UINT i = 0; i < n; ++i) {
      D3DDISPLAYMODE m;
      ASSERT_EQ(d3d->EnumAdapterModes(0, f, i, &m), D3D_OK);
      EXPECT_EQ(m.Format, f);
      EXPECT_LE(m.Width, 1920u);
      EXPECT_LE(m.Height, 1080u);
      sawDesktop |= m.Width == 1920 && m.Height == 1080;
    }
    EXPECT_TRUE(sawDesktop);
    D3DDISPLAYMODE m;
    EXPECT_EQ(d3d->EnumAdapterModes(0, f, n, &m), D3DERR_INVALIDCALL);
  }
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A16B16G16R16F), 0u);
  EXPECT_EQ(d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 0u);
  EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);
  EXPECT_EQ(d3d->Release(), 0u);
  wnd::SetTestMonitors({});
}

TEST(D3D9Adapter, CapsAndIdentifierDescribeThisDevice) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 c;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c), D3D_OK);
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &c), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(c.VertexShaderVersion, D3DVS_VERSION(3, 0));
  EXPECT_EQ(c.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_EQ(c.NumSimultaneousRTs, 4u);
  EXPECT_EQ(c.MaxTextureWidth, 4096u);
  EXPECT_EQ(c.MaxTextureHeight, 4096u);
  EXPECT_EQ(c.StencilCaps & 0x1FF, 0x1FFu);  // every operation and two-sided stencil
  EXPECT_EQ(c.SrcBlendCaps & 0x20F3, 0x20F3u);
  EXPECT_EQ(c.DestBlendCaps & 0x20F3, 0x20F3u);
  EXPECT_TRUE(c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);
  EXPECT_TRUE(c.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND);
  EXPECT_TRUE(c.RasterCaps & D3DPRASTERCAPS_SCISSORTEST);
  EXPECT_EQ(c.DeclTypes, 0x3FFu);
  EXPECT_LE(c.MaxAnisotropy, 16u);
  EXPECT_LE(c.MaxUserClipPlanes, 6u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, 0u);
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  d3d->Release();
}

TEST(D3D9Adapter, FormatChecksAnswerWhatTheDeviceCanDo) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  const struct {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
      {D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DFMT_R16F, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_TEXTURE, D3DFORMAT(D3DMakeFourCC('A', 'T', 'O', 'C')), D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
  };
  for (const auto& t : cases)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, t.usage, t.type, t.format), t.expected)
        << t.format << " usage " << t.usage;
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
            D3DERR_NOTAVAILABLE);  // not a display format
  DWORD levels = 99;
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_R32F, TRUE, D3DMULTISAMPLE_NONE, &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_R32F, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                            &levels),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_2_SAMPLES,
                                            nullptr),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D24S8), D3D_OK);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                        D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L')), D3DFMT_D24S8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3D_OK);
  d3d->Release();
}

TEST(D3D9Adapter, DeviceCreationRefusesWhatTheDeviceCannotDo) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* dev = nullptr;
  D3DPRESENT_PARAMETERS p = d3d9TestParams(32, 32);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, 0x52, &p, &dev), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &dev), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_PUREDEVICE, &p, &dev), D3DERR_INVALIDCALL);
  D3DPRESENT_PARAMETERS bad = p;
  bad.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &bad, &dev), D3DERR_INVALIDCALL);
  bad = p;
  bad.BackBufferFormat = D3DFMT_DXT1;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &bad, &dev), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev, nullptr);
  d3d9FailDeviceCreations(1);  // the test switch: one creation fails as without a usable adapter
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &dev), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(dev, nullptr);
  p.BackBufferCount = 0;
  p.EnableAutoDepthStencil = TRUE;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &dev), D3D_OK);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
  D3DSURFACE_DESC desc;
  depth->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  EXPECT_EQ(desc.Width, 32u);
  DWORD z = 0;
  dev->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(z, DWORD(D3DZB_TRUE));
  depth->Release();
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

// ---- resources --------------------------------------------------------------------------

// The resource, clear, state-block, shader, draw and presentation cases run on
// both devices; the OpenGL device answers every call as the software one does.
class D3D9Resources : public D3D9BothDevices<> {};
D3D9_ON_BOTH_DEVICES(D3D9Resources);

TEST_P(D3D9Resources, TexturesOfEveryFormatHaveFullMipChainsThatLockAndFill) {
  for (D3DFORMAT f : kColourFormats) {
    SCOPED_TRACE(testing::Message() << "format " << f);
    const d3d9FormatInfo& info = *d3d9FindFormat(f);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(300, 200, 0, 0, f, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 9u);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(tex->GetLevelDesc(8, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    EXPECT_EQ(desc.Format, f);
    EXPECT_EQ(tex->GetLevelDesc(9, &desc), D3DERR_INVALIDCALL);
    // Fill level 1 (150 x 100) with a ramp through the lock, then read it back.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3D_OK);
    ASSERT_GE(UINT(lr.Pitch), d3d9RowBytes(info, 150));
    std::vector<uint8_t> expected;
    for (UINT row = 0; row < d3d9BlockRows(info, 100); ++row)
      for (UINT b = 0; b < d3d9RowBytes(info, 150); ++b) {
        const uint8_t v = uint8_t(row * 7 + b);
        static_cast<uint8_t*>(lr.pBits)[size_t(row) * lr.Pitch + b] = v;
        expected.push_back(v);
      }
    ASSERT_EQ(tex->UnlockRect(1), D3D_OK);
    ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> back;
    for (UINT row = 0; row < d3d9BlockRows(info, 100); ++row)
      for (UINT b = 0; b < d3d9RowBytes(info, 150); ++b)
        back.push_back(static_cast<uint8_t*>(lr.pBits)[size_t(row) * lr.Pitch + b]);
    // The OpenGL device keeps a level in its GL texture, which has no unused
    // bits: they come back as ones.
    if (OnOpenGL() && (f == D3DFMT_X8R8G8B8 || f == D3DFMT_X1R5G5B5))
      for (size_t i = 0; i < expected.size(); ++i)
        expected[i] |= f == D3DFMT_X8R8G8B8 ? (i % 4 == 3 ? 0xFF : 0) : (i % 2 == 1 ? 0x80 : 0);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // one lock at a time
    tex->UnlockRect(1);
    EXPECT_EQ(tex->UnlockRect(1), D3DERR_INVALIDCALL);

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(16, 0, 0, f, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    IDirect3DSurface9* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 2, &face), D3D_OK);
    face->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 4u);
    face->Release();
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &face), D3DERR_INVALIDCALL);
    cube->Release();

    const bool rt = (info.flags & d3d9Fmt_RenderTarget) != 0;
    IDirect3DTexture9* target = nullptr;
    EXPECT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &target, nullptr),
              rt ? D3D_OK : D3DERR_INVALIDCALL);
    if (target) {
      EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // render targets do not lock
      target->Release();
    }
    IDirect3DTexture9* dynamic = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, f, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
    EXPECT_EQ(dynamic->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
    dynamic->UnlockRect(0);
    dynamic->Release();
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // not dynamic
    EXPECT_EQ(tex->Release(), 0u);
  }
}

TEST_P(D3D9Resources, LockRectanglesMustLieInsideAndOnBlockEdges) {
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  const RECT aligned = {4, 4, 12, 8}, unaligned = {2, 0, 8, 4}, outside = {0, 0, 20, 4}, empty = {4, 4, 4, 8};
  // A rectangle's lock starts at its first block, (1,1) here: what it writes
  // there a whole lock finds one row of blocks and one block (8 bytes) in.
  ASSERT_EQ(dxt->LockRect(0, &lr, &aligned, 0), D3D_OK);
  static_cast<uint8_t*>(lr.pBits)[0] = 0x5A;
  dxt->UnlockRect(0);
  D3DLOCKED_RECT whole;
  ASSERT_EQ(dxt->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(whole.Pitch, 32);
  EXPECT_EQ(static_cast<uint8_t*>(whole.pBits)[whole.Pitch + 8], 0x5A);
  dxt->UnlockRect(0);
  for (const RECT& r : {unaligned, outside, empty}) EXPECT_EQ(dxt->LockRect(0, &lr, &r, 0), D3DERR_INVALIDCALL);
  dxt->Release();

  IDirect3DTexture9* odd = nullptr;  // 6x6 DXT: the edge block may end at the edge
  ASSERT_EQ(device->CreateTexture(6, 6, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &odd, nullptr), D3D_OK);
  const RECT edge = {4, 4, 6, 6};
  EXPECT_EQ(odd->LockRect(0, &lr, &edge, 0), D3D_OK);
  odd->UnlockRect(0);
  odd->Release();

  IDirect3DTexture9* plain = nullptr;  // default pool without DYNAMIC cannot be locked
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  EXPECT_EQ(plain->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  plain->Release();
}

TEST_P(D3D9Resources, CreationRefusesImpossibleDescriptions) {
  IDirect3DTexture9* t = nullptr;
  const struct {
    UINT w, h, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  } cases[] = {
      {0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {4097, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},  // 8x8 has 4 levels
      {8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {8, 8, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},
      {8, 8, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED},
      {8, 8, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED},
      {8, 8, 1, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr), D3DERR_INVALIDCALL)
        << c.w << "x" << c.h << " usage " << c.usage << " format " << c.format;
    EXPECT_EQ(t, nullptr);
  }
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  t->GetSurfaceLevel(0, &level);
  EXPECT_EQ(device->SetDepthStencilSurface(level), D3D_OK);  // a depth texture binds as depth buffer
  device->SetDepthStencilSurface(nullptr);
  level->Release();
  t->Release();
  for (D3DFORMAT f : kDepthFormats) {
    IDirect3DSurface9* ds = nullptr;
    EXPECT_EQ(device->CreateDepthStencilSurface(64, 32, f, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(ds->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // depth buffers do not lock
    ds->Release();
  }
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_2_SAMPLES, 0, FALSE, &s, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
            D3DERR_INVALIDCALL);
}

TEST_P(D3D9Resources, BuffersLockRangesWithDirect3DsFlagRules) {
  IDirect3DIndexBuffer9* ib16 = nullptr;
  IDirect3DIndexBuffer9* ib32 = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib16, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(24, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib32, nullptr), D3D_OK);
  D3DINDEXBUFFER_DESC idesc;
  ib32->GetDesc(&idesc);
  EXPECT_EQ(idesc.Format, D3DFMT_INDEX32);
  EXPECT_EQ(idesc.Size, 24u);
  IDirect3DIndexBuffer9* badIb = nullptr;
  EXPECT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &badIb, nullptr), D3DERR_INVALIDCALL);

  IDirect3DVertexBuffer9* dyn = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dyn, nullptr),
            D3D_OK);
  void* p = nullptr;
  ASSERT_EQ(dyn->Lock(0, 16, &p, D3DLOCK_DISCARD), D3D_OK);
  std::memset(p, 0xAB, 16);
  dyn->Unlock();
  // NOOVERWRITE appends after what was written; the earlier bytes stay.
  ASSERT_EQ(dyn->Lock(16, 16, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
  std::memset(p, 0xCD, 16);
  dyn->Unlock();
  ASSERT_EQ(dyn->Lock(0, 0, &p, D3DLOCK_NOOVERWRITE), D3D_OK);  // size 0: the whole buffer
  EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0xAB);
  EXPECT_EQ(static_cast<uint8_t*>(p)[16], 0xCD);
  dyn->Unlock();
  EXPECT_EQ(dyn->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL);  // past the end
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(dyn->Lock(0, 4, &p, D3DLOCK_READONLY | D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  EXPECT_EQ(ib16->Lock(0, 4, &p, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // static buffers promise nothing
  ASSERT_EQ(ib16->Lock(0, 4, &p, D3DLOCK_READONLY), D3D_OK);
  void* q = nullptr;
  EXPECT_EQ(ib16->Lock(4, 4, &q, 0), D3D_OK);  // buffers allow nested locks
  EXPECT_EQ(static_cast<uint8_t*>(q) - static_cast<uint8_t*>(p), 4);
  ib16->Unlock();
  ib16->Unlock();
  EXPECT_EQ(ib16->Unlock(), D3DERR_INVALIDCALL);
  ib16->Release();
  ib32->Release();
  dyn->Release();
}

TEST_P(D3D9Resources, ATextureLevelKeepsItsTextureAlive) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  tex->GetSurfaceLevel(1, &level);
  EXPECT_EQ(tex->Release(), 1u);  // the level's reference is the texture's
  D3DSURFACE_DESC desc;
  EXPECT_EQ(level->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(level->Release(), 0u);
}

// ---- targets and clears -------------------------------------------------------------------

class D3D9Clear : public D3D9BothDevices<> {};
D3D9_ON_BOTH_DEVICES(D3D9Clear);

TEST_P(D3D9Clear, FourTargetsBindAndTheFirstSetsViewportAndScissor) {
  IDirect3DSurface9* rts[4];
  for (auto& rt : rts) rt = d3d9MakeTarget(device, 16, 8, D3DFMT_A8R8G8B8);
  const D3DVIEWPORT9 small = {1, 1, 4, 4, 0.25f, 0.5f};
  ASSERT_EQ(device->SetViewport(&small), D3D_OK);
  for (DWORD i = 0; i < 4; ++i) ASSERT_EQ(device->SetRenderTarget(i, rts[i]), D3D_OK);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 16u);
  EXPECT_EQ(vp.Height, 8u);
  EXPECT_EQ(vp.MaxZ, 1.f);
  RECT sc;
  device->GetScissorRect(&sc);
  EXPECT_EQ(sc.right, 16);
  EXPECT_EQ(device->SetRenderTarget(4, rts[0]), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  const D3DVIEWPORT9 tooWide = {8, 0, 9, 8, 0, 1};
  EXPECT_EQ(device->SetViewport(&tooWide), D3DERR_INVALIDCALL);
  IDirect3DSurface9* plain = nullptr;
  device->CreateOffscreenPlainSurface(16, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
  EXPECT_EQ(device->SetRenderTarget(1, plain), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetDepthStencilSurface(plain), D3DERR_INVALIDCALL);
  plain->Release();

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80402010, 1.f, 0), D3D_OK);
  for (auto& rt : rts) EXPECT_EQ(ReadARGB(rt), std::vector<uint32_t>(16 * 8, 0x80402010));  // every target
  device->SetRenderTarget(3, nullptr);
  IDirect3DSurface9* got = nullptr;
  EXPECT_EQ(device->GetRenderTarget(3, &got), D3DERR_NOTFOUND);
  EXPECT_EQ(got, nullptr);
  IDirect3DSurface9* bb = BackBuffer();
  device->SetRenderTarget(0, bb);
  for (DWORD i = 1; i < 3; ++i) device->SetRenderTarget(i, nullptr);
  bb->Release();
  for (auto& rt : rts) EXPECT_EQ(rt->Release(), 0u);
}

TEST_P(D3D9Clear, RectanglesViewportAndScissorLimitTheClear) {
  IDirect3DSurface9* bb = BackBuffer();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  const D3DVIEWPORT9 vp = {2, 2, 20, 10, 0, 1};
  device->SetViewport(&vp);
  const D3DRECT rects[2] = {{0, 0, 5, 5}, {10, 3, 40, 6}};  // the second runs past the viewport
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0), D3D_OK);
  const RECT scissor = {0, 8, 64, 32};
  device->SetScissorRect(&scissor);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);  // viewport rows 8..11 only
  const std::vector<uint32_t> px = ReadARGB(bb);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint32_t want = 0xFF000000;
      if ((x >= 2 && x < 5 && y >= 2 && y < 5) || (x >= 10 && x < 22 && y >= 3 && y < 6)) want = 0xFFFF0000;
      if (x >= 2 && x < 22 && y >= 8 && y < 12) want = 0xFF00FF00;
      ASSERT_EQ(px[size_t(y) * 64 + x], want) << x << "," << y;
    }
  bb->Release();
}

// Depth buffers do not lock: their values are read through the software
// device's seam (the OpenGL device's depth clears are compared through a
// lockable depth buffer in its own tests).
TEST_F(D3D9DeviceTest, DepthAndStencilClearApartAndReadBackExactly) {
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 7), D3DERR_INVALIDCALL);  // none bound
  device->SetDepthStencilSurface(ds);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 7), D3D_OK);
  float depth = 0;
  uint8_t stencil = 0;
  ASSERT_TRUE(d3d9ReadDepthStencil(ds, 63, 31, &depth, &stencil));
  EXPECT_NEAR(depth, 0.5f, 1.f / (1 << 24));
  EXPECT_EQ(stencil, 7);
  const D3DRECT corner = {0, 0, 1, 1};
  device->Clear(1, &corner, D3DCLEAR_STENCIL, 0, 0.f, 0x1FF);  // stencil only, low byte
  ASSERT_TRUE(d3d9ReadDepthStencil(ds, 0, 0, &depth, &stencil));
  EXPECT_NEAR(depth, 0.5f, 1.f / (1 << 24));
  EXPECT_EQ(stencil, 0xFF);
  device->Clear(1, &corner, D3DCLEAR_ZBUFFER, 0, 2.f, 0);  // depth clamps to 1
  d3d9ReadDepthStencil(ds, 0, 0, &depth, &stencil);
  EXPECT_EQ(depth, 1.f);
  EXPECT_EQ(stencil, 0xFF);

  IDirect3DSurface9* d24x8 = nullptr;
  device->CreateDepthStencilSurface(64, 32, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, FALSE, &d24x8, nullptr);
  device->SetDepthStencilSurface(d24x8);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 1), D3DERR_INVALIDCALL);  // no stencil bits
  EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.f, 0), D3DERR_INVALIDCALL);
  device->SetDepthStencilSurface(nullptr);
  d24x8->Release();
  ds->Release();
}

TEST_P(D3D9Clear, TargetsOfOtherFormatsTakeTheConvertedColour) {
  const struct {
    D3DFORMAT format;
    uint32_t cleared;  // what reading back as A8R8G8B8 gives for 0x80FF8000
  } cases[] = {{D3DFMT_X8R8G8B8, 0xFFFF8000}, {D3DFMT_R5G6B5, 0xFFFF8200}, {D3DFMT_A2R10G10B10, 0xAAFF8000},
               {D3DFMT_A16B16G16R16F, 0x80FF8000}, {D3DFMT_R32F, 0xFFFFFFFF}};
  for (const auto& t : cases) {
    IDirect3DSurface9* rt = d3d9MakeTarget(device, 4, 4, t.format);
    device->SetRenderTarget(0, rt);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF8000, 1.f, 0);
    EXPECT_EQ(ReadARGB(rt)[5], t.cleared) << t.format;
    rt->Release();
  }
  IDirect3DSurface9* bb = BackBuffer();
  device->SetRenderTarget(0, bb);
  bb->Release();
}

// ---- state blocks -------------------------------------------------------------------------

class D3D9StateBlocks : public D3D9BothDevices<> {};
D3D9_ON_BOTH_DEVICES(D3D9StateBlocks);

TEST_P(D3D9StateBlocks, ABlockRecordsOnlyWhatWasSetAndAppliesExactlyThat) {
  IDirect3DTexture9* tex = nullptr;
  device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(kWhitePs11, &ps), D3D_OK);
  const float c5[4] = {1, 2, 3, 4};

  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  EXPECT_EQ(device->BeginStateBlock(), D3DERR_INVALIDCALL);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ALPHAREF, 77);
  device->SetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetTexture(2, tex);
  device->SetPixelShader(ps);
  device->SetPixelShaderConstantF(5, c5, 1);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  IDirect3DStateBlock9* none = block;
  EXPECT_EQ(device->EndStateBlock(&none), D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);

  // Recording left the device as it was.
  DWORD v = 0;
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CCW));
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(2, &bound);
  EXPECT_EQ(bound, nullptr);

  // Change recorded and unrecorded states, then apply.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  device->SetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  ASSERT_EQ(block->Apply(), D3D_OK);
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_NONE));
  device->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 77u);
  device->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_GREATER));  // not in the block: untouched
  device->GetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, DWORD(D3DTADDRESS_CLAMP));
  device->GetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(v, DWORD(D3DTADDRESS_MIRROR));
  device->GetTexture(2, &bound);
  EXPECT_EQ(bound, tex);
  bound->Release();
  IDirect3DPixelShader9* gotPs = nullptr;
  device->GetPixelShader(&gotPs);
  EXPECT_EQ(gotPs, ps);
  gotPs->Release();
  float back[4];
  device->GetPixelShaderConstantF(5, back, 1);
  EXPECT_EQ(back[3], 4.f);

  // Capture refreshes the recorded entries from the device, and only them.
  device->SetRenderState(D3DRS_ALPHAREF, 12);
  device->SetRenderState(D3DRS_STENCILREF, 3);
  block->Capture();
  device->SetRenderState(D3DRS_ALPHAREF, 0);
  device->SetRenderState(D3DRS_STENCILREF, 0);
  block->Apply();
  device->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 12u);
  device->GetRenderState(D3DRS_STENCILREF, &v);
  EXPECT_EQ(v, 0u);

  // The block holds the texture and shader it recorded.
  device->SetTexture(2, nullptr);
  device->SetPixelShader(nullptr);
  EXPECT_EQ(tex->Release(), 0u);
  EXPECT_EQ(ps->Release(), 0u);
  block->Apply();
  device->GetTexture(2, &bound);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->GetLevelCount(), 1u);
  bound->Release();
  device->SetTexture(2, nullptr);
  device->SetPixelShader(nullptr);
  EXPECT_EQ(block->Release(), 0u);
}

TEST_P(D3D9StateBlocks, ApplyingWhileRecordingIsRecorded) {
  device->BeginStateBlock();
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  IDirect3DStateBlock9* inner = nullptr;
  device->EndStateBlock(&inner);
  device->BeginStateBlock();
  inner->Apply();
  IDirect3DStateBlock9* outer = nullptr;
  device->EndStateBlock(&outer);
  DWORD v = 0;
  device->GetRenderState(D3DRS_FILLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DFILL_SOLID));
  outer->Apply();
  device->GetRenderState(D3DRS_FILLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DFILL_WIREFRAME));
  inner->Release();
  outer->Release();
}

TEST_P(D3D9StateBlocks, AWholeStateBlockCapturesEverythingAtOnce) {
  IDirect3DVertexBuffer9* vb = nullptr;
  device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
  device->SetStreamSource(3, vb, 16, 12);
  const D3DVIEWPORT9 vp = {4, 4, 8, 8, 0.f, 0.5f};
  device->SetViewport(&vp);
  const int ints[4] = {1, -2, 3, -4};
  device->SetVertexShaderConstantI(15, ints, 1);
  IDirect3DStateBlock9* all = nullptr;
  EXPECT_EQ(device->CreateStateBlock(D3DSBT_PIXELSTATE, &all), D3DERR_INVALIDCALL);  // subsets not offered
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
  device->SetStreamSource(3, nullptr, 0, 0);
  const D3DVIEWPORT9 full = {0, 0, 64, 32, 0.f, 1.f};
  device->SetViewport(&full);
  const int zero[4] = {};
  device->SetVertexShaderConstantI(15, zero, 1);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  all->Apply();
  IDirect3DVertexBuffer9* got = nullptr;
  UINT offset = 0, stride = 0;
  device->GetStreamSource(3, &got, &offset, &stride);
  EXPECT_EQ(got, vb);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(stride, 12u);
  got->Release();
  D3DVIEWPORT9 back;
  device->GetViewport(&back);
  EXPECT_EQ(back.X, 4u);
  EXPECT_EQ(back.MaxZ, 0.5f);
  int backInts[4];
  device->GetVertexShaderConstantI(15, backInts, 1);
  EXPECT_EQ(backInts[3], -4);
  DWORD lighting = 0;
  device->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, DWORD(TRUE));
  device->SetStreamSource(3, nullptr, 0, 0);
  vb->Release();
  all->Release();
}

class D3D9Device : public D3D9BothDevices<> {};
D3D9_ON_BOTH_DEVICES(D3D9Device);

TEST_P(D3D9Device, ShaderConstantsStayWithinTheirRegisterFiles) {
  const float f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int i[4] = {7, 8, 9, 10};
  const BOOL b[2] = {TRUE, FALSE};
  EXPECT_EQ(device->SetVertexShaderConstantF(254, f, 2), D3D_OK);
  EXPECT_EQ(device->SetVertexShaderConstantF(255, f, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetPixelShaderConstantF(222, f, 2), D3D_OK);
  EXPECT_EQ(device->SetPixelShaderConstantF(224, f, 1), D3DERR_INVALIDCALL);  // ps_3_0 has 224
  EXPECT_EQ(device->SetPixelShaderConstantI(15, i, 1), D3D_OK);
  EXPECT_EQ(device->SetPixelShaderConstantI(16, i, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantB(14, b, 2), D3D_OK);
  EXPECT_EQ(device->SetVertexShaderConstantB(15, b, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantB(0, nullptr, 1), D3DERR_INVALIDCALL);
  float fb[8];
  int ib[4];
  BOOL bb[2];
  device->GetVertexShaderConstantF(254, fb, 2);
  EXPECT_EQ(fb[7], 8.f);
  device->GetPixelShaderConstantF(222, fb, 2);
  EXPECT_EQ(fb[4], 5.f);
  device->GetPixelShaderConstantI(15, ib, 1);
  EXPECT_EQ(ib[2], 9);
  device->GetVertexShaderConstantB(14, bb, 2);
  EXPECT_EQ(bb[0], TRUE);
  EXPECT_EQ(bb[1], FALSE);
  device->GetPixelShaderConstantI(0, ib, 1);  // the stages keep separate files
  EXPECT_EQ(ib[0], 0);
}

// ---- queries --------------------------------------------------------------------------------

TEST_F(D3D9DeviceTest, QueriesAnswerAtOnce) {
  IDirect3DQuery9* event = nullptr;
  IDirect3DQuery9* occlusion = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion), D3D_OK);
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr), D3D_OK);  // support check
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_VCACHE, nullptr), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(event->GetData(nullptr, 0, D3DGETDATA_FLUSH), S_OK);  // never issued: nothing pending
  ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
  EXPECT_EQ(event->Issue(D3DISSUE_BEGIN), D3DERR_INVALIDCALL);
  BOOL done = FALSE;
  EXPECT_EQ(event->GetData(&done, sizeof(done), D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(done, TRUE);

  device->BeginScene();
  ASSERT_EQ(occlusion->Issue(D3DISSUE_BEGIN), D3D_OK);
  DWORD pixels = 99;
  EXPECT_EQ(occlusion->GetData(&pixels, 4, 0), D3DERR_INVALIDCALL);  // still counting
  ASSERT_EQ(occlusion->Issue(D3DISSUE_END), D3D_OK);
  device->EndScene();
  EXPECT_EQ(occlusion->GetData(&pixels, 4, D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(pixels, 0u);
  EXPECT_EQ(occlusion->GetData(&pixels, 2, 0), D3DERR_INVALIDCALL);  // too small

  // Samples the device reports count into the running queries only.
  d3d9Device* d = dynamic_cast<d3d9Device*>(device);
  occlusion->Issue(D3DISSUE_BEGIN);
  d->AddOcclusionSamples(40);
  occlusion->Issue(D3DISSUE_END);
  d->AddOcclusionSamples(5);
  occlusion->GetData(&pixels, 4, 0);
  EXPECT_EQ(pixels, 40u);
  EXPECT_EQ(event->Release(), 0u);
  EXPECT_EQ(occlusion->Release(), 0u);
}

// ---- shaders and declarations -----------------------------------------------------------------

TEST_P(D3D9Device, ShaderCreationChecksKindVersionAndTokens) {
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreatePixelShader(kWhitePs11, &ps), D3D_OK);
  ASSERT_EQ(device->CreateVertexShader(kPassVs11, &vs), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, sizeof(kWhitePs11));
  std::vector<DWORD> copy(size / 4);
  ps->GetFunction(copy.data(), &size);
  EXPECT_EQ(std::memcmp(copy.data(), kWhitePs11, size), 0);
  // The device layer's other built-in shaders: white in model 3.0 and the float clear in 2.0.
  const DWORD white30[] = {0xFFFF0300, 0x05000051, 0xA00F0000, 0x3F800000, 0, 0, 0,
                           0x02000001, 0x800F0800, 0xA0000000, 0x0000FFFF};
  const DWORD clear20[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
  for (const DWORD* code : {white30, clear20}) {
    IDirect3DPixelShader9* built = nullptr;
    EXPECT_EQ(device->CreatePixelShader(code, &built), D3D_OK);
    if (built) built->Release();
  }
  IDirect3DPixelShader9* bad = nullptr;
  EXPECT_EQ(device->CreatePixelShader(kPassVs11, &bad), D3DERR_INVALIDCALL);  // vertex code
  IDirect3DVertexShader9* badVs = nullptr;
  EXPECT_EQ(device->CreateVertexShader(kWhitePs11, &badVs), D3DERR_INVALIDCALL);
  const DWORD vs40[] = {0xFFFE0400, 0x0000FFFF};
  EXPECT_EQ(device->CreateVertexShader(vs40, &badVs), D3DERR_INVALIDCALL);
  const DWORD stray[] = {0xFFFF0101, 0x800F0000, 0x0000FFFF};  // a parameter where an instruction belongs
  EXPECT_EQ(device->CreatePixelShader(stray, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreatePixelShader(nullptr, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(bad, nullptr);
  ps->Release();
  vs->Release();
}

TEST_P(D3D9Device, DeclarationsKeepTheirElementsAndRefuseBadOnes) {
  const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    {1, 0, D3DDECLTYPE_FLOAT16_2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(good, &decl), D3D_OK);
  UINT count = 0;
  decl->GetDeclaration(nullptr, &count);
  EXPECT_EQ(count, 4u);
  D3DVERTEXELEMENT9 back[4];
  decl->GetDeclaration(back, &count);
  EXPECT_EQ(std::memcmp(back, good, sizeof(good)), 0);
  decl->Release();
  const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     D3DDECL_END()};
  const D3DVERTEXELEMENT9 badType[] = {{0, 0, 17, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  const D3DVERTEXELEMENT9 badStream[] = {{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  const D3DVERTEXELEMENT9 misaligned[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  for (const D3DVERTEXELEMENT9* e : {twice, badType, badStream, misaligned})
    EXPECT_EQ(device->CreateVertexDeclaration(e, &decl), D3DERR_INVALIDCALL);
}

// ---- draws --------------------------------------------------------------------------------------

class D3D9Draw : public D3D9BothDevices<> {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    if (!device) return;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    ASSERT_EQ(device->CreateVertexShader(kPassVs11, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(kWhitePs11, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(4 * 12, 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(2 * 4, 0, 0, D3DPOOL_MANAGED, &colours, nullptr), D3D_OK);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetStreamSource(0, positions, 0, 12);
    device->SetStreamSource(1, colours, 0, 4);
    device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
    device->BeginScene();
  }
  void TearDown() override {
    if (device) {
      device->EndScene();
      ReleaseObjects();
    }
    D3D9DeviceTest::TearDown();
  }
  void ReleaseObjects() {
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, ps, positions, colours}) o->Release();
  }
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexBuffer9* positions = nullptr;
  IDirect3DVertexBuffer9* colours = nullptr;
};
D3D9_ON_BOTH_DEVICES(D3D9Draw);

TEST_P(D3D9Draw, DrawsCheckTheirVerticesAndAreCounted) {
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL);  // needs vertex 4
  EXPECT_EQ(device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, 0), D3D_OK);  // nothing to draw
  EXPECT_EQ(Stats().drawCalls, 2u);
  EXPECT_EQ(Stats().primitives, 3u);
  device->SetVertexShader(nullptr);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
  device->SetVertexShader(vs);
  device->SetStreamSource(1, nullptr, 0, 0);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);  // declared stream unbound
  device->EndScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
  device->BeginScene();
}

TEST_P(D3D9Draw, IndexedDrawsCheckEveryIndexAndTheInstanceData) {
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  uint16_t* idx = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
  const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(idx, quad, sizeof(quad));
  ib->Unlock();
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices
  device->SetIndices(ib);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // vertex 4
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);  // index 9
  // Two instances read two colours; three would read past the colour buffer.
  device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);  // only indexed draws instance
  EXPECT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3DERR_INVALIDCALL);
  device->SetStreamSourceFreq(0, 1);
  EXPECT_EQ(Stats().drawCalls, 3u);
  EXPECT_EQ(Stats().primitives, 2u + 4u + 1u);
  device->SetIndices(nullptr);
  ib->Release();
}

// ---- presentation, loss and reset -----------------------------------------------------------------

TEST_P(D3D9Device, PresentKeepsTheFrameWithoutAWindow) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00336699, 1.f, 0);
  const D3DRECT corner = {0, 0, 1, 1};
  device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> frame;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9GetPresentedFrame(device, frame, w, h));
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  EXPECT_EQ(frame[0], 0xFFFF0000u);
  EXPECT_EQ(frame[1], 0xFF336699u);  // presented opaque
  const std::string png = testing::TempDir() + "d3d9_frame.png";
  EXPECT_TRUE(d3d9WritePresentedFramePNG(device, png.c_str()));
  // Read back as RGBA: the same pixels, opaque.
  std::vector<uint8_t> rgba;
  UINT pw = 0, ph = 0;
  ASSERT_TRUE(d3d9ReadPNG(png.c_str(), rgba, pw, ph));
  EXPECT_EQ(pw, 64u);
  EXPECT_EQ(ph, 32u);
  ASSERT_EQ(rgba.size(), size_t(64) * 32 * 4);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0x33, 0x66, 0x99, 255}));
  // A truncated file and a file that is no PNG fail and leave nothing.
  {
    std::FILE* f = std::fopen(png.c_str(), "rb");
    std::vector<char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    f = std::fopen(png.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
    std::fclose(f);
    EXPECT_FALSE(d3d9ReadPNG(png.c_str(), rgba, pw, ph));
    EXPECT_TRUE(rgba.empty());
    f = std::fopen(png.c_str(), "wb");
    std::fputs("not a png at all", f);
    std::fclose(f);
    EXPECT_FALSE(d3d9ReadPNG(png.c_str(), rgba, pw, ph));
  }
  std::remove(png.c_str());
  EXPECT_FALSE(d3d9ReadPNG(png.c_str(), rgba, pw, ph));

  // Other back-buffer formats are converted; a source rectangle presents part of the buffer.
  D3DPRESENT_PARAMETERS p = d3d9TestParams(8, 4, D3DFMT_R5G6B5);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  const D3DRECT right = {4, 0, 8, 4};
  device->Clear(1, &right, D3DCLEAR_TARGET, 0xFFFF00FF, 1.f, 0);
  const RECT part = {3, 1, 6, 3};
  ASSERT_EQ(device->Present(&part, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(d3d9GetPresentedFrame(device, frame, w, h));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(frame, (std::vector<uint32_t>{0xFF00FF00, 0xFFFF00FF, 0xFFFF00FF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF00FF}));
  EXPECT_EQ(Stats().presents, 2u);
}

// A full-screen device covers its window's display; a reset to a window
// and the device's release give the window back its own size.
TEST(D3D9FullScreen, AFullScreenDeviceMakesItsWindowCoverTheDisplay) {
  ASSERT_TRUE(wnd::RegisterClass({0, wnd::DefWindowProc, nullptr, nullptr, "d3d9-full-screen"}));
  const HWND window = wnd::CreateWindow(0, "d3d9-full-screen", "d3d9", wnd::WS_POPUP, 0, 0, 64, 32, nullptr);
  ASSERT_NE(window, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(64, 32);
  p.Windowed = FALSE;
  p.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0x52, &p, &device), D3D_OK);
  EXPECT_TRUE(wnd::IsFullScreen(window));
  p.Windowed = TRUE;
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_FALSE(wnd::IsFullScreen(window));
  p.Windowed = FALSE;
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_TRUE(wnd::IsFullScreen(window));
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_FALSE(wnd::IsFullScreen(window));
  RECT client{};
  ASSERT_TRUE(wnd::GetClientRect(window, &client));
  EXPECT_EQ(client.right, 64);
  EXPECT_EQ(client.bottom, 32);
  d3d->Release();
  wnd::DestroyWindow(window);
  wnd::UnregisterClass("d3d9-full-screen");
}

TEST_P(D3D9Device, ALostDeviceResetsOnlyOnceEveryDefaultResourceIsReleased) {
  IDirect3DSurface9* rt = d3d9MakeTarget(device, 8, 8, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* managed = nullptr;
  device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  IDirect3DQuery9* event = nullptr;
  device->CreateQuery(D3DQUERYTYPE_EVENT, &event);
  event->Issue(D3DISSUE_END);

  device->BeginScene();
  ASSERT_TRUE(SetLost(true));
  EXPECT_EQ(device->EndScene(), D3D_OK);  // a scene the loss interrupted still ends
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(event->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0), D3D_OK);  // rendering does nothing, quietly
  D3DPRESENT_PARAMETERS p = d3d9TestParams(128, 64);
  EXPECT_EQ(device->Reset(&p), D3DERR_DEVICELOST);

  SetLost(false);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);  // the render target is still held
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  IDirect3DSurface9* bb = BackBuffer();
  rt->Release();
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);  // so is the back buffer
  bb->Release();
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  // A reset device starts from the default state with the new back buffer.
  DWORD cull = 0;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 128u);
  bb = BackBuffer();
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Height, 64u);
  bb->Release();
  D3DLOCKED_RECT lr;
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);  // managed resources survive
  managed->UnlockRect(0);
  managed->Release();
  event->Release();
}

TEST_P(D3D9Device, AStateBlockAlsoBlocksAReset) {
  IDirect3DStateBlock9* block = nullptr;
  device->BeginStateBlock();
  device->EndStateBlock(&block);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(32, 32);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);  // a failed reset leaves it waiting
  block->Release();
  EXPECT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

// The OpenGL device makes no additional swap chains yet: this one stays with
// the software device.
TEST_F(D3D9DeviceTest, StateBlocksAndSwapChainsAlsoBlockAReset) {
  IDirect3DStateBlock9* block = nullptr;
  device->BeginStateBlock();
  device->EndStateBlock(&block);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(32, 32);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&p, &chain), D3D_OK);
  IDirect3DSurface9* chainBuffer = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &chainBuffer), D3D_OK);
  device->SetRenderTarget(0, chainBuffer);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  IDirect3DSurface9* bb = BackBuffer();
  device->SetRenderTarget(0, bb);
  bb->Release();
  chainBuffer->Release();

  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);  // a failed reset leaves it waiting
  block->Release();
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  chain->Release();
  EXPECT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

}  // namespace
