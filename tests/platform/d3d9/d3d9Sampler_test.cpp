// The texture units' four-lane reads against the lane-by-lane path: scenes
// that read 32-bit float red textures (the depth the post effects read),
// R5G6B5 ones (the glare buffers) and 8-bit RGBA ones are drawn both ways into a float target and must give the
// same bits in every pixel (8-bit ones within a rounding); the float reads must also hold the stored value
// with 1 in the missing channels. The pixel path's shortcuts (lowered programs, level-free reads,
// whole-quad writes to R32F and R5G6B5 targets) must give the general path's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Sampler.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

constexpr UINT kW = 64, kH = 48;

struct Vertex {
  float x, y, z, w;
  float u, v;
};

struct Scene {
  const char* name;
  D3DFORMAT format;
  UINT size, levels;
  DWORD filter, mipFilter, address;
  float u0, v0, u1, v1;  // over the whole target
  float mipBias;
  DWORD addressV = 0;  // 0: as address
  // 8-bit texels opaque in the top left quarter: reads of opaque texels beside others.
  bool opaqueCorner = false;
};

// A scene drawn through a pixel program (null: the plain read) whose lanes
// right of texture coordinate `threshold` read `replace` instead.
struct BlockCase {
  Scene scene;
  const char* ps;
  float threshold, replace[2];
};

uint32_t Random(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8 ^ seed << 13;
}

