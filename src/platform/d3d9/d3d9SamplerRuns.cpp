// Runs of level-free 8-bit reads from whole texel rows: full-screen passes
// read one texel to a pixel (point) or at 2:1 (linear), so a row's quads step
// along texel rows and each is checked only for landing where the run says.
// SampleRow takes them first for 8-bit textures without levels (where the
// quad paths and block reads are on); the 256-bit forms where wide vectors are.

#include "platform/d3d9/d3d9Sampler.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9SamplerVector.h"

using namespace d3d9sampler;

namespace {

// Full-screen passes read the screen one texel to a pixel (point) and at 2:1
// (linear), so a row's quads step along whole texel rows: a run of such quads
// is read from the rows loaded whole, each quad checked only for landing where
// the run says. The first quad that does not ends the run and starts the next
// one, or goes the general way. 256-bit forms read two quads a step.

// Address modes under which a linear 8-bit quad filters before its scale to
// 0..1 (the four-lane gathers and blocks); the lane path scales first.
inline bool FiltersBeforeScale(DWORD mode, int size) {
  return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
}

// The level a row of 8-bit reads takes its runs from.
struct Level8 {
  const uint8_t* bits;
  size_t pitch;
  int width, height;
  bool alpha;
  __m128 w, h;
};

// A run: its quads' texel columns (ex, stepping by the run's span a quad) and
// rows (ey), as integers and as floats, at most `room` quads from texel p on.
struct Run8 {
  __m128i ex, ey;
  __m128 fx, fy;
  unsigned room;
  const uint8_t* p;
};

// Whether a run starts at quad r: lane 0 (u, v scaled, less `shift`) on a
// block of span x span texels inside the level; the lanes' offsets in it are
// dx, dy. A quad reads span texels of a row, so a run has room up to the edge.
[[gnu::always_inline]] inline bool StartRun(const Level8& L, const sh::ShaderSampleRequest& r, int span,
                                            __m128 shift, __m128i dx, __m128i dy, unsigned quads, Run8& run) {
  const int bx = _mm_cvtsi128_si32(Floor4i(_mm_sub_ps(_mm_mul_ps(r.coord.c[0], L.w), shift)));
  const int by = _mm_cvtsi128_si32(Floor4i(_mm_sub_ps(_mm_mul_ps(r.coord.c[1], L.h), shift)));
  if (bx < 0 || by < 0 || bx > L.width - span || by > L.height - span) return false;
  run.ex = _mm_add_epi32(_mm_set1_epi32(bx), dx);
  run.ey = _mm_add_epi32(_mm_set1_epi32(by), dy);
  run.fx = _mm_cvtepi32_ps(run.ex);
  run.fy = _mm_cvtepi32_ps(run.ey);
  run.room = std::min(quads, unsigned(L.width - bx) / unsigned(span));
  run.p = L.bits + size_t(by) * L.pitch + size_t(bx) * 4;
  return true;
}

// 8-bit texels, one to a lane, to 0..1 as a gather of them gives.
[[gnu::always_inline]] inline void Unpack8(const __m128i& t, bool alpha, sh::ShaderQuad& out) {
  const __m128 k = _mm_set1_ps(1.f / 255.f);
  const __m128i byte = _mm_set1_epi32(255);
  out.c[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 16), byte)), k);
  out.c[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, 8), byte)), k);
  out.c[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(t, byte)), k);
  out.c[3] = alpha ? _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(t, 24)), k) : _mm_set1_ps(1.f);
}

