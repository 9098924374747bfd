// The device split across workers: every row belongs to exactly one worker,
// and scenes drawn with several workers store the same bits (targets and
// occlusion counts) as one thread, on every route a pixel can take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

TEST(D3D9RowShare, EveryRowBelongsToOneBandAndOnePieceAndNoQuadStraddlesTwo) {
  // Rows from far above the grid to far below it, across the bands' edges.
  const int rows[][2] = {{0, 0}, {0, 719}, {3, 61}, {15, 16}, {-13, 21}, {16, 31}, {16370, 16390}, {-100000, -99990},
                         {2000000000, 2000000005}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r[0]) + ".." + std::to_string(r[1]));
    std::vector<int> owners(size_t(r[1] - r[0] + 1), 0);
    const int first = d3d9RowShare::Band(r[0]), last = d3d9RowShare::Band(r[1]);
    ASSERT_LE(first, last);
    // Each row once among the bands, and once among the pieces of the bands.
    std::vector<int> pieceOwners(owners.size(), 0);
    for (int band = 0; band < d3d9RowShare::kMostBands; ++band) {
      const d3d9RowShare share = d3d9RowShare::OfBand(band);
      EXPECT_FALSE(share.All());
      auto check = [&](const d3d9RowShare& rows, std::vector<int>& counts) {
        rows.ForEach(r[0], r[1], [&](int from, int to) {
          EXPECT_LE(from, to);
          // Only the bands from the first row's to the last row's hold rows.
          EXPECT_GE(band, first);
          EXPECT_LE(band, last);
          for (int y = from; y <= to; ++y) {
            EXPECT_TRUE(rows.Owns(y)) << y;
            EXPECT_EQ(d3d9RowShare::Band(y), band) << y;
            ++counts[size_t(y - r[0])];
            // A 2x2 quad's rows stay in one band, and in one piece.
            EXPECT_EQ(rows.Owns(y & ~1), rows.Owns((y & ~1) + 1)) << y;
          }
        });
      };
      check(share, owners);
      for (int piece = 0; piece < d3d9RowShare::kPieces; ++piece) check(d3d9RowShare::OfPiece(band, piece), pieceOwners);
    }
    for (size_t y = 0; y < owners.size(); ++y) {
      EXPECT_EQ(owners[y], 1) << int(y) + r[0];
      EXPECT_EQ(pieceOwners[y], 1) << int(y) + r[0];
    }
  }
  const d3d9RowShare whole;
  EXPECT_TRUE(whole.All());
  EXPECT_TRUE(whole.counts);
}

constexpr UINT kW = 160, kH = 120;

struct Vertex {
  float x, y, z, w;
  float u, v;
  D3DCOLOR colour;
};

uint32_t Random(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8 ^ seed << 13;
}

// Two triangles over the pixels (x0, y0) to (x1, y1) of a w x h target, the
// texture's (u0, v0) and (u1, v1) at those corners.
std::vector<Vertex> PixelQuad(UINT w, UINT h, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                              float v1, D3DCOLOR c) {
  auto at = [&](float px, float py) { return std::pair<float, float>{px / float(w) * 2.f - 1.f, 1.f - py / float(h) * 2.f}; };
  const auto [ax, ay] = at(x0, y0);
  const auto [bx, by] = at(x1, y1);
  const Vertex a{ax, ay, 0.5f, 1, u0, v0, c}, b{bx, ay, 0.5f, 1, u1, v0, c}, cc{ax, by, 0.5f, 1, u0, v1, c},
      d{bx, by, 0.5f, 1, u1, v1, c};
  return std::vector<Vertex>{a, b, cc, cc, b, d};
}

// A heavy pass over rows y0 to y1 of a w x h target: blended layers across
// it, each its own texture offset.
std::vector<Vertex> Layers(UINT w, UINT h, float y0, float y1, UINT layers) {
  std::vector<Vertex> v;
  for (UINT i = 0; i < layers; ++i) {
    const float o = float(i) * 0.137f;
    for (const Vertex& x : PixelQuad(w, h, 0, y0, float(w), y1, o, -o, o + 1.7f, 1.3f - o, 0x20FFFFFFu | (i * 0x050B11u)))
      v.push_back(x);
  }
  return v;
}

// Texture times colour: the span path's kind. The other adds a constant
// after the product, so it takes the general path (rows of quads).
const char* const kSpanShader =
    "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0\n";
const char* const kGeneralShader =
    "ps_2_0\ndef c0, 0.0625, 0.125, 0, 0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmad r0, r0, v0, c0\n"
    "mov oC0, r0\n";
const char* const kDepthShader =
    "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0\nmov oDepth, t0.x\n";

struct Scene {
  const char* name;
  const char* ps;
  D3DFORMAT target;
  bool depth;     // a D24S8 buffer with depth test, writes and a stencil count
  bool blend;     // source-alpha blending
  DWORD filter;
  bool scissor;   // a scissor rectangle with odd edges
  D3DPRIMITIVETYPE type;
  int shapes;
  bool perspective;  // corners at different w
  bool quadByQuad = false;  // the pixel shortcuts off: quads shaded one at a time
  bool farCorner = false;   // the first shape's first corner some 1e12 pixels off the target
};

