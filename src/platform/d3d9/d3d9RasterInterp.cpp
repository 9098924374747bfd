// Interpolation of a gathered row: depth and varyings of every quad of the
// row from the triangle's planes (set up in d3d9RasterSetup.cpp), in 128-
// and 256-bit forms with the same bits; where depth goes first, the depth
// test between the two. The row runner calls it.
#include "platform/d3d9/d3d9Drawer.h"

namespace d3d9raster {


// The depth and varyings of a row's gathered quads: for each, the steps the
// quad-by-quad walk takes on the same values (the offsets are small whole
// numbers, so lane + offset is the float the walk reaches by steps of 2).
void Drawer::InterpolateRow(bool cw) {
  const RowTriangle& t = m_rowTriangle;
  const __m128 laneX = _mm_set_ps(1, 0, 1, 0), laneY = _mm_set_ps(1, 1, 0, 0), one = _mm_set1_ps(1.f);
  if (m_depthFirst) {
    // Hidden quads (most of a layer drawn behind another) go before their
    // weights' divisions and their varyings are paid for.
    for (unsigned q = m_wide ? DepthPairs() : 0; q < m_rowCount; ++q) {
      const __m128 dx = _mm_add_ps(laneX, _mm_set1_ps(m_rowOffset[q][0]));
      const __m128 dy = _mm_add_ps(laneY, _mm_set1_ps(m_rowOffset[q][1]));
      const __m128 l1 = _mm_add_ps(t.c1, _mm_add_ps(_mm_mul_ps(t.a1, dx), _mm_mul_ps(t.b1, dy)));
      const __m128 l2 = _mm_add_ps(t.c2, _mm_add_ps(_mm_mul_ps(t.a2, dx), _mm_mul_ps(t.b2, dy)));
      m_rowQuads[q].z = _mm_add_ps(t.z0, _mm_add_ps(_mm_mul_ps(l1, t.dz1), _mm_mul_ps(l2, t.dz2)));
    }
    DepthRow(cw);
  }
  const unsigned count = m_rowCount;
  const bool depth = m_rowDepth && !m_depthFirst;
  // The weights of every quad first, then the varyings: the divisions overlap.
  const unsigned first = m_wide ? InterpolatePairs() : 0;
  __m128 B1[kRowQuads], B2[kRowQuads];
  unsigned q = first;
  for (; q < count; ++q) {
    const __m128 dx = _mm_add_ps(laneX, _mm_set1_ps(m_rowOffset[q][0]));
    const __m128 dy = _mm_add_ps(laneY, _mm_set1_ps(m_rowOffset[q][1]));
    const __m128 l1 = _mm_add_ps(t.c1, _mm_add_ps(_mm_mul_ps(t.a1, dx), _mm_mul_ps(t.b1, dy)));
    const __m128 l2 = _mm_add_ps(t.c2, _mm_add_ps(_mm_mul_ps(t.a2, dx), _mm_mul_ps(t.b2, dy)));
    if (depth) m_rowQuads[q].z = _mm_add_ps(t.z0, _mm_add_ps(_mm_mul_ps(l1, t.dz1), _mm_mul_ps(l2, t.dz2)));
    const __m128 p1 = _mm_mul_ps(l1, t.q1), p2 = _mm_mul_ps(l2, t.q2);
    const __m128 p0 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(one, l1), l2), t.q0);
    const __m128 w = _mm_div_ps(one, _mm_add_ps(p0, _mm_add_ps(p1, p2)));
    B1[q] = _mm_mul_ps(p1, w);
    B2[q] = _mm_mul_ps(p2, w);
  }
  for (unsigned i = 0; i < t.varyingCount; ++i) {
    const __m128* plane = t.varyings[i].plane;
    const __m128 base = plane[0], d1 = plane[1], d2 = plane[2];
    __m128* to = t.varyings[i].to;
    for (unsigned k = first; k < count; ++k)
      to[4 * k] = _mm_add_ps(base, _mm_add_ps(_mm_mul_ps(B1[k], d1), _mm_mul_ps(B2[k], d2)));
  }
}

