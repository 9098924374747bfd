// The assembler against hand-written token streams, the version and size
// readers, and line-numbered errors for malformed text.
#include "platform/d3dx/d3dxShader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Assembled {
  HRESULT hr;
  std::vector<uint32_t> tokens;
  std::string errors;
};

Assembled Assemble(const char* text, UINT length = 0, const D3DXMACRO* defines = nullptr,
                   LPD3DXINCLUDE include = nullptr) {
  Assembled out;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  out.hr = D3DXAssembleShader(text, length ? length : UINT(strlen(text) + 1), defines, include, 0, &code, &errors);
  if (code) {
    const uint32_t* t = static_cast<const uint32_t*>(code->GetBufferPointer());
    out.tokens.assign(t, t + code->GetBufferSize() / 4);
    EXPECT_EQ(code->Release(), 0u);
  }
  if (errors) {
    out.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return out;
}

// The device's own shaders: the two clear shaders, assembled from text at run
// time (lengths include the terminating zero), and the two white pixel shaders
// that the device builds as bytecode.
struct RoundTrip {
  const char* text;
  UINT length;
  std::vector<uint32_t> tokens;
};

const float kOne = 1.0f;
uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

TEST(D3dxAssemble, DeviceShadersMatchHandWrittenTokens) {
  const uint32_t one = Bits(kOne);
  const RoundTrip cases[] = {
      {"vs_1_1\t\t\t\t\ndcl_position v0\t\nmov oPos, v0\t\t\n", 44,
       {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}},
      {"ps_2_0\t\t\t\nmov oC0, c0\t\n", 24, {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF}},
      {"ps_1_1\ndef c0, 1, 1, 1, 1\nmov r0, c0\n", 0,
       {0xFFFF0101, 0x00000051, 0xA00F0000, one, one, one, one, 0x00000001, 0x800F0000, 0xA0E40000, 0x0000FFFF}},
      {"ps_3_0\ndef c0, 1, 0, 0, 0\nmov oC0, c0.x\n", 0,
       {0xFFFF0300, 0x05000051, 0xA00F0000, one, 0, 0, 0, 0x02000001, 0x800F0800, 0xA0000000, 0x0000FFFF}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.length) {
      ASSERT_EQ(c.length, strlen(c.text) + 1);
    }
    const Assembled a = Assemble(c.text, c.length);
    ASSERT_EQ(a.hr, S_OK) << a.errors;
    EXPECT_EQ(a.tokens, c.tokens);
    EXPECT_EQ(D3DXGetShaderVersion(a.tokens.data()), c.tokens[0]);
    EXPECT_EQ(D3DXGetShaderSize(a.tokens.data()), c.tokens.size() * 4);
  }
}

TEST(D3dxAssemble, OperandEncodings) {
  // One statement per row, checked against the tokens it must produce after
  // the version token.
  const struct {
    const char* version;
    const char* line;
    std::vector<uint32_t> tokens;
  } cases[] = {
      {"vs_2_0", "dcl_texcoord1 v3", {0x0200001F, 0x80010005, 0x900F0003}},
      {"vs_3_0", "dcl_color2 o4.xy", {0x0200001F, 0x8002000A, 0xE0030004}},
      {"ps_2_0", "dcl_2d s1", {0x0200001F, 0x90000000, 0xA00F0801}},
      {"ps_2_0", "dcl_cube s0", {0x0200001F, 0x98000000, 0xA00F0800}},
      {"ps_2_0", "dcl t0.xy", {0x0200001F, 0x80000000, 0xB0030000}},
      {"ps_3_0", "dcl_texcoord0_centroid v0", {0x0200001F, 0x80000005, 0x904F0000}},
      {"vs_2_0", "mov_sat r1.xz, -c2.wzyx", {0x02000001, 0x80150001, 0xA11B0002}},
      {"ps_2_0", "mul_pp r0, r1_abs, -r2_abs.x", {0x03000005, 0x802F0000, 0x8BE40001, 0x8C000002}},
      {"vs_2_0", "mov r0, c[a0.y + 7]", {0x03000001, 0x800F0000, 0xA0E42007, 0xB0550000}},
      {"vs_1_1", "mov r0, c[a0.x + 7]", {0x00000001, 0x800F0000, 0xA0E42007}},
      {"vs_1_1", "mov a0.x, r1.y", {0x00000001, 0xB0010000, 0x80550001}},
      {"vs_2_0", "mova a0.x, r1", {0x0200002E, 0xB0010000, 0x80E40001}},
      {"vs_3_0", "add r0, c2[aL], v0", {0x04000002, 0x800F0000, 0xA0E42002, 0xF0000800, 0x90E40000}},
      {"vs_2_0", "defi i2, 3, -1, 2, 0", {0x05000030, 0xF00F0002, 3, 0xFFFFFFFF, 2, 0}},
      // as a 32-bit strtol reads them: past either end of int, that end
      {"vs_2_0", "defi i2, 2147483648, -2147483649, 2147483647, -2147483648",
       {0x05000030, 0xF00F0002, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000000}},
      {"vs_2_0", "defi i2, 0x100000000, -3000000000, 99999999999999999999, 0xFFFFFFFF",
       {0x05000030, 0xF00F0002, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0x7FFFFFFF}},
      {"vs_2_0", "defb b5, true", {0x0200002F, 0xE00F0805, 1}},
      {"vs_2_0", "if b5", {0x01000028, 0xE0E40805}},
      {"vs_2_x", "if_ge r0.x, c1.y", {0x02030029, 0x80000000, 0xA0550001}},
      {"vs_2_x", "break_ne r0.x, -r1.x", {0x0205002D, 0x80000000, 0x81000001}},
      {"vs_2_0", "loop aL, i0", {0x0200001B, 0xF0E40800, 0xF0E40000}},
      {"vs_2_0", "rep i1", {0x01000026, 0xF0E40001}},
      {"vs_2_0", "call l3", {0x01000019, 0xA0E41003}},
      {"vs_2_0", "callnz l3, b1", {0x0200001A, 0xA0E41003, 0xE0E40801}},
      {"vs_2_0", "sincos r0.xy, r1.w, c0, c1", {0x04000025, 0x80030000, 0x80FF0001, 0xA0E40000, 0xA0E40001}},
      {"ps_3_0", "sincos r0.y, r1.x", {0x02000025, 0x80020000, 0x80000001}},
      {"ps_2_0", "texldp r0, t1, s2", {0x03010042, 0x800F0000, 0xB0E40001, 0xA0E40802}},
      {"ps_2_0", "texldb r0, r1, s2", {0x03020042, 0x800F0000, 0x80E40001, 0xA0E40802}},
      {"ps_3_0", "texldl r0, r1, s2", {0x0300005F, 0x800F0000, 0x80E40001, 0xA0E40802}},
      {"ps_2_0", "texkill r3", {0x01000041, 0x800F0003}},
      {"ps_1_1", "tex t2", {0x00000042, 0xB00F0002}},
      {"ps_1_1", "mul_x2 r0.rgb, 1-t0, v1_bx2.a", {0x00000005, 0x81070000, 0xB6E40000, 0x94FF0001}},
      {"vs_1_1", "m4x4 oPos, v0, c8", {0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40008}},
      {"vs_1_1", "mov oT3.xy, v1", {0x00000001, 0xE0030003, 0x90E40001}},
      {"vs_1_1", "mov oD1, v1", {0x00000001, 0xD00F0001, 0x90E40001}},
      {"ps_3_0", "dcl vFace", {0x0200001F, 0x80000000, 0x900F1001}},
      {"ps_2_0", "mov oDepth, r0.x", {0x02000001, 0x900F0800, 0x80000000}},
  };
  for (const auto& c : cases) {
    // Inputs and samplers the rows read must be declared for the validator.
    std::string text = std::string(c.version) + "\n";
    const bool vs = c.version[0] == 'v';
    const bool model3 = c.version[3] == '3';
    const bool model1 = c.version[3] == '1';
    if (vs && !strstr(c.line, "dcl")) text += "dcl_position v0\ndcl_normal v1\n";
    if (!vs && !model3 && !model1 && !strstr(c.line, "dcl")) text += "dcl t1\n";
    if (!vs && !model1 && strstr(c.line, "s2")) text += "dcl_2d s2\n";
    if (strstr(c.line, "loop") || strstr(c.line, "rep") || strstr(c.line, "if") || strstr(c.line, "break"))
      text += strstr(c.line, "break") ? "rep i0\n" : "";
    text += c.line;
    text += "\n";
    if (strstr(c.line, "break")) text += "endrep\n";
    if (strstr(c.line, "loop")) text += "endloop\n";
    if (strstr(c.line, "rep ")) text += "endrep\n";
    if (strstr(c.line, "if")) text += "endif\n";
    if (strstr(c.line, "call")) text += "ret\nlabel l3\nret\n";
    SCOPED_TRACE(text);
    const Assembled a = Assemble(text.c_str());
    ASSERT_EQ(a.hr, S_OK) << a.errors;
    // Find the row's tokens right after the version and any set-up lines.
    const std::vector<uint32_t>& want = c.tokens;
    bool found = false;
    for (size_t k = 1; k + want.size() <= a.tokens.size() && !found; ++k)
      found = std::equal(want.begin(), want.end(), a.tokens.begin() + k);
    EXPECT_TRUE(found);
  }
}

TEST(D3dxAssemble, MacrosReplaceWholeWords) {
  const D3DXMACRO defines[] = {{"COLOUR", "c3"}, {"OUT", "oC0"}, {nullptr, nullptr}};
  const Assembled a = Assemble("ps_2_0\nmov OUT, COLOUR\n", 0, defines);
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_EQ(a.tokens, (std::vector<uint32_t>{0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40003, 0x0000FFFF}));
}

class MemoryInclude final : public ID3DXInclude {
 public:
  HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
    if (strcmp(name, "common.inc") != 0) return E_FAIL;
    static const char kText[] = "def c5, 2, 2, 2, 2\nfoo r0\n";
    *data = kText;
    *bytes = sizeof kText - 1;
    ++opened;
    return S_OK;
  }
  HRESULT Close(const void*) override {
    ++closed;
    return S_OK;
  }
  int opened = 0, closed = 0;
};