class D3D9Workers : public D3D9DeviceTest {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const std::vector<DWORD> vsCode =
        d3d9Assemble("vs_2_0\ndcl_position v0\ndcl_texcoord v1\ndcl_color v2\nmov oPos, v0\nmov oT0, v1\nmov oD0, v2\n");
    ASSERT_EQ(device->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
    ASSERT_EQ(device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    uint32_t seed = 7;
    std::vector<uint32_t> texels(32 * 32);
    for (uint32_t& t : texels) t = Random(seed);
    FillARGB(level, texels);
    level->Release();
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    if (device) {  // a test may release it itself
      device->SetVertexDeclaration(nullptr);
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetTexture(0, nullptr);
      device->SetDepthStencilSurface(nullptr);
    }
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, texture, query})
      if (o) o->Release();
    d3d9SetWorkerCount(0);
    d3d9SetLeastSplitPixels(-1);
    d3d9SetPixelShortcuts(true);
    D3D9DeviceTest::TearDown();
  }

  // The shapes of a scene: rectangles (turned and with uneven w where the
  // scene asks) as triangle lists, or lines and points across the target.
  std::vector<Vertex> Shapes(const Scene& s) const {
    uint32_t seed = 99;
    std::vector<Vertex> out;
    auto unit = [&] { return float(Random(seed) % 10000) / 10000.f; };
    auto vertex = [&](float px, float py, float u, float v, D3DCOLOR c, float z, float w) {
      return Vertex{(px / float(kW) * 2.f - 1.f) * w, (1.f - py / float(kH) * 2.f) * w, z * w, w, u, v, c};
    };
    for (int i = 0; i < s.shapes; ++i) {
      const float x = unit() * float(kW) - 20.f, y = unit() * float(kH) - 20.f;
      const float w = 3.f + unit() * 90.f, h = 3.f + unit() * 70.f, z = unit();
      const D3DCOLOR c = D3DCOLOR(Random(seed)) | 0x30000000u;
      const float u0 = unit() - 0.5f, v0 = unit() - 0.5f, du = unit() * 3.f, dv = unit() * 3.f;
      const float w0 = s.perspective ? 0.5f + unit() * 2.f : 1.f, w1 = s.perspective ? 0.5f + unit() * 2.f : 1.f;
      if (s.type == D3DPT_TRIANGLELIST) {
        // Every other one a parallelogram: texture steps along both axes.
        const float sx = i % 2 ? 0.f : (unit() - 0.5f) * w, sy = i % 2 ? 0.f : (unit() - 0.5f) * h;
        const float ax = s.farCorner && i == 0 ? -1e12f : x, ay = s.farCorner && i == 0 ? -1e12f : y;
        const Vertex a = vertex(ax, ay, u0, v0, c, z, w0), b = vertex(x + w, y + sy, u0 + du, v0, c, z, w1);
        const Vertex cc = vertex(x + sx, y + h, u0, v0 + dv, c, z, w1);
        const Vertex d = vertex(x + w + sx, y + h + sy, u0 + du, v0 + dv, c, z, w0);
        for (const Vertex& v : {a, b, cc, cc, b, d}) out.push_back(v);
      } else {
        out.push_back(vertex(x, y, u0, v0, c, z, 1.f));
        if (s.type == D3DPT_LINELIST)
          out.push_back(vertex(x + w, y + h * (unit() - 0.5f), u0 + du, v0 + dv, c, z, 1.f));
      }
    }
    return out;
  }

  // Draws the scene over a fixed background; answers the target's pixels and the samples counted.
  std::vector<uint32_t> Draw(const Scene& s, unsigned workers, DWORD* samples) {
    d3d9SetWorkerCount(workers);
    IDirect3DSurface9* target = nullptr;  // lockable: filled with the background
    EXPECT_EQ(device->CreateRenderTarget(kW, kH, s.target, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
    if (!target) return {};
    std::vector<uint32_t> background(size_t(kW) * kH);
    for (size_t i = 0; i < background.size(); ++i) background[i] = 0x80000000u | uint32_t(i * 2654435761u >> 8);
    FillARGB(target, background);
    device->SetRenderTarget(0, target);
    IDirect3DSurface9* depth = nullptr;
    if (s.depth) {
      EXPECT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
                D3D_OK);
      device->SetDepthStencilSurface(depth);
      device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0);
    }
    device->SetRenderState(D3DRS_ZENABLE, s.depth);
    device->SetRenderState(D3DRS_ZWRITEENABLE, s.depth);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_STENCILENABLE, s.depth);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, s.blend);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, s.scissor);
    const RECT scissor = {7, 13, 151, 101};
    device->SetScissorRect(&scissor);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    const std::vector<DWORD> code = d3d9Assemble(s.ps);
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(code.data(), &ps), D3D_OK);
    device->SetPixelShader(ps);
    const std::vector<Vertex> v = Shapes(s);
    const UINT perShape = s.type == D3DPT_TRIANGLELIST ? 6 : s.type == D3DPT_LINELIST ? 2 : 1;
    const UINT primitives = s.type == D3DPT_TRIANGLELIST ? 2 : 1;
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(UINT(v.size() * sizeof(Vertex)), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* bytes = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, v.data(), v.size() * sizeof(Vertex));
    vb->Unlock();
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->BeginScene();
    query->Issue(D3DISSUE_BEGIN);
    // Half the shapes one draw each, the rest in one draw.
    const UINT single = UINT(s.shapes) / 2;
    for (UINT i = 0; i < single; ++i) EXPECT_EQ(device->DrawPrimitive(s.type, i * perShape, primitives), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(s.type, single * perShape, primitives * (UINT(s.shapes) - single)), D3D_OK);
    query->Issue(D3DISSUE_END);
    device->EndScene();
    *samples = 0;
    EXPECT_EQ(query->GetData(samples, sizeof *samples, D3DGETDATA_FLUSH), D3D_OK);
    std::vector<uint32_t> out = ReadARGB(target);
    device->SetPixelShader(nullptr);
    ps->Release();
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    IDirect3DSurface9* back = BackBuffer();
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetDepthStencilSurface(nullptr);
    if (depth) depth->Release();
    target->Release();
    return out;
  }

  // Chains of passes that read each other: two w x h render-target
  // textures, a blending pass of the general kind and the vertices in a
  // buffer, set on the device; EndPasses puts the device back.
  struct Passes {
    IDirect3DTexture9* textures[2] = {};
    IDirect3DSurface9* surfaces[2] = {};
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
  };
  Passes StartPasses(UINT w, UINT h, const Vertex* vertices, size_t count) {
    Passes p;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &p.textures[i],
                                      nullptr),
                D3D_OK);
      EXPECT_EQ(p.textures[i]->GetSurfaceLevel(0, &p.surfaces[i]), D3D_OK);
    }
    const std::vector<DWORD> code = d3d9Assemble(kGeneralShader);
    EXPECT_EQ(device->CreatePixelShader(code.data(), &p.ps), D3D_OK);
    device->SetPixelShader(p.ps);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    const UINT size = UINT(count * sizeof(Vertex));
    EXPECT_EQ(device->CreateVertexBuffer(size, 0, 0, D3DPOOL_MANAGED, &p.vb, nullptr), D3D_OK);
    void* bytes = nullptr;
    EXPECT_EQ(p.vb->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, vertices, size);
    p.vb->Unlock();
    device->SetStreamSource(0, p.vb, 0, sizeof(Vertex));
    return p;
  }
  // The same, in a scene, drawing over the first target cleared, with the fixture's texture.
  Passes StartScene(UINT w, UINT h, const std::vector<Vertex>& vertices) {
    Passes p = StartPasses(w, h, vertices.data(), vertices.size());
    device->BeginScene();
    device->SetRenderTarget(0, p.surfaces[0]);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.f, 0);
    device->SetTexture(0, texture);
    return p;
  }
  void EndPasses(Passes& p) {
    IDirect3DSurface9* back = BackBuffer();
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetTexture(0, texture);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetPixelShader(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{p.vb, p.ps, p.surfaces[0], p.surfaces[1], p.textures[0],
                                                        p.textures[1]})
      o->Release();
  }

  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DQuery9* query = nullptr;
};

