// Buffers, rings and declarations: lock flags by mode and usage, the vertex
// ring's 16-byte reservations, growth and wrap, the index ring's reservations
// of eight, shared declarations with the "colour" spelling, byte sizes, and
// the dynamic buffers a device loss takes away.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/device/device_fixture.h"

namespace {

struct Lock {
  UINT offset, size;
  DWORD flags;
};

Lock LastLock(IDirect3DResource9* buffer) {
  Lock l{};
  EXPECT_TRUE(d3d9GetLastLock(buffer, &l.offset, &l.size, &l.flags));
  return l;
}

TEST(f3dBufferLockFlags, ModesByUsage) {
  struct Case {
    uint32_t mode;
    uint16_t usage;
    DWORD flags;
  } cases[] = {
      {kF3dLockRead, 0, D3DLOCK_READONLY},
      {kF3dLockRead, kF3dUsageDynamic, D3DLOCK_READONLY},
      {kF3dLockDiscard, kF3dUsageDynamic, D3DLOCK_DISCARD},
      {kF3dLockDiscard, 0, 0},
      {kF3dLockNoOverwrite, kF3dUsageDynamic, D3DLOCK_NOOVERWRITE},
      {kF3dLockNoOverwrite, kF3dUsageReadable, 0},
      {kF3dLockWrite, kF3dUsageDynamic, 0},
      {2, kF3dUsageDynamic, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(f3dBufferLockFlags(c.mode, c.usage), c.flags) << c.mode << " " << c.usage;
}

class RingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CreateDevice();
    const f3dVertexElement position = {kF3dFormatR32G32B32f_In32, "position", 0};
    decl12 = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
    ASSERT_EQ(decl12->Stride(), 12u);
  }
  void TearDown() override {
    for (uint32_t s = 0; s < 4; ++s) device->SetStreamSource(s, nullptr, 0, nullptr);
    device->SetIndices(nullptr, 0);
    decl12->Release();
    DeviceTest::TearDown();
  }
  // Locks that many 12-byte vertices on a stream and unlocks at once.
  void* Put(uint32_t stream, uint32_t vertices) {
    void* data = device->LockDynamicVertices(stream, decl12, vertices);
    EXPECT_NE(data, nullptr);
    device->UnlockDynamicVertices(stream);
    return data;
  }
  IDirect3DVertexBuffer9* Current(uint32_t stream) { return device->StreamHolder(stream)->buffer; }

  f3dVertexDeclaration* decl12 = nullptr;
};

TEST_F(RingTest, ReservationsAreSixteenByteAlignedAndAppendWithNoOverwrite) {
  Put(0, 10);  // 120 bytes reserve 128
  EXPECT_EQ(device->VertexRingCapacity(), 1048576u);  // never below 1 MiB
  EXPECT_EQ(device->VertexRingPosition(), 128u);
  EXPECT_EQ(device->StreamOffset(0), 0u);
  Lock first = LastLock(Current(0));
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.size, 128u);
  EXPECT_EQ(first.flags, DWORD(D3DLOCK_NOOVERWRITE));
  Put(0, 1);
  Lock second = LastLock(Current(0));
  EXPECT_EQ(second.offset, 128u);
  EXPECT_EQ(second.flags, DWORD(D3DLOCK_NOOVERWRITE));
  EXPECT_EQ(device->StreamOffset(0), 128u);
  EXPECT_EQ(device->VertexRingPosition(), 144u);
  EXPECT_EQ(device->LockedBufferCount(), 0u);
}

TEST_F(RingTest, ARequestAboveAQuarterGrowsBothBuffersFirst) {
  Put(0, 1);
  IDirect3DVertexBuffer9* before = Current(0);
  const uint32_t vertices = 300000 / 12;  // 300,000 bytes: above 262,144
  Put(1, vertices);
  EXPECT_EQ(device->VertexRingCapacity(), 2097152u);
  EXPECT_NE(Current(1), before);
  Lock l = LastLock(Current(1));
  EXPECT_EQ(l.offset, 0u);
  EXPECT_EQ(l.flags, DWORD(D3DLOCK_NOOVERWRITE));  // flags are set on the grown ring too
  EXPECT_EQ(device->VertexRingPosition(), 300000u);
  // The stream that still binds the old buffer keeps it until it is rebound.
  EXPECT_EQ(Current(0), before);
}

