// Golden images of the draw path: every expected pixel is computed here from
// the geometry and the rules (top-left fill, pixel centres on whole
// coordinates, filters, mip levels, blending, depth and stencil).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Resource.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

struct Vertex {
  float x, y, z, w;  // clip space
  float u, v, s, t;  // texcoord0
  D3DCOLOR colour;
};

class D3D9RasterBase : public D3D9DeviceTest {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    if (!device) return;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 32, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    vs = VertexShader(
        "vs_2_0\n dcl_position v0\n dcl_texcoord v1\n dcl_color v2\n mov oPos, v0\n mov oT0, v1\n mov oD0, v2\n");
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(Vertex) * 4096, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
  }
  void TearDown() override {
    if (!device) return D3D9DeviceTest::TearDown();
    device->EndScene();
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    for (DWORD i = 0; i < 4; ++i) device->SetTexture(i, nullptr);
    for (IUnknown* o : owned) o->Release();
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, vb}) o->Release();
    D3D9DeviceTest::TearDown();
  }

  IDirect3DVertexShader9* VertexShader(const std::string& text) {
    const std::vector<DWORD> code = d3d9Assemble(text);
    IDirect3DVertexShader9* s = nullptr;
    EXPECT_EQ(device->CreateVertexShader(code.data(), &s), D3D_OK);
    return s;
  }
  // A pixel shader the test keeps until it ends, bound at once.
  void UsePixelShader(const std::string& text) {
    const std::vector<DWORD> code = d3d9Assemble(text);
    IDirect3DPixelShader9* s = nullptr;
    ASSERT_EQ(device->CreatePixelShader(code.data(), &s), D3D_OK);
    owned.push_back(s);
    device->SetPixelShader(s);
  }
  IDirect3DTexture9* Texture(UINT w, UINT h, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    owned.push_back(t);
    return t;
  }
  // Level 0 of a new render-target texture; both stay until the test ends.
  IDirect3DSurface9* TargetSurface(UINT w, UINT h, D3DFORMAT format, IDirect3DTexture9** texture = nullptr) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    owned.push_back(t);
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(0, &surface), D3D_OK);
    if (surface) owned.push_back(surface);
    if (texture) *texture = t;
    return surface;
  }
  void FillLevel(IDirect3DTexture9* t, UINT level, const std::vector<uint32_t>& argb) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(level, &s), D3D_OK);
    FillARGB(s, argb);
    s->Release();
  }

  // A vertex at pixel position (px, py) of a target of width x height.
  static Vertex At(float px, float py, float u = 0, float v = 0, D3DCOLOR c = 0xFFFFFFFF, float z = 0.5f,
                   UINT width = 64, UINT height = 32) {
    return {px / float(width) * 2.f - 1.f, 1.f - py / float(height) * 2.f, z, 1.f, u, v, 0.f, 1.f, c};
  }
  void Draw(D3DPRIMITIVETYPE type, const std::vector<Vertex>& v, UINT primitives) {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, UINT(v.size() * sizeof(Vertex)), &p, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
    vb->Unlock();
    ASSERT_EQ(device->DrawPrimitive(type, 0, primitives), D3D_OK);
  }
  // A rectangle of two triangles from pixel (x0, y0) to (x1, y1), texture (u0, v0) to (u1, v1).
  void Rect(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1,
            D3DCOLOR c = 0xFFFFFFFF, float z = 0.5f) {
    Draw(D3DPT_TRIANGLESTRIP, {At(x0, y0, u0, v0, c, z), At(x1, y0, u1, v0, c, z), At(x0, y1, u0, v1, c, z),
                               At(x1, y1, u1, v1, c, z)},
         2);
  }
  // The state the post-processing tests draw with: samplers 0 and 1 clamped
  // without mips, sampler 0 filtered by `filter0` and 1 linearly, blending
  // by source alpha where asked, and a new w x h target bound; returns it.
  d3d9Surface* PostPassTarget(DWORD filter0, bool blending, UINT w, UINT h, D3DFORMAT format) {
    for (DWORD i = 0; i < 2; ++i) {
      const DWORD filter = i == 0 ? filter0 : D3DTEXF_LINEAR;
      device->SetSamplerState(i, D3DSAMP_MINFILTER, filter);
      device->SetSamplerState(i, D3DSAMP_MAGFILTER, filter);
      device->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      device->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, blending);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    IDirect3DSurface9* rt = TargetSurface(w, h, format);
    if (!rt) return nullptr;
    device->SetRenderTarget(0, rt);
    return d3d9AsSurface(rt);
  }
  std::vector<uint32_t> Frame() {
    IDirect3DSurface9* bb = BackBuffer();
    std::vector<uint32_t> out = ReadARGB(bb);
    bb->Release();
    return out;
  }

  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  std::vector<IUnknown*> owned;
};

// The cases whose pictures follow from Direct3D's rules alone run on both
// devices and must give the same pixels; those that reach into the software
// device's internals stay with it.
class D3D9Raster : public D3D9RasterBase {};
class D3D9Draws : public D3D9BothDevices<D3D9RasterBase> {};
D3D9_ON_BOTH_DEVICES(D3D9Draws);

constexpr uint32_t kBlack = 0xFF000000;

DWORD FloatState(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

uint8_t Channel(uint32_t argb, int shift) { return uint8_t(argb >> shift); }

// ---- coverage ----------------------------------------------------------------------------------

TEST_P(D3D9Draws, TheClearQuadFillsExactlyTheViewport) {
  // The device layer's drawn clear: its shaders, a float2 declaration, the strip
  // (-1,-1) (-1,1) (1,-1) (1,1) and the colour in c0.
  const std::string vsText = "vs_1_1\t\t\t\t\ndcl_position v0\t\nmov oPos, v0\t\t\n";
  const std::string psText = "ps_2_0\t\t\t\nmov oC0, c0\t\n";
  IDirect3DVertexShader9* clearVs = VertexShader(vsText);
  UsePixelShader(psText);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* clearDecl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &clearDecl), D3D_OK);
  IDirect3DVertexBuffer9* quad = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_MANAGED, &quad, nullptr), D3D_OK);
  void* p = nullptr;
  quad->Lock(0, 0, &p, 0);
  const uint32_t black = 0xFF000000;
  const float corners[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
  std::memcpy(p, &black, 4);
  std::memcpy(static_cast<uint8_t*>(p) + 4, corners, sizeof corners);
  quad->Unlock();
  device->SetVertexShader(clearVs);
  device->SetVertexDeclaration(clearDecl);
  device->SetStreamSource(0, quad, 4, 8);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  const float colour[4] = {1.f, 0.5f, 0.25f, 1.f};
  device->SetPixelShaderConstantF(0, colour, 1);

  for (const D3DVIEWPORT9& vp : {D3DVIEWPORT9{0, 0, 64, 32, 0, 1}, D3DVIEWPORT9{5, 3, 17, 9, 0, 1}}) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    device->SetViewport(&vp);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    const D3DVIEWPORT9 full = {0, 0, 64, 32, 0, 1};
    device->SetViewport(&full);
    const std::vector<uint32_t> f = Frame();
    for (UINT y = 0; y < 32; ++y)
      for (UINT x = 0; x < 64; ++x) {
        const bool inside = x >= vp.X && x < vp.X + vp.Width && y >= vp.Y && y < vp.Y + vp.Height;
        ASSERT_EQ(f[y * 64 + x], inside ? 0xFFFF8040u : kBlack) << x << "," << y << " viewport " << vp.X;
      }
  }
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  for (IUnknown* o : std::initializer_list<IUnknown*>{clearVs, clearDecl, quad}) o->Release();
}

TEST_P(D3D9Draws, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // Additive blending of 0x40 per triangle: a pixel drawn twice would read 0x80.
  UsePixelShader("ps_2_0\n def c0, 0.25098039, 0.25098039, 0.25098039, 1\n mov oC0, c0\n");
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  // A quad with a diagonal and edges through pixel centres, and a fan around a
  // centre that lies on a pixel centre.
  const float cx = 40, cy = 16;
  std::vector<Vertex> fan = {At(cx, cy)};
  const float ring[][2] = {{30, 6}, {50, 8}, {52.5f, 20.25f}, {41, 29}, {29.75f, 24}, {30, 6}};
  for (const auto& r : ring) fan.push_back(At(r[0], r[1]));
  Draw(D3DPT_TRIANGLEFAN, fan, 5);
  Draw(D3DPT_TRIANGLELIST, {At(2, 2), At(20, 2), At(2, 20), At(20, 2), At(20, 20), At(2, 20)}, 2);
  const std::vector<uint32_t> f = Frame();
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 64; ++x) ASSERT_LE(Channel(f[y * 64 + x], 0), 0x40) << x << "," << y;
  // The square covers pixel centres 2..19 in both directions: left and top edges in, right and bottom out.
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 24; ++x) {
      const bool inside = x >= 2 && x < 20 && y >= 2 && y < 20;
      ASSERT_EQ(f[y * 64 + x], inside ? 0xFF404040u : kBlack) << x << "," << y;
    }
  // The fan's centre pixel belongs to exactly one of its triangles.
  EXPECT_EQ(f[16 * 64 + 40], 0xFF404040u);
}

// ---- texturing ---------------------------------------------------------------------------------

TEST_P(D3D9Draws, PointAndLinearFilteringReadTheTexelsTheyShould) {
  // A 4x4 texture with a distinct red value per texel, stretched over 16x16 pixels.
  IDirect3DTexture9* tex = Texture(4, 4, 1, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels(16);
  for (UINT i = 0; i < 16; ++i) texels[i] = 0xFF000000 | ((i * 16) << 16) | (i * 8);
  FillLevel(tex, 0, texels);
  device->SetTexture(0, tex);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // The kit's half-pixel shift puts texel centres on pixel centres.
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    Rect(-0.5f, -0.5f, 15.5f, 15.5f);
    const std::vector<uint32_t> f = Frame();
    for (UINT y = 0; y < 16; ++y)
      for (UINT x = 0; x < 16; ++x) {
        // Pixel centre (x, y) maps to texture coordinate (x + 0.5) / 16.
        const float tu = (float(x) + 0.5f) / 16.f * 4.f, tv = (float(y) + 0.5f) / 16.f * 4.f;
        float red, blue;
        if (filter == D3DTEXF_POINT) {
          const UINT i = UINT(tv) * 4 + UINT(tu);
          red = float(i * 16);
          blue = float(i * 8);
        } else {
          const float fu = tu - 0.5f, fv = tv - 0.5f;
          const int x0 = int(std::floor(fu)), y0 = int(std::floor(fv));
          const float a = fu - float(x0), b = fv - float(y0);
          red = blue = 0;
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
              const int tx = std::clamp(x0 + i, 0, 3), ty = std::clamp(y0 + j, 0, 3);
              const float weight = (i ? a : 1 - a) * (j ? b : 1 - b);
              red += weight * float((ty * 4 + tx) * 16);
              blue += weight * float((ty * 4 + tx) * 8);
            }
        }
        const uint32_t px = f[y * 64 + x];
        ASSERT_NEAR(Channel(px, 16), red, 1.0) << "filter " << filter << " at " << x << "," << y;
        ASSERT_NEAR(Channel(px, 0), blue, 1.0) << "filter " << filter << " at " << x << "," << y;
      }
  }
}

TEST_P(D3D9Draws, AddressModesAndBorderColour) {
  // A 2x1 texture: texel 0 red, texel 1 green; coordinates -2..2 over 16 pixels, point filtered.
  IDirect3DTexture9* tex = Texture(2, 1, 1, D3DFMT_A8R8G8B8);
  FillLevel(tex, 0, {0xFFFF0000, 0xFF00FF00});
  device->SetTexture(0, tex);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FF);
  const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  struct Case {
    DWORD mode;
    uint32_t expect[16];  // pixel x covers u = -2 + (x + 0.5) / 4, texel floor(2u)
  };
  const Case cases[] = {
      {D3DTADDRESS_WRAP, {R, R, G, G, R, R, G, G, R, R, G, G, R, R, G, G}},
      {D3DTADDRESS_MIRROR, {R, R, G, G, G, G, R, R, R, R, G, G, G, G, R, R}},
      {D3DTADDRESS_CLAMP, {R, R, R, R, R, R, R, R, R, R, G, G, G, G, G, G}},
      {D3DTADDRESS_BORDER, {B, B, B, B, B, B, B, B, R, R, G, G, B, B, B, B}},
      {D3DTADDRESS_MIRRORONCE, {G, G, G, G, G, G, R, R, R, R, G, G, G, G, G, G}},
  };
  for (const Case& c : cases) {
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    Rect(-0.5f, -0.5f, 15.5f, 0.5f, -2.f, 0.5f, 2.f, 0.5f);
    const std::vector<uint32_t> f = Frame();
    for (UINT x = 0; x < 16; ++x) EXPECT_EQ(f[x], c.expect[x]) << "mode " << c.mode << " pixel " << x;
  }
}

