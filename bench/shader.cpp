// Shader interpreter throughput: pixels per second of a typical material pixel
// shader (two texture reads, a normalised light vector, a specular power) run
// one 2x2 quad per call, and vertices per second of a skinned-style vertex
// shader (matrix transform through a0) run four vertices per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderInterp.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

sh::ShaderProgram Build(const char* text) {
  LPD3DXBUFFER code = nullptr;
  sh::ShaderProgram p;
  if (FAILED(D3DXAssembleShader(text, UINT(strlen(text)), nullptr, nullptr, 0, &code, nullptr))) return p;
  sh::ShaderDecode(static_cast<const uint32_t*>(code->GetBufferPointer()), code->GetBufferSize(), &p, nullptr);
  code->Release();
  return p;
}

// A sampler that returns a colour made from the coordinates, as cheap as a
// nearest-texel read.
class FlatSampler : public sh::ShaderSampler {
 public:
  void Sample(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) override {
    out.c[0] = rq.coord.c[0];
    out.c[1] = rq.coord.c[1];
    out.c[2] = _mm_set1_ps(0.5f);
    out.c[3] = _mm_set1_ps(1.0f);
  }
};

void BM_PixelShaderQuads(benchmark::State& state) {
  const sh::ShaderProgram p = Build(
      "ps_2_0\ndcl t0.xy\ndcl t1.xyz\ndcl_2d s0\ndcl_2d s1\n"
      "texld r0, t0, s0\ntexld r1, t0, s1\nmad r1.xyz, r1, c0.x, c0.y\nnrm r2.xyz, t1\n"
      "dp3_sat r3.x, r1, r2\npow r3.y, r3.x, c1.w\nmul r0.xyz, r0, r3.x\nmad r0.xyz, c1, r3.y, r0\n"
      "mov oC0, r0\n");
  const float consts[2][4] = {{2, -1, 0, 0}, {0.2f, 0.2f, 0.2f, 16}};
  sh::ShaderConstants k;
  k.f = consts;
  k.fCount = 2;
  sh::ShaderMachine m{};
  for (unsigned l = 0; l < 4; ++l) {
    m.t[0].SetLane(l, 0.1f * float(l), 0.2f, 0, 1);
    m.t[1].SetLane(l, 0.3f, 0.4f, 0.5f + float(l), 1);
  }
  FlatSampler sampler;
  for (auto _ : state) {
    sh::ShaderRun(p, m, k, &sampler);
    benchmark::DoNotOptimize(m.oC[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_PixelShaderQuads);

void BM_VertexShaderBatches(benchmark::State& state) {
  const sh::ShaderProgram p = Build(
      "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_blendindices v2\ndcl_texcoord0 v3\n"
      "mad r0.x, v2.x, c16.x, c16.y\nmova a0.x, r0.x\n"
      "dp4 r1.x, v0, c[a0.x + 17]\ndp4 r1.y, v0, c[a0.x + 18]\ndp4 r1.z, v0, c[a0.x + 19]\nmov r1.w, v0.w\n"
      "m4x4 oPos, r1, c8\nm3x3 r2.xyz, v1, c17\nnrm r3.xyz, r2\nmov oT1.xyz, r3\nmov oT0.xy, v3\n");
  std::vector<float> consts(68 * 4, 0.5f);
  consts[16 * 4 + 0] = 765;
  consts[16 * 4 + 1] = 0.5f;
  sh::ShaderConstants k;
  k.f = reinterpret_cast<const float(*)[4]>(consts.data());
  k.fCount = 68;
  sh::ShaderMachine m{};
  for (unsigned l = 0; l < 4; ++l) {
    m.v[0].SetLane(l, float(l), 1, 2, 1);
    m.v[1].SetLane(l, 0, 1, 0, 0);
    m.v[2].SetLane(l, float(l) / 255.0f, 0, 0, 0);
    m.v[3].SetLane(l, 0.5f, 0.25f, 0, 0);
  }
  for (auto _ : state) {
    sh::ShaderRun(p, m, k, nullptr);
    benchmark::DoNotOptimize(m.rastout[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_VertexShaderBatches);

}  // namespace

BENCHMARK_MAIN();
