// The block cache and the key decoder: clips encoded by the test encoder
// decode within the quantisation bound of the step rule for every channel
// kind and quality; blocks laid down bit by bit from the format (no encoder)
// decode to the keys its rules give; the cache decodes a block once, keeps
// unheld blocks in its released list, evicts the oldest of them under
// pressure and falls back to the general heap; bad packed data fails its
// block without reading past it.
#include "res/franim/frAnimBlockCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/runtime/fMemory.h"
#include "tools/animwriter/AnimBlockEncoder.h"

using namespace animwriter;

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::array<float, 4> Quat(double x, double y, double z) {  // from a rotation vector in radians
  double a = std::sqrt(x * x + y * y + z * z);
  if (a < 1e-12) return {0, 0, 0, 1};
  double s = std::sin(a / 2) / a;
  return {float(x * s), float(y * s), float(z * s), float(std::cos(a / 2))};
}

BlockKeys MakeKeys(uint32_t keys, uint8_t quality, bool smooth, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  BlockKeys k;
  k.keyCount = keys, k.quality = quality;
  k.vectorCount = 2, k.rotationCount = 2, k.scalarCount = 2, k.scaleCount = 1;
  k.indices = {0, 1};
  k.biases = {{0, 0, 0}, {1, 2, 3}};
  k.scales = {{1, 1, 1}, {2, 2, 2}};
  double phase[8];
  for (double& p : phase) p = u(rng) * 3;
  auto value = [&](uint32_t i, int which) {
    return smooth ? 0.8 * std::sin(phase[which % 8] + 0.05 * i * (1 + which % 3)) : 0.95 * u(rng);
  };
  for (uint32_t i = 0; i < keys; ++i) {
    for (uint32_t c = 0; c < 2; ++c) {
      k.vectors.push_back({float(value(i, c)), float(value(i, c + 1)), float(value(i, c + 2))});
      k.rotations.push_back(Quat(value(i, c + 3) * 2.5, value(i, c + 4) * 1.5, value(i, c + 5)));
      k.scalars.push_back(float(value(i, c + 6)));
    }
    k.scaleVectors.push_back({float(value(i, 1)), float(value(i, 4)), float(value(i, 7))});
    k.scaleOrientations.push_back(Quat(value(i, 2), value(i, 5) * 2, value(i, 6)));
  }
  return k;
}

struct Decoded {
  std::vector<int16_t> a[5];
  bool ok = true;
};
// Decodes `block` of the table from an exact-size copy of its bytes, so the
// sanitizer sees any read past them.
Decoded DecodeBytes(const AnimBlockTable& t, uint32_t block, const std::vector<uint8_t>& data) {
  Decoded d;
  uint32_t sizes[5];
  frAnimBlockArraySizes(t, frAnimBlockKeys(t, block), sizes);
  int16_t* arrays[5];
  for (int i = 0; i < 5; ++i) {
    d.a[i].assign(sizes[i] / 2, 0x5555);
    arrays[i] = sizes[i] ? d.a[i].data() : nullptr;
  }
  auto* exact = static_cast<uint8_t*>(MemAlloc(data.size() + 1));
  std::copy(data.begin(), data.end(), exact);
  d.ok = frAnimDecodeBlockInto(t, block, exact, uint32_t(data.size()), arrays);
  MemFree(exact);
  return d;
}

Decoded DecodeAll(AnimBlockTable* t, uint32_t block) {
  const AnimBlockEntry& e = t->entries[block];
  return DecodeBytes(*t, block, std::vector<uint8_t>(e.data.Get(), e.data.Get() + size_t(e.dataSize) * 8));
}

double QuatAngle(const int16_t* q16, const std::array<float, 4>& want) {
  double q[4], len = 0, dot = 0;
  for (int j = 0; j < 4; ++j) q[j] = q16[j] / 32767.0, len += q[j] * q[j];
  for (int j = 0; j < 4; ++j) dot += q[j] / std::sqrt(len) * want[j];
  return 2 * std::acos(std::min(1.0, std::fabs(dot)));
}

}  // namespace

