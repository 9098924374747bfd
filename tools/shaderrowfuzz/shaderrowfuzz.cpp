// Fuzz target for pixel programs run in rows. An input is shader assembly
// (it starts with "ps_") or raw tokens; a program that decodes and that the
// plan lowers for rows runs quad by quad through the interpreter on one
// machine, as the rasteriser ran it, and as one row of the plan. Each quad's
// outputs and killed lanes must agree (a NaN may differ in sign only); any
// other difference stops the run. Every input also drives texture reads: a
// small texture (8-bit RGBA, X8R8G8B8 or R5G6B5) and quads of coordinates from
// its bytes, read through a texture unit with block loads on (in 256-bit and
// 128-bit forms, rows of any length) and off (and for R5G6B5 and point reads
// lane by lane too); the bits must agree. Every program that decodes (vertex
// programs too, from "vs_" assembly or tokens) is also written as a GLSL
// stage, as the OpenGL device writes the programs an effect brings.
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Resource.h"
#include "platform/d3d9/d3d9Sampler.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/shader/shaderInterp.h"
#include "platform/d3d9/shader/shaderProgram.h"
#include "platform/d3d9gl/glShaderWriter.h"
#include "platform/d3dx/d3dxShader.h"
#include "tests/platform/d3d9/shader/plane_sampler.h"

namespace {

using sh::ShaderQuad;

std::vector<uint32_t> Tokens(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens;
  if (size >= 3 && (std::memcmp(data, "ps_", 3) == 0 || std::memcmp(data, "vs_", 3) == 0)) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (errors) errors->Release();
    if (!code) return tokens;
    const uint32_t* t = static_cast<const uint32_t*>(code->GetBufferPointer());
    tokens.assign(t, t + code->GetBufferSize() / 4);
    code->Release();
    return tokens;
  }
  tokens.resize(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  return tokens;
}

bool Same(const ShaderQuad& a, const ShaderQuad& b, unsigned components, unsigned lanes = 0xF) {
  for (unsigned c = 0; c < components; ++c)
    for (unsigned l = 0; l < 4; ++l) {
      if (!(lanes & (1u << l))) continue;
      const float x = a.Lane(c, l), y = b.Lane(c, l);
      if (std::memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
    }
  return true;
}

// Input register i of a machine: v0-v15, t0-t7, vPos, vFace.
ShaderQuad* Input(sh::ShaderMachine& m, unsigned i) { return i < 16 ? &m.v[i] : i < 24 ? &m.t[i - 16] : &m.misc[i - 24]; }
constexpr unsigned kInputs = 26;

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 64;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    IDirect3DDevice9* d = nullptr;
    if (d3d) d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d);
    return d;
  }();
  return device;
}