TEST(D3dxAssemble, IncludedLinesReportTheirOwnFile) {
  MemoryInclude inc;
  const Assembled a = Assemble("ps_2_0\n#include \"common.inc\"\nmov oC0, c5\n", 0, nullptr, &inc);
  EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
  EXPECT_EQ(a.errors, "common.inc(2): error: unknown instruction 'foo'\n");
  EXPECT_EQ(inc.opened, 1);
  EXPECT_EQ(inc.closed, 1);
  const Assembled missing = Assemble("ps_2_0\n#include \"other.inc\"\n", 0, nullptr, &inc);
  EXPECT_EQ(missing.errors, "(2): error: cannot open include file 'other.inc'\n");
}

TEST(D3dxAssemble, MalformedTextReportsTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "(1): error: shader version expected\n"},
      {"vs_4_0\n", "(1): error: shader version expected, found 'vs_4_0'\n"},
      {"ps_2_0\n\nmovv oC0, c0\n", "(3): error: unknown instruction 'movv'\n"},
      {"ps_2_0\nmov oC0\n", "(2): error: 'mov' takes 2 operands, found 1\n"},
      {"ps_2_0\nmov oC0, c0.xq\n", "(2): error: bad swizzle in 'c0.xq'\n"},
      {"ps_2_0\nmov r0.yx, c0\n", "(2): error: bad write mask in 'r0.yx'\n"},
      {"ps_2_0\nmov oC0, q0\n", "(2): error: unknown register 'q'\n"},
      {"ps_2_0\ndef c0, 1, 2, x, 4\n", "(2): error: bad number 'x'\n"},
      {"ps_2_0\nmov_foo oC0, c0\n", "(2): error: unknown instruction modifier '_foo' on 'mov'\n"},
      {"ps_2_0\nmov oC0, c40\n", "(2): error: register c40 is out of range\n"},
      {"ps_2_0\n// fine\nmov r0, c0\nmova a0.x, r0\n", "(4): error: 'mova' is not available in this shader model\n"},
      {"vs_2_0\ndcl_position v0\nif b0\nmov oPos, v0\n", "(3): error: flow-control block is not closed\n"},
      {"vs_2_0\nelse\n", "(2): error: else without if\n"},
      {"vs_2_0\ncall l2\nret\n", "(2): error: call to undefined label l2\n"},
      {"ps_2_0\ndcl t0\ntexld r0, t0, s0\n", "(3): error: sampler s0 is not declared\n"},
      {"vs_1_1\nmov oPos, v0\n", "(2): error: input register is read without a dcl\n"},
      {"vs_1_1\ndcl_position v0\nlit r0, v0\npow r0, v0.x, v0.y\n", "(4): error: 'pow' is not available in this shader model\n"},
      {"ps_2_0\nmov r0, c0\nnrm r1, r0\nbogus\nbogus2 r0\n",
       "(4): error: unknown instruction 'bogus'\n(5): error: unknown instruction 'bogus2'\n"},
      {"vs_2_0\nmov r0, c[a0.x + 2049]\n", "(2): error: register number 2049 is too large\n"},
      {"vs_2_0\nmov r0, c1500[a0.x + 1000]\n", "(2): error: register number 2500 is too large\n"},
      {"vs_2_0\ndcl_blah9 v0\n", "(2): error: unknown declaration usage 'blah9'\n"},
      {"vs_2_0\ndcl_texcoord16 v0\n", "(2): error: usage index 16 is too large\n"},
      {"vs_2_0\ndcl_texcoord4294967296 v0\n", "(2): error: usage index 4294967296 is too large\n"},
      {"vs_2_0\ndcl_texcoord99999999999999999999 v0\n", "(2): error: usage index 99999999999999999999 is too large\n"},
      {"ps_2_0\n#define X 1\n", "(2): error: preprocessor directive '#define X 1' is not supported\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Assembled a = Assemble(c.text);
    EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
    EXPECT_TRUE(a.tokens.empty());
    EXPECT_EQ(a.errors, c.error);
  }
}

