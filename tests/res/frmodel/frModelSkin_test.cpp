#include "res/frmodel/frModelSkin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr uint8_t kFill = 0xCD;

struct alignas(16) Palette {
  Matrix44 m[256];
};

Matrix44 Scaled(float s, float tx, float ty, float tz) {
  Matrix44 m{};
  m.row[0] = {s, 0, 0, 0};
  m.row[1] = {0, s, 0, 0};
  m.row[2] = {0, 0, s, 0};
  m.row[3] = {tx, ty, tz, 1};
  return m;
}

uint32_t OutStride(uint32_t layout, bool motion) {
  return motion ? kSkinStrides[layout].outputMotion : kSkinStrides[layout].output;
}
uint32_t SourceStride(uint32_t group, uint32_t layout) {
  return group >= kSkinWorkRuns ? kSkinStrides[layout].work : kSkinStrides[layout].stored;
}

// Random vertices of either form. Halves include zero and all-ones exponents;
// work normals and colours reach well beyond their ranges.
struct Generator {
  std::mt19937 rng{1234};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  uint32_t Word() { return rng(); }
  uint16_t Half() {
    uint16_t h = uint16_t(rng());
    switch (rng() % 4) {
      case 0: return uint16_t(h & ~0x7C00);  // zero exponent
      case 1: return uint16_t(h | 0x7C00);   // all-ones exponent
      default: return uint16_t((h & 0x83FF) | ((5 + rng() % 20) << 10));
    }
  }
  void Fill(Palette& p) {
    for (Matrix44& m : p.m)
      for (Vec4& r : m.row) r = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
  }
  // Work vertices are 16-byte aligned like the job's scratch area.
  std::vector<uint8_t> Vertices(uint32_t group, uint32_t layout, uint32_t count) {
    const uint32_t stride = SourceStride(group, layout);
    std::vector<uint8_t> v(stride * count + 16);
    for (uint8_t& b : v) b = uint8_t(rng());
    if (group < kSkinWorkRuns) {
      for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
          const uint16_t h = Half();
          std::memcpy(&v[i * stride + 8 + 2 * k], &h, 2);
        }
      return v;
    }
    for (uint32_t i = 0; i < count; ++i) {
      float f[12];
      for (int k = 0; k < 4; ++k) f[k] = Uniform(-70000, 70000) * (k == 0 && i % 5 == 0 ? 0.0f : 1.0f);
      for (int k = 4; k < 8; ++k) f[k] = Uniform(-3, 3);    // normals beyond +-1
      for (int k = 8; k < 12; ++k) f[k] = Uniform(-1, 2);  // colours beyond 0..1
      const uint32_t floats = (layout & 1) ? 12 : 8;
      std::memcpy(&v[i * stride], f, 4 * floats);
    }
    return v;
  }
};

uint8_t* Aligned(std::vector<uint8_t>& v) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(v.data()) + 15) & ~uintptr_t(15));
}

struct Outputs {
  std::vector<uint8_t> kernel, reference;
};

Outputs RunBoth(uint32_t group, uint32_t layout, bool motion, const uint8_t* source, uint32_t count,
                const Palette& bones, const Palette& previous, const uint16_t runs[4], uint32_t slots) {
  Outputs o;
  o.kernel.assign(OutStride(layout, motion) * slots, kFill);
  o.reference = o.kernel;
  frModelSkinKernelTable[frModelSkinKernelIndex(group, layout, motion)](o.kernel.data(), source, count, bones.m,
                                                                       previous.m, runs);
  frModelSkinReference(group, layout, motion, o.reference.data(), source, count, bones.m, previous.m, runs);
  return o;
}