TEST_F(RingTest, AFullRingWrapsIntoAFreeSpareAndGrowsWhenTheSpareIsBound) {
  // 21,845 vertices of 12 bytes = 262,140 bytes, reserved as 262,144: a quarter of 1 MiB.
  const uint32_t vertices = 21845;
  Put(1, vertices);  // stream 1 keeps its binding of the first buffer
  IDirect3DVertexBuffer9* first = Current(1);
  Put(0, vertices);
  Put(0, vertices);
  Put(0, vertices);
  EXPECT_EQ(device->VertexRingPosition(), 1048576u);
  // Full: the spare is free (nothing binds it), so the ring wraps into it.
  Put(0, vertices);
  EXPECT_EQ(device->VertexRingCapacity(), 1048576u);
  IDirect3DVertexBuffer9* second = Current(0);
  EXPECT_NE(second, first);
  Lock wrap = LastLock(second);
  EXPECT_EQ(wrap.offset, 0u);
  EXPECT_EQ(wrap.flags, DWORD(D3DLOCK_DISCARD));
  Put(0, vertices);
  Put(0, vertices);
  Put(0, vertices);
  // Full again, and stream 1 still binds the spare: the ring grows instead.
  Put(0, vertices);
  EXPECT_EQ(device->VertexRingCapacity(), 2097152u);
  Lock grown = LastLock(Current(0));
  EXPECT_EQ(grown.offset, 0u);
  EXPECT_EQ(grown.flags, DWORD(D3DLOCK_NOOVERWRITE));
  EXPECT_EQ(Current(1), first);
}

TEST_F(RingTest, EndSceneDropsRingBindingsSoTheSpareCanBeReused) {
  const uint32_t vertices = 21845;
  ASSERT_TRUE(device->BeginScene());
  for (int i = 0; i < 4; ++i) Put(i == 0 ? 1 : 0, vertices);
  device->EndScene();
  EXPECT_EQ(device->StreamHolder(0), nullptr);
  EXPECT_EQ(device->StreamHolder(1), nullptr);
  ASSERT_TRUE(device->BeginScene());
  for (int i = 0; i < 5; ++i) Put(0, vertices);  // wraps twice, never grows
  EXPECT_EQ(device->VertexRingCapacity(), 1048576u);
  device->EndScene();
}

TEST_F(RingTest, IndexReservationsAreMultiplesOfEightCommittedByTheUnlock) {
  uint16_t* indices = static_cast<uint16_t*>(device->LockDynamicIndices(kF3dFormatR16u_In16, 5));
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(device->IndexRingCapacity(kF3dFormatR16u_In16), 1048576u);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR16u_In16), 0u);  // not yet committed
  EXPECT_EQ(device->FirstIndexOffset(), 0u);
  Lock l = LastLock(device->IndexHolder()->buffer);
  EXPECT_EQ(l.size, 16u);  // eight 16-bit indices
  device->UnlockDynamicIndices(5);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR16u_In16), 8u);
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR16u_In16, 9), nullptr);
  EXPECT_EQ(device->FirstIndexOffset(), 8u);
  Lock second = LastLock(device->IndexHolder()->buffer);
  EXPECT_EQ(second.offset, 16u);
  EXPECT_EQ(second.size, 32u);  // nine indices reserve sixteen
  EXPECT_EQ(second.flags, DWORD(D3DLOCK_NOOVERWRITE));
  device->UnlockDynamicIndices(9);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR16u_In16), 24u);
  // The 32-bit ring is its own.
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR32u_In32, 3), nullptr);
  EXPECT_EQ(device->FirstIndexOffset(), 0u);
  device->UnlockDynamicIndices(3);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR32u_In32), 8u);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR16u_In16), 24u);
  EXPECT_EQ(device->LockedBufferCount(), 0u);
}

