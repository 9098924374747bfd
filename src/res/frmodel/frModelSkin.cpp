// The skinning kernels, the unpackers and the morph appliers. One template,
// instantiated 48 times, holds the per-vertex steps; each step uses four-lane
// SSE2 arithmetic in a fixed order (no fused multiply-add: this file builds
// with contraction off) so that the scalar skinner can match it bit for bit.
// Packing to bytes rounds to nearest even (the default MXCSR mode) and
// saturates through the signed and unsigned packs.
#include "res/frmodel/frModelSkin.h"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

// The kernels make no calls: every step is inlined into its loop.
#define SKIN_INLINE __attribute__((always_inline)) inline

constexpr float kUnitScale = 0.007874016f;    // nearest single to 1/127
constexpr float kWeightScale = 0.003921569f;  // nearest single to 1/255

SKIN_INLINE uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
SKIN_INLINE void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Four bytes widened to four floats, lane k from byte k.
SKIN_INLINE __m128 BytesToFloats(uint32_t v) {
  const __m128i zero = _mm_setzero_si128();
  __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero));
}

// Swaps lanes 0 and 2: stored unit vectors keep z in byte 0 and x in byte 2.
SKIN_INLINE __m128 SwapXZ(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2)); }

// A unit vector's bytes as (x, y, z, w).
SKIN_INLINE __m128 DecodeUnit(uint32_t v) {
  return SwapXZ(_mm_sub_ps(_mm_mul_ps(BytesToFloats(v), _mm_set1_ps(kUnitScale)), _mm_set1_ps(1.0f)));
}

// Four 32-bit lanes saturated to bytes 0..255, lane k into byte k.
SKIN_INLINE uint32_t PackBytes(__m128i i) {
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return uint32_t(_mm_cvtsi128_si32(i));
}

SKIN_INLINE uint32_t EncodeUnit(__m128 v) {
  __m128 t = _mm_min_ps(v, _mm_set1_ps(1.0f));
  t = _mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(127.0f)), _mm_set1_ps(127.0f));
  return PackBytes(_mm_cvtps_epi32(SwapXZ(t)));
}

SKIN_INLINE uint32_t EncodeColour(__m128 c) {
  __m128 t = _mm_mul_ps(c, _mm_set1_ps(255.0f));
  t = _mm_max_ps(_mm_min_ps(t, _mm_set1_ps(255.0f)), _mm_setzero_ps());
  return PackBytes(_mm_cvtps_epi32(t));
}

// Halves x, y, z, w at p: a zero exponent gives a signed zero, anything else
// moves up 13 bits and gains 112 in its exponent.
SKIN_INLINE __m128 DecodeHalves(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  __m128i h = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
  __m128i zeroExponent = _mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7C00)), zero);
  __m128i bits = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13), _mm_set1_epi32(0x38000000));
  return _mm_castsi128_ps(_mm_or_si128(_mm_andnot_si128(zeroExponent, bits), sign));
}