TEST_F(D3D9Workers, SeveralWorkersStoreTheBitsOneThreadStores) {
  const D3DFORMAT argb = D3DFMT_A8R8G8B8;
  const DWORD linear = D3DTEXF_LINEAR, point = D3DTEXF_POINT;
  const D3DPRIMITIVETYPE list = D3DPT_TRIANGLELIST;
  const Scene scenes[] = {
      {"sprites, blended", kSpanShader, argb, false, true, linear, false, list, 60, false},
      {"sprites, opaque, point, scissor", kSpanShader, D3DFMT_X8R8G8B8, false, false, point, true, list, 40, false},
      {"rows of quads, blended", kGeneralShader, argb, false, true, linear, false, list, 40, false},
      {"perspective, depth and stencil", kGeneralShader, argb, true, false, linear, false, list, 30, true},
      {"perspective sprites, depth and stencil, blended", kSpanShader, argb, true, true, linear, true, list, 30, true},
      {"depth output", kDepthShader, argb, true, false, point, false, list, 20, true},
      {"R5G6B5 target", kGeneralShader, D3DFMT_R5G6B5, false, false, linear, true, list, 30, false},
      {"float target, blended", kGeneralShader, D3DFMT_A32B32G32R32F, false, true, linear, false, list, 20, true},
      {"lines", kGeneralShader, argb, true, true, linear, false, D3DPT_LINELIST, 80, false},
      {"points", kSpanShader, argb, false, true, point, true, D3DPT_POINTLIST, 200, false},
      {"quad by quad, perspective, depth", kGeneralShader, argb, true, true, linear, true, list, 30, true, true},
      {"a corner far off the target", kGeneralShader, argb, false, false, linear, false, list, 10, false, false, true},
  };
  d3d9SetLeastSplitPixels(0);
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    d3d9SetPixelShortcuts(!s.quadByQuad);
    DWORD oneSamples = 0, splitSamples = 0;
    // The triangle counters count each triangle once, however the rows are shared.
    const uint32_t spanBefore = d3d9SpanTriangleCount(), wholeBefore = d3d9WholeTexelTriangleCount();
    const std::vector<uint32_t> one = Draw(s, 1, &oneSamples);
    const uint32_t spanOne = d3d9SpanTriangleCount() - spanBefore, wholeOne = d3d9WholeTexelTriangleCount() - wholeBefore;
    const unsigned splitBefore = d3d9SplitDrawCount();
    const std::vector<uint32_t> split = Draw(s, 4, &splitSamples);
    EXPECT_GT(d3d9SplitDrawCount(), splitBefore);
    EXPECT_EQ(d3d9SpanTriangleCount() - spanBefore - spanOne, spanOne);
    EXPECT_EQ(d3d9WholeTexelTriangleCount() - wholeBefore - wholeOne, wholeOne);
    EXPECT_GT(oneSamples, 0u);
    EXPECT_EQ(splitSamples, oneSamples);
    ASSERT_EQ(split.size(), one.size());
    int differing = 0;
    for (size_t i = 0; i < one.size(); ++i)
      if (split[i] != one[i] && ++differing <= 3)
        ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << std::hex << split[i] << " with four workers, "
                      << one[i] << " with one";
    EXPECT_EQ(differing, 0);
  }
}

