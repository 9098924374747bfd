// Primitive set-up: clipping in clip space, snapping, the edge functions and
// attribute planes of triangles (or the span path where it takes them),
// lines and points. The quads it finds go to the row runner
// (d3d9RasterRows.cpp); the rest of the draw is d3d9Raster.cpp's.
#include "platform/d3d9/d3d9Drawer.h"

namespace d3d9raster {

// ---- clipping ------------------------------------------------------------------------------

// Planes: 0 z >= 0, 1 z <= w, 2-5 the guard band in x and y, then the user planes.
float Drawer::PlaneDistance(unsigned plane, const float* v) const {
  switch (plane) {
    case 0: return v[2];
    case 1: return v[3] - v[2];
    case 2: return m_guardX * v[3] - v[0];
    case 3: return m_guardX * v[3] + v[0];
    case 4: return m_guardY * v[3] - v[1];
    case 5: return m_guardY * v[3] + v[1];
    default: {
      const float* p = m_userPlanes[plane - 6];
      return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3];
    }
  }
}

unsigned Drawer::Outcode(const float* v) const {
  unsigned code = 0;
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  for (unsigned p = 0; p < planes; ++p)
    if (!(PlaneDistance(p, v) >= 0.f)) code |= 1u << p;
  return code;
}

void Drawer::Triangle(const float* a, const float* b, const float* c) {
  const unsigned ca = Outcode(a), cb = Outcode(b), cc = Outcode(c);
  if (ca & cb & cc) return;
  if (!(ca | cb | cc)) {
    const float wa = a[3], wb = b[3], wc = c[3];
    if (wa > 0 && wb > 0 && wc > 0) Setup(a, b, c);
    return;
  }
  ClippedTriangle(a, b, c);
}

void Drawer::ClippedTriangle(const float* a, const float* b, const float* c) {
  const unsigned S = m_stride;
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  // Sutherland-Hodgman on copies; at most 3 + planes vertices come out.
  std::vector<float>& polyA = m_store.polyA;
  std::vector<float>& polyB = m_store.polyB;
  polyA.clear();
  polyA.reserve(size_t(S) * (3 + planes));
  polyB.reserve(size_t(S) * (3 + planes));
  for (const float* v : {a, b, c}) polyA.insert(polyA.end(), v, v + S);
  for (unsigned p = 0; p < planes && !polyA.empty(); ++p) {
    polyB.clear();
    const size_t n = polyA.size() / S;
    for (size_t i = 0; i < n; ++i) {
      const float* u = &polyA[i * S];
      const float* v = &polyA[((i + 1) % n) * S];
      const float du = PlaneDistance(p, u), dv = PlaneDistance(p, v);
      if (du >= 0) polyB.insert(polyB.end(), u, u + S);
      if ((du >= 0) != (dv >= 0)) {
        const float t = du / (du - dv);
        const size_t at = polyB.size();
        polyB.resize(at + S);
        for (unsigned k = 0; k < S; ++k) polyB[at + k] = u[k] + (v[k] - u[k]) * t;
      }
    }
    polyA.swap(polyB);
  }
  const size_t n = polyA.size() / S;
  if (n < 3) return;
  // The flat-shading vertex stays first: the first polygon vertex is the original first one
  // when it survived; otherwise a clipped vertex stands in for it.
  for (size_t i = 1; i + 1 < n; ++i) {
    const float* p0 = &polyA[0];
    const float* p1 = &polyA[i * S];
    const float* p2 = &polyA[(i + 1) * S];
    if (p0[3] > 0 && p1[3] > 0 && p2[3] > 0) Setup(p0, p1, p2);
  }
}

// ---- triangles -----------------------------------------------------------------------------

struct Drawer::Screen {
  float x, y, z, q;  // pixels, depth, 1/w
  int32_t fx, fy;    // snapped to 1/256 pixel
};

