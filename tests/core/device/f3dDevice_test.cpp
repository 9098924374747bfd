// Device creation, caps, frames and the lost-device path: the system's name
// table, display modes and their aspect, the caps record, the refusal texts,
// the creation attempts around a display reset, the debug-runtime value, the
// first presented frame, the statistics interface, and what a loss releases
// and a reset sends again.
#include "core/device/f3dDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9.h"
#include "platform/registry/regRegistry.h"
#include "platform/window/wWindow.h"
#include "tests/core/device/device_fixture.h"

namespace {

constexpr D3DFORMAT kNullFormat = D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L'));

TEST_F(DeviceTest, SystemStartsAndStopsTheSharedNameTable) {
  EXPECT_EQ(SharedNameTable(), nullptr);
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  EXPECT_NE(SharedNameTable(), nullptr);
  EXPECT_EQ(system->AdapterCount(), 1u);
  EXPECT_EQ(system->Release(), 0);
  system = nullptr;
  EXPECT_EQ(SharedNameTable(), nullptr);
}

TEST_F(DeviceTest, DisplayModesCountOverSixFormatsAndTakeTheirShapeOnTheMonitor) {
  wnd::SetTestMonitors({{0, 0, 1920, 1080}});
  system = f3dSystem::Create();
  f3dDisplayMode desktop{};
  ASSERT_TRUE(system->GetDisplayMode(0, -1, &desktop));
  EXPECT_EQ(desktop.format, kF3dFormatX8R8G8B8);
  EXPECT_EQ(desktop.width, 1920u);
  EXPECT_EQ(desktop.height, 1080u);
  EXPECT_FLOAT_EQ(desktop.aspect, 1920.f / 1080.f);
  EXPECT_EQ(desktop.flags, 0);

  IDirect3D9* d3d = system->Direct3D();
  const D3DFORMAT formats[6] = {D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10, D3DFMT_A8R8G8B8,
                                D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,    D3DFMT_X8R8G8B8};
  const uint32_t codes[6] = {81, 70, 74, 80, 82, 76};
  int32_t total = 0;
  for (D3DFORMAT f : formats) total += int32_t(d3d->GetAdapterModeCount(0, f));
  ASSERT_GT(total, 6);
  bool squarer = false;
  for (int32_t i = 0; i < total; ++i) {
    f3dDisplayMode mode{};
    ASSERT_TRUE(system->GetDisplayMode(0, i, &mode)) << i;
    const int32_t perFormat = total / 6;
    EXPECT_EQ(mode.format, codes[i / perFormat]) << i;
    // Monitor and desktop agree here, so every mode has its own shape.
    EXPECT_FLOAT_EQ(mode.aspect, float(mode.width) / float(mode.height)) << mode.width << "x" << mode.height;
    squarer |= mode.aspect < 1.5f;
  }
  EXPECT_TRUE(squarer);  // 1280x1024 is not judged as 16:9
  f3dDisplayMode past{};
  EXPECT_FALSE(system->GetDisplayMode(0, total, &past));
  wnd::SetTestMonitors({});
}

void PixelShader14(D3DCAPS9& caps) { caps.PixelShaderVersion = D3DPS_VERSION(1, 4); }

TEST_F(DeviceTest, CapsRecordDescribesTheAdapter) {
  struct Case {
    d3d9CapsEdit edit;
    uint32_t ps, pixelSamplers, vs, vertexSamplers, hardwareInstancing;
  } cases[] = {
      {nullptr, 0x300, 16, 0x300, 4, 1},
      {d3d9ReportShaderModel2, 0x200, 16, 0x200, 0, 0},
      {PixelShader14, 0x104, 4, 0x300, 4, 1},
  };
  for (const Case& c : cases) {
    d3d9SetCapsEdit(c.edit);
    system = f3dSystem::Create();
    f3dDeviceCaps caps;
    std::memset(&caps, 0xCD, sizeof caps);
    ASSERT_TRUE(system->GetDeviceCaps(0, &caps));
    EXPECT_EQ(caps.adapter, 0u);
    EXPECT_EQ(caps.fixed126, 126u);
    EXPECT_EQ(caps.fixed62, 62u);
    EXPECT_EQ(caps.fixed6, 6u);
    EXPECT_EQ(caps.querySupport, 3u);
    EXPECT_EQ(caps.zero0 | caps.zero1 | caps.zero2 | caps.zero3, 0u);
    EXPECT_EQ(caps.minusOne, -1);
    EXPECT_EQ(caps.one, 1);
    EXPECT_EQ(caps.maxAnisotropy, 16u);
    EXPECT_EQ(caps.maxTextureWidth, 4096u);
    EXPECT_EQ(caps.renderTargets, 4u);
    EXPECT_EQ(caps.streams, 16u);
    EXPECT_EQ(caps.scissorTest, 1u);
    EXPECT_EQ(caps.pixelShaderVersion, c.ps);
    EXPECT_EQ(caps.pixelSamplers, c.pixelSamplers);
    EXPECT_EQ(caps.vertexShaderVersion, c.vs);
    EXPECT_EQ(caps.vertexSamplers, c.vertexSamplers);
    EXPECT_EQ(caps.vertexShader30, c.hardwareInstancing);
    EXPECT_EQ(caps.pixelFloatConstants, 256u);
    EXPECT_EQ(caps.vertexFloatConstants, 224u);
    EXPECT_EQ(caps.maxVertexIndex, 0xFFFFFFu);
    EXPECT_EQ(caps.maxPrimitiveCount, 0xFFFFFu);
    EXPECT_EQ(caps.alphaToCoverage, 0);  // vendor 0: no check at all
    EXPECT_EQ(caps.r32fMultisample, 0);  // the software device does not multisample
    EXPECT_EQ(caps.independentWriteMasks, 1);
    EXPECT_EQ(caps.separateAlphaBlend, 1);
    EXPECT_EQ(system->Vendor(), 0u);
    EXPECT_EQ(system->DeclTypes(), 0x3FFu);
    system->Release();
    system = nullptr;
  }
}

void NoBlendFactorNoTwoSidedStencil(D3DCAPS9& caps) {
  caps.SrcBlendCaps &= ~DWORD(0x2000);
  caps.StencilCaps &= ~DWORD(0x100);
}
void NoShaders(D3DCAPS9& caps) { caps.VertexShaderVersion = 0; }
void NoPixelShaders(D3DCAPS9& caps) { caps.PixelShaderVersion = 0; }
void NoBlendOp(D3DCAPS9& caps) { caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_BLENDOP; }

TEST_F(DeviceTest, UnsuitableAdaptersAreRefusedWithOneLinePerCheck) {
  struct Case {
    d3d9CapsEdit edit;
    const char* text;
  } cases[] = {
      {NoBlendFactorNoTwoSidedStencil,
       "Adapter0does not support required blend caps.\nAdapter0does not support required stencil caps.\n"},
      {NoShaders, "Adapter0does not support vertex or pixel shaders.\n"},
      {NoPixelShaders, "Adapter0does not support pixel shaders.\n"},
      {NoBlendOp, "Adapter0does not support required blend caps.\n"},
  };
  for (const Case& c : cases) {
    d3d9SetCapsEdit(c.edit);
    system = f3dSystem::Create();
    const uint32_t resets = wnd::DisplaySettingsChangeCount();
    EXPECT_EQ(system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, false), nullptr);
    EXPECT_STREQ(system->ErrorText().CStr(), c.text);
    EXPECT_EQ(wnd::DisplaySettingsChangeCount(), resets);  // no attempt was made
    system->Release();
    system = nullptr;
  }
}