TEST(AnimBlockCodec, RandomKeysDecodeWithinTheStepBoundForEveryKindAndQuality) {
  struct Case {
    uint8_t quality;
    bool smooth;
    double rotationBound;  // radians
    double scalarBound;
  };
  // Coarsest step 1/128 for any data; smooth data stays near the finest
  // step of its quality (large deltas only while the velocity catches up). A rotation error of d per component is at most 2 pi sqrt 3 d.
  const double coarse = 0.5 / 128 + 1.0 / 32767;
  const Case cases[] = {
      {0, false, kTwoPi * std::sqrt(3.0) * coarse + 1e-3, coarse},
      {3, false, kTwoPi * std::sqrt(3.0) * coarse + 1e-3, coarse},
      {7, false, kTwoPi * std::sqrt(3.0) * coarse + 1e-3, coarse},
      {7, true, kTwoPi * std::sqrt(3.0) * (0.5 / 4096 + 1.0 / 32767) + 5e-4, 0.5 / 4096 + 1.0 / 32767},
      {0, true, kTwoPi * std::sqrt(3.0) * coarse + 1e-3, coarse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << int(c.quality) << (c.smooth ? " smooth" : " random"));
    BlockKeys k = MakeKeys(70, c.quality, c.smooth, 11 + c.quality);
    Bytes bytes = EncodeBlockTable(k);
    ASSERT_FALSE(bytes.empty());
    AnimBlockTable* t = PlaceBlockTable(bytes);
    ASSERT_EQ(t->blockCount, 3);
    double worst[4] = {0, 0, 0, 0};  // vector, rotation, scalar, scale orientation
    for (uint32_t b = 0; b < 3; ++b) {
      Decoded d = DecodeAll(t, b);
      ASSERT_TRUE(d.ok);
      uint32_t n = frAnimBlockKeys(*t, b);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t key = b * 32 + i;
        for (uint32_t ch = 0; ch < 2; ++ch) {
          const int16_t* v = &d.a[0][(i * 2 + ch) * 4];
          for (int j = 0; j < 3; ++j)
            worst[0] = std::max(worst[0], std::fabs(v[j] / 32767.0 - k.vectors[key * 2 + ch][j]));
          EXPECT_EQ(v[3], 32767);
          worst[1] = std::max(worst[1], QuatAngle(&d.a[1][(i * 2 + ch) * 4], k.rotations[key * 2 + ch]));
          worst[2] = std::max(worst[2], std::fabs(d.a[2][i * 2 + ch] / 32767.0 - k.scalars[key * 2 + ch]));
        }
        for (int j = 0; j < 3; ++j)
          worst[0] = std::max(worst[0], std::fabs(d.a[3][i * 4 + j] / 32767.0 - k.scaleVectors[key][j]));
        worst[3] = std::max(worst[3], QuatAngle(&d.a[4][i * 4], k.scaleOrientations[key]));
      }
    }
    EXPECT_LE(worst[0], 0.5 / 16383 + 1.0 / 32767);
    EXPECT_LE(worst[1], c.rotationBound);
    EXPECT_LE(worst[3], c.rotationBound);
    EXPECT_LE(worst[2], c.scalarBound);
    FreeBlockTable(t);
  }
}

TEST(AnimBlockCodec, VectorChannelWithAllFlagsClearRepeatsItsFirstKey) {
  BlockKeys k;
  k.keyCount = 32, k.vectorCount = 1, k.indices = {0}, k.biases = {{0, 0, 0}}, k.scales = {{1, 1, 1}};
  for (int i = 0; i < 32; ++i) k.vectors.push_back({0.25f, -0.5f, 0.75f});
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  // h, three 15-bit first values and three clear flags, the endless run header:
  // at most 11 bytes, two 8-byte units.
  EXPECT_LE(t->entries[0].dataSize, 2u);
  Decoded d = DecodeAll(t, 0);
  ASSERT_TRUE(d.ok);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(d.a[0][i * 4 + j], d.a[0][j]) << i;
  EXPECT_EQ(d.a[0][0], int16_t(std::lround(0.25 * 16383) / 16383.0 * 32767 + 0.5));
  FreeBlockTable(t);
}

