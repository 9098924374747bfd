// Clears: which Direct3D clears a flags word gives, the rebinding pass for a
// subset of the bound targets, float clears drawn within the viewport, depth
// and stencil around a drawn clear, the packed fallback during a device loss,
// and that the draw after a drawn clear sends its state again.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/device/device_fixture.h"

namespace {

class ClearTest : public DeviceTest {
 protected:
  f3dSurface* Target(uint32_t format = kF3dFormatA8R8G8B8, uint32_t size = 16) {
    f3dSurface* s = device->CreateSurface(format, 0, size, size, kF3dUsageRenderTarget);
    made.push_back(s);
    return s;
  }
  f3dSurface* Depth(uint32_t size = 16) {
    f3dSurface* s = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, size, size, kF3dUsageDepthStencil);
    made.push_back(s);
    return s;
  }
  void TearDown() override {
    if (device) {
      for (uint32_t i = 0; i < 4; ++i) device->SetRenderTarget(i, i ? nullptr : device->BackBuffer());
      device->SetDepthStencilSurface(nullptr);
    }
    for (f3dSurface* s : made) s->Release();
    DeviceTest::TearDown();
  }
  // The logged Direct3D clears: {flags, colour}.
  std::vector<std::pair<uint64_t, uint64_t>> Clears() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const d3d9Call& c : CallLog())
      if (std::strcmp(c.name, "Clear") == 0) out.push_back({c.args[2], c.args[3]});
    return out;
  }
  uint32_t Pixel(f3dSurface* s, uint32_t x, uint32_t y) {
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(s->Surface(), rgba, w, h));
    const uint8_t* p = &rgba[(y * w + x) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  std::vector<f3dSurface*> made;
};

TEST_F(ClearTest, FlagsGiveTheDirect3DClears) {
  CreateDevice();
  f3dSurface* depth = Depth(64);
  struct Case {
    bool colour, withDepth;
    uint32_t flags;
    std::vector<uint64_t> d3dFlags;
  } cases[] = {
      {true, false, 0x30, {}},  // depth and stencil without a depth surface: nothing
      {false, false, 0x30, {D3DCLEAR_TARGET}},  // no colour target: the target flag all the same
      {true, true, 0x30, {D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL}},
      {true, true, 63, {D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL}},
      {true, false, 0x0E, {}},  // targets 1-3 are not bound
      {true, false, 0x40, {}},  // other bits are ignored
  };
  ASSERT_TRUE(device->BeginScene());
  for (const Case& c : cases) {
    device->SetRenderTarget(0, c.colour ? device->BackBuffer() : nullptr);
    device->SetDepthStencilSurface(c.withDepth ? depth : nullptr);
    ClearCalls();
    device->Clear(c.flags, 0xFF112233u, 1.0f, 0);
    std::vector<uint64_t> got;
    for (const auto& cl : Clears()) got.push_back(cl.first);
    EXPECT_EQ(got, c.d3dFlags) << c.flags << " colour " << c.colour << " depth " << c.withDepth;
  }
  device->EndScene();
}

TEST_F(ClearTest, ASubsetOfTheBoundTargetsIsClearedInARebindingPass) {
  CreateDevice();
  f3dSurface* t[3] = {Target(), Target(), Target()};
  for (uint32_t i = 0; i < 3; ++i) device->SetRenderTarget(i, t[i]);
  const f3dViewport tile = {2, 2, 8, 8, 0.0f, 1.0f};
  ASSERT_TRUE(device->BeginScene());
  device->Clear(15, 0xFF000000u, 1.0f, 0);
  device->SetViewport(&tile);
  ClearCalls();
  device->Clear(0x05, 0xFFFF0000u, 1.0f, 0);
  device->EndScene();
  // One Direct3D clear, of the target flag alone, after the rebinding.
  const auto clears = Clears();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].first, uint64_t(D3DCLEAR_TARGET));
  for (uint32_t i : {0u, 2u}) {
    EXPECT_EQ(Pixel(t[i], 5, 5), 0xFFFF0000u) << i;
    EXPECT_EQ(Pixel(t[i], 0, 0), 0xFF000000u) << i;  // outside the viewport
  }
  EXPECT_EQ(Pixel(t[1], 5, 5), 0xFF000000u);
  for (uint32_t i = 0; i < 3; ++i) {
    IDirect3DSurface9* bound = nullptr;
    ASSERT_EQ(D3D()->GetRenderTarget(i, &bound), D3D_OK);
    EXPECT_EQ(bound, t[i]->Surface()) << i;
    if (bound) bound->Release();
  }
  D3DVIEWPORT9 v = {};
  D3D()->GetViewport(&v);
  EXPECT_EQ(v.X, 2u);
  EXPECT_EQ(v.Width, 8u);
}

TEST_F(ClearTest, ClearFWritesAnyFloatWithinTheViewportOnly) {
  CreateDevice();
  f3dSurface* f = Target(kF3dFormatR32f_In32);
  device->SetRenderTarget(0, f);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(1, 0, 1.0f, 0);
  const f3dViewport tile = {4, 4, 8, 8, 0.0f, 1.0f};
  device->SetViewport(&tile);
  const float big[4] = {2000.0f, 2000.0f, 2000.0f, 2000.0f};
  ClearCalls();
  device->ClearF(1, big, 1.0f, 0);
  device->EndScene();
  EXPECT_TRUE(Clears().empty());  // drawn, not cleared
  std::vector<d3d9Colour> colours;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceColours(f->Surface(), colours, w, h));
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
      EXPECT_EQ(colours[y * w + x].r, inside ? 2000.0f : 0.0f) << x << "," << y;
    }
  // The tile stays in force for what follows.
  D3DVIEWPORT9 v = {};
  D3D()->GetViewport(&v);
  EXPECT_EQ(v.X, 4u);
  EXPECT_EQ(v.Height, 8u);
}

