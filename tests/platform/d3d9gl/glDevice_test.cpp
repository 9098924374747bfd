// The OpenGL device beside the software device: each case runs on both and
// compares what a program reads back (GetRenderTargetData, locks, the presented
// frame). Clears and copies of bytes must agree exactly; the checks and error
// answers must be the same. Where no OpenGL 3.3 context can be made the GL
// half is skipped with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Format.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9gl/glTest.h"
#include "platform/os/osClock.h"
#include "platform/os/osWaitLedger.h"
#include "tests/platform/d3d9/d3d9Fixture.h"


TEST(glDevice, NamesTheRendererItDrawsWith) {
  d3d9TestDevice gl(d3d9Kind::OpenGL, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
  D3D9_NEED_DEVICE(gl);
  std::string renderer;
  ASSERT_TRUE(d3d9glRenderer(gl.device, &renderer));
  EXPECT_NE(renderer.find('('), std::string::npos) << renderer;
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(gl.d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_EQ(std::string(id.Description), "OpenGL: " + renderer);
  EXPECT_FALSE(d3d9glRenderer(nullptr, &renderer));
}

// Clears over every render-target format and the regions a clear can be cut
// to: rectangles, the viewport, the scissor rectangle. Both devices read back
// the same bytes.
TEST(glDevice, ClearsWriteTheSameBytesAsTheSoftwareDevice) {
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,  D3DFMT_R5G6B5,      D3DFMT_X1R5G5B5,
                               D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,  D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10,
                               D3DFMT_A8B8G8R8, D3DFMT_G16R16,    D3DFMT_A16B16G16R16, D3DFMT_R16F,
                               D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_R32F,  D3DFMT_G32R32F,
                               D3DFMT_A32B32G32R32F};
  struct Case {
    const char* name;
    std::vector<D3DRECT> rects;
    D3DVIEWPORT9 viewport;  // Width 0: the whole target
    bool scissor;
  };
  const Case cases[] = {
      {"whole", {}, {}, false},
      {"rectangles, one partly outside", {{1, 1, 4, 3}, {9, 5, 40, 40}}, {}, false},
      {"viewport", {}, {2, 1, 5, 4, 0.f, 1.f}, false},
      {"scissor", {}, {}, true},
      {"rectangle inside viewport and scissor", {{0, 0, 8, 6}}, {1, 1, 8, 5, 0.f, 1.f}, true},
  };
  for (D3DFORMAT format : formats)
    for (const Case& c : cases) {
      std::vector<uint8_t> bytes[2];
      for (d3d9Kind kind : d3d9Kinds) {
        d3d9TestDevice d(kind, d3d9TestParams(16, 8, D3DFMT_X8R8G8B8));
        D3D9_NEED_DEVICE(d);
        IDirect3DSurface9* rt = d.Target(format, 13, 7);
        ASSERT_NE(rt, nullptr);
        ASSERT_EQ(d.device->SetRenderTarget(0, rt), D3D_OK);
        ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x20406080, 1.f, 0), D3D_OK);
        if (c.viewport.Width) {
          ASSERT_EQ(d.device->SetViewport(&c.viewport), D3D_OK);
        }
        const RECT scissor = {3, 2, 11, 7};
        ASSERT_EQ(d.device->SetScissorRect(&scissor), D3D_OK);
        ASSERT_EQ(d.device->SetRenderState(D3DRS_SCISSORTESTENABLE, c.scissor), D3D_OK);
        ASSERT_EQ(d.device->Clear(DWORD(c.rects.size()), c.rects.empty() ? nullptr : c.rects.data(),
                                  D3DCLEAR_TARGET, 0xC0FF7F01, 1.f, 0),
                  D3D_OK);
        bytes[kind == d3d9Kind::OpenGL] = d.Read(rt);
        rt->Release();
      }
      EXPECT_EQ(bytes[0], bytes[1]) << "format " << format << ", " << c.name;
    }
}

