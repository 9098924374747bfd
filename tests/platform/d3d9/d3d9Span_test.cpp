// The fixed-point span path against the general path: every scene is drawn
// both ways over the same background and must cover the same samples with
// colours within one step of 255; scenes outside the path's conditions must
// not reach it. Also which pixel shaders the combiner translator recognises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Span.h"
#include "platform/d3d9/shader/shaderProgram.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

constexpr UINT kW = 96, kH = 64;

struct Vertex {
  float x, y, z, w;
  float u, v;
  D3DCOLOR colour;
};

// An axis-aligned rectangle in pixels with its texture range and corner
// colours (top-left, top-right, bottom-left, bottom-right), turned by `angle`
// radians about its centre; `perspective` gives its corners different w.
struct Quad {
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
  D3DCOLOR c[4];
  float angle = 0.f;
  bool perspective = false;
};

const char* const kTexTimesColour =
    "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0\n";
const char* const kColourTimesTex = "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r1, t0, s0\nmul oC0, v0, r1\n";
const char* const kTexOnly = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n";
const char* const kColourOnly = "ps_2_0\ndcl v0\nmov oC0, v0\n";
const char* const kModel1 = "ps_1_1\ntex t0\nmul r0, t0, v0\n";
const char* const kTexPlusColour =
    "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nadd r0, r0, v0\nmov oC0, r0\n";


uint32_t Random(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8 ^ seed << 13;
}

// Shuffled corner colours: a different gradient on every quad.
Quad Rect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, uint32_t seed,
          bool varied = true) {
  Quad q{x0, y0, x1, y1, u0, v0, u1, v1, {}};
  for (D3DCOLOR& c : q.c) c = varied ? Random(seed) : 0xC0E0F0FFu;
  return q;
}

struct Scene {
  const char* name;
  const char* ps;
  UINT texSize, levels;
  D3DFORMAT texFormat;
  DWORD filter, mipFilter, address;
  DWORD srcBlend, destBlend;  // 0: blending off
  DWORD alphaRef;             // alpha test GREATER this, 0: off
  DWORD writeMask;
  bool scissor;
  bool flat;
  std::vector<Quad> quads;
  bool spans;  // the span path must draw it (else it must leave it alone)
  // How many triangles step whole texels; a sprite's two triangles count once
  // when their corners' colours make one plane (they are drawn as one box).
  unsigned whole = 0;
  bool sums = false;   // some of those read texel sums the draw made
  DWORD srcBlendAlpha = 0, destBlendAlpha = 0;  // separate alpha factors, 0: none
  bool x8Target = false;                        // draw on X8R8G8B8 (alpha written 255)
  bool patches = false;                         // a texture of flat patches, not noise
};

// Texel (x, y) of a texture of flat patches a few texels wide, staggered from
// band to band: clear, opaque, translucent, clear white, or noise; lone
// specks break a patch at any place of a group.
uint32_t Patch(uint32_t x, uint32_t y, uint32_t& seed) {
  static constexpr uint32_t kPalette[] = {0x00000000u, 0xFF3366CCu, 0xFFFFFFFFu, 0x80402010u, 0x00FFFFFFu, 0u};
  if ((x * 5 + y * 3) % 23 == 0) return 0xC000FF00u ^ (x * 0x010101u);
  // Every other band runs one patch over both edges of a texture of 16 (or
  // over the middle of one of 32), for groups reading past an edge.
  if ((y / 3) % 2 == 1 && (x % 16 < 5 || x % 16 >= 11)) return kPalette[(y / 3) % 5];
  const uint32_t band = y / 3, width = 5 + band % 5, cell = (x + 3 * band) / width;
  const uint32_t pick = (cell * 7 + band * 5 + (cell * band) % 3) % 6;
  return pick == 5 ? Random(seed) : kPalette[pick];
}

const DWORD kPoint = D3DTEXF_POINT, kLinear = D3DTEXF_LINEAR, kWrap = D3DTADDRESS_WRAP, kClamp = D3DTADDRESS_CLAMP;