class D3D9Sampler : public D3D9DeviceTest {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const std::vector<DWORD> vsCode = d3d9Assemble("vs_2_0\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov oT0, v1\n");
    ASSERT_EQ(device->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
    const std::vector<DWORD> psCode = d3d9Assemble("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n");
    ASSERT_EQ(device->CreatePixelShader(psCode.data(), &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(Vertex) * 6, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(kW, kH, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    device->SetRenderTarget(0, target);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
  }
  void TearDown() override {
    d3d9SetSamplerQuadPaths(true);
    d3d9SetSamplerLaneVectors(true);
    d3d9SetSamplerPointRows(true);
    d3d9SetSamplerBlockReads(true);
    d3d9SetPixelShortcuts(true);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->EndScene();
    device->SetRenderTarget(0, nullptr);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, ps, vb, target, texture})
      if (o) o->Release();
    D3D9DeviceTest::TearDown();
  }

  // The scene's texture: random texels, floats of both signs and many sizes.
  void Use(const Scene& s) {
    if (texture) texture->Release();
    texture = nullptr;
    ASSERT_EQ(device->CreateTexture(s.size, s.size, s.levels, 0, s.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    uint32_t seed = s.size * 7 + s.levels;
    for (UINT level = 0; level < s.levels; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(texture->LockRect(level, &lr, nullptr, 0), D3D_OK);
      const UINT size = std::max(1u, s.size >> level);
      for (UINT y = 0; y < size; ++y)
        for (UINT x = 0; x < size; ++x) {
          const bool floats = s.format == D3DFMT_R32F || s.format == D3DFMT_A32B32G32R32F;
          const UINT bytes = s.format == D3DFMT_R5G6B5 ? 2 : s.format == D3DFMT_L8 ? 1
                             : s.format == D3DFMT_A32B32G32R32F ? 16 : 4;
          for (UINT at = 0; at < bytes; at += 4) {
            uint32_t word = Random(seed);
            if (floats) {
              const float f = (float(Random(seed) % 20001) - 10000.f) * std::ldexp(1.f, int(Random(seed) % 24) - 12);
              std::memcpy(&word, &f, 4);
            }
            if (s.opaqueCorner && 2 * x < size && 2 * y < size) word |= 0xFF000000u;
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes + at, &word, std::min(bytes, 4u));
          }
        }
      texture->UnlockRect(level);
    }
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, s.mipFilter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, s.address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, s.addressV ? s.addressV : s.address);
    DWORD bias;
    std::memcpy(&bias, &s.mipBias, 4);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
  }

  // The texture range drawn over the whole target, as float colours.
  // A `topW` above 1 tilts the plane away at the top: the footprints, and
  // the mip levels they pick, then change across the target.
  std::vector<d3d9Colour> Draw(const Scene& s, float topW = 1.f) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.f, 0);
    Vertex corner[4];
    for (int i = 0; i < 4; ++i) {
      const float w = i & 2 ? 1.f : topW;
      corner[i] = {i & 1 ? w : -w, i & 2 ? -1.f : w, 0.5f * w, w, i & 1 ? s.u1 : s.u0, i & 2 ? s.v1 : s.v0};
    }
    const Vertex strip[6] = {corner[0], corner[1], corner[2], corner[2], corner[1], corner[3]};
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(0, sizeof strip, &p, D3DLOCK_DISCARD), D3D_OK);
    if (p) std::memcpy(p, strip, sizeof strip);
    vb->Unlock();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    std::vector<d3d9Colour> colours;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceColours(target, colours, w, h));
    return colours;
  }

  // Draws the case with `seam` off, then on, and expects the same bits in every pixel.
  void ExpectSameBits(const BlockCase& c, void (*seam)(bool)) {
    Use(c.scene);
    IDirect3DPixelShader9* shader = nullptr;
    if (c.ps) {
      const std::vector<DWORD> code = d3d9Assemble(c.ps);
      ASSERT_EQ(device->CreatePixelShader(code.data(), &shader), D3D_OK);
      const float constants[2][4] = {{c.threshold, 0, 0, 0}, {c.replace[0], c.replace[1], 0, 0}};
      device->SetPixelShaderConstantF(2, constants[0], 2);
      device->SetPixelShader(shader);
    }
    seam(false);
    const std::vector<d3d9Colour> off = Draw(c.scene);
    seam(true);
    const std::vector<d3d9Colour> on = Draw(c.scene);
    device->SetPixelShader(ps);
    if (shader) shader->Release();
    ASSERT_EQ(on.size(), size_t(kW * kH));
    ASSERT_EQ(off.size(), on.size());
    int differing = 0;
    for (size_t i = 0; i < on.size(); ++i)
      if (std::memcmp(&on[i], &off[i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
        ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << on[i].r << " " << on[i].g << " " << on[i].b
                      << " " << on[i].a << " against " << off[i].r << " " << off[i].g << " " << off[i].b << " "
                      << off[i].a;
    EXPECT_EQ(differing, 0);
  }

  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

const DWORD kPoint = D3DTEXF_POINT, kLinear = D3DTEXF_LINEAR, kNone = D3DTEXF_NONE;
const DWORD kWrap = D3DTADDRESS_WRAP, kClamp = D3DTADDRESS_CLAMP, kMirror = D3DTADDRESS_MIRROR;

TEST_F(D3D9Sampler, FourLaneReadsGiveTheLaneByLaneBits) {
  const Scene scenes[] = {
      // Ranges start off texel boundaries so that no pixel centre sits on one.
      {"float, point, one to one", D3DFMT_R32F, 64, 1, kPoint, kNone, kClamp, 0.0013f, 0.0021f, 1.0013f, 1.0021f, 0},
      {"float, linear, magnified, clamp", D3DFMT_R32F, 16, 1, kLinear, kNone, kClamp, -0.21f, -0.13f, 1.37f, 1.19f, 0},
      {"float, linear, wrap", D3DFMT_R32F, 16, 1, kLinear, kNone, kWrap, -1.31f, -0.71f, 2.71f, 2.12f, 0},
      {"float, linear, minified, mip levels", D3DFMT_R32F, 128, 4, kLinear, kPoint, kWrap, 0.017f, 0.012f, 2.017f,
       2.012f, 0},
      {"float, linear, mip levels mixed", D3DFMT_R32F, 128, 4, kLinear, kLinear, kClamp, 0.017f, 0.012f, 1.517f,
       1.612f, 0},
      {"float, linear, wrap, not a power of two", D3DFMT_R32F, 24, 1, kLinear, kNone, kWrap, -0.3f, 0.1f, 1.3f, 1.4f,
       0},
      {"float, mirror (lane by lane only)", D3DFMT_R32F, 16, 1, kLinear, kNone, kMirror, -0.6f, -0.4f, 1.6f, 1.4f, 0},
      {"float, biased", D3DFMT_R32F, 64, 3, kLinear, kPoint, kClamp, 0.003f, 0.007f, 1.003f, 1.007f, 1.5f},
      {"565, point", D3DFMT_R5G6B5, 64, 1, kPoint, kNone, kClamp, 0.0013f, 0.0021f, 1.0013f, 1.0021f, 0},
      {"565, linear, minified by two, clamp", D3DFMT_R5G6B5, 128, 1, kLinear, kNone, kClamp, 0.0017f, 0.0031f, 1.0017f,
       1.0031f, 0},
      {"565, linear, magnified, wrap", D3DFMT_R5G6B5, 16, 1, kLinear, kNone, kWrap, -0.21f, -0.13f, 1.37f, 1.19f, 0},
      {"8-bit, linear, magnified", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kWrap, -0.21f, -0.13f, 1.37f, 1.19f, 0},
      {"8-bit, point, clamp", D3DFMT_X8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.0013f, 0.0021f, 1.0013f, 1.0021f, 0},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    Use(s);
    d3d9SetSamplerQuadPaths(false);
    const std::vector<d3d9Colour> general = Draw(s);
    d3d9SetSamplerQuadPaths(true);
    const std::vector<d3d9Colour> quads = Draw(s);
    ASSERT_EQ(quads.size(), size_t(kW * kH));
    ASSERT_EQ(general.size(), quads.size());
    // Float texels come out as the same bits; 8-bit ones are filtered before
    // the scale to 0..1 on four lanes, after it lane by lane: a rounding apart.
    const bool exact = s.format == D3DFMT_R32F || s.format == D3DFMT_R5G6B5;
    auto same = [exact](float a, float b) { return exact ? std::memcmp(&a, &b, 4) == 0 : std::fabs(a - b) <= 1e-6f; };
    int differing = 0;
    for (size_t i = 0; i < quads.size(); ++i)
      if (!(same(quads[i].r, general[i].r) && same(quads[i].g, general[i].g) && same(quads[i].b, general[i].b) &&
            same(quads[i].a, general[i].a)) &&
          ++differing <= 3)
        ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << quads[i].r << " " << quads[i].g << " "
                      << quads[i].b << " " << quads[i].a << " against " << general[i].r << " " << general[i].g << " "
                      << general[i].b << " " << general[i].a;
    EXPECT_EQ(differing, 0);
  }
}

// The vector forms (four lanes, and eight where the processor has AVX2) of
// the lane-by-lane reads against that path: planes tilted so that lanes of one quad pick different mip levels (and
// some magnify), under every filter, mip filter and address mode, with the
// bias, a base level, reads biased by the program and coordinates far outside.
TEST_F(D3D9Sampler, LaneVectorsGiveTheLaneByLaneBits) {
  const DWORD kBorder = D3DTADDRESS_BORDER, kOnce = D3DTADDRESS_MIRRORONCE;
  struct Case {
    Scene scene;
    DWORD maxLevel;
    const char* ps;  // null: the plain read
  };
  const char* biased = "ps_2_0\ndef c0, 0, 0, 0, -0.75\ndcl t0.xy\ndcl_2d s0\nadd r1, t0, c0\ntexldb r0, r1, s0\n"
                       "mov oC0, r0\n";
  const char* far = "ps_2_0\ndef c0, 3.0e7, 1, 0, 0\ndcl t0.xy\ndcl_2d s0\nmul r1.xy, t0, c0\ntexld r0, r1, s0\n"
                    "mov oC0, r0\n";
  const Case cases[] = {
      {{"trilinear, wrap", D3DFMT_A8R8G8B8, 64, 7, kLinear, kLinear, kWrap, 0.013f, 0.021f, 3.013f, 2.021f, 0}, 0},
      {{"trilinear, clamp, magnified below", D3DFMT_X8R8G8B8, 32, 6, kLinear, kLinear, kClamp, -0.1f, -0.2f, 1.2f,
        0.7f, 0}, 0},
      {{"trilinear, mirror", D3DFMT_A8R8G8B8, 16, 5, kLinear, kLinear, kMirror, -1.3f, -0.7f, 2.1f, 1.9f, 0}, 0},
      {{"trilinear, border", D3DFMT_A8R8G8B8, 16, 5, kLinear, kLinear, kBorder, -0.6f, -0.4f, 1.6f, 1.4f, 0}, 0},
      {{"trilinear, mirror once", D3DFMT_A8R8G8B8, 16, 5, kLinear, kLinear, kOnce, -1.6f, -0.4f, 1.6f, 1.4f, 0}, 0},
      {{"trilinear, biased, from level 1", D3DFMT_A8R8G8B8, 64, 7, kLinear, kLinear, kWrap, 0.f, 0.f, 2.f, 2.f,
        -1.3f}, 1},
      {{"trilinear, biased up", D3DFMT_A8R8G8B8, 64, 4, kLinear, kLinear, kClamp, 0.f, 0.f, 1.f, 1.f, 0.7f}, 0},
      {{"nearest mip level", D3DFMT_A8R8G8B8, 64, 7, kLinear, kPoint, kWrap, 0.013f, 0.021f, 3.013f, 2.021f, 0}, 0},
      {{"point texels, linear mips", D3DFMT_A8R8G8B8, 64, 7, kPoint, kLinear, kWrap, 0.013f, 0.021f, 3.013f, 2.021f,
        0}, 0},
      {{"point texels, border", D3DFMT_X8R8G8B8, 16, 5, kPoint, kLinear, kBorder, -0.6f, -0.4f, 1.6f, 1.4f, 0}, 0},
      {{"wrap, not a power of two (lane by lane)", D3DFMT_A8R8G8B8, 24, 1, kLinear, kNone, kWrap, -0.3f, 0.1f, 1.3f,
        1.4f, 0}, 0},
      {{"mirror, no mips", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kMirror, -0.6f, -0.4f, 1.6f, 1.4f, 0}, 0},
      {{"program's bias", D3DFMT_A8R8G8B8, 64, 7, kLinear, kLinear, kWrap, 0.013f, 0.021f, 3.013f, 2.021f, 0}, 0,
       biased},
      {{"coordinates far outside", D3DFMT_A8R8G8B8, 64, 7, kLinear, kLinear, kWrap, 0.f, 0.f, 1.f, 1.f, 0}, 0, far},
      // The formats of the 3D level's effects, and the four-lane formats where their reads give up.
      {{"signed 8-bit, point, wrap", D3DFMT_Q8W8V8U8, 32, 6, kPoint, kNone, kWrap, -0.3f, 0.1f, 2.3f, 1.4f, 0}, 0},
      {{"signed 8-bit, trilinear", D3DFMT_Q8W8V8U8, 32, 6, kLinear, kLinear, kMirror, -0.3f, 0.1f, 2.3f, 1.4f, 0}, 0},
      {{"luminance, point, wrap", D3DFMT_L8, 32, 1, kPoint, kNone, kWrap, -0.3f, 0.1f, 2.3f, 1.4f, 0}, 0},
      {{"luminance, linear, border", D3DFMT_L8, 32, 3, kLinear, kLinear, kBorder, -0.3f, 0.1f, 1.3f, 1.4f, 0}, 0},
      {{"float RGBA, linear, clamp", D3DFMT_A32B32G32R32F, 64, 1, kLinear, kNone, kClamp, -0.1f, -0.2f, 1.2f, 0.7f, 0},
       0},
      {{"float RGBA, point, trilinear mips", D3DFMT_A32B32G32R32F, 32, 6, kPoint, kLinear, kWrap, 0.f, 0.f, 3.f, 2.f,
        0}, 0},
      {{"float red, trilinear", D3DFMT_R32F, 64, 7, kLinear, kLinear, kClamp, 0.013f, 0.021f, 3.013f, 2.021f, 0}, 0},
      {{"R5G6B5, trilinear, mirror", D3DFMT_R5G6B5, 64, 7, kLinear, kLinear, kMirror, 0.013f, 0.021f, 3.013f, 2.021f,
        0}, 0},
  };
  device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80C04020u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene.name);
    Use(c.scene);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxLevel);
    IDirect3DPixelShader9* shader = nullptr;
    if (c.ps) {
      const std::vector<DWORD> code = d3d9Assemble(c.ps);
      ASSERT_EQ(device->CreatePixelShader(code.data(), &shader), D3D_OK);
      device->SetPixelShader(shader);
    }
    // Lane by lane, four lanes, and eight (two quads a step where the processor has AVX2).
    std::vector<d3d9Colour> drawn[3];
    for (int form = 0; form < 3; ++form) {
      d3d9SetSamplerLaneVectors(form > 0);
      d3d9SetWideVectors(form == 2);
      drawn[form] = Draw(c.scene, 3.f);
    }
    d3d9SetWideVectors(true);
    device->SetPixelShader(ps);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    if (shader) shader->Release();
    ASSERT_EQ(drawn[0].size(), size_t(kW * kH));
    for (int form = 1; form < 3; ++form) {
      SCOPED_TRACE(form == 1 ? "four lanes" : "eight lanes");
      const std::vector<d3d9Colour>& vectors = drawn[form];
      ASSERT_EQ(vectors.size(), drawn[0].size());
      int differing = 0, background = 0;
      for (size_t i = 0; i < drawn[0].size(); ++i) {
        background += vectors[i].r == 0x10 / 255.f && vectors[i].g == 0x20 / 255.f;
        if (std::memcmp(&drawn[0][i], &vectors[i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
          ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << vectors[i].r << " " << vectors[i].g << " "
                        << vectors[i].b << " " << vectors[i].a << " against " << drawn[0][i].r << " "
                        << drawn[0][i].g << " " << drawn[0][i].b << " " << drawn[0][i].a;
      }
      EXPECT_EQ(differing, 0);
      EXPECT_LT(background, int(kW * kH) / 2);  // the plane covers most of the target
    }
  }
  d3d9SetSamplerLaneVectors(true);
}

// Every R5G6B5 value once (texel x, y holds y * 256 + x), read one texel to a
// pixel a window at a time: the four-lane decode gives the lane-by-lane bits.
TEST_F(D3D9Sampler, FourLaneReadsDecodeEveryR5G6B5ValueAsTheFormatDoes) {
  ASSERT_EQ(device->CreateTexture(256, 256, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < 256; ++y)
    for (UINT x = 0; x < 256; ++x) {
      const uint16_t v = uint16_t(y * 256 + x);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 2, &v, 2);
    }
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, kPoint);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, kPoint);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, kNone);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, kClamp);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, kClamp);
  int differing = 0;
  for (UINT wy = 0; wy < 256; wy += kH)
    for (UINT wx = 0; wx < 256; wx += kW) {
      // Pixel centres a little off texel centres; windows past the edge clamp.
      const float u0 = (float(wx) + 0.01f) / 256.f, v0 = (float(wy) + 0.01f) / 256.f;
      const Scene s = {"window", D3DFMT_R5G6B5, 256, 1, kPoint, kNone, kClamp,
                       u0, v0, u0 + float(kW) / 256.f, v0 + float(kH) / 256.f, 0};
      d3d9SetSamplerQuadPaths(false);
      const std::vector<d3d9Colour> general = Draw(s);
      d3d9SetSamplerQuadPaths(true);
      const std::vector<d3d9Colour> quads = Draw(s);
      ASSERT_EQ(quads.size(), size_t(kW * kH));
      ASSERT_EQ(general.size(), quads.size());
      for (size_t i = 0; i < quads.size(); ++i)
        if (std::memcmp(&quads[i], &general[i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
          ADD_FAILURE() << "window " << wx << "," << wy << " pixel " << i % kW << "," << i / kW << ": " << quads[i].r
                        << " " << quads[i].g << " " << quads[i].b << " against " << general[i].r << " "
                        << general[i].g << " " << general[i].b;
    }
  EXPECT_EQ(differing, 0);
}

TEST_F(D3D9Sampler, FloatRedReadsTheStoredValueWithOneElsewhere) {
  const Scene s = {"float, point", D3DFMT_R32F, 64, 1, kPoint, kNone, kClamp, 0.0013f, 0.0021f, 1.0013f, 1.0021f, 0};
  Use(s);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::vector<float> texels(64 * 64);
  for (UINT y = 0; y < 64; ++y) std::memcpy(&texels[y * 64], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 64 * 4);
  texture->UnlockRect(0);
  const std::vector<d3d9Colour> drawn = Draw(s);
  ASSERT_EQ(drawn.size(), size_t(kW * kH));
  for (UINT y = 0; y < kH; y += 7)
    for (UINT x = 0; x < kW; x += 5) {
      // The device samples pixel x at x / kW of the range (centres on whole
      // coordinates, as the vertices carry no half-pixel shift).
      const float u = s.u0 + (s.u1 - s.u0) * float(x) / kW, v = s.v0 + (s.v1 - s.v0) * float(y) / kH;
      const UINT tx = std::min(63u, UINT(u * 64)), ty = std::min(63u, UINT(v * 64));
      const d3d9Colour& c = drawn[y * kW + x];
      EXPECT_EQ(c.r, texels[ty * 64 + tx]) << x << "," << y;
      EXPECT_EQ(c.g, 1.f);
      EXPECT_EQ(c.b, 1.f);
      EXPECT_EQ(c.a, 1.f);
    }
}

// Coordinates of lanes right of c2.x (the texture coordinate) become c3:
// quads straddling it mix finite and non-finite lanes.
constexpr const char* kMixedLanes =
    "ps_2_0\ndcl t0.xy\ndcl_2d s0\nsub r2.x, t0.x, c2.x\ncmp r1.xy, r2.x, c3, t0\ntexld r0, r1, s0\n"
    "mov oC0, r0\n";

// Quads whose four texel footprints touch (full-screen passes at 1:1 and 2:1
// scale) read their texels as one block; blocks at the edges of odd and small
// textures, beside clamped or wrapped texels, and quads with NaN or infinite
// coordinates in some lanes must give the lane-by-lane bits.
TEST_F(D3D9Sampler, BlockReadsGiveTheLaneByLaneBits) {
  const float inf = INFINITY, nan = NAN;
  const BlockCase cases[] = {
      {{"565, linear, one to one, taps on texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f,
        0.75f, 0}},
      {{"565, linear, one to one, shifted past the edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, -0.0371f,
        0.0213f, 0.9629f, 0.7713f, 0}},
      {{"565, linear, magnified by two", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kClamp, 0.0078125f, 0.0078125f,
        1.0078125f, 0.7578125f, 0}},
      {{"565, linear, odd size, beyond both edges", D3DFMT_R5G6B5, 37, 1, kLinear, kNone, kClamp, -0.1f, -0.05f,
        1.6297f, 1.2473f, 0}},
      {{"565, linear, four texels wide, wrapped", D3DFMT_R5G6B5, 4, 1, kLinear, kNone, kWrap, 0.f, 0.f, 16.f, 12.f,
        0}},
      {{"565, linear, one to one, mirrored beyond the edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kMirror, -0.0371f,
        -0.0213f, 0.9629f, 0.7287f, 0}},
      {{"565, linear, minified by two", D3DFMT_R5G6B5, 128, 1, kLinear, kNone, kClamp, 0.0017f, 0.0031f, 1.0017f,
        1.0031f, 0}},
      {{"565, linear, scaled by 1.5, lanes one or two texels apart", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp,
        0.0041f, 0.0023f, 1.5041f, 1.1273f, 0}},
      {{"565, linear, scaled by 0.75, lanes on one texel or the next", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp,
        0.0041f, 0.0023f, 0.7541f, 0.5648f, 0}},
      {{"565, linear, texel edges a hair off, rows flooring apart", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp,
        -0.0001f, -0.0001f, 1.0001f, 0.7501f, 0}},
      {{"565, linear, scaled by 1.5, mirrored past the edges", D3DFMT_R5G6B5, 37, 1, kLinear, kNone, kMirror, -0.3f,
        -0.2f, 1.2f, 0.9f, 0}},
      {{"8-bit, point, texel centres", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.5f / 64, 0.5f / 64,
        1.f + 0.5f / 64, 0.75f + 0.5f / 64, 0}},
      {{"8-bit, point, odd size, beyond the edges", D3DFMT_X8R8G8B8, 45, 1, kPoint, kNone, kClamp, -0.05f, -0.03f,
        1.3722f, 1.0367f, 0}},
      {{"float, point, one to one, wrapped", D3DFMT_R32F, 32, 1, kPoint, kNone, kWrap, 0.01f, 0.01f, 2.01f, 1.51f, 0}},
      {{"565, linear, NaN lanes", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0},
       kMixedLanes, 20.5f / 64, {nan, nan}},
      {{"565, linear, infinite lanes", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0},
       kMixedLanes, 20.5f / 64, {inf, -inf}},
      {{"8-bit, point, NaN and infinite lanes", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.5f / 64, 0.5f / 64,
        1.f + 0.5f / 64, 0.75f + 0.5f / 64, 0},
       kMixedLanes, 41.5f / 64, {nan, -inf}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.scene.name);
    ExpectSameBits(c, d3d9SetSamplerQuadPaths);
  }
}

// The same bits as the four-lane gathers, which filter 8-bit texels before the
// scale to 0..1 (the lane-by-lane path scales first).
TEST_F(D3D9Sampler, LinearBlockReadsOf8BitTexelsGiveTheGatheredBits) {
  const float inf = INFINITY, nan = NAN;
  const BlockCase cases[] = {
      {{"8-bit, linear, magnified by four", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0}},
      {{"8-bit, linear, magnified by four, shifted past the edges", D3DFMT_X8R8G8B8, 16, 1, kLinear, kNone, kClamp,
        -0.0371f, 0.0213f, 0.9629f, 0.7713f, 0}},
      {{"8-bit, linear, magnified by about three, odd size", D3DFMT_A8R8G8B8, 21, 1, kLinear, kNone, kClamp, -0.02f,
        0.01f, 1.03f, 0.8f, 0}},
      {{"8-bit, linear, magnified by two", D3DFMT_A8R8G8B8, 32, 1, kLinear, kNone, kClamp, 0.0078125f, 0.0078125f,
        1.0078125f, 0.7578125f, 0}},
      {{"8-bit, linear, one to one, taps on texel edges", D3DFMT_A8R8G8B8, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f,
        1.f, 0.75f, 0}},
      {{"8-bit, linear, one to one, odd size, beyond both edges", D3DFMT_X8R8G8B8, 37, 1, kLinear, kNone, kClamp,
        -0.1f, -0.05f, 1.6297f, 1.2473f, 0}},
      {{"8-bit, linear, minified by two", D3DFMT_A8R8G8B8, 128, 1, kLinear, kNone, kClamp, 0.0017f, 0.0031f, 1.0017f,
        0.7531f, 0}},
      {{"8-bit, linear, minified by four, wrapped past the edges", D3DFMT_A8R8G8B8, 256, 1, kLinear, kNone, kWrap,
        -0.0117f, 0.0031f, 0.9883f, 0.7531f, 0}},
      {{"8-bit, linear, minified by three, mirrored", D3DFMT_A8R8G8B8, 192, 1, kLinear, kNone, kMirror, -0.02f,
        -0.01f, 0.98f, 0.74f, 0}},
      {{"8-bit, linear, one to one, wrapped, not a power of two", D3DFMT_A8R8G8B8, 48, 1, kLinear, kNone, kWrap,
        0.0013f, 0.0021f, 1.3346f, 1.0021f, 0}},
      {{"8-bit, linear, NaN and infinite lanes", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f,
        0},
       kMixedLanes, 41.5f / 64, {nan, inf}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.scene.name);
    ExpectSameBits(c, d3d9SetSamplerBlockReads);
  }
}

// R5G6B5 rows decoded for one draw are decoded again for the next, after the
// texture changed; a draw into the texture that reads it draws as with the
// block reads off.
TEST_F(D3D9Sampler, DecodedR5G6B5RowsFollowTheTextureAndNeverItsOwnDraw) {
  IDirect3DTexture9* glare = nullptr;
  ASSERT_EQ(device->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &glare, nullptr),
            D3D_OK);
  IDirect3DSurface9* glareSurface = nullptr;
  ASSERT_EQ(glare->GetSurfaceLevel(0, &glareSurface), D3D_OK);
  const Scene oneToOne = {"565, linear, one to one", D3DFMT_R5G6B5, kW, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 1.f, 0};
  auto bind = [&] {
    device->SetTexture(0, glare);
    for (D3DSAMPLERSTATETYPE t : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) device->SetSamplerState(0, t, kLinear);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, kNone);
  };
  // The texture cleared to red, read; cleared to green, read again.
  for (const D3DCOLOR colour : {0xFFFF0000u, 0xFF00FF00u}) {
    device->SetRenderTarget(0, glareSurface);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.f, 0);
    device->SetRenderTarget(0, target);
    bind();
    const std::vector<d3d9Colour> read = Draw(oneToOne);
    ASSERT_EQ(read.size(), size_t(kW * kH));
    for (const d3d9Colour& c : read) {
      ASSERT_EQ(c.r, colour == 0xFFFF0000u ? 1.f : 0.f);
      ASSERT_EQ(c.g, colour == 0xFFFF0000u ? 0.f : 1.f);
    }
  }
  // Random texels laid into the texture, then a draw into it reading the row
  // above each pixel, with block reads off and on.
  const std::vector<DWORD> code = d3d9Assemble(
      "ps_2_0\ndef c0, 0, -0.0208333, 0, 0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c0\ntexld r0, r0, s0\n"
      "mov oC0, r0\n");
  IDirect3DPixelShader9* above = nullptr;
  ASSERT_EQ(device->CreatePixelShader(code.data(), &above), D3D_OK);
  std::vector<d3d9Colour> drawn[2];
  for (int on = 0; on < 2; ++on) {
    d3d9SetSamplerBlockReads(on == 1);
    const Scene random = {"8-bit, point", D3DFMT_A8R8G8B8, kW, 1, kPoint, kNone, kClamp, 0.f, 0.f, 1.f, 1.f, 0};
    Use(random);
    device->SetRenderTarget(0, glareSurface);
    device->SetPixelShader(ps);
    Draw(random);
    bind();
    device->SetPixelShader(above);
    Draw(oneToOne);
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceColours(glareSurface, drawn[on], w, h));
  }
  device->SetPixelShader(ps);
  device->SetRenderTarget(0, target);
  device->SetTexture(0, nullptr);
  above->Release();
  glareSurface->Release();
  glare->Release();
  ASSERT_EQ(drawn[0].size(), size_t(kW * kH));
  ASSERT_EQ(drawn[1].size(), drawn[0].size());
  for (size_t i = 0; i < drawn[0].size(); ++i)
    ASSERT_EQ(std::memcmp(&drawn[1][i], &drawn[0][i], sizeof(d3d9Colour)), 0) << "pixel " << i % kW << "," << i / kW;
}