template <int Lane>
SKIN_INLINE __m128 Splat(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

struct Rows {
  __m128 r[4];
};

SKIN_INLINE Rows LoadRows(const Matrix44& m) {
  return {{_mm_load_ps(&m.row[0].x), _mm_load_ps(&m.row[1].x), _mm_load_ps(&m.row[2].x), _mm_load_ps(&m.row[3].x)}};
}

// ((x M0 + y M1) + z M2): the operation order the scalar skinner repeats.
SKIN_INLINE __m128 TransformDir(__m128 v, const Rows& m) {
  __m128 r = _mm_add_ps(_mm_mul_ps(Splat<0>(v), m.r[0]), _mm_mul_ps(Splat<1>(v), m.r[1]));
  return _mm_add_ps(r, _mm_mul_ps(Splat<2>(v), m.r[2]));
}
SKIN_INLINE __m128 TransformPoint(__m128 v, const Rows& m) { return _mm_add_ps(TransformDir(v, m), m.r[3]); }

SKIN_INLINE void StorePosition(uint8_t* p, __m128 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
  Store32(p + 8, uint32_t(_mm_cvtsi128_si32(_mm_castps_si128(_mm_movehl_ps(v, v)))));
}

// Where each field sits in the three vertex forms of a layout.
template <int L, bool Work>
struct Form {
  static constexpr int kTangents = L >> 1;
  static constexpr bool kColour = L & 1;
  static constexpr bool kWide = kColour;  // 64-byte work vertices carry the colour
  static constexpr int kIndices = Work ? (kWide ? 48 : 32) : 0;
  static constexpr int kWeights = kIndices + 4;
  static constexpr int kTangent = Work ? kIndices + 8 : 20;
  static constexpr int kColourAt = Work ? 32 : 20 + 4 * kTangents;
  static constexpr int kStride = Work ? (kWide ? 64 : 48) : (L == 3 || L == 4 ? 28 : L == 5 ? 32 : 24);
  static constexpr int kOutput = 16 + 4 * kTangents + (kColour ? 4 : 0) + (L == 0 ? 4 : 0);
};

// w times a bone, and a sum gaining w times a bone, row by row. Written out
// row by row so that the rows stay in registers: as loops over the row array
// they were left rolled and went through the stack on every vertex.
SKIN_INLINE Rows Weighted(__m128 w, const Matrix44& bone) {
  const Rows b = LoadRows(bone);
  return {{_mm_mul_ps(w, b.r[0]), _mm_mul_ps(w, b.r[1]), _mm_mul_ps(w, b.r[2]), _mm_mul_ps(w, b.r[3])}};
}
SKIN_INLINE void AddWeighted(Rows& m, __m128 w, const Matrix44& bone) {
  const Rows b = LoadRows(bone);
  m.r[0] = _mm_add_ps(m.r[0], _mm_mul_ps(w, b.r[0]));
  m.r[1] = _mm_add_ps(m.r[1], _mm_mul_ps(w, b.r[1]));
  m.r[2] = _mm_add_ps(m.r[2], _mm_mul_ps(w, b.r[2]));
  m.r[3] = _mm_add_ps(m.r[3], _mm_mul_ps(w, b.r[3]));
}

// K influences; the one-influence run takes its bone as it is.
template <int K>
SKIN_INLINE Rows SkinMatrix(const uint8_t* indices, const uint8_t* weights, const Matrix44* bones) {
  if constexpr (K == 1) {
    return LoadRows(bones[indices[0]]);
  } else {
    const __m128 w = _mm_mul_ps(BytesToFloats(Load32(weights)), _mm_set1_ps(kWeightScale));
    Rows m = Weighted(Splat<0>(w), bones[indices[0]]);
    AddWeighted(m, Splat<1>(w), bones[indices[1]]);
    if constexpr (K > 2) AddWeighted(m, Splat<2>(w), bones[indices[2]]);
    if constexpr (K > 3) AddWeighted(m, Splat<3>(w), bones[indices[3]]);
    return m;
  }
}

template <bool Work, int L, bool Motion, int K>
SKIN_INLINE void SkinVertex(uint8_t* out, const uint8_t* src, const Matrix44* bones, const Matrix44* previous) {
  using F = Form<L, Work>;
  const __m128 position = Work ? _mm_load_ps(reinterpret_cast<const float*>(src)) : DecodeHalves(src + 8);
  const Rows m = SkinMatrix<K>(src + F::kIndices, src + F::kWeights, bones);
  if constexpr (Motion) {
    StorePosition(out, TransformPoint(position, LoadRows(previous[src[F::kIndices]])));
    out += 12;
  }
  StorePosition(out, TransformPoint(position, m));
  const __m128 normal = Work ? _mm_load_ps(reinterpret_cast<const float*>(src + 16)) : DecodeUnit(Load32(src + 16));
  Store32(out + 12, EncodeUnit(TransformDir(normal, m)));
  for (int t = 0; t < F::kTangents; ++t) {
    const __m128 tangent = DecodeUnit(Load32(src + F::kTangent + 4 * t));
    __m128 r = TransformDir(tangent, m);
    // Keep the tangent's own handedness in lane 3.
    r = _mm_shuffle_ps(r, _mm_unpackhi_ps(r, tangent), _MM_SHUFFLE(3, 0, 1, 0));
    Store32(out + 16 + 4 * t, EncodeUnit(r));
  }
  if constexpr (F::kColour) {
    const uint32_t colour =
        Work ? EncodeColour(_mm_load_ps(reinterpret_cast<const float*>(src + F::kColourAt))) : Load32(src + F::kColourAt);
    Store32(out + 16 + 4 * F::kTangents, colour);
  }
}

template <bool Work, int L, bool Motion, int K>
SKIN_INLINE void SkinSpan(uint8_t*& out, const uint8_t*& src, uint32_t n, const Matrix44* bones, const Matrix44* previous) {
  using F = Form<L, Work>;
  constexpr int kOut = F::kOutput + (Motion ? 12 : 0);
  for (uint32_t i = 0; i < n; ++i, out += kOut, src += F::kStride) SkinVertex<Work, L, Motion, K>(out, src, bones, previous);
}

template <bool Work, bool Packed, int L, bool Motion>
void Kernel(uint8_t* out, const uint8_t* src, uint32_t count, const Matrix44* bones, const Matrix44* previous,
            const uint16_t* runs) {
  if constexpr (Packed) {
    SkinSpan<Work, L, Motion, 4>(out, src, count, bones, previous);
  } else {
    uint32_t left = count;
    auto take = [&](uint32_t run) {
      const uint32_t n = run < left ? run : left;
      left -= n;
      return n;
    };
    SkinSpan<Work, L, Motion, 1>(out, src, take(runs[0]), bones, previous);
    SkinSpan<Work, L, Motion, 2>(out, src, take(runs[1]), bones, previous);
    SkinSpan<Work, L, Motion, 3>(out, src, take(runs[2]), bones, previous);
    SkinSpan<Work, L, Motion, 4>(out, src, take(runs[3]), bones, previous);
  }
}

template <size_t I>
constexpr frModelSkinKernel KernelAt() {
  constexpr uint32_t group = I / 12, entry = I % 12;
  return &Kernel<(group >= 2), (group & 1) != 0, int(entry % 6), (entry >= 6)>;
}
template <size_t... I>
constexpr auto MakeTable(std::index_sequence<I...>) {
  return std::array<frModelSkinKernel, sizeof...(I)>{KernelAt<I>()...};
}

// ---- unpacking and morphs ----

template <int L>
void Unpack(uint8_t* work, const uint8_t* src, uint32_t count) {
  using S = Form<L, false>;
  using W = Form<L, true>;
  for (uint32_t i = 0; i < count; ++i, work += W::kStride, src += S::kStride) {
    _mm_store_ps(reinterpret_cast<float*>(work), DecodeHalves(src + 8));
    _mm_store_ps(reinterpret_cast<float*>(work + 16), DecodeUnit(Load32(src + 16)));
    Store32(work + W::kIndices, Load32(src));
    Store32(work + W::kWeights, Load32(src + 4));
    Store32(work + W::kTangent, S::kTangents > 0 ? Load32(src + S::kTangent) : 0);
    Store32(work + W::kTangent + 4, S::kTangents > 1 ? Load32(src + S::kTangent + 4) : 0);
    if constexpr (S::kColour)
      _mm_store_ps(reinterpret_cast<float*>(work + 32),
                   _mm_mul_ps(BytesToFloats(Load32(src + S::kColourAt)), _mm_set1_ps(kWeightScale)));
  }
}

// One chunk of a morph stream: calls visit(vertex, records, n) for every
// block's run of records that lands inside the chunk. With a limit, stops
// (answering null) before reading past it.
template <typename Visit>
const uint8_t* WalkChunk(const uint8_t* p, const uint8_t* limit, uint32_t n, uint32_t record, bool* damaged,
                         Visit&& visit) {
  uint32_t at = 0;
  while (at < n) {
    if (limit && limit - p < 4) return nullptr;
    const uint32_t header = Load32(p);
    const uint32_t a = header & 511, s = (header >> 9) & 511;
    if (a + s == 0) {  // covers nothing: the walk could never end
      *damaged = true;
      return p;
    }
    p += 4;
    if (limit && uint64_t(limit - p) < uint64_t(a) * record) return nullptr;
    const uint32_t applied = a < n - at ? a : n - at;
    if (applied) visit(at, p, applied);
    p += a * record;
    at += applied;
    if (a > applied || s > n - at) *damaged = true;
    at += s < n - at ? s : n - at;
  }
  return p;
}

// A morph target's factors, each lane's product formed as the one-record
// step forms it, so that four records at a time give the same bits.
struct MorphFactors {
  __m128 position;  // x, y, z and 0
  __m128 x, y, z;   // the position lanes spread
  __m128 normal, colour;
};

SKIN_INLINE void AddTo(float* w, __m128 delta) { _mm_store_ps(w, _mm_add_ps(_mm_load_ps(w), delta)); }

// A lane of one signed byte doubled twice (bbbb) as its value.
SKIN_INLINE __m128 SignedLanes(__m128i quads) { return _mm_cvtepi32_ps(_mm_srai_epi32(quads, 24)); }

// One record: x = bits 0-10, y = 11-21, z = 22-31, sign-extended (move each
// field to the top of its lane, z is already there one bit low, and shift
// down 21), then four signed normal bytes and four colour bytes.
template <bool Colour>
SKIN_INLINE void MorphOne(float* w, const uint8_t* r, const MorphFactors& f) {
  const __m128i kLane0 = _mm_setr_epi32(-1, 0, 0, 0), kLane1 = _mm_setr_epi32(0, -1, 0, 0),
                kLane2 = _mm_setr_epi32(0, 0, -1, 0);
  const __m128i d = _mm_set1_epi32(int32_t(Load32(r)));
  const __m128i fields = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi32(d, 21), kLane0),
                                                   _mm_and_si128(_mm_slli_epi32(d, 10), kLane1)),
                                      _mm_and_si128(_mm_srai_epi32(d, 1), kLane2));
  AddTo(w, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(fields, 21)), f.position));
  __m128i n = _mm_cvtsi32_si128(int32_t(Load32(r + 4)));
  n = _mm_unpacklo_epi8(n, n);
  AddTo(w + 4, _mm_mul_ps(SignedLanes(_mm_unpacklo_epi16(n, n)), f.normal));
  if constexpr (Colour) AddTo(w + 8, _mm_mul_ps(BytesToFloats(Load32(r + 8)), f.colour));
}