TEST(AnimBlockCodec, ClipOf32kPlusOneKeysHasAOneKeyLastBlockWithoutRuns) {
  BlockKeys k = MakeKeys(65, 7, true, 5);
  Bytes bytes = EncodeBlockTable(k);
  AnimBlockTable* t = PlaceBlockTable(bytes);
  ASSERT_EQ(t->blockCount, 3);
  EXPECT_EQ(frAnimBlockKeys(*t, 2), 1u);
  EXPECT_EQ(frAnimBlockKeys(*t, 3), 0u);
  // h = 0 and only first keys: 15 bits per component, a flag field per channel.
  uint32_t bits = 16 + 2 * 48 + 2 * 48 + 2 * 16 + 48 + 48;
  EXPECT_EQ(t->entries[2].dataSize, (bits + 63) / 64) << "8-byte units";
  Decoded d = DecodeAll(t, 2);
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.a[2][1] / 32767.0, k.scalars[64 * 2 + 1], 1e-4);
  FreeBlockTable(t);
}

TEST(AnimBlockCodec, BadBlocksFailWithIdentityKeysAndNoReadPastTheirData) {
  BlockKeys k = MakeKeys(40, 5, false, 3);
  Bytes bytes = EncodeBlockTable(k);
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    int mutation;
  };
  const Case cases[] = {{"truncated", 0}, {"garbage", 1}, {"key count past the blocks", 2},
                        {"vector channels past the index bytes", 3}, {"huge h", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimBlockTable* t = PlaceBlockTable(bytes);
    AnimBlockEntry& e = t->entries[0];
    std::vector<uint8_t> data(e.data.Get(), e.data.Get() + size_t(e.dataSize) * 8);
    if (c.mutation == 0) data.resize(data.size() / 2);
    if (c.mutation == 1)
      for (size_t i = 2; i < data.size(); ++i) data[i] = uint8_t(rng());
    if (c.mutation == 2) t->keyCount = 100;
    if (c.mutation == 3) t->indexCount = 1;
    if (c.mutation == 4) data[0] = data[1] = 0xFF;
    Decoded d = DecodeBytes(*t, 0, data);
    if (c.mutation == 1 && d.ok) {  // random bits may still form a valid stream
      FreeBlockTable(t);
      continue;
    }
    EXPECT_FALSE(d.ok);
    // Rotations read as identity, translations as zero.
    EXPECT_EQ(d.a[1][3], 32767);
    EXPECT_EQ(d.a[1][0], 0);
    EXPECT_EQ(d.a[0][0], 0);
    FreeBlockTable(t);
  }
}

TEST(AnimBlockCodec, ABadBlockIsReportedOncePerClipAndMarked) {
  BlockKeys k = MakeKeys(64, 5, false, 9);
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->Init(0x80000));
  for (int b = 0; b < 2; ++b) t->entries[b].dataSize = 1;  // both blocks cut to 8 bytes
  cache->Acquire(&t->entries[0]);
  cache->Acquire(&t->entries[1]);
  cache->Collect();
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(t->entries[b].state & (kBlockReady | kBlockBad), kBlockReady | kBlockBad);
    EXPECT_EQ(t->entries[b].rotations[3], 32767);
  }
  EXPECT_EQ(t->reported, 1);
  cache->Release(&t->entries[0]);
  cache->Release(&t->entries[1]);
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeBlockTable(t);
}

// ---- blocks laid down bit by bit from the format ----

namespace {

// A block's packed bytes: bit t of the stream is bit t % 8 of byte t / 8 (bit
// t % 32 of little-endian word t / 32); every field goes most significant bit
// first. Adaptive codes are spelt out as text ('0' and '1', spaces ignored).
struct LaidBits {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;

