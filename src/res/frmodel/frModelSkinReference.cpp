// The scalar skinner: every kernel's steps written plainly, one lane at a
// time, in the kernels' operation order ((x M0 + y M1) + z M2) + M3 and with
// the matrix blended left to right, so its bytes are the kernels' bytes.
// Conversions to integers mimic the processor's: round to nearest even, and
// the one "indefinite" value for NaN and out-of-range lanes.
#include <cmath>
#include <cstring>

#include "res/frmodel/frModelSkin.h"

namespace {

constexpr float kUnitScale = 0.007874016f;
constexpr float kWeightScale = 0.003921569f;

struct Lanes {
  float v[4];
};

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int32_t Convert(float t) {
  if (t >= -2147483648.0f && t < 2147483648.0f) return int32_t(std::nearbyint(t));
  return INT32_MIN;
}
uint8_t Saturate(int32_t i) { return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i); }

float DecodeHalf(uint16_t h) {
  uint32_t bits = uint32_t(h & 0x8000) << 16;
  if (h & 0x7C00) bits |= (uint32_t(h & 0x7FFF) << 13) + 0x38000000u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// x from byte 2, y from byte 1, z from byte 0, w from byte 3.
Lanes DecodeUnit(uint32_t v) {
  Lanes r;
  const int order[4] = {2, 1, 0, 3};
  for (int k = 0; k < 4; ++k) r.v[k] = float((v >> (8 * order[k])) & 0xFF) * kUnitScale - 1.0f;
  return r;
}
uint32_t EncodeUnit(const Lanes& l) {
  const int order[4] = {2, 1, 0, 3};  // byte k takes lane order[k]
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    float v = l.v[order[k]];
    v = v < 1.0f ? v : 1.0f;
    out |= uint32_t(Saturate(Convert(v * 127.0f + 127.0f))) << (8 * k);
  }
  return out;
}

struct Matrix {
  float m[4][4];
};

Matrix Blend(const uint8_t* indices, const uint8_t* weights, int k, const Matrix44* bones) {
  Matrix r;
  const Matrix44& first = bones[indices[0]];
  const float w0 = float(weights[0]) * kWeightScale;
  for (int row = 0; row < 4; ++row)
    for (int lane = 0; lane < 4; ++lane) {
      const float* b = &first.row[row].x;
      r.m[row][lane] = k == 1 ? b[lane] : w0 * b[lane];
    }
  for (int j = 1; j < k; ++j) {
    const float w = float(weights[j]) * kWeightScale;
    for (int row = 0; row < 4; ++row)
      for (int lane = 0; lane < 4; ++lane) r.m[row][lane] = r.m[row][lane] + w * (&bones[indices[j]].row[row].x)[lane];
  }
  return r;
}
Matrix Plain(const Matrix44& b) {
  Matrix r;
  for (int row = 0; row < 4; ++row)
    for (int lane = 0; lane < 4; ++lane) r.m[row][lane] = (&b.row[row].x)[lane];
  return r;
}

Lanes Dir(const Lanes& v, const Matrix& m) {
  Lanes r;
  for (int k = 0; k < 4; ++k) r.v[k] = (v.v[0] * m.m[0][k] + v.v[1] * m.m[1][k]) + v.v[2] * m.m[2][k];
  return r;
}
Lanes Point(const Lanes& v, const Matrix& m) {
  Lanes r = Dir(v, m);
  for (int k = 0; k < 4; ++k) r.v[k] = r.v[k] + m.m[3][k];
  return r;
}

void Put(uint8_t*& out, const void* data, size_t n) {
  std::memcpy(out, data, n);
  out += n;
}
void Put32(uint8_t*& out, uint32_t v) { Put(out, &v, 4); }

struct Shape {
  int tangents;
  bool colour;
  bool work;
  int stride;
  int indices, tangentAt, colourAt;
};

Shape ShapeOf(uint32_t layout, bool work) {
  Shape s;
  s.tangents = int(layout >> 1);
  s.colour = layout & 1;
  s.work = work;
  s.stride = work ? kSkinStrides[layout].work : kSkinStrides[layout].stored;
  s.indices = work ? (s.colour ? 48 : 32) : 0;
  s.tangentAt = work ? s.indices + 8 : 20;
  s.colourAt = work ? 32 : 20 + 4 * s.tangents;
  return s;
}

void Vertex(const Shape& s, bool motion, int k, uint8_t* out, const uint8_t* src, const Matrix44* bones,
            const Matrix44* previous) {
  Lanes position{};
  if (s.work) {
    std::memcpy(position.v, src, 16);
  } else {
    for (int c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, src + 8 + 2 * c, 2);
      position.v[c] = DecodeHalf(h);
    }
  }
  const uint8_t* indices = src + s.indices;
  const Matrix m = Blend(indices, indices + 4, k, bones);
  if (motion) Put(out, Point(position, Plain(previous[indices[0]])).v, 12);
  Put(out, Point(position, m).v, 12);
  Lanes normal;
  if (s.work) std::memcpy(normal.v, src + 16, 16);
  else normal = DecodeUnit(Load32(src + 16));
  Put32(out, EncodeUnit(Dir(normal, m)));
  for (int t = 0; t < s.tangents; ++t) {
    const Lanes tangent = DecodeUnit(Load32(src + s.tangentAt + 4 * t));
    Lanes r = Dir(tangent, m);
    r.v[3] = tangent.v[3];
    Put32(out, EncodeUnit(r));
  }
  if (s.colour) {
    if (!s.work) {
      Put32(out, Load32(src + s.colourAt));
    } else {
      uint32_t packed = 0;
      for (int c = 0; c < 4; ++c) {
        float f;
        std::memcpy(&f, src + s.colourAt + 4 * c, 4);
        float t = f * 255.0f;
        t = t < 255.0f ? t : 255.0f;
        t = t > 0.0f ? t : 0.0f;
        packed |= uint32_t(Saturate(Convert(t))) << (8 * c);
      }
      Put32(out, packed);
    }
  }
}

}  // namespace

void frModelSkinReference(uint32_t group, uint32_t layout, bool motion, uint8_t* output, const uint8_t* source,
                          uint32_t count, const Matrix44* bones, const Matrix44* previousBones,
                          const uint16_t* runCounts) {
  const Shape s = ShapeOf(layout, group >= kSkinWorkRuns);
  const uint32_t outStride = motion ? kSkinStrides[layout].outputMotion : kSkinStrides[layout].output;
  const bool packed = group & 1;
  uint32_t left = count;
  for (int k = packed ? 4 : 1; k <= 4 && left > 0; ++k) {
    uint32_t n = packed ? left : (runCounts[k - 1] < left ? runCounts[k - 1] : left);
    for (uint32_t i = 0; i < n; ++i, output += outStride, source += s.stride)
      Vertex(s, motion, k, output, source, bones, previousBones);
    left -= n;
  }
}