// The input's bytes as a texture and a row of quads read from it: 1:1, 2:1 and
// 4:1 footprints either way, on and off texel edges, some lanes moved or not finite.
void ReadTexture(const uint8_t* data, size_t size) {
  IDirect3DDevice9* device = Device();
  if (!device || size < 16) return;
  size_t at = 0;
  auto byte = [&]() { return data[at++ % size]; };
  static const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  const D3DFORMAT format = formats[byte() % 3];
  const UINT w = 1 + byte() % 40, h = 1 + byte() % 40;
  IDirect3DTexture9* texture = nullptr;
  if (device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK) return;
  D3DLOCKED_RECT lr;
  if (texture->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
    for (UINT y = 0; y < h; ++y)
      for (int i = 0; i < lr.Pitch; ++i) static_cast<uint8_t*>(lr.pBits)[y * UINT(lr.Pitch) + UINT(i)] = byte();
    texture->UnlockRect(0);
  }
  DWORD ss[16] = {};
  static const DWORD modes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  ss[D3DSAMP_ADDRESSU] = modes[byte() % 4];
  ss[D3DSAMP_ADDRESSV] = modes[byte() % 4];
  ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = byte() % 4 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  ss[D3DSAMP_BORDERCOLOR] = 0x80402010u;
  d3d9TextureBase* base = static_cast<d3d9Texture*>(texture);
  d3d9DecodedRows rows;
  d3d9TextureUnit blocks, gathers, lanes;
  blocks.Bind(base, ss, &rows);
  d3d9SetSamplerBlockReads(false);
  gathers.Bind(base, ss, nullptr);
  d3d9SetSamplerBlockReads(true);
  d3d9SetSamplerQuadPaths(false);
  lanes.Bind(base, ss, nullptr);
  d3d9SetSamplerQuadPaths(true);
  static const float scales[] = {1.f, 0.5f, 0.25f, 2.f, 4.f, 3.f};
  const float sx = scales[byte() % 6] / float(w), sy = scales[byte() % 6] / float(h);
  const float u0 = float(int(byte()) - 128) / (8.f * float(w)), v0 = float(int(byte()) - 128) / (8.f * float(h));
  // Two rows of eight quads read at once by the block unit, one by one by the
  // others: quads on three lines in turn, or side by side along one line.
  const bool line = byte() & 1;
  sh::ShaderSampleRequest requests[16];
  for (unsigned q = 0; q < 16; ++q) {
    sh::ShaderSampleRequest& rq = requests[q];
    const float qx = u0 + float(2 * q) * sx, qy = v0 + float(line ? 0 : q % 3) * 2.f * sy;
    float u[4] = {qx, qx + sx, qx, qx + sx}, v[4] = {qy, qy, qy + sy, qy + sy};
    const uint8_t twist = byte();
    if (twist % 5 == 0) u[twist >> 6] += float(int(byte()) - 128) * 1e-6f;  // off the texel edge
    if (twist % 7 == 0) v[twist >> 6] += float(int(byte()) - 128) * 1e-6f;
    if (twist % 11 == 0) u[twist >> 6] = (twist & 16) ? NAN : INFINITY;
    if (twist % 13 == 0) rq.laneMask = twist & 0xF;
    for (unsigned l = 0; l < 4; ++l) rq.coord.SetLane(l, u[l], v[l], 0.f, 1.f);
    rq.ddx.Splat(sx, 0.f, 0.f, 0.f);
    rq.ddy.Splat(0.f, sy, 0.f, 0.f);
    rq.lod = _mm_setzero_ps();
  }
  // Rows of any length, read with the 256-bit forms (where the processor has them) and without.
  const unsigned split = 1 + byte() % 15;
  ShaderQuad read[2][16];
  for (int wide = 0; wide < 2; ++wide) {
    d3d9SetWideVectors(wide == 1);
    blocks.SampleRow(requests, split, read[wide]);
    blocks.SampleRow(requests + split, 16 - split, read[wide] + split);
  }
  d3d9SetWideVectors(true);
  for (unsigned q = 0; q < 16; ++q) {
    ShaderQuad b, c;
    gathers.Sample(requests[q], b);
    // Lanes left out of a request may read anything.
    const unsigned used = requests[q].laneMask;
    if (!Same(read[0][q], b, 4, used) || !Same(read[1][q], b, 4, used)) std::abort();
    // R5G6B5 and point reads give the lane-by-lane bits too.
    if (format == D3DFMT_R5G6B5 || ss[D3DSAMP_MAGFILTER] == D3DTEXF_POINT) {
      lanes.Sample(requests[q], c);
      if (!Same(read[1][q], c, 4, used)) std::abort();
    }
  }
  texture->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadTexture(data, size);
  const std::vector<uint32_t> tokens = Tokens(data, size);
  if (tokens.empty()) return 0;
  sh::ShaderProgram program;
  sh::ShaderError error;
  if (!sh::ShaderDecode(tokens.data(), tokens.size() * 4, &program, &error)) return 0;
  {
    static const std::vector<std::string> pixelInputs = {"d3d_color0", "d3d_color1", "d3d_texcoord0", "d3d_texcoord7"};
    glShaderText text;
    std::string why;
    if (glWriteShader(program, pixelInputs, &text, &why) ? text.glsl.empty() : why.empty()) std::abort();
  }
  if (!program.IsPixel()) return 0;

  uint32_t seed = uint32_t(size) * 2654435761u;
  auto value = [&]() {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t r = seed >> 8;
    static const float specials[] = {0.f, -0.f, 1.f, -1.f, INFINITY, -INFINITY, NAN, 1e-30f, 3e30f};
    return r % 7 == 0 ? specials[r % 9] : float(int(r % 4001) - 2000) / 256.f;
  };
  float constants[32][4];
  for (auto& c : constants)
    for (float& x : c) x = value();
  sh::ShaderConstants k;
  k.f = constants;
  k.fCount = 32;

  auto start = std::make_unique<sh::ShaderMachine>();
  for (ShaderQuad& r : start->r)
    for (unsigned l = 0; l < 4; ++l) r.SetLane(l, value(), value(), value(), value());
  for (ShaderQuad& r : start->oC)
    for (unsigned l = 0; l < 4; ++l) r.SetLane(l, value(), value(), value(), value());
  start->lanes = 0xF;

  auto row = std::make_unique<sh::ShaderMachine>(*start);
  sh::ShaderPlan plan;
  if (!plan.Lower(program, *row, k) || !plan.Rows()) return 0;

  const unsigned count = 1 + unsigned(size % sh::ShaderPlan::kRowQuads);
  std::vector<ShaderQuad> inputs(count * kInputs);
  for (ShaderQuad& r : inputs)
    for (unsigned l = 0; l < 4; ++l) r.SetLane(l, value(), value(), value(), value());

  // Sampler 0 or 1 may read no slopes, and rows may leave them unset.
  static const unsigned unreads[] = {~0u, 0u, 1u};
  SlopeFreeSampler sampler(unreads[(seed >> 8) % 3]);
  auto ref = std::make_unique<sh::ShaderMachine>(*start);
  std::vector<sh::ShaderMachine> want(count);
  for (unsigned q = 0; q < count; ++q) {
    for (unsigned i = 0; i < kInputs; ++i) *Input(*ref, i) = inputs[q * kInputs + i];
    if (!sh::ShaderRun(program, *ref, k, &sampler)) return 0;
    want[q] = *ref;
  }
  for (unsigned q = 0; q < count; ++q)
    for (unsigned i = 0; i < kInputs; ++i)
      if (ShaderQuad* r = plan.RowRegister(Input(*row, i), q)) *r = inputs[q * kInputs + i];
  unsigned killed[sh::ShaderPlan::kRowQuads];
  plan.RunRow(count, &sampler, killed);
  for (unsigned q = 0; q < count; ++q) {
    if (killed[q] != want[q].killed) std::abort();
    for (unsigned i = 0; i < 4; ++i)
      if (const ShaderQuad* got = plan.RowRegister(&row->oC[i], q))
        if (!Same(*got, want[q].oC[i], 4)) std::abort();
    if (const ShaderQuad* got = plan.RowRegister(&row->oDepth, q))
      if (!Same(*got, want[q].oDepth, 1)) std::abort();
  }
  return 0;
}