TEST_P(D3D9Draws, MipLevelsFollowTheMinification) {
  // A 32x32 checkerboard whose levels carry their own colour in blue; drawn at
  // 16x16, 8x8 and 4x4 pixels the levels read are 1, 2 and 3 (point mip filter),
  // and the bias and the most detailed level shift them.
  IDirect3DTexture9* tex = Texture(32, 32, 0, D3DFMT_A8R8G8B8);
  ASSERT_EQ(tex->GetLevelCount(), 6u);
  for (UINT level = 0; level < 6; ++level) {
    const UINT size = 32 >> level;
    std::vector<uint32_t> texels(size * size);
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) texels[y * size + x] = 0xFF000000 | (((x ^ y) & 1) ? 0xFF0000 : 0) | (level * 40);
    FillLevel(tex, level, texels);
  }
  device->SetTexture(0, tex);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  struct Case {
    float size;
    float bias;
    DWORD maxMipLevel;
    UINT level;
  };
  for (const Case& c : {Case{32, 0, 0, 0}, Case{16, 0, 0, 1}, Case{8, 0, 0, 2}, Case{4, 0, 0, 3}, Case{16, 1.f, 0, 2},
                        Case{16, 0, 3, 3}, Case{64, 0, 2, 2}}) {
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatState(c.bias));
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxMipLevel);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    Rect(-0.5f, -0.5f, c.size - 0.5f, std::min(c.size, 32.f) - 0.5f, 0, 0, 1, std::min(c.size, 32.f) / c.size);
    const std::vector<uint32_t> f = Frame();
    EXPECT_EQ(Channel(f[0], 0), c.level * 40) << "size " << c.size;
    EXPECT_EQ(Channel(f[1 * 64 + 1], 0), c.level * 40) << "size " << c.size;
  }
  // Linear mip filtering halfway between levels 1 and 2 (a 45% minification) mixes their colours.
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  const float zero = 0;
  device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatState(zero));
  const float size = 32.f / std::pow(2.f, 1.5f);
  Rect(-0.5f, -0.5f, size - 0.5f, size - 0.5f);
  EXPECT_NEAR(Channel(Frame()[0], 0), 60, 1);
}

TEST_P(D3D9Draws, CubeMapsPickTheFaceOfTheDirection) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  owned.push_back(cube);
  for (UINT face = 0; face < 6; ++face) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &s), D3D_OK);
    // Texel (x, y) of face f: red = f * 40, green = x * 100 + 50, blue = y * 100 + 50.
    std::vector<uint32_t> t(4);
    for (UINT i = 0; i < 4; ++i) t[i] = 0xFF000000 | ((face * 40) << 16) | (((i & 1) * 100 + 50) << 8) | ((i >> 1) * 100 + 50);
    FillARGB(s, t);
    s->Release();
  }
  device->SetTexture(0, cube);
  UsePixelShader("ps_2_0\n dcl t0.xyz\n dcl_cube s0\n texld r0, t0, s0\n mov oC0, r0\n");
  struct Case {
    float dir[3];
    UINT face, x, y;
  };
  // Faces +x -x +y -y +z -z; the face coordinates of each major axis.
  const Case cases[] = {{{1, 0.5f, 0.5f}, 0, 0, 0},    {{-1, 0.5f, 0.5f}, 1, 1, 0},  {{0.5f, 1, 0.5f}, 2, 1, 1},
                        {{0.5f, -1, 0.5f}, 3, 1, 0},   {{0.5f, 0.5f, 1}, 4, 1, 0},   {{0.5f, -0.5f, -1}, 5, 0, 1}};
  for (const Case& c : cases) {
    Vertex v[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = At(float(i & 1) * 2 - 0.5f, float(i >> 1) * 2 - 0.5f);
      v[i].u = c.dir[0];
      v[i].v = c.dir[1];
      v[i].s = c.dir[2];
    }
    Draw(D3DPT_TRIANGLESTRIP, {v[0], v[1], v[2], v[3]}, 2);
    const uint32_t px = Frame()[0];
    EXPECT_EQ(Channel(px, 16), c.face * 40) << "face " << c.face;
    EXPECT_EQ(Channel(px, 8), c.x * 100 + 50) << "face " << c.face;
    EXPECT_EQ(Channel(px, 0), c.y * 100 + 50) << "face " << c.face;
  }
}

TEST_P(D3D9Draws, CompressedTexturesDecodeThroughTheirBlocks) {
  // A DXT1 texture written through the surface stand-in: two colours exactly.
  IDirect3DTexture9* tex = Texture(4, 4, 1, D3DFMT_DXT1);
  std::vector<uint32_t> texels(16);
  for (UINT i = 0; i < 16; ++i) texels[i] = (i & 1) ? 0xFFFF0000 : 0xFF0000FF;
  // Colour 0 red, colour 1 blue (four-colour mode); even texels take index 1.
  const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x11, 0x11, 0x11, 0x11};
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  std::memcpy(lr.pBits, block, 8);
  tex->UnlockRect(0);
  device->SetTexture(0, tex);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  Rect(-0.5f, -0.5f, 3.5f, 3.5f);
  const std::vector<uint32_t> f = Frame();
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(f[y * 64 + x], texels[y * 4 + x]) << x << "," << y;
}

// ---- output merger -----------------------------------------------------------------------------

TEST_P(D3D9Draws, AlphaBlendingAndAlphaTest) {
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2040C0, 1.f, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Rect(-0.5f, -0.5f, 3.5f, 0.5f, 0, 0, 1, 1, 0x80FF0000);  // half-transparent red
  // Separate alpha: colour adds, alpha keeps the destination's.
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
  Rect(3.5f, -0.5f, 7.5f, 0.5f, 0, 0, 1, 1, 0x10101010);
  // Reverse subtract with the blend factor.
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
  device->SetRenderState(D3DRS_BLENDFACTOR, 0x80808080);
  Rect(7.5f, -0.5f, 11.5f, 0.5f, 0, 0, 1, 1, 0x40404040);
  device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Alpha test: only alpha >= 0x80 passes.
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device->SetRenderState(D3DRS_ALPHAREF, 0x80);
  Rect(11.5f, -0.5f, 12.5f, 0.5f, 0, 0, 1, 1, 0x7FFFFFFF);
  Rect(12.5f, -0.5f, 13.5f, 0.5f, 0, 0, 1, 1, 0x80FFFFFF);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // Write masks: only green.
  device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  Rect(13.5f, -0.5f, 14.5f, 0.5f, 0, 0, 1, 1, 0xFFFFFFFF);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);

  const std::vector<uint32_t> f = Frame();
  auto mix = [](int s, int d, int a) { return int(std::lround(s * a / 255.0 + d * (1 - a / 255.0))); };
  const uint32_t blended = 0xFF000000u | (uint32_t(mix(255, 0x20, 0x80)) << 16) | (uint32_t(mix(0, 0x40, 0x80)) << 8) |
                           uint32_t(mix(0, 0xC0, 0x80));
  // Destination alpha: 0x80 * 0x80/255 + 0xFF * (1 - 0x80/255).
  EXPECT_NEAR(int(f[0] >> 24), mix(0x80, 0xFF, 0x80), 1);
  EXPECT_EQ(f[0] & 0xFFFFFF, blended & 0xFFFFFF);
  // The others land on the clear colour (0x20, 0x40, 0xC0, 0xFF).
  EXPECT_EQ(f[4], 0xFF3050D0u);
  // dest * 1 - src * 0x80/255 per channel
  EXPECT_EQ(Channel(f[8], 16), 0);
  EXPECT_EQ(Channel(f[8], 8), std::lround(0x40 - 0x40 * (0x80 / 255.0)));
  EXPECT_EQ(Channel(f[8], 0), std::lround(0xC0 - 0x40 * (0x80 / 255.0)));
  EXPECT_EQ(f[12], 0xFF2040C0u);  // alpha 0x7F failed the test
  EXPECT_EQ(f[13], 0x80FFFFFFu);  // 0x80 passed
  EXPECT_EQ(f[14], 0xFF20FFC0u);  // only green written
}

// Depth buffers do not lock: the stored values are read through the software
// device's seam, and on both devices through draws the tests let through.
TEST_P(D3D9Draws, DepthAndTwoSidedStencil) {
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  owned.push_back(ds);
  device->SetDepthStencilSurface(ds);
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kBlack, 1.f, 0);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  // A far red rectangle, then a near green one over its right half, then a blue one
  // between them that only shows where green is absent.
  Rect(-0.5f, -0.5f, 15.5f, 3.5f, 0, 0, 1, 1, 0xFFFF0000, 0.75f);
  Rect(7.5f, -0.5f, 15.5f, 3.5f, 0, 0, 1, 1, 0xFF00FF00, 0.25f);
  Rect(-0.5f, -0.5f, 15.5f, 3.5f, 0, 0, 1, 1, 0xFF0000FF, 0.5f);
  std::vector<uint32_t> f = Frame();
  EXPECT_EQ(f[3], 0xFF0000FFu);
  EXPECT_EQ(f[12], 0xFF00FF00u);
  float depth = 0;
  uint8_t stencil = 0;
  if (!OnOpenGL()) {
    ASSERT_TRUE(d3d9ReadDepthStencil(ds, 3, 0, &depth, &stencil));
    EXPECT_NEAR(depth, 0.5f, 1e-6);
  }
  // Depth bias moves a coplanar draw behind: LESS fails at equal depth + bias.
  const float bias = 0.01f;
  device->SetRenderState(D3DRS_DEPTHBIAS, FloatState(bias));
  Rect(-0.5f, -0.5f, 15.5f, 3.5f, 0, 0, 1, 1, 0xFFFFFFFF, 0.49f);
  EXPECT_EQ(Frame()[3], 0xFF0000FFu);
  device->SetRenderState(D3DRS_DEPTHBIAS, 0);

  // Two-sided stencil: clockwise triangles increment, counter-clockwise ones
  // replace with the reference; then only pixels equal to 1 are drawn.
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_STENCILREF, 7);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  // Pixel row 8: columns 0-3 clockwise twice, 4-7 counter-clockwise once.
  for (int i = 0; i < 2; ++i)
    Draw(D3DPT_TRIANGLELIST, {At(-0.5f, 7.5f), At(3.5f, 7.5f), At(-0.5f, 8.5f), At(3.5f, 7.5f), At(3.5f, 8.5f), At(-0.5f, 8.5f)}, 2);
  Draw(D3DPT_TRIANGLELIST, {At(3.5f, 7.5f), At(3.5f, 8.5f), At(7.5f, 7.5f), At(7.5f, 7.5f), At(3.5f, 8.5f), At(7.5f, 8.5f)}, 2);
  if (!OnOpenGL()) {
    ASSERT_TRUE(d3d9ReadDepthStencil(ds, 1, 8, &depth, &stencil));
    EXPECT_EQ(stencil, 2);
    ASSERT_TRUE(d3d9ReadDepthStencil(ds, 5, 8, &depth, &stencil));
    EXPECT_EQ(stencil, 7);
  }
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  // Stencil 2 (twice incremented) on columns 0-3, 7 (replaced) on 4-7, 0 beyond.
  const struct {
    DWORD ref;
    UINT from, to;
  } kept[] = {{2, 0, 4}, {7, 4, 8}, {0, 8, 10}};
  for (const auto& k : kept) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    device->SetRenderState(D3DRS_STENCILREF, k.ref);
    Rect(-0.5f, 7.5f, 9.5f, 8.5f, 0, 0, 1, 1, 0xFFFFFFFF);
    f = Frame();
    for (UINT x = 0; x < 10; ++x)
      EXPECT_EQ(f[8 * 64 + x], x >= k.from && x < k.to ? 0xFFFFFFFFu : kBlack) << "stencil " << k.ref << ", " << x;
  }
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetDepthStencilSurface(nullptr);
}

TEST_P(D3D9Draws, OcclusionQueriesCountThePixelsThatPass) {
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  IDirect3DQuery9* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  owned.push_back(q);
  q->Issue(D3DISSUE_BEGIN);
  Rect(-0.5f, -0.5f, 9.5f, 4.5f);                   // 10 x 5
  Draw(D3DPT_TRIANGLELIST, {At(20, 20.1f), At(30, 20.1f), At(20, 20.3f)}, 1);  // no pixel centre inside
  q->Issue(D3DISSUE_END);
  DWORD pixels = 0;
  ASSERT_EQ(d3d9WaitForData(q, &pixels, sizeof pixels), D3D_OK);
  EXPECT_EQ(pixels, 50u);
}

TEST_P(D3D9Draws, FourTargetsTakeTheirOwnOutputsAndMasks) {
  IDirect3DSurface9* rts[3];
  const D3DFORMAT formats[3] = {D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_A8R8G8B8};
  for (int i = 0; i < 3; ++i) {
    rts[i] = d3d9MakeTarget(device, 64, 32, formats[i]);
    owned.push_back(rts[i]);
    device->SetRenderTarget(DWORD(i + 1), rts[i]);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  }
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  UsePixelShader(
      "ps_2_0\n def c0, 1, 0, 0, 1\n def c1, 2.5, -1, 0.5, 4\n def c2, 123.25, 0, 0, 0\n def c3, 0, 0, 1, 1\n"
      " mov oC0, c0\n mov oC1, c1\n mov oC2, c2\n mov oC3, c3\n");
  device->SetRenderState(D3DRS_COLORWRITEENABLE3, D3DCOLORWRITEENABLE_BLUE);
  Rect(-0.5f, -0.5f, 1.5f, 1.5f);
  EXPECT_EQ(Frame()[0], 0xFFFF0000u);
  std::vector<d3d9Colour> c = ReadColours(rts[0]);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].r, 2.5f);  // float targets keep values outside 0..1
  EXPECT_EQ(c[0].g, -1.f);
  EXPECT_EQ(c[0].a, 4.f);
  c = ReadColours(rts[1]);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[65].r, 123.25f);
  EXPECT_EQ(c[2].r, 0.f);  // outside the rectangle
  EXPECT_EQ(ReadARGB(rts[2])[0], 0x000000FFu);  // only blue written
  for (DWORD i = 1; i < 4; ++i) device->SetRenderTarget(i, nullptr);
}