// Texture ranges start off texel boundaries so that point sampling never
// meets one at a pixel centre, where either path could round either way.
std::vector<Scene> Scenes() {
  const std::vector<Quad> magnified = {Rect(3, 2, 43, 32, 0.0173f, -0.031f, 1.0173f, 0.969f, 1),
                                       Rect(50, 5, 90, 40, -1.3127f, -0.7071f, 2.7127f, 2.1213f, 2)};
  const std::vector<Quad> minified = {Rect(4, 4, 28, 28, 0.0173f, 0.0119f, 1.0173f, 1.0119f, 3),
                                      Rect(40, 10, 52, 22, 0.3f, 0.1f, 1.3f, 1.1f, 4),
                                      Rect(60, 30, 93, 61, -0.2537f, 0.0071f, 2.7463f, 3.0071f, 5)};
  // The last two have edges and diagonals through pixel centres: the fill rule decides.
  const std::vector<Quad> sprites = {Rect(0, 0, 32, 32, 0.f, 0.f, 1.f, 1.f, 6), Rect(16, 8, 48, 40, 0.f, 0.f, 1.f, 1.f, 7),
                                     Rect(30, 20, 62, 52, 0.f, 0.f, 1.f, 1.f, 8), Rect(50, 30, 82, 62, 0.f, 0.f, 1.f, 1.f, 9),
                                     Rect(4.5f, 36.5f, 24.5f, 56.5f, 0.0173f, 0.0119f, 1.0173f, 1.0119f, 14),
                                     Rect(70.5f, 2.5f, 94.5f, 14.5f, 0.0173f, 0.0119f, 1.0173f, 1.0119f, 15)};
  std::vector<Quad> turned = {Rect(14, 8, 58, 50, -0.2f, 0.1f, 1.7f, 1.9f, 10), Rect(55, 10, 85, 40, 0, 0, 1, 1, 11)};
  turned[0].angle = 0.5236f;
  turned[1].angle = -1.1f;
  const std::vector<Quad> offscreen = {Rect(-20, -13, 30, 25, 0.0173f, 0.031f, 2.0173f, 2.031f, 12),
                                       Rect(70, 40, 130, 90, 0.1f, 0.2f, 1.1f, 1.2f, 13)};
  const std::vector<Quad> oneColour = {Rect(3, 2, 43, 32, 0.0173f, -0.031f, 1.0173f, 0.969f, 1, false),
                                       Rect(50, 5, 90, 40, -1.3127f, -0.7071f, 2.7127f, 2.1213f, 2, false)};
  // 32x32 pixels over 128 texels: four texels a pixel; the second mirrored, the third a turn away.
  const std::vector<Quad> whole4 = {Rect(2, 3, 34, 35, 0.f, 0.f, 1.f, 1.f, 16), Rect(30, 20, 62, 52, 1.f, 0.f, 0.f, 1.f, 17),
                                    Rect(60, 1, 92, 33, 1.f, -1.f, 2.f, 0.f, 18)};
  const std::vector<Quad> whole2 = {Rect(2, 3, 34, 35, 0.f, 0.f, 1.f, 1.f, 19), Rect(-10, 40, 22, 72, 0.f, 1.f, 1.f, 0.f, 20),
                                    Rect(60, 1, 92, 33, -3.f, 2.f, -2.f, 3.f, 21)};
  const std::vector<Quad> whole2Inside = {whole2[0], whole2[1]};
  std::vector<Quad> whole2OneColour = whole2;
  for (Quad& q : whole2OneColour)
    for (D3DCOLOR& c : q.c) c = 0xB0D0F0A0u;
  const std::vector<Quad> whole2Flat = {Rect(2, 3, 34, 35, 0.f, 0.f, 1.f, 1.f, 19, false),
                                        Rect(40, 20, 72, 52, 1.f, 1.f, 0.f, 0.f, 20, false)};
  const std::vector<Quad> whole1 = {Rect(2, 3, 34, 35, 0.f, 0.f, 1.f, 1.f, 22), Rect(50, 20, 82, 52, 2.f, 1.f, 1.f, 2.f, 23)};
  // A quarter texel right and three quarters down; a turn and half a texel right, a quarter up.
  const std::vector<Quad> wholeOffset = {
      Rect(2, 3, 33, 34, 0.25f / 32, 0.75f / 32, 31.25f / 32, 31.75f / 32, 24),
      Rect(50, 20, 66, 36, 1.f + 0.5f / 32, 4.25f / 32, 1.5f + 0.5f / 32, 0.5f + 4.25f / 32, 25)};
  const std::vector<Quad> wholeOutside = {Rect(20, 10, 52, 42, -0.25f, 0.f, 0.75f, 1.f, 26)};
  // Overlapping 16x16 quads over a 6x4 grid: 2:1 reads a texture of 32 (the
  // second of each pair mirrored), 1:1 one of 16 a quarter and three quarters of a texel off.
  std::vector<Quad> many2, manyOffset;
  for (uint32_t i = 0; i < 24; ++i) {
    const float x = float(i % 6) * 15.f + 2.f, y = float(i / 6) * 15.f + 2.f;
    many2.push_back(i & 1 ? Rect(x, y, x + 16, y + 16, 1.f, 0.f, 0.f, 1.f, 40 + i) : Rect(x, y, x + 16, y + 16, 0.f, 0.f, 1.f, 1.f, 40 + i));
    manyOffset.push_back(Rect(x, y, x + 15, y + 15, 0.25f / 16, 0.75f / 16, 15.25f / 16, 15.75f / 16, 70 + i));
  }
  std::vector<Quad> perspective = magnified;
  for (Quad& q : perspective) q.perspective = true;
  const DWORD all = 0xF, redAlpha = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA;
  const DWORD src = D3DBLEND_SRCALPHA, inv = D3DBLEND_INVSRCALPHA, one = D3DBLEND_ONE;
  const D3DFORMAT argb = D3DFMT_A8R8G8B8, xrgb = D3DFMT_X8R8G8B8;
  return {
      {"point, wrap, magnified", kTexTimesColour, 16, 1, argb, kPoint, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, magnified, true},
      {"linear, wrap, magnified", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, magnified, true},
      {"linear, magnified, one colour", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, oneColour, true},
      {"linear, clamp, magnified", kColourTimesTex, 16, 1, argb, kLinear, D3DTEXF_NONE, kClamp, 0, 0, 0, all, false, false, magnified, true},
      {"point, clamp, minified", kTexOnly, 64, 1, argb, kPoint, D3DTEXF_NONE, kClamp, 0, 0, 0, all, false, false, minified, true},
      {"linear, mip levels", kTexTimesColour, 64, 4, argb, kLinear, D3DTEXF_POINT, kWrap, 0, 0, 0, all, false, false, minified, true},
      {"point, mip levels, clamp", kTexTimesColour, 64, 4, argb, kPoint, D3DTEXF_POINT, kClamp, 0, 0, 0, all, false, false, minified, true},
      {"alpha-blended sprites", kTexTimesColour, 128, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, sprites, true, 8},
      {"additive sprites", kTexTimesColour, 128, 1, argb, kLinear, D3DTEXF_NONE, kWrap, one, one, 0, all, false, false, sprites, true},
      {"premultiplied sprites", kTexOnly, 32, 1, argb, kPoint, D3DTEXF_NONE, kWrap, one, inv, 0, all, false, false, sprites, true},
      {"alpha test", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0x80, all, false, false, magnified, true},
      {"rotated, blended", kTexTimesColour, 32, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, turned, true},
      {"partly off-screen", kTexTimesColour, 16, 1, argb, kPoint, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, offscreen, true},
      {"write mask", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, redAlpha, false, false, turned, true},
      {"scissor", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, true, false, turned, true},
      {"X8 texture, flat shading", kTexTimesColour, 16, 1, xrgb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, true, turned, true},
      {"colour only", kColourOnly, 16, 1, argb, kPoint, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, turned, true},
      {"model 1 tex", kModel1, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, magnified, true},
      // Whole-texel steps: 4:1 and 2:1 read halves, 1:1 one texel, offsets by a quarter
      // or three quarters of a texel fixed weights; mirrored and wrapped by whole turns.
      {"whole texels, halves, blended", kTexTimesColour, 128, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, whole4, true, 6},
      {"whole texels, halves, one colour", kTexTimesColour, 64, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, whole2Flat, true, 2},
      {"whole texels, one tap, opaque", kTexTimesColour, 32, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, whole1, true, 4},
      {"whole texels, point, blended", kTexOnly, 32, 1, argb, kPoint, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, whole1, true, 2},
      {"whole texels, sixteenths", kTexTimesColour, 32, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, wholeOffset, true, 4},
      {"whole texels, sixteenths, opaque, no colour", kTexOnly, 32, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, wholeOffset, true, 2},
      {"whole texels, X8, clamp", kTexTimesColour, 64, 1, xrgb, kLinear, D3DTEXF_NONE, kClamp, src, inv, 0, all, false, false, whole2Inside, true, 4},
      {"whole texels, scissor", kTexTimesColour, 64, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, true, false, whole2, true, 6},
      {"whole-texel sprites of one colour, scissor", kTexTimesColour, 64, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, true, false, whole2OneColour, true, 3},
      {"whole-texel sprites of one colour, off-screen", kTexTimesColour, 64, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, whole2OneColour, true, 3},
      {"whole texels leaving a clamped texture", kTexTimesColour, 32, 1, argb, kLinear, D3DTEXF_NONE, kClamp, src, inv, 0, all, false, false, wholeOutside, true, 0},
      {"whole texels, alpha test", kTexTimesColour, 64, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0x80, all, false, false, whole2, true, 0},
      // Enough whole-texel pixels in one draw to make texel sums for the filter phase.
      {"many whole-texel sprites, halves", kTexTimesColour, 32, 1, argb, kLinear, D3DTEXF_NONE, kWrap, src, inv, 0, all, false, false, many2, true, 48, true},
      {"many whole-texel sprites, sixteenths, X8", kTexTimesColour, 16, 1, xrgb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, manyOffset, true, 48, true},
      {"w differs per vertex", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, perspective, false},
      {"shader it cannot translate", kTexPlusColour, 16, 1, argb, kLinear, D3DTEXF_NONE, kWrap, 0, 0, 0, all, false, false, magnified, false},
      // Every quad here falls between two levels: trilinear reads stay general.
      {"trilinear between levels", kTexTimesColour, 64, 4, argb, kLinear, D3DTEXF_LINEAR, kWrap, 0, 0, 0, all, false, false, minified, false},
      {"mirror addressing", kTexTimesColour, 16, 1, argb, kLinear, D3DTEXF_NONE, D3DTADDRESS_MIRROR, 0, 0, 0, all, false, false, magnified, false},
  };
}

