// A stand-in texture unit for pixel-program tests: each result is a plain
// function of the request, so a difference in what a run asks for shows in
// its outputs. It reads as a 2D texture unit does: plain 2D reads take only
// u, v and their derivatives; other reads take every coordinate and the level.
#pragma once
#include <xmmintrin.h>

#include "platform/d3d9/shader/shaderInterp.h"

class PlaneSampler : public sh::ShaderSampler {
 public:
  void Sample(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) override {
    // Explicit levels come without derivatives.
    const bool slopes = rq.lodMode != sh::SHADER_LOD_EXPLICIT;
    const sh::ShaderQuad& ddx = slopes ? rq.ddx : rq.coord;
    const sh::ShaderQuad& ddy = slopes ? rq.ddy : rq.coord;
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

// PlaneSampler, except that sampler `unread` says it reads no slopes and
// indeed gives the same texels whatever they hold.
class SlopeFreeSampler : public PlaneSampler {
 public:
  explicit SlopeFreeSampler(unsigned unread) : m_unread(unread) {}
  bool SlopesUnread(unsigned sampler) const override { return sampler == m_unread; }
  void Sample(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out) override {
    if (rq.sampler != m_unread) return PlaneSampler::Sample(rq, out);
    sh::ShaderSampleRequest flat = rq;
    flat.ddx.Splat(0.25f, -0.5f, 0.f, 0.f);
    flat.ddy.Splat(2.f, 0.125f, 0.f, 0.f);
    PlaneSampler::Sample(flat, out);
  }

 private:
  unsigned m_unread;
};