namespace {

// A triangle's terms on both halves of a vector, and InterpolateRow's steps
// from them on quads q and q + 1 (quad q in the low half).
struct PairTerms {
  __m256 laneX, laneY, c1, a1, b1, c2, a2, b2, z0, dz1, dz2;
  template <class Triangle>
  __attribute__((target("avx2"), always_inline)) explicit PairTerms(const Triangle& t)
      : laneX(_mm256_set_ps(1, 0, 1, 0, 1, 0, 1, 0)), laneY(_mm256_set_ps(1, 1, 0, 0, 1, 1, 0, 0)),
        c1(_mm256_set_m128(t.c1, t.c1)), a1(_mm256_set_m128(t.a1, t.a1)), b1(_mm256_set_m128(t.b1, t.b1)),
        c2(_mm256_set_m128(t.c2, t.c2)), a2(_mm256_set_m128(t.a2, t.a2)), b2(_mm256_set_m128(t.b2, t.b2)),
        z0(_mm256_set_m128(t.z0, t.z0)), dz1(_mm256_set_m128(t.dz1, t.dz1)), dz2(_mm256_set_m128(t.dz2, t.dz2)) {}
  // The two weights of the quads at these offsets from the triangle's first.
  __attribute__((target("avx2"), always_inline)) void Weights(const float (*offset)[2], unsigned q, __m256& l1,
                                                                __m256& l2) const {
    const __m256 dx = _mm256_add_ps(laneX, _mm256_set_m128(_mm_set1_ps(offset[q + 1][0]), _mm_set1_ps(offset[q][0])));
    const __m256 dy = _mm256_add_ps(laneY, _mm256_set_m128(_mm_set1_ps(offset[q + 1][1]), _mm_set1_ps(offset[q][1])));
    l1 = _mm256_add_ps(c1, _mm256_add_ps(_mm256_mul_ps(a1, dx), _mm256_mul_ps(b1, dy)));
    l2 = _mm256_add_ps(c2, _mm256_add_ps(_mm256_mul_ps(a2, dx), _mm256_mul_ps(b2, dy)));
  }
  __attribute__((target("avx2"), always_inline)) void Depth(__m256 l1, __m256 l2, d3d9RowQuad* quads,
                                                              unsigned q) const {
    const __m256 z = _mm256_add_ps(z0, _mm256_add_ps(_mm256_mul_ps(l1, dz1), _mm256_mul_ps(l2, dz2)));
    quads[q].z = _mm256_castps256_ps128(z);
    quads[q + 1].z = _mm256_extractf128_ps(z, 1);
  }
};

}  // namespace

// The depths of the row's quads taken in pairs; returns how many it did.
__attribute__((target("avx2"))) unsigned Drawer::DepthPairs() {
  const PairTerms terms(m_rowTriangle);
  const unsigned count = m_rowCount & ~1u;
  for (unsigned q = 0; q < count; q += 2) {
    __m256 l1, l2;
    terms.Weights(m_rowOffset, q, l1, l2);
    terms.Depth(l1, l2, m_rowQuads, q);
  }
  return count;
}

// InterpolateRow's steps on two quads a vector (quad q in the low half), for
// the row's quads taken in pairs; returns how many it did.
__attribute__((target("avx2"))) unsigned Drawer::InterpolatePairs() {
  const RowTriangle& t = m_rowTriangle;
  const PairTerms terms(t);
  const unsigned count = m_rowCount & ~1u;
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256 q0 = _mm256_set_m128(t.q0, t.q0), q1 = _mm256_set_m128(t.q1, t.q1), q2 = _mm256_set_m128(t.q2, t.q2);
  __m256 B1[kRowQuads / 2], B2[kRowQuads / 2];
  for (unsigned q = 0; q < count; q += 2) {
    __m256 l1, l2;
    terms.Weights(m_rowOffset, q, l1, l2);
    if (m_rowDepth && !m_depthFirst) terms.Depth(l1, l2, m_rowQuads, q);
    const __m256 p1 = _mm256_mul_ps(l1, q1), p2 = _mm256_mul_ps(l2, q2);
    const __m256 p0 = _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(one, l1), l2), q0);
    const __m256 w = _mm256_div_ps(one, _mm256_add_ps(p0, _mm256_add_ps(p1, p2)));
    B1[q / 2] = _mm256_mul_ps(p1, w);
    B2[q / 2] = _mm256_mul_ps(p2, w);
  }
  for (unsigned i = 0; i < t.varyingCount; ++i) {
    const __m128* plane = t.varyings[i].plane;
    const __m256 base = _mm256_broadcast_ps(plane), d1 = _mm256_broadcast_ps(plane + 1);
    const __m256 d2 = _mm256_broadcast_ps(plane + 2);
    __m128* to = t.varyings[i].to;
    for (unsigned q = 0; q < count; q += 2) {
      const __m256 v = _mm256_add_ps(base, _mm256_add_ps(_mm256_mul_ps(B1[q / 2], d1), _mm256_mul_ps(B2[q / 2], d2)));
      to[4 * q] = _mm256_castps256_ps128(v);
      to[4 * q + 4] = _mm256_extractf128_ps(v, 1);
    }
  }
  return count;
}


}  // namespace d3d9raster