// A lockable target holds what a lock wrote, byte for byte, through the GL
// texture and back (the format table's layouts); unused bits read as ones.
TEST(glDevice, LockedBytesComeBackUnchangedThroughTheTexture) {
  const struct {
    D3DFORMAT format;
    uint32_t unusedMask;  // bits of each 32-bit word Direct3D keeps at one
  } formats[] = {{D3DFMT_A8R8G8B8, 0},          {D3DFMT_X8R8G8B8, 0xFF000000u}, {D3DFMT_R5G6B5, 0},
                 {D3DFMT_X1R5G5B5, 0x80008000u}, {D3DFMT_A4R4G4B4, 0},          {D3DFMT_A2R10G10B10, 0},
                 {D3DFMT_A8B8G8R8, 0},          {D3DFMT_G16R16, 0},            {D3DFMT_A16B16G16R16F, 0},
                 {D3DFMT_R32F, 0}};
  for (const auto& f : formats) {
    d3d9TestDevice gl(d3d9Kind::OpenGL, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
    D3D9_NEED_DEVICE(gl);
    const UINT w = 6, h = 5;  // 2-byte rows of 12 bytes, padded in memory
    IDirect3DSurface9* rt = gl.Target(f.format, w, h);
    ASSERT_NE(rt, nullptr);
    const UINT row = d3d9RowBytes(*d3d9FindFormat(f.format), w);
    std::vector<uint8_t> written(size_t(row) * h);
    for (size_t i = 0; i < written.size(); ++i) written[i] = uint8_t(i * 37 + 11);
    // Float formats keep only finite numbers the pattern spells; keep them small.
    if (f.format == D3DFMT_R32F)
      for (size_t i = 0; i < written.size(); i += 4) {
        const float v = float(i) / 8.f;
        std::memcpy(&written[i], &v, 4);
      }
    if (f.format == D3DFMT_A16B16G16R16F)
      for (size_t i = 0; i < written.size(); i += 2) {
        const uint16_t v = d3d9FloatToHalf(float(i % 97) / 16.f);
        std::memcpy(&written[i], &v, 2);
      }
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rt->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * UINT(lr.Pitch), &written[size_t(y) * row], row);
    ASSERT_EQ(rt->UnlockRect(), D3D_OK);
    for (size_t i = 0; i + 4 <= written.size(); i += 4) {
      uint32_t word;
      std::memcpy(&word, &written[i], 4);
      word |= f.unusedMask;
      std::memcpy(&written[i], &word, 4);
    }
    EXPECT_EQ(gl.Read(rt), written) << "format " << f.format;
    rt->Release();
  }
}

TEST(glDevice, DepthAndStencilClearsMatchTheSoftwareDevice) {
  uint32_t texel[2] = {};
  for (d3d9Kind kind : d3d9Kinds) {
    d3d9TestDevice d(kind, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
    D3D9_NEED_DEVICE(d);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(d.device->CreateDepthStencilSurface(8, 8, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                  nullptr),
              D3D_OK);
    ASSERT_EQ(d.device->SetDepthStencilSurface(depth), D3D_OK);
    EXPECT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 3), D3DERR_INVALIDCALL) << "D16 has no stencil";
    const D3DRECT half = {0, 0, 8, 4};
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3D_OK);
    ASSERT_EQ(d.device->Clear(1, &half, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t top, bottom;
    std::memcpy(&top, lr.pBits, 2);
    std::memcpy(&bottom, static_cast<uint8_t*>(lr.pBits) + 7 * lr.Pitch, 2);
    depth->UnlockRect();
    texel[kind == d3d9Kind::OpenGL] = uint32_t(top) << 16 | bottom;
    ASSERT_EQ(d.device->SetDepthStencilSurface(nullptr), D3D_OK);
    depth->Release();
  }
  uint8_t quarter[2];
  d3d9EncodeDepth(D3DFMT_D16, 0.25f, 0, true, false, quarter);
  EXPECT_EQ(texel[0], uint32_t(quarter[0] | quarter[1] << 8) << 16 | 0xFFFFu);
  EXPECT_EQ(texel[1], texel[0]);
}