// Two lanes of lo, then two of hi.
template <int Lanes>
SKIN_INLINE __m128i Pick(__m128i lo, __m128i hi) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), Lanes));
}

// Four records' positions, vertex k's word in lane k: the fields decoded
// and scaled for the four at once, then one vector a vertex again. The
// fourth lane adds a zero delta times a zero factor (+0), as one record does.
template <uint32_t kWork>
SKIN_INLINE void MorphFourPositions(float* w, __m128i p, const MorphFactors& f) {
  const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(p, 21), 21)), f.x);
  const __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(p, 10), 21)), f.y);
  const __m128 z = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(p, 22)), f.z);
  const __m128 zero = _mm_setzero_ps();
  const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);
  const __m128 z01 = _mm_unpacklo_ps(z, zero), z23 = _mm_unpackhi_ps(z, zero);
  AddTo(w, _mm_movelh_ps(xy01, z01));
  AddTo(w + kWork, _mm_movehl_ps(z01, xy01));
  AddTo(w + 2 * kWork, _mm_movelh_ps(xy23, z23));
  AddTo(w + 3 * kWork, _mm_movehl_ps(z23, xy23));
}

// Four consecutive records onto four consecutive work vertices, read with
// 16-byte loads that hold exactly the four records. Every lane takes the
// one-record step's operations (the field as a float times its factor, then
// the sum), so the work vertices are the same bits.
template <bool Colour>
SKIN_INLINE void MorphFour(float* w, const uint8_t* r, const MorphFactors& f) {
  constexpr uint32_t kWork = Colour ? 16 : 12;  // floats a work vertex
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16));
  float* const v[4] = {w, w + kWork, w + 2 * kWork, w + 3 * kWork};
  if constexpr (Colour) {
    // a = P0 N0 C0 P1, b = N1 C1 P2 N2, c = C2 P3 N3 C3
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32));
    MorphFourPositions<kWork>(w, Pick<_MM_SHUFFLE(2, 0, 3, 0)>(a, Pick<_MM_SHUFFLE(1, 1, 2, 2)>(b, c)), f);
    // Normal bytes doubled: each record's normal lands in a half of these.
    const __m128i al = _mm_unpacklo_epi8(a, a), bl = _mm_unpacklo_epi8(b, b), bh = _mm_unpackhi_epi8(b, b),
                  ch = _mm_unpackhi_epi8(c, c);
    AddTo(v[0] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(al, al)), f.normal));
    AddTo(v[1] + 4, _mm_mul_ps(SignedLanes(_mm_unpacklo_epi16(bl, bl)), f.normal));
    AddTo(v[2] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(bh, bh)), f.normal));
    AddTo(v[3] + 4, _mm_mul_ps(SignedLanes(_mm_unpacklo_epi16(ch, ch)), f.normal));
    const __m128i zero = _mm_setzero_si128();
    // Colour bytes widened with zeros.
    const __m128i ah16 = _mm_unpackhi_epi8(a, zero), bl16 = _mm_unpacklo_epi8(b, zero),
                  cl16 = _mm_unpacklo_epi8(c, zero), ch16 = _mm_unpackhi_epi8(c, zero);
    AddTo(v[0] + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(ah16, zero)), f.colour));
    AddTo(v[1] + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bl16, zero)), f.colour));
    AddTo(v[2] + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(cl16, zero)), f.colour));
    AddTo(v[3] + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(ch16, zero)), f.colour));
  } else {
    // a = P0 N0 P1 N1, b = P2 N2 P3 N3
    MorphFourPositions<kWork>(w, Pick<_MM_SHUFFLE(2, 0, 2, 0)>(a, b), f);
    const __m128i al = _mm_unpacklo_epi8(a, a), ah = _mm_unpackhi_epi8(a, a), bl = _mm_unpacklo_epi8(b, b),
                  bh = _mm_unpackhi_epi8(b, b);
    AddTo(v[0] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(al, al)), f.normal));
    AddTo(v[1] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(ah, ah)), f.normal));
    AddTo(v[2] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(bl, bl)), f.normal));
    AddTo(v[3] + 4, _mm_mul_ps(SignedLanes(_mm_unpackhi_epi16(bh, bh)), f.normal));
  }
}

