// The draw path: a full-screen 1280x720 pass of a textured, modulated pixel
// shader (texld + mul, bilinear), a frame of 2,000 alpha-blended 64x64 textured
// sprites in one indexed triangle list, and BM_Lit3D's four forms, each on the
// software device and on the OpenGL device (llvmpipe without a graphics
// driver) with one thread and with every core (BothDevices.h: the every-core
// cases run in a second process), the two side by side at the end with the
// GL calls and bytes a frame sends; the software device's 2D cases also with
// 2, 4 and 8 workers (its speed-ups over one; the pass with the bytes it moves
// beside the machine's plain-copy rate). Then, on the software device and
// the machine's worker count,
// the game's sprites: 500 of 32x32 texels drawn 1:1 at fractional positions,
// the alpha channel blended on its own (ONE, INVSRCALPHA) as the 2D effect does.
// Items per second are passes or frames per second (targets with all cores: 500 and 120).
// The post passes' shape: a seven-tap blur of a 640x360 R5G6B5 buffer into
// another and a 1280x720 combine of an 8-bit screen with a R5G6B5 glare,
// each with the pixel path's shortcuts on (1) and off (0) to compare.
// BM_GlarePasses: the glare node's four passes as the frame draws them. BM_ShadeAndMerge:
// the pixel path's arithmetic, setup and merge without texture reads. BM_Lit3D: depth-tested,
// trilinear (or bilinear) textured triangles lit per pixel, three layers over the screen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Resource.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Span.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "platform/d3dx/d3dxShader.h"
#include "bench/BothDevices.h"
#include "bench/RatioReporter.h"
#include "platform/d3d9gl/glDirect3D.h"

namespace {

constexpr UINT kWidth = 1280, kHeight = 720;

struct Vertex {
  float x, y, z, w;
  float u, v;
  D3DCOLOR colour;
};

class Scene {
 public:
  // On the software device, or with `gl` on the OpenGL one (device stays
  // null, with the reason in `why`, where no GL context can be made).
  explicit Scene(bool gl = false) : gl(gl) {
    d3d = gl ? Direct3DCreate9GL(D3D_SDK_VERSION, &why) : Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return;
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = kWidth;
    p.BackBufferHeight = kHeight;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device);
    if (!device) {
      why = "the device was not made";
      return;
    }
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    device->CreateVertexDeclaration(elements, &decl);
    vs = Shader<IDirect3DVertexShader9>(
        "vs_2_0\ndcl_position v0\ndcl_texcoord v1\ndcl_color v2\nmov oPos, v0\nmov oT0, v1\nmov oD0, v2\n");
    ps = Shader<IDirect3DPixelShader9>(
        "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0\n");
    device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    for (UINT y = 0; y < 256; ++y)
      for (UINT x = 0; x < 256; ++x)
        static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = 0x80000000u | (x << 16) | (y << 8) | ((x ^ y) & 255);
    texture->UnlockRect(0);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  ~Scene() {
    if (!device) {
      if (d3d) d3d->Release();
      return;
    }
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{decl, vs, ps, texture, vb, ib})
      if (o) o->Release();
    device->Release();
    d3d->Release();
  }

  template <class T>
  T* Shader(const char* text) {
    LPD3DXBUFFER code = nullptr;
    D3DXAssembleShader(text, UINT(strlen(text)), nullptr, nullptr, 0, &code, nullptr);
    T* s = nullptr;
    if constexpr (std::is_same_v<T, IDirect3DVertexShader9>) {
      device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &s);
    } else {
      device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &s);
    }
    code->Release();
    return s;
  }

  // Quads with their corners at pixel positions, the kit's half-pixel shift applied.
  void Quads(const std::vector<float>& rects) {
    const UINT quads = UINT(rects.size() / 4);
    device->CreateVertexBuffer(quads * 4 * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
    device->CreateIndexBuffer(quads * 6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    Vertex* v = nullptr;
    uint16_t* idx = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
    for (UINT q = 0; q < quads; ++q) {
      const float* r = &rects[4 * q];
      for (UINT c = 0; c < 4; ++c) {
        const float px = (c & 1 ? r[2] : r[0]) - 0.5f, py = (c & 2 ? r[3] : r[1]) - 0.5f;
        v[4 * q + c] = {px / kWidth * 2 - 1, 1 - py / kHeight * 2, 0.5f, 1, float(c & 1), float(c >> 1),
                        0xC0FFFFFFu - q * 16};
      }
      const uint16_t base = uint16_t(4 * q);
      const uint16_t six[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2), uint16_t(base + 1),
                               uint16_t(base + 3)};
      std::memcpy(idx + 6 * q, six, sizeof six);
    }
    vb->Unlock();
    ib->Unlock();
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
  }

  // Waits for the frame's pixels: a frame counts once they are there.
  void Finish() {
    if (gl)
      bothdevices::Wait(device);
    else
      d3d9FinishRounds();
  }

  bool gl;
  std::string why;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
};

// False, with the run skipped, where the scene has no device.
bool Ready(benchmark::State& state, const Scene& s) {
  if (s.device) return true;
  state.SkipWithError(("no device: " + s.why).c_str());
  return false;
}

// Bytes a full-screen pass moves: the target written once, the texture read once.
constexpr double kPassBytes = double(kWidth) * kHeight * 4 + 256.0 * 256 * 4;

