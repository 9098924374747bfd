// Draws on both devices: each scene is set up by the same calls on the
// software device and the OpenGL device, drawn into a 32x32 target, and the
// two pictures compared under the tolerance of glCompareImages (no channel off
// by more than 2 on 99.5% of the pixels). Scenes cover the shader models the
// kit uses, textures and their filters, blending, the depth and alpha tests,
// culling, viewport and scissor, a clip plane, sRGB reads and writes, mirror-once
// addressing, indexed draws with a base vertex, and buffers in system memory; an
// occlusion query around each draw counts the same samples on both.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "tests/platform/d3d9gl/glFixture.h"

namespace {

struct Vertex {
  float x, y, z, w;
  D3DCOLOR colour;
  float u, v;
};

const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

const char kVs20[] =
    "vs_2_0\n dcl_position v0\n dcl_color v1\n dcl_texcoord v2\n"
    " mov oPos, v0\n mov oD0, v1\n mov oT0, v2\n";
const char kPsColour20[] = "ps_2_0\n dcl v0\n mov oC0, v0\n";
const char kPsTexture20[] = "ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mul r0, r0, c0\n mov oC0, r0\n";

// A quad over the clip square, or part of it, as two triangles (clockwise: front-facing).
// Texture coordinates start a little inside the first texel: pixel centres
// then never fall on a texel edge, where a point sample may go either way.
std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR c0, D3DCOLOR c1, float uMax = 1.f) {
  const float a = 0.01f, b = uMax + 0.01f;
  return {{x0, y0, z, 1, c0, a, a}, {x1, y0, z, 1, c1, b, a}, {x0, y1, z, 1, c1, a, b},
          {x0, y1, z, 1, c1, a, b}, {x1, y0, z, 1, c1, b, a}, {x1, y1, z, 1, c0, b, b}};
}

struct Scene {
  const char* name;
  const char* vs;
  const char* ps;
  std::vector<Vertex> vertices;
  std::function<void(IDirect3DDevice9*)> setup;  // render states, textures, constants
  bool indexed = false;
  D3DPOOL bufferPool = D3DPOOL_MANAGED;  // of the vertex and index buffers
};

// A 16x16 texture of 4x4 checks, red and translucent blue, with a second level.
IDirect3DTexture9* Checks(IDirect3DDevice9* device) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device->CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  for (UINT level = 0; level < 2; ++level) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    const UINT size = 16 >> level, check = 4 >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        const uint32_t c = ((x / check + y / check) & 1) ? 0xFFE02010u : 0x802040F0u;
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * UINT(lr.Pitch) + x * 4, &c, 4);
      }
    EXPECT_EQ(t->UnlockRect(level), D3D_OK);
  }
  return t;
}