class D3D9Span : public D3D9DeviceTest {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const std::vector<DWORD> code =
        d3d9Assemble("vs_2_0\ndcl_position v0\ndcl_texcoord v1\ndcl_color v2\nmov oPos, v0\nmov oT0, v1\nmov oD0, v2\n");
    ASSERT_EQ(device->CreateVertexShader(code.data(), &vs), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(Vertex) * 256, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &argbTarget, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &x8Target, nullptr), D3D_OK);
    target = argbTarget;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    device->SetRenderTarget(0, target);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
  }
  void TearDown() override {
    d3d9SetSpanPath(true);
    d3d9SetSpanVectors(true);
    d3d9SetWideVectors(true);
    device->EndScene();
    device->SetRenderTarget(0, nullptr);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetTexture(0, nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, vb, argbTarget, x8Target, query, ps, texture})
      if (o) o->Release();
    D3D9DeviceTest::TearDown();
  }

  void Use(const Scene& s) {
    if (ps) ps->Release();
    if (texture) texture->Release();
    ps = nullptr;
    texture = nullptr;
    const std::vector<DWORD> code = d3d9Assemble(s.ps);
    ASSERT_EQ(device->CreatePixelShader(code.data(), &ps), D3D_OK);
    device->SetPixelShader(ps);
    target = s.x8Target ? x8Target : argbTarget;
    device->SetRenderTarget(0, target);
    ASSERT_EQ(device->CreateTexture(s.texSize, s.texSize, s.levels, 0, s.texFormat, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    uint32_t seed = s.texSize * 31 + s.levels;
    for (UINT level = 0; level < s.levels; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(texture->LockRect(level, &lr, nullptr, 0), D3D_OK);
      const UINT size = s.texSize >> level;
      for (UINT y = 0; y < size; ++y)
        for (UINT x = 0; x < size; ++x)
          static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = s.patches ? Patch(x, y, seed) : Random(seed);
      texture->UnlockRect(level);
    }
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, s.mipFilter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, s.address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, s.address);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, s.srcBlend != 0);
    device->SetRenderState(D3DRS_SRCBLEND, s.srcBlend ? s.srcBlend : D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, s.destBlend ? s.destBlend : D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, s.srcBlendAlpha != 0);
    device->SetRenderState(D3DRS_SRCBLENDALPHA, s.srcBlendAlpha ? s.srcBlendAlpha : D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLENDALPHA, s.destBlendAlpha ? s.destBlendAlpha : D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, s.alphaRef != 0);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, s.alphaRef);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, s.writeMask);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, s.scissor);
    const RECT scissor = {11, 7, 71, 45};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SHADEMODE, s.flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
  }

  // Draws the scene over a fixed background; returns the image and the samples counted.
  std::vector<uint32_t> Draw(const Scene& s, DWORD* samples) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(target->LockRect(&lr, nullptr, 0), D3D_OK);
    uint32_t seed = 99;
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = Random(seed);
    target->UnlockRect();
    std::vector<Vertex> v;
    for (const Quad& q : s.quads) {
      const float cx = 0.5f * (q.x0 + q.x1), cy = 0.5f * (q.y0 + q.y1);
      const float cs = std::cos(q.angle), sn = std::sin(q.angle);
      Vertex corner[4];
      for (int i = 0; i < 4; ++i) {
        const float px = (i & 1 ? q.x1 : q.x0) - cx, py = (i & 2 ? q.y1 : q.y0) - cy;
        const float sx = cx + px * cs - py * sn - 0.5f, sy = cy + px * sn + py * cs - 0.5f;
        const float w = q.perspective ? 1.f + 0.6f * float(i) : 1.f;
        corner[i] = {(sx / kW * 2 - 1) * w, (1 - sy / kH * 2) * w, 0.5f * w, w,
                     i & 1 ? q.u1 : q.u0, i & 2 ? q.v1 : q.v0, q.c[i]};
      }
      for (int i : {0, 1, 2, 2, 1, 3}) v.push_back(corner[i]);
    }
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(0, UINT(v.size() * sizeof(Vertex)), &p, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
    vb->Unlock();
    query->Issue(D3DISSUE_BEGIN);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(v.size() / 3)), D3D_OK);
    query->Issue(D3DISSUE_END);
    EXPECT_EQ(query->GetData(samples, sizeof *samples, D3DGETDATA_FLUSH), S_OK);
    // The stored words as they are: an X8 target's top byte counts too.
    std::vector<uint32_t> out(size_t(kW) * kH);
    EXPECT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < kH; ++y)
      std::memcpy(&out[size_t(y) * kW], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch), 4 * kW);
    target->UnlockRect();
    return out;
  }

  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DSurface9* argbTarget = nullptr;
  IDirect3DSurface9* x8Target = nullptr;
  IDirect3DSurface9* target = nullptr;  // the scene's
  IDirect3DQuery9* query = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