// Passes that read what the passes before them drew, and draw over what
// those read, as a post-processing chain does: queued draws must wait for the
// ones whose pixels they read or overwrite.
TEST_F(D3D9Workers, ChainedPassesReadWhatThePassesBeforeThemDrew) {
  d3d9SetLeastSplitPixels(0);
  auto run = [&](unsigned workers) {
    d3d9SetWorkerCount(workers);
    // A full-screen quad whose texture is read half a screen down and
    // stretched: each row reads rows other workers draw.
    const Vertex quad[4] = {{-1, 1, 0.5f, 1, 0.f, 0.5f, 0xC0FFFFFFu},
                            {1, 1, 0.5f, 1, 1.3f, 0.5f, 0xC0FFFFFFu},
                            {-1, -1, 0.5f, 1, 0.f, 1.7f, 0xC0FFFFFFu},
                            {1, -1, 0.5f, 1, 1.3f, 1.7f, 0xC0FFFFFFu}};
    Passes passes = StartPasses(kW, kH, quad, 4);
    IDirect3DTexture9* const* textures = passes.textures;
    IDirect3DSurface9* const* surfaces = passes.surfaces;
    device->BeginScene();
    for (int i = 0; i < 2; ++i) {
      device->SetRenderTarget(0, surfaces[i]);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u + 0x30u * DWORD(i), 1.f, 0);
    }
    device->SetTexture(0, texture);
    device->SetRenderTarget(0, surfaces[0]);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    for (int pass = 0; pass < 6; ++pass) {  // 0 into 1, 1 into 0, ...
      device->SetRenderTarget(0, surfaces[(pass + 1) % 2]);
      device->SetTexture(0, textures[pass % 2]);
      device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
    device->EndScene();
    std::vector<uint32_t> out = ReadARGB(surfaces[0]);
    EndPasses(passes);
    return out;
  };
  const std::vector<uint32_t> one = run(1);
  const unsigned splitBefore = d3d9SplitDrawCount();
  const std::vector<uint32_t> split = run(4);
  EXPECT_EQ(d3d9SplitDrawCount() - splitBefore, 7u);
  ASSERT_EQ(one.size(), size_t(kW) * kH);
  EXPECT_TRUE(split == one);
}

// Draws and fills queued behind others without the caller waiting: small
// draws behind large ones, a pass reading (upside down, so each band reads
// rows other workers draw) a target that queued draws write, a clear and a
// small draw over a target a queued pass reads, and the last pass read back
// through a lock. The first pass stacks many blended layers, so its rows are
// still being drawn when the later work is queued.
TEST_F(D3D9Workers, DrawsAndFillsQueuedBehindOthersWaitForWhatTheyReadAndOverwrite) {
  constexpr UINT w = 320, h = 240;  // a clear of it is large enough to share
  auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, D3DCOLOR c) {
    return PixelQuad(w, h, x0, y0, x1, y1, u0, v0, u1, v1, c);
  };
  constexpr UINT kLayers = 40;
  std::vector<Vertex> v = Layers(w, h, 0, h, kLayers);  // the heavy pass
  const UINT flipped = UINT(v.size());  // the whole target, read upside down
  for (const Vertex& x : quad(0, 0, w, h, 0.f, 1.f, 1.f, 0.f, 0xC0FFFFFFu)) v.push_back(x);
  const UINT small = UINT(v.size());  // 26 x 20 pixels, under the split size set below
  for (const Vertex& x : quad(9, 177, 35, 197, 0.2f, 0.1f, 0.9f, 0.8f, 0xE0FF8040u)) v.push_back(x);

  auto run = [&](unsigned workers, std::vector<uint32_t>* second) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartPasses(w, h, v.data(), v.size());
    IDirect3DTexture9* const* textures = passes.textures;
    IDirect3DSurface9* const* surfaces = passes.surfaces;
    device->BeginScene();
    const unsigned splitBefore = d3d9SplitDrawCount(), sharedBefore = d3d9SharedRowJobCount();
    for (int i = 0; i < 2; ++i) {
      device->SetRenderTarget(0, surfaces[i]);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u + 0x30u * DWORD(i), 1.f, 0);
    }
    device->SetRenderTarget(0, surfaces[0]);
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, small, 2);  // behind the heavy pass, on its target
    device->SetRenderTarget(0, surfaces[1]);
    device->SetTexture(0, textures[0]);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, flipped, 2);  // reads what the two before write
    device->SetRenderTarget(0, surfaces[0]);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF806040u, 1.f, 0);  // over what the pass before reads
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, small, 2);
    device->SetRenderTarget(0, surfaces[1]);
    device->SetTexture(0, textures[0]);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, flipped, 2);
    const unsigned split = d3d9SplitDrawCount() - splitBefore, shared = d3d9SharedRowJobCount() - sharedBefore;
    device->EndScene();
    std::vector<uint32_t> out = ReadARGB(surfaces[1]);
    *second = ReadARGB(surfaces[0]);
    // The large draws and the clears went to the workers; the small draws did
    // too where the draws before them were still queued (as a rule: the heavy
    // pass is slow).
    if (workers > 1) {
      EXPECT_GE(split, 3u);
      EXPECT_EQ(shared, 3u);
    } else {
      EXPECT_EQ(split + shared, 0u);
    }
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(w * h / 4);
  std::vector<uint32_t> oneFirst, splitFirst;
  const std::vector<uint32_t> one = run(1, &oneFirst);
  const std::vector<uint32_t> split = run(4, &splitFirst);
  ASSERT_EQ(one.size(), size_t(w) * h);
  EXPECT_TRUE(split == one);
  EXPECT_TRUE(splitFirst == oneFirst);
}

// The last bands of a long draw are cut into pieces; a band counts as drawn
// only once every piece of it is. Here the cut bands hold nearly all of the
// draw's work, and blended draws over those rows follow at once.
TEST_F(D3D9Workers, DrawsOverCutBandsWaitForEveryPiece) {
  constexpr UINT w = 320, h = 240;
  std::vector<Vertex> v = PixelQuad(w, h, 0, 0, w, h, 0, 0, 1.7f, 1.3f, 0x80FFFFFFu);  // the draw's rows: every band
  const std::vector<Vertex> layers = Layers(w, h, 176, h, 60);  // its work: the last four bands
  v.insert(v.end(), layers.begin(), layers.end());
  const UINT first = UINT(v.size()) / 3;
  auto run = [&](unsigned workers) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartScene(w, h, v);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, first);
    for (UINT i = 0; i < 8; ++i) device->DrawPrimitive(D3DPT_TRIANGLELIST, 6 + 6 * i, 2);
    device->EndScene();
    std::vector<uint32_t> out = ReadARGB(passes.surfaces[0]);
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(0);
  const std::vector<uint32_t> one = run(1);
  for (int repeat = 0; repeat < 3; ++repeat) EXPECT_TRUE(run(4) == one) << repeat;
}