// Equal w makes perspective-correct interpolation affine: attributes become
// screen-space planes and texture footprints constant over the triangle.
bool Drawer::SpanTriangle(const float* flat, const float* const v[3], const Screen s[3], int64_t area,
                          const int64_t eA[3], const int64_t eB[3], const int64_t eRow[3], int qx0, int qy0, int x0,
                          int x1, int y0, int y1, bool wholeBox) {
  double l1[3], l2[3];
  Weights(s, area, eA, eB, qx0, qy0, l1, l2);
  auto plane = [&](size_t at, bool isFlat, double out[3]) {
    if (isFlat) {
      out[0] = flat[8 + at];
      out[1] = out[2] = 0.0;
      return;
    }
    const double base = v[0][8 + at], d1 = double(v[1][8 + at]) - base, d2 = double(v[2][8 + at]) - base;
    if (d1 == 0.0 && d2 == 0.0) {  // a sprite's colour, one for all corners
      out[0] = base;
      out[1] = out[2] = 0.0;
      return;
    }
    for (int k = 0; k < 3; ++k) out[k] = (k == 0 ? base : 0.0) + l1[k] * d1 + l2[k] * d2;
  };
  d3d9SpanTriangle tri;
  tri.x0 = x0, tri.x1 = x1, tri.y0 = y0, tri.y1 = y1, tri.ox = qx0, tri.oy = qy0;
  if (!m_share.All()) tri.share = &m_share;
  // A whole box: edges that every pixel passes.
  if (!wholeBox)
    for (int e = 0; e < 3; ++e) tri.eA[e] = eA[e], tri.eB[e] = eB[e], tri.eRow[e] = eRow[e];
  if (m_combiner.Coloured()) {
    const bool isFlat = m_flat && m_links[size_t(m_colourLink)].colour;
    for (unsigned k = 0; k < 4; ++k) {
      const size_t at = 4 * size_t(m_colourLink) + k;
      for (int i = 0; i < 3; ++i) {
        const float c = isFlat ? flat[8 + at] : v[i][8 + at];
        if (!(c >= 0.f && c <= 1.f)) return false;  // products must stay in 0..1
      }
      plane(at, isFlat, tri.colour[k]);
    }
  }
  d3d9SpanTexture texture;
  if (m_combiner.Textured()) {
    const size_t at = 4 * size_t(m_coordLink);
    plane(at, false, tri.u);
    plane(at + 1, false, tri.v);
    const float footprint[4] = {float(tri.u[1]), float(tri.v[1]), float(tri.u[2]), float(tri.v[2])};
    if (std::memcmp(footprint, m_footprint, sizeof footprint) != 0) {
      std::memcpy(m_footprint, footprint, sizeof footprint);
      m_footprintReads = m_samplers.Pixel(m_combiner.sampler)
                             .SpanLevel(footprint[0], footprint[1], footprint[2], footprint[3], &m_footprintTexture);
    }
    if (!m_footprintReads) return false;
    texture = m_footprintTexture;
    const double offset = texture.linear ? 0.5 : 0.0;  // linear filters weigh the texel centres
    for (int k = 0; k < 3; ++k) {
      tri.u[k] *= texture.width;
      tri.v[k] *= texture.height;
    }
    tri.u[0] -= offset;
    tri.v[0] -= offset;
  }
  unsigned written = 0;
  if (!d3d9DrawSpans(m_combiner, texture, m_spanTarget, tri, &written, &m_spanSums)) return false;
  m_samples += written;
  return true;
}

// The viewport position of a clip-space vertex, snapped; false when it is not finite.
bool Drawer::Snap(const float* v, Screen* s) const {
  const float q = 1.f / v[3];
  s->x = m_vpX + (1.f + v[0] * q) * m_vpHalfW;
  s->y = m_vpY + (1.f - v[1] * q) * m_vpHalfH;
  s->z = m_minZ + v[2] * q * m_zScale;
  s->q = q;
  if (!std::isfinite(s->x) || !std::isfinite(s->y) || !std::isfinite(s->z)) return false;
  s->fx = int32_t(std::lrint(s->x * kSub));
  s->fy = int32_t(std::lrint(s->y * kSub));
  return true;
}

// Edge e runs from vertex e to vertex e+1 of a clockwise triangle; its function
// is >= 0 inside, over pixel (qx0, qy0). The bias makes pixels exactly on an
// edge count only for top and left edges.
void Drawer::Edges(const Screen s[3], int qx0, int qy0, int64_t eA[3], int64_t eB[3], int64_t eRow[3]) {
  for (int e = 0; e < 3; ++e) {
    const Screen& p = s[e];
    const Screen& q = s[(e + 1) % 3];
    const int32_t dx = q.fx - p.fx, dy = q.fy - p.fy;
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    eA[e] = -int64_t(dy) * 256;  // per pixel in x
    eB[e] = int64_t(dx) * 256;   // per pixel in y
    eRow[e] = int64_t(dx) * (int64_t(qy0) * 256 - p.fy) - int64_t(dy) * (int64_t(qx0) * 256 - p.fx) - (topLeft ? 0 : 1);
  }
}

