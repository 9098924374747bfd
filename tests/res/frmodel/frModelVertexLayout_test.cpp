// Vertex layout records: one per (flag bits, declaration) with serials in
// order of making, the skinned layouts chosen by tangents and colour with
// their strides, and the rigid main declaration's leading elements.
#include "res/frmodel/frModelVertexLayout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/runtime/fName.h"
#include "tests/support/TestDevice.h"

namespace {

class VertexLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSharedNameTable();
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    const f3dDeviceParams p = DeviceTestParams(16, 16);
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    ASSERT_NE(device, nullptr);
    f3dVertexElement elements[] = {{11, "texcoord", 0}, {59, "colour", 0}};
    stream = device->GetVertexDeclaration(elements, 2, 1, -1);
    ASSERT_NE(stream, nullptr);
  }
  void TearDown() override {
    frModelClearVertexLayouts();
    if (stream) stream->Release();
    if (device) device->Release();
    if (system) system->Release();
    ReleaseSharedNameTable();
  }
  static std::string Elements(const f3dVertexDeclaration* d) {
    std::string s;
    // Names compare without case ("colour" is stored as "color").
    for (uint32_t i = 0; d && i < d->ElementCount(); ++i) {
      std::string name = d->SemanticName(i);
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      s += name + std::to_string(d->ElementAt(i).usageIndex) + ":" +
           std::to_string(d->ElementAt(i).format) + " ";
    }
    return s;
  }

  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dVertexDeclaration* stream = nullptr;
};

TEST_F(VertexLayoutTest, RigidModesGetTheirOwnRecordsOverOneMainDeclaration) {
  frModelVertexLayout* a = frModelFindVertexLayout(device, 0b00000, stream);
  frModelVertexLayout* b = frModelFindVertexLayout(device, 0b00001, stream);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->serial, a->serial + 1);
  EXPECT_EQ(a->mainDeclaration, b->mainDeclaration);
  EXPECT_EQ(frModelFindVertexLayout(device, 0b00000, stream), a);
  EXPECT_EQ(frModelVertexLayoutCount(), 2u);
  EXPECT_EQ(a->skinLayout, kModelRigidLayout);
  EXPECT_EQ(a->skinInput, nullptr);
  EXPECT_EQ(a->mainStride, 8 + 4 + 8 + 4);
  EXPECT_EQ(a->streamDeclaration, stream);
  EXPECT_EQ(stream->RefCount(), 3u);  // each record holds one reference
}

TEST_F(VertexLayoutTest, RigidTangentsComeBeforeTheStreamsElements) {
  frModelVertexLayout* r = frModelFindVertexLayout(device, 0b01000, stream);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Elements(r->mainDeclaration), "position0:38 normal0:74 tangent0:74 tangent1:74 texcoord0:11 color0:59 ");
}

TEST_F(VertexLayoutTest, SkinnedFlagsChooseTheLayoutAndItsStrides) {
  struct Case {
    uint32_t flags;
    uint8_t layout, stored, work, output, motion;
    const char* input;
  };
  const Case cases[] = {
      {0b00010, 0, 24, 48, 20, 32, "blendindices0:57 blendweights0:59 position0:38 normal0:74 "},
      {0b10011, 1, 24, 64, 20, 32, "blendindices0:57 blendweights0:59 position0:38 normal0:74 color0:59 "},
      {0b00110, 2, 24, 48, 20, 32, "blendindices0:57 blendweights0:59 position0:38 normal0:74 tangent0:74 "},
      {0b10111, 3, 28, 64, 24, 36,
       "blendindices0:57 blendweights0:59 position0:38 normal0:74 tangent0:74 color0:59 "},
      {0b01010, 4, 28, 48, 24, 36,
       "blendindices0:57 blendweights0:59 position0:38 normal0:74 tangent0:74 tangent1:74 "},
      {0b11010, 5, 32, 64, 28, 40,
       "blendindices0:57 blendweights0:59 position0:38 normal0:74 tangent0:74 tangent1:74 color0:59 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    frModelVertexLayout* r = frModelFindVertexLayout(device, c.flags, stream);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->skinLayout, c.layout);
    EXPECT_EQ(r->storedStride, c.stored);
    EXPECT_EQ(r->workSize, c.work);
    EXPECT_EQ(r->outputStride, c.output);
    EXPECT_EQ(r->outputStrideMotion, c.motion);
    EXPECT_EQ(r->skinInput->Stride(), c.stored);
    EXPECT_EQ(r->skinOutput->Stride(), c.output);
    EXPECT_EQ(r->skinOutputMotion->Stride(), c.motion);
    EXPECT_EQ(Elements(r->skinInput), c.input);
    EXPECT_EQ(Elements(r->skinOutputMotion).rfind("motion0:6 position0:6 normal0:74", 0), 0u);
    // Skinned main declarations hold the stream's elements alone.
    EXPECT_EQ(Elements(r->mainDeclaration), "texcoord0:11 color0:59 ");
  }
}

TEST_F(VertexLayoutTest, TangentCountThreeHasNoLayout) {
  EXPECT_EQ(frModelFindVertexLayout(device, 0b01100, stream), nullptr);
  EXPECT_EQ(frModelFindVertexLayout(device, 0b01110, stream), nullptr);
  EXPECT_EQ(frModelVertexLayoutCount(), 0u);
}

}  // namespace