std::vector<uint8_t> Draw(glTestDevice& d, const Scene& s, DWORD* samples) {
  IDirect3DDevice9* dev = d.device;
  IDirect3DSurface9* rt = d.Target(D3DFMT_A8R8G8B8, 32, 32);
  IDirect3DSurface9* depth = nullptr;
  EXPECT_EQ(dev->CreateDepthStencilSurface(32, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  EXPECT_EQ(dev->SetRenderTarget(0, rt), D3D_OK);
  EXPECT_EQ(dev->SetDepthStencilSurface(depth), D3D_OK);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF204060, 1.f, 0), D3D_OK);

  const std::vector<DWORD> vsCode = glAssemble(s.vs), psCode = glAssemble(s.ps);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  EXPECT_EQ(dev->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  EXPECT_EQ(dev->CreatePixelShader(psCode.data(), &ps), D3D_OK);
  EXPECT_EQ(dev->CreateVertexDeclaration(kElements, &decl), D3D_OK);
  const UINT bytes = UINT(s.vertices.size() * sizeof(Vertex));
  EXPECT_EQ(dev->CreateVertexBuffer(bytes + 2 * sizeof(Vertex), 0, 0, s.bufferPool, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  // Two vertices of padding first: indexed scenes reach them through a base vertex of 2.
  std::memset(p, 0, 2 * sizeof(Vertex));
  std::memcpy(static_cast<uint8_t*>(p) + 2 * sizeof(Vertex), s.vertices.data(), bytes);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(dev->SetVertexShader(vs), D3D_OK);
  EXPECT_EQ(dev->SetPixelShader(ps), D3D_OK);
  EXPECT_EQ(dev->SetVertexDeclaration(decl), D3D_OK);
  EXPECT_EQ(dev->SetStreamSource(0, vb, 0, sizeof(Vertex)), D3D_OK);
  const float white[4] = {1, 1, 1, 1};
  EXPECT_EQ(dev->SetPixelShaderConstantF(0, white, 1), D3D_OK);
  if (s.setup) s.setup(dev);
  IDirect3DQuery9* query = nullptr;
  EXPECT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  EXPECT_EQ(dev->BeginScene(), D3D_OK);
  EXPECT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
  const UINT triangles = UINT(s.vertices.size() / 3);
  if (s.indexed) {
    EXPECT_EQ(dev->CreateIndexBuffer(UINT(s.vertices.size()) * 2, 0, D3DFMT_INDEX16, s.bufferPool, &ib, nullptr),
              D3D_OK);
    EXPECT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    for (size_t i = 0; i < s.vertices.size(); ++i) static_cast<uint16_t*>(p)[i] = uint16_t(i);
    EXPECT_EQ(ib->Unlock(), D3D_OK);
    EXPECT_EQ(dev->SetIndices(ib), D3D_OK);
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, UINT(s.vertices.size()), 0, triangles), D3D_OK);
  } else {
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 2, triangles), D3D_OK);
  }
  EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  EXPECT_EQ(dev->EndScene(), D3D_OK);
  HRESULT hr;
  while ((hr = query->GetData(samples, sizeof(*samples), D3DGETDATA_FLUSH)) == S_FALSE) {
  }
  EXPECT_EQ(hr, S_OK);
  query->Release();
  std::vector<uint8_t> picture = d.Read(rt);

  IDirect3DSurface9* back = nullptr;
  EXPECT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  dev->SetRenderTarget(0, back);
  back->Release();
  dev->SetDepthStencilSurface(nullptr);
  dev->SetStreamSource(0, nullptr, 0, 0);
  dev->SetIndices(nullptr);
  dev->SetVertexShader(nullptr);
  dev->SetPixelShader(nullptr);
  dev->SetVertexDeclaration(nullptr);
  dev->SetTexture(0, nullptr);
  for (IUnknown* o : std::initializer_list<IUnknown*>{rt, depth, vs, ps, decl, vb, ib})
    if (o) o->Release();
  return picture;
}

// A 16x16 texture of the format filled with a fixed byte pattern (every
// pattern is a valid texel or block), point-sampled and read as sRGB.
void BindSrgbPattern(IDirect3DDevice9* dev, D3DFORMAT format) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  uint32_t seed = 0x12345678u;
  const UINT rows = (format == D3DFMT_DXT1 || format == D3DFMT_DXT5) ? 4 : 16;
  for (UINT y = 0; y < rows; ++y)
    for (INT x = 0; x < lr.Pitch; ++x) {
      seed = seed * 1664525u + 1013904223u;
      static_cast<uint8_t*>(lr.pBits)[y * UINT(lr.Pitch) + UINT(x)] = uint8_t(seed >> 24);
    }
  ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  EXPECT_EQ(dev->SetTexture(0, t), D3D_OK);
  t->Release();
  dev->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
}

void BindChecks(IDirect3DDevice9* dev, DWORD filter) {
  IDirect3DTexture9* t = Checks(dev);
  EXPECT_EQ(dev->SetTexture(0, t), D3D_OK);
  t->Release();  // the binding keeps it
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
}

}  // namespace

