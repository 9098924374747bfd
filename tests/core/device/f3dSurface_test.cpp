// Textures and surfaces: level counts and byte sizes, the render-target pools,
// locks through staging copies, copies, the shared dummy colour target, and
// surfaces that outlive their texture.
#include "core/device/f3dSurface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/device/device_fixture.h"

namespace {

constexpr uint16_t kPooledTarget = kF3dUsageRenderTarget | kF3dUsagePooled;

TEST_F(DeviceTest, MipCountsAndByteSizesFollowTheBlocks) {
  CreateDevice();
  f3dTexture* t = device->CreateTexture(kF3dFormatA8R8G8B8, 300, 200, 0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->MipCount(), 9u);
  f3dSurface* last = t->GetSurface(0, 8);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Width(), 1u);
  EXPECT_EQ(last->Height(), 1u);
  EXPECT_EQ(t->GetSurface(0, 9), nullptr);
  EXPECT_EQ(t->GetSurface(1, 0), nullptr);  // a 2D texture has one face
  // The Direct3D texture agrees, and the level surface takes its level.
  const uint32_t before = device->MemoryTotal();
  ASSERT_TRUE(t->CreateDeviceObject());
  EXPECT_EQ(device->MemoryTotal() - before, t->ByteSize());
  EXPECT_EQ(t->Texture()->GetLevelCount(), 9u);
  ASSERT_NE(last->Surface(), nullptr);
  D3DSURFACE_DESC desc = {};
  last->Surface()->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  last->Release();
  t->Release();
  EXPECT_EQ(device->MemoryTotal(), before);

  struct Case {
    uint8_t kind;
    uint32_t format, width, height, mips, bytes;
  } cases[] = {
      {kF3dTextureKind2D, 97, 4, 4, 3, 8 + 8 + 8},  // levels below a block count one block
      {kF3dTextureKind2D, 101, 8, 8, 2, 64 + 16},
      {kF3dTextureKind2D, kF3dFormatA8R8G8B8, 16, 4, 0, (64 + 16 + 4 + 2 + 1) * 4},
      {kF3dTextureKindCube, kF3dFormatA8R8G8B8, 8, 8, 1, 8 * 8 * 4 * 6},
      {kF3dTextureKindCube, 97, 8, 8, 0, (32 + 8 + 8 + 8) * 6},  // four levels
  };
  for (const Case& c : cases) {
    f3dTexture* x = c.kind == kF3dTextureKindCube ? device->CreateCubeTexture(c.format, c.width, c.mips, 0)
                                                  : device->CreateTexture(c.format, c.width, c.height, c.mips, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->ByteSize(), c.bytes) << c.format << " " << c.width;
    EXPECT_EQ(x->TypeCode(), c.kind);
    x->Release();
  }
}

TEST_F(DeviceTest, CubeFacesAreSurfacesOfTheirOwn) {
  CreateDevice();
  f3dTexture* cube = device->CreateCubeTexture(kF3dFormatA8R8G8B8, 16, 0, kF3dUsageRenderTarget);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->MipCount(), 5u);
  EXPECT_EQ(cube->Depth(), 16u);
  f3dSurface* faces[6];
  for (uint32_t f = 0; f < 6; ++f) faces[f] = cube->GetSurface(f, 1);
  EXPECT_EQ(cube->GetSurface(6, 0), nullptr);
  f3dSurface* again = cube->GetSurface(4, 1);
  EXPECT_EQ(again, faces[4]);
  EXPECT_EQ(again->RefCount(), 2);
  again->Release();
  // Binding a face as a target makes the cube texture; each face gets its own Direct3D surface.
  device->SetRenderTarget(0, faces[2]);
  device->FlushTargets();
  ASSERT_TRUE(cube->HasDeviceObject());
  for (uint32_t f = 0; f < 6; ++f) {
    ASSERT_NE(faces[f]->Surface(), nullptr) << f;
    EXPECT_EQ(faces[f]->Width(), 8u);
    for (uint32_t g = 0; g < f; ++g) EXPECT_NE(faces[f]->Surface(), faces[g]->Surface());
  }
  // Releasing a face's Direct3D object releases the whole texture's.
  faces[0]->ReleaseDeviceObject();
  EXPECT_FALSE(cube->HasDeviceObject());
  EXPECT_EQ(faces[5]->Surface(), nullptr);
  device->SetRenderTarget(0, device->BackBuffer());
  for (f3dSurface* f : faces) f->Release();
  cube->Release();
}