struct ShortcutCase {
  const char* name;
  D3DFORMAT target;
  Scene scene;
  DWORD magFilter;  // the scene's filter minifies
  const char* ps;
  bool blend;
  DWORD srcBlend, destBlend, op;
};

TEST_F(D3D9Sampler, ShortcutsGiveTheGeneralPathsBits) {
  const char* blur =
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c1\ntexld r0, r0, s0\nadd r1.xy, t0, -c1\ntexld r1, r1, s0\n"
      "add r0, r0, r1\nmul r0, r0, c0.x\nmov oC0, r0\n";
  const char* filter =
      "ps_2_0\ndef c7, 0, 0, 0, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nsub r0, r0, c0.y\nmax r0, r0, c7\n"
      "mul_sat r0.xyz, r0, c2.x\nmov oC0, r0.zyxw\n";
  // Negative and above-one results, and NaN from 0 x infinity, reach the targets' saturation.
  const char* wild =
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmad r0, r0, c3, -c0.x\nrcp r1.x, t0.x\nmul r1, r1.x, c2.w\n"
      "mul r0.w, r0.w, r1.x\nadd r0.xy, r0, r1\nmov oC0, r0\n";
  const ShortcutCase cases[] = {
      {"R32F target from R32F, magnified linear", D3DFMT_R32F,
       {"", D3DFMT_R32F, 16, 1, kLinear, kNone, kClamp, -0.21f, -0.13f, 1.37f, 1.19f, 0}, kLinear, blur, false},
      {"R32F target, point under linear magnification", D3DFMT_R32F,
       {"", D3DFMT_R32F, 128, 1, kPoint, kNone, kWrap, 0.0013f, 0.0021f, 1.5013f, 1.7021f, 0}, kLinear, wild, false},
      {"565 target from 565, minified, no blend", D3DFMT_R5G6B5,
       {"", D3DFMT_R5G6B5, 128, 1, kLinear, kNone, kClamp, 0.0017f, 0.0031f, 1.0017f, 1.0031f, 0}, kLinear, filter,
       false},
      {"565 target, additive blend", D3DFMT_R5G6B5,
       {"", D3DFMT_A8R8G8B8, 32, 1, kLinear, kNone, kWrap, -0.3f, 0.1f, 1.3f, 1.4f, 0}, kLinear, blur, true,
       D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {"565 target, alpha blend of wild values", D3DFMT_R5G6B5,
       {"", D3DFMT_A8R8G8B8, 32, 1, kLinear, kNone, kClamp, -0.3f, 0.1f, 1.3f, 1.4f, 0}, kLinear, wild, true,
       D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {"565 target, min and saturated source", D3DFMT_R5G6B5,
       {"", D3DFMT_R5G6B5, 16, 1, kPoint, kNone, kClamp, -0.21f, -0.13f, 1.37f, 1.19f, 0}, kPoint, wild, true,
       D3DBLEND_SRCALPHASAT, D3DBLEND_DESTCOLOR, D3DBLENDOP_MIN},
      {"565 target, reverse subtract", D3DFMT_R5G6B5,
       {"", D3DFMT_R5G6B5, 16, 1, kLinear, kNone, kWrap, -0.21f, -0.13f, 1.37f, 1.19f, 0}, kLinear, filter, true,
       D3DBLEND_INVDESTALPHA, D3DBLEND_SRCCOLOR, D3DBLENDOP_REVSUBTRACT},
      {"8-bit target, mip levels (not level-free)", D3DFMT_A8R8G8B8,
       {"", D3DFMT_A8R8G8B8, 128, 4, kLinear, kLinear, kClamp, 0.017f, 0.012f, 1.517f, 1.612f, 0.5f}, kLinear, blur,
       false},
      {"float target, mip levels, point mip", D3DFMT_A32B32G32R32F,
       {"", D3DFMT_R32F, 128, 4, kLinear, kPoint, kWrap, 0.017f, 0.012f, 2.017f, 2.012f, 0}, kPoint, wild, true,
       D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
  };
  const float constants[4][4] = {{0.5f, 0.25f, 0, 0}, {1.f / 64, 1.f / 48, 0, 0}, {2.f, 0, 0, 0.f},
                                 {1.5f, -2.f, 3.f, 0.75f}};
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(kW, kH, c.target, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    std::swap(rt, target);
    device->SetRenderTarget(0, target);
    Use(c.scene);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, c.magFilter);
    const std::vector<DWORD> code = d3d9Assemble(c.ps);
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(code.data(), &shader), D3D_OK);
    std::vector<d3d9Colour> drawn[2];
    for (int on = 0; on < 2; ++on) {
      d3d9SetPixelShortcuts(on == 1);
      // A first pass without blending lays down a varied destination.
      device->SetPixelShader(ps);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      Draw(c.scene);
      device->SetPixelShader(shader);
      device->SetPixelShaderConstantF(0, constants[0], 4);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
      device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
      device->SetRenderState(D3DRS_DESTBLEND, c.destBlend);
      device->SetRenderState(D3DRS_BLENDOP, c.op);
      Scene shifted = c.scene;
      shifted.u0 += 0.31f, shifted.v1 -= 0.17f;
      drawn[on] = Draw(shifted);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    }
    device->SetPixelShader(ps);
    shader->Release();
    std::swap(rt, target);
    device->SetRenderTarget(0, target);
    rt->Release();
    ASSERT_EQ(drawn[0].size(), size_t(kW * kH));
    ASSERT_EQ(drawn[1].size(), drawn[0].size());
    int differing = 0;
    for (size_t i = 0; i < drawn[0].size(); ++i)
      if (std::memcmp(&drawn[0][i], &drawn[1][i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
        ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << drawn[1][i].r << " " << drawn[1][i].g << " "
                      << drawn[1][i].b << " " << drawn[1][i].a << " against " << drawn[0][i].r << " "
                      << drawn[0][i].g << " " << drawn[0][i].b << " " << drawn[0][i].a;
    EXPECT_EQ(differing, 0);
  }
}

// Linear R5G6B5 reads from decoded rows, in the SSE2 form and (where the
// processor has them) the 256-bit one, against the lane-by-lane path: taps on
// texel edges one way and a hair either side of texel centres the other (the
// glare blur, where interpolation noise floors lanes of one quad to different
// texels), quads beside the edges, rows of an odd number of quads along the
// triangles' shared edge, and NaN or infinite lanes in one quad of a pair.
TEST_F(D3D9Sampler, DecodedR5G6B5ReadsGiveTheLaneByLaneBitsInBothVectorWidths) {
  const float inf = INFINITY, nan = NAN, c = 0.5f / 64;
  constexpr const char* kTap = "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c3\ntexld r0, r0, s0\nmov oC0, r0\n";
  // Taps whose other coordinate shears by c2.x a unit across, so that lanes of
  // one quad floor to texel rows (or columns) one or two apart.
  constexpr const char* kShearedRows =
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\nmad r0.y, t0.x, c2.x, t0.y\nadd r0.x, t0.x, c3.x\ntexld r0, r0, s0\n"
      "mov oC0, r0\n";
  constexpr const char* kShearedColumns =
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\nmad r0.x, t0.y, c2.x, t0.x\nadd r0.y, t0.y, c3.y\ntexld r0, r0, s0\n"
      "mov oC0, r0\n";
  const float q = 0.25f / 64;
  const BlockCase cases[] = {
      {{"one to one, texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0}},
      {{"one to one, texel centres", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0}},
      {{"horizontal tap on texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {1.5f / 64, 0.f}},
      {{"vertical tap on texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {0.f, -3.5f / 64}},
      {{"horizontal tap, rows sheared", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c - q, 1.f + c, 0.75f + c - q,
        0},
       kShearedRows, 1.5f / 64, {1.5f / 64, 0.f}},
      {{"vertical tap, columns sheared", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c - q, c, 1.f + c - q, 0.75f + c,
        0},
       kShearedColumns, 2.f / 64, {0.f, 1.5f / 64}},
      // A quarter texel down a pixel across: a quad pair's second block a
      // row below the first, its last row not yet decoded.
      {{"horizontal tap, rows sheared a texel a quad", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c + 0.85f / 64,
        1.f + c, 0.75f + c + 0.85f / 64, 0},
       kShearedRows, 0.25f, {1.25f / 64, 0.f}},
      {{"far tap past the right edge", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {3.5f / 64, 0.f}},
      {{"magnified by two", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0}},
      {{"magnified by two, shifted past the edges", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kClamp, -0.0371f, 0.0213f,
        0.9629f, 0.7713f, 0}},
      {{"odd size, scaled by 1.5, mirrored", D3DFMT_R5G6B5, 37, 1, kLinear, kNone, kMirror, -0.3f, -0.2f, 1.2f, 0.9f,
        0}},
      {{"NaN lanes", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0}, kMixedLanes, 20.5f / 64,
       {nan, nan}},
      {{"infinite lanes", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0}, kMixedLanes,
       41.5f / 64, {inf, -inf}},
  };
  struct Restore {
    ~Restore() { d3d9SetWideVectors(true); }
  } restore;
  for (const bool wide : {false, true}) {
    d3d9SetWideVectors(wide);
    for (const BlockCase& k : cases) {
      SCOPED_TRACE(std::string(k.scene.name) + (wide ? ", 256-bit" : ", SSE2"));
      ExpectSameBits(k, d3d9SetSamplerQuadPaths);
    }
  }
}

// Lanes whose texture coordinate lies right of c2.x skip the read (an if
// block): those quads read with some lanes left out.
constexpr const char* kSomeLanes =
    "ps_3_0\ndef c4, 0, 0, 0, 1\ndcl_texcoord0 v0.xy\ndcl_2d s0\nmov r0, c4\nmov r1.xy, v0\nmov r1.zw, c4.x\n"
    "sub r2.x, c2.x, v0.x\nif_gt r2.x, c4.x\ntexldl r0, r1, s0\nendif\nmov oC0, r0\n";

// Level-free linear 8-bit reads two quads at a time on eight lanes against
// the four-lane gathers: tiled and minified (wrapping across the edges, a
// lane's pair split by the wrap), clamped past the edges, magnified, texels
// opaque beside texels that are not, wrapped one way and clamped the other,
// odd sizes left to the four-lane path, lanes that are NaN, infinite or left out.
TEST_F(D3D9Sampler, EightLaneLinear8BitReadsGiveTheFourLaneBits) {
  const float inf = INFINITY, nan = NAN;
  const BlockCase cases[] = {
      {{"tiled, minified by about three, wrapped", D3DFMT_A8R8G8B8, 64, 1, kLinear, kNone, kWrap, -1.37f, -0.71f,
        2.21f, 1.93f, 0}},
      {{"tiled, minified by about twelve, wrapped", D3DFMT_X8R8G8B8, 256, 1, kLinear, kNone, kWrap, -3.1f, 0.37f,
        8.9f, 6.4f, 0}},
      {{"magnified, clamped past the edges", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kClamp, -0.21f, -0.13f, 1.37f,
        1.19f, 0}},
      {{"one to one, taps on texel edges, clamped", D3DFMT_A8R8G8B8, 64, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f,
        0.75f, 0}},
      {{"odd size, wrapped", D3DFMT_A8R8G8B8, 37, 1, kLinear, kNone, kWrap, -0.3f, 0.1f, 1.3f, 1.4f, 0}},
      {{"opaque in one quarter, tiled, wrapped", D3DFMT_A8R8G8B8, 64, 1, kLinear, kNone, kWrap, -0.9f, -0.6f, 1.7f,
        1.4f, 0, 0, true}},
      {{"opaque in one quarter, magnified, clamped", D3DFMT_A8R8G8B8, 16, 1, kLinear, kNone, kClamp, -0.1f, -0.2f,
        1.1f, 0.9f, 0, 0, true}},
      {{"wrapped across, clamped down past the edges", D3DFMT_A8R8G8B8, 32, 1, kLinear, kNone, kWrap, -1.3f, -0.2f,
        1.9f, 1.3f, 0, kClamp}},
      {{"clamped across past the edges, wrapped down", D3DFMT_X8R8G8B8, 64, 1, kLinear, kNone, kClamp, -0.3f, -1.1f,
        1.2f, 2.3f, 0, kWrap}},
      {{"NaN and infinite lanes", D3DFMT_A8R8G8B8, 32, 1, kLinear, kNone, kWrap, -0.4f, 0.2f, 1.7f, 1.3f, 0},
       kMixedLanes, 33.5f / 64, {nan, inf}},
      {{"lanes left out", D3DFMT_X8R8G8B8, 64, 1, kLinear, kNone, kWrap, -0.6f, 0.3f, 2.1f, 1.9f, 0}, kSomeLanes,
       41.f / 64},
  };
  struct Restore {
    ~Restore() { d3d9SetWideVectors(true); }
  } restore;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.scene.name);
    ExpectSameBits(c, d3d9SetWideVectors);
  }
}

// Rows of 8-bit reads taken in runs of neighbouring quads (point reads one
// texel to a pixel against the lane-by-lane path, linear reads at 2:1 against
// the four-lane gathers), with the 256-bit forms on and off: runs that start
// or stop at the texture's edges, clamped or wrapped quads beside them, odd
// sizes and offsets, taps on texel edges where interpolation breaks runs,
// lanes that are NaN, infinite or left out.
TEST_F(D3D9Sampler, RowsOf8BitReadsGiveTheQuadByQuadBits) {
  const float inf = INFINITY, nan = NAN;
  struct RowCase {
    BlockCase c;
    void (*seam)(bool);
  };
  const RowCase cases[] = {
      {{{"point, one to one, whole rows", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.5f / 64, 0.5f / 64,
         1.f + 0.5f / 64, 0.75f + 0.5f / 64, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, one to one, past the right and bottom edges", D3DFMT_X8R8G8B8, 48, 1, kPoint, kNone, kClamp,
         0.5f / 48, 0.5f / 48, (64.5f) / 48, 48.5f / 48, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, one to one, odd size, from before the left edge", D3DFMT_A8R8G8B8, 37, 1, kPoint, kNone, kClamp,
         -4.6f / 37, -2.7f / 37, 59.4f / 37, 45.3f / 37, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, one to one, wrapped", D3DFMT_A8R8G8B8, 32, 1, kPoint, kNone, kWrap, 5.5f / 32, 3.5f / 32, 69.5f / 32,
         51.5f / 32, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, one to one, mirrored, odd size", D3DFMT_X8R8G8B8, 45, 1, kPoint, kNone, kMirror, -6.7f / 45,
         0.2f / 45, 57.3f / 45, 48.2f / 45, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, texel edges a hair off", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, -0.0001f, -0.0001f, 1.0001f,
         0.7501f, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, one to one across, two texel rows a pixel down", D3DFMT_A8R8G8B8, 128, 1, kPoint, kNone, kClamp,
         0.5f / 128, 0.3f / 128, 64.5f / 128, 96.3f / 128, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, minified by two", D3DFMT_A8R8G8B8, 128, 1, kPoint, kNone, kClamp, 0.5f / 128, 0.5f / 128,
         1.f + 0.5f / 128, 0.75f + 0.5f / 128, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, NaN and infinite lanes", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.5f / 64, 0.5f / 64,
         1.f + 0.5f / 64, 0.75f + 0.5f / 64, 0},
        kMixedLanes, 41.5f / 64, {inf, nan}},
       d3d9SetSamplerQuadPaths},
      {{{"point, lanes left out", D3DFMT_A8R8G8B8, 64, 1, kPoint, kNone, kClamp, 0.5f / 64, 0.5f / 64,
         1.f + 0.5f / 64, 0.75f + 0.5f / 64, 0},
        kSomeLanes, 41.f / 64},
       d3d9SetSamplerQuadPaths},
      {{{"linear, 2:1 between texel centres", D3DFMT_A8R8G8B8, 128, 1, kLinear, kNone, kClamp, 1.f / 128, 1.f / 128,
         1.f + 1.f / 128, 0.75f + 1.f / 128, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1 off centre, past the right and bottom edges", D3DFMT_X8R8G8B8, 100, 1, kLinear, kNone, kClamp,
         1.3f / 100, 0.7f / 100, 129.3f / 100, 96.7f / 100, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1, odd size, from before the left edge", D3DFMT_A8R8G8B8, 101, 1, kLinear, kNone, kClamp,
         -7.2f / 101, -5.4f / 101, 120.8f / 101, 90.6f / 101, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1, wrapped", D3DFMT_A8R8G8B8, 64, 1, kLinear, kNone, kWrap, 11.1f / 64, 3.2f / 64, 139.1f / 64,
         99.2f / 64, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1 across, 3:1 down", D3DFMT_A8R8G8B8, 160, 1, kLinear, kNone, kClamp, 1.f / 160, 1.2f / 160,
         129.f / 160, 145.2f / 160, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1 on texel edges", D3DFMT_A8R8G8B8, 128, 1, kLinear, kNone, kClamp, 1.5f / 128, 1.5f / 128,
         1.f + 1.5f / 128, 0.75f + 1.5f / 128, 0}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1, mirrored (scaled lane by lane)", D3DFMT_A8R8G8B8, 128, 1, kLinear, kNone, kMirror, -0.3f / 128,
         1.3f / 128, 127.7f / 128, 97.3f / 128, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"linear, 2:1, NaN and infinite lanes", D3DFMT_A8R8G8B8, 128, 1, kLinear, kNone, kClamp, 1.f / 128,
         1.f / 128, 1.f + 1.f / 128, 0.75f + 1.f / 128, 0},
        kMixedLanes, 41.5f / 64, {nan, -inf}},
       d3d9SetSamplerBlockReads},
      {{{"linear, 2:1, lanes left out", D3DFMT_X8R8G8B8, 128, 1, kLinear, kNone, kClamp, 1.f / 128, 1.f / 128,
         1.f + 1.f / 128, 0.75f + 1.f / 128, 0},
        kSomeLanes, 41.f / 64},
       d3d9SetSamplerBlockReads},
      // Lanes exactly on the edge past the texel a run expects of them.
      {{{"point, one to one across, two to one down on texel edges", D3DFMT_A8R8G8B8, 128, 1, kPoint, kNone, kClamp,
         0.5f / 128, 0.f, 64.5f / 128, 0.75f, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"point, two to one across on texel edges", D3DFMT_A8R8G8B8, 128, 1, kPoint, kNone, kClamp, 0.f, 0.5f / 128,
         1.f, 48.5f / 128, 0}},
       d3d9SetSamplerQuadPaths},
      {{{"linear, 3:1 on texel edges", D3DFMT_A8R8G8B8, 256, 1, kLinear, kNone, kClamp, 0.5f / 256, 0.5f / 256,
         192.5f / 256, 144.5f / 256, 0}},
       d3d9SetSamplerBlockReads},
  };
  for (const bool wide : {false, true}) {
    d3d9SetWideVectors(wide);
    for (const RowCase& r : cases) {
      SCOPED_TRACE(std::string(r.c.scene.name) + (wide ? ", 256-bit" : ", 128-bit"));
      ExpectSameBits(r.c, r.seam);
    }
  }
  d3d9SetWideVectors(true);
}

// Point reads under border, mirror and non-power-of-two wrap addressing:
// quads whose lanes all lie inside the level read as under clamping (the
// game's text, glyphs on a border-addressed page), quads astride an edge
// lane by lane; every pixel as the lane-by-lane path gives it.
TEST_F(D3D9Sampler, PointQuadsInsideTheLevelReadAlikeUnderEveryAddressMode) {
  const DWORD border = D3DTADDRESS_BORDER;
  const Scene scenes[] = {
      {"8-bit, border, glyphs scaled by 0.63, astride every edge", D3DFMT_A8R8G8B8, 48, 1, kPoint, kNone, border,
       -0.1f, -0.07f, 0.74f, 0.52f, 0},
      {"8-bit, border, scaled by 1.11", D3DFMT_X8R8G8B8, 64, 1, kPoint, kNone, border, 0.013f, 0.021f, 1.123f,
       0.853f, 0},
      {"8-bit, mirror, odd size", D3DFMT_A8R8G8B8, 37, 1, kPoint, kNone, kMirror, -0.21f, -0.13f, 1.37f, 1.19f, 0},
      {"8-bit, wrap, not a power of two", D3DFMT_A8R8G8B8, 48, 1, kPoint, kNone, kWrap, -0.3f, 0.1f, 1.3f, 1.4f, 0},
      {"565, border", D3DFMT_R5G6B5, 40, 1, kPoint, kNone, border, -0.05f, -0.03f, 1.07f, 0.91f, 0},
      {"float, mirror", D3DFMT_R32F, 24, 1, kPoint, kNone, kMirror, -0.3f, -0.2f, 1.2f, 0.9f, 0},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80C04020u);
    ExpectSameBits({s}, d3d9SetSamplerQuadPaths);
  }
}

// Rows of level-free point reads (the deferred shadows' taps and jitter
// reads) against the lane-by-lane path: every format and address mode they
// take, coordinates astride the edges and past them, and a program whose u
// runs up to infinity and NaN along a row (1 / (u - 0.5)), so that quads the
// rows take sit beside quads they leave to the per-quad paths; in both
// vector widths.
TEST_F(D3D9Sampler, PointRowsGiveTheLaneByLaneBits) {
  const char* steep = "ps_2_0\ndef c0, 0.5, 0, 0, 0\ndcl t0.xy\ndcl_2d s0\nadd r2.x, t0.x, -c0.x\nrcp r1.x, r2.x\n"
                      "mov r1.y, t0.y\ntexld r0, r1, s0\nmov oC0, r0\n";
  const BlockCase cases[] = {
      {{"float red, clamp", D3DFMT_R32F, 64, 1, kPoint, kNone, kClamp, -0.21f, -0.13f, 1.37f, 1.19f, 0}, 0},
      {{"float red, wrap", D3DFMT_R32F, 32, 1, kPoint, kNone, kWrap, -1.3f, -0.7f, 2.1f, 1.9f, 0}, 0},
      {{"float red, clamp, steep", D3DFMT_R32F, 64, 1, kPoint, kNone, kClamp, 0.f, 0.f, 1.f, 1.f, 0}, steep},
      {{"signed 8-bit, wrap, mips unused", D3DFMT_Q8W8V8U8, 32, 6, kPoint, kNone, kWrap, -0.3f, 0.1f, 2.3f, 1.4f, 0},
       0},
      {{"signed 8-bit, wrap, steep", D3DFMT_Q8W8V8U8, 32, 1, kPoint, kNone, kWrap, 0.f, 0.f, 1.f, 1.f, 0}, steep},
      {{"8-bit ARGB, clamp", D3DFMT_A8R8G8B8, 16, 1, kPoint, kNone, kClamp, -0.6f, -0.4f, 1.6f, 1.4f, 0}, 0},
      {{"8-bit RGB, wrap, steep", D3DFMT_X8R8G8B8, 64, 1, kPoint, kNone, kWrap, 0.f, 0.f, 1.f, 1.f, 0}, steep},
      {{"luminance, wrap", D3DFMT_L8, 32, 1, kPoint, kNone, kWrap, -0.3f, 0.1f, 2.3f, 1.4f, 0}, 0},
      {{"luminance, clamp, steep", D3DFMT_L8, 16, 1, kPoint, kNone, kClamp, 0.f, 0.f, 1.f, 1.f, 0}, steep},
  };
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
    d3d9SetWideVectors(wide);
    for (const BlockCase& c : cases) {
      SCOPED_TRACE(c.scene.name);
      ExpectSameBits(c, [](bool on) {
        d3d9SetSamplerPointRows(on);
        d3d9SetSamplerQuadPaths(on);
        d3d9SetSamplerLaneVectors(on);
      });
    }
  }
  d3d9SetWideVectors(true);
  d3d9SetSamplerPointRows(true);
}

// d3d9PointRedPair on two quads; false where it leaves them to the rows.
[[gnu::target("avx2")]] bool RedPair(const d3d9PointLevel& level, const sh::ShaderSampleRequest rq[2], float red[8]) {
  __m256 out;
  if (!d3d9PointRedPair(level, _mm256_set_m128(rq[1].coord.c[0], rq[0].coord.c[0]),
                        _mm256_set_m128(rq[1].coord.c[1], rq[0].coord.c[1]), out))
    return false;
  _mm256_storeu_ps(red, out);
  return true;
}

// The byte offsets d3d9PointLanes gives two quads' scaled coordinates, with
// the address modes looked up or, where both clamp, known.
[[gnu::target("avx2")]] void PairOffsets(const d3d9PointLevel& level, const sh::ShaderSampleRequest rq[2], bool known,
                                         int32_t at[8]) {
  const d3d9PointLanes lanes(level);
  const __m256 su = _mm256_mul_ps(_mm256_set_m128(rq[1].coord.c[0], rq[0].coord.c[0]), lanes.width);
  const __m256 sv = _mm256_mul_ps(_mm256_set_m128(rq[1].coord.c[1], rq[0].coord.c[1]), lanes.height);
  const __m256i offsets = known ? lanes.Offsets<true>(su, sv) : lanes.Offsets<false>(su, sv);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), offsets);
}

// Point reads that give only red (the shadow taps' rows, d3d9PointRedPair)
// against the lane-by-lane path's red, read through a texture unit directly:
// every format the point rows take, clamped and wrapped, odd sizes, lanes
// inside, far past the edges, on texel edges, -0, infinite, NaN, scaled to
// 1e8 or beyond, and left out; in both vector widths. d3d9PointRedPair must
// take every pair of finite quads below that reach on the textures it is for,
// and the offsets under it must land on the level's texels whatever the
// coordinates (the shadow taps read before they look at the reach).
TEST_F(D3D9Sampler, RedPointReadsGiveTheLaneByLaneRed) {
  struct Case {
    const char* name;
    D3DFORMAT format;
    UINT width, height;
    DWORD filter, addressU, addressV;
    bool pointLevel;  // d3d9PointRedPair reads it
  };
  const DWORD kMirrorOnce = D3DTADDRESS_MIRRORONCE;
  const Case cases[] = {
      {"float red, clamp", D3DFMT_R32F, 64, 32, kPoint, kClamp, kClamp, true},
      {"float red, wrap", D3DFMT_R32F, 32, 32, kPoint, kWrap, kWrap, true},
      {"float red, wrap across, clamp down", D3DFMT_R32F, 64, 16, kPoint, kWrap, kClamp, true},
      {"float red, clamp, odd size", D3DFMT_R32F, 53, 37, kPoint, kClamp, kClamp, true},
      {"float red, wrap of an odd size", D3DFMT_R32F, 53, 32, kPoint, kWrap, kWrap, false},
      {"float red, mirror once", D3DFMT_R32F, 32, 32, kPoint, kMirrorOnce, kClamp, false},
      {"float red, linear", D3DFMT_R32F, 32, 32, kLinear, kClamp, kClamp, false},
      {"signed 8-bit, wrap", D3DFMT_Q8W8V8U8, 32, 32, kPoint, kWrap, kWrap, false},
      {"luminance, clamp", D3DFMT_L8, 37, 16, kPoint, kClamp, kClamp, false},
      {"8-bit ARGB, clamp", D3DFMT_A8R8G8B8, 16, 16, kPoint, kClamp, kClamp, false},
      {"8-bit RGB, wrap", D3DFMT_X8R8G8B8, 64, 32, kPoint, kWrap, kWrap, false},
  };
  const float inf = INFINITY, nan = NAN;
  uint32_t seed = 4242;
  auto unit = [&] { return float(Random(seed) >> 8) / 16777216.f; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(c.width, c.height, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < c.height; ++y)
      for (UINT x = 0; x < c.width; ++x) {
        uint32_t word = Random(seed);
        if (c.format == D3DFMT_R32F) {
          const float f = (unit() * 2.f - 1.f) * std::ldexp(1.f, int(Random(seed) % 24) - 12);
          std::memcpy(&word, &f, 4);
        }
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * (c.format == D3DFMT_L8 ? 1 : 4), &word,
                    c.format == D3DFMT_L8 ? 1 : 4);
      }
    t->UnlockRect(0);
    DWORD ss[D3DSAMP_COUNT] = {};
    ss[D3DSAMP_ADDRESSU] = c.addressU;
    ss[D3DSAMP_ADDRESSV] = c.addressV;
    ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = c.filter;
    ss[D3DSAMP_MIPFILTER] = kNone;

    // Rows of quads: the texture, the texture and its surroundings, far
    // past it, texel edges, then quads with a special lane or lanes left out.
    std::vector<sh::ShaderSampleRequest> rq(32 * 5);
    const float specials[] = {-0.f, inf, -inf, nan, 1e8f / float(c.width), -1e8f / float(c.height), 1e30f};
    for (size_t q = 0; q < rq.size(); ++q) {
      const size_t row = q / 32;
      for (unsigned lane = 0; lane < 4; ++lane) {
        float uv[2];
        for (int k = 0; k < 2; ++k) {
          const float size = float(k ? c.height : c.width);
          uv[k] = row == 0   ? unit()
                  : row == 1 ? unit() * 3.f - 1.f
                  : row == 2 ? (unit() * 2.f - 1.f) * 4000.f
                             : float(Random(seed) % (3 * UINT(size))) / size - 1.f;
        }
        alignas(16) float u[4], v[4];
        _mm_store_ps(u, rq[q].coord.c[0]);
        _mm_store_ps(v, rq[q].coord.c[1]);
        u[lane] = uv[0];
        v[lane] = uv[1];
        if (row == 4 && q % 3 == 0 && lane == q % 4) (q % 2 ? u : v)[lane] = specials[q / 3 % 7];
        rq[q].coord.c[0] = _mm_load_ps(u);
        rq[q].coord.c[1] = _mm_load_ps(v);
      }
      if (row == 4 && q % 3 == 1) rq[q].laneMask = 0x9;
    }
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
      d3d9SetWideVectors(wide);
      d3d9SetSamplerPointRows(false);
      d3d9TextureUnit lanes, rows;
      lanes.Bind(d3d9AsTexture(t), ss);
      d3d9SetSamplerPointRows(true);
      rows.Bind(d3d9AsTexture(t), ss);
      std::vector<sh::ShaderQuad> expected(rq.size()), red(rq.size());
      for (size_t q = 0; q < rq.size(); q += 32) {
        lanes.SampleRow(&rq[q], 32, &expected[q]);
        rows.SampleRow(&rq[q], 32, &red[q], 1);
      }
      auto bits = [](__m128 v, unsigned lane) {
        alignas(16) uint32_t b[4];
        _mm_store_ps(reinterpret_cast<float*>(b), v);
        return b[lane];
      };
      for (size_t q = 0; q < rq.size(); ++q) {
        for (unsigned lane = 0; lane < 4; ++lane) {
          if (rq[q].laneMask & (1u << lane)) {
            ASSERT_EQ(bits(red[q].c[0], lane), bits(expected[q].c[0], lane)) << "quad " << q << ", lane " << lane;
          }
        }
      }

      d3d9PointLevel level;
      ASSERT_EQ(rows.PointLevel(&level), c.pointLevel);
      if (!c.pointLevel || !wide || !d3d9WideVectorsOn()) continue;
      unsigned taken = 0, finite = 0;
      for (size_t q = 0; q < rq.size(); q += 2) {
        bool inReach = true;
        for (size_t i = q; i < q + 2; ++i)
          for (int k = 0; k < 2; ++k) {
            alignas(16) float x[4];
            _mm_store_ps(x, rq[i].coord.c[k]);
            for (float f : x) inReach = inReach && std::fabs(f * float(k ? c.height : c.width)) < 1e8f;
          }
        const bool clamp = level.wrapX == -1 && level.wrapY == -1;
        for (const bool known : {false, clamp}) {
          int32_t at[8];
          PairOffsets(level, &rq[q], known, at);
          for (unsigned lane = 0; lane < 8; ++lane) {
            const int32_t x = at[lane] % level.pitch, y = at[lane] / level.pitch;
            ASSERT_TRUE(at[lane] >= 0 && x % 4 == 0 && x / 4 <= level.lastX && y <= level.lastY)
                << "quad " << q + lane / 4 << ", lane " << lane % 4 << ": offset " << at[lane];
          }
        }
        alignas(32) float got[8];
        if (!RedPair(level, &rq[q], got)) {
          EXPECT_FALSE(inReach) << "quads " << q << ", " << q + 1;
          continue;
        }
        ++taken;
        finite += inReach;
        for (unsigned lane = 0; lane < 8; ++lane) {
          if (!(rq[q + lane / 4].laneMask & (1u << lane % 4))) continue;
          uint32_t g;
          std::memcpy(&g, &got[lane], 4);
          ASSERT_EQ(g, bits(expected[q + lane / 4].c[0], lane % 4)) << "quad " << q + lane / 4 << ", lane " << lane % 4;
        }
      }
      EXPECT_EQ(finite, taken);
      EXPECT_GE(taken, 64u);
    }
    d3d9SetWideVectors(true);
    t->Release();
  }
}

// An R5G6B5 texture rewritten between draws (fresh texels every time) reads in
// each draw as the lane-by-lane path reads it: the decoded rows follow the
// texels, through every form of the decoded reads (3 x 3 blocks, lanes
// floored apart across or down, quads past the edges, odd rows of quads along
// the triangles' shared edge) in both vector widths.
TEST_F(D3D9Sampler, DecodedR5G6B5ReadsFollowTheTexelsOfEveryDraw) {
  const float c = 0.5f / 64;
  constexpr const char* kTap = "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c3\ntexld r0, r0, s0\nmov oC0, r0\n";
  const BlockCase cases[] = {
      {{"3 x 3 blocks", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, 0.25f / 64, 0.25f / 64, 1.f + 0.25f / 64,
        0.75f + 0.25f / 64, 0}},
      {{"horizontal tap on texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {1.5f / 64, 0.f}},
      {{"vertical tap on texel edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {0.f, 1.5f / 64}},
      {{"far tap past the right edge", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {3.5f / 64, 0.f}},
      {{"magnified by two", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kClamp, 0.f, 0.f, 1.f, 0.75f, 0}},
  };
  struct Restore {
    ~Restore() { d3d9SetWideVectors(true); }
  } restore;
  uint32_t seed = 12345;
  for (const bool wide : {false, true}) {
    d3d9SetWideVectors(wide);
    for (const BlockCase& k : cases) {
      SCOPED_TRACE(std::string(k.scene.name) + (wide ? ", 256-bit" : ", SSE2"));
      Use(k.scene);
      IDirect3DPixelShader9* shader = nullptr;
      if (k.ps) {
        const std::vector<DWORD> code = d3d9Assemble(k.ps);
        ASSERT_EQ(device->CreatePixelShader(code.data(), &shader), D3D_OK);
        const float constants[2][4] = {{k.threshold, 0, 0, 0}, {k.replace[0], k.replace[1], 0, 0}};
        device->SetPixelShaderConstantF(2, constants[0], 2);
        device->SetPixelShader(shader);
      }
      for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE("draw " + std::to_string(draw));
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < k.scene.size; ++y)
          for (UINT x = 0; x < k.scene.size; ++x)
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = uint16_t(Random(seed));
        texture->UnlockRect(0);
        d3d9SetSamplerQuadPaths(false);
        const std::vector<d3d9Colour> general = Draw(k.scene);
        d3d9SetSamplerQuadPaths(true);
        const std::vector<d3d9Colour> decoded = Draw(k.scene);
        ASSERT_EQ(decoded.size(), size_t(kW * kH));
        ASSERT_EQ(general.size(), decoded.size());
        int differing = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
          if (std::memcmp(&decoded[i], &general[i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
            ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << decoded[i].r << " against " << general[i].r;
        EXPECT_EQ(differing, 0);
      }
      device->SetPixelShader(ps);
      if (shader) shader->Release();
    }
  }
}

// Linear R5G6B5 reads of textures one and two texels high (a one-texel level
// has no pair of rows inside it: every quad reads at the edges), over and past
// the texture, in both vector widths, as the lane-by-lane path reads them.
TEST_F(D3D9Sampler, DecodedR5G6B5ReadsOfTexturesOneOrTwoTexelsHigh) {
  struct Restore {
    ~Restore() { d3d9SetWideVectors(true); }
  } restore;
  uint32_t seed = 777;
  for (const UINT height : {1u, 2u}) {
    if (texture) texture->Release();
    texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, height, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < 16; ++x)
        reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = uint16_t(Random(seed));
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    for (const D3DSAMPLERSTATETYPE t : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) device->SetSamplerState(0, t, kLinear);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, kNone);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, kClamp);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, kClamp);
    const Scene scene = {"", D3DFMT_R5G6B5, 16, 1, kLinear, kNone, kClamp, -0.1f, -0.3f, 1.1f, 1.3f, 0};
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(std::to_string(height) + (wide ? " high, 256-bit" : " high, SSE2"));
      d3d9SetWideVectors(wide);
      d3d9SetSamplerQuadPaths(false);
      const std::vector<d3d9Colour> general = Draw(scene);
      d3d9SetSamplerQuadPaths(true);
      const std::vector<d3d9Colour> decoded = Draw(scene);
      ASSERT_EQ(decoded.size(), size_t(kW * kH));
      ASSERT_EQ(general.size(), decoded.size());
      int differing = 0;
      for (size_t i = 0; i < decoded.size(); ++i)
        if (std::memcmp(&decoded[i], &general[i], sizeof(d3d9Colour)) != 0 && ++differing <= 3)
          ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << decoded[i].r << " against " << general[i].r;
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace

namespace {

// Quads of linear R5G6B5 reads that the decoded rows' row readers leave out
// (a lane's texel pair past an edge, lanes left out) read from the decoded
// rows too: every pixel as the lane-by-lane path gives it, both vector widths,
// under clamping and power-of-two wraps (mirrors go the general way).
TEST_F(D3D9Sampler, DecodedReadsAstrideTheEdgesGiveTheLaneByLaneBits) {
  const float c = 0.5f / 64;
  constexpr const char* kTap = "ps_2_0\ndcl t0.xy\ndcl_2d s0\nadd r0.xy, t0, c3\ntexld r0, r0, s0\nmov oC0, r0\n";
  const BlockCase cases[] = {
      {{"clamped past every edge, scaled by 1.37", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, -0.21f, -0.17f,
        1.16f, 1.07f, 0}},
      {{"clamped, taps a texel and a half past the left and top edges", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp,
        c, c, 1.f + c, 0.75f + c, 0},
       kTap, 0.f, {-1.5f / 64, -1.5f / 64}},
      {{"clamped, odd size, rows past the bottom edge only", D3DFMT_R5G6B5, 37, 1, kLinear, kNone, kClamp, 0.013f,
        0.41f, 1.013f, 1.37f, 0}},
      {{"wrapped, four texels wide, magnified by two", D3DFMT_R5G6B5, 4, 1, kLinear, kNone, kWrap, -0.37f, -0.29f,
        7.63f, 5.71f, 0}},
      {{"wrapped past every edge", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kWrap, -0.43f, 0.61f, 1.57f, 2.11f, 0}},
      {{"lanes left out", D3DFMT_R5G6B5, 64, 1, kLinear, kNone, kClamp, c, c, 1.f + c, 0.75f + c, 0}, kSomeLanes,
       40.7f / 64},
      {{"lanes left out past the edges", D3DFMT_R5G6B5, 32, 1, kLinear, kNone, kClamp, -0.09f, -0.07f, 1.21f, 1.13f,
        0},
       kSomeLanes, 0.77f},
  };
  struct Restore {
    ~Restore() { d3d9SetWideVectors(true); }
  } restore;
  for (const bool wide : {false, true}) {
    d3d9SetWideVectors(wide);
    for (const BlockCase& k : cases) {
      SCOPED_TRACE(std::string(k.scene.name) + (wide ? ", 256-bit" : ", SSE2"));
      ExpectSameBits(k, d3d9SetSamplerQuadPaths);
    }
  }
}

}  // namespace

// The level of detail picked for two quads at once on eight lanes against the
// four-lane and lane-by-lane picks, read through a texture unit directly:
// slopes zero, -0, tiny, huge, negative, infinite and NaN, whole levels, the
// program's bias and explicit levels (NaN and infinite among them), lanes left
// out and an odd last quad, under the sampler's bias, a base level and every
// mip filter. Each level holds texels of its own, so a level picked wrong reads wrong.
TEST_F(D3D9Sampler, LevelPicksOfQuadPairsGiveTheLaneByLaneBits) {
  struct Case {
    const char* name;
    D3DFORMAT format;
    DWORD minFilter, magFilter, mipFilter, maxLevel;
    float bias;
  };
  const DWORD kAniso = D3DTEXF_ANISOTROPIC;
  const Case cases[] = {
      {"8-bit, trilinear", D3DFMT_A8R8G8B8, kLinear, kLinear, kLinear, 0, 0.f},
      {"8-bit, nearest mip", D3DFMT_A8R8G8B8, kLinear, kLinear, kPoint, 0, 0.f},
      {"8-bit, point texels, trilinear, biased", D3DFMT_X8R8G8B8, kPoint, kPoint, kLinear, 0, 0.6f},
      {"8-bit, anisotropic minification", D3DFMT_A8R8G8B8, kAniso, kLinear, kLinear, 0, 0.f},
      {"8-bit, trilinear from level 2, biased down", D3DFMT_A8R8G8B8, kLinear, kLinear, kLinear, 2, -1.25f},
      {"8-bit, bias far up", D3DFMT_A8R8G8B8, kLinear, kLinear, kLinear, 0, 1e30f},
      {"8-bit, bias far down", D3DFMT_A8R8G8B8, kLinear, kLinear, kPoint, 0, -1e30f},
      {"float red, trilinear", D3DFMT_R32F, kLinear, kLinear, kLinear, 1, 0.3f},
      {"signed 8-bit, trilinear (no quad reads)", D3DFMT_Q8W8V8U8, kLinear, kLinear, kLinear, 0, 0.f},
  };
  constexpr UINT kSize = 64, kLevels = 7;
  constexpr size_t kQuads = 8 * 41 + 1;  // an odd count: the last quad reads alone
  const float inf = INFINITY, nan = NAN;
  // Slopes per pixel in texture coordinates: 2^-k / kSize picks level -k exactly.
  const float specials[] = {0.f,  -0.f,  1e-30f, 1e30f, -1e30f,           inf,
                            -inf, nan,   1.f / kSize, 4.f / kSize, -16.f / kSize, 3e-7f};
  uint32_t seed = 777;
  auto unit = [&] { return float(Random(seed) >> 8) / 16777216.f; };
  std::vector<sh::ShaderSampleRequest> rq(kQuads);
  for (size_t q = 0; q < kQuads; ++q) {
    const size_t kind = q / 41;  // groups of quads in the row
    alignas(16) float c[2][4], d[4][4], lod[4];
    for (unsigned lane = 0; lane < 4; ++lane) {
      c[0][lane] = unit() * 2.f - 0.5f;
      c[1][lane] = unit() * 2.f - 0.5f;
      // Footprints from a quarter texel to a hundred texels wide, so that lanes mix levels.
      const float scale = std::ldexp(1.f, int(Random(seed) % 10) - 2) / kSize;
      for (int k = 0; k < 4; ++k) d[k][lane] = (unit() * 2.f - 1.f) * scale;
      if (kind == 1 || kind == 2) d[Random(seed) % 4][lane] = specials[Random(seed) % std::size(specials)];
      if (kind == 3) d[0][lane] = d[1][lane] = d[2][lane] = d[3][lane] = specials[(q + lane) % std::size(specials)];
      lod[lane] = kind == 5 || kind == 6 ? (unit() * 2.f - 1.f) * 8.f : 0.f;
      if ((kind == 5 || kind == 6) && lane == q % 4) lod[lane] = specials[q % std::size(specials)];
    }
    sh::ShaderSampleRequest& r = rq[q];
    r.coord.c[0] = _mm_load_ps(c[0]);
    r.coord.c[1] = _mm_load_ps(c[1]);
    r.ddx.c[0] = _mm_load_ps(d[0]);
    r.ddx.c[1] = _mm_load_ps(d[1]);
    r.ddy.c[0] = _mm_load_ps(d[2]);
    r.ddy.c[1] = _mm_load_ps(d[3]);
    r.lod = _mm_load_ps(lod);
    // Bias in every other quad of one group, so pairs ask one and not the other; explicit levels in the next.
    r.lodMode = kind == 5 ? (q % 2 ? sh::SHADER_LOD_BIAS : sh::SHADER_LOD_IMPLICIT)
                : kind == 6 ? (q % 3 ? sh::SHADER_LOD_EXPLICIT : sh::SHADER_LOD_IMPLICIT)
                            : sh::SHADER_LOD_IMPLICIT;
    if (kind == 4 || kind == 7) r.laneMask = unsigned(q * 5 % 16);  // some quads read no lane at all
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(kSize, kSize, kLevels, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    for (UINT level = 0; level < kLevels; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < kSize >> level; ++y)
        for (UINT x = 0; x < kSize >> level; ++x) {
          uint32_t word = Random(seed);
          if (c.format == D3DFMT_R32F) {
            const float f = unit() * 2.f - 1.f;
            std::memcpy(&word, &f, 4);
          }
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &word, 4);
        }
      t->UnlockRect(level);
    }
    DWORD ss[D3DSAMP_COUNT] = {};
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = kWrap;
    ss[D3DSAMP_MINFILTER] = c.minFilter;
    ss[D3DSAMP_MAGFILTER] = c.magFilter;
    ss[D3DSAMP_MIPFILTER] = c.mipFilter;
    ss[D3DSAMP_MAXMIPLEVEL] = c.maxLevel;
    std::memcpy(&ss[D3DSAMP_MIPMAPLODBIAS], &c.bias, 4);
    // Lane by lane, four lanes, and eight (two quads a step where the processor has AVX2).
    std::vector<sh::ShaderQuad> read[3];
    for (int form = 0; form < 3; ++form) {
      d3d9SetSamplerLaneVectors(form > 0);
      d3d9SetWideVectors(form == 2);
      d3d9TextureUnit unit;
      unit.Bind(d3d9AsTexture(t), ss);
      read[form].resize(kQuads);
      unit.SampleRow(rq.data(), unsigned(kQuads), read[form].data());
    }
    d3d9SetWideVectors(true);
    d3d9SetSamplerLaneVectors(true);
    t->Release();
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(form == 0 ? "against lane by lane" : "against four lanes");
      int differing = 0;
      for (size_t q = 0; q < kQuads; ++q)
        for (int k = 0; k < 4; ++k)
          if (std::memcmp(&read[2][q].c[k], &read[form][q].c[k], sizeof(__m128)) != 0 && ++differing <= 3)
            ADD_FAILURE() << "quad " << q << ", component " << k;
      EXPECT_EQ(differing, 0);
    }
  }
}