TEST_P(D3D9Draws, SrgbReadAndWriteRoundTrip) {
  // Every 8-bit sRGB value read as linear and written back as sRGB comes back unchanged;
  // the value in between is linear.
  IDirect3DTexture9* tex = Texture(256, 1, 1, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels(256);
  for (UINT i = 0; i < 256; ++i) texels[i] = 0xFF000000 | (i << 16) | (i << 8) | i;
  FillLevel(tex, 0, texels);
  IDirect3DSurface9* rt = d3d9MakeTarget(device, 256, 1, D3DFMT_A8R8G8B8);
  IDirect3DSurface9* linear = d3d9MakeTarget(device, 256, 1, D3DFMT_A16B16G16R16F);
  owned.push_back(rt);
  owned.push_back(linear);
  device->SetRenderTarget(0, rt);
  device->SetRenderTarget(1, linear);
  device->SetTexture(0, tex);
  device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
  device->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n mov oC1, r0\n");
  Draw(D3DPT_TRIANGLESTRIP,
       {At(-0.5f, -0.5f, 0, 0, 0, 0.5f, 256, 1), At(255.5f, -0.5f, 1, 0, 0, 0.5f, 256, 1),
        At(-0.5f, 0.5f, 0, 1, 0, 0.5f, 256, 1), At(255.5f, 0.5f, 1, 1, 0, 0.5f, 256, 1)},
       2);
  EXPECT_EQ(ReadARGB(rt), texels);
  const std::vector<d3d9Colour> c = ReadColours(linear);
  ASSERT_EQ(c.size(), 256u);
  for (UINT i : {0u, 10u, 128u, 200u, 255u}) {
    const double s = i / 255.0;
    const double expect = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(c[i].r, expect, 2e-3) << i;
  }
  device->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
  device->SetRenderTarget(1, nullptr);
  IDirect3DSurface9* bb = BackBuffer();
  device->SetRenderTarget(0, bb);
  bb->Release();
}

TEST_P(D3D9Draws, ClippingAndPerspectiveCorrectInterpolation) {
  // A floor rectangle receding in depth: w grows from 1 to 4 along the rows, and
  // a triangle crossing the near plane is clipped, not dropped.
  UsePixelShader("ps_2_0\n dcl t0.xy\n mov r0, t0.x\n mov oC0, r0\n");
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  // Screen x from -0.5 to 63.5 at both ends; u = 0 at the left, 1 at the right,
  // with w 1 on the left edge and 4 on the right edge.
  auto vertex = [](float sx, float sy, float w, float u) {
    Vertex v = At(sx, sy, u, 0);
    v.x *= w;
    v.y *= w;
    v.z = 0.5f * w;
    v.w = w;
    return v;
  };
  Draw(D3DPT_TRIANGLESTRIP,
       {vertex(-0.5f, -0.5f, 1, 0), vertex(63.5f, -0.5f, 4, 1), vertex(-0.5f, 1.5f, 1, 0), vertex(63.5f, 1.5f, 4, 1)}, 2);
  const std::vector<uint32_t> f = Frame();
  for (UINT x = 0; x < 64; x += 9) {
    const double t = (x + 0.5) / 64.0;  // screen-space fraction
    const double u = (t / 4) / ((1 - t) / 1 + t / 4);
    EXPECT_NEAR(Channel(f[x], 16), u * 255, 1.01) << x;
  }
  // Near-plane clipping: a triangle with one vertex behind the eye still draws its visible part.
  Vertex a = At(10, 10), b = At(20, 10), c = At(15, 30);
  c.z = -1.f;  // in front of the near plane: clip z < 0
  Draw(D3DPT_TRIANGLELIST, {a, b, c}, 1);
  const std::vector<uint32_t> g = Frame();
  EXPECT_NE(g[12 * 64 + 15], kBlack);
  EXPECT_EQ(g[28 * 64 + 15], kBlack);
}

// Every pixel of a perspective triangle over an odd-sized target, with and
// without a scissor box that starts and ends inside quads, gets its
// perspective-correct u and v; pixels outside the box keep what was there.
TEST_F(D3D9Raster, EveryPixelGetsItsPerspectiveCorrectValue) {
  constexpr UINT kW = 45, kH = 23;
  IDirect3DSurface9* rt = TargetSurface(kW, kH, D3DFMT_R32F);
  ASSERT_NE(rt, nullptr);
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  d3d9Surface* bits = d3d9AsSurface(rt);
  ASSERT_NE(bits, nullptr);
  device->SetRenderTarget(0, rt);
  // Screen positions, w and (u, v) of a triangle larger than the target.
  const double px[3] = {-6.5, 100.25, -3.75}, py[3] = {-4.25, -3.5, 60.5}, pw[3] = {1.0, 3.5, 2.0};
  const float pu[3] = {0.1f, 0.9f, 0.4f}, pv[3] = {0.2f, 0.35f, 0.95f};
  std::vector<Vertex> tri;
  for (int i = 0; i < 3; ++i) {
    Vertex v = At(float(px[i]), float(py[i]), pu[i], pv[i], 0xFFFFFFFF, 0.5f, kW, kH);
    const float w = float(pw[i]);
    v.x *= w, v.y *= w, v.z *= w, v.w = w;
    tri.push_back(v);
  }
  auto expected = [&](int x, int y, const float* attr) {
    const double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    const double l1 = ((x - px[0]) * (py[2] - py[0]) - (y - py[0]) * (px[2] - px[0])) / area;
    const double l2 = ((px[1] - px[0]) * (y - py[0]) - (py[1] - py[0]) * (x - px[0])) / area;
    const double l[3] = {1 - l1 - l2, l1, l2};
    double num = 0, den = 0;
    for (int i = 0; i < 3; ++i) num += l[i] * attr[i] / pw[i], den += l[i] / pw[i];
    return num / den;
  };
  const RECT box = {3, 5, 41, 20};
  const float sentinel = -7.f;
  for (const bool scissor : {false, true})
    for (const bool shortcuts : {false, true})
      for (const int component : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "scissor " << scissor << ", rows " << shortcuts << ", component "
                                          << component);
        d3d9SetPixelShortcuts(shortcuts);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
        device->SetScissorRect(&box);
        UsePixelShader(component ? "ps_2_0\n dcl t0.xy\n mov r0, t0.y\n mov oC0, r0\n"
                                 : "ps_2_0\n dcl t0.xy\n mov r0, t0.x\n mov oC0, r0\n");
        for (UINT y = 0; y < kH; ++y)
          for (UINT x = 0; x < kW; ++x) std::memcpy(bits->Bits() + y * bits->Pitch() + 4 * x, &sentinel, 4);
        Draw(D3DPT_TRIANGLELIST, tri, 1);
        for (int y = 0; y < int(kH); ++y)
          for (int x = 0; x < int(kW); ++x) {
            float got;
            std::memcpy(&got, bits->Bits() + y * bits->Pitch() + 4 * x, 4);
            const bool inside = !scissor || (x >= box.left && x < box.right && y >= box.top && y < box.bottom);
            if (!inside)
              ASSERT_EQ(got, sentinel) << x << "," << y;
            else
              ASSERT_NEAR(got, expected(x, y, component ? pv : pu), 2e-5) << x << "," << y;
          }
      }
  d3d9SetPixelShortcuts(true);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  device->SetRenderTarget(0, back);
}

// ---- vertex fetch and primitives ---------------------------------------------------------------

// The OpenGL device reads a DEC3N element's w from its two top bits where
// Direct3D gives 1: this case stays with the software device until it is mended.
TEST_F(D3D9Raster, PackedElementsIndicesAndInstancesReachTheShader) {
  // Stream 0: a per-vertex SHORT2N corner offset and a FLOAT16_2 pair; stream 1: a
  // per-instance UBYTE4N colour and a DEC3N value. The vertex shader places each
  // instance's quad by its instance colour and writes colour = (ubyte4n.rgb, dec3n.x).
  struct Corner {
    int16_t x, y;
    uint16_t hx, hy;
  };
  struct Instance {
    uint8_t rgba[4];
    uint32_t dec;
  };
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_SHORT2N, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 4, D3DDECLTYPE_FLOAT16_2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {1, 0, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0},
                                        {1, 4, D3DDECLTYPE_DEC3N, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* packed = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &packed), D3D_OK);
  // Pixel (px, py) of the 64x32 target from corner c (0..1 of a 2x2 pixel cell)
  // and instance offset: clip x = (2 * (ox + c.x * 2) - 0.5 ... computed in c0/c1.
  IDirect3DVertexShader9* placeVs = VertexShader(
      "vs_3_0\n dcl_position v0\n dcl_texcoord v1\n dcl_color v2\n dcl_texcoord1 v3\n"
      " dcl_position o0\n dcl_color o1\n"
      " mad r0.xy, v2.xy, c0.xy, v0.xy\n"        // instance offset from the colour's red and green
      " mad r0.xy, v1.xy, c0.zw, r0.xy\n"        // plus the half-float pair (zero here)
      " mov r0.zw, c1.xy\n mov o0, r0\n"
      " mov r1.xyz, v2.xyz\n mov r1.w, v3.x\n mov o1, r1\n");
  IDirect3DVertexBuffer9* corners = nullptr;
  IDirect3DVertexBuffer9* instances = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(6 * sizeof(Corner), 0, 0, D3DPOOL_MANAGED, &corners, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(2 * sizeof(Instance), 0, 0, D3DPOOL_MANAGED, &instances, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  // Two junk corners first: the base vertex skips them. Corners span 1/16 of the
  // screen width (4 pixels) and 1/8 of its height (4 pixels) from (-1, 1).
  const int16_t w = 32767 / 16, h = 32767 / 8;
  const uint16_t halfZero = 0;
  const Corner cs[6] = {{0, 0, 0x3C00, 0x3C00},  {0, 0, 0x3C00, 0x3C00},  {-32767, 32767, halfZero, halfZero},
                        {int16_t(-32767 + w * 2), 32767, halfZero, halfZero}, {-32767, int16_t(32767 - h * 2), halfZero, halfZero},
                        {int16_t(-32767 + w * 2), int16_t(32767 - h * 2), halfZero, halfZero}};
  // Instance 0 at the origin, instance 1 shifted by red 0x80 and green 0x40 (scaled in c0).
  const Instance is[2] = {{{0, 0, 0xFF, 0xFF}, 511u}, {{0x80, 0x40, 0x20, 0xFF}, uint32_t(-256) & 1023u}};
  const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
  void* p = nullptr;
  corners->Lock(0, 0, &p, 0);
  std::memcpy(p, cs, sizeof cs);
  corners->Unlock();
  instances->Lock(0, 0, &p, 0);
  std::memcpy(p, is, sizeof is);
  instances->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, idx, sizeof idx);
  ib->Unlock();
  // Clip offset per unit of colour: red 1.0 moves 2 * 32/64 = 1.0 to the right, green 1.0 moves 1.0 down.
  const float c[2][4] = {{1.00392157f, -1.00392157f * 2.f, 0.f, 0.f}, {0.5f, 1.f, 0.f, 0.f}};
  device->SetVertexShaderConstantF(0, &c[0][0], 2);
  UsePixelShader("ps_3_0\n dcl_color v0\n mov oC0, v0\n");
  device->SetVertexDeclaration(packed);
  device->SetVertexShader(placeVs);
  device->SetStreamSource(0, corners, 0, sizeof(Corner));
  device->SetStreamSource(1, instances, 0, sizeof(Instance));
  device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
  device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  device->SetIndices(ib);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
  device->SetStreamSourceFreq(0, 1);
  device->SetStreamSourceFreq(1, 1);
  const std::vector<uint32_t> f = Frame();
  // Instance 0: pixels 0..3 x 0..3, blue, alpha from DEC3N 511 = 1.0.
  EXPECT_EQ(f[0], 0xFF0000FFu);
  EXPECT_EQ(f[3 * 64 + 3], 0xFF0000FFu);
  EXPECT_EQ(f[4 * 64 + 4], kBlack);
  // Instance 1: shifted by 0x80/255 * 32 ~ 16 pixels right and 0x40/255 * 32 ~ 8 down;
  // DEC3N -256 gives alpha -256/511 clamped to 0 at the target.
  const uint32_t second = f[(8 + 1) * 64 + 16 + 1];
  EXPECT_EQ(second & 0xFFFFFF, 0x804020u);
  EXPECT_EQ(second >> 24, 0u);
  device->SetIndices(nullptr);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  for (IUnknown* o : std::initializer_list<IUnknown*>{packed, placeVs, corners, instances, ib}) o->Release();
}