TEST_F(DeviceTest, PooledTargetsOfOneDescriptionShareOneDirect3DTexture) {
  CreateDevice();
  f3dTexture* a = device->CreateTexture(kF3dFormatA8R8G8B8, 32, 16, 1, kPooledTarget);
  f3dTexture* b = device->CreateTexture(kF3dFormatA8R8G8B8, 32, 16, 1, kPooledTarget);
  ClearCalls();
  ASSERT_TRUE(a->CreateDeviceObject());
  IDirect3DBaseTexture9* shared = a->Texture();
  for (int round = 0; round < 3; ++round) {
    a->ReleaseDeviceObject();
    EXPECT_EQ(device->PoolSize(kF3dTypeTexture2D), 1u);
    ASSERT_TRUE(b->CreateDeviceObject());
    EXPECT_EQ(b->Texture(), shared);
    EXPECT_EQ(device->PoolSize(kF3dTypeTexture2D), 0u);
    b->ReleaseDeviceObject();
    ASSERT_TRUE(a->CreateDeviceObject());
    EXPECT_EQ(a->Texture(), shared);
  }
  EXPECT_EQ(Calls("CreateTexture"), 1u);
  // Another description does not match.
  f3dTexture* other = device->CreateTexture(kF3dFormatA8R8G8B8, 16, 16, 1, kPooledTarget);
  a->ReleaseDeviceObject();
  ASSERT_TRUE(other->CreateDeviceObject());
  EXPECT_NE(other->Texture(), shared);
  EXPECT_EQ(Calls("CreateTexture"), 2u);
  EXPECT_EQ(device->PoolSize(kF3dTypeTexture2D), 1u);
  // Destroying pooled objects trims the pool to the objects left.
  a->Release();
  EXPECT_EQ(device->PoolSize(kF3dTypeTexture2D), 0u);
  other->Release();
  EXPECT_EQ(device->PoolSize(kF3dTypeTexture2D), 0u);
  b->Release();
  // Standalone pooled surfaces do the same through the surface pool.
  f3dSurface* s1 = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 8, 8, kPooledTarget);
  f3dSurface* s2 = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 8, 8, kPooledTarget);
  ASSERT_TRUE(s1->CreateDeviceObject());
  IDirect3DSurface9* d3dSurface = s1->Surface();
  s1->ReleaseDeviceObject();
  EXPECT_EQ(device->PoolSize(kF3dTypeSurface), 1u);
  ASSERT_TRUE(s2->CreateDeviceObject());
  EXPECT_EQ(s2->Surface(), d3dSurface);
  s1->Release();
  s2->Release();
  EXPECT_EQ(device->PoolSize(kF3dTypeSurface), 0u);
}

std::vector<uint8_t> Pixels(IDirect3DSurface9* surface) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(d3d9ReadSurfaceRGBA(surface, rgba, w, h));
  return rgba;
}

