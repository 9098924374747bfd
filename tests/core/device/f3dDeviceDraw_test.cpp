// The state cache and draws: viewport clamping, target size, the quad path's
// batches, instancing with and without hardware support, samplers a new
// shader no longer reads, the default-attribute stream, depth-only drawing,
// draws skipped when their layout cannot be made, and query results.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/device/device_fixture.h"

namespace {

D3DVIEWPORT9 Direct3DViewport(IDirect3DDevice9* d3d) {
  D3DVIEWPORT9 v{};
  d3d->GetViewport(&v);
  return v;
}

TEST_F(DeviceTest, ViewportsAreClampedToTheTarget) {
  CreateDevice();  // 64 x 32
  struct Case {
    f3dViewport in;
    f3dViewport out;
  } cases[] = {
      {{100, 0, 10, 10, 0, 1}, {63, 0, 1, 10, 0, 1}},          // x beyond the target
      {{0, 40, 10, 10, 0, 1}, {0, 31, 10, 1, 0, 1}},           // y beyond the target
      {{60, 0, 10, 10, 0, 1}, {60, 0, 4, 10, 0, 1}},           // width to the space right of x
      {{4, 4, 10, 0, 0, 1}, {4, 4, 10, 1, 0, 1}},              // zero height
      {{4, 4, 0, 8, -1.f, 2.f}, {4, 4, 1, 8, 0, 1}},           // zero width, depths clamped
      {{0xFFFFFFFFu, 2, 8, 8, 0.25f, 0.75f}, {63, 2, 1, 8, 0.25f, 0.75f}},  // unsigned comparison
  };
  for (const Case& c : cases) {
    device->SetViewport(&c.in);
    const f3dViewport& v = device->Viewport();
    EXPECT_EQ(v.x, c.out.x);
    EXPECT_EQ(v.y, c.out.y);
    EXPECT_EQ(v.width, c.out.width);
    EXPECT_EQ(v.height, c.out.height);
    EXPECT_EQ(v.minZ, c.out.minZ);
    EXPECT_EQ(v.maxZ, c.out.maxZ);
    EXPECT_NE(device->TargetDirty() & kF3dTargetViewport, 0u);
    device->FlushTargets();
    const D3DVIEWPORT9 d = Direct3DViewport(D3D());
    EXPECT_EQ(d.X, c.out.x);
    EXPECT_EQ(d.Width, c.out.width);
    EXPECT_EQ(d.Height, c.out.height);
  }
  device->SetViewport(nullptr);
  EXPECT_EQ(device->Viewport().width, 64u);
  EXPECT_EQ(device->Viewport().height, 32u);
}

TEST_F(DeviceTest, BindingATargetResetsTheViewportToItsSize) {
  CreateDevice();
  const f3dViewport small = {3, 4, 5, 6, 0.5f, 0.6f};
  device->SetViewport(&small);
  f3dSurface* target = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 512, 256, kF3dUsageRenderTarget);
  device->SetRenderTarget(0, target);
  const f3dViewport& v = device->Viewport();
  EXPECT_EQ(v.x, 0u);
  EXPECT_EQ(v.y, 0u);
  EXPECT_EQ(v.width, 512u);
  EXPECT_EQ(v.height, 256u);
  EXPECT_EQ(v.minZ, 0.0f);
  EXPECT_EQ(v.maxZ, 1.0f);
  EXPECT_FALSE(target->HasDeviceObject());  // made when it is flushed
  MakeSimplePipeline();
  ASSERT_TRUE(device->BeginScene());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->EndScene();
  EXPECT_TRUE(target->HasDeviceObject());
  IDirect3DSurface9* bound = nullptr;
  ASSERT_EQ(D3D()->GetRenderTarget(0, &bound), D3D_OK);
  EXPECT_EQ(bound, target->Surface());
  bound->Release();
  const D3DVIEWPORT9 d = Direct3DViewport(D3D());
  EXPECT_EQ(d.Width, 512u);
  EXPECT_EQ(d.Height, 256u);
  device->SetRenderTarget(0, device->BackBuffer());
  target->Release();
}

