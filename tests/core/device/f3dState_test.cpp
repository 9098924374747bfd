// State objects: descriptions that cannot differ in effect share one object,
// the sampler key's folding of mip filters and anisotropy, what the recorded
// blocks set in Direct3D, and that device-layer objects lie in the kit's
// address arena (so a 32-bit address word can hold them).
#include "core/device/f3dState.h"

#include <gtest/gtest.h>

#include "core/runtime/fPtr32.h"
#include "platform/os/osMemory.h"
#include "tests/core/device/device_fixture.h"

namespace {

TEST_F(DeviceTest, EqualInEffectDescriptionsShareOneStateObject) {
  CreateDevice();
  f3dBlendDesc a = f3dDefaultBlendDesc(), b = f3dDefaultBlendDesc();
  a.srcColour = 4;  // factors differ, but no target blends
  b.destAlpha = 5;
  f3dBlendState* sa = device->GetBlendState(a);
  f3dBlendState* sb = device->GetBlendState(b);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(sa, device->DefaultBlendState());
  b.blendEnable[2] = 1;  // now they matter
  f3dBlendState* blending = device->GetBlendState(b);
  EXPECT_NE(blending, sa);
  f3dDepthStencilDesc d1 = f3dDefaultDepthStencilDesc(), d2 = f3dDefaultDepthStencilDesc();
  d1.depthWrite = 1;  // depth disabled: write does not count
  f3dDepthStencilState* s1 = device->GetDepthStencilState(d1);
  f3dDepthStencilState* s2 = device->GetDepthStencilState(d2);
  EXPECT_EQ(s1, s2);
  d2.identityWord = 0;  // identity fields are part of the key
  f3dDepthStencilState* s3 = device->GetDepthStencilState(d2);
  EXPECT_NE(s3, s1);
  for (f3dRefCounted* o : {static_cast<f3dRefCounted*>(sa), static_cast<f3dRefCounted*>(sb),
                           static_cast<f3dRefCounted*>(blending), static_cast<f3dRefCounted*>(s1),
                           static_cast<f3dRefCounted*>(s2), static_cast<f3dRefCounted*>(s3)})
    o->Release();
}

TEST(f3dSamplerKey, MipFiltersAnisotropyAndBorderFold) {
  f3dSamplerDesc d = f3dDefaultSamplerDesc();
  d.filter = 7;
  d.maxMipLevel = d.minMipLevel = 3;
  d.lodBias = 1.5f;
  f3dSamplerDesc six = d;
  six.filter = 6;
  six.lodBias = 0.0f;
  const f3dSamplerKey a = f3dMakeSamplerKey(d, 16, 0.0f), b = f3dMakeSamplerKey(six, 16, 0.0f);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.word & 15, 6u);
  EXPECT_EQ(a.lodBias, 0.0f);
  EXPECT_EQ(a.border, 0u);  // no address mode is BORDER
  f3dSamplerDesc aniso = f3dDefaultSamplerDesc();
  aniso.filter = 8;
  struct Case {
    uint32_t asked, max, kept;
  } cases[] = {{0, 16, 1}, {32, 16, 16}, {4, 16, 4}};
  for (const Case& c : cases) {
    aniso.maxAnisotropy = c.asked;
    EXPECT_EQ((f3dMakeSamplerKey(aniso, c.max, 0.0f).word >> 13) & 31, c.kept) << c.asked;
  }
  aniso.filter = 6;
  aniso.maxAnisotropy = 9;
  EXPECT_EQ((f3dMakeSamplerKey(aniso, 16, 0.0f).word >> 13) & 31, 1u);  // only filter 8 keeps it
}

TEST_F(DeviceTest, SamplerBlocksSetTheirFiltersInTheirSlot) {
  CreateDevice();
  MakeSimplePipeline();
  struct Case {
    uint32_t filter, maxLevel, minLevel, anisotropy;
    DWORD min, mag, mip, maxAnisotropy;
  } cases[] = {
      {7, 3, 3, 1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, 1},  // folded to filter 6
      {7, 0, 0, 1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 1},   // no mipmapping
      {8, 12, 0, 32, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 16},
      {8, 12, 0, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1},
  };
  for (const Case& c : cases) {
    f3dSamplerDesc d = f3dDefaultSamplerDesc();
    d.filter = c.filter;
    d.maxMipLevel = c.maxLevel;
    d.minMipLevel = c.minLevel;
    d.maxAnisotropy = c.anisotropy;
    f3dSamplerState* state = device->GetSamplerState(d);
    ASSERT_TRUE(state->Record(2, 2));
    state->Block(2)->Apply();
    DWORD v = 0;
    D3D()->GetSamplerState(2, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, c.min) << c.filter;
    D3D()->GetSamplerState(2, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, c.mag) << c.filter;
    D3D()->GetSamplerState(2, D3DSAMP_MIPFILTER, &v);
    EXPECT_EQ(v, c.mip) << c.filter;
    if (c.filter == 8) {
      D3D()->GetSamplerState(2, D3DSAMP_MAXANISOTROPY, &v);
      EXPECT_EQ(v, c.maxAnisotropy);
    }
    state->Release();
  }
}

