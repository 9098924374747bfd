// The block cache and the key decoder: clips encoded by the test encoder
// decode within the quantisation bound of the step rule for every channel
// kind and quality; the cache decodes a block once, keeps unheld blocks in
// its released list, evicts the oldest of them under pressure and falls back
// to the general heap; bad packed data fails its block without reading past it.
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
Decoded DecodeAll(AnimBlockTable* t, uint32_t block) {
  Decoded d;
  uint32_t sizes[5];
  frAnimBlockArraySizes(*t, frAnimBlockKeys(*t, block), sizes);
  int16_t* arrays[5];
  for (int i = 0; i < 5; ++i) {
    d.a[i].assign(sizes[i] / 2, 0x5555);
    arrays[i] = sizes[i] ? d.a[i].data() : nullptr;
  }
  AnimBlockEntry& e = t->entries[block];
  d.ok = frAnimDecodeBlockInto(*t, block, e.data, e.dataSize * 8, arrays);
  return d;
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
    // The block's data copied to an exact-size buffer, so the sanitizer sees any overrun.
    std::vector<uint8_t> data(e.data.Get(), e.data.Get() + size_t(e.dataSize) * 8);
    if (c.mutation == 0) data.resize(data.size() / 2);
    if (c.mutation == 1)
      for (size_t i = 2; i < data.size(); ++i) data[i] = uint8_t(rng());
    if (c.mutation == 2) t->keyCount = 100;
    if (c.mutation == 3) t->indexCount = 1;
    if (c.mutation == 4) data[0] = data[1] = 0xFF;
    uint32_t sizes[5];
    frAnimBlockArraySizes(*t, frAnimBlockKeys(*t, 0), sizes);
    std::vector<int16_t> a[5];
    int16_t* arrays[5];
    for (int i = 0; i < 5; ++i) a[i].assign(sizes[i] / 2, 0x5555), arrays[i] = a[i].data();
    auto* exact = static_cast<uint8_t*>(MemAlloc(data.size() + 1));
    std::copy(data.begin(), data.end(), exact);
    bool ok = frAnimDecodeBlockInto(*t, 0, exact, uint32_t(data.size()), arrays);
    MemFree(exact);
    if (c.mutation == 1 && ok) {  // random bits may still form a valid stream
      FreeBlockTable(t);
      continue;
    }
    EXPECT_FALSE(ok);
    // Rotations read as identity, translations as zero.
    EXPECT_EQ(a[1][3], 32767);
    EXPECT_EQ(a[1][0], 0);
    EXPECT_EQ(a[0][0], 0);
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