TEST_F(RingTest, RingsDrawThroughTheirTemporaryBindings) {
  MakeSimplePipeline();
  ASSERT_TRUE(device->BeginScene());
  float* v = static_cast<float*>(device->LockDynamicVertices(0, positionDecl, 4));
  const float corners[16] = {-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1};
  std::memcpy(v, corners, sizeof corners);
  device->UnlockDynamicVertices(0);
  uint16_t* i = static_cast<uint16_t*>(device->LockDynamicIndices(kF3dFormatR16u_In16, 6));
  const uint16_t six[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(i, six, sizeof six);
  device->UnlockDynamicIndices(6);
  ClearCalls();
  device->DrawIndexedPrimitive(kF3dTriangleList, 2, 0, 4, 0, 0);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  d3d9DeviceStats stats{};
  d3d9GetStats(D3D(), &stats);
  EXPECT_EQ(stats.drawCalls, 1u);
  device->EndScene();
}

TEST_F(DeviceTest, DeclarationsAreSharedAndColourIsColor) {
  CreateDevice();
  const f3dVertexElement british[2] = {{kF3dFormatR32G32B32f_In32, "position", 0}, {kF3dFormatA8R8G8B8, "Colour", 0}};
  const f3dVertexElement american[2] = {{kF3dFormatR32G32B32f_In32, "POSITION", 0}, {kF3dFormatA8R8G8B8, "color", 0}};
  f3dVertexDeclaration* a = device->GetVertexDeclaration(british, 2, kF3dStreamPerVertex, -1);
  f3dVertexDeclaration* b = device->GetVertexDeclaration(american, 2, kF3dStreamPerVertex, -1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(a->Stride(), 16u);
  EXPECT_STREQ(a->SemanticName(1), "color");
  f3dVertexDeclaration* instanced = device->GetVertexDeclaration(british, 2, kF3dStreamPerInstance, -1);
  EXPECT_NE(instanced, a);
  f3dVertexDeclaration* wider = device->GetVertexDeclaration(british, 2, kF3dStreamPerVertex, 32);
  EXPECT_NE(wider, a);
  EXPECT_EQ(wider->Stride(), 32u);
  const f3dVertexElement secondColour[2] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                            {kF3dFormatA8R8G8B8, "colour", 1}};
  f3dVertexDeclaration* other = device->GetVertexDeclaration(secondColour, 2, kF3dStreamPerVertex, -1);
  EXPECT_NE(other, a);
  for (f3dVertexDeclaration* d : {a, b, instanced, wider, other}) d->Release();
}

TEST_F(DeviceTest, BufferByteSizesRoundToOneHundredTwentyEight) {
  CreateDevice();
  const f3dVertexElement position = {kF3dFormatR32G32B32f_In32, "position", 0};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
  struct Case {
    uint32_t count;
    uint32_t bytes;
  } cases[] = {{3, 128}, {0, 0}, {11, 256}, {32, 384}};
  for (const Case& c : cases) {
    f3dVertexBuffer* b = device->CreateVertexBuffer(decl, c.count, 0);
    EXPECT_EQ(b->ByteSize(), c.bytes) << c.count;
    EXPECT_EQ(b->TypeCode(), 6u);
    b->Release();
  }
  f3dVertexBuffer* bare = device->CreateVertexBuffer(nullptr, 40, kF3dUsageReadable);
  EXPECT_EQ(bare->Stride(), 1u);
  EXPECT_EQ(bare->ByteSize(), 128u);
  EXPECT_EQ(bare->Usage(), kF3dUsageReadable);
  bare->Release();
  f3dIndexBuffer* ib = device->CreateIndexBuffer(kF3dFormatR16u_In16, 100, 0);
  EXPECT_EQ(ib->ElementSize(), 2u);
  EXPECT_EQ(ib->ByteSize(), 256u);
  EXPECT_EQ(ib->TypeCode(), 7u);
  ib->Release();
  decl->Release();
}

TEST_F(DeviceTest, BuffersMadeLaterReachTheStreamsThatBindThem) {
  CreateDevice();
  MakeSimplePipeline();
  f3dVertexBuffer* later = device->CreateVertexBuffer(positionDecl, 4, 0);
  device->SetStreamSource(0, later, 0, nullptr);
  EXPECT_EQ(device->StreamHolder(0), nullptr);
  void* data = later->Lock(0, 4, kF3dLockWrite);
  ASSERT_NE(data, nullptr);
  std::memset(data, 0, 64);
  later->Unlock();
  EXPECT_EQ(device->StreamHolder(0), later->Holder());
  EXPECT_NE(device->StateDirty() & kF3dStateStreams, 0u);
  device->SetStreamSource(0, quad, 0, nullptr);
  later->Release();
}

TEST_F(DeviceTest, DynamicBuffersHaveNoDirect3DBufferAfterALossUntilTheirNextLock) {
  CreateDevice();
  f3dIndexBuffer* dynamicIndices = device->CreateIndexBuffer(kF3dFormatR16u_In16, 64, kF3dUsageDynamic);
  f3dIndexBuffer* staticIndices = device->CreateIndexBuffer(kF3dFormatR16u_In16, 64, 0);
  ASSERT_NE(dynamicIndices->Lock(0, 64, kF3dLockDiscard), nullptr);
  dynamicIndices->Unlock();
  ASSERT_TRUE(staticIndices->CreateDeviceObject());
  const uint32_t memory = device->MemoryTotal();
  device->SetIndices(dynamicIndices, 0);
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());
  EXPECT_FALSE(dynamicIndices->HasDeviceObject());
  EXPECT_EQ(device->IndexHolder(), nullptr);
  EXPECT_TRUE(staticIndices->HasDeviceObject());  // managed: survives
  EXPECT_EQ(device->MemoryTotal(), memory - 128);
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_FALSE(dynamicIndices->HasDeviceObject());
  ASSERT_NE(dynamicIndices->Lock(0, 8, kF3dLockNoOverwrite), nullptr);
  dynamicIndices->Unlock();
  EXPECT_TRUE(dynamicIndices->HasDeviceObject());
  EXPECT_EQ(device->IndexHolder(), dynamicIndices->Holder());
  device->EndScene();
  device->SetIndices(nullptr, 0);
  dynamicIndices->Release();
  staticIndices->Release();
}