void FullScreenPass(benchmark::State& state, bool gl) {
  Scene s(gl);
  if (!Ready(state, s)) return;
  s.Quads({0, 0, float(kWidth), float(kHeight)});
  const unsigned workers = bothdevices::UseThreads(state.range(0), gl);
  bothdevices::TimeInScene(state, s.device, gl, [&] {
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    s.Finish();
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["workers"] = workers;
  state.counters["bytes/pass"] = kPassBytes;
  state.counters["bytes/s"] = benchmark::Counter(kPassBytes * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("passes/s");
  d3d9SetWorkerCount(0);
}

// The machine's plain-copy bandwidth over a pass's bytes, from one thread and
// from eight at once (each its own buffers), to set the passes' bytes/s beside.
void BM_PlainCopy(benchmark::State& state) {
  const size_t bytes = size_t(kPassBytes);
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes/s"] =
      benchmark::Counter(double(bytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCopy)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void SpriteFrame(benchmark::State& state, bool gl) {
  Scene s(gl);
  if (!Ready(state, s)) return;
  std::vector<float> rects;
  for (UINT i = 0; i < 2000; ++i) {
    const float x = float((i * 97) % (kWidth - 64)), y = float((i * 53) % (kHeight - 64));
    rects.insert(rects.end(), {x, y, x + 64, y + 64});
  }
  s.Quads(rects);
  s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  s.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  s.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  const unsigned workers = bothdevices::UseThreads(state.range(0), gl);
  bothdevices::TimeInScene(state, s.device, gl, [&] {
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8000, 0, 4000);
    s.Finish();
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["workers"] = workers;
  state.SetLabel("frames/s");
  d3d9SetWorkerCount(0);
}

// 500 sprites of 32 x 32 texels drawn one texel a pixel at fractional
// positions, blended as the game blends them (source alpha over, alpha kept
// by ONE / INVSRCALPHA); texel(x, y) gives the sprite's texels, and white
// vertices leave them unshaded.
template <class Texel>
void DrawSprites(benchmark::State& state, Texel texel, bool white) {
  Scene s;
  std::vector<float> rects;
  for (UINT i = 0; i < 500; ++i) {
    const float x = float((i * 97) % (kWidth - 32)) + 0.37f * float(i % 7);
    const float y = float((i * 53) % (kHeight - 32)) + 0.21f * float(i % 5);
    rects.insert(rects.end(), {x, y, x + 32, y + 32});
  }
  s.Quads(rects);
  if (white) {
    Vertex* v = nullptr;
    s.vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    for (size_t i = 0; i < rects.size(); ++i) v[i].colour = 0xFFFFFFFFu;
    s.vb->Unlock();
  }
  IDirect3DTexture9* sprite = nullptr;
  s.device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &sprite, nullptr);
  D3DLOCKED_RECT lr;
  sprite->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 32; ++x) static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = texel(x, y);
  sprite->UnlockRect(0);
  s.device->SetTexture(0, sprite);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  s.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  s.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  s.device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  s.device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
  s.device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
  s.device->BeginScene();
  for (auto _ : state) s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 2000, 0, 1000);
  s.device->EndScene();
  s.device->SetTexture(0, nullptr);
  sprite->Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Shaded discs with clear corners.
void BM_SmallSprites(benchmark::State& state) {
  DrawSprites(
      state,
      [](UINT x, UINT y) {
        const int dx = int(2 * x) - 31, dy = int(2 * y) - 31;
        return dx * dx + dy * dy > 31 * 31 ? 0u : 0xFFC08040u;
      },
      false);
  state.SetLabel("frames/s");
}
BENCHMARK(BM_SmallSprites)->Unit(benchmark::kMillisecond);

// A full-screen pass into `target` (two triangles over the viewport) with
// `source` filtered linearly and clamped in slot 0 and `second` in slot 1.
void PostPass(benchmark::State& state, Scene& s, IDirect3DSurface9* target, IDirect3DTexture9* source,
              IDirect3DTexture9* second, const char* ps, const std::vector<float>& constants) {
  d3d9SetPixelShortcuts(state.range(0) != 0);
  IDirect3DPixelShader9* shader = s.Shader<IDirect3DPixelShader9>(ps);
  s.Quads({0, 0, float(kWidth), float(kHeight)});
  s.device->SetRenderTarget(0, target);
  s.device->SetPixelShader(shader);
  s.device->SetPixelShaderConstantF(0, constants.data(), UINT(constants.size() / 4));
  IDirect3DTexture9* textures[2] = {source, second};
  for (DWORD i = 0; i < 2; ++i) {
    s.device->SetTexture(i, textures[i]);
    s.device->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    s.device->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    s.device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    s.device->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  s.device->BeginScene();
  for (auto _ : state) s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  s.device->EndScene();
  s.device->SetTexture(1, nullptr);
  s.device->SetPixelShader(s.ps);
  shader->Release();
  d3d9SetPixelShortcuts(true);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(state.range(0) ? "passes/s, shortcuts on" : "passes/s, shortcuts off");
}

// A R5G6B5 render-target texture whose texels vary (reads of texels of one
// value take a shorter way, which the passes reading this are not to measure).
IDirect3DTexture9* Texture565(Scene& s, UINT w, UINT h) {
  IDirect3DTexture9* t = nullptr;
  s.device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &t, nullptr);
  IDirect3DSurface9* level = nullptr;
  t->GetSurfaceLevel(0, &level);
  d3d9Surface* bits = d3d9AsSurface(level);
  uint32_t seed = w * 31 + h;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint16_t texel = uint16_t(seed >> 16);
      std::memcpy(bits->Bits() + size_t(y) * bits->Pitch() + size_t(x) * 2, &texel, 2);
    }
  level->Release();
  return t;
}

// The glare blur's pixel program after its declarations: four pairs of taps,
// each pair at c4-c7's .xy and .zw offsets weighted by c0-c3.
std::string GlareBlurBody() {
  std::string ps;
  for (int i = 0; i < 4; ++i) {
    const std::string c = "c" + std::to_string(4 + i);
    ps += "add r0.xy, t0, " + c + "\ntexld r0, r0, s0\nadd r1.xy, t0, " + c + ".zw\ntexld r1, r1, s0\n";
    ps += "add r0, r0, r1\n";
    ps += i == 0 ? "mul r2, r0, c0\n" : "mad r2, r0, c" + std::to_string(i) + ", r2\n";
  }
  return ps + "mov oC0, r2\n";
}

// A screen-sized 8-bit texture holding a pattern that varies every channel.
IDirect3DTexture9* ScreenTexture(Scene& s) {
  IDirect3DTexture9* screen = nullptr;
  s.device->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &screen, nullptr);
  D3DLOCKED_RECT lr;
  screen->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT x = 0; x < kWidth; ++x)
      static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] =
          0xFF000000u | ((x * 7) & 255) << 16 | (y & 255) << 8 | ((x ^ y) & 255);
  screen->UnlockRect(0);
  return screen;
}