TEST(glDevice, PresentShowsTheBackBufferAsTheSoftwareDeviceDoes) {
  const struct {
    D3DFORMAT backBuffer;
    bool withSourceRect;
  } cases[] = {{D3DFMT_X8R8G8B8, false}, {D3DFMT_A8R8G8B8, true}, {D3DFMT_R5G6B5, false}};
  for (const auto& c : cases) {
    std::vector<uint32_t> frames[2];
    UINT sizes[2][2] = {};
    for (d3d9Kind kind : d3d9Kinds) {
      d3d9TestDevice d(kind, d3d9TestParams(12, 6, c.backBuffer));
      D3D9_NEED_DEVICE(d);
      const D3DRECT corner = {0, 0, 5, 2};
      ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.f, 0), D3D_OK);
      ASSERT_EQ(d.device->Clear(1, &corner, D3DCLEAR_TARGET, 0x00F0E0D0, 1.f, 0), D3D_OK);
      const RECT source = {2, 1, 9, 5};
      ASSERT_EQ(d.device->Present(c.withSourceRect ? &source : nullptr, nullptr, nullptr, nullptr), D3D_OK);
      const int k = kind == d3d9Kind::OpenGL;
      const bool read = kind == d3d9Kind::OpenGL ? d3d9glGetPresentedFrame(d.device, frames[k], sizes[k][0], sizes[k][1])
                                             : d3d9GetPresentedFrame(d.device, frames[k], sizes[k][0], sizes[k][1]);
      ASSERT_TRUE(read);
      d3d9DeviceStats stats = {};
      ASSERT_TRUE(kind == d3d9Kind::OpenGL ? d3d9glGetStats(d.device, &stats) : d3d9GetStats(d.device, &stats));
      EXPECT_EQ(stats.presents, 1u);
      EXPECT_EQ(stats.clears, 2u);
    }
    EXPECT_EQ(sizes[1][0], sizes[0][0]);
    EXPECT_EQ(sizes[1][1], sizes[0][1]);
    EXPECT_EQ(frames[1], frames[0]) << "back buffer format " << c.backBuffer;
  }
}

// Calls the software device refuses are refused the same way.
TEST(glDevice, RefusesWhatTheSoftwareDeviceRefuses) {
  struct Answers {
    std::vector<HRESULT> list;
  } answers[2];
  for (d3d9Kind kind : d3d9Kinds) {
    d3d9TestDevice d(kind, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
    D3D9_NEED_DEVICE(d);
    IDirect3DDevice9* dev = d.device;
    IDirect3DSurface9* rt = d.Target(D3DFMT_A8R8G8B8, 8, 8);
    IDirect3DSurface9 *sys565 = nullptr, *sysSmall = nullptr, *plainDefault = nullptr, *sys = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys565, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sysSmall, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainDefault, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    IDirect3DSurface9* none = nullptr;
    IDirect3DTexture9* memoryTexture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memoryTexture, nullptr), D3D_OK);
    IDirect3DSwapChain9* chain = nullptr;
    D3DLOCKED_RECT lr;
    const RECT outside = {4, 4, 9, 8};
    const D3DVIEWPORT9 tooWide = {4, 0, 5, 8, 0.f, 1.f};
    std::vector<HRESULT>& a = answers[kind == d3d9Kind::OpenGL].list;
    a = {
        dev->GetRenderTargetData(rt, sys565),        // other format
        dev->GetRenderTargetData(rt, sysSmall),      // other size
        dev->GetRenderTargetData(rt, plainDefault),  // not system memory
        dev->GetRenderTargetData(sys, sys),          // not a render target
        dev->GetRenderTargetData(nullptr, sys),
        dev->Clear(0, nullptr, 0, 0, 1.f, 0),
        dev->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0),
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0),  // no depth buffer
        dev->SetRenderTarget(0, nullptr),
        dev->SetRenderTarget(4, rt),
        dev->SetRenderTarget(0, sys),
        dev->SetViewport(&tooWide),
        dev->CreateRenderTarget(8, 8, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, FALSE, &none, nullptr),
        dev->CreateRenderTarget(0, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &none, nullptr),
        dev->CreateRenderTarget(8, 5000, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &none, nullptr),
        dev->CreateDepthStencilSurface(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &none, nullptr),
        sys->LockRect(&lr, &outside, 0),
        sys->LockRect(&lr, nullptr, D3DLOCK_DISCARD),
        dev->EndScene(),
        dev->SetTexture(0, memoryTexture),  // a texture in system memory is not drawn from
        dev->SetSamplerState(0, D3DSAMPLERSTATETYPE(0), 0),
        dev->SetStreamSource(0, nullptr, 2, 16),  // an offset off a 4-byte boundary
        dev->CreateAdditionalSwapChain(nullptr, &chain),
    };
    EXPECT_EQ(none, nullptr);
    memoryTexture->Release();
    for (IDirect3DSurface9* s : {rt, sys565, sysSmall, plainDefault, sys}) s->Release();
  }
  for (size_t i = 0; i < answers[0].list.size(); ++i) {
    EXPECT_EQ(answers[0].list[i], D3DERR_INVALIDCALL) << "case " << i;
    EXPECT_EQ(answers[1].list[i], answers[0].list[i]) << "case " << i;
  }
}

