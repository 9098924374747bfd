// Shader objects and input layouts: records with the same bytes share one
// object through the cache, layouts are built per stream set and reused, and
// a declaration's death drops exactly the layouts that used it.
#include "core/device/f3dShader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/core/device/device_fixture.h"
#include "tests/support/HandLaidEffect.h"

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


std::vector<uint8_t> Pixels(f3dDevice* device) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  return rgba;
}

// Every pixel of the back buffer has this RGBA.
size_t CountPixels(const std::vector<uint8_t>& rgba, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  size_t n = 0;
  for (size_t i = 0; i < rgba.size(); i += 4)
    n += rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b && rgba[i + 3] == a;
  return n;
}

// Bad records from outside data give no shader and read nothing past their size.
TEST_F(DeviceTest, BadRecordsGiveNoShader) {
  CreateDevice();
  const std::vector<uint8_t> good = MakeShaderRecord(
      kF3dShaderVertex, kVertexText,
      {{"position0", D3DDECLUSAGE_POSITION, 0}, {"normal0", D3DDECLUSAGE_NORMAL, 0}, {"texcoord0", D3DDECLUSAGE_TEXCOORD, 0}});
  ASSERT_GT(f3dCheckShaderRecord(AsRecord(good), uint32_t(good.size())), 0u);
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>& bytes, f3dShaderRecord& header);
    const char* why;
  } cases[] = {
      {"size below the header", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.size = 20; }, "size below its header"},
      {"size past the data", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.size += 4; }, "size past its data"},
      {"input table past the size", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.inputOffset = h.size; },
       "input table outside the record"},
      {"bytecode past the size", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.codeOffset = h.size - 28; },
       "bytecode outside the record"},
      {"bytecode offset huge", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.codeOffset = 0xFFFFFFF0u; },
       "bytecode outside the record"},
      {"more inputs than registers", [](std::vector<uint8_t>&, f3dShaderRecord& h) { h.inputCount = 4000; },
       "more than 16 inputs, the registers a vertex shader reads"},
      {"bytecode cut before its end token",
       [](std::vector<uint8_t>& b, f3dShaderRecord& h) {
         h.size -= 4;
         b.resize(h.size);
       },
       "no whole bytecode inside the record"},
      {"not bytecode",
       [](std::vector<uint8_t>& b, f3dShaderRecord& h) {
         std::memset(b.data() + offsetof(f3dShaderRecord, codeOffset) + h.codeOffset, 0x7F, 4);
       },
       "no whole bytecode inside the record"},
  };
  const uint32_t misses = device->ShaderCache().Misses();
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    f3dShaderRecord header;
    std::memcpy(&header, bytes.data(), sizeof header);
    c.edit(bytes, header);
    std::memcpy(bytes.data(), &header, sizeof header);
    // A copy of exactly the record's bytes, so AddressSanitizer sees any read past them.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    const char* why = nullptr;
    EXPECT_EQ(f3dCheckShaderRecord(AsRecord(exact), uint32_t(exact.size()), &why), 0u) << c.what;
    EXPECT_STREQ(why, c.why) << c.what;
    EXPECT_EQ(device->GetVertexShader(AsRecord(exact), uint32_t(exact.size())), nullptr) << c.what;
    EXPECT_EQ(device->GetPixelShader(AsRecord(exact), uint32_t(exact.size())), nullptr) << c.what;
  }
  EXPECT_EQ(device->ShaderCache().Misses(), misses);
}

// Records lie at any byte of their data, one after another whatever their
// size, and a record's bytecode and input table at any byte of it: a 93-byte
// vertex record with its bytecode at byte 46, then an 83-byte pixel record
// with its bytecode at byte 37, from 2 bytes past a word.
TEST_F(DeviceTest, RecordsAndTheirBytecodeLieAtAnyByte) {
  CreateDevice();
  const std::vector<uint8_t> vertex =
      HandShaderRecord(kF3dShaderVertex, AssembledCode("vs_2_0\ndcl_position v0\nmov oPos, v0\n"), 46,
                       {{"position0", D3DDECLUSAGE_POSITION, 0}}, 93);
  const std::vector<uint8_t> pixel = HandShaderRecord(kF3dShaderPixel, AssembledCode("ps_2_0\nmov oC0, c1\n"), 37, {}, 83);
  std::vector<uint8_t> both = vertex;
  both.insert(both.end(), pixel.begin(), pixel.end());
  const PlacedBlob data(both, 2);
  const auto* first = reinterpret_cast<const f3dShaderRecord*>(data.Data());
  const auto* second = reinterpret_cast<const f3dShaderRecord*>(data.Data() + 93);
  EXPECT_EQ(f3dCheckShaderRecord(first, data.Size()), 32u) << "version, dcl, mov and end: eight tokens";
  f3dVertexShader* shader = device->GetVertexShader(first, data.Size());
  ASSERT_NE(shader, nullptr);
  EXPECT_NE(shader->DeviceShader(), nullptr) << "the bytecode was copied whole";
  f3dShaderTable* table = device->CreateShaderTable(first, 2, data.Size());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->VertexShader(1), shader);
  ASSERT_NE(table->PixelShader(2), nullptr);
  EXPECT_NE(table->PixelShader(2)->DeviceShader(), nullptr);
  EXPECT_EQ(device->GetPixelShader(second, 83), table->PixelShader(2));
  table->PixelShader(2)->Release();
  table->Release();
  shader->Release();
}