TEST_F(DeviceTest, CreationIsTriedTwiceAroundADisplayReset) {
  struct Case {
    int failures;
    bool changeDisplay;
    bool created;
    uint32_t resets;
    int failuresLeft;
  } cases[] = {
      {0, false, true, 0, 0},  {1, false, true, 1, 0},  {2, false, false, 1, 0},
      {1, true, false, 1, 0},  {2, true, false, 1, 1},  {0, true, true, 1, 0},
  };
  for (const Case& c : cases) {
    system = f3dSystem::Create();
    d3d9FailDeviceCreations(c.failures);
    const uint32_t resets = wnd::DisplaySettingsChangeCount();
    f3dDevice* created = system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, c.changeDisplay);
    EXPECT_EQ(created != nullptr, c.created) << c.failures << c.changeDisplay;
    EXPECT_EQ(wnd::DisplaySettingsChangeCount() - resets, c.resets) << c.failures << c.changeDisplay;
    int left = 0;
    while (d3d9TakeCreateFailures()) ++left;
    EXPECT_EQ(left, c.failuresLeft);
    if (created) {
      EXPECT_TRUE(system->ErrorText().IsEmpty());
      created->Release();
    } else {
      EXPECT_STREQ(system->ErrorText().CStr(), "Failed to create Direct3D device for adapter0\n");
    }
    EXPECT_EQ(system->Release(), 0);
    system = nullptr;
  }
}