template <bool Colour>
const uint8_t* ApplyMorph(uint8_t* work, uint32_t count, const uint8_t* stream, float weight, float scale,
                          bool* damaged) {
  constexpr uint32_t kWork = Colour ? 64 : 48, kRecord = Colour ? 12 : 8;
  const float ws = weight * scale;
  MorphFactors f;
  f.position = _mm_setr_ps(ws * 0.0009775171f, ws * 0.0009775171f, ws * 0.0019569471f, 0.0f);
  f.x = Splat<0>(f.position), f.y = Splat<1>(f.position), f.z = Splat<2>(f.position);
  f.normal = _mm_set1_ps(weight * 0.015748031f);
  f.colour = _mm_set1_ps(weight * kUnitScale);
  return WalkChunk(stream, nullptr, count, kRecord, damaged, [&](uint32_t first, const uint8_t* r, uint32_t n) {
    float* w = reinterpret_cast<float*>(work + first * kWork);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4, w += 4 * kWork / 4, r += 4 * kRecord) MorphFour<Colour>(w, r, f);
    for (; i < n; ++i, w += kWork / 4, r += kRecord) MorphOne<Colour>(w, r, f);
  });
}

}  // namespace

const std::array<frModelSkinKernel, 48> frModelSkinKernelTable = MakeTable(std::make_index_sequence<48>());