  LaidBits& Bit(bool one) {
    if ((at >> 3) >= bytes.size()) bytes.push_back(0);
    if (one) bytes[at >> 3] |= uint8_t(1u << (at & 7));
    ++at;
    return *this;
  }
  LaidBits& Field(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  LaidBits& Code(const char* bits) {
    for (; *bits; ++bits)
      if (*bits != ' ') Bit(*bits == '1');
    return *this;
  }
  // The second stream, at `byte` from the start of the block (where h lies).
  LaidBits& At(uint32_t byte) {
    EXPECT_LE(at, uint64_t(byte) * 8) << "the first stream runs into the second";
    at = uint64_t(byte) * 8;
    bytes.resize(byte, 0);
    return *this;
  }
  // Padded to whole 8-byte units, as a clip stores its blocks.
  std::vector<uint8_t> Block() const {
    std::vector<uint8_t> b = bytes;
    b.resize((b.size() + 7) / 8 * 8, 0);
    return b;
  }
};

AnimBlockTable LaidTable(uint32_t keys, uint16_t vectors, uint16_t rotations, uint16_t scalars, uint8_t scales) {
  AnimBlockTable t{};
  t.keyCount = keys;
  t.vectorCount = vectors, t.indexCount = vectors;
  t.rotationCount = rotations, t.scalarCount = scalars, t.scaleCount = scales;
  t.quality = 7;  // rotation and scalar deltas of fewer than 16 steps keep 1/16383 per step
  t.blockCount = uint16_t((keys + 31) / 32);
  return t;
}

// A vector key (x, y, z, 1) from components in 1/16383 units, as stored.
std::vector<int16_t> Vec(int x, int y, int z) {
  auto s = [](int c) { return int16_t(std::lround(c / 16383.0 * 32767)); };
  return {s(x), s(y), s(z), 32767};
}

// A rotation key from its rotation vector in 1/16383 turns: the quaternion
// (r / |r| sin(|r| / 2), cos(|r| / 2)) times 32767.
std::vector<int16_t> Rot(int x, int y, int z) {
  double r[3] = {x * kTwoPi / 16383, y * kTwoPi / 16383, z * kTwoPi / 16383};
  double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (angle == 0) return {0, 0, 0, 32767};
  std::vector<int16_t> q;
  for (double c : r) q.push_back(int16_t(std::lround(c / angle * std::sin(angle / 2) * 32767)));
  q.push_back(int16_t(std::lround(std::cos(angle / 2) * 32767)));
  return q;
}

std::vector<int16_t> Keys(std::initializer_list<std::vector<int16_t>> keys) {
  std::vector<int16_t> all;
  for (const auto& k : keys) all.insert(all.end(), k.begin(), k.end());
  return all;
}

struct LaidCase {
  const char* name;
  AnimBlockTable table;
  uint32_t block;
  std::vector<uint8_t> data;
  std::vector<int16_t> want[5];  // vectors, rotations, scalars, scale vectors, scale orientations
};

void ExpectKeys(const LaidCase& c) {
  SCOPED_TRACE(c.name);
  Decoded d = DecodeBytes(c.table, c.block, c.data);
  EXPECT_TRUE(d.ok);
  const char* sorts[5] = {"vector", "rotation", "scalar", "scale vector", "scale orientation"};
  for (int a = 0; a < 5; ++a) {
    ASSERT_GE(d.a[a].size(), c.want[a].size()) << sorts[a];
    for (size_t i = 0; i < c.want[a].size(); ++i)
      EXPECT_NEAR(d.a[a][i], c.want[a][i], 1) << sorts[a] << " value " << i;
  }
}

}  // namespace

TEST(AnimBlockCodec, BlocksLaidOutFromTheFormatDecodeToTheirKeys) {
  std::vector<LaidCase> cases;

  // Three keys of one scalar: key 1 explicit (+1 step), key 2 held.
  cases.push_back({"scalar: one explicit run, one held run", LaidTable(3, 0, 0, 1, 0), 0,
                   LaidBits()
                       .Field(5, 16)         // h: the second stream starts 5 bytes from h's own position
                       .Field(0, 15)         // first key: zig-zag 0 = 0
                       .Field(1, 1)          // deltas follow
                       .Field(0, 4)          // k = 0
                       .Code("1 0 1")        // key 1: 1 adds 2^0 (w 1), 0 ends, 1 bit 1: 2 = +1
                       .At(5)                // second stream: the run coder
                       .Field(1, 1)          // initial flag: explicit
                       .Field(2, 16)         // two runs
                       .Field(0, 4)          // k of explicit runs
                       .Field(0, 4)          // k of held runs
                       .Code("1 0 0")        // 1 explicit key (1): 2^0, 0 ends, 1 bit 0
                       .Code("1 0 0")        // 1 held key (2)
                       .Block(),
                   {{}, {}, {0, 2, 2}, {}, {}}});

  // Eight keys of one vector channel; keys 1-2 explicit, 3-5 held, 6
  // explicit, 7 held. Second-order prediction, in 1/16383 units:
  //   x: 100; +10 -> 110 (p 10); pred 130, -4 -> 126 (p 16); held; pred 126, +3 -> 129.
  //   z: 0; -1 -> -1 (p -1); pred -3, -1 -> -4 (p -3); held; pred -4, +2 -> -2.
  cases.push_back({"vector: two runs of each flag, an unflagged component", LaidTable(8, 1, 0, 0, 0), 0,
                   LaidBits()
                       .Field(12, 16)        // h
                       .Field(200, 15)       // x: zig-zag 200 = +100
                       .Field(99, 15)        // y: 99 = -50
                       .Field(0, 15)         // z: 0
                       .Field(0b101, 3)      // component flags: x and z carry deltas, y does not
                       .Field(3, 4)          // x: k = 3
                       .Code("1 0 1100")     // key 1: 2^3 + 12 = 20 = +10
                       .Code("0 111")        // key 2: 7 = -4
                       .Code("0 110")        // key 6: 6 = +3
                       .Field(1, 4)          // z: k = 1
                       .Code("0 1")          // key 1: 1 = -1
                       .Code("0 1")          // key 2: -1
                       .Code("1 0 10")       // key 6: 2^1 + 2 = 4 = +2
                       .At(12)
                       .Field(1, 1)          // initial flag: explicit
                       .Field(4, 16)         // four runs
                       .Field(1, 4)          // k of explicit runs
                       .Field(0, 4)          // k of held runs
                       .Code("1 0 00")       // 2 explicit (keys 1, 2): 2^1, 0 ends, 2 bits 0
                       .Code("1 1 0 00")     // 3 held (keys 3-5): 2^0 + 2^1, 0 ends, 2 bits 0
                       .Code("0 1")          // 1 explicit (key 6)
                       .Code("1 0 0")        // 1 held (key 7)
                       .Block(),
                   {Keys({Vec(100, -50, 0), Vec(110, -50, -1), Vec(126, -50, -4), Vec(126, -50, -4),
                          Vec(126, -50, -4), Vec(126, -50, -4), Vec(129, -50, -2), Vec(129, -50, -2)}),
                    {}, {}, {}, {}}});

  // Four keys of one rotation channel about z, starting with a held run:
  // 4096; held; +8 -> 4104 (p 8); pred 4120, -8 -> 4112.
  cases.push_back({"rotation: a held run first", LaidTable(4, 0, 1, 0, 0), 0,
                   LaidBits()
                       .Field(10, 16)        // h
                       .Field(0, 15)         // rotation vector x: 0
                       .Field(0, 15)         // y: 0
                       .Field(8192, 15)      // z: +4096 (a quarter turn)
                       .Field(0b001, 3)      // only z carries deltas
                       .Field(3, 4)          // z: k = 3
                       .Code("1 0 1000")     // key 2: 2^3 + 8 = 16 = +8
                       .Code("1 0 0111")     // key 3: 2^3 + 7 = 15 = -8
                       .At(10)
                       .Field(0, 1)          // initial flag: held
                       .Field(2, 16)         // two runs
                       .Field(0, 4)          // k of held runs (the initial flag's)
                       .Field(1, 4)          // k of explicit runs
                       .Code("1 0 0")        // 1 held (key 1)
                       .Code("1 0 00")       // 2 explicit (keys 2, 3)
                       .Block(),
                   {{}, Keys({Rot(0, 0, 4096), Rot(0, 0, 4096), Rot(0, 0, 4104), Rot(0, 0, 4112)}), {}, {}, {}}});

  // One channel of every sort, three keys, decoded in the order vectors,
  // rotations, scalars, scale vectors, scale orientations; the run coder
  // answers across channels: rotation keys 1-2 E H, scalar H E, scale vector E E.
  //   scalar: -7; held; pred -7, +5 -> -2.
  //   scale vector x: 10; -3 -> 7 (p -3); pred 1, -3 -> -2.
  cases.push_back({"every channel sort, runs across channels", LaidTable(3, 1, 1, 1, 1), 0,
                   LaidBits()
                       .Field(33, 16)        // h
                       .Field(2, 15)         // vector: +1
                       .Field(4, 15)         //   +2
                       .Field(6, 15)         //   +3
                       .Field(0, 3)          //   no deltas: every key is the first
                       .Field(0, 15)         // rotation: no turn
                       .Field(0, 15)         //
                       .Field(0, 15)         //
                       .Field(0b010, 3)      //   y carries deltas
                       .Field(2, 4)          //   y: k = 2
                       .Code("1 0 000")      //   key 1: 2^2 + 0 = 4 = +2
                       .Field(13, 15)        // scalar: 13 = -7
                       .Field(1, 1)          //   deltas follow
                       .Field(3, 4)          //   k = 3
                       .Code("1 0 0010")     //   key 2: 2^3 + 2 = 10 = +5
                       .Field(20, 15)        // scale vector: +10
                       .Field(0, 15)         //
                       .Field(0, 15)         //
                       .Field(0b100, 3)      //   x carries deltas
                       .Field(2, 4)          //   x: k = 2
                       .Code("1 0 001")      //   key 1: 2^2 + 1 = 5 = -3
                       .Code("1 0 001")      //   key 2: -3
                       .Field(1999, 15)      // scale orientation: x -1000
                       .Field(0, 15)         //
                       .Field(0, 15)         //
                       .Field(0, 3)          //   no deltas
                       .At(33)
                       .Field(1, 1)          // initial flag: explicit
                       .Field(3, 16)         // three runs
                       .Field(0, 4)          // k of explicit runs
                       .Field(1, 4)          // k of held runs
                       .Code("1 0 0")        // 1 explicit: rotation key 1
                       .Code("1 0 00")       // 2 held: rotation key 2, scalar key 1
                       .Code("1 1 0 00")     // 3 explicit: scalar key 2, scale vector keys 1, 2
                       .Block(),
                   {Keys({Vec(1, 2, 3), Vec(1, 2, 3), Vec(1, 2, 3)}),
                    Keys({Rot(0, 0, 0), Rot(0, 2, 0), Rot(0, 2, 0)}),
                    {-14, -14, -4},
                    Keys({Vec(10, 0, 0), Vec(7, 0, 0), Vec(-2, 0, 0)}),
                    Keys({Rot(-1000, 0, 0), Rot(-1000, 0, 0), Rot(-1000, 0, 0)})}});

  // 32 keys of one constant scalar: the second stream right after the first.
  cases.push_back({"constant scalar, h = 4", LaidTable(32, 0, 0, 1, 0), 0,
                   LaidBits()
                       .Field(4, 16)         // h
                       .Field(2000, 15)      // first key: +1000
                       .Field(0, 1)          // no deltas: every key is the first
                       .At(4)
                       .Field(0, 1)          // initial flag
                       .Field(0, 16)         // no runs
                       .Block(),
                   {{}, {}, std::vector<int16_t>(32, 2000), {}, {}}});

  // The last block of a 33-key clip holds one key: no run coder, but the
  // flagged components' parameters are read (and no deltas).
  cases.push_back({"one-key last block with flagged components", LaidTable(33, 1, 0, 2, 0), 1,
                   LaidBits()
                       .Field(0, 16)         // h: no second stream
                       .Field(2, 15)         // vector: +1
                       .Field(0, 15)         //   0
                       .Field(1, 15)         //   -1
                       .Field(0b101, 3)      //   x and z flagged
                       .Field(5, 4)          //   x: k = 5, no deltas with one key
                       .Field(9, 4)          //   z: k = 9
                       .Field(30, 15)        // scalar 0: +15
                       .Field(1, 1)          //   deltas follow
                       .Field(4, 4)          //   k = 4, no deltas
                       .Field(61, 15)        // scalar 1: -31
                       .Field(0, 1)          //   no deltas
                       .Block(),
                   {Vec(1, 0, -1), {}, {30, -62}, {}, {}}});

  for (const LaidCase& c : cases) ExpectKeys(c);
}

// The encoder lays the three-key scalar block out as the format does; only
// its choice of parameters is its own.
TEST(AnimBlockCodec, TheEncoderWritesTheFormatsLayout) {
  BlockKeys k;
  k.keyCount = 3, k.scalarCount = 1;
  k.scalars = {0.0f, 1.0f / 16383, 1.0f / 16383};
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  const AnimBlockEntry& e = t->entries[0];
  std::vector<uint8_t> encoded(e.data.Get(), e.data.Get() + size_t(e.dataSize) * 8);
  std::vector<uint8_t> laid = LaidBits()
                                  .Field(5, 16)    // h: 5 bytes from h's own position
                                  .Field(0, 15)    // first key 0
                                  .Field(1, 1)     // deltas follow
                                  .Field(0, 4)     // k = 0
                                  .Code("1 0 1")   // key 1: +1
                                  .At(5)
                                  .Field(1, 1)     // initial flag: explicit
                                  .Field(2, 16)    // two runs
                                  .Field(1, 4)     // k of explicit runs
                                  .Field(1, 4)     // k of held runs
                                  .Code("0 1")     // 1 explicit key: k = 1, 0 ends, 1 bit 1
                                  .Code("0 1")     // 1 held key
                                  .Block();
  EXPECT_EQ(encoded, laid);
  FreeBlockTable(t);
}

// A run of no keys cannot take the key it was read for, and keys past the
// last run have no flag: both refuse the block.
TEST(AnimBlockCodec, ARunOfNoKeysOrTooFewRunsRefusesTheBlock) {
  struct Case {
    const char* name;
    uint32_t runs;
    const char* codes;  // run lengths, k = 0 for both flags
  };
  const Case cases[] = {
      {"first run of no keys", 2, "0  1 0 0"},
      {"a run of no keys after one of one", 3, "1 0 0  0  1 0 0"},
      {"runs end before the keys", 1, "1 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scalar block of three keys above, with other runs.
    std::vector<uint8_t> data = LaidBits()
                                    .Field(5, 16)    // h
                                    .Field(0, 15)    // first key 0
                                    .Field(1, 1)     // deltas follow
                                    .Field(0, 4)     // k = 0
                                    .Code("1 0 1")   // one delta: +1
                                    .At(5)
                                    .Field(1, 1)     // initial flag: explicit
                                    .Field(c.runs, 16)
                                    .Field(0, 4)     // k of explicit runs
                                    .Field(0, 4)     // k of held runs
                                    .Code(c.codes)
                                    .Block();
    Decoded d = DecodeBytes(LaidTable(3, 0, 0, 1, 0), 0, data);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.a[2][0], 0);  // the rest pose
    EXPECT_EQ(d.a[2][2], 0);
  }
}


namespace {
int g_decodes = 0;
void CountingDecode(AnimBlockEntry* e) {
  ++g_decodes;
  frAnimDecompressBlock(e);
}
}  // namespace

TEST(AnimBlockCache, BlockAcquiredAndReleasedInOneFrameIsDecodedOnceThenReleased) {
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(MakeKeys(64, 7, true, 2)));
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x80000));
  cache->m_decompress = &CountingDecode;
  g_decodes = 0;
  AnimBlockEntry* e = &t->entries[1];
  cache->Acquire(e);
  EXPECT_EQ(e->state, uint32_t(kBlockPending));
  cache->Collect();  // decoded while held
  EXPECT_EQ(g_decodes, 1);
  EXPECT_EQ(e->state, uint32_t(kBlockReady));
  cache->Release(e);
  cache->Acquire(e);
  cache->Release(e);
  cache->Collect();
  EXPECT_EQ(g_decodes, 1);
  EXPECT_EQ(e->state, uint32_t(kBlockReady | kBlockReleased));
  EXPECT_EQ(cache->m_releasedHead, e);
  // Held again: it leaves the released list at the next Collect, still decoded.
  cache->Acquire(e);
  cache->Collect();
  EXPECT_EQ(g_decodes, 1);
  EXPECT_EQ(cache->m_releasedHead, nullptr);
  EXPECT_EQ(e->state, uint32_t(kBlockReady));
  cache->Release(e);
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeBlockTable(t);
}