// Whether quad r's lanes floor to texel columns ex and rows ey (u, v scaled
// by the level's size, less `shift`; ex, ey as floats): ex <= u < ex + 1,
// which NaN fails, as do infinite and far coordinates. fu and fv get the
// scaled coordinates.
[[gnu::always_inline]] inline bool OnTexels(const sh::ShaderSampleRequest& r, __m128 w, __m128 h, __m128 shift,
                                            __m128 ex, __m128 ey, __m128& fu, __m128& fv) {
  fu = _mm_sub_ps(_mm_mul_ps(r.coord.c[0], w), shift);
  fv = _mm_sub_ps(_mm_mul_ps(r.coord.c[1], h), shift);
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(ex, fu), _mm_cmplt_ps(fu, _mm_add_ps(ex, one))),
                               _mm_and_ps(_mm_cmple_ps(ey, fv), _mm_cmplt_ps(fv, _mm_add_ps(ey, one))));
  return (r.laneMask & 0xF) == 0xF && _mm_movemask_ps(in) == 0xF;
}

// Point reads, quad k of the run on texels ex + 2k of rows ey (two texels of
// two rows); the quads read up to the first that lands elsewhere.
[[gnu::always_inline]] inline unsigned Point8Run(const Level8& L, const Run8& run, unsigned from,
                                                 const sh::ShaderSampleRequest rq[], sh::ShaderQuad out[]) {
  const __m128 zero = _mm_setzero_ps();
  __m128 ex = _mm_add_ps(run.fx, _mm_set1_ps(float(2 * from)));
  unsigned k = from;
  for (__m128 fu, fv; k < run.room && OnTexels(rq[k], L.w, L.h, zero, ex, run.fy, fu, fv); ++k) {
    const uint8_t* t = run.p + size_t(k) * 8;
    Unpack8(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + L.pitch))),
            L.alpha, out[k]);
    ex = _mm_add_ps(ex, _mm_set1_ps(2.f));
  }
  return k;
}

// Linear reads at 2:1, quad k of the run weighing texels ex + 4k, ex + 4k + 1
// of rows ey, ey + 1: four texels of four rows, lane 0 the top left 2 x 2 of
// them, lane 1 the top right, lanes 2 and 3 the bottom ones.
[[gnu::always_inline]] inline unsigned Linear8Run(const Level8& L, const Run8& run, unsigned from,
                                                  const sh::ShaderSampleRequest rq[], sh::ShaderQuad out[]) {
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 ex = _mm_add_ps(run.fx, _mm_set1_ps(float(4 * from)));
  unsigned k = from;
  for (__m128 fu, fv; k < run.room && OnTexels(rq[k], L.w, L.h, half, ex, run.fy, fu, fv); ++k) {
    const uint8_t* t = run.p + size_t(k) * 16;
    __m128 r[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) r[y] = _mm_loadu_ps(reinterpret_cast<const float*>(t + size_t(y) * L.pitch));
    const __m128i texels[4] = {_mm_castps_si128(_mm_shuffle_ps(r[0], r[2], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(r[0], r[2], _MM_SHUFFLE(3, 1, 3, 1))),
                               _mm_castps_si128(_mm_shuffle_ps(r[1], r[3], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(r[1], r[3], _MM_SHUFFLE(3, 1, 3, 1)))};
    Filter8(texels, _mm_sub_ps(fu, ex), _mm_sub_ps(fv, run.fy), L.alpha, out[k]);
    ex = _mm_add_ps(ex, _mm_set1_ps(4.f));
  }
  return k;
}

const __m128i kPointDx = _mm_set_epi32(1, 0, 1, 0), kPointDy = _mm_set_epi32(1, 1, 0, 0);
const __m128i kLinearDx = _mm_set_epi32(2, 0, 2, 0), kLinearDy = _mm_set_epi32(2, 2, 0, 0);

// Rows of runs: the quads read from quad 0 on, up to the first that starts no run.
unsigned Point8Rows(const Level8& L, const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 2, _mm_setzero_ps(), kPointDx, kPointDy, count - q, run);) {
    const unsigned n = Point8Run(L, run, 0, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

unsigned Linear8Rows(const Level8& L, const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 4, _mm_set1_ps(0.5f), kLinearDx, kLinearDy, count - q, run);) {
    const unsigned n = Linear8Run(L, run, 0, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

// The 256-bit forms: quads k and k + 1 in the low and high halves.

#define D3D9_WIDE __attribute__((target("avx2"), always_inline)) inline

D3D9_WIDE bool OnTexelsWide(const sh::ShaderSampleRequest* r, __m256 w, __m256 h, __m256 shift, __m256 ex,
                            __m256 ey, __m256& fu, __m256& fv) {
  fu = _mm256_sub_ps(_mm256_mul_ps(_mm256_set_m128(r[1].coord.c[0], r[0].coord.c[0]), w), shift);
  fv = _mm256_sub_ps(_mm256_mul_ps(_mm256_set_m128(r[1].coord.c[1], r[0].coord.c[1]), h), shift);
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256 in = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(ex, fu, _CMP_LE_OQ), _mm256_cmp_ps(fu, _mm256_add_ps(ex, one), _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(ey, fv, _CMP_LE_OQ), _mm256_cmp_ps(fv, _mm256_add_ps(ey, one), _CMP_LT_OQ)));
  return (r[0].laneMask & r[1].laneMask & 0xF) == 0xF && _mm256_movemask_ps(in) == 0xFF;
}

D3D9_WIDE void Unpack8Wide(__m256i t, bool alpha, sh::ShaderQuad& low, sh::ShaderQuad& high) {
  const __m256 k = _mm256_set1_ps(1.f / 255.f);
  const __m256i byte = _mm256_set1_epi32(255);
  // Red and green moved to the low byte of each lane in one shuffle each.
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1, 5,
                                          -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  const __m256i red = _mm256_add_epi32(green, _mm256_set1_epi32(1));
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(t, red)), k), low.c[0], high.c[0]);
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(t, green)), k), low.c[1], high.c[1]);
  Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(t, byte)), k), low.c[2], high.c[2]);
  if (alpha) {
    Split(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(t, 24)), k), low.c[3], high.c[3]);
  } else {
    low.c[3] = high.c[3] = _mm_set1_ps(1.f);
  }
}