void BM_BlurPass565(benchmark::State& state) {
  Scene s;
  IDirect3DTexture9* from = Texture565(s, 640, 360);
  IDirect3DTexture9* to = Texture565(s, 640, 360);
  IDirect3DSurface9* target = nullptr;
  to->GetSurfaceLevel(0, &target);
  std::string ps = "ps_2_0\ndcl t0.xy\ndcl_2d s0\n";
  for (int i = 1; i <= 7; ++i) {
    ps += "add r0.xy, t0, c" + std::to_string(i) + ".xy\ntexld r0, r0, s0\n";
    ps += i == 1 ? "mov r1, r0\n" : "add r1, r1, r0\n";
  }
  ps += "rcp r2.x, c0.x\nmul r1, r1, r2.x\nmov oC0, r1\n";
  std::vector<float> constants = {7, 0, 0, 0};
  for (int i = -3; i <= 3; ++i) constants.insert(constants.end(), {float(i) / 640.f, 0, 0, 0});
  PostPass(state, s, target, from, nullptr, ps.c_str(), constants);
  s.device->SetRenderTarget(0, nullptr);
  target->Release();
  to->Release();
  from->Release();
}
BENCHMARK(BM_BlurPass565)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CombinePass(benchmark::State& state) {
  Scene s;
  IDirect3DTexture9* glare = Texture565(s, 640, 360);
  IDirect3DSurface9* back = nullptr;
  s.device->GetRenderTarget(0, &back);
  const char* ps =
      "ps_2_0\ndef c7, 0.3, 0.59, 0.11, 0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\n"
      "dp3 r2.x, r0, c7\nlrp r3.xyz, c3.x, r0, r2.x\nmul r3.xyz, r3, c1.x\ndp3 r2.y, r1, c7\n"
      "lrp r4.xyz, c2.x, r1, r2.y\nmad r3.xyz, r4, c0.x, r3\nmov r3.w, r0.w\nmov oC0, r3\n";
  PostPass(state, s, back, s.texture, glare, ps, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  back->Release();
  glare->Release();
}
BENCHMARK(BM_CombinePass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The glare node's texture reads, one pass to an argument: 0 the bright pass
// (the 1280x720 8-bit screen read linearly into a 640x360 R5G6B5 buffer), 1
// and 2 the horizontal and vertical blur (eight linear taps on texel edges of
// the buffer), 3 the blend (the screen read with a point filter at one texel
// a pixel, the buffer linearly at 2:1). The second argument is the worker
// count (0: every core); a pass counts once its pixels are there.
void BM_GlarePasses(benchmark::State& state) {
  Scene s;
  const int pass = int(state.range(0));
  d3d9SetWorkerCount(unsigned(state.range(1)));
  state.counters["workers"] = d3d9WorkerCount();
  IDirect3DTexture9* screen = ScreenTexture(s);
  IDirect3DTexture9* glare = Texture565(s, 640, 360);
  IDirect3DTexture9* blurred = Texture565(s, 640, 360);
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* target = nullptr;
  s.device->GetRenderTarget(0, &back);
  if (pass == 3) {
    s.device->GetRenderTarget(0, &target);
  } else {
    blurred->GetSurfaceLevel(0, &target);
  }
  std::string ps;
  std::vector<float> constants;
  if (pass == 0) {
    ps = "ps_2_0\ndef c7, 0, 0, 0, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nsub r0, r0, c0.x\nmax r0, r0, c7\n"
         "mov oC0, r0\n";
    constants = {0.5f, 0, 0, 0};
  } else if (pass < 3) {
    ps = "ps_2_0\ndcl t0.xy\ndcl_2d s0\n";
    ps += GlareBlurBody();
    for (int i = 0; i < 4; ++i) constants.insert(constants.end(), 4, 0.125f);
    for (int i = 0; i < 4; ++i) {
      const float d = (float(i) + 0.5f) / (pass == 1 ? 640.f : 360.f);
      constants.insert(constants.end(), pass == 1 ? std::initializer_list<float>{d, 0, -d, 0}
                                                  : std::initializer_list<float>{0, d, 0, -d});
    }
  } else {
    ps = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s0\ntexld r1, t0, s1\nmul r1.xyz, r1, c0.x\n"
         "mul r1.xyz, r1, c1\nadd r2.xyz, r0, r1\nmin r2.xyz, r2, c2.x\nmov r2.w, r0.w\nmov oC0, r2\n";
    constants = {0.8f, 0, 0, 0, 1, 0.9f, 0.8f, 0, 2, 0, 0, 0};
  }
  IDirect3DPixelShader9* shader = s.Shader<IDirect3DPixelShader9>(ps.c_str());
  s.Quads({0, 0, float(kWidth), float(kHeight)});
  s.device->SetRenderTarget(0, target);
  s.device->SetPixelShader(shader);
  s.device->SetPixelShaderConstantF(0, constants.data(), UINT(constants.size() / 4));
  IDirect3DTexture9* textures[2] = {pass == 1 || pass == 2 ? glare : screen, pass == 3 ? glare : nullptr};
  for (DWORD i = 0; i < 2; ++i) {
    const DWORD filter = pass == 3 && i == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    s.device->SetTexture(i, textures[i]);
    s.device->SetSamplerState(i, D3DSAMP_MINFILTER, filter);
    s.device->SetSamplerState(i, D3DSAMP_MAGFILTER, filter);
    s.device->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    s.device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    s.device->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  s.device->BeginScene();
  for (auto _ : state) {
    s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    d3d9FinishRounds();
  }
  s.device->EndScene();
  d3d9SetWorkerCount(0);
  for (DWORD i = 0; i < 2; ++i) s.device->SetTexture(i, nullptr);
  s.device->SetTexture(0, s.texture);
  s.device->SetPixelShader(s.ps);
  s.device->SetRenderTarget(0, back);
  shader->Release();
  back->Release();
  target->Release();
  blurred->Release();
  glare->Release();
  screen->Release();
  static const char* const kNames[4] = {"bright pass", "blur, horizontal", "blur, vertical", "blend"};
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(std::string(kNames[pass]) + ", passes/s");
}
BENCHMARK(BM_GlarePasses)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Times one draw of the scene's first `quads` quads an iteration, with the span
// path's vector runs off (argument 0) or on (1); they are on again after.
void DrawEachIteration(benchmark::State& state, Scene& s, UINT quads) {
  d3d9SetSpanVectors(state.range(0) != 0);
  s.device->BeginScene();
  for (auto _ : state) s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, quads * 4, 0, quads * 2);
  s.device->EndScene();
  d3d9SetSpanVectors(true);
}

// The main node's particles: 400 quads of about 19x19 pixels, one colour each,
// untextured, blended as the sprites are; and the depth-of-field node's pass
// with the effect off, a 1280x720 texture copied one texel a pixel. Argument:
// the span path's vector runs off (0) or on (1).
void BM_FlatColourQuads(benchmark::State& state) {
  Scene s;
  std::vector<float> rects;
  for (UINT i = 0; i < 400; ++i) {
    const float x = float((i * 131) % (kWidth - 24)) + 0.3f * float(i % 3), y = float((i * 71) % (kHeight - 24));
    rects.insert(rects.end(), {x, y, x + 19, y + 19});
  }
  s.Quads(rects);
  IDirect3DPixelShader9* colour = s.Shader<IDirect3DPixelShader9>("ps_2_0\ndcl v0\nmov oC0, v0\n");
  s.device->SetPixelShader(colour);
  s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  s.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  s.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  s.device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  s.device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
  s.device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
  DrawEachIteration(state, s, 400);
  s.device->SetPixelShader(s.ps);
  colour->Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel("draws/s");
}
BENCHMARK(BM_FlatColourQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CopyPass(benchmark::State& state) {
  Scene s;
  s.Quads({0, 0, float(kWidth), float(kHeight)});
  IDirect3DTexture9* screen = nullptr;
  s.device->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &screen, nullptr);
  D3DLOCKED_RECT lr;
  screen->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT x = 0; x < kWidth; ++x) static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] = 0xFF000000u | (x * 7919u + y * 104729u);
  screen->UnlockRect(0);
  IDirect3DPixelShader9* copy = s.Shader<IDirect3DPixelShader9>("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n");
  s.device->SetPixelShader(copy);
  s.device->SetTexture(0, screen);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  DrawEachIteration(state, s, 1);
  s.device->SetTexture(0, s.texture);
  s.device->SetPixelShader(s.ps);
  copy->Release();
  screen->Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel("passes/s");
}
BENCHMARK(BM_CopyPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The pixel path without texture reads: a full-screen pass of componentwise
// arithmetic ending in a move to oC0, so that setup, the row runner's
// arithmetic steps and the merge are what is measured; argument 0 writes the
// 8-bit back buffer, 1 a 1280x720 R5G6B5 target.
void BM_ShadeAndMerge(benchmark::State& state) {
  Scene s;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DTexture9* buffer = nullptr;
  s.device->GetRenderTarget(0, &back);
  if (state.range(0) == 1) {
    buffer = Texture565(s, kWidth, kHeight);
    buffer->GetSurfaceLevel(0, &target);
    s.device->SetRenderTarget(0, target);
  }
  IDirect3DPixelShader9* shader = s.Shader<IDirect3DPixelShader9>(
      "ps_2_0\ndef c3, 0.25, 0.5, 0.75, 1\ndcl t0.xy\ndcl v0\nadd r0, v0, c3\nmul r1, r0, t0.x\n"
      "mad r1, r1, c3, v0\nmin r2, r1, c3.w\nmov oC0, r2\n");
  s.device->SetPixelShader(shader);
  s.Quads({0, 0, float(kWidth), float(kHeight)});
  s.device->BeginScene();
  for (auto _ : state) s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  s.device->EndScene();
  s.device->SetPixelShader(s.ps);
  s.device->SetRenderTarget(0, back);
  shader->Release();
  back->Release();
  if (target) target->Release();
  if (buffer) buffer->Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(state.range(0) ? "R5G6B5 target, passes/s" : "8-bit target, passes/s");
}
BENCHMARK(BM_ShadeAndMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The small sprites with the span runs' 128-bit (0) and 256-bit (1) forms;
// the latter only where the processor has AVX2, else both are the 128-bit form.
void BM_SmallSpritesByWidth(benchmark::State& state) {
  d3d9SetWideVectors(state.range(0) != 0);
  BM_SmallSprites(state);
  d3d9SetWideVectors(true);
}
BENCHMARK(BM_SmallSpritesByWidth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The glare buffer's linear R5G6B5 reads as the game's passes make them, with
// the 256-bit forms off (0) and on (1): pass 0 the blur, four horizontal and
// four vertical taps on texel edges of a 640x360 buffer drawn one texel a
// pixel (every tap a hair off a texel centre the other way, as interpolation
// leaves it); pass 1 the blend's read of it magnified by two over 1280x720.
void BM_GlareReads565(benchmark::State& state) {
  Scene s;
  const bool blend = state.range(0) == 1;
  d3d9SetWideVectors(state.range(1) != 0);
  IDirect3DTexture9* glare = nullptr;
  s.device->CreateTexture(640, 360, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &glare, nullptr);
  IDirect3DTexture9* blurred = Texture565(s, 640, 360);
  D3DLOCKED_RECT lr;
  glare->LockRect(0, &lr, nullptr, 0);
  uint32_t seed = 7;
  for (UINT y = 0; y < 360; ++y)
    for (UINT x = 0; x < 640; ++x) {
      seed = seed * 1664525u + 1013904223u;
      static_cast<uint16_t*>(lr.pBits)[y * lr.Pitch / 2 + x] = uint16_t(seed >> 16);
    }
  glare->UnlockRect(0);
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* target = nullptr;
  s.device->GetRenderTarget(0, &back);
  if (!blend) blurred->GetSurfaceLevel(0, &target);
  std::string ps = "ps_2_0\ndcl t0.xy\ndcl_2d s0\n";
  std::vector<float> constants;
  if (blend) {
    ps += "texld r0, t0, s0\nmov oC0, r0\n";
  } else {
    // The game's weights and taps: c0-c3 weights, c4-c7 offsets (x step, 0, 0, y step).
    ps += GlareBlurBody();
    for (int i = 0; i < 4; ++i) constants.insert(constants.end(), {0.1f, 0.1f, 0.1f, 1});
    for (const float step : {-3.5f, -1.5f, 1.5f, 3.5f}) constants.insert(constants.end(), {step / 640, 0, 0, step / 360});
  }
  IDirect3DPixelShader9* shader = s.Shader<IDirect3DPixelShader9>(ps.c_str());
  // Pixel centres of the 640x360 target on texel centres (Quads works in 1280x720 pixels).
  s.Quads(blend ? std::vector<float>{0, 0, float(kWidth), float(kHeight)}
                : std::vector<float>{-0.5f, -0.5f, float(kWidth) - 0.5f, float(kHeight) - 0.5f});
  if (target) s.device->SetRenderTarget(0, target);
  s.device->SetPixelShader(shader);
  if (!constants.empty()) s.device->SetPixelShaderConstantF(0, constants.data(), UINT(constants.size() / 4));
  s.device->SetTexture(0, glare);
  for (const D3DSAMPLERSTATETYPE t : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER})
    s.device->SetSamplerState(0, t, D3DTEXF_LINEAR);
  s.device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  s.device->BeginScene();
  for (auto _ : state) s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  s.device->EndScene();
  d3d9SetWideVectors(true);
  s.device->SetTexture(0, s.texture);
  s.device->SetPixelShader(s.ps);
  s.device->SetRenderTarget(0, back);
  shader->Release();
  back->Release();
  if (target) target->Release();
  blurred->Release();
  glare->Release();
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(std::string(blend ? "blend read" : "blur") + (state.range(1) ? ", 256-bit" : ", SSE2") + ", passes/s");
}
BENCHMARK(BM_GlareReads565)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The screen bound as the blend (point) or the bright pass (linear) reads it.
void BindScreen(d3d9TextureUnit& unit, IDirect3DTexture9* screen, bool linear) {
  DWORD ss[16] = {};
  ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
  ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  unit.Bind(static_cast<d3d9Texture*>(screen), ss);
}

// The glare node's reads of the 8-bit screen straight through a texture
// unit, rows of eight quads as the pixel path makes them, pixel centres on
// the target's texel centres as the full-screen triangle puts them: argument
// 0 the blend's point reads one texel to a pixel (1280x720 pixels), 1 the
// bright pass's linear reads at 2:1 (640x360 pixels); second argument 1 with
// the 256-bit forms where the processor has them, 0 without.
void BM_ScreenReads8(benchmark::State& state) {
  Scene s;
  const bool linear = state.range(0) == 1;
  IDirect3DTexture9* screen = ScreenTexture(s);
  d3d9TextureUnit unit;
  BindScreen(unit, screen, linear);
  const UINT width = linear ? kWidth / 2 : kWidth, height = linear ? kHeight / 2 : kHeight;
  // One line of quads; each line sets its v.
  std::vector<sh::ShaderSampleRequest> line(width / 2);
  for (UINT q = 0; q < line.size(); ++q) {
    const float x = float(2 * q) + 0.5f;
    line[q].coord.c[0] = _mm_set_ps((x + 1) / float(width), x / float(width), (x + 1) / float(width), x / float(width));
    line[q].ddx.Splat(1.f / float(width), 0, 0, 0);
    line[q].ddy.Splat(0, 1.f / float(height), 0, 0);
  }
  sh::ShaderQuad out[8];
  d3d9SetWideVectors(state.range(1) == 1);
  for (auto _ : state) {
    for (UINT y = 0; y < height; y += 2) {
      const float v = float(y) + 0.5f;
      const __m128 vs = _mm_set_ps((v + 1) / float(height), (v + 1) / float(height), v / float(height), v / float(height));
      for (sh::ShaderSampleRequest& rq : line) rq.coord.c[1] = vs;
      for (UINT q = 0; q < line.size(); q += 8) {
        unit.SampleRow(&line[q], 8, out);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  d3d9SetWideVectors(true);
  screen->Release();
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height / 4);
  state.SetLabel(std::string(linear ? "linear 2:1" : "point 1:1") + (state.range(1) ? ", 256-bit" : ", 128-bit") +
                 ", quads/s");
}
BENCHMARK(BM_ScreenReads8)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The game's sprite pass: 500 sprites of 32 x 32 texels drawn one texel a
// pixel at fractional positions with opaque white vertices, each an opaque
// disc with a darker rim over clear corners, blended as the game blends them
// (source alpha over, alpha kept by ONE / INVSRCALPHA); the 256-bit forms off
// (0) and on (1).
void BM_GameSprites(benchmark::State& state) {
  d3d9SetWideVectors(state.range(0) != 0);
  DrawSprites(
      state,
      [](UINT x, UINT y) {
        const float dx = (float(x) + 0.5f) / 32.0f - 0.5f, dy = (float(y) + 0.5f) / 32.0f - 0.5f;
        const float r = dx * dx + dy * dy;
        return r > 0.25f ? 0u : r > 0.16f ? 0xFF20507Fu : 0xFF40A0FFu;
      },
      true);
  d3d9SetWideVectors(true);
  state.SetLabel(state.range(0) ? "frames/s, 256-bit" : "frames/s, 128-bit");
}
BENCHMARK(BM_GameSprites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);


// The glare's 8-bit screen reads as the pixel rows hand them over: rows of
// sh::ShaderPlan::kRowQuads quads whose requests are rewritten for each row
// (the point read one texel to a pixel of the blend, the bright pass's
// linear read at 2:1), so that the requests stay in the first-level cache as
// they do in a frame.
void BM_ScreenRows8(benchmark::State& state) {
  Scene s;
  const bool linear = state.range(0) == 1;
  IDirect3DTexture9* screen = ScreenTexture(s);
  d3d9TextureUnit unit;
  BindScreen(unit, screen, linear);
  const UINT width = linear ? kWidth / 2 : kWidth, height = linear ? kHeight / 2 : kHeight;
  constexpr unsigned kQuads = sh::ShaderPlan::kRowQuads;
  sh::ShaderSampleRequest row[kQuads];
  sh::ShaderQuad out[kQuads];
  const float du = 1.f / float(width), dv = 1.f / float(height);
  d3d9SetWideVectors(state.range(1) == 1);
  for (auto _ : state) {
    for (UINT y = 0; y < height; y += 2) {
      const float v = (float(y) + 0.5f) * dv;
      const __m128 vs = _mm_set_ps(v + dv, v + dv, v, v);
      for (UINT x = 0; x < width; x += 2 * kQuads) {
        const unsigned count = std::min(kQuads, (width - x) / 2);
        for (unsigned q = 0; q < count; ++q) {
          const float u = (float(x + 2 * q) + 0.5f) * du;
          row[q].coord.c[0] = _mm_set_ps(u + du, u, u + du, u);
          row[q].coord.c[1] = vs;
        }
        unit.SampleRow(row, count, out);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  d3d9SetWideVectors(true);
  screen->Release();
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height / 4);
  state.SetLabel(std::string(linear ? "linear 2:1" : "point 1:1") + (state.range(1) ? ", 256-bit" : ", 128-bit") +
                 ", quads/s");
}
BENCHMARK(BM_ScreenRows8)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The 3D case: three layers of textured, depth-tested triangles lit per pixel
// by a point light (normalised normal and light vector, distance fall-off),
// each a tilted plane of 16 x 9 cells covering the 1280 x 720 target, the
// texture repeated so that reads minify and slide between mip levels across
// the screen; a frame clears colour and a D24S8 depth buffer and draws the
// layers near to far (0: the far ones mostly hidden) or far to near (1).
// The reads are trilinear from a full mip chain (0) or bilinear without
// mipmaps (1); one worker (1) or every core (0).
void Lit3D(benchmark::State& state, bool gl) {
  Scene s(gl);
  if (!Ready(state, s)) return;
  const bool farFirst = state.range(0) == 1, trilinear = state.range(1) == 0;
  struct Lit {
    float x, y, z, w;
    float u, v;
    float px, py, pz;
    float nx, ny, nz;
  };
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0, 24, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                        {0, 36, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  s.device->CreateVertexDeclaration(elements, &decl);
  IDirect3DVertexShader9* vs = s.Shader<IDirect3DVertexShader9>(
      "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
      "mov oPos, v0\nmov oT0, v1\nmov oT1, v2\nmov oT2, v3\n");
  IDirect3DPixelShader9* ps = s.Shader<IDirect3DPixelShader9>(
      "ps_2_0\ndcl t0.xy\ndcl t1.xyz\ndcl t2.xyz\ndcl_2d s0\n"
      "def c1, 0.15, 0.15, 0.2, 1\ndef c2, 0.02, 1, 0, 0\ndef c3, 1, 0.9, 0.7, 1\n"
      "texld r0, t0, s0\n"
      "add r1.xyz, c0, -t1\ndp3 r2.x, r1, r1\nrsq r2.y, r2.x\nmul r1.xyz, r1, r2.y\n"
      "nrm r3.xyz, t2\ndp3_sat r4.x, r3, r1\n"
      "mad r2.w, r2.x, c2.x, c2.y\nrcp r2.w, r2.w\nmul r4.x, r4.x, r2.w\n"
      "mad r4.xyz, r4.x, c3, c1\nmul r0.xyz, r0, r4\nmov oC0, r0\n");
  IDirect3DTexture9* texture = nullptr;
  s.device->CreateTexture(256, 256, trilinear ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DLOCKED_RECT lr;
    texture->LockRect(level, &lr, nullptr, 0);
    const UINT size = 256 >> level, shift = level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        const UINT tx = x << shift, ty = y << shift;
        static_cast<uint32_t*>(lr.pBits)[y * lr.Pitch / 4 + x] =
            0xFF000000u | ((tx * 3 + ty) & 255) << 16 | ((tx ^ ty) & 255) << 8 | ((ty * 5) & 255);
      }
    texture->UnlockRect(level);
  }
  IDirect3DSurface9* depth = nullptr;
  s.device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr);
  // Three planes, each tilted away from the eye towards the top of the screen.
  constexpr int kCellsX = 16, kCellsY = 9;
  std::vector<Lit> vertices;
  std::vector<uint16_t> indices;
  for (int layer = 0; layer < 3; ++layer) {
    const int first = int(vertices.size());
    for (int j = 0; j <= kCellsY; ++j)
      for (int i = 0; i <= kCellsX; ++i) {
        const float x = float(i) / kCellsX * 2 - 1, y = float(j) / kCellsY * 2 - 1;
        const float w = 1.f + 0.6f * (y + 1.f), z = 0.2f + 0.25f * float(layer) + 0.05f * (y + 1.f);
        vertices.push_back({x * w, y * w, z * w, w, (x + 1.f) * 3.f * w, (1.f - y) * 2.f * w, x * 4.f, y * 2.f,
                            float(layer) + w, 0.3f * x, 0.2f, -1.f});
      }
    for (int j = 0; j < kCellsY; ++j)
      for (int i = 0; i < kCellsX; ++i) {
        const int a = first + j * (kCellsX + 1) + i, b = a + 1, c = a + kCellsX + 1, d = c + 1;
        for (int k : {a, b, c, c, b, d}) indices.push_back(uint16_t(k));
      }
  }
  const UINT perLayer = UINT(indices.size() / 3);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  s.device->CreateVertexBuffer(UINT(vertices.size() * sizeof(Lit)), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
  s.device->CreateIndexBuffer(UINT(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, vertices.data(), vertices.size() * sizeof(Lit));
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, indices.data(), indices.size() * 2);
  ib->Unlock();
  s.device->SetVertexDeclaration(decl);
  s.device->SetVertexShader(vs);
  s.device->SetPixelShader(ps);
  s.device->SetTexture(0, texture);
  s.device->SetStreamSource(0, vb, 0, sizeof(Lit));
  s.device->SetIndices(ib);
  s.device->SetDepthStencilSurface(depth);
  s.device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  s.device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  s.device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  s.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  s.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  s.device->SetSamplerState(0, D3DSAMP_MIPFILTER, trilinear ? D3DTEXF_LINEAR : D3DTEXF_NONE);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  s.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  const float light[4] = {0.5f, 0.8f, 0.2f, 1.f};
  s.device->SetPixelShaderConstantF(0, light, 1);
  const unsigned workers = bothdevices::UseThreads(state.range(2), gl);
  bothdevices::TimeInScene(state, s.device, gl, [&] {
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.f, 0);
    for (int i = 0; i < 3; ++i) {
      const int layer = farFirst ? 2 - i : i;
      s.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(vertices.size()), UINT(layer) * perLayer,
                                     perLayer / 3);
    }
    s.Finish();
  });
  s.device->SetDepthStencilSurface(nullptr);
  s.device->SetStreamSource(0, nullptr, 0, 0);
  s.device->SetIndices(nullptr);
  s.device->SetTexture(0, nullptr);
  for (IUnknown* o : std::initializer_list<IUnknown*>{depth, texture, ps, vs, decl, vb, ib}) o->Release();
  s.device->SetVertexDeclaration(s.decl);
  s.device->SetVertexShader(s.vs);
  s.device->SetPixelShader(s.ps);
  d3d9SetWorkerCount(0);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["workers"] = workers;
  state.SetLabel(std::string(farFirst ? "far to near" : "near to far") + (trilinear ? ", trilinear" : ", bilinear") +
                 ", frames/s");
}

// The cases run on both devices, this process's thread count (1, or 0 for
// every core) for each; the software device's 2D cases also with 2, 4 and 8
// workers in the one-thread process, for its speed-ups.
void RegisterBothDevices(unsigned workers) {
  for (const bool gl : {false, true}) {
    const std::string device = gl ? "/opengl" : "/software";
    benchmark::RegisterBenchmark(("FullScreenPass" + device).c_str(), FullScreenPass, gl)
        ->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("SpriteFrame" + device).c_str(), SpriteFrame, gl)
        ->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (int64_t farFirst : {0, 1})
    for (int64_t bilinear : {0, 1})
      for (const bool gl : {false, true})
        benchmark::RegisterBenchmark(gl ? "Lit3D/opengl" : "Lit3D/software", Lit3D, gl)
            ->Args({farFirst, bilinear, workers})->Unit(benchmark::kMillisecond)->UseRealTime();
  if (workers == 1)
    for (const auto& [name, fn] : {std::pair<const char*, void (*)(benchmark::State&, bool)>{"FullScreenPass/software", FullScreenPass},
                                   {"SpriteFrame/software", SpriteFrame}})
      benchmark::RegisterBenchmark(name, fn, false)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void PrintSummary(const RatioReporter& reporter) {
  std::printf("\nthe two devices side by side (ms per pass or frame; the ratio: software time over OpenGL time)\n");
  for (const char* workers : {"1", "0"}) {
    std::printf("  %s\n", workers[0] == '1' ? "one thread" : "every core");
    const auto both = [&](const std::string& name, const std::string& args, const std::string& label) {
      bothdevices::PrintRatio(reporter, name + "/software/" + args + "/real_time", name + "/opengl/" + args + "/real_time",
                              label.c_str());
    };
    both("FullScreenPass", workers, "full-screen pass");
    both("SpriteFrame", workers, "2,000 blended sprites");
    for (const char* far : {"0", "1"})
      for (const char* bilinear : {"0", "1"})
        both("Lit3D", std::string(far) + "/" + bilinear + "/" + workers,
             std::string("lit 3D, ") + (far[0] == '1' ? "far to near" : "near to far") +
                 (bilinear[0] == '1' ? ", bilinear" : ", trilinear"));
  }
  std::printf("\nthe software device's speed-up over one worker (per second)\n");
  for (const char* name : {"FullScreenPass", "SpriteFrame"}) {
    const auto one = reporter.times.find(std::string(name) + "/software/1/real_time");
    if (one == reporter.times.end() || one->second <= 0) continue;
    std::printf("  %s (%s per second)\n", name, name[0] == 'F' ? "passes" : "frames");
    for (const char* n : {"2", "4", "8", "0"}) {
      const auto other = reporter.times.find(std::string(name) + "/software/" + n + "/real_time");
      if (other != reporter.times.end() && other->second > 0)
        std::printf("    %-9s %7.1f   1 worker %7.1f   %.2fx\n",
                    n[0] == '0' ? "all cores" : (std::string(n) + " workers").c_str(), 1000.0 / other->second,
                    1000.0 / one->second, one->second / other->second);
    }
  }
  // The pass beside the memory: what it moves against what a plain copy moves.
  const auto pass = reporter.counters.find("FullScreenPass/software/0/real_time");
  if (pass != reporter.counters.end()) {
    std::printf("  a pass moves %.2f MB; all cores move %.2f GB/s in passes\n", kPassBytes / 1e6,
                pass->second.at("bytes/s") / 1e9);
    for (const char* threads : {"1", "8"}) {
      const auto copy = reporter.counters.find(std::string("BM_PlainCopy/real_time/threads:") + threads);
      if (copy != reporter.counters.end())
        std::printf("  plain copy of a pass's bytes, %s thread%s: %.2f GB/s\n", threads, threads[0] == '1' ? "" : "s",
                    copy->second.at("bytes/s") / 1e9);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bothdevices::Start(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The every-core process runs only the cases on both devices.
  if (bothdevices::EveryCoreProcess()) benchmark::ClearRegisteredBenchmarks();
  RegisterBothDevices(bothdevices::GroupWorkers());
  RatioReporter reporter;
  if (bothdevices::RunGroups(reporter)) PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