TEST_F(DeviceTest, NoQuadsBeforeTheFirstQuadDrawDrawNothing) {
  CreateDevice();
  MakeSimplePipeline();
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawPrimitive(kF3dQuads, 0, 0);
  device->EndScene();
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
  EXPECT_EQ(Calls("SetIndices"), 0u);
}

TEST_F(DeviceTest, TwentyThousandQuadsGoOutInTwoBatches) {
  CreateDevice();
  MakeSimplePipeline();
  f3dVertexBuffer* many = device->CreateVertexBuffer(positionDecl, 80000, 0);
  ASSERT_NE(many->Lock(0, 80000, kF3dLockWrite), nullptr);  // contents do not matter: not rasterised
  many->Unlock();
  device->SetStreamSource(0, many, 0, nullptr);
  d3d9SetRasterisation(false);
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawPrimitive(kF3dQuads, 20000, 0);
  device->EndScene();
  std::vector<d3d9Call> draws;
  for (const d3d9Call& c : CallLog())
    if (std::strcmp(c.name, "DrawIndexedPrimitive") == 0) draws.push_back(c);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].args[0], uint64_t(D3DPT_TRIANGLELIST));
  EXPECT_EQ(draws[0].args[1], 0u);                 // base vertex
  EXPECT_EQ(draws[0].args[3], 4u * 10922);         // vertices of 10,922 quads
  EXPECT_EQ(draws[1].args[1], 43688u);             // the second batch starts there
  EXPECT_EQ(draws[1].args[3], 4u * 9078);          // 9,078 quads
  d3d9DeviceStats stats{};
  d3d9GetStats(D3D(), &stats);
  EXPECT_EQ(stats.primitives, 40000u);
  EXPECT_EQ(Calls("SetIndices"), 1u);  // one quad index buffer for both
  device->SetStreamSource(0, nullptr, 0, nullptr);
  many->Release();
}

struct InstanceScene {
  f3dVertexDeclaration* perInstance;
  f3dVertexShader* shader;
  f3dVertexBuffer* offsets;
  f3dIndexBuffer* indices;
};

// Stream 0 carries positions per vertex, stream 1 a float2 per instance
// (read as texcoord0), bound from its third element.
InstanceScene MakeInstanceScene(DeviceTest& t, f3dDevice* device, f3dVertexDeclaration* positions,
                                f3dVertexBuffer* quad) {
  InstanceScene s{};
  const f3dVertexElement offset = {kF3dFormatR32G32f_In32, "texcoord", 0};
  s.perInstance = device->GetVertexDeclaration(&offset, 1, kF3dStreamPerInstance, -1);
  s.shader = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, "vs_2_0\ndcl_position v0\ndcl_texcoord v1\nadd r0, v0, v1.xyxx\nmov oPos, v0\n",
      {{"position0", D3DDECLUSAGE_POSITION, 0}, {"texcoord0", D3DDECLUSAGE_TEXCOORD, 0}})));
  s.offsets = device->CreateVertexBuffer(s.perInstance, 8, 0);
  void* data = s.offsets->Lock(0, 8, kF3dLockWrite);
  std::memset(data, 0, 8 * 8);
  s.offsets->Unlock();
  s.indices = device->CreateIndexBuffer(kF3dFormatR16u_In16, 6, 0);
  const uint16_t six[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(s.indices->Lock(0, 6, kF3dLockWrite), six, sizeof six);
  s.indices->Unlock();
  device->SetVertexShader(s.shader);
  device->SetStreamSource(0, quad, 0, nullptr);
  device->SetStreamSource(1, s.offsets, 2, nullptr);
  device->SetIndices(s.indices, 0);
  return s;
}

void ReleaseInstanceScene(f3dDevice* device, InstanceScene& s, f3dVertexShader* original) {
  device->SetStreamSource(1, nullptr, 0, nullptr);
  device->SetIndices(nullptr, 0);
  device->SetVertexShader(original);
  s.offsets->Release();
  s.indices->Release();
  s.shader->Release();
  s.perInstance->Release();
}