TEST_F(DeviceTest, TargetLocksGoThroughAStagingCopy) {
  CreateDevice();
  f3dSurface* target = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 4, 4, kF3dUsageRenderTarget);
  // A first lock of a surface without a Direct3D surface discards: nothing to read.
  ClearCalls();
  f3dLockResult lock = target->Lock(nullptr, 1);
  ASSERT_NE(lock.data, nullptr);
  EXPECT_EQ(target->LockMode(), kF3dLockDiscard);
  EXPECT_EQ(device->LockedBufferCount(), 1u);
  EXPECT_EQ(Calls("GetRenderTargetData"), 0u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.data) + y * lock.pitch)[x] = 0xFF102030u + x;
  target->Unlock();
  EXPECT_EQ(device->LockedBufferCount(), 0u);
  EXPECT_EQ(Calls("UpdateSurface"), 1u);
  const std::vector<uint8_t> written = Pixels(target->Surface());
  EXPECT_EQ(written[0], 0x10);  // red of the first pixel
  EXPECT_EQ(written[2], 0x30);

  // Mode 0 reads the target into the copy and writes nothing back.
  ClearCalls();
  lock = target->Lock(nullptr, kF3dLockRead);
  ASSERT_NE(lock.data, nullptr);
  EXPECT_EQ(Calls("GetRenderTargetData"), 1u);
  EXPECT_EQ(*static_cast<uint32_t*>(lock.data), 0xFF102030u);
  *static_cast<uint32_t*>(lock.data) = 0xFFFFFFFFu;
  target->Unlock();
  EXPECT_EQ(Calls("UpdateSurface"), 0u);
  EXPECT_EQ(Pixels(target->Surface()), written);

  // Mode 3 reads nothing and writes the copy back.
  ClearCalls();
  const RECT corner = {2, 2, 4, 4};
  lock = target->Lock(&corner, kF3dLockDiscard);
  ASSERT_NE(lock.data, nullptr);
  EXPECT_EQ(Calls("GetRenderTargetData"), 0u);
  *static_cast<uint32_t*>(lock.data) = 0xFF00FF00u;  // pixel (2, 2)
  target->Unlock();
  EXPECT_EQ(Calls("UpdateSurface"), 1u);
  const std::vector<uint8_t> after = Pixels(target->Surface());
  EXPECT_EQ(after[(2 * 4 + 2) * 4 + 1], 0xFF);  // green
  EXPECT_EQ(after[(2 * 4 + 2) * 4 + 0], 0x00);
  target->Release();

  // Other surfaces lock directly: a managed texture level.
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 4, 4, 1, 0);
  f3dSurface* level = texture->GetSurface(0, 0);
  ClearCalls();
  lock = level->Lock(nullptr, 1);
  ASSERT_NE(lock.data, nullptr);
  EXPECT_EQ(Calls("CreateOffscreenPlainSurface"), 0u);
  level->Unlock();
  level->Release();
  texture->Release();
}

TEST_F(DeviceTest, CopiesReachSurfacesTexturesAndTargets) {
  CreateDevice();
  device->BeginScene();
  device->Clear(15, 0xFF336699u, 1.0f, 0);
  f3dSurface* dest = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 64, 32, kF3dUsageRenderTarget);
  device->CopyRenderTarget(0, nullptr, dest, nullptr);
  ASSERT_NE(dest->Surface(), nullptr);
  std::vector<uint8_t> px = Pixels(dest->Surface());
  EXPECT_EQ(px[0], 0x33);
  EXPECT_EQ(px[2], 0x99);
  // A rectangle to a point of a texture level; the rest of the level is untouched.
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 16, 16, 1, kF3dUsageRenderTarget);
  const RECT from = {0, 0, 4, 4};
  const POINT at = {8, 8};
  device->CopyRenderTargetToTexture(0, &from, texture, &at, 0, 0);
  f3dSurface* level = texture->GetSurface(0, 0);
  px = Pixels(level->Surface());
  EXPECT_EQ(px[(9 * 16 + 9) * 4 + 0], 0x33);
  EXPECT_EQ(px[(7 * 16 + 7) * 4 + 0], 0x00);
  // A plain surface copy into a non-target surface goes through D3DX.
  f3dTexture* plain = device->CreateTexture(kF3dFormatA8R8G8B8, 64, 32, 1, 0);
  f3dSurface* plainLevel = plain->GetSurface(0, 0);
  device->CopySurface(dest, nullptr, plainLevel, nullptr);
  EXPECT_EQ(Pixels(plainLevel->Surface())[2], 0x99);
  // A destination that can have no Direct3D surface (no target or depth bit) takes nothing.
  f3dSurface* nothing = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 4, 4, 0);
  device->CopySurface(dest, nullptr, nothing, nullptr);
  EXPECT_EQ(nothing->Surface(), nullptr);
  device->EndScene();
  for (f3dRefCounted* o : {static_cast<f3dRefCounted*>(dest), static_cast<f3dRefCounted*>(level),
                           static_cast<f3dRefCounted*>(texture), static_cast<f3dRefCounted*>(plainLevel),
                           static_cast<f3dRefCounted*>(plain), static_cast<f3dRefCounted*>(nothing)})
    o->Release();
}

