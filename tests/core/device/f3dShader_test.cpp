// Shader objects and input layouts: records with the same bytes share one
// object through the cache, layouts are built per stream set and reused, and
// a declaration's death drops exactly the layouts that used it.
#include "core/device/f3dShader.h"

#include <gtest/gtest.h>

#include "tests/core/device/device_fixture.h"

namespace {

const char kVertexText[] = "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\nmov oPos, v0\n";

TEST_F(DeviceTest, RecordsWithTheSameBytesShareOneShader) {
  CreateDevice();
  const std::vector<uint8_t> first = MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c5\n", {}, 0x3);
  const std::vector<uint8_t> copy = first;  // another archive's record
  const uint32_t hits = device->ShaderCache().Hits(), misses = device->ShaderCache().Misses();
  f3dPixelShader* a = device->GetPixelShader(AsRecord(first));
  f3dPixelShader* b = device->GetPixelShader(AsRecord(copy));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(a->SamplerMask(), 0x3);
  EXPECT_EQ(device->ShaderCache().Hits(), hits + 1);
  EXPECT_EQ(device->ShaderCache().Misses(), misses + 1);
  a->Release();
  b->Release();
  // Gone from the cache with its last reference: the next request makes a new one.
  f3dPixelShader* again = device->GetPixelShader(AsRecord(first));
  EXPECT_EQ(device->ShaderCache().Misses(), misses + 2);
  again->Release();
}

TEST_F(DeviceTest, LayoutsFollowTheShadersInputsAndAreKeptPerStreamSet) {
  CreateDevice();
  f3dVertexShader* shader = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, kVertexText,
      {{"position0", D3DDECLUSAGE_POSITION, 0}, {"normal0", D3DDECLUSAGE_NORMAL, 0},
       {"texcoord0", D3DDECLUSAGE_TEXCOORD, 0}})));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->InputCount(), 3u);
  EXPECT_EQ(shader->WhitePixelShader(), device->WhitePixelShader(false));  // a model 2.0 shader
  const f3dVertexElement posTex[2] = {{kF3dFormatR32G32B32f_In32, "position", 0}, {kF3dFormatR32G32f_In32, "texcoord", 0}};
  const f3dVertexElement justPos = {kF3dFormatR32G32B32f_In32, "position", 0};
  f3dVertexDeclaration* one = device->GetVertexDeclaration(posTex, 2, kF3dStreamPerVertex, -1);
  f3dVertexDeclaration* other = device->GetVertexDeclaration(&justPos, 1, kF3dStreamPerVertex, -1);
  f3dVertexDeclaration* listA[2] = {one, nullptr};
  f3dVertexDeclaration* listB[3] = {other, one, nullptr};
  const f3dInputLayout* a = shader->GetInputLayout(listA);
  ASSERT_NE(a, nullptr);
  // Stream 0 carries position and texcoord; stream 1 is the default-attribute stream for normal0.
  EXPECT_EQ(a->streamCount, 2u);
  EXPECT_EQ(a->streamMap[0], 0u);
  EXPECT_EQ(a->streamMap[1], kF3dDefaultStream);
  EXPECT_EQ(a->firstInstanceStream, 1u);
  D3DVERTEXELEMENT9 elements[8];
  UINT count = 8;
  ASSERT_EQ(a->declaration->GetDeclaration(elements, &count), D3D_OK);
  ASSERT_EQ(count, 4u);  // three inputs and the end
  EXPECT_EQ(elements[0].Stream, 0);
  EXPECT_EQ(elements[0].Usage, D3DDECLUSAGE_POSITION);
  EXPECT_EQ(elements[1].Stream, 0);
  EXPECT_EQ(elements[1].Offset, 12);
  EXPECT_EQ(elements[1].Type, D3DDECLTYPE_FLOAT2);
  EXPECT_EQ(elements[2].Stream, 1);
  EXPECT_EQ(elements[2].Type, D3DDECLTYPE_D3DCOLOR);
  EXPECT_EQ(elements[2].Usage, D3DDECLUSAGE_NORMAL);
  // Two streams that both carry position 0: the second is named position1
  // and the shader reads the first.
  const f3dInputLayout* b = shader->GetInputLayout(listB);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(shader->LayoutCount(), 2u);
  EXPECT_EQ(shader->GetInputLayout(listA), a);  // reused
  EXPECT_EQ(shader->LayoutCount(), 2u);
  // The death of a declaration drops exactly the layouts that used it.
  other->Release();
  EXPECT_EQ(shader->LayoutCount(), 1u);
  EXPECT_EQ(shader->GetInputLayout(listA), a);
  one->Release();
  EXPECT_EQ(shader->LayoutCount(), 0u);
  shader->Release();
}

TEST_F(DeviceTest, AModelThreeShaderPairsWithTheModelThreeWhiteShader) {
  CreateDevice();
  f3dVertexShader* shader = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, "vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n",
      {{"position0", D3DDECLUSAGE_POSITION, 0}})));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->WhitePixelShader(), device->WhitePixelShader(true));
  shader->Release();
}

}  // namespace