TEST(glDraw, ScenesMatchTheSoftwareDevice) {
  const Scene scenes[] = {
      {"gouraud colours", kVs20, kPsColour20, Quad(-0.9f, 0.8f, 0.7f, -0.6f, 0.5f, 0xFFFF0000, 0xFF00FF80), nullptr},
      {"point-sampled texture", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) { BindChecks(d, D3DTEXF_POINT); }},
      {"bilinear texture, repeated, minified", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u, 3.f),
       [](IDirect3DDevice9* d) { BindChecks(d, D3DTEXF_LINEAR); }},
      {"texture clamped, tinted by a constant", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u, 2.f),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_POINT);
         d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
         d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
         const float tint[4] = {0.5f, 1.f, 0.25f, 1.f};
         d->SetPixelShaderConstantF(0, tint, 1);
       }},
      {"alpha blending", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_POINT);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
       }},
      {"alpha test", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_POINT);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         d->SetRenderState(D3DRS_ALPHAREF, 0x90);
       }},
      {"depth test against a cleared depth of 0.3", kVs20, kPsColour20,
       [] {
         std::vector<Vertex> v = Quad(-1, 1, 0, -1, 0.2f, 0xFF00FF00, 0xFF00FF00);
         const std::vector<Vertex> behind = Quad(-0.5f, 0.5f, 1, -1, 0.6f, 0xFFFF00FF, 0xFFFF00FF);
         v.insert(v.end(), behind.begin(), behind.end());
         return v;
       }(),
       [](IDirect3DDevice9* d) {
         d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.3f, 0);
         d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
       }},
      {"counter-clockwise culling keeps the clockwise quad, clockwise culling drops it", kVs20, kPsColour20,
       Quad(-1, 1, 1, -1, 0.5f, 0xFF0000FF, 0xFF00FFFF),
       [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW); }},
      {"viewport and scissor", kVs20, kPsColour20, Quad(-1, 1, 1, -1, 0.5f, 0xFFFFFF00, 0xFF0000FF),
       [](IDirect3DDevice9* d) {
         const D3DVIEWPORT9 vp = {4, 6, 20, 18, 0.f, 1.f};
         d->SetViewport(&vp);
         const RECT scissor = {0, 10, 14, 32};
         d->SetScissorRect(&scissor);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
       }},
      {"indexed, base vertex 2, colour writes without green", kVs20, kPsColour20,
       Quad(-1, 0.5f, 0.5f, -1, 0.5f, 0xFFFFFFFF, 0xFF808080),
       [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xD); }, true},
      {"memory-only vertex and index buffers are drawn from, as Direct3D allows", kVs20, kPsColour20,
       Quad(-1, 0.5f, 0.5f, -1, 0.5f, 0xFFFFFFFF, 0xFF804020), nullptr, true, D3DPOOL_SYSTEMMEM},
      {"a user clip plane cuts the quad on a slant", kVs20, kPsColour20,
       Quad(-1, 1, 1, -1, 0.5f, 0xFF40C0FF, 0xFFFF8000),
       [](IDirect3DDevice9* d) {
         const float plane[4] = {1.f, 0.5f, 0.f, 0.2f};  // keeps x + y / 2 + 0.2 >= 0
         d->SetClipPlane(2, plane);
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1u << 2);
       }},
      {"a clip plane set but not enabled cuts nothing", kVs20, kPsColour20,
       Quad(-1, 1, 1, -1, 0.5f, 0xFF40C0FF, 0xFFFF8000),
       [](IDirect3DDevice9* d) {
         const float plane[4] = {1.f, 0.5f, 0.f, 0.2f};
         d->SetClipPlane(0, plane);
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
       }},
      {"sRGB texture read, bilinear: texels decoded before filtering", kVs20, kPsTexture20,
       Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u, 3.f),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
       }},
      {"sRGB read of DXT1 blocks", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) { BindSrgbPattern(d, D3DFMT_DXT1); }},
      {"sRGB read of DXT5 blocks", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) { BindSrgbPattern(d, D3DFMT_DXT5); }},
      {"sRGB read of L8", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) { BindSrgbPattern(d, D3DFMT_L8); }},
      {"sRGB read of X8R8G8B8", kVs20, kPsTexture20, Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) { BindSrgbPattern(d, D3DFMT_X8R8G8B8); }},
      {"sRGB write, blended in linear over the cleared target", kVs20, kPsTexture20,
       Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_POINT);
         d->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
       }},
      {"mirror-once addressing clamps beyond the first mirror", kVs20, kPsTexture20,
       Quad(-1, 1, 1, -1, 0.5f, ~0u, ~0u, 2.5f),
       [](IDirect3DDevice9* d) {
         BindChecks(d, D3DTEXF_POINT);
         d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRRORONCE);
         d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRRORONCE);
       }},
      {"model 1 shaders", "vs_1_1\n dcl_position v0\n dcl_color v1\n dcl_texcoord v2\n mov oPos, v0\n mov oD0, v1\n"
                          " mov oT0, v2\n",
       "ps_1_1\n tex t0\n mul r0, t0, v0\n", Quad(-1, 1, 1, -1, 0.5f, 0xFFFFFFFF, 0xFF80FF40),
       [](IDirect3DDevice9* d) { BindChecks(d, D3DTEXF_POINT); }},
      {"model 3 shaders with a loop over constants", 
       "vs_3_0\n dcl_position v0\n dcl_color v1\n dcl_position o0\n dcl_color o1\n defi i0, 3, 0, 1, 0\n"
       " mov r0, c0\n loop aL, i0\n add r0, r0, c1[aL]\n endloop\n mov o0, v0\n mul o1, v1, r0\n",
       "ps_3_0\n dcl_color v0\n mov oC0, v0\n", Quad(-1, 1, 1, -1, 0.5f, 0xFFFFFFFF, 0xFF404040),
       [](IDirect3DDevice9* d) {
         const float k[4][4] = {{0.1f, 0.f, 0.f, 1.f}, {0.2f, 0.1f, 0.f, 0.f}, {0.f, 0.3f, 0.1f, 0.f},
                                {0.f, 0.f, 0.5f, 0.f}};
         d->SetVertexShaderConstantF(0, &k[0][0], 4);
       }},
  };
  for (const Scene& s : scenes) {
    std::vector<uint8_t> pictures[2];
    DWORD samples[2] = {};
    for (glKind kind : glKinds) {
      glTestDevice d(kind, glTestParams(8, 8, D3DFMT_X8R8G8B8));
      GL_NEED_DEVICE(d);
      const int k = kind == glKind::OpenGL;
      pictures[k] = Draw(d, s, &samples[k]);
    }
    ASSERT_EQ(pictures[0].size(), 32u * 32u * 4u) << s.name;
    EXPECT_EQ(glCompareImages(pictures[0], pictures[1]), "") << s.name;
    // The occlusion query counts the samples that passed the tests, the same on both.
    EXPECT_EQ(samples[1], samples[0]) << s.name;
    if (std::string(s.name).find("culling") != std::string::npos) {
      EXPECT_EQ(samples[0], 0u) << "the culled quad draws nothing";
    } else {
      EXPECT_GT(samples[0], 0u) << s.name;
    }
  }
}

// A shader the GLSL writer cannot translate (a volume texture read) is refused
// where it is created, with the Direct3D error the kit handles; the software
// device runs it.
TEST(glDraw, AShaderThatCannotBeTranslatedIsRefusedAtCreation) {
  const std::vector<DWORD> code = glAssemble("ps_2_0\n dcl t0.xyz\n dcl_volume s0\n texld r0, t0, s0\n mov oC0, r0\n");
  ASSERT_FALSE(code.empty());
  for (glKind kind : glKinds) {
    glTestDevice d(kind, glTestParams(8, 8, D3DFMT_X8R8G8B8));
    GL_NEED_DEVICE(d);
    IDirect3DPixelShader9* ps = nullptr;
    const HRESULT hr = d.device->CreatePixelShader(code.data(), &ps);
    if (kind == glKind::Software) {
      EXPECT_EQ(hr, D3D_OK);
    } else {
      EXPECT_EQ(hr, D3DERR_INVALIDCALL);
      EXPECT_EQ(ps, nullptr);
    }
    if (ps) ps->Release();
  }
}