TEST_P(D3D9Draws, LinesAndPoints) {
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  // A horizontal line through the centres of row 5 from x 2 to 10: pixels 2..9 (the last is left out).
  Draw(D3DPT_LINELIST, {At(2, 5), At(10, 5)}, 1);
  // A strip going down column 20 from row 10 to 14, then right to column 23.
  Draw(D3DPT_LINESTRIP, {At(20, 10, 0, 0, 0xFF00FF00), At(20, 14, 0, 0, 0xFF00FF00), At(23, 14, 0, 0, 0xFF00FF00)}, 2);
  // Points: size 1 on pixel (30, 3); size 4 centred on (40.5, 20.5) covers 39..42.
  Draw(D3DPT_POINTLIST, {At(30, 3, 0, 0, 0xFFFF0000)}, 1);
  // The OpenGL device draws every point one pixel wide (the kit draws no
  // larger ones): the size 4 point is the software device's.
  const bool sized = !OnOpenGL();
  if (sized) {
    device->SetRenderState(D3DRS_POINTSIZE, FloatState(4.f));
    Draw(D3DPT_POINTLIST, {At(40.5f, 20.5f, 0, 0, 0xFF0000FF)}, 1);
    device->SetRenderState(D3DRS_POINTSIZE, FloatState(1.f));
  }
  const std::vector<uint32_t> f = Frame();
  for (UINT x = 0; x < 14; ++x) EXPECT_EQ(f[5 * 64 + x], x >= 2 && x < 10 ? 0xFFFFFFFFu : kBlack) << x;
  for (UINT y = 9; y < 16; ++y) EXPECT_EQ(f[y * 64 + 20], y >= 10 && y <= 14 ? 0xFF00FF00u : kBlack) << y;
  for (UINT x = 21; x < 25; ++x) EXPECT_EQ(f[14 * 64 + x], x < 23 ? 0xFF00FF00u : kBlack) << x;
  EXPECT_EQ(f[3 * 64 + 30], 0xFFFF0000u);
  EXPECT_EQ(f[3 * 64 + 31], kBlack);
  for (UINT y = 17; y < 25; ++y)
    for (UINT x = 37; x < 45; ++x)
      EXPECT_EQ(f[y * 64 + x], sized && x >= 39 && x <= 42 && y >= 19 && y <= 22 ? 0xFF0000FFu : kBlack)
          << x << "," << y;
}

TEST_P(D3D9Draws, CullingScissorAndTexkill) {
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  // A clockwise and a counter-clockwise triangle (on the screen, y down) under each cull mode.
  const std::vector<Vertex> cw = {At(0, 0), At(8, 0), At(0, 8)}, ccw = {At(16, 0), At(16, 8), At(24, 0)};
  struct Case {
    DWORD cull;
    bool cwDrawn, ccwDrawn;
  };
  for (const Case& c : {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CW, false, true}, Case{D3DCULL_CCW, true, false}}) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
    device->SetRenderState(D3DRS_CULLMODE, c.cull);
    Draw(D3DPT_TRIANGLELIST, cw, 1);
    Draw(D3DPT_TRIANGLELIST, ccw, 1);
    const std::vector<uint32_t> f = Frame();
    EXPECT_EQ(f[1 * 64 + 1] != kBlack, c.cwDrawn) << "cull " << c.cull;
    EXPECT_EQ(f[1 * 64 + 17] != kBlack, c.ccwDrawn) << "cull " << c.cull;
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // vFace is positive on clockwise triangles, negative on the others; vPos is the pixel.
  UsePixelShader(
      "ps_3_0\n def c0, 1, 0, 0, 1\n def c1, 0, 1, 0, 1\n def c2, 0.00392157, 0, 0, 0\n dcl vFace\n dcl vPos.xy\n"
      " cmp r0, vFace, c0, c1\n mul r0.b, vPos.x, c2.x\n mov oC0, r0\n");
  Draw(D3DPT_TRIANGLELIST, cw, 1);
  Draw(D3DPT_TRIANGLELIST, ccw, 1);
  const std::vector<uint32_t> faces = Frame();
  EXPECT_EQ(faces[1 * 64 + 1], 0xFFFF0001u);
  EXPECT_EQ(faces[1 * 64 + 17], 0xFF00FF11u);
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");

  // The scissor rectangle limits a full-screen draw.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  const RECT scissor = {10, 4, 13, 6};
  device->SetScissorRect(&scissor);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  Rect(-0.5f, -0.5f, 63.5f, 31.5f);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  std::vector<uint32_t> f = Frame();
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 64; ++x)
      ASSERT_EQ(f[y * 64 + x], x >= 10 && x < 13 && y >= 4 && y < 6 ? 0xFFFFFFFFu : kBlack) << x << "," << y;

  // texkill drops the pixels whose u is below 0.5 and they are not counted.
  UsePixelShader("ps_2_0\n def c0, 0.5, 0, 0, 0\n dcl t0.xy\n dcl v0\n sub r0, t0.x, c0.x\n texkill r0\n mov oC0, v0\n");
  IDirect3DQuery9* q = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  owned.push_back(q);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  q->Issue(D3DISSUE_BEGIN);
  Rect(-0.5f, -0.5f, 7.5f, 0.5f);  // u = (x + 0.5) / 8
  q->Issue(D3DISSUE_END);
  DWORD pixels = 0;
  ASSERT_EQ(d3d9WaitForData(q, &pixels, sizeof pixels), D3D_OK);
  EXPECT_EQ(pixels, 4u);
  f = Frame();
  for (UINT x = 0; x < 8; ++x) EXPECT_EQ(f[x], x >= 4 ? 0xFFFFFFFFu : kBlack) << x;
}

TEST_P(D3D9Draws, FlatShadingAndDepthOutput) {
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  // The first vertex's colour fills the whole triangle. The OpenGL device
  // shades every triangle smoothly (the kit never asks for flat shading).
  if (!OnOpenGL()) {
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    Draw(D3DPT_TRIANGLELIST, {At(0, 0, 0, 0, 0xFF102030), At(16, 0, 0, 0, 0xFFFFFFFF), At(0, 16, 0, 0, 0xFF00FF00)}, 1);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    const std::vector<uint32_t> f = Frame();
    EXPECT_EQ(f[1 * 64 + 1], 0xFF102030u);
    EXPECT_EQ(f[10 * 64 + 2], 0xFF102030u);
  }

  // A shader's depth output replaces the interpolated depth.
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(
      device->CreateDepthStencilSurface(64, 32, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
      D3D_OK);
  owned.push_back(ds);
  device->SetDepthStencilSurface(ds);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  UsePixelShader("ps_2_0\n def c0, 0.25, 0, 0, 0\n dcl v0\n mov oC0, v0\n mov oDepth, c0.x\n");
  Rect(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1, 0xFFFFFFFF, 0.9f);
  device->SetDepthStencilSurface(nullptr);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint16_t stored = 0;
  std::memcpy(&stored, lr.pBits, 2);
  ds->UnlockRect();
  EXPECT_NEAR(stored / 65535.f, 0.25f, 1e-4);
}

TEST_P(D3D9Draws, AStrideZeroStreamFeedsEveryVertexTheSameValue) {
  // The device layer's default-attribute stream: one opaque black D3DCOLOR read with stride 0.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* split = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &split), D3D_OK);
  IDirect3DVertexBuffer9* constant = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(4, 0, 0, D3DPOOL_MANAGED, &constant, nullptr), D3D_OK);
  void* p = nullptr;
  constant->Lock(0, 0, &p, 0);
  const uint32_t colour = 0x80336699;
  std::memcpy(p, &colour, 4);
  constant->Unlock();
  device->SetVertexDeclaration(split);
  device->SetStreamSource(1, constant, 0, 0);
  UsePixelShader("ps_2_0\n dcl v0\n mov oC0, v0\n");
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.f, 0);
  Rect(-0.5f, -0.5f, 3.5f, 1.5f);
  const std::vector<uint32_t> f = Frame();
  EXPECT_EQ(f[0], 0x80336699u);
  EXPECT_EQ(f[64 + 3], 0x80336699u);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetVertexDeclaration(decl);
  split->Release();
  constant->Release();
}