std::vector<d3d9Call> Named(const std::vector<d3d9Call>& log, const char* name) {
  std::vector<d3d9Call> out;
  for (const d3d9Call& c : log)
    if (std::strcmp(c.name, name) == 0) out.push_back(c);
  return out;
}

TEST_F(DeviceTest, InstancesWithoutHardwareInstancingAreOneDrawEachAtTheirOffsets) {
  CreateDevice(d3d9ReportShaderModel2);
  ASSERT_EQ(device->Caps().vertexShader30, 0);
  MakeSimplePipeline();
  InstanceScene s = MakeInstanceScene(*this, device, positionDecl, quad);
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawIndexedInstanced(kF3dTriangleList, 2, 3, 0, 4, 0, 0);
  const std::vector<d3d9Call> log = CallLog();
  EXPECT_EQ(Named(log, "DrawIndexedPrimitive").size(), 3u);
  EXPECT_EQ(Named(log, "SetStreamSourceFreq").size(), 0u);
  // The instance stream (Direct3D stream 1) at base, base + stride, base + 2 x stride, stride 0.
  std::vector<uint64_t> offsets;
  for (const d3d9Call& c : Named(log, "SetStreamSource"))
    if (c.args[0] == 1) {
      EXPECT_EQ(c.args[3], 0u);  // stride 0: every vertex reads the instance's element
      offsets.push_back(c.args[2]);
    }
  EXPECT_EQ(offsets, (std::vector<uint64_t>{16, 24, 32}));
  d3d9DeviceStats stats{};
  d3d9GetStats(D3D(), &stats);
  EXPECT_EQ(stats.drawCalls, 3u);  // each one accepted by the device
  // A plain indexed draw puts the instance stream back at its base.
  ClearCalls();
  device->DrawIndexedPrimitive(kF3dTriangleList, 2, 0, 4, 0, 0);
  std::vector<d3d9Call> rebinds = Named(CallLog(), "SetStreamSource");
  ASSERT_EQ(rebinds.size(), 1u);
  EXPECT_EQ(rebinds[0].args[0], 1u);
  EXPECT_EQ(rebinds[0].args[2], 16u);
  device->EndScene();
  ReleaseInstanceScene(device, s, vs);
}