TEST_F(DeviceTest, SwappedTexturesTradeTheirDirect3DTextures) {
  CreateDevice();
  f3dTexture* a = device->CreateTexture(kF3dFormatA8R8G8B8, 8, 8, 1, kF3dUsageDynamic);
  f3dTexture* b = device->CreateTexture(kF3dFormatA8R8G8B8, 8, 8, 1, kF3dUsageDynamic);
  f3dSurface* levelB = b->GetSurface(0, 0);
  ASSERT_TRUE(a->CreateDeviceObject());
  IDirect3DBaseTexture9* ta = a->Texture();
  const uint32_t memory = device->MemoryTotal();
  a->Swap(b);
  EXPECT_EQ(a->Texture(), nullptr);
  EXPECT_EQ(b->Texture(), ta);
  EXPECT_NE(levelB->Surface(), nullptr);  // the attach step gave the level its surface
  EXPECT_EQ(device->MemoryTotal(), memory);
  levelB->Release();
  a->Release();
  b->Release();
}

TEST_F(DeviceTest, DepthSurfacesOfOneSizeShareAnR5G6B5DummyTarget) {
  CreateDevice();
  f3dSurface* d1 = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 40, 20, kF3dUsageDepthStencil);
  f3dSurface* d2 = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 40, 20, kF3dUsageDepthStencil);
  f3dSurface* d3 = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 24, 24, kF3dUsageDepthStencil);
  device->SetRenderTarget(0, nullptr);
  device->SetDepthStencilSurface(d1);
  ClearCalls();
  device->FlushTargets();
  IDirect3DSurface9* dummy = device->GetDummyColourTarget(d1);
  ASSERT_NE(dummy, nullptr);
  D3DSURFACE_DESC desc = {};
  dummy->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
  EXPECT_EQ(desc.Width, 40u);
  EXPECT_EQ(desc.Height, 20u);
  EXPECT_EQ(Calls("CreateRenderTarget"), 1u);
  // The second of that size shares it; another size gets its own.
  EXPECT_EQ(device->GetDummyColourTarget(d2), dummy);
  IDirect3DSurface9* other = device->GetDummyColourTarget(d3);
  EXPECT_NE(other, dummy);
  EXPECT_EQ(Calls("CreateRenderTarget"), 2u);
  EXPECT_EQ(device->DummyTargetCount(), 3u);
  // The first depth surface's death erases its entry; the second keeps the target.
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderTarget(0, device->BackBuffer());
  d1->Release();
  EXPECT_EQ(device->DummyTargetCount(), 2u);
  EXPECT_EQ(device->GetDummyColourTarget(d2), dummy);
  dummy->GetDesc(&desc);  // still alive
  EXPECT_EQ(desc.Width, 40u);
  d2->Release();
  d3->Release();
  EXPECT_EQ(device->DummyTargetCount(), 0u);
}

TEST_F(DeviceTest, ASurfaceHeldPastItsTexturesDeathIsDetachedAndFreedAtItsLastRelease) {
  CreateDevice();
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 16, 16, 2, kF3dUsageRenderTarget);
  f3dSurface* held = texture->GetSurface(0, 1);
  f3dSurface* bound = texture->GetSurface(0, 0);
  device->SetRenderTarget(0, bound);
  device->FlushTargets();
  ASSERT_NE(bound->Surface(), nullptr);
  bound->Release();  // the target slot holds no reference; the texture's death unbinds it
  EXPECT_EQ(texture->Release(), 0);
  EXPECT_EQ(device->RenderTarget(0), nullptr);
  // The held surface is still a valid object, without owner or Direct3D surface.
  EXPECT_EQ(held->Texture(), nullptr);
  EXPECT_EQ(held->Surface(), nullptr);
  EXPECT_FALSE(held->CreateDeviceObject());
  EXPECT_EQ(held->Lock(nullptr, 1).data, nullptr);
  EXPECT_EQ(held->ByteSize(), 0u);
  EXPECT_EQ(held->Release(), 0);  // clean under AddressSanitizer
  device->SetRenderTarget(0, device->BackBuffer());
  EXPECT_EQ(device->MemoryTotal(), 0u);
}

}  // namespace