// Triangles shade their quads in rows through the lowered program; with the
// shortcuts off every quad runs through the interpreter on its own. Both must
// leave the same pixels and count the same samples: perspective triangles of
// both windings reading vPos, vFace and a texture and killing some pixels,
// alpha test with a depth test and blending over what lies there, and a
// draw that reads the texture it renders into (rows stay off there, since a
// quad could read what the one before it wrote), and reads of a mip-mapped
// texture whose levels come from swizzled and negated coordinates.
TEST_F(D3D9Raster, RowsOfQuadsDrawWhatQuadByQuadDraws) {
  IDirect3DTexture9* tex = Texture(16, 16, 1, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels(256);
  uint32_t seed = 5;
  for (uint32_t& t : texels) t = seed = seed * 1664525u + 1013904223u;
  FillLevel(tex, 0, texels);
  // Mip levels, so that the level each quad reads comes from its derivatives.
  IDirect3DTexture9* mipped = Texture(32, 32, 6, D3DFMT_A8R8G8B8);
  for (UINT level = 0; level < 6; ++level) {
    std::vector<uint32_t> argb(size_t(32 >> level) * (32 >> level));
    for (uint32_t& t : argb) t = seed = seed * 1664525u + 1013904223u;
    FillLevel(mipped, level, argb);
  }
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  owned.push_back(ds);
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* targetSurface = TargetSurface(64, 32, D3DFMT_A8R8G8B8, &target);
  ASSERT_NE(targetSurface, nullptr);
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (DWORD i = 0; i < 2; ++i) {
    device->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  }
  // Triangles with w from 1 to 3 and both windings.
  auto perspective = [](Vertex v, float w) {
    v.x *= w, v.y *= w, v.z *= w, v.w = w;
    return v;
  };
  const std::vector<Vertex> tris = {
      perspective(At(-2, -3, -0.3f, -0.2f, 0xFF204080, 0.3f), 1.f), perspective(At(61, 2, 1.7f, 0.1f, 0xFFFF8000, 0.6f), 3.f),
      perspective(At(5, 34, 0.2f, 1.9f, 0x8000FF40, 0.9f), 2.f),    perspective(At(63, 31, 1.f, 1.f, 0x40FFFFFF, 0.2f), 1.5f),
      perspective(At(20, 1, 0.5f, 0.f, 0xFF0000FF, 0.7f), 1.f),     perspective(At(40, 30, 0.f, 1.f, 0xC0FF00FF, 0.4f), 2.5f),
  };
  struct Case {
    const char* name;
    const char* ps;
    bool depth, blend, alphaTest, feedback, mips = false;
    bool mippedSecond = false;  // sampler 1 reads the mip-mapped texture
  };
  const Case cases[] = {
      {"vPos, vFace, texkill", "ps_3_0\n def c0, 0.015625, 0.03125, -0.25, 0.5\n dcl_texcoord0 v0\n dcl_color0 v1\n"
       " dcl vPos.xy\n dcl vFace\n dcl_2d s0\n mad r0.xy, vPos, c0, v0\n texld r0, r0, s0\n"
       " add r1, v0.x, c0.z\n texkill r1\n cmp r0.w, vFace, r0.w, v1.w\n mul r0.xyz, r0, v1\n mov oC0, r0\n",
       false, false, false, false},
      {"alpha test, depth and blending", "ps_2_0\n def c0, 0.3, 0.59, 0.11, 1\n dcl t0.xy\n dcl v0\n dcl_2d s0\n"
       " texld r0, t0, s0\n dp3 r1.x, r0, c0\n lrp r2, r1.x, r0, v0\n mov oC0, r2\n",
       true, true, true, false},
      {"reading its own target", "ps_2_0\n def c0, 0.0625, 0.03125, 0, 0\n dcl t0.xy\n dcl_2d s0\n dcl_2d s1\n"
       " add r0.xy, t0, c0\n texld r0, r0, s1\n texld r1, t0, s0\n add r0, r0, r1\n mov oC0, r0\n",
       false, false, false, true},
      {"mip levels, swizzled and negated coordinates", "ps_3_0\n def c0, 40, 24, 6, 0\n dcl_texcoord0 v0\n"
       " dcl_color0 v1\n dcl_2d s0\n mul r0.xy, v0.yx, c0\n texld r1, r0.yxzw, s0\n mul r0.zw, v0.xyxy, c0.z\n"
       " texld r2, -r0.wzyx, s0\n lrp r0, v1.x, r1, r2\n mov oC0, r0\n",
       false, false, false, false, true},
      // one-level reads beside mip-mapped ones, on the same coordinates
      // both ways round: only the mip-mapped reads need their slopes
      {"one-level and mip-mapped reads of one coordinate", "ps_2_0\n def c0, 40, 24, 0.25, 0\n dcl t0.xy\n"
       " dcl_2d s0\n dcl_2d s1\n mul r0.xy, t0, c0\n texld r1, r0, s0\n texld r2, r0, s1\n mul r3.xy, t0.yx, c0\n"
       " texld r4, r3, s1\n texld r5, r3, s0\n add r1, r1, r2\n add r4, r4, r5\n add r1, r1, r4\n mul r1, r1, c0.z\n"
       " mov oC0, r1\n",
       false, false, false, false, false, true},
  };
  const std::vector<DWORD> layCode = d3d9Assemble("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  IDirect3DPixelShader9* lay = nullptr;
  ASSERT_EQ(device->CreatePixelShader(layCode.data(), &lay), D3D_OK);
  owned.push_back(lay);
  const std::vector<DWORD> code[] = {d3d9Assemble(cases[0].ps), d3d9Assemble(cases[1].ps), d3d9Assemble(cases[2].ps),
                                     d3d9Assemble(cases[3].ps), d3d9Assemble(cases[4].ps)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(code[&c - cases].data(), &ps), D3D_OK);
    owned.push_back(ps);
    IDirect3DSurface9* rt = c.feedback ? targetSurface : back;
    device->SetRenderTarget(0, rt);
    std::vector<uint32_t> drawn[2];
    DWORD samples[2] = {};
    for (int on = 0; on < 2; ++on) {
      d3d9SetPixelShortcuts(on == 1);
      // A varied destination under the draw.
      device->SetDepthStencilSurface(nullptr);
      device->SetTexture(0, tex);
      device->SetTexture(1, nullptr);
      device->SetPixelShader(lay);
      for (D3DRENDERSTATETYPE s : {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE})
        device->SetRenderState(s, FALSE);
      Rect(-0.5f, -0.5f, 63.5f, 31.5f, 0.1f, 0.2f, 1.3f, 0.9f);
      const std::vector<uint32_t> under = ReadARGB(rt);
      device->SetPixelShader(ps);
      device->SetDepthStencilSurface(c.depth ? ds : nullptr);
      device->SetRenderState(D3DRS_ZENABLE, c.depth);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
      device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
      device->SetRenderState(D3DRS_ALPHAREF, 0x60);
      device->SetTexture(0, c.mips ? static_cast<IDirect3DBaseTexture9*>(mipped) : tex);
      device->SetTexture(1, c.feedback ? static_cast<IDirect3DBaseTexture9*>(target)
                                       : c.mippedSecond ? mipped : nullptr);
      device->Clear(0, nullptr, c.depth ? D3DCLEAR_ZBUFFER : 0, 0, 0.5f, 0);
      IDirect3DQuery9* q = nullptr;
      ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
      q->Issue(D3DISSUE_BEGIN);
      Draw(D3DPT_TRIANGLELIST, tris, 2);
      q->Issue(D3DISSUE_END);
      ASSERT_EQ(q->GetData(&samples[on], sizeof(DWORD), D3DGETDATA_FLUSH), D3D_OK);
      q->Release();
      drawn[on] = ReadARGB(rt);
      EXPECT_NE(drawn[on], under);
    }
    d3d9SetPixelShortcuts(true);
    EXPECT_EQ(samples[1], samples[0]);
    EXPECT_GT(samples[1], 0u);
    for (size_t i = 0; i < drawn[0].size(); ++i)
      ASSERT_EQ(drawn[1][i], drawn[0][i]) << "pixel " << i % 64 << "," << i / 64;
  }
  device->SetRenderTarget(0, back);
  device->SetDepthStencilSurface(nullptr);
  device->SetPixelShader(nullptr);
  for (D3DRENDERSTATETYPE s : {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE})
    device->SetRenderState(s, FALSE);
}

// Depth and stencil tested before shading (or before the colour merge) give
// what the tests after shading give: the same colour bytes, depth and stencil
// bytes and sample counts, over every depth format, comparison, blend and
// target the table holds, with programs that keep the late tests (texkill,
// depth output, alpha test) beside. Layers of overlapping triangles at
// varying depths are drawn twice, the second time (under the case's
// comparison) over the depths the first left.
TEST_F(D3D9Raster, DepthFirstMergesWriteWhatLateMergesWrite) {
  constexpr UINT kW = 37, kH = 19;
  IDirect3DTexture9* tex = Texture(16, 16, 5, D3DFMT_A8R8G8B8);
  uint32_t seed = 23;
  for (UINT level = 0; level < 5; ++level) {
    std::vector<uint32_t> argb(size_t(16 >> level) * (16 >> level));
    for (uint32_t& t : argb) t = seed = seed * 1664525u + 1013904223u;
    FillLevel(tex, level, argb);
  }
  device->SetTexture(0, tex);
  for (D3DSAMPLERSTATETYPE t : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
    device->SetSamplerState(0, t, D3DTEXF_LINEAR);
  const char* plain = "ps_2_0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n mul r0, r0, v0\n mov oC0, r0\n";
  const char* kill = "ps_2_0\n def c0, -0.4, 0, 0, 0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n"
                     " add r1, r0.x, c0.x\n texkill r1\n mul r0, r0, v0\n mov oC0, r0\n";
  const char* depthOut = "ps_2_0\n def c0, 0.5, 0.25, 0, 0\n dcl t0.xy\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n"
                         " mad r1, r0.y, c0.x, c0.y\n mov oDepth, r1.x\n mov oC0, r0\n";
  // Reads its pixel's position: the rows carry it beside the varyings.
  const char* position = "ps_3_0\n def c0, 0.015625, 0.03125, 0, 0\n dcl_texcoord0 v0\n dcl_color0 v1\n dcl vPos.xy\n"
                         " dcl_2d s0\n mad r0.xy, vPos, c0, v0\n texld r0, r0, s0\n mul r0, r0, v1\n mov oC0, r0\n";
  auto perspective = [&](float x, float y, float u, float v, D3DCOLOR c, float z, float w) {
    Vertex p = At(x, y, u, v, c, z, kW, kH);
    p.x *= w, p.y *= w, p.z *= w, p.w = w;
    return p;
  };
  // Two tilted layers crossing each other, then a third in front of part of them.
  const std::vector<Vertex> tris = {
      perspective(-1, -1, 0, 0, 0xFF4080FF, 0.2f, 1), perspective(38, -1, 2, 0, 0x80FF8040, 0.8f, 2),
      perspective(-1, 20, 0, 2, 0xC020FF80, 0.5f, 1.5f), perspective(38, 20, 2, 2, 0xFFFFFFFF, 0.3f, 1),
      perspective(-1, 20, 0, 2, 0x40FF00FF, 0.7f, 3), perspective(38, -1, 2, 0, 0xFF00FFFF, 0.4f, 1.5f),
      perspective(3.3f, 2.2f, 0.3f, 0.1f, 0xFF808080, 0.1f, 1), perspective(30.6f, 5.1f, 1.1f, 0.4f, 0xA0FF4020, 0.9f, 2),
      perspective(12.4f, 17.7f, 0.6f, 1.7f, 0x6020A0FF, 0.35f, 1.2f)};
  struct Case {
    const char* name;
    const char* ps;
    D3DFORMAT depth, target;
    DWORD zfunc;
    bool zwrite, stencil, blend, alphaTest;
    DWORD src = D3DBLEND_SRCALPHA, dest = D3DBLEND_INVSRCALPHA;
  };
  const Case cases[] = {
      {"D24S8, 8-bit", plain, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESSEQUAL, true, false, false, false},
      {"D24S8, 8-bit blended", plain, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, false, true, false},
      {"D24S8, 8-bit added, no depth writes", plain, D3DFMT_D24S8, D3DFMT_X8R8G8B8, D3DCMP_LESSEQUAL, false, false,
       true, false, D3DBLEND_ONE, D3DBLEND_ONE},
      {"D16, 8-bit", plain, D3DFMT_D16, D3DFMT_X8R8G8B8, D3DCMP_LESS, true, false, false, false},
      {"D16, 8-bit blended, greater", plain, D3DFMT_D16, D3DFMT_A8R8G8B8, D3DCMP_GREATER, true, false, true, false},
      {"D32, 8-bit", plain, D3DFMT_D32, D3DFMT_A8R8G8B8, D3DCMP_LESSEQUAL, true, false, false, false},
      {"D32, equal", plain, D3DFMT_D32, D3DFMT_A8R8G8B8, D3DCMP_EQUAL, true, false, true, false},
      {"D24X8, not equal", plain, D3DFMT_D24X8, D3DFMT_A8R8G8B8, D3DCMP_NOTEQUAL, true, false, false, false},
      {"D24X8, always", plain, D3DFMT_D24X8, D3DFMT_A8R8G8B8, D3DCMP_ALWAYS, true, false, false, false},
      {"D16, always, no depth writes", plain, D3DFMT_D16, D3DFMT_A8R8G8B8, D3DCMP_ALWAYS, false, false, false, false},
      {"D32, never", plain, D3DFMT_D32, D3DFMT_A8R8G8B8, D3DCMP_NEVER, true, false, false, false},
      {"D32, greater, no depth writes", plain, D3DFMT_D32, D3DFMT_A8R8G8B8, D3DCMP_GREATER, false, false, false,
       false},
      {"D24S8, greater or equal, R5G6B5", plain, D3DFMT_D24S8, D3DFMT_R5G6B5, D3DCMP_GREATEREQUAL, true, false,
       false, false},
      {"D24S8, R5G6B5 blended", plain, D3DFMT_D24S8, D3DFMT_R5G6B5, D3DCMP_LESS, true, false, true, false},
      {"D16, R32F", plain, D3DFMT_D16, D3DFMT_R32F, D3DCMP_LESS, true, false, false, false},
      {"D24S8, half floats blended", plain, D3DFMT_D24S8, D3DFMT_A16B16G16R16F, D3DCMP_LESS, true, false, true,
       false},
      {"D24S8 with stencil", plain, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, true, false, false},
      {"D24S8 with stencil, never", plain, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_NEVER, true, true, false, false},
      {"pixel positions", position, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, false, false, false},
      {"texkill", kill, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, true, false, false},
      {"depth output", depthOut, D3DFMT_D16, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, false, false, false},
      {"alpha test", plain, D3DFMT_D24S8, D3DFMT_A8R8G8B8, D3DCMP_LESS, true, false, true, true},
  };
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePixelShader(c.ps);
    IDirect3DSurface9* rt = TargetSurface(kW, kH, c.target);
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(kW, kH, c.depth, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
    owned.push_back(ds);
    d3d9Surface* colour = d3d9AsSurface(rt);
    d3d9Surface* depth = d3d9AsSurface(ds);
    ASSERT_TRUE(colour && depth);
    const size_t colourBytes = size_t(colour->Pitch()) * kH, depthBytes = size_t(depth->Pitch()) * kH;
    device->SetRenderTarget(0, rt);
    device->SetDepthStencilSurface(ds);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
    device->SetRenderState(D3DRS_STENCILENABLE, c.stencil);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
    device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_DECRSAT);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    device->SetRenderState(D3DRS_SRCBLEND, c.src);
    device->SetRenderState(D3DRS_DESTBLEND, c.dest);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x70);
    // Late tests, then depth first with 128-bit and with 256-bit rows.
    std::vector<uint8_t> drawn[3], depths[3];
    DWORD samples[3] = {};
    for (int on = 0; on < 3; ++on) {
      d3d9SetPixelShortcuts(on > 0);
      d3d9SetWideVectors(on != 1);
      // A varied destination and a depth buffer of varied depths and stencils.
      uint32_t fill = 7;
      for (size_t i = 0; i < colourBytes; i += 2) {
        fill = fill * 1664525u + 1013904223u;
        const uint16_t half = uint16_t(c.target == D3DFMT_A16B16G16R16F ? 0x3000 + (fill >> 20) : fill >> 16);
        std::memcpy(colour->Bits() + i, &half, 2);
      }
      if (c.target == D3DFMT_R32F)
        for (size_t i = 0; i < colourBytes; i += 4) {
          const float f = float(i % 97) / 97.f;
          std::memcpy(colour->Bits() + i, &f, 4);
        }
      for (size_t i = 0; i < depthBytes; ++i) depth->Bits()[i] = uint8_t(i * 37 % 251 | (i % 4 == 3 ? 0x80 : 0));
      IDirect3DQuery9* q = nullptr;
      ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
      q->Issue(D3DISSUE_BEGIN);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      Draw(D3DPT_TRIANGLELIST, tris, 3);
      device->SetRenderState(D3DRS_ZFUNC, c.zfunc);
      Draw(D3DPT_TRIANGLELIST, tris, 3);
      q->Issue(D3DISSUE_END);
      ASSERT_EQ(q->GetData(&samples[on], sizeof(DWORD), D3DGETDATA_FLUSH), D3D_OK);
      q->Release();
      drawn[on].assign(colour->Bits(), colour->Bits() + colourBytes);
      depths[on].assign(depth->Bits(), depth->Bits() + depthBytes);
    }
    d3d9SetPixelShortcuts(true);
    for (int on = 1; on < 3; ++on) {
      SCOPED_TRACE(on == 1 ? "128-bit rows" : "256-bit rows");
      EXPECT_EQ(samples[on], samples[0]);
      if (c.zfunc != D3DCMP_NEVER) {
        EXPECT_GT(samples[on], 0u);
      }
      for (size_t i = 0; i < colourBytes; ++i)
        ASSERT_EQ(drawn[on][i], drawn[0][i]) << "byte " << i % colour->Pitch() << " of line " << i / colour->Pitch();
      for (size_t i = 0; i < depthBytes; ++i)
        ASSERT_EQ(depths[on][i], depths[0][i])
            << "depth byte " << i % depth->Pitch() << " of line " << i / depth->Pitch();
    }
  }
  device->SetRenderTarget(0, back);
  device->SetDepthStencilSurface(nullptr);
  for (D3DRENDERSTATETYPE s : {D3DRS_ZENABLE, D3DRS_STENCILENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE})
    device->SetRenderState(s, FALSE);
}

