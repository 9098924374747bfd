// The texture units of the software device: what a shader's texture read
// returns for a bound texture and sampler state. Filters (point, linear;
// anisotropic is read as linear), mip selection from the quad's level of
// detail, every address mode with the border colour, cube faces, sRGB reads.
// Texels decode through the format conversions, with fast paths for 8-bit RGBA,
// 32-bit float red and R5G6B5.
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9Span.h"
#include "platform/d3d9/d3d9State.h"
#include "platform/d3d9/shader/shaderInterp.h"

struct d3d9TexLevel {
  const uint8_t* bits;
  int pitch;
  int width, height;
};

// R5G6B5 texels of a bound level decoded to floats, row by row (the row's red,
// then green, then blue), each row when a read first needs it: full-screen
// passes read every texel many times over. Kept from draw to draw for its memory.
struct d3d9DecodedRows {
  std::vector<float> texels;
  std::vector<uint8_t> ready;
};

// The one level of 32-bit float red texels that level-free point reads take
// under clamping or a power-of-two wrap, for a caller that reads red texels
// itself two quads at a time (d3d9PointRedPair).
struct d3d9PointLevel {
  const uint8_t* bits;
  int32_t pitch;
  float width, height;
  // Texel columns and rows: x & wrap (size - 1 for a wrap, all bits for a
  // clamp), then clamped to 0..last.
  int32_t wrapX, wrapY, lastX, lastY;
};

// Texel columns (or rows) of scaled coordinates s: floored, then & wrap and
// clamped to 0..last; kClamp where wrap is -1 (a clamp alone). Lanes not
// below 1e8 in size (NaN and infinities too) give some column inside
// 0..last, which no caller keeps.
template <bool kClamp>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i d3d9PointTexels(__m256 s, __m256i wrap, __m256 lastF,
                                                                           __m256i last) {
  if constexpr (kClamp) {
    // Clamping first gives the same texel, and on 0..last truncation floors;
    // max takes 0 for a NaN.
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), lastF));
  } else {
    const __m256i t = _mm256_cvttps_epi32(s);
    // Truncation rounds negative values up: one off where it did.
    const __m256i f = _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), s, _CMP_GT_OS)));
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(f, wrap), _mm256_setzero_si256()), last);
  }
}

// The level's constants on eight lanes, for reads of many pairs.
struct d3d9PointLanes {
  __m256 width, height, lastXF, lastYF;
  __m256i wrapX, wrapY, lastX, lastY, pitch;
  const uint8_t* bits;

  [[gnu::target("avx2"), gnu::always_inline]] explicit d3d9PointLanes(const d3d9PointLevel& L)
      : width(_mm256_set1_ps(L.width)),
        height(_mm256_set1_ps(L.height)),
        lastXF(_mm256_set1_ps(float(L.lastX))),
        lastYF(_mm256_set1_ps(float(L.lastY))),
        wrapX(_mm256_set1_epi32(L.wrapX)),
        wrapY(_mm256_set1_epi32(L.wrapY)),
        lastX(_mm256_set1_epi32(L.lastX)),
        lastY(_mm256_set1_epi32(L.lastY)),
        pitch(_mm256_set1_epi32(L.pitch)),
        bits(L.bits) {}

  // Byte offsets of the texels under scaled coordinates su, sv, always
  // inside the level; kClamp where both axes clamp, else each axis's mode is
  // looked up.
  template <bool kClamp>
  [[gnu::target("avx2"), gnu::always_inline]] __m256i Offsets(__m256 su, __m256 sv) const {
    return _mm256_add_epi32(_mm256_mullo_epi32(Texels<kClamp>(sv, wrapY, lastYF, lastY), pitch),
                            _mm256_slli_epi32(Texels<kClamp>(su, wrapX, lastXF, lastX), 2));
  }

 private:
  template <bool kClamp>
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i Texels(__m256 s, __m256i wrap, __m256 lastF,
                                                                    __m256i last) {
    if (kClamp || _mm256_movemask_ps(_mm256_castsi256_ps(wrap))) return d3d9PointTexels<true>(s, wrap, lastF, last);
    return d3d9PointTexels<false>(s, wrap, lastF, last);
  }
};

