// Draws that write one colour over their viewport (the kit's float clear) are
// done as fills: every case here is drawn with the pixel shortcuts on and off,
// and the stored bits and the occlusion count must agree; the cases the fill
// must leave to the draw path are drawn both ways too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tests/platform/d3d9/d3d9Fixture.h"

namespace {

constexpr UINT kW = 40, kH = 24;

// What a case draws with on one device: a pass-through vertex shader, a
// pixel shader writing c0, a position-only declaration, a strip's buffer and
// an occlusion query.
struct FillRig {
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* quad = nullptr;
  IDirect3DQuery9* query = nullptr;

  void Make(IDirect3DDevice9* on) {
    device = on;
    vs = Shader<IDirect3DVertexShader9>("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    ps = Shader<IDirect3DPixelShader9>("ps_2_0\nmov oC0, c0\n");
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &quad, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  }
  void Release(IDirect3DSurface9* backBuffer) {
    if (!device) return;
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetDepthStencilSurface(nullptr);
    device->SetRenderTarget(0, backBuffer);
    for (IUnknown* o : std::initializer_list<IUnknown*>{vs, ps, decl, quad, query})
      if (o) o->Release();
  }
  template <class T>
  T* Shader(const std::string& text) {
    const std::vector<DWORD> code = d3d9Assemble(text);
    T* s = nullptr;
    if constexpr (std::is_same_v<T, IDirect3DVertexShader9>)
      EXPECT_EQ(device->CreateVertexShader(code.data(), &s), D3D_OK);
    else
      EXPECT_EQ(device->CreatePixelShader(code.data(), &s), D3D_OK);
    return s;
  }
};

struct FillResult {
  std::vector<d3d9Colour> colours;
  DWORD samples = 0;
  UINT fills = 0;
};

// Clears a fresh target of `format` to a pattern colour, then draws the strip
// through `corners` with c0 = `colour` after `state` has set what it sets.
FillResult DrawFill(FillRig& rig, D3DFORMAT format, const float colour[4], const std::vector<float>& corners,
                    const std::function<void()>& state, bool shortcuts) {
  FillResult r;
  IDirect3DDevice9* device = rig.device;
  d3d9SetPixelShortcuts(shortcuts);
  IDirect3DSurface9* target = d3d9MakeTarget(device, kW, kH, format);
  if (!target) return r;
  void* p = nullptr;
  EXPECT_EQ(rig.quad->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, corners.data(), corners.size() * sizeof(float));
  rig.quad->Unlock();
  device->SetRenderTarget(0, target);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0);
  device->SetVertexShader(rig.vs);
  device->SetPixelShader(rig.ps);
  device->SetVertexDeclaration(rig.decl);
  device->SetStreamSource(0, rig.quad, 0, 8);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetPixelShaderConstantF(0, colour, 1);
  state();
  d3d9DeviceStats before = {}, after = {};
  d3d9GetStats(device, &before);
  device->BeginScene();
  rig.query->Issue(D3DISSUE_BEGIN);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  rig.query->Issue(D3DISSUE_END);
  device->EndScene();
  EXPECT_EQ(d3d9WaitForData(rig.query, &r.samples, sizeof r.samples), D3D_OK);
  d3d9GetStats(device, &after);
  r.fills = after.fills - before.fills;
  r.colours = d3d9ReadColours(device, target);
  // Back to the defaults the next case starts from.
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetDepthStencilSurface(nullptr);
  const D3DVIEWPORT9 full = {0, 0, kW, kH, 0, 1};
  device->SetViewport(&full);
  target->Release();
  return r;
}

class D3D9Fill : public D3D9DeviceTest {
 protected:
  void SetUp() override {
    D3D9DeviceTest::SetUp();
    if (device) rig.Make(device);
  }
  void TearDown() override {
    d3d9SetPixelShortcuts(true);
    if (device) {
      IDirect3DSurface9* bb = BackBuffer();
      rig.Release(bb);
      bb->Release();
    }
    D3D9DeviceTest::TearDown();
  }
  FillResult Draw(D3DFORMAT format, const float colour[4], const std::vector<float>& corners,
                  const std::function<void()>& state, bool shortcuts) {
    return DrawFill(rig, format, colour, corners, state, shortcuts);
  }

  FillRig rig;
};

const std::vector<float> kStrip = {-1, -1, -1, 1, 1, -1, 1, 1};

const float kNan = std::nanf("");
const float kFillColours[][4] = {{2000.f, 2000.f, 2000.f, 2000.f}, {-0.f, 1.5f, kNan, 0.25f}, {0.5f, 0.2f, 0.7f, 0.1f}};
const D3DFORMAT kFillFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                  D3DFMT_R32F,     D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F};