TEST_F(DeviceTest, HardwareInstancingIsOneDrawWithStreamFrequencies) {
  CreateDevice();
  ASSERT_EQ(device->Caps().vertexShader30, 1);
  MakeSimplePipeline();
  InstanceScene s = MakeInstanceScene(*this, device, positionDecl, quad);
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawIndexedInstanced(kF3dTriangleList, 2, 3, 0, 4, 0, 0);
  const std::vector<d3d9Call> log = CallLog();
  EXPECT_EQ(Named(log, "DrawIndexedPrimitive").size(), 1u);
  UINT frequency = 0;
  D3D()->GetStreamSourceFreq(0, &frequency);
  EXPECT_EQ(frequency, D3DSTREAMSOURCE_INDEXEDDATA | 3);
  D3D()->GetStreamSourceFreq(1, &frequency);
  EXPECT_EQ(frequency, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  d3d9DeviceStats stats{};
  d3d9GetStats(D3D(), &stats);
  EXPECT_EQ(stats.primitives, 6u);  // three instances of two triangles
  ClearCalls();
  device->DrawIndexedPrimitive(kF3dTriangleList, 2, 0, 4, 0, 0);
  D3D()->GetStreamSourceFreq(0, &frequency);
  EXPECT_EQ(frequency, 1u);
  device->EndScene();
  ReleaseInstanceScene(device, s, vs);
}

TEST_F(DeviceTest, SamplersTheNextShaderDoesNotReadAreUnbound) {
  CreateDevice();
  MakeSimplePipeline();
  f3dPixelShader* four =
      device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c2\n", {}, 0x000F)));
  f3dPixelShader* two =
      device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c3\n", {}, 0x0003)));
  device->SetPixelShader(four);
  ASSERT_TRUE(device->BeginScene());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->SetPixelShader(two);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  std::vector<uint64_t> unbound;
  for (const d3d9Call& c : Named(CallLog(), "SetTexture")) {
    EXPECT_EQ(c.args[1], 0u);
    unbound.push_back(c.args[0]);
  }
  EXPECT_EQ(unbound, (std::vector<uint64_t>{2, 3}));
  device->EndScene();
  device->SetPixelShader(ps);
  four->Release();
  two->Release();
}

TEST_F(DeviceTest, BoundTexturesReachTheirSamplersThroughTheirStateBlocks) {
  CreateDevice();
  MakeSimplePipeline();
  f3dPixelShader* sampling = device->GetPixelShader(
      AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\ndcl_2d s1\nmov oC0, c0\n", {}, 0x0002)));
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 8, 8, 1, 0);
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTextureBinding* binding = device->GetTextureBinding(texture, sampler);
  EXPECT_EQ(device->GetTextureBinding(texture, sampler), binding);
  EXPECT_EQ(binding->RefCount(), 2);
  device->ReleaseTextureBinding(binding);
  device->SetPixelShader(sampling);
  device->SetTextureBinding(1, binding);
  device->SetTextureBinding(5, binding);  // not read by the shader: never sent
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_TRUE(texture->HasDeviceObject());
  std::vector<d3d9Call> sets = Named(CallLog(), "SetTexture");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args[0], 1u);
  EXPECT_EQ(sets[0].args[1], uint64_t(reinterpret_cast<uintptr_t>(static_cast<IDirect3DBaseTexture9*>(texture->Texture()))));
  DWORD filter = 0;
  D3D()->GetSamplerState(1, D3DSAMP_MAGFILTER, &filter);
  EXPECT_EQ(filter, DWORD(D3DTEXF_LINEAR));  // filter 6: linear, linear, point
  device->EndScene();
  // The last release empties the slots that hold the binding.
  device->ReleaseTextureBinding(binding);
  EXPECT_EQ(device->TextureBinding(1), nullptr);
  EXPECT_EQ(device->TextureBinding(5), nullptr);
  device->SetPixelShader(ps);
  sampling->Release();
  sampler->Release();
  texture->Release();
}

TEST_F(DeviceTest, InputsNoStreamCarriesReadOpaqueBlack) {
  CreateDevice();
  MakeSimplePipeline();
  f3dVertexShader* coloured = device->GetVertexShader(AsRecord(
      MakeShaderRecord(kF3dShaderVertex, "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n",
                       {{"position0", D3DDECLUSAGE_POSITION, 0}, {"color0", D3DDECLUSAGE_COLOR, 0}})));
  f3dPixelShader* passing = device->GetPixelShader(
      AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\ndcl v0\nmov oC0, v0\n", {})));
  device->SetVertexShader(coloured);
  device->SetPixelShader(passing);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFF3366CCu, 1.0f, 0);
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->EndScene();
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  size_t black = 0;
  for (size_t i = 0; i < rgba.size(); i += 4)
    black += rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0 && rgba[i + 3] == 255;
  EXPECT_EQ(black, size_t(w) * h);
  EXPECT_EQ(coloured->LayoutCount(), 1u);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  coloured->Release();
  passing->Release();
}

TEST_F(DeviceTest, DepthOnlyDrawingBindsADummyTargetWithColourWritesOff) {
  CreateDevice();
  MakeSimplePipeline();
  f3dSurface* depth = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 64, 32, kF3dUsageDepthStencil);
  device->SetRenderTarget(0, nullptr);
  device->SetDepthStencilSurface(depth);
  ASSERT_TRUE(device->BeginScene());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  IDirect3DSurface9* colour = nullptr;
  ASSERT_EQ(D3D()->GetRenderTarget(0, &colour), D3D_OK);
  D3DSURFACE_DESC desc{};
  colour->GetDesc(&desc);
  colour->Release();
  EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);  // no "NULL" target on this device
  EXPECT_EQ(desc.Width, 64u);
  DWORD mask = 99;
  D3D()->GetRenderState(D3DRS_COLORWRITEENABLE, &mask);
  EXPECT_EQ(mask, 0u);
  device->SetRenderTarget(0, device->BackBuffer());
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  D3D()->GetRenderState(D3DRS_COLORWRITEENABLE, &mask);
  EXPECT_EQ(mask, 15u);
  device->EndScene();
  device->SetDepthStencilSurface(nullptr);
  depth->Release();
}