TEST_F(D3D9Span, ScenesMatchTheGeneralPath) {
  for (const Scene& s : Scenes()) {
    SCOPED_TRACE(s.name);
    Use(s);
    d3d9SetSpanPath(false);
    DWORD generalSamples = 0, spanSamples = 0;
    const std::vector<uint32_t> general = Draw(s, &generalSamples);
    d3d9SetSpanPath(true);
    const uint32_t before = d3d9SpanTriangleCount(), wholeBefore = d3d9WholeTexelTriangleCount(),
                   sumsBefore = d3d9TexelSumTriangleCount();
    const std::vector<uint32_t> span = Draw(s, &spanSamples);
    const uint32_t drawn = d3d9SpanTriangleCount() - before;
    const uint32_t whole = d3d9WholeTexelTriangleCount() - wholeBefore;
    EXPECT_EQ(whole, s.whole);
    EXPECT_EQ(d3d9TexelSumTriangleCount() - sumsBefore > 0, s.sums);
    if (s.spans) {
      EXPECT_GT(drawn, 0u);
    } else {
      EXPECT_EQ(drawn, 0u);
    }
    EXPECT_EQ(spanSamples, generalSamples);
    ASSERT_EQ(span.size(), general.size());
    int worst = 0, differing = 0;
    for (size_t i = 0; i < span.size(); ++i)
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = std::abs(int((span[i] >> shift) & 255) - int((general[i] >> shift) & 255));
        worst = std::max(worst, d);
        differing += d > 1;
        if (d > 1 && differing <= 3)
          ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": span " << std::hex << span[i] << ", general "
                        << general[i];
      }
    EXPECT_LE(worst, 1);
  }
}