// A vertex shader reads at most 16 input registers: a record listing more is
// refused, so the inputs no stream carries always fit one layout.
TEST_F(DeviceTest, AVertexRecordWithMoreInputsThanRegistersIsRefused) {
  CreateDevice();
  const auto inputs = [](uint32_t count) {
    std::vector<ShaderInput> list;
    for (uint32_t i = 0; i < count; ++i) list.push_back({"texcoord" + std::to_string(i), D3DDECLUSAGE_TEXCOORD, uint8_t(i)});
    return list;
  };
  const std::vector<uint8_t> many = MakeShaderRecord(kF3dShaderVertex, kVertexText, inputs(100));
  EXPECT_EQ(f3dCheckShaderRecord(AsRecord(many), uint32_t(many.size())), 0u);
  EXPECT_EQ(device->GetVertexShader(AsRecord(many)), nullptr);
  const std::vector<uint8_t> seventeen = MakeShaderRecord(kF3dShaderVertex, kVertexText, inputs(17));
  EXPECT_EQ(f3dCheckShaderRecord(AsRecord(seventeen), uint32_t(seventeen.size())), 0u);
  // Sixteen, none carried by the stream: each reads the default-attribute stream.
  f3dVertexShader* shader = device->GetVertexShader(AsRecord(MakeShaderRecord(kF3dShaderVertex, kVertexText, inputs(16))));
  ASSERT_NE(shader, nullptr);
  const f3dVertexElement position = {kF3dFormatR32G32B32f_In32, "position", 0};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
  f3dVertexDeclaration* list[2] = {decl, nullptr};
  const f3dInputLayout* layout = shader->GetInputLayout(list);
  ASSERT_NE(layout, nullptr);
  D3DVERTEXELEMENT9 elements[32];
  UINT count = 32;
  ASSERT_EQ(layout->declaration->GetDeclaration(elements, &count), D3D_OK);
  EXPECT_EQ(count, 17u) << "sixteen default inputs and the end";
  decl->Release();
  shader->Release();
}

// Element names are compared whole, however long: two semantics that agree in
// their first forty characters are two names, and the shader finds each.
TEST_F(DeviceTest, LongSemanticNamesStayApartInALayout) {
  CreateDevice();
  const std::string stem(40, 'w');
  const std::string first = stem + "first", second = stem + "second";
  f3dVertexShader* shader = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, kVertexText, {{"position0", D3DDECLUSAGE_POSITION, 0}, {second + "0", D3DDECLUSAGE_TEXCOORD, 3}})));
  ASSERT_NE(shader, nullptr);
  const f3dVertexElement elements[3] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                        {kF3dFormatR32G32f_In32, first.c_str(), 0},
                                        {kF3dFormatR32f_In32, second.c_str(), 0}};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(elements, 3, kF3dStreamPerVertex, -1);
  ASSERT_NE(decl, nullptr);
  f3dVertexDeclaration* list[2] = {decl, nullptr};
  const f3dInputLayout* layout = shader->GetInputLayout(list);
  ASSERT_NE(layout, nullptr);
  D3DVERTEXELEMENT9 out[8];
  UINT count = 8;
  ASSERT_EQ(layout->declaration->GetDeclaration(out, &count), D3D_OK);
  ASSERT_EQ(count, 3u) << "both inputs come from the stream";
  EXPECT_EQ(out[1].Usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(out[1].Offset, 20) << "the second long name, past the first";
  EXPECT_EQ(out[1].Type, D3DDECLTYPE_FLOAT1);
  decl->Release();
  shader->Release();
}