// The largest bit pattern of |su| and |sv| lane by lane, as integers: kept
// over many reads, then compared with 1e8's by d3d9PointInReach (NaN's
// patterns lie above every number's).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i d3d9PointReach(__m256i reach, __m256 su, __m256 sv) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  return _mm256_max_epi32(reach, _mm256_max_epi32(_mm256_and_si256(_mm256_castps_si256(su), magnitude),
                                                  _mm256_and_si256(_mm256_castps_si256(sv), magnitude)));
}
// Whether every read whose coordinates d3d9PointReach kept lies below 1e8 in size.
[[gnu::target("avx2"), gnu::always_inline]] inline bool d3d9PointInReach(__m256i reach) {
  return _mm256_movemask_epi8(_mm256_cmpgt_epi32(reach, _mm256_set1_epi32(0x4CBEBC1F))) == 0;  // 1e8's pattern - 1
}

// The red texels at eight byte offsets. Scalar loads, not the AVX2 gather:
// its speed varies too much from one processor to the next.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 d3d9PointRed(const uint8_t* bits, __m256i at) {
  alignas(32) uint32_t o[8];  // (unsigned: no sign extension before the loads)
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), at);
  float t[8];
#pragma GCC unroll 8
  for (int l = 0; l < 8; ++l) std::memcpy(&t[l], bits + o[l], 4);
  return _mm256_set_ps(t[7], t[6], t[5], t[4], t[3], t[2], t[1], t[0]);
}

// Red of the texel under each of eight lanes of (u, v), as the point rows
// read it: false, with nothing read, where a lane's scaled coordinate is not
// below 1e8 in size (NaN and infinities too); such quads take the rows' way.
[[gnu::target("avx2"), gnu::always_inline]] inline bool d3d9PointRedPair(const d3d9PointLevel& L, __m256 u, __m256 v,
                                                                         __m256& out) {
  const d3d9PointLanes lanes(L);
  const __m256 su = _mm256_mul_ps(u, lanes.width), sv = _mm256_mul_ps(v, lanes.height);
  if (!d3d9PointInReach(d3d9PointReach(_mm256_setzero_si256(), su, sv))) return false;
  out = d3d9PointRed(L.bits, lanes.Offsets<false>(su, sv));
  return true;
}

class d3d9TextureUnit {
 public:
  // Takes the texture (or none) and the sampler states of its slot for one
  // draw; `rows`, where given, may hold its texels decoded (not for a texture
  // the draw writes).
  void Bind(d3d9TextureBase* texture, const DWORD* samplerState, d3d9DecodedRows* rows = nullptr);
  void Sample(const sh::ShaderSampleRequest& request, sh::ShaderQuad& out);
  // The reads of one instruction over a row of quads. `channels` (bit c for
  // component c) says which components the caller reads: with red alone, the
  // point rows write only red; every path gives those components the same bits.
  void SampleRow(const sh::ShaderSampleRequest requests[], unsigned count, sh::ShaderQuad out[],
                 unsigned channels = 0xF);
  bool Bound() const { return m_levels > 0; }
  // A 2D texture read the same whatever a request's slopes: every path takes
  // its one level and filter without measuring a footprint.
  bool SlopesUnread() const { return Bound() && m_levelFree && !m_cube; }
  // The level and filter a 2D read with this constant footprint (texture
  // coordinate derivatives per pixel) takes, for the span path; false unless
  // the texture is 8-bit ARGB, the address modes wrap (power-of-two sizes) or
  // clamp, and the choice does not change close to this level of detail.
  bool SpanLevel(float dudx, float dvdx, float dudy, float dvdy, d3d9SpanTexture* out) const;
  // The one level every 2D read takes, its bytes per texel and whether it
  // filters, for a texture of 8-bit ARGB or R5G6B5 texels (unsigned, so a
  // filter of equal texels gives that texel whatever its weights); false otherwise.
  bool FlatLevel(d3d9TexLevel* level, unsigned* bytes, bool* linear) const;
  // The level for d3d9PointRedPair where every read of this 2D texture is a
  // level-free point read of R32F texels under clamping or a power-of-two
  // wrap (the point rows' reads) and every texel's byte offset fits 31 bits;
  // false otherwise.
  bool PointLevel(d3d9PointLevel* out) const;