// Runs four pixels at a time must write exactly what one-pixel runs write.
// Sprites of odd widths leave partial groups; offsets put every filter phase
// in play; clamped quads read past the texture's edges; white vertices make
// the colour factor exactly one.
std::vector<Scene> VectorScenes() {
  std::vector<Quad> sprites, magnified, edges, white;
  for (uint32_t i = 0; i < 12; ++i) {
    const float x = float(i % 4) * 23.f + 0.37f * float(i % 3), y = float(i / 4) * 21.f + 0.21f * float(i % 5);
    const float w = float(5 + 3 * i % 17), h = float(4 + i % 13);
    const float du = 0.013f * float(i), dv = 0.029f * float(i % 7);
    sprites.push_back(Rect(x, y, x + w, y + h, du, dv, du + w / 32.f, dv + h / 32.f, 100 + i, false));
    magnified.push_back(Rect(x, y, x + w, y + h, du, dv, du + w / 96.f, dv + h / 80.f, 120 + i, false));
    edges.push_back(Rect(x, y, x + w, y + h, -0.3f + du, 0.8f - dv, 1.2f - du, -0.1f + dv, 140 + i, false));
  }
  // One texel a pixel, starting and ending past the texture's edges (size 16).
  std::vector<Quad> unit;
  for (uint32_t i = 0; i < 8; ++i) {
    const float x = float(i % 4) * 23.f + 0.25f * float(i % 3), y = float(i / 4) * 30.f + 0.5f;
    const float w = float(9 + 3 * i), lead = float(int(i % 5) - 3) + 0.25f * float(i % 4);
    unit.push_back(Rect(x, y, x + w, y + 9, lead / 16.f, 0.2f, (lead + w) / 16.f, 0.2f + 9.f / 16.f, 160 + i, false));
  }
  white = sprites;
  for (Quad& q : white)
    for (D3DCOLOR& c : q.c) c = 0xFFFFFFFFu;
  // Opaque vertices: the blend factors of an opaque texel are exactly one and zero.
  std::vector<Quad> opaque = sprites;
  for (Quad& q : opaque)
    for (D3DCOLOR& c : q.c) c |= 0xFF000000u;
  std::vector<Quad> translucent = sprites;
  for (size_t i = 0; i < translucent.size(); ++i)
    for (D3DCOLOR& c : translucent[i].c) c = D3DCOLOR(0x01000000u * uint32_t(i * 23 % 256)) | 0x80FF40u;
  // One colour a quad, alpha from clear to opaque (particles); the texture is not read.
  std::vector<Quad> flat = translucent;
  flat[0].c[0] = flat[0].c[1] = flat[0].c[2] = flat[0].c[3] = 0xFF0080FFu;
  flat[1].c[0] = flat[1].c[1] = flat[1].c[2] = flat[1].c[3] = 0x00FFFFFFu;
  // Texel centres on pixel centres, one texel a pixel, inside a texture of 32 (a pass copying its input).
  std::vector<Quad> aligned;
  for (uint32_t i = 0; i < 6; ++i) {
    const float x = float(i % 3) * 30.f + float(i), y = float(i / 3) * 30.f + 1.f, w = float(7 + 4 * i), h = float(5 + 3 * i);
    const float u = float(i * 2) / 32.f, v = float(i) / 32.f;
    aligned.push_back(Rect(x, y, x + w, y + h, u, v, u + w / 32.f, v + h / 32.f, 180 + i, false));
  }
  const DWORD src = D3DBLEND_SRCALPHA, inv = D3DBLEND_INVSRCALPHA, one = D3DBLEND_ONE, zero = D3DBLEND_ZERO;
  const D3DFORMAT argb = D3DFMT_A8R8G8B8, xrgb = D3DFMT_X8R8G8B8;
  const struct {
    const char* name;
    DWORD srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
  } blends[] = {{"opaque", 0, 0, 0, 0},
                {"additive", one, one, 0, 0},
                {"premultiplied", one, inv, 0, 0},
                {"separate alpha", src, inv, one, inv},
                {"separate alpha, kept", src, inv, zero, one},
                {"inverse source", inv, src, src, zero}};
  const struct {
    const char* name;
    const char* ps;
    const std::vector<Quad>* quads;
    UINT size;
    D3DFORMAT format;
    DWORD address;
    bool patches = false;
  } shapes[] = {{"sprites", kTexTimesColour, &sprites, 32, argb, kClamp},
                {"sprites, no colour", kTexOnly, &sprites, 32, argb, kWrap},
                {"sprites, X8", kTexTimesColour, &sprites, 16, xrgb, kWrap},
                {"white sprites", kTexTimesColour, &white, 64, argb, kClamp},
                {"translucent sprites", kColourTimesTex, &translucent, 32, argb, kClamp},
                {"magnified", kTexTimesColour, &magnified, 32, argb, kClamp},
                {"magnified, no colour, X8", kTexOnly, &magnified, 16, xrgb, kWrap},
                {"edges, clamp", kTexTimesColour, &edges, 16, argb, kClamp},
                {"unit steps over edges, clamp", kTexTimesColour, &unit, 16, argb, kClamp},
                {"unit steps over edges, wrap", kTexTimesColour, &unit, 16, argb, kWrap},
                {"edges, wrap", kTexTimesColour, &edges, 16, argb, kWrap},
                {"flat colours", kColourOnly, &flat, 16, argb, kClamp},
                {"aligned copies", kTexOnly, &aligned, 32, argb, kClamp},
                {"aligned copies, X8", kTexOnly, &aligned, 32, xrgb, kClamp},
                // Groups reading one texel: flat patches under every colour and blend.
                {"sprites on patches", kTexTimesColour, &sprites, 32, argb, kClamp, true},
                {"opaque sprites on patches", kTexTimesColour, &opaque, 32, argb, kClamp, true},
                {"white sprites on patches", kTexTimesColour, &white, 32, argb, kWrap, true},
                {"sprites on patches, no colour", kTexOnly, &sprites, 32, argb, kWrap, true},
                {"sprites on patches, X8", kTexTimesColour, &opaque, 32, xrgb, kClamp, true},
                {"unit steps on patches", kTexTimesColour, &unit, 16, argb, kClamp, true},
                {"unit steps on patches, wrap", kTexOnly, &unit, 16, argb, kWrap, true}};
  static std::deque<std::string> names;  // Scene holds a name's characters, not the string
  std::vector<Scene> out;
  for (const auto& b : blends)
    for (const auto& s : shapes) {
      names.push_back(std::string(s.name) + ", " + b.name);
      Scene scene{names.back().c_str(), s.ps, s.size, 1, s.format, kLinear, D3DTEXF_NONE, s.address, b.srcBlend, b.destBlend, 0,
                  0xF, false, false, *s.quads, true};
      scene.srcBlendAlpha = b.srcBlendAlpha;
      scene.destBlendAlpha = b.destBlendAlpha;
      scene.patches = s.patches;
      out.push_back(scene);
      // An X8 target takes alpha 255 whatever the blend makes of it.
      if (s.quads == &sprites || s.quads == &opaque || s.quads == &flat) {
        names.push_back(names.back() + ", X8 target");
        scene.name = names.back().c_str();
        scene.x8Target = true;
        out.push_back(scene);
      }
    }
  return out;
}