// The kit makes no extra swap chain and the OpenGL device presents through
// one: a request is refused with the answer for what a device does not offer,
// and a report, where the software device makes one.
TEST(glDevice, AnAdditionalSwapChainIsRefusedWithAReport) {
  for (d3d9Kind kind : d3d9Kinds) {
    d3d9TestDevice d(kind, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
    D3D9_NEED_DEVICE(d);
    D3DPRESENT_PARAMETERS p = d3d9TestParams(4, 4, D3DFMT_X8R8G8B8);
    IDirect3DSwapChain9* chain = nullptr;
    testing::internal::CaptureStderr();
    const HRESULT hr = d.device->CreateAdditionalSwapChain(&p, &chain);
    const std::string said = testing::internal::GetCapturedStderr();
    if (kind == d3d9Kind::Software) {
      EXPECT_EQ(hr, D3D_OK);
      ASSERT_NE(chain, nullptr);
      chain->Release();
    } else {
      EXPECT_EQ(hr, D3DERR_NOTAVAILABLE);
      EXPECT_EQ(chain, nullptr);
      EXPECT_NE(said.find("additional swap chains are not available"), std::string::npos) << said;
      IDirect3DSwapChain9* implicit = nullptr;
      EXPECT_EQ(d.device->GetSwapChain(0, &implicit), D3DERR_NOTAVAILABLE);
    }
  }
}

TEST(glDevice, LostDeviceAndResetFollowTheSoftwareDevice) {
  d3d9TestDevice gl(d3d9Kind::OpenGL, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8, true));
  D3D9_NEED_DEVICE(gl);
  IDirect3DDevice9* dev = gl.device;
  IDirect3DSurface9* rt = gl.Target(D3DFMT_A8R8G8B8, 4, 4);
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);

  ASSERT_TRUE(d3d9glSetDeviceLost(dev, true));
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->GetRenderTargetData(rt, sys), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0), D3D_OK) << "drawing calls do nothing while lost";
  D3DPRESENT_PARAMETERS p = d3d9TestParams(20, 10, D3DFMT_X8R8G8B8, true);
  EXPECT_EQ(dev->Reset(&p), D3DERR_DEVICELOST);
  d3d9glSetDeviceLost(dev, false);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL) << "a default-pool target is still held";
  rt->Release();
  ASSERT_EQ(dev->Reset(&p), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);

  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 20u);
  EXPECT_EQ(desc.Height, 10u);
  D3DVIEWPORT9 vp;
  ASSERT_EQ(dev->GetViewport(&vp), D3D_OK);
  EXPECT_EQ(vp.Width, 20u);
  DWORD zEnable = 0;
  ASSERT_EQ(dev->GetRenderState(D3DRS_ZENABLE, &zEnable), D3D_OK);
  EXPECT_EQ(zEnable, DWORD(D3DZB_TRUE));
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF0000FF, 0.5f, 7),
            D3D_OK);
  const std::vector<uint8_t> bytes = gl.Read(back);
  ASSERT_EQ(bytes.size(), 20u * 10u * 4u);
  EXPECT_EQ(bytes[0], 0xFF);  // blue
  EXPECT_EQ(bytes[2], 0x00);  // red
  depth->Release();
  back->Release();
  sys->Release();
}