const frModelSkinStrides kSkinStrides[kSkinLayoutCount] = {{24, 48, 20, 32}, {24, 64, 20, 32}, {24, 48, 20, 32},
                                                           {28, 64, 24, 36}, {28, 48, 24, 36}, {32, 64, 28, 40}};

const frModelUnpackFn frModelUnpackVertices[kSkinLayoutCount] = {&Unpack<0>, &Unpack<1>, &Unpack<2>,
                                                                 &Unpack<3>, &Unpack<4>, &Unpack<5>};
const frModelMorphFn frModelApplyMorphTarget[kSkinLayoutCount] = {&ApplyMorph<false>, &ApplyMorph<true>,
                                                                  &ApplyMorph<false>, &ApplyMorph<true>,
                                                                  &ApplyMorph<false>, &ApplyMorph<true>};

uint64_t frModelMorphStreamBytes(const uint8_t* stream, uint64_t limit, uint32_t count, uint32_t layout) {
  const uint32_t record = (layout & 1) ? 12 : 8;
  const uint8_t* p = stream;
  bool damaged = false;
  for (uint32_t left = count; left > 0;) {
    const uint32_t n = left < 256 ? left : 256;
    p = WalkChunk(p, stream + limit, n, record, &damaged, [](uint32_t, const uint8_t*, uint32_t) {});
    if (!p) return limit + 1;
    left -= n;
  }
  return uint64_t(p - stream);
}

float frModelDecodeHalf(uint16_t half) {
  uint8_t bytes[8] = {uint8_t(half), uint8_t(half >> 8)};
  return _mm_cvtss_f32(DecodeHalves(bytes));
}
float frModelDecodeUnitByte(uint8_t b) { return float(b) * kUnitScale - 1.0f; }
uint8_t frModelEncodeUnitLane(float v) { return uint8_t(EncodeUnit(_mm_setr_ps(0, 0, v, 0))); }