// Every kernel against the scalar skinner on random data, for counts 0, 1 and
// odd ones, with run counts that end before, at and after the count. Output
// slots past the count stay untouched, and layout 0 never writes the last
// four bytes of a vertex.
TEST(SkinKernels, EveryKernelMatchesTheScalarSkinnerByteForByte) {
  Generator gen;
  static Palette bones, previous;
  gen.Fill(bones), gen.Fill(previous);
  const uint32_t counts[] = {0, 1, 3, 37, 101};
  const uint16_t runTable[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {5, 9, 0, 11}, {0, 3, 7, 200}, {40, 40, 40, 40}};
  uint32_t compared = 0;
  for (uint32_t group = 0; group < 4; ++group)
    for (uint32_t layout = 0; layout < kSkinLayoutCount; ++layout)
      for (bool motion : {false, true})
        for (uint32_t count : counts)
          for (const auto& runs : runTable) {
            std::vector<uint8_t> storage = gen.Vertices(group, layout, count + 1);
            const uint8_t* source = group >= kSkinWorkRuns ? Aligned(storage) : storage.data();
            const uint32_t slots = count + 2;
            const Outputs o = RunBoth(group, layout, motion, source, count, bones, previous, runs, slots);
            SCOPED_TRACE(testing::Message() << "group " << group << " layout " << layout << " motion " << motion
                                            << " count " << count << " runs " << runs[0] << "," << runs[1] << ","
                                            << runs[2] << "," << runs[3]);
            ASSERT_EQ(o.kernel, o.reference);
            const uint32_t stride = OutStride(layout, motion);
            uint32_t skinned = count;
            if (!(group & 1)) skinned = std::min<uint32_t>(count, runs[0] + runs[1] + runs[2] + runs[3]);
            for (uint32_t i = skinned * stride; i < o.kernel.size(); ++i) ASSERT_EQ(o.kernel[i], kFill) << i;
            if (layout == 0) {
              for (uint32_t v = 0; v < skinned; ++v)
                for (uint32_t k = stride - 4; k < stride; ++k) ASSERT_EQ(o.kernel[v * stride + k], kFill);
            }
            if (skinned) {
              float first;
              std::memcpy(&first, o.kernel.data() + (motion ? 12 : 0), 4);
              uint32_t fillWord;
              std::memset(&fillWord, kFill, 4);
              uint32_t firstBits;
              std::memcpy(&firstBits, &first, 4);
              EXPECT_NE(firstBits, fillWord);
            }
            ++compared;
          }
  EXPECT_EQ(compared, 48u * 5 * 5);
}

TEST(SkinKernels, EncodingsRoundAndSaturateAsStored) {
  struct HalfCase {
    uint16_t half;
    float value;
  };
  for (HalfCase c : {HalfCase{0x3C00, 1.0f}, {0xBC00, -1.0f}, {0x0000, 0.0f}, {0x03FF, 0.0f}, {0x3555, 0.33325195f},
                     {0x7C00, 65536.0f}, {0xFFFF, -131008.0f}}) {
    EXPECT_EQ(frModelDecodeHalf(c.half), c.value) << std::hex << c.half;
  }
  EXPECT_TRUE(std::signbit(frModelDecodeHalf(0x8123)));  // zero exponent keeps the sign
  EXPECT_EQ(frModelDecodeHalf(0x8123), 0.0f);

  struct EncodeCase {
    float v;
    uint8_t byte;
  };
  for (EncodeCase c : {EncodeCase{1.5f, 254}, {-1.5f, 0}, {1.0f, 254}, {-1.0f, 0}, {0.0f, 127}, {-1e30f, 0},
                       {std::numeric_limits<float>::quiet_NaN(), 254},
                       // 0.5 lands on 190.5 and -0.5 on 63.5: ties go to the even neighbour
                       {0.5f, 190}, {-0.5f, 64}}) {
    EXPECT_EQ(frModelEncodeUnitLane(c.v), c.byte) << c.v;
  }
  EXPECT_FLOAT_EQ(frModelDecodeUnitByte(254), 1.0f);
  EXPECT_FLOAT_EQ(frModelDecodeUnitByte(0), -1.0f);
}