// A recorded block sets only what was recorded; a captured one takes the
// device's values back; D3DSBT_ALL restores everything. The getters of both
// devices read the same values at each step.
TEST(glDevice, StateBlocksRecordCaptureAndApplyAsTheSoftwareDevice) {
  std::vector<DWORD> seen[2];
  for (d3d9Kind kind : d3d9Kinds) {
    d3d9TestDevice d(kind, d3d9TestParams(16, 16, D3DFMT_X8R8G8B8));
    D3D9_NEED_DEVICE(d);
    IDirect3DDevice9* dev = d.device;
    std::vector<DWORD>& out = seen[kind == d3d9Kind::OpenGL];
    auto look = [&] {
      DWORD v = 0;
      dev->GetRenderState(D3DRS_ZFUNC, &v);
      out.push_back(v);
      dev->GetRenderState(D3DRS_ALPHAREF, &v);
      out.push_back(v);
      dev->GetSamplerState(1, D3DSAMP_MINFILTER, &v);
      out.push_back(v);
      float c[4] = {};
      dev->GetPixelShaderConstantF(3, c, 1);
      out.push_back(DWORD(c[2] * 100));
      D3DVIEWPORT9 vp = {};
      dev->GetViewport(&vp);
      out.push_back(vp.Width);
      IDirect3DBaseTexture9* t = nullptr;
      dev->GetTexture(0, &t);
      out.push_back(t != nullptr);
      if (t) t->Release();
    };
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DStateBlock9* all = nullptr;
    ASSERT_EQ(dev->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);

    ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
    EXPECT_EQ(dev->BeginStateBlock(), D3DERR_INVALIDCALL);
    const float k[4] = {0.f, 0.f, 0.5f, 0.f};
    const D3DVIEWPORT9 small = {0, 0, 8, 8, 0.f, 1.f};
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    dev->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetPixelShaderConstantF(3, k, 1);
    dev->SetViewport(&small);
    dev->SetTexture(0, texture);
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(dev->EndStateBlock(&recorded), D3D_OK);
    look();  // recording left the device as it was

    dev->SetRenderState(D3DRS_ALPHAREF, 0x40);
    ASSERT_EQ(recorded->Apply(), D3D_OK);
    look();  // the recorded values, the alpha reference untouched
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
    ASSERT_EQ(recorded->Capture(), D3D_OK);
    ASSERT_EQ(all->Apply(), D3D_OK);
    look();  // everything as at the start
    ASSERT_EQ(recorded->Apply(), D3D_OK);
    look();  // the captured zfunc
    texture->Release();
    recorded->Release();
    all->Release();
    dev->SetTexture(0, nullptr);
  }
  ASSERT_EQ(seen[0].size(), 24u);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[0][6], DWORD(D3DCMP_GREATER));
  EXPECT_EQ(seen[0][7], 0x40u);
  EXPECT_EQ(seen[0][18], DWORD(D3DCMP_NEVER));
}