TEST_F(DeviceTest, ADrawWhoseLayoutCannotBeMadeIsSkippedAndTriedAgain) {
  CreateDevice();
  MakeSimplePipeline();
  // R32u is no element format an input layout can take.
  const f3dVertexElement bad = {kF3dFormatR32u_In32, "position", 0};
  f3dVertexDeclaration* badDecl = device->GetVertexDeclaration(&bad, 1, kF3dStreamPerVertex, 16);
  f3dVertexBuffer* badBuffer = device->CreateVertexBuffer(badDecl, 4, 0);
  ASSERT_TRUE(badBuffer->CreateDeviceObject());
  device->SetStreamSource(0, badBuffer, 0, nullptr);
  ASSERT_TRUE(device->BeginScene());
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(Calls("DrawPrimitive"), 0u);
  EXPECT_NE(device->StateDirty() & kF3dStateStreams, 0u);
  device->SetStreamSource(0, quad, 0, nullptr);
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  EXPECT_EQ(Calls("DrawPrimitive"), 1u);
  EXPECT_EQ(device->StateDirty(), 0u);
  device->EndScene();
  badBuffer->Release();
  badDecl->Release();
}

TEST_F(DeviceTest, OcclusionQueriesAnswerNotIssuedNotYetAndDone) {
  CreateDevice();
  MakeSimplePipeline();
  f3dQuery* query = device->CreateQuery(kF3dQueryOcclusion);
  ASSERT_NE(query->DeviceQuery(), nullptr);
  uint64_t pixels = 0xDEADBEEFDEADBEEFull;
  EXPECT_EQ(query->GetResult(&pixels, true), 2u);  // never ended
  EXPECT_EQ(pixels, 0xDEADBEEFDEADBEEFull);
  ASSERT_TRUE(device->BeginScene());
  // A quad over the left half of the 64 x 32 target: 1,024 pixels.
  f3dVertexBuffer* half = MakePositions({-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 0, -1, 0.5f, 1, 0, 1, 0.5f, 1});
  device->SetStreamSource(0, half, 0, nullptr);
  query->Begin();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  d3d9SetQueryLatency(1);
  query->End();
  d3d9SetQueryLatency(0);
  device->EndScene();
  EXPECT_EQ(query->GetResult(&pixels, true), 1u);  // the GPU has not counted yet
  EXPECT_EQ(query->GetResult(&pixels, true), 0u);
  EXPECT_EQ(pixels, 1024u);  // high 32 bits 0
  // Kinds without a Direct3D query answer 2.
  f3dQuery* none = device->CreateQuery(2);
  EXPECT_EQ(none->DeviceQuery(), nullptr);
  none->End();
  EXPECT_EQ(none->GetResult(&pixels, true), 2u);
  // A reset re-makes the Direct3D query; the issued flag survives.
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());
  EXPECT_EQ(query->DeviceQuery(), nullptr);
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_NE(query->DeviceQuery(), nullptr);
  device->EndScene();
  device->SetStreamSource(0, quad, 0, nullptr);
  half->Release();
  none->Release();
  query->Release();
}

TEST_F(DeviceTest, PresentWaitsForTheFrameBeforeAndIssuesTheNext) {
  CreateDevice();
  ASSERT_TRUE(device->BeginScene());
  device->EndScene();
  d3d9SetQueryLatency(3);
  device->Present();  // issues the frame query late
  d3d9SetQueryLatency(0);
  ClearCalls();
  device->Present();  // waits on it: the device answers the fourth poll
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"Present"}));
  d3d9DeviceStats stats{};
  d3d9GetStats(D3D(), &stats);
  EXPECT_EQ(stats.presents, 2u);
}

}  // namespace