D3D9_WIDE unsigned Point8RunWide(const Level8& L, const Run8& run, const sh::ShaderSampleRequest rq[],
                                 sh::ShaderQuad out[]) {
  const __m256 w = _mm256_set_m128(L.w, L.w), h = _mm256_set_m128(L.h, L.h), zero = _mm256_setzero_ps();
  __m256 ex = _mm256_set_m128(_mm_add_ps(run.fx, _mm_set1_ps(2.f)), run.fx);
  const __m256 ey = _mm256_set_m128(run.fy, run.fy);
  unsigned k = 0;
  for (__m256 fu, fv; k + 2 <= run.room && OnTexelsWide(rq + k, w, h, zero, ex, ey, fu, fv); k += 2) {
    const uint8_t* t = run.p + size_t(k) * 8;
    // The rows the next row of quads reads, while these are read: the pass
    // walks the screen along rows, and the texels come from beyond the
    // second-level cache.
    _mm_prefetch(reinterpret_cast<const char*>(t + 2 * L.pitch), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(t + 3 * L.pitch), _MM_HINT_T1);
    // Rows y and y + 1, four texels each: each quad's two texels of both rows.
    const __m256i rows = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + L.pitch)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    Unpack8Wide(_mm256_permute4x64_epi64(rows, _MM_SHUFFLE(3, 1, 2, 0)), L.alpha, out[k], out[k + 1]);
    ex = _mm256_add_ps(ex, _mm256_set1_ps(4.f));
  }
  // The last quad, or the pair that left the run, one quad at a time.
  return Point8Run(L, run, k, rq, out);
}