TEST_F(D3D9Span, VectorRunsWriteTheSameBitsAsOnePixelRuns) {
  std::vector<Scene> scenes = VectorScenes();
  const size_t extra = scenes.size();
  for (const Scene& s : Scenes()) scenes.push_back(s);
  for (size_t i = 0; i < scenes.size(); ++i) {
    const Scene& s = scenes[i];
    SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(i));
    Use(s);
    DWORD scalarSamples = 0, vectorSamples = 0;
    d3d9SetSpanVectors(false);
    const std::vector<uint32_t> scalar = Draw(s, &scalarSamples);
    d3d9SetSpanVectors(true);
    // The 128-bit runs, and the 256-bit ones where the processor has them.
    for (bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "256-bit" : "128-bit");
      d3d9SetWideVectors(wide);
      const uint32_t before = d3d9SpanVectorPixelCount(), oneBefore = d3d9SpanOneTexelGroupCount();
      const std::vector<uint32_t> vector = Draw(s, &vectorSamples);
      // Every blend of the table reaches the vector runs (the older scenes need not),
      // and every scene on patches draws groups from one texel.
      if (i < extra) {
        EXPECT_GT(d3d9SpanVectorPixelCount() - before, 100u);
      }
      EXPECT_EQ(d3d9SpanOneTexelGroupCount() - oneBefore > 10, s.patches);
      EXPECT_EQ(vectorSamples, scalarSamples);
      ASSERT_EQ(vector.size(), scalar.size());
      int differing = 0;
      for (size_t p = 0; p < vector.size(); ++p) {
        if (vector[p] != scalar[p] && ++differing <= 3)
          ADD_FAILURE() << "pixel " << p % kW << "," << p / kW << ": vector " << std::hex << vector[p] << ", scalar "
                        << scalar[p];
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(D3D9Span, TheTranslatorRecognisesProductsOfOneTextureAndOneColour) {
  const struct {
    const char* text;
    bool recognised, textured, coloured;
  } cases[] = {
      {kTexTimesColour, true, true, true},
      {kColourTimesTex, true, true, true},
      {kTexOnly, true, true, false},
      {kColourOnly, true, false, true},
      {kModel1, true, true, true},
      {kTexPlusColour, false, false, false},
      // Swizzles, modifiers, projection, a second colour output, constants.
      {"ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0.bgra\n", false, false, false},
      {"ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, -r0\n", false, false, false},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexldp r0, t0, s0\nmov oC0, r0\n", false, false, false},
      {"ps_2_0\ndcl v0\nmov oC0, v0\nmov oC1, v0\n", false, false, false},
      {"ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n", false, false, false},
      {"ps_2_0\ndcl v0\ndcl v1\nmul r0, v0, v1\nmov oC0, r0\n", false, false, false},
      {"ps_2_0\ndcl t0.xy\ndcl_cube s0\ntexld r0, t0, s0\nmov oC0, r0\n", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<DWORD> code = d3d9Assemble(c.text);
    sh::ShaderProgram program;
    ASSERT_TRUE(sh::ShaderDecode(reinterpret_cast<const uint32_t*>(code.data()), code.size() * 4, &program, nullptr));
    d3d9Combiner combiner;
    ASSERT_EQ(d3d9TranslateCombiner(program, &combiner), c.recognised);
    if (!c.recognised) continue;
    EXPECT_EQ(combiner.Textured(), c.textured);
    EXPECT_EQ(combiner.Coloured(), c.coloured);
  }
}

}  // namespace