 private:
  static constexpr int kMaxLevels = 14;
  void Levels(const sh::ShaderSampleRequest& rq, float lod[4]) const;
  // Level and filter at level of detail x (bias applied); -1 when two levels
  // mix, unless one of them weighs less than mixTolerance.
  int PickLevel(float x, float mixTolerance, DWORD* filter) const;
  // Levels and PickLevel(lod + bias, 0) for two quads on eight lanes (where
  // d3d9WideVectorsOn(), for a 2D texture): the same float steps, lane for
  // lane. lod gets the levels of detail, level and filter each lane's pick,
  // first and frac the first level a lane reads and the second's weight.
  [[gnu::target("avx2")]] void PickLevelsPair(const sh::ShaderSampleRequest rq[2], float lod[8], int32_t level[8],
                                              int32_t filter[8], int32_t first[8], float frac[8]) const;
  // What PickLevelsPair leaves of a quad pair's lanes for its read: the pick
  // (-1 where two levels mix), the first level read and the second's weight.
  struct LanePicks {
    const int32_t* level;
    const int32_t* first;
    const float* frac;
  };
  // Reads a quad of one level and filter; level and filter, where given, are
  // its lanes' picks (PickLevelsPair's), else the lanes are picked from lod.
  bool SampleQuad(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out,
                  const int32_t* level = nullptr, const int32_t* filter = nullptr);
  // One quad by the general four-lane and lane-by-lane paths.
  [[gnu::noinline]] void SampleOne(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out);
  // A linear read of decoded R5G6B5 rows astride the level's edges.
  bool SampleDecodedEdge(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out);
  // Rows of level-free 8-bit reads taken in runs of neighbouring quads from
  // whole texel rows: `rows` reads runs from a row's first quad on and says
  // how many quads it read. False, with nothing read, where the first quad
  // starts no run.
  template <class Rows>
  bool SampleRuns8(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[], Rows rows);
  // The runs' point or linear form, four or eight lanes, for this unit's
  // filter and address modes: false where it takes none or reads nothing.
  bool SampleRuns(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  // A row of level-free point reads under clamping or a power-of-two wrap
  // (see m_pointRow), texels decoded as the lane-by-lane path decodes them;
  // kRed: only red is decoded and written where the row's own loads read.
  template <bool kRed>
  void SamplePointFormat(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  template <D3DFORMAT kFormat, bool kRed>
  void SamplePointRow(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  template <D3DFORMAT kFormat, bool kRed>
  void SamplePointQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  // Two quads a step on eight lanes, four-byte texels loaded one a lane
  // (where d3d9WideVectorsOn() and m_pointOffsets32).
  template <D3DFORMAT kFormat, bool kRed>
  [[gnu::target("avx2")]] void SamplePointPairs(const sh::ShaderSampleRequest rq[], unsigned count,
                                                sh::ShaderQuad out[]);
  // One quad of a level-free read by the per-quad paths.
  void SampleFlat(const sh::ShaderSampleRequest& rq, sh::ShaderQuad& out);
  // A row of level-free linear reads of decoded R5G6B5 rows.
  void SampleRowDecoded(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  // The same with 256-bit vectors (where d3d9WideVectorsOn()).
  [[gnu::target("avx2")]] void SampleRowDecodedWide(const sh::ShaderSampleRequest rq[], unsigned count,
                                                    sh::ShaderQuad out[]);
  // The SSE2 form quad by quad (the 256-bit form's edges and odd last quad).
  void SampleDecodedQuads(const sh::ShaderSampleRequest rq[], unsigned count, sh::ShaderQuad out[]);
  // Decodes the rows y .. y + n - 1 not yet ready.
  [[gnu::noinline]] void DecodeRows(int y, int n);
  [[gnu::noinline]] void SampleLanes(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out);
  // SampleLanes on four lanes at once (see m_laneVectors): each lane its
  // own levels, addresses and weights, the same float steps. False, with
  // nothing read, for coordinates far outside the texture.
  bool SampleLaneVectors(const sh::ShaderSampleRequest& rq, const float lod[4], sh::ShaderQuad& out) const;
  // The same for two quads at once on eight lanes (where d3d9WideVectorsOn()).
  // picks, where given, are the pair's lanes' picks from lod.
  [[gnu::target("avx2")]] bool SampleLaneVectorsWide(const sh::ShaderSampleRequest rq[2], const float lod[8],
                                                     sh::ShaderQuad out[2], const LanePicks* picks = nullptr) const;
  // Level-free linear 8-bit reads under clamping or a power-of-two wrap, two
  // quads at a time on eight lanes: SampleQuad's gathers and filter lane for
  // lane. From a row's first quad on, pair after pair, until a pair SampleQuad
  // would not take so or fewer than two quads are left; returns how many
  // quads it read (an even number).
  [[gnu::target("avx2")]] unsigned SampleLinear8Pairs(const sh::ShaderSampleRequest rq[], unsigned count,
                                                      sh::ShaderQuad out[]) const;
  void SampleLane(float u, float v, float w, float lod, float out[4]);
  void SampleLevel(int face, int level, float u, float v, DWORD filter, float out[4]);
  void Texel(const d3d9TexLevel& L, int x, int y, float out[4]);
  // Decodes row y of the base level into `row`: red at [0], green at
  // [m_decodedStride], blue after.
  [[gnu::noinline]] void DecodeRow(int y, float* row);
  [[gnu::target("avx2"), gnu::noinline]] void DecodeRowWide(int y, float* row);

  const d3d9FormatInfo* m_info = nullptr;
  bool m_cube = false;
  bool m_srgb = false;
  bool m_fast8 = false;    // 8-bit RGBA without sRGB: read four lanes at once
  bool m_fast32f = false;  // 32-bit float red (depth textures): the same
  bool m_fast565 = false;  // R5G6B5 (the glare buffers): the same
  bool m_quads = true;     // the four-lane reads are on (a test seam turns them off)
  bool m_blocks = true;    // and their block loads (the same)
  // SampleLaneVectors takes the lanes: 2D textures of 8-bit RGBA, L8,
  // Q8W8V8U8, R5G6B5, R32F or A32B32G32R32F texels without sRGB, one filter
  // for minification and magnification, address modes that every level can
  // take on vectors (wrap and mirror where the sizes are powers of two).
  bool m_laneVectors = false;
  // One level and one filter whatever the footprint (a single level, or no
  // mip filter, with minification and magnification filtering alike): reads
  // skip the level of detail.
  bool m_levelFree = false;
  // Level-free point reads of R32F, Q8W8V8U8, 8-bit RGB(A) or L8 texels whose
  // address modes clamp, or wrap a power-of-two size: a row's quads are read
  // by SamplePointRow (the shadow taps and jitter reads of deferred shadows).
  bool m_pointRow = false;
  bool m_pointOffsets32 = false;  // and every texel's byte offset in the level fits 31 bits (a 32-bit lane)
  d3d9DecodedRows* m_decoded = nullptr;  // linear R5G6B5 reads of one level
  int m_decodedStride = 0;
  int m_levels = 0;
  int m_baseLevel = 0;
  d3d9TexLevel m_level[6][kMaxLevels] = {};
  DWORD m_address[2] = {};
  DWORD m_mag = 0, m_min = 0, m_mip = 0;
  float m_bias = 0;
  float m_border[4] = {};
  // Compressed textures: the last decoded block.
  const uint8_t* m_block = nullptr;
  d3d9Colour m_blockTexels[16];
};

// The samplers of one draw: pixel slots 0-15 and vertex slots 0-3.
class d3d9Samplers final : public sh::ShaderSampler {
 public:
  // Binds the slots the programs declare; the others stay unbound.
  void Bind(const d3d9State& state, const d3d9Targets& targets, const sh::ShaderProgram& vs,
            const sh::ShaderProgram& ps);
  void Sample(const sh::ShaderSampleRequest& request, sh::ShaderQuad& out) override;
  void SampleRow(const sh::ShaderSampleRequest requests[], unsigned count, sh::ShaderQuad out[]) override;
  // The same for a caller that reads only the components in `channels` (see
  // d3d9TextureUnit::SampleRow).
  void SampleRow(const sh::ShaderSampleRequest requests[], unsigned count, sh::ShaderQuad out[], unsigned channels);
  bool SlopesUnread(unsigned sampler) const override {
    return sampler < d3d9kPixelSamplers && m_pixel[sampler].SlopesUnread();
  }
  const d3d9TextureUnit& Pixel(unsigned i) const { return m_pixel[i]; }

 private:
  d3d9TextureUnit m_pixel[d3d9kPixelSamplers];
  d3d9TextureUnit m_vertex[d3d9kVertexSamplers];
};

// Switches the rows of level-free point reads (SamplePointRow) for a test to
// compare them with the per-quad paths.
void d3d9SetSamplerPointRows(bool enabled);

// Whether the pixel path's shortcuts are on (a test seam turns them off to
// compare with the general path).
bool d3d9PixelShortcutsOn();
// Whether the pixel loops may take their 256-bit (AVX2) forms: the processor
// has them and no test has switched them off to compare with the SSE2 forms.
bool d3d9WideVectorsOn();

// sRGB-encoded value to linear and back, for one channel in 0..1.
float d3d9SrgbToLinear(float v);
float d3d9LinearToSrgb(float v);