// A clear queued behind a draw on its target notes the one texel it leaves
// there, while the drawing threads still draw; the same clear again is kept.
// The draw reads what a heavy pass draws, so its threads start it (and take
// its target) only after the clear is queued; a lock elsewhere waits for them.
TEST_F(D3D9Workers, AClearQueuedBehindADrawKeepsItsNoteForTheNext) {
  constexpr UINT w = 320, h = 240;
  const std::vector<Vertex> v = Layers(w, h, 0, h, 40);
  d3d9SetLeastSplitPixels(0);
  d3d9SetWorkerCount(4);
  Passes passes = StartPasses(w, h, v.data(), v.size());
  device->BeginScene();
  device->SetRenderTarget(0, passes.surfaces[1]);
  device->SetTexture(0, texture);
  const uint64_t kept = Stats().keptFills;
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(v.size()) / 3);
  device->SetRenderTarget(0, passes.surfaces[0]);
  device->SetTexture(0, passes.textures[1]);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF306090u, 1.f, 0);
  D3DLOCKED_RECT lr = {};
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  texture->UnlockRect(0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF306090u, 1.f, 0);
  device->EndScene();
  EXPECT_EQ(Stats().keptFills - kept, 1u);
  const std::vector<uint32_t> out = ReadARGB(passes.surfaces[0]);
  EXPECT_TRUE(out == std::vector<uint32_t>(size_t(w) * h, 0xFF306090u));
  EndPasses(passes);
}

// Copies queued behind the draws without the caller waiting: copies (moved
// down and up, so rows land in other bands) of a target a heavy pass is still
// drawing, a small draw over a copy's source, a heavy pass reading a copy, an
// upload into the copy while that pass reads it, and the last target read
// back through a copy into system memory and its lock.
TEST_F(D3D9Workers, CopiesQueuedBehindDrawsWaitForTheirSourceAndTheirReaders) {
  constexpr UINT w = 320, h = 240;
  auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, D3DCOLOR c) {
    return PixelQuad(w, h, x0, y0, x1, y1, u0, v0, u1, v1, c);
  };
  constexpr UINT kLayers = 40;
  std::vector<Vertex> v = Layers(w, h, 0, h, kLayers);  // the heavy pass
  const UINT whole = UINT(v.size());
  for (const Vertex& x : quad(0, 0, w, h, 0.1f, 0.9f, 1.f, 0.f, 0xC0FFFFFFu)) v.push_back(x);
  const UINT small = UINT(v.size());  // under the split size set below
  for (const Vertex& x : quad(9, 17, 35, 37, 0.2f, 0.1f, 0.9f, 0.8f, 0xE0FF8040u)) v.push_back(x);
  std::vector<uint32_t> upload(size_t(w) * h);
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = 0xFF000000u | uint32_t(i * 40503u);

  // Answers the last target, the copy moved down and the one moved up.
  auto run = [&](unsigned workers) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartPasses(w, h, v.data(), v.size());
    IDirect3DTexture9* const* textures = passes.textures;
    IDirect3DSurface9* const* surfaces = passes.surfaces;
    IDirect3DSurface9 *last = nullptr, *down = nullptr, *memory = nullptr, *source = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &last, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &down, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr), D3D_OK);
    FillARGB(source, upload);
    device->BeginScene();
    for (IDirect3DSurface9* s : {surfaces[0], surfaces[1], last, down}) {
      device->SetRenderTarget(0, s);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.f, 0);
    }
    device->SetRenderTarget(0, surfaces[0]);
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    // Up, into earlier bands than it reads.
    const RECT from = {0, 53, LONG(w), LONG(h)}, to = {0, 0, LONG(w), LONG(h) - 53};
    EXPECT_EQ(device->StretchRect(surfaces[0], &from, surfaces[1], &to, D3DTEXF_NONE), D3D_OK);
    // Down, into later bands than it reads, then a small draw over the rows it reads.
    const RECT top = {0, 0, LONG(w), 100}, low = {0, 130, LONG(w), 230};
    EXPECT_EQ(device->StretchRect(surfaces[0], &top, down, &low, D3DTEXF_NONE), D3D_OK);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, small, 2);
    device->SetRenderTarget(0, last);
    device->SetTexture(0, textures[1]);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);  // reads the copy
    const RECT part = {0, 0, LONG(w), LONG(h) / 2};
    const POINT corner = {0, LONG(h) / 3};
    EXPECT_EQ(device->UpdateSurface(source, &part, surfaces[1], &corner), D3D_OK);  // over what that pass reads
    device->DrawPrimitive(D3DPT_TRIANGLELIST, whole, 2);
    device->EndScene();
    EXPECT_EQ(device->GetRenderTargetData(last, memory), D3D_OK);
    D3DLOCKED_RECT lr = {};
    std::vector<std::vector<uint32_t>> out(1, std::vector<uint32_t>(size_t(w) * h));
    EXPECT_EQ(memory->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < h && lr.pBits; ++y)
      std::memcpy(&out[0][size_t(y) * w], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, w * 4);
    memory->UnlockRect();
    out.push_back(ReadARGB(down));
    out.push_back(ReadARGB(surfaces[1]));
    for (IDirect3DSurface9* s : {last, down, memory, source}) s->Release();
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(w * h / 4);
  const auto one = run(1);
  const unsigned sharedBefore = d3d9SharedRowJobCount();
  const auto split = run(4);
  EXPECT_GE(d3d9SharedRowJobCount() - sharedBefore, 7u);  // the clears and copies, on the workers
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(one[0].size(), size_t(w) * h);
  for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(split[i] == one[i]) << i;
}