TEST_F(DeviceTest, AShaderTableHoldsOneObjectPerRecord) {
  CreateDevice();
  const std::vector<uint8_t> vertex =
      MakeShaderRecord(kF3dShaderVertex, "vs_2_0\ndcl_position v0\nmov oPos, v0\n", {{"position0", D3DDECLUSAGE_POSITION, 0}});
  const std::vector<uint8_t> pixel = MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c1\n", {});
  std::vector<uint8_t> bad = pixel;
  reinterpret_cast<f3dShaderRecord*>(bad.data())->codeOffset = 0x1000;
  std::vector<uint8_t> blob;
  for (const std::vector<uint8_t>* r : {&vertex, static_cast<const std::vector<uint8_t>*>(&bad), &pixel}) blob.insert(blob.end(), r->begin(), r->end());
  f3dShaderTable* table = device->CreateShaderTable(AsRecord(blob), 3, uint32_t(blob.size()));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Count(), 4u);
  EXPECT_EQ(table->Entry(0), nullptr);
  ASSERT_NE(table->VertexShader(1), nullptr);
  EXPECT_EQ(table->Entry(2), nullptr);  // the bad record
  ASSERT_NE(table->PixelShader(3), nullptr);
  EXPECT_EQ(table->PixelShader(1), nullptr);
  // The same bytes elsewhere reach the table's object.
  f3dPixelShader* same = device->GetPixelShader(AsRecord(pixel));
  EXPECT_EQ(same, table->PixelShader(3));
  EXPECT_EQ(same->RefCount(), 2);
  // A table whose space ends inside a record leaves the rest empty.
  f3dShaderTable* cut = device->CreateShaderTable(AsRecord(blob), 3, uint32_t(vertex.size() + 10));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->VertexShader(1), table->VertexShader(1));
  EXPECT_EQ(cut->Entry(2), nullptr);
  EXPECT_EQ(cut->Entry(3), nullptr);
  EXPECT_EQ(table->VertexShader(1)->RefCount(), 2);
  cut->Release();
  table->Release();
  EXPECT_EQ(same->RefCount(), 1);
  same->Release();
}

// position0, normal0, texcoord0 drawn from one stream of position and
// texcoord: the colour is normal + texcoord, so the default-attribute stream's
// (0, 0, 0, 1) and the texcoord (1, 0) give opaque red.
TEST_F(DeviceTest, AnInputNoStreamCarriesIsDrawnFromTheDefaultAttributeStream) {
  CreateDevice();
  f3dVertexShader* shader = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\nmov oPos, v0\nadd oD0, v1, v2\n",
      {{"position0", D3DDECLUSAGE_POSITION, 0}, {"normal0", D3DDECLUSAGE_NORMAL, 0}, {"texcoord0", D3DDECLUSAGE_TEXCOORD, 0}})));
  f3dPixelShader* passing =
      device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\ndcl v0\nmov oC0, v0\n", {})));
  ASSERT_TRUE(shader && passing);
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32A32f_In32, "position", 0}, {kF3dFormatR32G32f_In32, "texcoord", 0}};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(elements, 2, kF3dStreamPerVertex, -1);
  f3dVertexBuffer* buffer = device->CreateVertexBuffer(decl, 4, 0);
  float* v = static_cast<float*>(buffer->Lock(0, 4, kF3dLockWrite));
  ASSERT_NE(v, nullptr);
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    const float vertex[6] = {corners[i][0], corners[i][1], 0.5f, 1.0f, 1.0f, 0.0f};
    std::memcpy(v + 6 * i, vertex, sizeof vertex);
  }
  buffer->Unlock();
  device->SetVertexShader(shader);
  device->SetPixelShader(passing);
  device->SetStreamSource(0, buffer, 0, nullptr);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFFFFFFFFu, 1.0f, 0);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->EndScene();
  const std::vector<uint8_t> rgba = Pixels(device);
  EXPECT_EQ(CountPixels(rgba, 255, 0, 0, 255), rgba.size() / 4);
  bool defaultStream = false;
  for (const d3d9Call& c : CallLog())
    defaultStream |= std::strcmp(c.name, "SetStreamSource") == 0 && c.args[0] == 1 &&
                     c.args[1] == uint64_t(uintptr_t(device->QuadVertexBuffer())) && c.args[3] == 0;
  EXPECT_TRUE(defaultStream);
  ASSERT_EQ(shader->LayoutCount(), 1u);
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  buffer->Release();
  decl->Release();
  EXPECT_EQ(shader->LayoutCount(), 0u);
  shader->Release();
  passing->Release();
}

TEST_F(DeviceTest, AModelTwoVertexShaderWithoutAPixelShaderDrawsWhite) {
  CreateDevice();
  MakeSimplePipeline();
  device->SetPixelShader(nullptr);
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFF000000u, 1.0f, 0);
  ClearCalls();
  device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
  device->EndScene();
  const std::vector<uint8_t> rgba = Pixels(device);
  EXPECT_EQ(CountPixels(rgba, 255, 255, 255, 255), rgba.size() / 4);
  bool white = false;
  for (const d3d9Call& c : CallLog())
    white |= std::strcmp(c.name, "SetPixelShader") == 0 && c.args[0] == uint64_t(uintptr_t(device->WhitePixelShader(false)));
  EXPECT_TRUE(white);
}

}  // namespace