D3D9_WIDE unsigned Linear8RunWide(const Level8& L, const Run8& run, const sh::ShaderSampleRequest rq[],
                                  sh::ShaderQuad out[]) {
  const __m256 w = _mm256_set_m128(L.w, L.w), h = _mm256_set_m128(L.h, L.h), half = _mm256_set1_ps(0.5f);
  __m256 ex = _mm256_set_m128(_mm_add_ps(run.fx, _mm_set1_ps(4.f)), run.fx);
  const __m256 ey = _mm256_set_m128(run.fy, run.fy);
  unsigned k = 0;
  for (__m256 fu, fv; k + 2 <= run.room && OnTexelsWide(rq + k, w, h, half, ex, ey, fu, fv); k += 2) {
    const uint8_t* t = run.p + size_t(k) * 16;
    __m256 r[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) r[y] = _mm256_loadu_ps(reinterpret_cast<const float*>(t + size_t(y) * L.pitch));
    const __m256i texels[4] = {_mm256_castps_si256(_mm256_shuffle_ps(r[0], r[2], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[0], r[2], _MM_SHUFFLE(3, 1, 3, 1))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[1], r[3], _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm256_castps_si256(_mm256_shuffle_ps(r[1], r[3], _MM_SHUFFLE(3, 1, 3, 1)))};
    const __m256 a = _mm256_sub_ps(fu, ex), b = _mm256_sub_ps(fv, ey);
    Split(Filter8Channel(texels, 16, true, a, b), out[k].c[0], out[k + 1].c[0]);
    Split(Filter8Channel(texels, 8, true, a, b), out[k].c[1], out[k + 1].c[1]);
    Split(Filter8Channel(texels, 0, true, a, b), out[k].c[2], out[k + 1].c[2]);
    if (L.alpha) {
      Split(Filter8Channel(texels, 24, false, a, b), out[k].c[3], out[k + 1].c[3]);
    } else {
      out[k].c[3] = out[k + 1].c[3] = _mm_set1_ps(1.f);
    }
    ex = _mm256_add_ps(ex, _mm256_set1_ps(8.f));
  }
  return Linear8Run(L, run, k, rq, out);
}

#undef D3D9_WIDE

__attribute__((target("avx2"))) unsigned Point8RowsWide(const Level8& L, const sh::ShaderSampleRequest rq[],
                                                         unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 2, _mm_setzero_ps(), kPointDx, kPointDy, count - q, run);) {
    const unsigned n = Point8RunWide(L, run, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

__attribute__((target("avx2"))) unsigned Linear8RowsWide(const Level8& L, const sh::ShaderSampleRequest rq[],
                                                          unsigned count, sh::ShaderQuad out[]) {
  unsigned q = 0;
  for (Run8 run; q < count && StartRun(L, rq[q], 4, _mm_set1_ps(0.5f), kLinearDx, kLinearDy, count - q, run);) {
    const unsigned n = Linear8RunWide(L, run, rq + q, out + q);
    if (n == 0) break;
    q += n;
  }
  return q;
}

}  // namespace

template <class Rows>
bool d3d9TextureUnit::SampleRuns8(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[],
                                  Rows rows) {
  const d3d9TexLevel& base = m_level[0][m_baseLevel];
  const Level8 L = {base.bits, size_t(base.pitch), base.width, base.height, m_info->format == D3DFMT_A8R8G8B8,
                    _mm_set1_ps(float(base.width)), _mm_set1_ps(float(base.height))};
  unsigned q = rows(L, rq, count, out);
  if (q == 0) return false;
  while (q < count) {
    SampleOne(rq[q], out[q]);
    if (++q < count) q += rows(L, rq + q, count - q, out + q);
  }
  return true;
}

bool d3d9TextureUnit::SampleRuns(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]) {
  const d3d9TexLevel& L = m_level[0][m_baseLevel];
  const bool wide = d3d9WideVectorsOn();
  return !Linear(m_mag) ? SampleRuns8(rq, count, out, wide ? Point8RowsWide : Point8Rows)
                        : FiltersBeforeScale(m_address[0], L.width) && FiltersBeforeScale(m_address[1], L.height) &&
                              SampleRuns8(rq, count, out, wide ? Linear8RowsWide : Linear8Rows);
}