// Rows merge straight from their colour registers for one target written
// whole: 8-bit (opaque, where neighbouring quads store together, and
// blended), R5G6B5 (opaque and blended) and R32F, on a target of odd size,
// with colours below 0, above 1 and NaN. Every byte and the sample count match
// the quad-by-quad merge.
TEST_F(D3D9Raster, RowMergesWriteWhatQuadMergesWrite) {
  constexpr UINT kW = 37, kH = 19;
  IDirect3DTexture9* tex = Texture(16, 16, 1, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels(256);
  uint32_t seed = 11;
  for (uint32_t& t : texels) t = seed = seed * 1664525u + 1013904223u;
  FillLevel(tex, 0, texels);
  device->SetTexture(0, tex);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // Out of range by the constants; green NaN left of u = 0.5.
  UsePixelShader(
      "ps_2_0\n def c0, 3, -2, 1.5, 0.75\n def c1, -0.5, 1, 0, 0.1\n def c2, 0, 0, 0, 0\n def c3, -0.5, 0, 0, 0\n"
      " dcl t0.xy\n dcl v0\n dcl_2d s0\n texld r0, t0, s0\n mul r0, r0, v0\n mad r0, r0, c0, c1\n rcp r1.x, c2.x\n"
      " mul r1, r1.x, c2\n add r3.x, t0.x, c3.x\n cmp r0.y, r3.x, r0.y, r1.y\n mov oC0, r0\n");
  auto at = [&](float x, float y, float u, float v, D3DCOLOR c) { return At(x, y, u, v, c, 0.5f, kW, kH); };
  // The whole target, then triangles that leave partial quads and gaps in rows.
  const std::vector<Vertex> whole = {at(0, 0, 0, 0, 0xFFFFFFFF), at(kW, 0, 1, 0, 0xFF80FF40),
                                     at(0, kH, 0, 1, 0x40FF8020), at(kW, kH, 1, 1, 0xC0204080)};
  const std::vector<Vertex> tris = {at(-1, 2.3f, -0.2f, 0.1f, 0xFF204080), at(35.6f, 0.4f, 1.2f, 0.f, 0x80FF8000),
                                    at(3.2f, 20, 0.3f, 1.1f, 0x8000FF40),  at(36.5f, 18.2f, 0.9f, 1.f, 0x40FFFFFF),
                                    at(11.7f, 1.5f, 0.5f, 0.f, 0xFF0000FF), at(30.1f, 17.9f, 0.f, 1.f, 0xC0FF00FF)};
  struct Case {
    const char* name;
    D3DFORMAT format;
    bool blend;
  };
  const Case cases[] = {{"A8R8G8B8", D3DFMT_A8R8G8B8, false}, {"A8R8G8B8 blended", D3DFMT_A8R8G8B8, true},
                        {"X8R8G8B8", D3DFMT_X8R8G8B8, false}, {"R5G6B5", D3DFMT_R5G6B5, false},
                        {"R5G6B5 blended", D3DFMT_R5G6B5, true},  {"R32F", D3DFMT_R32F, false}};
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DSurface9* rt = TargetSurface(kW, kH, c.format);
    ASSERT_NE(rt, nullptr);
    d3d9Surface* bits = d3d9AsSurface(rt);
    ASSERT_NE(bits, nullptr);
    const size_t bytes = size_t(bits->Pitch()) * kH;
    device->SetRenderTarget(0, rt);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (const std::vector<Vertex>* shape : {&whole, &tris}) {
      std::vector<uint8_t> drawn[2];
      DWORD samples[2] = {};
      for (int on = 0; on < 2; ++on) {
        d3d9SetPixelShortcuts(on == 1);
        // A varied destination: whole floats in [0, 1) for R32F, any bits for the others.
        uint32_t fill = 7;
        for (size_t i = 0; i < bytes; i += 4) {
          fill = fill * 1664525u + 1013904223u;
          const float f = float(fill >> 8) / 16777216.f;
          if (c.format == D3DFMT_R32F)
            std::memcpy(bits->Bits() + i, &f, 4);
          else
            std::memcpy(bits->Bits() + i, &fill, 4);
        }
        const std::vector<uint8_t> under(bits->Bits(), bits->Bits() + bytes);
        IDirect3DQuery9* q = nullptr;
        ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
        q->Issue(D3DISSUE_BEGIN);
        if (shape == &whole)
          Draw(D3DPT_TRIANGLESTRIP, whole, 2);
        else
          Draw(D3DPT_TRIANGLELIST, tris, 2);
        q->Issue(D3DISSUE_END);
        ASSERT_EQ(q->GetData(&samples[on], sizeof(DWORD), D3DGETDATA_FLUSH), D3D_OK);
        q->Release();
        drawn[on].assign(bits->Bits(), bits->Bits() + bytes);
        EXPECT_NE(drawn[on], under);
      }
      d3d9SetPixelShortcuts(true);
      EXPECT_EQ(samples[1], samples[0]);
      EXPECT_EQ(samples[1] == kW * kH, shape == &whole);
      for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(drawn[1][i], drawn[0][i]) << "byte " << i % bits->Pitch() << " of line " << i / bits->Pitch();
    }
  }
  device->SetRenderTarget(0, back);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// The row merges' 256-bit forms against their 128-bit forms and the
// quad-by-quad merge: exact float colours from a point-sampled float texture,
// among them the values next to every rounding half-way point of 5 and 6
// bits, 0, -0, 1, past 1, below 0, denormals, infinities and NaN, on targets
// 38 pixels wide (rows take 4, 2 and single quads side by side). R5G6B5 words
// are also checked against trunc(v * max + 0.5) in double.
TEST_F(D3D9Raster, WideRowMergesWriteWhatNarrowOnesWrite) {
  constexpr UINT kW = 38, kH = 16;
  std::vector<float> values = {0.f, -0.f, 1.f, std::nextafter(1.f, 2.f), 1.5f, -0.25f, 1e-40f, -1e-40f, 1e-30f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), 0.5f / 255.f};
  for (int maxv : {31, 63})
    for (int k = 0; k < maxv; ++k) {
      const float half = float((k + 0.5) / maxv);
      values.insert(values.end(), {std::nextafter(half, 0.f), half, std::nextafter(half, 1.f)});
    }
  IDirect3DTexture9* tex = Texture(kW, kH, 1, D3DFMT_A32B32G32R32F);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const size_t n = values.size();
  std::vector<std::array<float, 4>> texels(kW * kH);
  for (size_t i = 0; i < texels.size(); ++i) {
    texels[i] = {values[i % n], values[(i * 7 + 3) % n], values[(i * 13 + 5) % n], values[(i * 5 + 1) % n]};
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + (i / kW) * lr.Pitch + (i % kW) * 16, texels[i].data(), 16);
  }
  tex->UnlockRect(0);
  device->SetTexture(0, tex);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  UsePixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
  // Pixel centres lie on whole coordinates: texel centres there.
  auto at = [&](float x, float y) { return At(x, y, (x + 0.5f) / kW, (y + 0.5f) / kH, 0xFFFFFFFF, 0.5f, kW, kH); };
  const std::vector<Vertex> whole = {at(0, 0), at(kW, 0), at(0, kH), at(kW, kH)};
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    SCOPED_TRACE(format);
    IDirect3DSurface9* rt = TargetSurface(kW, kH, format);
    ASSERT_NE(rt, nullptr);
    d3d9Surface* bits = d3d9AsSurface(rt);
    ASSERT_NE(bits, nullptr);
    device->SetRenderTarget(0, rt);
    // Quad by quad, rows of 128-bit merges, rows of 256-bit merges.
    std::vector<uint8_t> drawn[3];
    for (int mode = 0; mode < 3; ++mode) {
      d3d9SetPixelShortcuts(mode > 0);
      d3d9SetWideVectors(mode == 2);
      std::memset(bits->Bits(), 0x5A, size_t(bits->Pitch()) * kH);
      Draw(D3DPT_TRIANGLESTRIP, whole, 2);
      drawn[mode].assign(bits->Bits(), bits->Bits() + size_t(bits->Pitch()) * kH);
    }
    d3d9SetPixelShortcuts(true);
    d3d9SetWideVectors(true);
    EXPECT_EQ(drawn[1], drawn[0]);
    EXPECT_EQ(drawn[2], drawn[0]);
    if (format != D3DFMT_R5G6B5) continue;
    auto unorm = [](float v, double maxv) {
      const float unit = std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f);
      return unsigned(double(unit) * maxv + 0.5);
    };
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) {
        const std::array<float, 4>& t = texels[y * kW + x];
        const unsigned want = unorm(t[0], 31) << 11 | unorm(t[1], 63) << 5 | unorm(t[2], 31);
        uint16_t got;
        std::memcpy(&got, drawn[2].data() + y * bits->Pitch() + 2 * x, 2);
        ASSERT_EQ(got, want) << "pixel " << x << ", " << y;
      }
  }
  device->SetRenderTarget(0, back);
}

// Rows interpolate their gathered quads two a vector where the processor
// has AVX2: the same bits as one quad at a time and as the quad-by-quad walk.
// Perspective triangles of both windings and odd shapes (rows of odd counts),
// four interpolated components and a colour on a float target, and the depth
// each pixel tests and writes.
TEST_F(D3D9Raster, WideRowSetupGivesWhatNarrowSetupGives) {
  constexpr UINT kW = 45, kH = 23;
  IDirect3DSurface9* rt = TargetSurface(kW, kH, D3DFMT_A32B32G32R32F);
  ASSERT_NE(rt, nullptr);
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  owned.push_back(ds);
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  d3d9Surface* colour = d3d9AsSurface(rt);
  d3d9Surface* depth = d3d9AsSurface(ds);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  device->SetRenderTarget(0, rt);
  device->SetDepthStencilSurface(ds);
  UsePixelShader("ps_2_0\n dcl t0\n dcl v0\n mad r0, t0, v0.x, v0.wzyx\n mov oC0, r0\n");
  auto perspective = [&](float x, float y, float z, float w, float u, float v, D3DCOLOR c) {
    Vertex p = At(x, y, u, v, c, z, kW, kH);
    p.x *= w, p.y *= w, p.z *= w, p.w = w;
    p.s = u * v - 0.25f, p.t = 1.f / w;
    return p;
  };
  const std::vector<Vertex> tris = {perspective(-3.5f, -2.25f, 0.2f, 1.f, 0.1f, -0.3f, 0xFF204080),
                                    perspective(50.3f, 4.6f, 0.7f, 3.f, 1.7f, 0.2f, 0x80FF8000),
                                    perspective(6.1f, 27.9f, 0.9f, 2.f, 0.3f, 1.9f, 0x4000FF40),
                                    perspective(44.7f, 22.1f, 0.1f, 1.5f, 1.f, 1.f, 0x40FFFFFF),
                                    perspective(13.2f, 0.7f, 0.6f, 1.f, 0.5f, 0.f, 0xFF0000FF),
                                    perspective(31.9f, 20.4f, 0.4f, 2.5f, 0.f, 1.f, 0xC0FF00FF),
                                    perspective(2.5f, 9.5f, 0.5f, 1.25f, 0.7f, 0.6f, 0xFF808080),
                                    perspective(3.5f, 10.5f, 0.3f, 1.f, 0.1f, 0.9f, 0xFF101010),
                                    perspective(40.f, 12.25f, 0.8f, 2.f, 0.4f, 0.2f, 0xFFF0F0F0)};
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // Quad by quad, rows one quad at a time, rows two quads a vector.
  std::vector<uint8_t> drawn[3], depths[3];
  for (int mode = 0; mode < 3; ++mode) {
    d3d9SetPixelShortcuts(mode > 0);
    d3d9SetWideVectors(mode == 2);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0), D3D_OK);
    Draw(D3DPT_TRIANGLELIST, tris, 3);
    drawn[mode].assign(colour->Bits(), colour->Bits() + size_t(colour->Pitch()) * kH);
    depths[mode].assign(depth->Bits(), depth->Bits() + size_t(depth->Pitch()) * kH);
  }
  d3d9SetPixelShortcuts(true);
  d3d9SetWideVectors(true);
  EXPECT_EQ(drawn[1], drawn[0]);
  EXPECT_EQ(drawn[2], drawn[0]);
  EXPECT_EQ(depths[1], depths[0]);
  EXPECT_EQ(depths[2], depths[0]);
  EXPECT_NE(drawn[0], std::vector<uint8_t>(drawn[0].size(), 0));
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderTarget(0, back);
}