TEST_F(ClearTest, ClearFClearsDepthFirstAndRebindsEverythingAfterwards) {
  CreateDevice();
  f3dSurface* t0 = Target();
  f3dSurface* t1 = Target();
  f3dSurface* depth = Depth();
  device->SetRenderTarget(0, t0);
  device->SetRenderTarget(1, t1);
  device->SetDepthStencilSurface(depth);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(63, 0, 1.0f, 0);
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  ClearCalls();
  device->ClearF(63, red, 0.25f, 7);
  device->EndScene();
  // One Direct3D clear of depth and stencil, before the two draws.
  const std::vector<std::string> names = CallNames();
  const auto clears = Clears();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].first, uint64_t(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  size_t clearAt = 0, draws = 0, firstDraw = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "Clear") clearAt = i;
    if (names[i] == "DrawPrimitive") {
      ++draws;
      if (firstDraw == names.size()) firstDraw = i;
    }
  }
  EXPECT_EQ(draws, 2u);
  EXPECT_LT(clearAt, firstDraw);
  float z = 0;
  uint8_t stencil = 0;
  ASSERT_TRUE(d3d9ReadDepthStencil(depth->Surface(), 3, 3, &z, &stencil));
  EXPECT_FLOAT_EQ(z, 0.25f);  // the draws did not touch depth
  EXPECT_EQ(stencil, 7);
  EXPECT_EQ(Pixel(t0, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(Pixel(t1, 3, 3), 0xFFFF0000u);
  IDirect3DSurface9* bound = nullptr;
  D3D()->GetDepthStencilSurface(&bound);
  EXPECT_EQ(bound, depth->Surface());
  if (bound) bound->Release();
  for (uint32_t i = 0; i < 2; ++i) {
    D3D()->GetRenderTarget(i, &bound);
    EXPECT_EQ(bound, (i ? t1 : t0)->Surface()) << i;
    if (bound) bound->Release();
  }
  // Only bits 4 and 5 draw nothing and mark nothing dirty; colour bits
  // without a colour target clear only depth and stencil.
  ASSERT_TRUE(device->BeginScene());
  device->FlushState();
  const uint32_t dirty = device->StateDirty();
  ClearCalls();
  device->ClearF(0x30, red, 1.0f, 0);
  EXPECT_EQ(Calls("DrawPrimitive"), 0u);
  EXPECT_EQ(device->StateDirty(), dirty);
  device->SetRenderTarget(0, nullptr);
  device->SetRenderTarget(1, nullptr);
  ClearCalls();
  device->ClearF(63, red, 1.0f, 0);
  EXPECT_EQ(Calls("DrawPrimitive"), 0u);
  ASSERT_EQ(Clears().size(), 1u);
  EXPECT_EQ(Clears()[0].first, uint64_t(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  device->EndScene();
}

TEST_F(ClearTest, DuringADeviceLossClearFIsAPackedClampedClear) {
  CreateDevice();
  ASSERT_NE(device->ClearStateBlock(), nullptr);
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());  // the failed reset released the clear state block
  EXPECT_EQ(device->ClearStateBlock(), nullptr);
  const float wild[4] = {2000.0f, -1.0f, 0.5f, 1.0f};
  ClearCalls();
  device->ClearF(15, wild, 1.0f, 0);
  ASSERT_EQ(Clears().size(), 1u);
  EXPECT_EQ(Clears()[0].second, uint64_t(0xFFFF007Fu));  // (1.0, 0.0, 0.5, 1.0) packed
  EXPECT_EQ(Calls("DrawPrimitive"), 0u);
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_NE(device->ClearStateBlock(), nullptr);
  device->EndScene();
}

TEST_F(ClearTest, TheDrawAfterADrawnClearSendsItsStateAgain) {
  CreateDevice();
  MakeSimplePipeline();
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  std::memcpy(device->m_psFloat[0], green, sizeof green);
  D3D()->SetPixelShaderConstantF(0, green, 1);
  ASSERT_TRUE(device->BeginScene());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  device->ClearF(1, red, 1.0f, 0);
  EXPECT_EQ(Pixel(device->BackBuffer(), 10, 10), 0xFFFF0000u);
  const uint32_t expected = kF3dStateRaster | kF3dStateBlend | kF3dStateStreams | kF3dStatePixelShader;
  EXPECT_EQ(device->StateDirty() & expected, expected);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->EndScene();
  for (const char* call : {"SetVertexDeclaration", "SetVertexShader", "SetPixelShader", "SetStreamSource"})
    EXPECT_GE(Calls(call), 1u) << call;
  // The shaders and c0 are the pipeline's again: the quad is green.
  EXPECT_EQ(Pixel(device->BackBuffer(), 10, 10), 0xFF00FF00u);
}

}  // namespace