// Work on different surfaces draws the same bands at once; work on the same
// surface keeps its bands in order however it touches it. A heavy pass into
// A writes depth layer by layer (each nearer), a light pass into B tests
// against that depth; light passes go into A and B in alternation, over the
// same rows; A is copied row for row (whole, and its left half into the
// right half) while a heavy pass over it may still be drawing; B reads A
// texel for texel, and A is drawn over again while that read may be queued.
// Then 40 small targets, more than the bands keep orders for, are each drawn
// twice in turn, blended.
TEST_F(D3D9Workers, WorkOnOneSurfaceKeepsItsBandsInOrderBesideWorkOnOthers) {
  constexpr UINT w = 320, h = 240, kLayers = 40, kLight = 6, kSmall = 40, kSmallSize = 48;
  std::vector<Vertex> v = Layers(w, h, 0, h, kLayers);  // nearer layer by layer
  for (size_t i = 0; i < v.size(); ++i) v[i].z = 0.9f - 0.02f * float(i / 6);
  const UINT middle = UINT(v.size());  // behind the heavy pass's last layers, in front of its first
  for (const Vertex& x : PixelQuad(w, h, 0, 0, w, h, 0.3f, 0.2f, 1.1f, 0.9f, 0xD0FF8040u)) v.push_back({x.x, x.y, 0.5f, x.w, x.u, x.v, x.colour});
  const UINT light = UINT(v.size());
  for (const Vertex& x : Layers(w, h, 0, h, kLight)) v.push_back(x);
  const UINT texelForTexel = UINT(v.size());
  const float du = 0.5f / float(w), dv = 0.5f / float(h);
  for (const Vertex& x : PixelQuad(w, h, 0, 0, w, h, du, dv, 1 + du, 1 + dv, 0xB0FFFFFFu)) v.push_back(x);
  const UINT small = UINT(v.size());
  for (const Vertex& x : Layers(kSmallSize, kSmallSize, 0, kSmallSize, 4)) v.push_back(x);

  // Answers A, B, the copy, the depth (as 24-bit values) and the small targets.
  auto run = [&](unsigned workers) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartPasses(w, h, v.data(), v.size());
    IDirect3DSurface9 *a = passes.surfaces[0], *b = passes.surfaces[1], *copy = nullptr, *depth = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr), D3D_OK);
    EXPECT_EQ(device->CreateDepthStencilSurface(w, h, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              D3D_OK);
    std::vector<IDirect3DSurface9*> smalls(kSmall);
    for (IDirect3DSurface9*& s : smalls)
      EXPECT_EQ(device->CreateRenderTarget(kSmallSize, kSmallSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s,
                                           nullptr),
                D3D_OK);
    device->BeginScene();
    for (IDirect3DSurface9* s : {a, b, copy}) {
      device->SetRenderTarget(0, s);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.f, 0);
    }
    device->SetDepthStencilSurface(depth);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetTexture(0, texture);
    device->SetRenderTarget(0, a);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    device->SetRenderTarget(0, b);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, middle, 2);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetDepthStencilSurface(nullptr);
    for (int i = 0; i < 3; ++i)
      for (IDirect3DSurface9* s : {a, b}) {
        device->SetRenderTarget(0, s);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, light, 2 * kLight);
      }
    device->SetRenderTarget(0, a);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    EXPECT_EQ(device->StretchRect(a, nullptr, copy, nullptr, D3DTEXF_NONE), D3D_OK);
    const RECT left = {0, 0, LONG(w) / 2, LONG(h)}, right = {LONG(w) / 2, 0, LONG(w), LONG(h)};
    EXPECT_EQ(device->StretchRect(a, &left, copy, &right, D3DTEXF_NONE), D3D_OK);
    device->SetRenderTarget(0, b);
    device->SetTexture(0, passes.textures[0]);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, texelForTexel, 2);
    device->SetRenderTarget(0, a);
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, light, 2 * kLight);
    for (int round = 0; round < 2; ++round)
      for (IDirect3DSurface9* s : smalls) {
        device->SetRenderTarget(0, s);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, small, 8);
      }
    device->EndScene();
    std::vector<std::vector<uint32_t>> out{ReadARGB(a), ReadARGB(b), ReadARGB(copy), {}};
    for (UINT i = 0; i < w * h; ++i) {
      float z = -1.f;
      uint8_t stencil = 0;
      EXPECT_TRUE(d3d9ReadDepthStencil(depth, i % w, i / w, &z, &stencil));
      out[3].push_back(uint32_t(z * 16777215.f + 0.5f));
    }
    for (IDirect3DSurface9* s : smalls) {
      out.push_back(ReadARGB(s));
      s->Release();
    }
    copy->Release();
    depth->Release();
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(0);
  const auto one = run(1);
  ASSERT_EQ(one.size(), 4 + size_t(kSmall));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(one[i].size(), size_t(w) * h) << i;
  // The light pass into B lost the depth test wherever the heavy pass had drawn.
  EXPECT_EQ(one[3][w * h / 2 + w / 2], uint32_t(0.12f * 16777215.f + 0.5f));
  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto split = run(4);
    ASSERT_EQ(split.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(split[i] == one[i]) << "repeat " << repeat << ", surface " << i;
  }
}

// Rounds with fewer bands than two a worker are cut into pieces whole where
// each piece costs little to start (fills, draws of a few primitives): every
// piece is drawn once, and a band counts as drawn only once all its pieces
// are. Targets from a few bands for four workers to a hundred bands for
// sixty-four, each cleared, drawn over by a pass of four blended layers
// (eight triangles) and then by a second pass at once.
TEST_F(D3D9Workers, RoundsOfFewBandsCutIntoPiecesStoreTheBitsOneThreadStores) {
  const struct {
    unsigned workers;
    UINT w, h;
  } cases[] = {{4, 64, 40}, {4, 96, 100}, {8, 200, 250}, {64, 32, 1600}};
  d3d9SetLeastSplitPixels(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<Vertex> v = Layers(c.w, c.h, 0, float(c.h), 4);
    for (const Vertex& x : Layers(c.w, c.h, 0, float(c.h), 4)) v.push_back({x.x, x.y, x.z, x.w, x.v, x.u, x.colour});
    auto run = [&](unsigned workers) {
      d3d9SetWorkerCount(workers);
      Passes passes = StartScene(c.w, c.h, v);
      device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 8);
      device->DrawPrimitive(D3DPT_TRIANGLELIST, 24, 8);
      device->EndScene();
      std::vector<uint32_t> out = ReadARGB(passes.surfaces[0]);
      EndPasses(passes);
      return out;
    };
    const std::vector<uint32_t> one = run(1);
    ASSERT_EQ(one.size(), size_t(c.w) * c.h);
    for (int repeat = 0; repeat < 2; ++repeat) EXPECT_TRUE(run(c.workers) == one) << repeat;
  }
}