TEST_F(DeviceTest, ADeviceObjectThatCannotBeAllocatedReleasesTheDirect3DDevice) {
  system = f3dSystem::Create();
  IDirect3D9* d3d = system->Direct3D();
  f3dFailDeviceAllocations(1);
  EXPECT_EQ(system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, false), nullptr);
  EXPECT_STREQ(system->ErrorText().CStr(), "Failed to create Direct3D device for adapter0\n");
  // A device still alive would hold a reference on the Direct3D object.
  EXPECT_EQ(d3d->AddRef(), 2u);
  d3d->Release();
  f3dDevice* again = system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(f3dDevice::Current(), again);
  again->Release();
  EXPECT_EQ(f3dDevice::Current(), nullptr);
}

void SetDebugRuntime(bool present, DWORD value) {
  reg::HKEY key = nullptr;
  ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Direct3D", 0, nullptr, 0,
                                reg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            reg::ERROR_SUCCESS);
  if (present)
    reg::RegSetValueEx(key, "LoadDebugRuntime", 0, reg::REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  else
    reg::RegDeleteValue(key, "LoadDebugRuntime");
  reg::RegCloseKey(key);
}

TEST_F(DeviceTest, TheDebugRuntimeValueKeepsTheNullTargetUnasked) {
  struct Case {
    bool present;
    DWORD value;
    bool debug;
    uint32_t asked;
  } cases[] = {{false, 0, false, 1}, {true, 0, false, 1}, {true, 1, true, 0}, {true, 7, true, 0}};
  for (const Case& c : cases) {
    SetDebugRuntime(c.present, c.value);
    const uint32_t before = d3d9FormatCheckCount(kNullFormat);
    CreateDevice();
    EXPECT_EQ(device->DebugRuntime(), c.debug) << c.value;
    EXPECT_FALSE(device->NullTargetSupported());  // the software device has no "NULL" target
    EXPECT_EQ(d3d9FormatCheckCount(kNullFormat) - before, c.asked) << c.present << c.value;
    // A depth-only draw's dummy colour target never asks for "NULL" either way.
    f3dSurface* depth = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 64, 32, kF3dUsageDepthStencil);
    const uint32_t beforeDummy = d3d9FormatCheckCount(kNullFormat);
    EXPECT_NE(device->GetDummyColourTarget(depth), nullptr);
    EXPECT_EQ(d3d9FormatCheckCount(kNullFormat), beforeDummy);
    depth->Release();
    DestroyDevice();
  }
}

TEST_F(DeviceTest, NoRegistryKeyAtAllCountsAsZero) {
  CreateDevice();  // the scratch home has no registry files
  EXPECT_FALSE(device->DebugRuntime());
}

TEST_F(DeviceTest, TheFirstFrameIsClearedWhiteAndPresented) {
  CreateDevice();
  EXPECT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFFFFFFFFu, 1.0f, 0);
  device->EndScene();
  device->Present();
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 32u);
  size_t white = 0;
  for (uint8_t byte : rgba) white += byte == 0xFF;
  EXPECT_EQ(white, rgba.size());
  std::vector<uint32_t> frame;
  ASSERT_TRUE(d3d9GetPresentedFrame(D3D(), frame, w, h));
  size_t presented = 0;
  for (uint32_t pixel : frame) presented += pixel == 0xFFFFFFFFu;
  EXPECT_EQ(presented, size_t(64) * 32);
}