// One stored vertex of layout 2 (one tangent) at position (1, 1, 1).
std::vector<uint8_t> StoredOne(const uint8_t indices[4], const uint8_t weights[4], uint8_t handedness = 200) {
  std::vector<uint8_t> v(24, 0);
  std::memcpy(v.data(), indices, 4);
  std::memcpy(v.data() + 4, weights, 4);
  const uint16_t one = 0x3C00;
  for (int k = 0; k < 3; ++k) std::memcpy(&v[8 + 2 * k], &one, 2);
  const uint32_t normal = 127u | (127u << 8) | (254u << 16) | (127u << 24);  // (1, 0, 0, 0)
  std::memcpy(&v[16], &normal, 4);
  const uint32_t tangent = 127u | (254u << 8) | (127u << 16) | (uint32_t(handedness) << 24);  // (0, 1, 0)
  std::memcpy(&v[20], &tangent, 4);
  return v;
}

float FloatAt(const std::vector<uint8_t>& b, size_t at) {
  float f;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}

TEST(SkinKernels, InfluencesFollowTheirBones) {
  static Palette bones, previous;
  bones.m[3] = Scaled(2, 1, 2, 3);
  bones.m[9] = Scaled(1.5f, 0, 0, 0);
  previous.m[3] = Scaled(1, 10, 20, 30);
  previous.m[9] = Scaled(1, -5, -5, -5);
  const uint8_t four[4] = {3, 3, 3, 3}, oneIdx[4] = {3, 9, 9, 9};
  const uint8_t w128[4] = {128, 0, 0, 0}, w50[4] = {50, 50, 50, 50};

  // A one-influence vertex ignores its weight byte: (1,1,1) x 2 + (1,2,3).
  {
    std::vector<uint8_t> v = StoredOne(oneIdx, w128, 255);
    const uint16_t runs[4] = {1, 0, 0, 0};
    const Outputs o = RunBoth(kSkinStoredRuns, 2, true, v.data(), 1, bones, previous, runs, 1);
    ASSERT_EQ(o.kernel, o.reference);
    EXPECT_EQ(FloatAt(o.kernel, 12), 3.0f);
    EXPECT_EQ(FloatAt(o.kernel, 16), 4.0f);
    EXPECT_EQ(FloatAt(o.kernel, 20), 5.0f);
    // Motion: the first bone of the previous palette alone.
    EXPECT_EQ(FloatAt(o.kernel, 0), 11.0f);
    EXPECT_EQ(FloatAt(o.kernel, 8), 31.0f);
    EXPECT_EQ(o.kernel[24 + 2], 254);  // normal x doubled, clamped to 1
    EXPECT_EQ(o.kernel[28 + 3], 254);  // handedness 255 comes back 254
  }
  // Four influences on one bone with weights summing to 200: 200/255 of it.
  {
    std::vector<uint8_t> v = StoredOne(four, w50);
    const uint16_t none[4] = {0, 0, 0, 0};
    const Outputs o = RunBoth(kSkinStoredPacked, 2, false, v.data(), 1, bones, previous, none, 1);
    ASSERT_EQ(o.kernel, o.reference);
    const float k = 200.0f / 255.0f;
    EXPECT_NEAR(FloatAt(o.kernel, 0), 3.0f * k, 1e-5);
    EXPECT_NEAR(FloatAt(o.kernel, 4), 4.0f * k, 1e-5);
    EXPECT_NEAR(FloatAt(o.kernel, 8), 5.0f * k, 1e-5);
  }
  // The Motion position of a four-influence vertex depends on its first bone only.
  {
    const uint8_t mixed[4] = {3, 9, 9, 9}, w[4] = {60, 60, 60, 60};
    std::vector<uint8_t> v = StoredOne(mixed, w);
    const uint16_t runs[4] = {0, 0, 0, 1};
    const Outputs o = RunBoth(kSkinStoredRuns, 2, true, v.data(), 1, bones, previous, runs, 1);
    ASSERT_EQ(o.kernel, o.reference);
    EXPECT_EQ(FloatAt(o.kernel, 0), 11.0f);
    EXPECT_EQ(FloatAt(o.kernel, 4), 21.0f);
  }
  // A normal the matrix lengthens to 1.5 packs as 254, to -1.5 as 0.
  {
    static Palette flip;
    flip.m[3] = Scaled(1.5f, 0, 0, 0);
    flip.m[4] = Scaled(-1.5f, 0, 0, 0);
    const uint8_t a[4] = {3, 0, 0, 0}, b[4] = {4, 0, 0, 0};
    std::vector<uint8_t> v = StoredOne(a, w128);
    const std::vector<uint8_t> v2 = StoredOne(b, w128);
    v.insert(v.end(), v2.begin(), v2.end());
    const uint16_t runs[4] = {2, 0, 0, 0};
    const Outputs o = RunBoth(kSkinStoredRuns, 2, false, v.data(), 2, flip, previous, runs, 2);
    ASSERT_EQ(o.kernel, o.reference);
    EXPECT_EQ(o.kernel[12 + 2], 254);
    EXPECT_EQ(o.kernel[20 + 12 + 2], 0);
  }
}