TEST_F(DeviceTest, BlendAndDepthBlocksSetWhatTheirKeysSay) {
  CreateDevice();
  f3dBlendDesc b = f3dDefaultBlendDesc();
  b.blendEnable[0] = 1;
  b.srcColour = 4;   // SRCALPHA
  b.destColour = 5;  // INVSRCALPHA
  b.srcAlpha = 1;
  b.destAlpha = 0;
  b.writeMask[1] = 3;
  f3dBlendState* blend = device->GetBlendState(b);
  blend->Apply();
  DWORD v = 0;
  D3D()->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 1u);
  D3D()->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, DWORD(D3DBLEND_SRCALPHA));
  D3D()->GetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 1u);
  D3D()->GetRenderState(D3DRS_COLORWRITEENABLE1, &v);
  EXPECT_EQ(v, 3u);
  f3dDepthStencilDesc d = f3dDefaultDepthStencilDesc();
  d.depthEnable = d.depthWrite = 1;
  d.stencilEnable = 1;
  d.frontPass = 2;  // REPLACE; the back face keeps KEEP: two-sided
  f3dDepthStencilState* depth = device->GetDepthStencilState(d);
  depth->Apply();
  D3D()->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_LESSEQUAL));
  D3D()->GetRenderState(D3DRS_STENCILPASS, &v);
  EXPECT_EQ(v, DWORD(D3DSTENCILOP_REPLACE));
  D3D()->GetRenderState(D3DRS_TWOSIDEDSTENCILMODE, &v);
  EXPECT_EQ(v, 1u);
  blend->Release();
  depth->Release();
}

TEST_F(DeviceTest, DeviceLayerObjectsLieInTheKitArena) {
  CreateDevice();
  MakeSimplePipeline();
  f3dIndexBuffer* ib = device->CreateIndexBuffer(kF3dFormatR16u_In16, 6, 0);
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 4, 4, 1, 0);
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTextureBinding* binding = device->GetTextureBinding(texture, sampler);
  f3dQuery* query = device->CreateQuery(kF3dQueryEvent);
  f3dSurface* surface = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 4, 4, kF3dUsageRenderTarget);
  const void* objects[] = {system, device, positionDecl, vs, ps, quad, ib, texture, sampler, binding, query, surface,
                           device->DefaultBlendState(), device->BackBuffer()};
  for (const void* o : objects) {
    EXPECT_TRUE(os::InArena(o)) << o;
    EXPECT_EQ(fAddressOf(fAddressWord(o)), o);
  }
  device->ReleaseTextureBinding(binding);
  for (f3dRefCounted* o : {static_cast<f3dRefCounted*>(ib), static_cast<f3dRefCounted*>(texture),
                           static_cast<f3dRefCounted*>(sampler), static_cast<f3dRefCounted*>(query),
                           static_cast<f3dRefCounted*>(surface)})
    o->Release();
}

TEST_F(DeviceTest, TextureBindingsAreSharedAndLeaveEverySlotAtTheirLastRelease) {
  CreateDevice();
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 4, 4, 1, 0);
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTextureBinding* first = device->GetTextureBinding(texture, sampler);
  f3dTextureBinding* second = device->GetTextureBinding(texture, sampler);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2);
  // Another sampler state is another binding of the same texture.
  f3dSamplerDesc clamp = f3dDefaultSamplerDesc();
  clamp.addressU = clamp.addressV = 2;
  f3dSamplerState* clamped = device->GetSamplerState(clamp);
  f3dTextureBinding* other = device->GetTextureBinding(texture, clamped);
  EXPECT_NE(other, first);
  // Bound in pixel slot 3 and vertex slot 1: a release that is not the last keeps both.
  device->SetTextureBinding(3, first);
  device->SetTextureBinding(16 + 1, first);
  device->ReleaseTextureBinding(second);
  EXPECT_EQ(device->TextureBinding(3), first);
  EXPECT_EQ(device->TextureBinding(17), first);
  device->FlushState();
  const uint32_t dirty = device->StateDirty();
  device->ReleaseTextureBinding(first);  // the last: both slots empty, no dirty bit
  EXPECT_EQ(device->TextureBinding(3), nullptr);
  EXPECT_EQ(device->TextureBinding(17), nullptr);
  EXPECT_EQ(device->StateDirty(), dirty);
  // The texture and sampler state lost the binding's references.
  EXPECT_EQ(sampler->RefCount(), 1);
  device->ReleaseTextureBinding(other);
  EXPECT_EQ(texture->RefCount(), 1);
  EXPECT_EQ(clamped->Release(), 0);
  EXPECT_EQ(sampler->Release(), 0);
  EXPECT_EQ(texture->Release(), 0);
}

}  // namespace