// The glare's bright and blend programs run as fused rows (reads as the
// general path makes them, the rest in registers straight to the target)
// against the general row path, with 128-bit and 256-bit forms: every byte.
// Texels cycle through every 8-bit value and random R5G6B5 words among 0 and
// 0xFFFF; constants that scale past 1, below 0 and saturate the min; targets
// of odd sizes drawn at an offset, so rows hold single, partial and paired
// quads; and states the fused rows do not take (blending, another target
// format, a point filter) drawn both ways too.
TEST_F(D3D9Raster, FusedRowsWriteWhatTheGeneralRowsWrite) {
  constexpr UINT kSW = 46, kSH = 30, kGW = kSW / 2, kGH = kSH / 2;
  IDirect3DTexture9* screen = Texture(kSW, kSH, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* glare = Texture(kGW, kGH, 1, D3DFMT_R5G6B5);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  D3DLOCKED_RECT lr;
  ASSERT_EQ(screen->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kSH; ++y)
    for (UINT x = 0; x < kSW; ++x) {
      const uint32_t i = y * kSW + x, r = next() >> 8;
      // Every byte value in each channel, 0 and 255 runs, random alpha.
      const uint32_t texel = (i % 7 == 0 ? 0xFF000000u : r << 24) | (i * 37 % 256) << 16 | (i * 11 % 256) << 8 |
                             (i % 5 == 0 ? 255u : i % 5 == 1 ? 0u : (r >> 8) & 255);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &texel, 4);
    }
  screen->UnlockRect(0);
  ASSERT_EQ(glare->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kGH; ++y)
    for (UINT x = 0; x < kGW; ++x) {
      const uint32_t r = next() >> 16;
      const uint16_t word = uint16_t((x + y) % 6 == 0 ? 0xFFFF : (x + y) % 6 == 1 ? 0 : r);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 2, &word, 2);
    }
  glare->UnlockRect(0);
  const char* const blend =
      "ps_2_0\n dcl t0.xy\n dcl_2d s0\n dcl_2d s1\n texld r0, t0, s0\n texld r1, t0, s1\n mul r1.xyz, r1, c0.x\n"
      " mul r1.xyz, r1, c1\n add r2.xyz, r0, r1\n min r2.xyz, r2, c2.x\n mov r2.w, r0.w\n mov oC0, r2\n";
  const char* const bright =
      "ps_2_0\n def c7, 0, 0, 0, 0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n sub r0, r0, c0.x\n"
      " max r0, r0, c7\n mov oC0, r0\n";
  struct Case {
    const char* name;
    const char* program;
    D3DFORMAT target;
    UINT w, h;          // target size
    float x0, y0;       // the drawn rectangle's corner on it
    float u0, v0, du;   // texture coordinates at the corner, and their width
    std::array<float, 12> constants;
    bool blending;
    DWORD filter;       // of sampler 0
  };
  const Case cases[] = {
      {"blend", blend, D3DFMT_A8R8G8B8, kSW, kSH, 0, 0, 0, 0, 1, {0.8f, 0, 0, 0, 1, 0.9f, 0.8f, 0, 2, 0, 0, 0}, false,
       D3DTEXF_POINT},
      {"blend, saturating min, x8", blend, D3DFMT_X8R8G8B8, 37, 23, 3, 2, -0.1f, 0.05f, 1.2f,
       {1.7f, 0, 0, 0, 1.3f, -0.4f, 0.6f, 0, 0.55f, 0, 0, 0}, false, D3DTEXF_POINT},
      {"blend, linear screen", blend, D3DFMT_A8R8G8B8, 41, 27, 5, 1, 0.02f, -0.03f, 0.9f,
       {0.5f, 0, 0, 0, 2, 1, -1, 0, 1, 0, 0, 0}, false, D3DTEXF_LINEAR},
      // b * c0.x stays finite, its product with c1 does not: 0 texels give 0, not NaN.
      {"blend, products past the float range", blend, D3DFMT_A8R8G8B8, 38, 22, 0, 0, 0, 0, 1,
       {1e30f, 0, 0, 0, 1e10f, 1e10f, 1e10f, 0, 0.7f, 0, 0, 0}, false, D3DTEXF_POINT},
      {"blend, blending on", blend, D3DFMT_A8R8G8B8, 37, 23, 1, 3, 0, 0, 1, {0.8f, 0, 0, 0, 1, 0.9f, 0.8f, 0, 2, 0, 0, 0},
       true, D3DTEXF_POINT},
      {"bright", bright, D3DFMT_R5G6B5, kGW, kGH, 0, 0, 0, 0, 1, {0.5f, 0, 0, 0}, false, D3DTEXF_LINEAR},
      {"bright, odd offset, low threshold", bright, D3DFMT_R5G6B5, 29, 19, 2, 3, -0.05f, 0.1f, 1.1f,
       {-0.25f, 0, 0, 0}, false, D3DTEXF_LINEAR},
      {"bright, threshold 0, point", bright, D3DFMT_R5G6B5, 23, 17, 1, 0, 0, 0, 1, {0, 0, 0, 0}, false, D3DTEXF_POINT},
      {"bright onto 8 bits", bright, D3DFMT_A8R8G8B8, 29, 19, 0, 0, 0, 0, 1, {0.3f, 0, 0, 0}, false, D3DTEXF_LINEAR},
      {"bright, blending on", bright, D3DFMT_R5G6B5, 29, 19, 1, 1, 0, 0, 1, {0.1f, 0, 0, 0}, true, D3DTEXF_LINEAR},
  };
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePixelShader(c.program);
    device->SetPixelShaderConstantF(0, c.constants.data(), 3);
    const bool twoReads = c.program == blend;
    device->SetTexture(0, screen);
    device->SetTexture(1, twoReads ? glare : nullptr);
    d3d9Surface* bits = PostPassTarget(c.filter, c.blending, c.w, c.h, c.target);
    ASSERT_NE(bits, nullptr);
    const float x1 = float(c.w), y1 = float(c.h), u1 = c.u0 + c.du, v1 = c.v0 + c.du;
    auto at = [&](float x, float y, float u, float v) { return At(x, y, u, v, 0xFFFFFFFF, 0.5f, c.w, c.h); };
    const std::vector<Vertex> rect = {at(c.x0, c.y0, c.u0, c.v0), at(x1, c.y0, u1, c.v0), at(c.x0, y1, c.u0, v1),
                                      at(x1, y1, u1, v1)};
    const size_t bytes = size_t(bits->Pitch()) * c.h;
    // General rows, fused rows; 128-bit forms, then 256-bit ones.
    std::vector<uint8_t> drawn[4];
    for (int mode = 0; mode < 4; ++mode) {
      d3d9SetFusedRows(mode & 1);
      d3d9SetWideVectors(mode >= 2);
      for (size_t i = 0; i < bytes; ++i) bits->Bits()[i] = uint8_t(i * 29 + 7);
      Draw(D3DPT_TRIANGLESTRIP, rect, 2);
      drawn[mode].assign(bits->Bits(), bits->Bits() + bytes);
    }
    d3d9SetFusedRows(true);
    d3d9SetWideVectors(true);
    std::vector<uint8_t> under(bytes);
    for (size_t i = 0; i < bytes; ++i) under[i] = uint8_t(i * 29 + 7);
    EXPECT_NE(drawn[0], under);
    for (int mode : {1, 2, 3})
      for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(drawn[mode][i], drawn[0][i])
            << "mode " << mode << ", byte " << i % bits->Pitch() << " of line " << i / bits->Pitch();
  }
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderTarget(0, back);
}