// count 100 over runs {60, 60, 0, 0}: 60 one-influence vertices, then 40 two-influence ones.
TEST(SkinKernels, RunsAreWalkedInOrderAndStopAtTheCount) {
  static Palette bones, previous;
  bones.m[1] = Scaled(1, 100, 0, 0);
  bones.m[2] = Scaled(1, 0, 100, 0);
  const uint8_t idx[4] = {1, 2, 0, 0}, w[4] = {128, 127, 0, 0};
  std::vector<uint8_t> v;
  for (int i = 0; i < 120; ++i) {
    const std::vector<uint8_t> one = StoredOne(idx, w);
    v.insert(v.end(), one.begin(), one.end());
  }
  const uint16_t runs[4] = {60, 60, 0, 0};
  const Outputs o = RunBoth(kSkinStoredRuns, 2, false, v.data(), 100, bones, previous, runs, 101);
  ASSERT_EQ(o.kernel, o.reference);
  EXPECT_EQ(FloatAt(o.kernel, 59 * 20), 101.0f);  // bone 1 alone
  EXPECT_EQ(FloatAt(o.kernel, 59 * 20 + 4), 1.0f);
  const float wa = 128 * 0.003921569f, wb = 127 * 0.003921569f;
  EXPECT_NEAR(FloatAt(o.kernel, 60 * 20), (wa + wb) + 100 * wa, 1e-4);  // blended from vertex 60 on
  EXPECT_NEAR(FloatAt(o.kernel, 99 * 20 + 4), (wa + wb) + 100 * wb, 1e-4);
  for (uint32_t i = 100 * 20; i < o.kernel.size(); ++i) EXPECT_EQ(o.kernel[i], kFill);
}

TEST(SkinKernels, WorkVertexColourRoundsAndSaturates) {
  static Palette bones, previous;
  bones.m[0] = Scaled(1, 0, 0, 0);
  alignas(16) float work[16] = {0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1.0f, -0.2f, 7.0f};  // layout 1: 64 bytes
  const uint16_t runs[4] = {1, 0, 0, 0};
  const Outputs o = RunBoth(kSkinWorkRuns, 1, false, reinterpret_cast<const uint8_t*>(work), 1, bones, previous, runs, 1);
  ASSERT_EQ(o.kernel, o.reference);
  EXPECT_EQ(o.kernel[16], 128);  // 127.5 rounds to the even 128
  EXPECT_EQ(o.kernel[17], 255);
  EXPECT_EQ(o.kernel[18], 0);    // below 0
  EXPECT_EQ(o.kernel[19], 255);  // above 1
}

}  // namespace
