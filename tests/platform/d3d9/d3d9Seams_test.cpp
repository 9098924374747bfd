// The seams other layers' tests stand on: edited caps reach the adapter and its
// devices, format checks are counted, the rasteriser can be switched off while
// draws still count, and a recording device logs every call and forwards it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d9/d3d9Device.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

void NoBlendFactor(D3DCAPS9& caps) { caps.SrcBlendCaps &= ~DWORD(0x2000); }

TEST(D3D9Seams, CapsEditReachesAdapterAndDevicesUntilCleared) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps;
  d3d9SetCapsEdit(d3d9ReportShaderModel2);
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  D3DPRESENT_PARAMETERS p = d3d9TestParams(8, 8);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
  d3d9SetCapsEdit(NoBlendFactor);
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.SrcBlendCaps & 0x2000, 0u);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  d3d9SetCapsEdit(nullptr);
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.SrcBlendCaps & 0x2000, 0x2000u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST(D3D9Seams, FormatChecksAreCountedByTheFormatTheyName) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  const D3DFORMAT null = D3DFORMAT(D3DMakeFourCC('N', 'U', 'L', 'L'));
  const uint32_t nullBefore = d3d9FormatCheckCount(null), r5g6b5Before = d3d9FormatCheckCount(D3DFMT_R5G6B5);
  const uint32_t r32fBefore = d3d9FormatCheckCount(D3DFMT_R32F);
  // The software device has no "NULL" render target: the check fails, and is counted.
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, null, D3DFMT_D24S8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D24S8), D3D_OK);
  d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_R32F, TRUE, D3DMULTISAMPLE_NONMASKABLE, nullptr);
  d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_R32F);
  EXPECT_EQ(d3d9FormatCheckCount(null), nullBefore + 1);
  EXPECT_EQ(d3d9FormatCheckCount(D3DFMT_R5G6B5), r5g6b5Before + 1);
  EXPECT_EQ(d3d9FormatCheckCount(D3DFMT_R32F), r32fBefore + 2);
  d3d->Release();
}

class D3D9Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = d3d9TestParams(16, 16);
    d3d9SetRecordingDevices(true);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
    d3d9SetRecordingDevices(false);
  }
  void TearDown() override {
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(D3D9Recording, LogsNamesAndArgumentsAndForwards) {
  ASSERT_NE(d3d9RecordedCalls(device), nullptr);
  d3d9ClearRecordedCalls(device);
  EXPECT_EQ(device->SetRenderState(D3DRS_BLENDFACTOR, 0x11223344), D3D_OK);
  const D3DVIEWPORT9 vp = {1, 2, 3, 4, 0.f, 1.f};
  EXPECT_EQ(device->SetViewport(&vp), D3D_OK);
  DWORD value = 0;
  EXPECT_EQ(device->GetRenderState(D3DRS_BLENDFACTOR, &value), D3D_OK);  // reached the real device
  EXPECT_EQ(value, 0x11223344u);
  const std::vector<d3d9Call>& calls = *d3d9RecordedCalls(device);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_STREQ(calls[0].name, "SetRenderState");
  EXPECT_EQ(calls[0].args[0], uint64_t(D3DRS_BLENDFACTOR));
  EXPECT_EQ(calls[0].args[1], 0x11223344u);
  EXPECT_STREQ(calls[1].name, "SetViewport");
  EXPECT_EQ(calls[1].args[0], uint64_t(reinterpret_cast<uintptr_t>(&vp)));
  EXPECT_EQ(d3d9CountCalls(device, "SetRenderState"), 1u);
  EXPECT_EQ(d3d9CountCalls(device, "Clear"), 0u);
  // The other seams look through the wrapper.
  d3d9DeviceStats stats = {};
  EXPECT_TRUE(d3d9GetStats(device, &stats));
  EXPECT_TRUE(d3d9SetDeviceLost(device, true));
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  d3d9SetDeviceLost(device, false);
  d3d9ClearRecordedCalls(device);
  EXPECT_TRUE(d3d9RecordedCalls(device)->empty());
}

TEST(D3D9Seams, PlainDevicesDoNotRecord) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(8, 8);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
  EXPECT_EQ(d3d9RecordedCalls(device), nullptr);
  EXPECT_EQ(d3d9CountCalls(device, "Clear"), 0u);
  device->Release();
  d3d->Release();
}

// A point list of one opaque white point in the middle of an 8x8 target, and
// an occlusion query around it: the rasteriser switch decides whether the
// point is drawn; the draw is counted either way.
TEST(D3D9Seams, RasterisationOffStillCountsDraws) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = d3d9TestParams(8, 8);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &device), D3D_OK);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  std::vector<DWORD> vsCode = d3d9Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
  std::vector<DWORD> psCode = d3d9Assemble("ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n");
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  ASSERT_EQ(device->CreatePixelShader(psCode.data(), &ps), D3D_OK);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  float* v = nullptr;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  const float point[4] = {0.0625f, -0.0625f, 0.5f, 1.f};  // the centre of pixel (4, 4)
  std::memcpy(v, point, sizeof point);
  vb->Unlock();
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->SetStreamSource(0, vb, 0, 16);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  struct Case {
    bool rasterise;
    DWORD samples;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    d3d9SetRasterisation(c.rasterise);
    device->BeginScene();
    query->Issue(D3DISSUE_BEGIN);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3D_OK);
    query->Issue(D3DISSUE_END);
    device->EndScene();
    DWORD samples = 99;
    ASSERT_EQ(query->GetData(&samples, 4, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(samples, c.samples) << c.rasterise;
  }
  d3d9SetRasterisation(true);
  d3d9DeviceStats stats = {};
  d3d9GetStats(device, &stats);
  EXPECT_EQ(stats.drawCalls, 2u);
  device->SetVertexDeclaration(nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, ps, vb, query}) o->Release();
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
}

TEST_F(D3D9Recording, BuffersKeepTheirLastLock) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  UINT offset = 1, size = 1;
  DWORD flags = 1;
  EXPECT_FALSE(d3d9GetLastLock(vb, &offset, &size, &flags));  // never locked
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(64, 32, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
  vb->Unlock();
  EXPECT_EQ(vb->Lock(0, 512, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // refused: not recorded
  ASSERT_TRUE(d3d9GetLastLock(vb, &offset, &size, &flags));
  EXPECT_EQ(offset, 64u);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(flags, D3DLOCK_NOOVERWRITE);
  vb->Release();
}

TEST_F(D3D9Recording, QueriesCanAnswerLate) {
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  d3d9SetQueryLatency(2);
  query->Issue(D3DISSUE_END);
  d3d9SetQueryLatency(0);
  BOOL done = FALSE;
  EXPECT_EQ(query->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_FALSE);
  EXPECT_EQ(query->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_FALSE);
  EXPECT_EQ(query->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_OK);
  EXPECT_EQ(done, TRUE);
  query->Issue(D3DISSUE_END);  // issued without latency: at once
  EXPECT_EQ(query->GetData(&done, sizeof done, 0), S_OK);
  query->Release();
}

}  // namespace