// Draws with no pixel inside the clip rectangle (off the target, or outside
// the scissor rectangle) behind a heavy queued pass: the caller does not wait
// for the pass, and nothing is drawn; draws reaching one row or column inside
// the rectangle are drawn as one thread draws them.
TEST_F(D3D9Workers, DrawsOutsideTheClipRectangleNeitherDrawNorWait) {
  constexpr UINT w = 320, h = 240;
  constexpr UINT kLayers = 40;
  const RECT scissor = {40, 30, 280, 200};
  std::vector<Vertex> v = Layers(w, h, 0, h, kLayers);
  const UINT outside = UINT(v.size());
  const float boxes[][4] = {{330, 10, 400, 60},  {-90, 100, -5, 150}, {20, 250, 200, 300},  // off the target
                            {0, 0, 39, 240},     {281, 0, 320, 240},  {0, 201, 320, 240}};  // outside the scissor
  for (const auto& b : boxes)
    for (const Vertex& x : PixelQuad(w, h, b[0], b[1], b[2], b[3], 0, 0, 1, 1, 0xFF40C080u)) v.push_back(x);
  const UINT edges = UINT(v.size());  // one column, then one row, inside the scissor rectangle
  for (const Vertex& x : PixelQuad(w, h, 0, 50, 41, 90, 0, 0, 1, 1, 0xFF40C080u)) v.push_back(x);
  for (const Vertex& x : PixelQuad(w, h, 100, 199, 200, 240, 0, 0, 1, 1, 0xFF40C080u)) v.push_back(x);
  auto run = [&](unsigned workers, unsigned long long* waited) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartScene(w, h, v);
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    const unsigned long long before = d3d9RoundWaitNanoseconds();
    for (UINT i = 0; i < std::size(boxes); ++i) device->DrawPrimitive(D3DPT_TRIANGLELIST, outside + 6 * i, 2);
    *waited = d3d9RoundWaitNanoseconds() - before;
    device->DrawPrimitive(D3DPT_TRIANGLELIST, edges, 2);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, edges + 6, 2);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device->EndScene();
    std::vector<uint32_t> out = ReadARGB(passes.surfaces[0]);
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(0);
  unsigned long long waited = 0;
  const std::vector<uint32_t> one = run(1, &waited);
  const std::vector<uint32_t> split = run(4, &waited);
  EXPECT_EQ(waited, 0u);
  ASSERT_EQ(one.size(), size_t(w) * h);
  EXPECT_TRUE(split == one);  // one thread never passes a draw over
}

// Objects released while queued draws still read them: the caller goes on,
// and each is deleted once those draws are done. A texture a heavy pass
// draws is read back upside down by a queued pass and released at once; a
// new target of its size, made and cleared behind it, must not take its
// memory while that pass reads it. A Reset after such a release finds
// nothing held, and the device released with work queued deletes what
// waits on the way out.
TEST_F(D3D9Workers, TexturesReleasedWhileQueuedDrawsReadThemLiveUntilTheDrawsAreDone) {
  constexpr UINT w = 320, h = 240;
  constexpr UINT kLayers = 40;
  std::vector<Vertex> v = Layers(w, h, 0, h, kLayers);  // the heavy pass; read back tiled, upside down
  for (const Vertex& x : Layers(w, h, 0, h, kLayers)) v.push_back({x.x, x.y, x.z, x.w, x.u, -x.v, x.colour});
  // Answers the pass that read the released texture, and the new target.
  auto run = [&](unsigned workers, size_t* waiting) {
    d3d9SetWorkerCount(workers);
    Passes passes = StartPasses(w, h, v.data(), v.size());
    IDirect3DTexture9* doomed = nullptr;
    IDirect3DSurface9* doomedLevel = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &doomed, nullptr),
              D3D_OK);
    EXPECT_EQ(doomed->GetSurfaceLevel(0, &doomedLevel), D3D_OK);
    device->BeginScene();
    device->SetRenderTarget(0, doomedLevel);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.f, 0);
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    device->SetRenderTarget(0, passes.surfaces[0]);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF408020u, 1.f, 0);
    device->SetTexture(0, doomed);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 6 * kLayers, 2 * kLayers);
    device->SetTexture(0, texture);
    doomedLevel->Release();
    doomed->Release();
    *waiting = d3d9AfterRoundsWaiting();
    IDirect3DSurface9* fresh = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &fresh, nullptr), D3D_OK);
    device->SetRenderTarget(0, fresh);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFC0A080u, 1.f, 0);
    device->EndScene();
    std::vector<std::vector<uint32_t>> out{ReadARGB(passes.surfaces[0]), ReadARGB(fresh)};
    fresh->Release();
    EndPasses(passes);
    return out;
  };
  d3d9SetLeastSplitPixels(0);
  size_t waiting = 0;
  const auto one = run(1, &waiting);
  EXPECT_EQ(waiting, 0u);  // one thread draws at once: nothing to wait for
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(one[0].size(), size_t(w) * h);
  EXPECT_TRUE(one[1] == std::vector<uint32_t>(size_t(w) * h, 0xFFC0A080u));
  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto split = run(4, &waiting);
    EXPECT_GE(waiting, 1u) << "the release waited for the queued pass";
    EXPECT_TRUE(split == one) << repeat;
  }
  EXPECT_EQ(d3d9AfterRoundsWaiting(), 0u);  // the reads back waited for the threads

  // A heavy pass queued in a scene over the first target of new passes, reading the second.
  auto queuePass = [&] {
    Passes passes = StartPasses(w, h, v.data(), v.size());
    device->BeginScene();
    device->SetRenderTarget(0, passes.surfaces[0]);
    device->SetTexture(0, passes.textures[1]);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
    return passes;
  };

  // A Reset right after releasing a default-pool texture queued draws read.
  {
    Passes passes = queuePass();
    device->EndScene();
    EndPasses(passes);
    device->SetTexture(0, nullptr);
    EXPECT_GE(d3d9AfterRoundsWaiting(), 1u);
    D3DPRESENT_PARAMETERS p = d3d9TestParams(64, 32);
    EXPECT_EQ(device->Reset(&p), D3D_OK);
    EXPECT_EQ(d3d9AfterRoundsWaiting(), 0u);
  }

  // The device released while its draws are queued, the objects they read released first.
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  Passes passes = queuePass();
  device->SetRenderTarget(0, passes.surfaces[1]);
  device->SetTexture(0, passes.textures[0]);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kLayers);
  device->EndScene();
  EndPasses(passes);
  device->SetTexture(0, nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetVertexShader(nullptr);
  for (IUnknown** o : {reinterpret_cast<IUnknown**>(&decl), reinterpret_cast<IUnknown**>(&vs),
                       reinterpret_cast<IUnknown**>(&texture), reinterpret_cast<IUnknown**>(&query)}) {
    (*o)->Release();
    *o = nullptr;
  }
  EXPECT_GE(d3d9AfterRoundsWaiting(), 1u);
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
  EXPECT_EQ(d3d9AfterRoundsWaiting(), 0u);
}