struct FillCase {
  const char* name;
  std::vector<float> corners;
  std::function<void()> state;
  bool fill;     // written as a fill by the software device
  DWORD pixels;  // the occlusion count
};

// Draws over the whole target or its viewport, cut by the scissor rectangle,
// with a depth buffer bound, and the draw path's: a test, blending, a mask, a
// strip that misses corners. `depth` is a D24S8 buffer of the target's size.
std::vector<FillCase> FillCases(IDirect3DDevice9* device, IDirect3DSurface9* depth) {
  static const D3DVIEWPORT9 inner = {5, 3, 17, 9, 0, 1};
  static const RECT scissor = {8, 0, 30, 7};
  return {
      {"whole target", kStrip, [] {}, true, kW * kH},
      {"corners in another order", {1, 1, 1, -1, -1, 1, -1, -1}, [] {}, true, kW * kH},
      {"inner viewport", kStrip, [=] { device->SetViewport(&inner); }, true, 17 * 9},
      {"scissor",
       kStrip,
       [=] {
         device->SetViewport(&inner);
         device->SetScissorRect(&scissor);
         device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
       },
       true,
       14 * 4},
      {"depth bound, test off", kStrip, [=] { device->SetDepthStencilSurface(depth); }, true, kW * kH},
      {"depth test on",
       kStrip,
       [=] {
         device->SetDepthStencilSurface(depth);
         device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
       },
       false, 0},
      {"blended", kStrip, [=] { device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); }, false, kW * kH},
      {"colour mask", kStrip, [=] { device->SetRenderState(D3DRS_COLORWRITEENABLE, 0x5); }, false, kW * kH},
      {"not the clip square", {-1, -1, -1, 1, 1, -1, 0.5f, 1}, [] {}, false, 0},
      {"a corner twice", {-1, -1, -1, 1, -1, -1, 1, 1}, [] {}, false, 0},
  };
}

IDirect3DSurface9* FillDepth(IDirect3DDevice9* device) {
  IDirect3DSurface9* depth = nullptr;
  EXPECT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  return depth;
}

TEST_F(D3D9Fill, AOneColourDrawStoresTheSameBitsAsTheDrawPath) {
  IDirect3DSurface9* depth = FillDepth(device);
  ASSERT_NE(depth, nullptr);
  for (D3DFORMAT format : kFillFormats)
    for (const float* colour : kFillColours)
      for (const FillCase& c : FillCases(device, depth)) {
        SCOPED_TRACE(testing::Message() << c.name << ", format " << format << ", red " << colour[0]);
        const FillResult fast = Draw(format, colour, c.corners, c.state, true);
        const FillResult slow = Draw(format, colour, c.corners, c.state, false);
        ASSERT_EQ(fast.colours.size(), size_t(kW * kH));
        ASSERT_EQ(slow.colours.size(), fast.colours.size());
        EXPECT_EQ(std::memcmp(fast.colours.data(), slow.colours.data(), fast.colours.size() * sizeof(d3d9Colour)), 0);
        EXPECT_EQ(fast.fills, c.fill ? 1u : 0u);
        EXPECT_EQ(slow.fills, 0u);
        EXPECT_EQ(fast.samples, slow.samples);
        if (c.pixels) {
          EXPECT_EQ(fast.samples, c.pixels);
        }
      }
  depth->Release();
}