TEST(D3dxAssemble, LengthEndsTheText) {
  // Only the first 20 bytes are read: the broken second statement is never seen.
  const char text[] = "ps_2_0\nmov oC0, c0\nbroken statement";
  const Assembled a = Assemble(text, 19);
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_EQ(a.tokens.size(), 5u);
}

TEST(D3dxAssemble, NullArgumentsAreRefused) {
  LPD3DXBUFFER code = reinterpret_cast<LPD3DXBUFFER>(1);
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DXAssembleShader("ps_2_0\n", 8, nullptr, nullptr, 0, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3dxShaderSize, WalksInstructionsNotValues) {
  // A defi value equal to the end token must not end the walk (model 1 has no
  // length fields, model 2 has them).
  const uint32_t model2[] = {0xFFFE0200, 0x05000030, 0xF00F0000, 0x0000FFFF, 0, 0, 0, 0x0000FFFF};
  EXPECT_EQ(D3DXGetShaderSize(model2), sizeof model2);
  const uint32_t model1[] = {0xFFFF0101, 0x00000051, 0xA00F0000, 0x0000FFFF, 0, 0, 0, 0x0000FFFF};
  EXPECT_EQ(D3DXGetShaderSize(model1), sizeof model1);
  const uint32_t comment[] = {0xFFFF0200, 0x0002FFFE, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF};
  EXPECT_EQ(D3DXGetShaderSize(comment), sizeof comment);
  const uint32_t notShader[] = {0x12345678, 0x0000FFFF};
  EXPECT_EQ(D3DXGetShaderSize(notShader), 0u);
  EXPECT_EQ(D3DXGetShaderSize(nullptr), 0u);
  EXPECT_EQ(D3DXGetShaderVersion(nullptr), 0u);
}

TEST(D3dxBuffer, CountsReferencesAndIsZeroed) {
  LPD3DXBUFFER b = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(64, &b), S_OK);
  EXPECT_EQ(b->GetBufferSize(), 64u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->GetBufferPointer()) % 16, 0u);
  const uint8_t* p = static_cast<const uint8_t*>(b->GetBufferPointer());
  for (int k = 0; k < 64; ++k) EXPECT_EQ(p[k], 0);
  EXPECT_EQ(b->AddRef(), 2u);
  EXPECT_EQ(b->Release(), 1u);
  void* other = b;
  EXPECT_EQ(b->QueryInterface(GUID{}, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
