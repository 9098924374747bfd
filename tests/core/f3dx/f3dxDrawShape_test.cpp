// The shape drawer base on the software device: its pixel mapping, its
// batches and built-in effects, and a teardown that leaves no stream bound to
// a freed batch buffer.
#include "core/f3dx/f3dxDrawShape.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "tests/support/TestDevice.h"

namespace {

// The base draws nothing; a drawer whose operations answer nothing lets it
// be built on its own.
class PlainDrawer final : public f3dxDrawShape {
 public:
  using f3dxDrawShape::f3dxDrawShape;
  f3dTexture* GetFontTexture() override { return nullptr; }
  int32_t MeasureString(float, const char*, fFontGlyphRun*) override { return -2; }
  int32_t LayoutStringOriented(float, float, const char*, const uint16_t*, float*, uint32_t*, float*, uint32_t,
                               uint16_t*, uint32_t, const float*, const float*, uint32_t, fFontGlyphRun*) override {
    return -2;
  }
  int32_t LayoutString(float, float, const char*, float*, uint32_t*, float*, uint32_t, uint16_t*, uint32_t,
                       const float*, uint32_t, fFontGlyphRun*) override {
    return -2;
  }
};

class DrawShape : public ::testing::Test {
 protected:
  void SetUp() override {
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    f3dDeviceParams p = DeviceTestParams(1280, 720);
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    ASSERT_NE(device, nullptr);
    context = f3dxContext::Create(device, 65536);
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override {
    if (context) context->Release();
    if (device) { EXPECT_EQ(device->Release(), 0); }
    if (system) { EXPECT_EQ(system->Release(), 0); }
  }
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
};

TEST_F(DrawShape, PixelsMapFromTheBackBufferAndThePixelScale) {
  PlainDrawer d(context, 64, 32);
  ASSERT_TRUE(d.Complete());
  EXPECT_EQ(d.TargetWidth(), 1280u);
  EXPECT_EQ(d.TargetHeight(), 720u);
  EXPECT_EQ(std::vector<float>(d.Offset(), d.Offset() + 4), (std::vector<float>{640, 360, 0, 0}));
  EXPECT_FLOAT_EQ(d.Scale()[0], 1.0f / 640);
  EXPECT_FLOAT_EQ(d.Scale()[1], 1.0f / 360);
  d.SetPixelScale(2);
  EXPECT_EQ(std::vector<float>(d.Scale(), d.Scale() + 4), (std::vector<float>{1.0f / 320, 1.0f / 180, 0, 0}));
  d.SetTargetSize(100, 50);
  EXPECT_EQ(std::vector<float>(d.Offset(), d.Offset() + 2), (std::vector<float>{50, 25}));
  EXPECT_FLOAT_EQ(d.Scale()[1], 2.0f / 50);
  EXPECT_EQ(d.Scale()[3], std::numeric_limits<float>::infinity());
  const float offset[4] = {1, 2, 3, 4};
  d.SetOffset(offset);
  EXPECT_EQ(std::vector<float>(d.Offset(), d.Offset() + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(DrawShape, NineBatchesOverFourLayoutsAndThreeEffects) {
  PlainDrawer d(context, 60, 30);
  ASSERT_TRUE(d.Complete());
  struct Expect {
    uint32_t vertices, primitive, stride, capacity;
  } want[9] = {{2, 2, 16, 30}, {4, 3, 16, 30}, {4, 3, 24, 30}, {6, 4, 24, 30}, {1, 1, 12, 60},
               {2, 2, 12, 60}, {4, 3, 12, 60}, {4, 3, 24, 60}, {6, 4, 20, 60}};
  for (uint32_t b = 0; b < 9; ++b) {
    SCOPED_TRACE(b + 1);
    const f3dxShapeBatch& batch = d.Batch(b);
    EXPECT_EQ(batch.verticesPerItem, want[b].vertices);
    EXPECT_EQ(batch.primitive, want[b].primitive);
    EXPECT_EQ(batch.stride, want[b].stride);
    EXPECT_EQ(batch.capacity, want[b].capacity);
    ASSERT_NE(batch.buffer, nullptr);
    EXPECT_EQ(batch.buffer->Count(), want[b].capacity);
    EXPECT_NE(batch.storage, nullptr);
    EXPECT_EQ(batch.counters[0] | batch.counters[1] | batch.counters[2] | batch.counters[3], 0u);
  }
  for (uint32_t e = 0; e < 3; ++e) EXPECT_NE(d.Transform(e), nullptr) << e;
  EXPECT_NE(d.FontTextureParameter(), nullptr);
  EXPECT_NE(d.TextureParameter(), nullptr);
  EXPECT_EQ(EffectFindTechnique(d.FontEffect(), "Font"), 0);
}

TEST_F(DrawShape, TeardownUnbindsABatchBufferStillBoundAndReleasesItsReferences) {
  const uint16_t deviceRefs = device->RefCount();
  auto* d = new PlainDrawer(context, 16, 16);
  ASSERT_TRUE(d->Complete());
  EXPECT_GT(device->RefCount(), deviceRefs);
  f3dVertexBuffer* buffer = d->Batch(8).buffer;
  device->SetStreamSource(3, buffer, 0, nullptr);
  ASSERT_NE(device->StreamHolder(3), nullptr);
  delete d;
  EXPECT_EQ(device->StreamHolder(3), nullptr);
  EXPECT_EQ(device->RefCount(), deviceRefs);
}

}  // namespace