// The same draws on the OpenGL device store what the software device's draw
// path stores, within the devices' picture tolerance: every channel within
// 2/255 (or the same bits: infinities, NaN) on 99.5% of the texels. Where an
// edge runs exactly through pixel centres the two rasterisers may break the
// tie differently (GL's rule meets the rows flipped), so a texel of the
// diagonal may differ, and with it the sample count by as much.
TEST_F(D3D9Fill, TheOpenGLDeviceStoresWhatTheSoftwareDeviceStores) {
  D3DPRESENT_PARAMETERS p = d3d9TestParams(64, 32);
  d3d9TestDevice gl(d3d9Kind::OpenGL, p);
  D3D9_NEED_DEVICE(gl);
  FillRig glRig;
  glRig.Make(gl.device);
  IDirect3DSurface9* depth = FillDepth(device);
  IDirect3DSurface9* glDepth = FillDepth(gl.device);
  const std::vector<FillCase> cases = FillCases(device, depth), glCases = FillCases(gl.device, glDepth);
  float step = 2.f / 255;
  auto same = [&](float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= step;
  };
  const size_t allowed = size_t(kW * kH) / 200;
  for (D3DFORMAT format : kFillFormats)
    for (const float* colour : kFillColours)
      for (size_t i = 0; i < cases.size(); ++i) {
        const FillCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.name << ", format " << format << ", red " << colour[0]);
        // llvmpipe narrows a colour to 5 and 6 bits through 8 and drops the
        // low bits where Direct3D rounds to nearest: one step of 5 bits off.
        step = format == D3DFMT_R5G6B5 ? 1.f / 31 + 1e-6f : 2.f / 255;
        const FillResult want = Draw(format, colour, c.corners, c.state, false);
        const FillResult got = DrawFill(glRig, format, colour, c.corners, glCases[i].state, true);
        if (got.colours.size() != want.colours.size()) {
          ADD_FAILURE() << "the target could not be read";
          continue;
        }
        size_t off = 0;
        for (size_t t = 0; t < want.colours.size(); ++t) {
          const d3d9Colour &a = want.colours[t], &b = got.colours[t];
          if (same(a.r, b.r) && same(a.g, b.g) && same(a.b, b.b) && same(a.a, b.a)) continue;
          if (++off > allowed) {
            ADD_FAILURE() << "texel " << t << ": " << b.r << " " << b.g << " " << b.b << " " << b.a
                          << " where the software device has " << a.r << " " << a.g << " " << a.b << " " << a.a;
            break;
          }
        }
        EXPECT_LE(got.samples, want.samples + allowed);
        EXPECT_GE(got.samples + allowed, want.samples);
      }
  if (glDepth) glDepth->Release();
  if (depth) depth->Release();
  IDirect3DSurface9* bb = nullptr;
  gl.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  glRig.Release(bb);
  bb->Release();
}

TEST_F(D3D9Fill, AConstantTheProgramDefinesIsTheColourFilled) {
  IDirect3DPixelShader9* defined = rig.Shader<IDirect3DPixelShader9>("ps_2_0\ndef c3, 0.25, 0.5, 0.75, 1\nmov oC0, c3\n");
  std::swap(rig.ps, defined);
  defined->Release();
  const float ignored[4] = {1, 1, 1, 1};
  for (bool shortcuts : {true, false}) {
    const FillResult r = Draw(D3DFMT_A16B16G16R16F, ignored, kStrip, [] {}, shortcuts);
    ASSERT_EQ(r.colours.size(), size_t(kW * kH));
    EXPECT_EQ(r.fills, shortcuts ? 1u : 0u);
    for (const d3d9Colour& c : r.colours) {
      ASSERT_EQ(c.r, 0.25f);
      ASSERT_EQ(c.g, 0.5f);
      ASSERT_EQ(c.b, 0.75f);
      ASSERT_EQ(c.a, 1.f);
    }
  }
}