// Clears and copies big enough to be shared among the workers store what
// they store on one thread: the rectangle's pixels and nothing outside it.
TEST_F(D3D9Workers, LargeClearsAndCopiesSharedAmongWorkersStoreEveryRow) {
  constexpr UINT w = 640, h = 480;
  const RECT rect = {13, 7, 611, 467};  // odd edges, rows in every band
  std::vector<uint32_t> background(size_t(w) * h);
  for (size_t i = 0; i < background.size(); ++i) background[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
  auto inside = [&](size_t i, LONG dx = 0, LONG dy = 0) {
    const LONG x = LONG(i % w) - dx, y = LONG(i / w) - dy;
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
  };
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    d3d9SetWorkerCount(workers);
    const unsigned sharedBefore = d3d9SharedRowJobCount();
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(w, h, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              D3D_OK);
    FillARGB(target, background);
    FillARGB(copy, std::vector<uint32_t>(size_t(w) * h, 0xFF102030u));
    device->SetRenderTarget(0, target);
    device->SetDepthStencilSurface(depth);
    const D3DRECT clear = {rect.left, rect.top, rect.right, rect.bottom};
    EXPECT_EQ(device->Clear(1, &clear, D3DCLEAR_TARGET, 0xFF80C0E0u, 1.f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(1, &clear, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    // Into the other target, a few pixels right and down.
    const RECT to = {rect.left + 5, rect.top + 3, rect.right + 5, rect.bottom + 3};
    EXPECT_EQ(device->StretchRect(target, &rect, copy, &to, D3DTEXF_NONE), D3D_OK);

    const std::vector<uint32_t> cleared = ReadARGB(target), copied = ReadARGB(copy);
    ASSERT_EQ(cleared.size(), background.size());
    ASSERT_EQ(copied.size(), background.size());
    int wrong = 0;
    for (size_t i = 0; i < background.size(); ++i) {
      const uint32_t want = inside(i) ? 0xFF80C0E0u : background[i];
      const uint32_t wantCopy = inside(i, 5, 3) ? 0xFF80C0E0u : 0xFF102030u;
      if ((cleared[i] != want || copied[i] != wantCopy) && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": " << std::hex << cleared[i] << " / " << copied[i];
    }
    EXPECT_EQ(wrong, 0);
    D3DLOCKED_RECT lr = {};
    ASSERT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    int wrongDepth = 0;
    for (size_t i = 0; i < background.size(); ++i) {
      uint16_t d;
      std::memcpy(&d, static_cast<const uint8_t*>(lr.pBits) + (i / w) * size_t(lr.Pitch) + (i % w) * 2, 2);
      const uint16_t want = inside(i) ? 32768 : 65535;
      if (d != want && ++wrongDepth <= 3) ADD_FAILURE() << "depth " << i % w << "," << i / w << ": " << d;
    }
    depth->UnlockRect();
    EXPECT_EQ(wrongDepth, 0);
    // A depth clear that keeps the stencil, after one of both.
    IDirect3DSurface9* stencilled = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(w, h, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &stencilled, nullptr),
              D3D_OK);
    device->SetDepthStencilSurface(stencilled);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 7), D3D_OK);
    EXPECT_EQ(device->Clear(1, &clear, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    int wrongStencilled = 0;
    for (size_t i = 0; i < background.size(); ++i) {
      float z = -1.f;
      uint8_t st = 0;
      EXPECT_TRUE(d3d9ReadDepthStencil(stencilled, UINT(i % w), UINT(i / w), &z, &st));
      if ((std::fabs(z - (inside(i) ? 0.5f : 1.f)) > 1e-6f || st != 7) && ++wrongStencilled <= 3)
        ADD_FAILURE() << "depth and stencil " << i % w << "," << i / w << ": " << z << " " << int(st);
    }
    EXPECT_EQ(wrongStencilled, 0);
    stencilled->Release();
    // Four workers share the clears and the copy; one does them itself.
    EXPECT_EQ(d3d9SharedRowJobCount() - sharedBefore, workers > 1 ? 6u : 0u);
    IDirect3DSurface9* back = BackBuffer();
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetDepthStencilSurface(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{target, copy, depth}) o->Release();
  }
}

}  // namespace