TEST_F(RingTest, EmptyAndOutsizedRingLocksNeitherCrashNorWrap) {
  // an empty first lock still makes the ring; one past any ring's reach is refused
  ASSERT_NE(device->LockDynamicVertices(0, decl12, 0), nullptr);
  device->UnlockDynamicVertices(0);
  EXPECT_EQ(device->VertexRingCapacity(), 1048576u);
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR16u_In16, 0), nullptr);
  device->UnlockDynamicIndices(0);
  EXPECT_EQ(device->IndexRingCapacity(kF3dFormatR16u_In16), 1048576u);
  EXPECT_EQ(device->LockDynamicVertices(1, decl12, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(device->LockDynamicIndices(kF3dFormatR32u_In32, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(device->VertexRingCapacity(), 1048576u);
  Put(0, 1);  // the ring goes on as before
}

TEST_F(RingTest, RingLocksBetweenALossAndTheResetAreRefused) {
  Put(0, 4);
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR16u_In16, 4), nullptr);
  device->UnlockDynamicIndices(4);
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetIndices(nullptr, 0);
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());
  EXPECT_EQ(device->LockDynamicVertices(0, decl12, 4), nullptr);
  EXPECT_EQ(device->LockDynamicIndices(kF3dFormatR16u_In16, 4), nullptr);
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  Put(0, 4);
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR16u_In16, 4), nullptr);
  device->UnlockDynamicIndices(4);
  device->EndScene();
}

TEST_F(RingTest, RingsComeBackAtTheirCapacityAfterAReset) {
  Put(0, 300000 / 12);
  ASSERT_NE(device->LockDynamicIndices(kF3dFormatR16u_In16, 4), nullptr);
  device->UnlockDynamicIndices(4);
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetIndices(nullptr, 0);
  d3d9SetDeviceLost(D3D(), true);
  EXPECT_FALSE(device->BeginScene());
  d3d9SetDeviceLost(D3D(), false);
  ASSERT_TRUE(device->BeginScene());
  EXPECT_EQ(device->VertexRingCapacity(), 2097152u);
  EXPECT_EQ(device->VertexRingPosition(), 0u);
  EXPECT_EQ(device->IndexRingCapacity(kF3dFormatR16u_In16), 1048576u);
  EXPECT_EQ(device->IndexRingPosition(kF3dFormatR16u_In16), 0u);
  Put(0, 1);
  EXPECT_EQ(LastLock(Current(0)).offset, 0u);
  device->EndScene();
}

}  // namespace
