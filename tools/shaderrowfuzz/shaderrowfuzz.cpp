// Fuzz target for pixel programs run in rows. An input is shader assembly
// (it starts with "ps_") or raw tokens; a program that decodes and that the
// plan lowers for rows runs quad by quad through the interpreter on one
// machine, as the rasteriser ran it, and as one row of the plan. Each quad's
// outputs and killed lanes must agree (a NaN may differ in sign only); any
// other difference stops the run.
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderInterp.h"
#include "platform/d3d9/shader/shaderProgram.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

using sh::ShaderQuad;

// Reads as a texture unit does: plain 2D reads take only u, v and their
// derivatives; the others every coordinate and the level.
class PlaneSampler : public sh::ShaderSampler {
 public:
  void Sample(const sh::ShaderSampleRequest& rq, ShaderQuad& out) override {
    const bool slopes = rq.lodMode != sh::SHADER_LOD_EXPLICIT;
    const ShaderQuad& ddx = slopes ? rq.ddx : rq.coord;
    const ShaderQuad& ddy = slopes ? rq.ddy : rq.coord;
    out.c[0] = _mm_add_ps(rq.coord.c[0], _mm_mul_ps(ddx.c[0], _mm_set1_ps(3.f)));
    out.c[1] = _mm_sub_ps(rq.coord.c[1], _mm_mul_ps(ddy.c[1], _mm_set1_ps(5.f)));
    out.c[2] = _mm_mul_ps(rq.coord.c[0], ddx.c[1]);
    out.c[3] = _mm_set1_ps(float(rq.sampler * 64 + rq.type * 16 + rq.lodMode * 4));
    if (rq.type != sh::SAMPLER_2D || rq.lodMode != sh::SHADER_LOD_IMPLICIT) {
      out.c[2] = _mm_add_ps(out.c[2], _mm_add_ps(rq.coord.c[2], rq.lod));
      out.c[3] = _mm_add_ps(out.c[3], rq.coord.c[3]);
    }
  }
};

std::vector<uint32_t> Tokens(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens;
  if (size >= 3 && std::memcmp(data, "ps_", 3) == 0) {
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

bool Same(const ShaderQuad& a, const ShaderQuad& b, unsigned components) {
  for (unsigned c = 0; c < components; ++c)
    for (unsigned l = 0; l < 4; ++l) {
      const float x = a.Lane(c, l), y = b.Lane(c, l);
      if (std::memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
    }
  return true;
}

// Input register i of a machine: v0-v15, t0-t7, vPos, vFace.
ShaderQuad* Input(sh::ShaderMachine& m, unsigned i) { return i < 16 ? &m.v[i] : i < 24 ? &m.t[i - 16] : &m.misc[i - 24]; }
constexpr unsigned kInputs = 26;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint32_t> tokens = Tokens(data, size);
  if (tokens.empty()) return 0;
  sh::ShaderProgram program;
  sh::ShaderError error;
  if (!sh::ShaderDecode(tokens.data(), tokens.size() * 4, &program, &error) || !program.IsPixel()) return 0;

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

  PlaneSampler sampler;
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