// Weights of vertices 1 and 2 as screen-space planes {value at pixel (qx0,
// qy0), per pixel in x, per pixel in y}: vertex 1's comes from edge 2 (vertex 2
// to 0), vertex 2's from edge 0.
void Drawer::Weights(const Screen s[3], int64_t area, const int64_t eA[3], const int64_t eB[3], int qx0, int qy0,
                     double l1[3], double l2[3]) {
  const double inv = 1.0 / double(area);
  auto exact = [&](int e) {
    const Screen& p = s[e];
    const Screen& q = s[(e + 1) % 3];
    return (double(q.fx - p.fx) * (double(qy0) * 256 - p.fy) - double(q.fy - p.fy) * (double(qx0) * 256 - p.fx)) * inv;
  };
  l1[0] = exact(2), l1[1] = double(eA[2]) * inv, l1[2] = double(eB[2]) * inv;
  l2[0] = exact(0), l2[1] = double(eA[0]) * inv, l2[2] = double(eB[0]) * inv;
}

// Two triangles (a, b, c) and (c, b, d) making an axis-aligned rectangle whose
// fourth corner continues the first triangle's attribute planes (a sprite)
// drawn as one box: the fill rule gives their shared diagonal's pixels to one
// of them, so together they cover what the rectangle's own edges do. False,
// with nothing drawn, when they are not such a pair or the span path declines.
bool Drawer::SpanRectangle(const float* a, const float* b, const float* c, const float* d) {
  if (m_flat || rs[D3DRS_FILLMODE] != D3DFILL_SOLID) return false;
  const float* corner[4] = {a, b, c, d};
  Screen s[4];
  for (int i = 0; i < 4; ++i)
    if (!(corner[i][3] > 0.f) || Outcode(corner[i]) || !Snap(corner[i], &s[i])) return false;
  if (s[1].q != s[0].q || s[2].q != s[0].q || s[3].q != s[0].q) return false;
  const bool wide = s[0].fy == s[1].fy && s[0].fx == s[2].fx && s[3].fx == s[1].fx && s[3].fy == s[2].fy;
  const bool tall = s[0].fx == s[1].fx && s[0].fy == s[2].fy && s[3].fy == s[1].fy && s[3].fx == s[2].fx;
  if (!wide && !tall) return false;
  // The attributes the span path reads must be affine over the rectangle.
  auto affine = [&](size_t at) { return double(d[8 + at]) == double(b[8 + at]) + double(c[8 + at]) - double(a[8 + at]); };
  if (m_combiner.Textured() && (!affine(4 * size_t(m_coordLink)) || !affine(4 * size_t(m_coordLink) + 1))) return false;
  if (m_combiner.Coloured())
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = 4 * size_t(m_colourLink) + k;
      if (!affine(at) || !(d[8 + at] >= 0.f && d[8 + at] <= 1.f)) return false;
    }
  int64_t area = int64_t(s[1].fx - s[0].fx) * (s[2].fy - s[0].fy) - int64_t(s[1].fy - s[0].fy) * (s[2].fx - s[0].fx);
  if (area == 0) return false;
  const bool cw = area > 0;
  if ((m_cull == D3DCULL_CW && cw) || (m_cull == D3DCULL_CCW && !cw)) return true;  // both culled
  const int32_t minFx = std::min(s[0].fx, s[3].fx), maxFx = std::max(s[0].fx, s[3].fx);
  const int32_t minFy = std::min(s[0].fy, s[3].fy), maxFy = std::max(s[0].fy, s[3].fy);
  // Left and top edges keep the centres on them, right and bottom ones do not.
  const int x0 = std::max<int>(m_clip.left, (minFx + 255) >> kSubBits);
  const int x1 = std::min<int>(m_clip.right - 1, ((maxFx + 255) >> kSubBits) - 1);
  const int y0 = std::max<int>(m_clip.top, (minFy + 255) >> kSubBits);
  const int y1 = std::min<int>(m_clip.bottom - 1, ((maxFy + 255) >> kSubBits) - 1);
  if (x0 > x1 || y0 > y1) return true;
  if (!m_share.counts && (y1 < m_share.top || y0 > m_share.bottom)) return true;  // none of its rows here
  // The first triangle's planes, walked clockwise as Setup walks it.
  const float* v[3] = {a, b, c};
  if (!cw) {
    std::swap(s[1], s[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  int64_t eA[3], eB[3], eRow[3];
  const int qx0 = x0 & ~1, qy0 = y0 & ~1;
  Edges(s, qx0, qy0, eA, eB, eRow);
  return SpanTriangle(a, v, s, area, eA, eB, eRow, qx0, qy0, x0, x1, y0, y1, true);
}

void Drawer::Setup(const float* a, const float* b, const float* c) {
  const float* v[3] = {a, b, c};
  Screen s[3];
  for (int i = 0; i < 3; ++i)
    if (!Snap(v[i], &s[i])) return;
  int64_t area = int64_t(s[1].fx - s[0].fx) * (s[2].fy - s[0].fy) - int64_t(s[1].fy - s[0].fy) * (s[2].fx - s[0].fx);
  if (area == 0) return;
  const bool cw = area > 0;  // clockwise on the screen (y down)
  if ((m_cull == D3DCULL_CW && cw) || (m_cull == D3DCULL_CCW && !cw)) return;
  const DWORD fill = rs[D3DRS_FILLMODE];
  if (fill == D3DFILL_WIREFRAME) {
    Line(a, b);
    Line(b, c);
    Line(c, a);
    return;
  }
  if (fill == D3DFILL_POINT) {
    Point(a);
    Point(b);
    Point(c);
    return;
  }
  // Walk in clockwise order so that inside means every edge function >= 0.
  if (!cw) {
    std::swap(s[1], s[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  // Pixels whose centres the snapped triangle can cover, inside the clip rectangle.
  const int32_t minFx = std::min({s[0].fx, s[1].fx, s[2].fx}), maxFx = std::max({s[0].fx, s[1].fx, s[2].fx});
  const int32_t minFy = std::min({s[0].fy, s[1].fy, s[2].fy}), maxFy = std::max({s[0].fy, s[1].fy, s[2].fy});
  const int x0 = std::max<int>(m_clip.left, (minFx + 255) >> kSubBits);
  const int x1 = std::min<int>(m_clip.right - 1, maxFx >> kSubBits);
  const int y0 = std::max<int>(m_clip.top, (minFy + 255) >> kSubBits);
  const int y1 = std::min<int>(m_clip.bottom - 1, maxFy >> kSubBits);
  if (x0 > x1 || y0 > y1) return;
  // A share that does not count the triangles skips those without rows in it.
  if (!m_share.counts && (y1 < m_share.top || y0 > m_share.bottom)) return;

  int64_t eA[3], eB[3], eRow[3];
  const int qx0 = x0 & ~1, qy0 = y0 & ~1;
  Edges(s, qx0, qy0, eA, eB, eRow);
  if (m_span && s[0].q == s[1].q && s[0].q == s[2].q &&
      SpanTriangle(a, v, s, area, eA, eB, eRow, qx0, qy0, x0, x1, y0, y1))
    return;

  double l1[3], l2[3];
  Weights(s, area, eA, eB, qx0, qy0, l1, l2);
  const float c1 = float(l1[0]), a1 = float(l1[1]), b1 = float(l1[2]);
  const float c2 = float(l2[0]), a2 = float(l2[1]), b2 = float(l2[2]);

  const float dz1 = s[1].z - s[0].z, dz2 = s[2].z - s[0].z;
  float zBias = m_depthBias;
  if (m_slopeBias != 0.f) zBias += m_slopeBias * std::max(std::fabs(a1 * dz1 + a2 * dz2), std::fabs(b1 * dz1 + b2 * dz2));

  // Varyings: base and the differences to vertices 1 and 2 (flat colours take vertex a's).
  for (size_t i = 0; i < m_links.size(); ++i)
    for (unsigned k = 0; k < 4; ++k) {
      const size_t at = 4 * i + k;
      const bool flat = m_flat && m_links[i].colour;
      m_plane[at][0] = _mm_set1_ps(flat ? a[8 + at] : v[0][8 + at]);
      m_plane[at][1] = _mm_set1_ps(flat ? 0.f : v[1][8 + at] - v[0][8 + at]);
      m_plane[at][2] = _mm_set1_ps(flat ? 0.f : v[2][8 + at] - v[0][8 + at]);
    }

  int64_t laneE[3][4], laneMin[3], laneMax[3];
  for (int e = 0; e < 3; ++e) {
    for (unsigned l = 0; l < 4; ++l) laneE[e][l] = (l & 1 ? eA[e] : 0) + (l & 2 ? eB[e] : 0);
    laneMin[e] = std::min({laneE[e][0], laneE[e][1], laneE[e][2], laneE[e][3]});
    laneMax[e] = std::max({laneE[e][0], laneE[e][1], laneE[e][2], laneE[e][3]});
  }
  // The lanes of `mask` a quad at edge values e0..e2 has inside all three
  // edges and the clip rectangle's columns (a quad whose lowest edge values
  // are inside lies wholly inside).
  const auto lanesInside = [&](unsigned mask, int qx, int64_t e0, int64_t e1, int64_t e2) {
    if (e0 + laneMin[0] < 0 || e1 + laneMin[1] < 0 || e2 + laneMin[2] < 0) {
      unsigned inside = 0;
      for (unsigned l = 0; l < 4; ++l)
        if (e0 + laneE[0][l] >= 0 && e1 + laneE[1][l] >= 0 && e2 + laneE[2][l] >= 0) inside |= 1u << l;
      mask &= inside;
    }
    if (qx < x0) mask &= 0xA;
    if (qx + 1 > x1) mask &= 0x5;
    return mask;
  };
  const bool rows = RowsReady();
  if (rows) {
    // Rows gather the quads, then interpolate what the program reads (see InterpolateRow).
    RowTriangle& t = m_rowTriangle;
    t.c1 = _mm_set1_ps(c1), t.a1 = _mm_set1_ps(a1), t.b1 = _mm_set1_ps(b1);
    t.c2 = _mm_set1_ps(c2), t.a2 = _mm_set1_ps(a2), t.b2 = _mm_set1_ps(b2);
    t.q0 = _mm_set1_ps(s[0].q), t.q1 = _mm_set1_ps(s[1].q), t.q2 = _mm_set1_ps(s[2].q);
    t.z0 = _mm_set1_ps(s[0].z + zBias), t.dz1 = _mm_set1_ps(dz1), t.dz2 = _mm_set1_ps(dz2);
    t.varyingCount = 0;
    for (size_t i = 0; i < m_links.size(); ++i)
      for (unsigned k = 0; k < 4; ++k)
        if (m_rowLinkReads[i] & (1u << k)) t.varyings[t.varyingCount++] = {m_plane[4 * i + k], &m_rowLinks[i]->c[k]};
    constexpr int kLongRun = 32;  // pixels
    auto gather = [&](int qx, int qy, unsigned mask) __attribute__((always_inline)) {
      const unsigned q = m_rowCount;
      if (m_readsMisc)
        WriteMisc(m_rowMisc[0] ? m_rowMisc[0] + q : nullptr, m_rowMisc[1] ? m_rowMisc[1] + q : nullptr, qx, qy, cw);
      m_rowQuads[q] = {_mm_setzero_ps(), qx, qy, mask};
      m_rowOffset[q][0] = float(qx - qx0);
      m_rowOffset[q][1] = float(qy - qy0);
      if (++m_rowCount == m_rowLimit) {
        InterpolateRow(cw);
        FlushRow(cw);
      }
    };
    m_share.ForEach(qy0, y1, [&](int fromY, int toY) {
      int64_t rowE[3];
      for (int e = 0; e < 3; ++e) rowE[e] = eRow[e] + eB[e] * (fromY - qy0);
      for (int qy = fromY; qy <= toY; qy += 2) {
        int64_t e0 = rowE[0], e1 = rowE[1], e2 = rowE[2];
        const unsigned lineMask = (qy < y0 ? 0xC : 0xF) & (qy + 1 > y1 ? 0x3 : 0xF);
        for (int qx = qx0; qx <= x1;) {
          // A quad wholly inside, away from the clip rectangle's sides, starts a
          // run of such quads as long as every edge and the right side allow:
          // an edge falling by 2 * -eA a quad stays inside while its lowest lane
          // does. Only where a long run can follow: the divisions cost more than
          // a few quads' tests.
          if (qx + kLongRun <= x1 && qx >= x0 && e0 + laneMin[0] >= 0 && e1 + laneMin[1] >= 0 && e2 + laneMin[2] >= 0) {
            int64_t run = (x1 - 1 - qx) / 2 + 1;
            const int64_t at[3] = {e0, e1, e2};
            for (int e = 0; e < 3; ++e)
              if (eA[e] < 0) run = std::min(run, (at[e] + laneMin[e]) / (-2 * eA[e]) + 1);
            if (lineMask && m_readsMisc) {
              for (int64_t i = 0; i < run; ++i) gather(qx + 2 * int(i), qy, lineMask);
            } else if (lineMask) {
              // The run's quads go into rows a row's worth at a time, the
              // count and the line's terms held in registers.
              const float dy = float(qy - qy0);
              for (int64_t left = run, x = qx; left > 0;) {
                const unsigned from = m_rowCount;
                const unsigned take = unsigned(std::min<int64_t>(left, m_rowLimit - from));
                for (unsigned q = from; q < from + take; ++q, x += 2) {
                  m_rowQuads[q] = {_mm_setzero_ps(), int(x), qy, lineMask};
                  m_rowOffset[q][0] = float(int(x) - qx0);
                  m_rowOffset[q][1] = dy;
                }
                left -= take;
                if ((m_rowCount = from + take) == m_rowLimit) {
                  InterpolateRow(cw);
                  FlushRow(cw);
                }
              }
            }
            qx += 2 * int(run);
            e0 += 2 * eA[0] * run;
            e1 += 2 * eA[1] * run;
            e2 += 2 * eA[2] * run;
            continue;
          }
          // A quad whose highest value of an edge is outside lies wholly outside.
          const int64_t at[3] = {e0 + laneMax[0], e1 + laneMax[1], e2 + laneMax[2]};
          if (at[0] < 0 || at[1] < 0 || at[2] < 0) {
            // So do the quads after it on the line while that edge stays
            // outside: to the line's end for an edge that does not rise
            // along it, else until its highest value reaches 0.
            int64_t skip = 1;
            for (int e = 0; e < 3; ++e) {
              if (at[e] >= 0) continue;
              const int64_t toEnd = (x1 - qx) / 2 + 1;
              skip = std::max(skip, eA[e] <= 0 ? toEnd : std::min(toEnd, (-at[e] + 2 * eA[e] - 1) / (2 * eA[e])));
            }
            qx += 2 * int(skip);
            e0 += 2 * eA[0] * skip;
            e1 += 2 * eA[1] * skip;
            e2 += 2 * eA[2] * skip;
            continue;
          }
          const unsigned mask = lanesInside(lineMask, qx, e0, e1, e2);
          if (mask) gather(qx, qy, mask);
          qx += 2;
          e0 += 2 * eA[0];
          e1 += 2 * eA[1];
          e2 += 2 * eA[2];
        }
        for (int e = 0; e < 3; ++e) rowE[e] += 2 * eB[e];
      }
    });
    InterpolateRow(cw);
    FlushRow(cw);
    return;
  }
  // Quad by quad: each one's varyings go straight into the machine.
  const __m128 laneX = _mm_set_ps(1, 0, 1, 0), laneY = _mm_set_ps(1, 1, 0, 0);
  const __m128 q0 = _mm_set1_ps(s[0].q), q1 = _mm_set1_ps(s[1].q), q2 = _mm_set1_ps(s[2].q);
  const __m128 one = _mm_set1_ps(1.f), two = _mm_set1_ps(2.f);
  const __m128 vc1 = _mm_set1_ps(c1), va1 = _mm_set1_ps(a1), vc2 = _mm_set1_ps(c2), va2 = _mm_set1_ps(a2);
  // The quad's offsets from (qx0, qy0) are small whole numbers: stepping them
  // by 2 gives the same floats as converting each, and the y terms hold for a line.
  m_share.ForEach(qy0, y1, [&](int fromY, int toY) {
    int64_t rowE[3];
    for (int e = 0; e < 3; ++e) rowE[e] = eRow[e] + eB[e] * (fromY - qy0);
    __m128 dy = _mm_add_ps(laneY, _mm_set1_ps(float(fromY - qy0)));
    for (int qy = fromY; qy <= toY; qy += 2, dy = _mm_add_ps(dy, two)) {
      int64_t e0 = rowE[0], e1 = rowE[1], e2 = rowE[2];
      const __m128 b1dy = _mm_mul_ps(_mm_set1_ps(b1), dy), b2dy = _mm_mul_ps(_mm_set1_ps(b2), dy);
      // Quads on the border of the clip rectangle lose their outside pixels.
      const unsigned lineMask = (qy < y0 ? 0xC : 0xF) & (qy + 1 > y1 ? 0x3 : 0xF);
      __m128 dx = laneX;
      for (int qx = qx0; qx <= x1; qx += 2, dx = _mm_add_ps(dx, two)) {
        const unsigned mask = lanesInside(lineMask, qx, e0, e1, e2);
        if (mask) {
          const __m128 l1 = _mm_add_ps(vc1, _mm_add_ps(_mm_mul_ps(va1, dx), b1dy));
          const __m128 l2 = _mm_add_ps(vc2, _mm_add_ps(_mm_mul_ps(va2, dx), b2dy));
          const __m128 z = _mm_add_ps(_mm_set1_ps(s[0].z + zBias),
                                      _mm_add_ps(_mm_mul_ps(l1, _mm_set1_ps(dz1)), _mm_mul_ps(l2, _mm_set1_ps(dz2))));
          const __m128 p1 = _mm_mul_ps(l1, q1), p2 = _mm_mul_ps(l2, q2);
          const __m128 p0 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(one, l1), l2), q0);
          const __m128 w = _mm_div_ps(one, _mm_add_ps(p0, _mm_add_ps(p1, p2)));
          const __m128 B1 = _mm_mul_ps(p1, w), B2 = _mm_mul_ps(p2, w);
          for (size_t i = 0; i < m_links.size(); ++i) {
            ShaderQuad* to = m_links[i].psReg;
            for (unsigned k = 0; k < 4; ++k) {
              const __m128* plane = m_plane[4 * i + k];
              to->c[k] = _mm_add_ps(plane[0], _mm_add_ps(_mm_mul_ps(B1, plane[1]), _mm_mul_ps(B2, plane[2])));
            }
          }
          ShadeQuad(qx, qy, mask, z, cw);
        }
        e0 += 2 * eA[0];
        e1 += 2 * eA[1];
        e2 += 2 * eA[2];
      }
      for (int e = 0; e < 3; ++e) rowE[e] += 2 * eB[e];
    }
  });
}

// ---- lines and points ----------------------------------------------------------------------

void Drawer::Line(const float* a, const float* b) {
  const unsigned ca = Outcode(a), cb = Outcode(b);
  if (ca & cb) return;
  if (!(ca | cb)) return ClippedLine(a, b);
  const unsigned S = m_stride;
  std::vector<float> u(a, a + S), v(b, b + S);
  const unsigned planes = 6 + unsigned(m_userPlanes.size());
  for (unsigned p = 0; p < planes; ++p) {
    const float du = PlaneDistance(p, u.data()), dv = PlaneDistance(p, v.data());
    if (du < 0 && dv < 0) return;
    if (du < 0 || dv < 0) {
      const float t = du / (du - dv);
      std::vector<float>& moved = du < 0 ? u : v;
      std::vector<float> cut(S);
      for (unsigned k = 0; k < S; ++k) cut[k] = u[k] + (v[k] - u[k]) * t;
      moved = cut;
    }
  }
  ClippedLine(u.data(), v.data());
}

// Lines cover the pixels whose centres the segment crosses along its major
// axis, the last one left out.
void Drawer::ClippedLine(const float* a, const float* b) {
  if (!(a[3] > 0) || !(b[3] > 0)) return;
  const float qa = 1.f / a[3], qb = 1.f / b[3];
  const float xa = m_vpX + (1.f + a[0] * qa) * m_vpHalfW, ya = m_vpY + (1.f - a[1] * qa) * m_vpHalfH;
  const float xb = m_vpX + (1.f + b[0] * qb) * m_vpHalfW, yb = m_vpY + (1.f - b[1] * qb) * m_vpHalfH;
  const float za = m_minZ + a[2] * qa * m_zScale, zb = m_minZ + b[2] * qb * m_zScale;
  const bool xMajor = std::fabs(xb - xa) >= std::fabs(yb - ya);
  const float from = xMajor ? xa : ya, to = xMajor ? xb : yb;
  if (from == to) return;
  const float dir = to > from ? 1.f : -1.f;
  const int steps = int(std::fabs(std::ceil(to * dir) - std::ceil(from * dir)));
  const int start = int(dir > 0 ? std::ceil(from) : std::floor(from));
  for (int i = 0; i < steps; ++i) {
    const float major = float(start) + dir * float(i);
    float t[2];
    int px[2], py[2];
    for (int j = 0; j < 2; ++j) {  // this pixel and the next, for derivatives
      const float m = major + dir * float(j);
      t[j] = (m - from) / (to - from);
      const float minor = xMajor ? ya + (yb - ya) * t[j] : xa + (xb - xa) * t[j];
      const int mi = int(std::floor(minor + 0.5f));
      px[j] = xMajor ? int(m) : mi;
      py[j] = xMajor ? mi : int(m);
    }
    if (px[0] < m_clip.left || px[0] >= m_clip.right || py[0] < m_clip.top || py[0] >= m_clip.bottom ||
        !m_share.Owns(py[0]))
      continue;
    alignas(16) float zl[4];
    for (unsigned l = 0; l < 4; ++l) zl[l] = za + (zb - za) * t[l & 1] + m_depthBias;
    float pc[2];
    for (int j = 0; j < 2; ++j) {
      const float pa = (1.f - t[j]) * qa, pb = t[j] * qb;
      pc[j] = pb / (pa + pb);
    }
    for (size_t i2 = 0; i2 < m_links.size(); ++i2)
      for (unsigned k = 0; k < 4; ++k) {
        const size_t at = 4 * i2 + k;
        const bool flat = m_flat && m_links[i2].colour;
        alignas(16) float val[4];
        for (unsigned l = 0; l < 4; ++l) val[l] = flat ? a[8 + at] : a[8 + at] + (b[8 + at] - a[8 + at]) * pc[l & 1];
        m_links[i2].psReg->c[k] = _mm_load_ps(val);
      }
    // The pixel runs as lane 0 of a quad whose other lanes only feed derivatives.
    ShadeQuad(px[0], py[0], 1, _mm_load_ps(zl), true);
  }
}

void Drawer::Point(const float* v) {
  if (Outcode(v) & 3) return;  // outside the depth range
  if (!(v[3] > 0)) return;
  const float q = 1.f / v[3];
  const float x = m_vpX + (1.f + v[0] * q) * m_vpHalfW, y = m_vpY + (1.f - v[1] * q) * m_vpHalfH;
  const float z = m_minZ + v[2] * q * m_zScale + m_depthBias;
  float size = std::clamp(v[4], AsFloat(rs[D3DRS_POINTSIZE_MIN]), AsFloat(rs[D3DRS_POINTSIZE_MAX]));
  if (!(size > 0)) size = 1.f;
  const float left = x - 0.5f * size, top = y - 0.5f * size;
  const int x0 = std::max<int>(m_clip.left, int(std::ceil(left))), x1 = std::min<int>(m_clip.right, int(std::ceil(left + size)));
  const int y0 = std::max<int>(m_clip.top, int(std::ceil(top))), y1 = std::min<int>(m_clip.bottom, int(std::ceil(top + size)));
  const bool sprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
  for (int qy = y0 & ~1; qy < y1; qy += 2) {
    if (!m_share.Owns(qy)) continue;
    for (int qx = x0 & ~1; qx < x1; qx += 2) {
      unsigned mask = 0;
      for (unsigned l = 0; l < 4; ++l) {
        const int px = qx + int(l & 1), py = qy + int(l >> 1);
        if (px >= x0 && px < x1 && py >= y0 && py < y1) mask |= 1u << l;
      }
      if (!mask) continue;
      for (size_t i = 0; i < m_links.size(); ++i) {
        const Link& link = m_links[i];
        for (unsigned k = 0; k < 4; ++k) link.psReg->c[k] = _mm_set1_ps(v[8 + 4 * i + k]);
        if (sprite && link.texcoord) {
          link.psReg->c[0] = _mm_set_ps((qx + 1 - left) / size, (qx - left) / size, (qx + 1 - left) / size, (qx - left) / size);
          link.psReg->c[1] = _mm_set_ps((qy + 1 - top) / size, (qy + 1 - top) / size, (qy - top) / size, (qy - top) / size);
        }
      }
      ShadeQuad(qx, qy, mask, _mm_set1_ps(z), true);
    }
  }
}


}  // namespace d3d9raster