TEST_F(DeviceTest, ConstructionLeavesTheDefaultsBoundAndTheQuadBufferFilled) {
  CreateDevice();
  EXPECT_EQ(device->Caps().querySupport, 3u);
  EXPECT_EQ(device->RenderTarget(0), device->BackBuffer());
  EXPECT_NE(device->BackBuffer()->Surface(), nullptr);
  EXPECT_NE(device->DefaultBlendState(), nullptr);
  EXPECT_NE(device->DefaultDepthStencilState(), nullptr);
  EXPECT_NE(device->DefaultRasterState(), nullptr);
  EXPECT_NE(device->ColourWriteOffState(), device->DefaultBlendState());
  EXPECT_NE(device->WhitePixelShader(false), nullptr);
  EXPECT_NE(device->WhitePixelShader(true), nullptr);
  const f3dViewport& v = device->Viewport();
  EXPECT_EQ(v.width, 64u);
  EXPECT_EQ(v.height, 32u);
  // The full-screen quad buffer: the opaque black word, then the corners.
  void* data = nullptr;
  ASSERT_EQ(device->QuadVertexBuffer()->Lock(0, 36, &data, D3DLOCK_READONLY), D3D_OK);
  uint32_t black;
  float corners[8];
  std::memcpy(&black, data, 4);
  std::memcpy(corners, static_cast<uint8_t*>(data) + 4, sizeof corners);
  device->QuadVertexBuffer()->Unlock();
  EXPECT_EQ(black, 0xFF000000u);
  const float expected[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(corners[i], expected[i]);
}

TEST_F(DeviceTest, StatisticsInterfaceCountsDeviceMemory) {
  CreateDevice();
  f3dDeviceStats* stats = device->Stats();
  const uint32_t base = stats->MemoryTotal();
  const f3dVertexElement position = {kF3dFormatR32G32B32f_In32, "position", 0};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(&position, 1, 0, -1);
  f3dVertexBuffer* a = device->CreateVertexBuffer(decl, 3, 0);
  f3dVertexBuffer* b = device->CreateVertexBuffer(decl, 100, 0);
  EXPECT_EQ(stats->MemoryTotal(), base);  // no Direct3D buffer yet
  ASSERT_TRUE(a->CreateDeviceObject());
  ASSERT_TRUE(b->CreateDeviceObject());
  EXPECT_EQ(stats->MemoryTotal(), base + 36 + 1200);  // exact lengths, not the 128-byte sizes
  EXPECT_EQ(a->ByteSize(), 128u);
  b->Release();
  EXPECT_EQ(stats->MemoryTotal(), base + 36);
  EXPECT_EQ(stats->MemoryPeak(), base + 1236);
  stats->ResetPeak();
  EXPECT_EQ(stats->MemoryPeak(), base + 36);
  stats->StartCounting();
  device->BeginScene();
  device->EndScene();
  EXPECT_EQ(stats->StopCounting(), 0u);  // nothing advances the counter
  a->Release();
  decl->Release();
}

TEST_F(DeviceTest, BeginSceneWithALockOpenOnALostDeviceReleasesNothing) {
  CreateDevice();
  const f3dVertexElement position = {kF3dFormatR32G32B32A32f_In32, "position", 0};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(&position, 1, 0, -1);
  f3dVertexBuffer* dynamic = device->CreateVertexBuffer(decl, 16, kF3dUsageDynamic);
  f3dVertexBuffer* locked = device->CreateVertexBuffer(decl, 16, kF3dUsageDynamic);
  f3dSurface* target = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 16, 16, kF3dUsageRenderTarget);
  ASSERT_TRUE(dynamic->CreateDeviceObject());
  ASSERT_TRUE(target->CreateDeviceObject());
  ASSERT_NE(locked->Lock(0, 16, kF3dLockDiscard), nullptr);
  d3d9SetDeviceLost(D3D(), true);
  ClearCalls();
  EXPECT_FALSE(device->BeginScene());
  EXPECT_TRUE(dynamic->HasDeviceObject());
  EXPECT_TRUE(locked->HasDeviceObject());
  EXPECT_TRUE(target->HasDeviceObject());
  EXPECT_NE(device->BackBuffer()->Surface(), nullptr);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"TestCooperativeLevel"}));
  locked->Unlock();
  // Unlocked, the lost device releases what lives in device memory and waits.
  EXPECT_FALSE(device->BeginScene());
  EXPECT_FALSE(dynamic->HasDeviceObject());
  EXPECT_FALSE(locked->HasDeviceObject());
  EXPECT_FALSE(target->HasDeviceObject());
  EXPECT_EQ(device->BackBuffer()->Surface(), nullptr);
  d3d9SetDeviceLost(D3D(), false);
  EXPECT_TRUE(device->BeginScene());
  EXPECT_NE(device->BackBuffer()->Surface(), nullptr);
  // A dynamic buffer gets its Direct3D buffer back only with its next lock.
  EXPECT_FALSE(dynamic->HasDeviceObject());
  ASSERT_NE(dynamic->Lock(0, 4, kF3dLockDiscard), nullptr);
  dynamic->Unlock();
  EXPECT_TRUE(dynamic->HasDeviceObject());
  device->EndScene();
  for (f3dRefCounted* o : {static_cast<f3dRefCounted*>(dynamic), static_cast<f3dRefCounted*>(locked),
                           static_cast<f3dRefCounted*>(target), static_cast<f3dRefCounted*>(decl)})
    o->Release();
}