TEST(AnimBlockCache, FullHeapEvictsTheOldestReleasedAndFallsBackToTheGeneralHeap) {
  // 100 rotation channels: 25,600 bytes of decoded keys per block.
  BlockKeys k;
  k.keyCount = 32 * 12, k.rotationCount = 100;
  for (uint32_t i = 0; i < k.keyCount * 100; ++i) k.rotations.push_back(Quat(0.001 * i, 0, 0.5));
  AnimBlockTable* t = PlaceBlockTable(EncodeBlockTable(k));
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x10000));
  cache->m_decompress = nullptr;
  // Hold blocks until one no longer fits the cache heap.
  int general = -1;
  for (int b = 0; b < 12 && general < 0; ++b) {
    cache->Acquire(&t->entries[b]);
    cache->Collect();
    ASSERT_TRUE(t->entries[b].state & kBlockReady);
    if (t->entries[b].state & kBlockGeneral) general = b;
  }
  ASSERT_GT(general, 0);
  EXPECT_TRUE(MemSize(t->entries[general].rotations) >= 25600u);
  // Its release frees it at the first Collect.
  cache->Release(&t->entries[general]);
  cache->Collect();
  EXPECT_EQ(t->entries[general].rotations.Get(), nullptr);
  EXPECT_EQ(t->entries[general].state, 0u);
  EXPECT_EQ(cache->m_releasedHead, nullptr);
  // Released frame by frame in order 0, 1, ...: the next new block evicts block 0 only.
  for (int b = 0; b < general; ++b) {
    cache->Release(&t->entries[b]);
    cache->Collect();
  }
  ASSERT_EQ(cache->m_releasedHead, &t->entries[0]);
  cache->Acquire(&t->entries[general + 1]);
  cache->Collect();
  EXPECT_FALSE(t->entries[general + 1].state & kBlockGeneral);
  EXPECT_EQ(t->entries[0].rotations.Get(), nullptr);
  EXPECT_EQ(t->entries[0].state, 0u);
  EXPECT_NE(t->entries[1].rotations.Get(), nullptr);
  EXPECT_EQ(cache->m_releasedHead, &t->entries[1]);
  // A held block is never evicted: hold block 1, and the next block takes block 2's room.
  cache->Acquire(&t->entries[1]);
  cache->Acquire(&t->entries[general + 2]);
  cache->Collect();
  EXPECT_NE(t->entries[1].rotations.Get(), nullptr);
  EXPECT_TRUE(t->entries[1].state & kBlockReady);
  EXPECT_EQ(t->entries[2].rotations.Get(), nullptr);
  cache->Release(&t->entries[1]);
  cache->Release(&t->entries[general + 1]);
  cache->Release(&t->entries[general + 2]);
  cache->Collect();
  cache->ForgetTable(t);
  frAnimBlockCacheDestroy();
  FreeBlockTable(t);
}