// A whole-surface clear or fill may leave a surface untouched when it still
// holds the very texel from its last whole fill. Every kind of write in
// between must undo that: after the second clear each texel holds the
// clear's value again, and only the untouched surfaces were left as they were.
TEST_F(D3D9Fill, ASurfaceRefilledWithTheSameValueIsWrittenAgainAfterAnyWrite) {
  constexpr D3DCOLOR kColour = 0xFF204060;
  constexpr float kDepth = 0.75f;
  constexpr uint8_t kStencil = 5;
  const float fill[4] = {0x20 / 255.f, 0x40 / 255.f, 0x60 / 255.f, 1.f};
  const float red[4] = {1, 0, 0, 1};
  const DWORD all = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  IDirect3DSurface9 *target = nullptr, *depth = nullptr, *source = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  source = d3d9MakeTarget(device, 8, 8, D3DFMT_A8R8G8B8);
  ASSERT_TRUE(source);
  device->SetRenderTarget(0, source);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.f, 0);
  const D3DVIEWPORT9 inner = {5, 3, 17, 9, 0, 1};
  const RECT corner = {0, 0, 8, 8};
  const D3DRECT part = {2, 2, 9, 7};
  auto strip = [&](const float* colour, const std::vector<float>& corners) {
    void* p = nullptr;
    ASSERT_EQ(rig.quad->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, corners.data(), corners.size() * sizeof(float));
    rig.quad->Unlock();
    device->SetPixelShaderConstantF(0, colour, 1);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
  };
  const struct {
    const char* name;
    std::function<void()> write;
    UINT kept;  // of the second clear's colour and depth parts
  } cases[] = {
      {"nothing", [] {}, 2},
      {"a fill of part of the target",
       [&] {
         device->SetViewport(&inner);
         strip(red, kStrip);
       },
       1},
      {"a blended draw",
       [&] {
         device->SetDepthStencilSurface(nullptr);
         device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         strip(red, kStrip);
         device->SetDepthStencilSurface(depth);
       },
       1},
      {"a draw writing depth",
       [&] {
         device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
         device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
         strip(red, {-1, -1, -1, 0, 1, -1, 1, 0});
       },
       0},
      {"a lock", [&] {
         D3DLOCKED_RECT lr;
         ASSERT_EQ(target->LockRect(&lr, nullptr, 0), D3D_OK);
         static_cast<uint8_t*>(lr.pBits)[lr.Pitch * 7 + 4 * 9] ^= 1;
         target->UnlockRect();
       },
       1},
      {"a copy into a corner", [&] { EXPECT_EQ(device->StretchRect(source, nullptr, target, &corner, D3DTEXF_NONE), D3D_OK); },
       1},
      {"a clear of a rectangle", [&] { device->Clear(1, &part, all, 0xFF000000, 0.25f, 9); }, 0},
      {"a whole clear to other values", [&] { device->Clear(0, nullptr, all, 0xFF000000, 0.25f, 9); }, 0},
      {"a stencil clear", [&] { device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.f, 200); }, 1},
      {"a depth clear to the same value", [&] { device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, kDepth, 0); }, 2},
  };
  for (bool shortcuts : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (shortcuts ? "" : ", shortcuts off"));
      d3d9SetPixelShortcuts(shortcuts);
      device->SetRenderTarget(0, target);
      device->SetDepthStencilSurface(depth);
      device->SetVertexShader(rig.vs);
      device->SetPixelShader(rig.ps);
      device->SetVertexDeclaration(rig.decl);
      device->SetStreamSource(0, rig.quad, 0, 8);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      ASSERT_EQ(device->Clear(0, nullptr, all, kColour, kDepth, kStencil), D3D_OK);
      c.write();
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      const D3DVIEWPORT9 full = {0, 0, kW, kH, 0, 1};
      device->SetViewport(&full);
      d3d9DeviceStats before = {}, between = {}, after = {};
      d3d9GetStats(device, &before);
      ASSERT_EQ(device->Clear(0, nullptr, all, kColour, kDepth, kStencil), D3D_OK);
      d3d9GetStats(device, &between);
      // A one-colour draw of the clear's colour over the whole target: already there.
      DWORD samples = 0;
      rig.query->Issue(D3DISSUE_BEGIN);
      strip(fill, kStrip);
      rig.query->Issue(D3DISSUE_END);
      EXPECT_EQ(rig.query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH), D3D_OK);
      d3d9GetStats(device, &after);
      EXPECT_EQ(between.keptFills - before.keptFills, shortcuts ? c.kept : 0u);
      EXPECT_EQ(after.keptFills - between.keptFills, shortcuts ? 1u : 0u);
      EXPECT_EQ(samples, kW * kH);
      const std::vector<uint32_t> colours = ReadARGB(target);
      for (size_t i = 0; i < colours.size(); ++i) ASSERT_EQ(colours[i], kColour) << "texel " << i;
      for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x) {
          float z = 0;
          uint8_t stencil = 0;
          ASSERT_TRUE(d3d9ReadDepthStencil(depth, x, y, &z, &stencil));
          ASSERT_NEAR(z, kDepth, 1e-6f) << x << "," << y;
          ASSERT_EQ(stencil, kStencil) << x << "," << y;
        }
    }
  // A clear of part of a surface leaves it holding two values: a whole clear
  // to the part's values must still write the rest. A clear of the stencil
  // alone keeps the depth held before.
  d3d9SetPixelShortcuts(true);
  auto depthIs = [&](float expected, uint8_t expectedStencil) {
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) {
        float z = 0;
        uint8_t stencil = 0;
        ASSERT_TRUE(d3d9ReadDepthStencil(depth, x, y, &z, &stencil));
        ASSERT_EQ(stencil, expectedStencil) << x << "," << y;
        ASSERT_NEAR(z, expected, 1e-6f) << x << "," << y;
      }
  };
  ASSERT_EQ(device->Clear(0, nullptr, all, kColour, kDepth, kStencil), D3D_OK);
  ASSERT_EQ(device->Clear(1, &part, all, 0xFF000000, 0.25f, 9), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, all, 0xFF000000, 0.25f, 9), D3D_OK);
  for (uint32_t c : ReadARGB(target)) ASSERT_EQ(c, 0xFF000000u);
  depthIs(0.25f, 9);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.f, 200), D3D_OK);
  depthIs(0.25f, 200);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3D_OK);
  depthIs(1.f, 200);
  for (IDirect3DSurface9* s : {target, depth, source}) s->Release();
}

}  // namespace