// The state-sending calls a flush can make; state blocks apply themselves
// inside the device, so they do not appear in the log.
size_t StateCalls(const std::vector<std::string>& names) {
  size_t n = 0;
  for (const std::string& name : names)
    n += name == "SetRenderTarget" || name == "SetDepthStencilSurface" || name == "SetViewport" ||
         name == "SetStreamSource" || name == "SetVertexDeclaration" || name == "SetVertexShader" ||
         name == "SetPixelShader" || name == "SetTexture" || name == "SetStreamSourceFreq" || name == "SetIndices" ||
         name == "SetRenderState" || name == "SetSamplerState" || name == "SetScissorRect";
  return n;
}

TEST_F(DeviceTest, ObjectsStillHeldWhenTheDeviceGoesAreReleasedWithoutIt) {
  CreateDevice();
  const f3dVertexElement position = {kF3dFormatR32G32B32f_In32, "position", 0};
  f3dVertexDeclaration* declaration = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
  f3dVertexBuffer* vertices = device->CreateVertexBuffer(declaration, 16, 0);
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 8, 8, 1, 0);
  ASSERT_TRUE(vertices && texture);
  ASSERT_NE(vertices->Lock(0, 16, kF3dLockWrite), nullptr);  // each with its Direct3D object
  vertices->Unlock();
  ASSERT_TRUE(texture->CreateDeviceObject());
  // The buffer comes before the declaration it holds, and the texture before its surface.
  std::vector<f3dRefCounted*> held = {
      vertices,
      declaration,
      device->CreateIndexBuffer(kF3dFormatR16u_In16, 16, 0),
      texture,
      texture->GetSurface(0, 0),
      device->CreateSurface(kF3dFormatA8R8G8B8, 0, 8, 8, kF3dUsageRenderTarget),
      device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c0\n", {}))),
      device->GetVertexShader(AsRecord(MakeShaderRecord(
          kF3dShaderVertex, "vs_2_0\ndcl_position v0\nmov oPos, v0\n", {{"position0", D3DDECLUSAGE_POSITION, 0}}))),
      device->GetBlendState(f3dDefaultBlendDesc()),
      device->GetSamplerState(f3dDefaultSamplerDesc()),
      device->CreateQuery(kF3dQueryEvent),
  };
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_NE(held[i], nullptr) << i;
    held[i]->AddRef();  // a second holder, as a material keeps its texture
  }
  DestroyDevice();
  // Every one outlived the device and is freed by its holders' releases alone.
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_GE(held[i]->RefCount(), 1u) << i;
    while (held[i]->Release() != 0) {
    }
  }
}

TEST_F(DeviceTest, AfterAResetTheFirstDrawSendsEveryStateAndOtherwiseOnlyChanges) {
  CreateDevice();
  MakeSimplePipeline();
  ASSERT_TRUE(device->BeginScene());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"DrawPrimitive"}));

  // One change: only that call before the draw (and the shader is made on
  // its first use, once).
  f3dPixelShader* other =
      device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c1\n", {})));
  device->SetPixelShader(other);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"CreatePixelShader", "SetPixelShader", "DrawPrimitive"}));
  device->SetPixelShader(ps);
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->SetPixelShader(other);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"SetPixelShader", "DrawPrimitive"}));
  device->EndScene();

  // Lost and reset: every state goes out again before the next draw.
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_EQ(device->TargetDirty() & 0x7F, 0x7Fu);
  EXPECT_EQ(device->StateDirty(), 0xFFFFFFFFu);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  for (const char* name : {"SetRenderTarget", "SetViewport", "SetStreamSource", "SetVertexDeclaration",
                           "SetVertexShader", "SetPixelShader", "DrawPrimitive"})
    EXPECT_GE(Calls(name), 1u) << name;
  EXPECT_EQ(device->StateDirty(), 0u);
  EXPECT_EQ(device->TargetDirty(), 0u);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(StateCalls(CallNames()), 0u);
  device->EndScene();
  device->SetPixelShader(nullptr);
  other->Release();
}

}  // namespace