// UpdateSurface and StretchRect (copies, point scaling, into a plain surface)
// move the same bytes on both devices.
TEST(glDevice, CopiesMatchTheSoftwareDevice) {
  enum Op { Update, Stretch, StretchDoubled, StretchToPlain };
  const struct {
    const char* name;
    Op op;
  } cases[] = {{"UpdateSurface of a rectangle to a point", Update},
               {"StretchRect of a rectangle, same size", Stretch},
               {"StretchRect doubling, point filter", StretchDoubled},
               {"StretchRect into a plain surface", StretchToPlain}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes[2];
    for (d3d9Kind kind : d3d9Kinds) {
      d3d9TestDevice d(kind, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
      D3D9_NEED_DEVICE(d);
      IDirect3DDevice9* dev = d.device;
      IDirect3DSurface9 *from = d.Target(D3DFMT_A8R8G8B8, 12, 10), *to = d.Target(D3DFMT_A8R8G8B8, 12, 10);
      IDirect3DSurface9 *sys = nullptr, *plain = nullptr;
      ASSERT_EQ(dev->CreateOffscreenPlainSurface(12, 10, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
      ASSERT_EQ(dev->CreateOffscreenPlainSurface(12, 10, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < 10; ++y)
        for (UINT x = 0; x < 12; ++x) {
          const uint32_t v = 0xFF000000u | (x * 20) << 16 | (y * 25) << 8 | ((x ^ y) * 16);
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * UINT(lr.Pitch) + x * 4, &v, 4);
        }
      ASSERT_EQ(sys->UnlockRect(), D3D_OK);
      ASSERT_EQ(dev->UpdateSurface(sys, nullptr, from, nullptr), D3D_OK);
      ASSERT_EQ(dev->SetRenderTarget(0, to), D3D_OK);
      ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0), D3D_OK);
      const RECT part = {1, 2, 7, 6}, doubled = {0, 0, 12, 8}, moved = {5, 3, 11, 7};
      const POINT at = {4, 5};
      IDirect3DSurface9* read = to;
      switch (c.op) {
        case Update: ASSERT_EQ(dev->UpdateSurface(sys, &part, to, &at), D3D_OK); break;
        case Stretch: ASSERT_EQ(dev->StretchRect(from, &part, to, &moved, D3DTEXF_POINT), D3D_OK); break;
        case StretchDoubled: ASSERT_EQ(dev->StretchRect(from, &part, to, &doubled, D3DTEXF_POINT), D3D_OK); break;
        case StretchToPlain:
          ASSERT_EQ(dev->StretchRect(from, &part, plain, &moved, D3DTEXF_NONE), D3D_OK);
          EXPECT_EQ(dev->StretchRect(from, &part, plain, &doubled, D3DTEXF_NONE), D3DERR_INVALIDCALL)
              << "a plain surface is not scaled into";
          read = nullptr;
          break;
      }
      std::vector<uint8_t>& out = bytes[kind == d3d9Kind::OpenGL];
      if (read) {
        out = d.Read(read);
      } else {
        ASSERT_EQ(plain->LockRect(&lr, &moved, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < 4; ++y) {
          const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + y * UINT(lr.Pitch);
          out.insert(out.end(), row, row + 6 * 4);
        }
        plain->UnlockRect();
      }
      IDirect3DSurface9* back = nullptr;
      dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
      dev->SetRenderTarget(0, back);
      back->Release();
      for (IDirect3DSurface9* s : {from, to, sys, plain}) s->Release();
    }
    ASSERT_FALSE(bytes[0].empty()) << c.name;
    EXPECT_EQ(bytes[1], bytes[0]) << c.name;
  }
}

namespace {
int64_t g_glClock = 0;
int64_t GlClock() { return g_glClock += 10; }  // a microsecond a reading
}  // namespace

// What the game's thread spends inside the driver waiting for the drawing to
// finish (pixel reads, the frame's event query, the swap) is a wait of its
// own on the frame report; calls that queue work are not.
TEST(glDevice, ReadsAndQueryPollsAreWaitsOnTheGraphicsDriver) {
  d3d9TestDevice d(d3d9Kind::OpenGL, d3d9TestParams(8, 8, D3DFMT_X8R8G8B8));
  D3D9_NEED_DEVICE(d);
  IDirect3DDevice9* dev = d.device;
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  uint64_t waits[os::kWaitKinds];
  os::TakeWaits(waits);
  os::SetCounterSource(GlClock);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.f, 0), D3D_OK);
  os::TakeWaits(waits);
  EXPECT_EQ(waits[os::kWaitGraphics], 0u);  // queued, not waited for
  ASSERT_EQ(dev->GetRenderTargetData(back, sys), D3D_OK);
  os::TakeWaits(waits);
  EXPECT_GT(waits[os::kWaitGraphics], 0u);
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  os::TakeWaits(waits);
  os::SetCounterSource(nullptr);
  EXPECT_GT(waits[os::kWaitGraphics], 0u);
  query->Release();
  back->Release();
  sys->Release();
}