// The deferred shadows' jitter program (read from the effect file) through
// its compiled rows, the general rows and the interpreter, with 128-bit and
// 256-bit forms: every bit of an R32F target. Depth texels run from 0 past the
// last cascade with zeros, infinities and NaNs among them; constants spread the
// shadow-map and jitter coordinates far past the textures' edges, or hold
// infinities, NaNs and -0, or put every tap level with a quarter of the
// shadow texels (a tap equal to its texel lights); a triangle and an offset rectangle of odd sizes
// leave lanes out of their edge quads; the projected texture read through its
// mip levels (slopes read) or not bound. A program one swizzle different must
// not take the compiled rows, and still draws the general bits.
TEST_F(D3D9Raster, JitterRowsGiveThePlansAndTheInterpretersBits) {
  std::ifstream fx(KIT_SOURCE_DIR "/src/core/fFragment/fFragmentDeferredShadows.fx");
  ASSERT_TRUE(fx.good());
  std::string program, line;
  bool inside = false;
  while (std::getline(fx, line)) {
    if (line == "pixelshader PSJitter16") {
      inside = true;
    } else if (inside && line == "end") {
      break;
    } else if (inside) {
      program += line + "\n";
    }
  }
  const std::string tap = "cmp r7.x, r7.x, c30.z, c30.y\n";
  ASSERT_NE(program.find(tap), std::string::npos);
  std::string other = program;
  other.replace(other.rfind(tap), tap.size(), "cmp r7.x, r7.x, c30.y, c30.z\n");

  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto unit = [&] { return float(next() >> 8) / 16777216.f; };
  constexpr UINT kW = 53, kH = 37;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  auto fill = [&](IDirect3DTexture9* t, UINT level, UINT w, UINT h, UINT bytes, auto texel) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) texel(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, x, y);
    t->UnlockRect(level);
  };
  IDirect3DTexture9* depth = Texture(kW, kH, 1, D3DFMT_R32F);
  fill(depth, 0, kW, kH, 4, [&](uint8_t* p, UINT x, UINT y) {
    const UINT i = y * kW + x;
    const float special[] = {0.f, -0.f, inf, -inf, nan, 5.f, 15.f, 30.f, 45.f};
    const float d = i % 13 == 0 ? special[i / 13 % 9] : unit() * 60.f;
    std::memcpy(p, &d, 4);
  });
  IDirect3DTexture9* shadow = Texture(64, 32, 1, D3DFMT_R32F);
  fill(shadow, 0, 64, 32, 4, [&](uint8_t* p, UINT x, UINT y) {
    const float d = (x + y) % 4 == 0 ? 0.25f : unit() * 2.f - 0.5f;
    std::memcpy(p, &d, 4);
  });
  IDirect3DTexture9* jitter[4];
  for (IDirect3DTexture9*& j : jitter) {
    j = Texture(32, 32, 1, D3DFMT_Q8W8V8U8);
    fill(j, 0, 32, 32, 4, [&](uint8_t* p, UINT, UINT) {
      const uint32_t v = next();
      std::memcpy(p, &v, 4);
    });
  }
  IDirect3DTexture9* frustum = Texture(32, 32, 1, D3DFMT_L8);
  fill(frustum, 0, 32, 32, 1, [&](uint8_t* p, UINT, UINT) { *p = uint8_t(next() >> 24); });
  IDirect3DTexture9* projected[2] = {Texture(16, 16, 1, D3DFMT_A8R8G8B8), Texture(16, 16, 2, D3DFMT_A8R8G8B8)};
  for (IDirect3DTexture9* t : projected)
    for (UINT level = 0; level < t->GetLevelCount(); ++level)
      fill(t, level, 16 >> level, 16 >> level, 4, [&](uint8_t* p, UINT, UINT) {
        const uint32_t v = next();
        std::memcpy(p, &v, 4);
      });

  IDirect3DTexture9* const textures[8] = {depth, shadow, jitter[0], jitter[1], jitter[2], jitter[3], frustum, nullptr};
  for (DWORD i = 0; i < 8; ++i) {
    const DWORD filter = i == 7 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD address = i >= 2 && i <= 6 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    device->SetSamplerState(i, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(i, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(i, D3DSAMP_ADDRESSU, address);
    device->SetSamplerState(i, D3DSAMP_ADDRESSV, address);
    device->SetTexture(i, textures[i]);
  }
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  IDirect3DSurface9* rt = TargetSurface(kW, kH, D3DFMT_R32F);
  ASSERT_NE(rt, nullptr);
  device->SetRenderTarget(0, rt);
  d3d9Surface* bits = d3d9AsSurface(rt);
  const size_t bytes = size_t(bits->Pitch()) * kH;

  struct Case {
    const char* name;
    const std::string* program;
    float spread;       // constants in [-spread, spread]
    bool special;       // infinities, NaN and -0 among them
    bool fade;          // c22.y: fading by distance on
    int projected;      // the projected texture: 0 one level, 1 two levels mip-filtered, 2 none
    bool triangle;      // one triangle over the target rather than an offset rectangle
    bool compiled;      // the compiled rows take it
    bool level = false;  // every tap's depth is 0.25, the value of a quarter of the shadow texels
    bool wrap = false;   // the shadow map wrapped rather than clamped
    float reach = 0.f;   // tap scales (this times the depth) that put some taps past 1e8 texels and leave others inside
  };
  const Case cases[] = {
      {"cascades within the maps", &program, 1.f, false, true, 0, false, true},
      {"coordinates far past the edges, a triangle", &program, 40.f, false, true, 0, true, true},
      {"infinities, NaN and -0 among the constants", &program, 2.f, true, true, 0, false, true},
      {"fading off", &program, 1.5f, false, false, 0, true, true},
      {"projected texture read through its mips", &program, 1.f, false, true, 1, false, true},
      {"no projected texture", &program, 1.f, false, true, 2, true, true},
      {"one swizzle different", &other, 1.f, false, true, 0, false, false},
      {"taps level with shadow texels", &program, 1.f, false, true, 0, true, true, true},
      {"a wrapped shadow map", &program, 3.f, false, true, 0, true, true, false, true},
      {"taps past the reach beside taps inside", &program, 1.f, false, true, 0, false, true, false, false, 3e4f},
      {"taps past the reach of a wrapped map", &program, 1.f, false, true, 0, true, true, false, true, 3e5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePixelShader(*c.program);
    float k[32][4];
    for (auto& reg : k)
      for (float& v : reg) v = (unit() * 2.f - 1.f) * c.spread;
    const float ends[4] = {5.f, 15.f, 30.f, 45.f};
    std::memcpy(k[20], ends, sizeof ends);
    k[22][1] = c.fade ? 0.f : 1.f;
    k[24][2] = 1.7f;  // jitter textures tiled over the target
    k[24][3] = 1.3f;
    for (unsigned i = 0; i < 3; ++i) k[25][i] *= 4.f;
    if (c.special) {
      k[25][1] = inf;
      k[21][3] = nan;
      k[22][0] = -inf;
      k[22][1] = -0.f;
      k[4][2] = nan;  // the view position's x: every tap of such pixels reads NaN coordinates
    }
    if (c.level)
      for (auto* row : {k[16], k[17], k[18], k[19]}) {
        row[0] = row[1] = row[2] = 0.f;
        row[3] = 0.25f;
      }
    if (c.reach > 0.f)
      for (auto* row : {k[26], k[27], k[28], k[29]}) {
        row[0] = c.reach;
        row[1] = -0.8f * c.reach;
      }
    device->SetPixelShaderConstantF(0, &k[0][0], 32);
    const DWORD shadowAddress = c.wrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, shadowAddress);
    device->SetSamplerState(1, D3DSAMP_ADDRESSV, shadowAddress);
    device->SetTexture(7, c.projected == 2 ? nullptr : projected[c.projected]);
    device->SetSamplerState(7, D3DSAMP_MIPFILTER, c.projected == 1 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    const std::vector<Vertex> shape =
        c.triangle ? std::vector<Vertex>{At(-3, -2, -0.3f, -0.2f, 0xFFFFFFFF, 0.5f, kW, kH),
                                         At(kW + 20, 5, 1.4f, 0.05f, 0xFFFFFFFF, 0.5f, kW, kH),
                                         At(4, kH + 9, 0.1f, 1.3f, 0xFFFFFFFF, 0.5f, kW, kH)}
                   : std::vector<Vertex>{At(3, 1, -0.05f, 0.02f, 0xFFFFFFFF, 0.5f, kW, kH),
                                         At(kW - 2, 1, 1.1f, 0.02f, 0xFFFFFFFF, 0.5f, kW, kH),
                                         At(3, kH, -0.05f, 1.05f, 0xFFFFFFFF, 0.5f, kW, kH),
                                         At(kW - 2, kH, 1.1f, 1.05f, 0xFFFFFFFF, 0.5f, kW, kH)};
    // The interpreter, then general rows and compiled rows, each with 128-bit and 256-bit forms.
    std::vector<uint8_t> drawn[5];
    for (int mode = 0; mode < 5; ++mode) {
      d3d9SetPixelShortcuts(mode > 0);
      d3d9SetFusedRows(mode >= 3);
      d3d9SetWideVectors(mode == 2 || mode == 4);
      const uint32_t before = d3d9JitterDrawCount();
      for (size_t i = 0; i < bytes; ++i) bits->Bits()[i] = uint8_t(i * 29 + 7);
      if (c.triangle) {
        Draw(D3DPT_TRIANGLELIST, shape, 1);
      } else {
        Draw(D3DPT_TRIANGLESTRIP, shape, 2);
      }
      drawn[mode].assign(bits->Bits(), bits->Bits() + bytes);
      EXPECT_EQ(d3d9JitterDrawCount() != before, c.compiled && mode >= 3) << "mode " << mode;
    }
    d3d9SetPixelShortcuts(true);
    d3d9SetFusedRows(true);
    d3d9SetWideVectors(true);
    std::vector<uint8_t> under(bytes);
    for (size_t i = 0; i < bytes; ++i) under[i] = uint8_t(i * 29 + 7);
    EXPECT_NE(drawn[0], under);
    for (int mode = 1; mode < 5; ++mode)
      for (size_t i = 0; i < bytes; i += 4)
        ASSERT_EQ(std::memcmp(&drawn[mode][i], &drawn[0][i], 4), 0)
            << "mode " << mode << ", pixel " << i % bits->Pitch() / 4 << " of line " << i / bits->Pitch();
  }
  for (DWORD i = 0; i < 8; ++i) device->SetTexture(i, nullptr);
  device->SetRenderTarget(0, back);
}

// Post-processing programs over textures mostly of one value (black, and a
// patch of another colour) with a few patches of varied texels: quads whose
// reads reach one value each repeat the pixels of the last quad that reached
// the same values, and every byte comes out as the general path draws it.
// The cases read at 1:1, at 2:1 and magnified, with offsets up to 3.5 texels
// either way, past the textures' edges, mirrored, through two overlapping
// rectangles in one draw, and with blending on (which repeats nothing).
TEST_F(D3D9Raster, QuadsReachingOneValueRepeatTheGeneralPixels) {
  constexpr UINT kSW = 96, kSH = 60, kGW = kSW / 2, kGH = kSH / 2;
  IDirect3DTexture9* screen = Texture(kSW, kSH, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* glare = Texture(kGW, kGH, 1, D3DFMT_R5G6B5);
  uint32_t seed = 977;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Texel (x, y) of a w x h texture: varied inside a few small patches (one
  // texel alone among them), another value over a band (the two textures'
  // bands overlap in part), 0 elsewhere.
  auto kind = [](UINT x, UINT y, UINT w, UINT h, UINT bandTop) {
    const UINT px = x * 16 / w, py = y * 16 / h;
    if ((px == 3 && py == 4) || (px == 11 && py == 9) || (px == 7 && py == 13) || (x == w / 2 && y == h / 2)) return 2;
    return px >= 8 && py >= bandTop && py < bandTop + 3 ? 1 : 0;
  };
  D3DLOCKED_RECT lr;
  ASSERT_EQ(screen->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kSH; ++y)
    for (UINT x = 0; x < kSW; ++x) {
      const int k = kind(x, y, kSW, kSH, 0);
      const uint32_t texel = k == 2 ? next() : k == 1 ? 0xFF40A0C0u : 0u;
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &texel, 4);
    }
  screen->UnlockRect(0);
  ASSERT_EQ(glare->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kGH; ++y)
    for (UINT x = 0; x < kGW; ++x) {
      const int k = kind(x, y, kGW, kGH, 1);
      const uint16_t word = uint16_t(k == 2 ? next() >> 16 : k == 1 ? 0x7BEF : 0);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 2, &word, 2);
    }
  glare->UnlockRect(0);
  const std::string blend =
      "ps_2_0\n dcl t0.xy\n dcl_2d s0\n dcl_2d s1\n texld r0, t0, s0\n texld r1, t0, s1\n mul r1.xyz, r1, c0.x\n"
      " mul r1.xyz, r1, c1\n add r2.xyz, r0, r1\n min r2.xyz, r2, c2.x\n mov r2.w, r0.w\n mov oC0, r2\n";
  const std::string bright =
      "ps_2_0\n def c7, 0, 0, 0, 0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n sub r0, r0, c0.x\n"
      " max r0, r0, c7\n mov oC0, r0\n";
  // The glare read through a second texture register holding v, u.
  const std::string blendSwapped =
      "ps_2_0\n dcl t0.xy\n dcl t1.xy\n dcl_2d s0\n dcl_2d s1\n texld r0, t0, s0\n texld r1, t1, s1\n"
      " mul r1.xyz, r1, c0.x\n mul r1.xyz, r1, c1\n add r2.xyz, r0, r1\n min r2.xyz, r2, c2.x\n mov r2.w, r0.w\n"
      " mov oC0, r2\n";
  IDirect3DVertexShader9* swapping = VertexShader(
      "vs_2_0\n dcl_position v0\n dcl_texcoord v1\n dcl_color v2\n mov oPos, v0\n mov oT0, v1\n"
      " mov oT1, v1.yxzw\n mov oD0, v2\n");
  ASSERT_NE(swapping, nullptr);
  owned.push_back(swapping);
  std::string blur = "ps_2_0\n dcl t0.xy\n dcl_2d s0\n";
  for (int i = 0; i < 4; ++i) {
    const std::string c = "c" + std::to_string(4 + i);
    blur += " add r0.xy, t0, " + c + "\n texld r0, r0, s0\n add r1.xy, t0, " + c + ".zw\n texld r1, r1, s0\n" +
            " add r0, r0, r1\n" + (i == 0 ? " mul r2, r0, c0\n" : " mad r2, r0, c" + std::to_string(i) + ", r2\n");
  }
  blur += " mov oC0, r2\n";
  // Offsets of 1.5 and 3.5 texels of the glare texture across and down.
  const float tx = 1.f / kGW, ty = 1.f / kGH;
  const std::array<float, 32> blurConstants = {
      0.3f, 0.3f, 0.3f, 1, 0.2f, 0.2f, 0.2f, 1, 0.1f, 0.1f, 0.1f, 1, 0.05f, 0.05f, 0.05f, 1,
      -1.5f * tx, 0, 1.5f * tx, 0, -3.5f * tx, 0, 3.5f * tx, 0, 0, -1.5f * ty, 0, 1.5f * ty, 0, -3.5f * ty, 0, 3.5f * ty};
  struct Case {
    const char* name;
    const std::string* program;
    bool glareFirst;  // sampler 0 reads the glare texture
    D3DFORMAT target;
    UINT w, h;
    float u0, v0, du;  // texture coordinates at the corner, and their width
    bool overlap;      // a second rectangle over the first, shifted, in the same draw
    bool blending;
  };
  const Case cases[] = {
      {"blend, screen point, glare magnified", &blend, false, D3DFMT_A8R8G8B8, kSW, kSH, 0, 0, 1, false, false},
      {"bright at 2:1", &bright, false, D3DFMT_R5G6B5, kGW, kGH, 0, 0, 1, false, false},
      {"blur", &blur, true, D3DFMT_R5G6B5, kGW, kGH, 0, 0, 1, false, false},
      {"blur past the edges", &blur, true, D3DFMT_R5G6B5, kGW, kGH, -0.1f, -0.05f, 1.2f, false, false},
      // Coordinates falling along the rows and down the columns.
      {"blur, mirrored", &blur, true, D3DFMT_R5G6B5, kGW, kGH, 1, 1, -1, false, false},
      {"blend, mirrored", &blend, false, D3DFMT_A8R8G8B8, kSW, kSH, 1, 1, -1, false, false},
      {"blur onto 8 bits, overlapping", &blur, true, D3DFMT_X8R8G8B8, kGW + 6, kGH, 0.02f, 0, 0.9f, true, false},
      {"blend, overlapping", &blend, false, D3DFMT_A8R8G8B8, kSW, kSH, 0, 0, 1, true, false},
      {"blend, glare through another register", &blendSwapped, false, D3DFMT_A8R8G8B8, kSW, kSH, 0, 0, 1, false,
       false},
      {"blend, blending on", &blend, false, D3DFMT_A8R8G8B8, kSW, kSH, 0, 0, 1, false, true},
  };
  IDirect3DSurface9* back = BackBuffer();
  owned.push_back(back);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePixelShader(*c.program);
    if (c.program == &blur) {
      device->SetPixelShaderConstantF(0, blurConstants.data(), 8);
    } else {
      const float k[12] = {c.program == &bright ? 0.1f : 0.8f, 0, 0, 0, 1, 0.9f, 0.8f, 0, 2, 0, 0, 0};
      device->SetPixelShaderConstantF(0, k, 3);
    }
    device->SetTexture(0, c.glareFirst ? glare : screen);
    const bool twoReads = c.program == &blend || c.program == &blendSwapped;
    device->SetTexture(1, twoReads ? glare : nullptr);
    device->SetVertexShader(c.program == &blendSwapped ? swapping : vs);
    d3d9Surface* bits = PostPassTarget(twoReads ? D3DTEXF_POINT : D3DTEXF_LINEAR, c.blending, c.w, c.h, c.target);
    ASSERT_NE(bits, nullptr);
    auto at = [&](float x, float y, float u, float v) { return At(x, y, u, v, 0xFFFFFFFF, 0.5f, c.w, c.h); };
    const float x1 = float(c.w), y1 = float(c.h), u1 = c.u0 + c.du, v1 = c.v0 + c.du;
    std::vector<Vertex> list = {at(0, 0, c.u0, c.v0), at(x1, 0, u1, c.v0), at(0, y1, c.u0, v1),
                                at(x1, 0, u1, c.v0), at(x1, y1, u1, v1),   at(0, y1, c.u0, v1)};
    if (c.overlap) {
      const float s = 0.13f;
      for (const Vertex& v : std::vector<Vertex>(list)) {
        Vertex w = v;
        w.x = v.x * 0.6f + 0.1f;
        w.y = v.y * 0.7f - 0.05f;
        w.u += s;
        list.push_back(w);
      }
    }
    const size_t bytes = size_t(bits->Pitch()) * c.h;
    // The general path; then the rows with 128-bit, then 256-bit vectors.
    std::vector<uint8_t> drawn[3];
    uint32_t repeated = 0;
    for (int mode = 0; mode < 3; ++mode) {
      d3d9SetPixelShortcuts(mode > 0);
      d3d9SetWideVectors(mode == 2);
      for (size_t i = 0; i < bytes; ++i) bits->Bits()[i] = uint8_t(i * 29 + 7);
      const uint32_t before = d3d9RepeatedQuadCount();
      Draw(D3DPT_TRIANGLELIST, list, UINT(list.size() / 3));
      repeated = d3d9RepeatedQuadCount() - before;
      drawn[mode].assign(bits->Bits(), bits->Bits() + bytes);
    }
    d3d9SetPixelShortcuts(true);
    d3d9SetWideVectors(true);
    const size_t quads = size_t(c.w / 2) * (c.h / 2);
    if (c.blending) {
      EXPECT_EQ(repeated, 0u);
    } else {
      // Quads repeat (few where boxes reach past the edges: the blur's are
      // 11 texels wide, and rows that find nothing leave the next ones unchecked), not all.
      EXPECT_GT(repeated, 0u);
      EXPECT_LT(repeated, quads * (c.overlap ? 2 : 1));
    }
    for (int mode : {1, 2})
      for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(drawn[mode][i], drawn[0][i])
            << "mode " << mode << ", byte " << i % bits->Pitch() << " of line " << i / bits->Pitch();
  }
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderTarget(0, back);
  device->SetVertexShader(vs);
}

}  // namespace
