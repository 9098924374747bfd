// The block encoder: each channel is run through the decoder's own
// predictors, so every delta is chosen against exactly the value the decoder
// will hold; keys that already lie within half a step are coded as holds.
#include "tools/animwriter/AnimBlockEncoder.h"

#include <cmath>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimKeyCodec.h"

using namespace franimcodec;

namespace animwriter {
namespace {

struct BitWriter {
  Bytes bytes;
  uint64_t bits = 0;
  void Put(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, ++bits) {
      if ((bits >> 3) >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bits >> 3] |= uint8_t(1u << (bits & 7));
    }
  }
  void PutAdaptive(uint64_t value, int k, int maxWidth) {
    int w = k;
    while (value >= (uint64_t(1) << w)) {
      Put(1, 1);
      value -= uint64_t(1) << w;
      if (w < maxWidth) ++w;
    }
    Put(0, 1);
    Put(value, w);
  }
};

uint64_t AdaptiveBits(uint64_t value, int k, int maxWidth) {
  uint64_t n = 1;
  int w = k;
  while (value >= (uint64_t(1) << w)) {
    ++n;
    value -= uint64_t(1) << w;
    if (w < maxWidth) ++w;
  }
  return n + w;
}

int BestParameter(const std::vector<uint64_t>& values, int maxWidth) {
  int best = 0;
  uint64_t bestBits = ~uint64_t(0);
  for (int k = 0; k < 16; ++k) {
    uint64_t bits = 0;
    for (uint64_t v : values) bits += AdaptiveBits(v, k, maxWidth);
    if (bits < bestBits) bestBits = bits, best = k;
  }
  return best;
}

uint64_t First(float c) {
  long q = std::lround(double(c) * kUnit);
  q = q < -16384 ? -16384 : (q > 16383 ? 16383 : q);
  return UnZigZag(q);
}

int64_t Delta(float target, float prediction, uint32_t steps) {
  double d = std::nearbyint((double(target) - double(prediction)) * steps);
  const double cap = double(1 << 24);
  return int64_t(d < -cap ? -cap : (d > cap ? cap : d));
}

struct BlockEncoder {
  uint32_t keys;
  uint32_t firstSteps;
  BitWriter main;
  std::vector<bool> queries;  // the run coder's answers, in decode order

  // c[key][component]; three components, second-order, adaptive or not.
  void VectorLike(const std::vector<std::array<float, 3>>& c, bool adaptive) {
    float first[3];
    for (int j = 0; j < 3; ++j) {
      uint64_t z = First(c[0][j]);
      main.Put(z, kFirstBits);
      first[j] = float(ZigZag(z)) / kUnit;
    }
    Predict2 pred[3];
    for (int j = 0; j < 3; ++j) pred[j].v = first[j];
    uint32_t steps = adaptive ? firstSteps : kMaxSteps;
    std::vector<bool> expl(keys, false);
    std::vector<std::array<int64_t, 3>> deltas(keys, {0, 0, 0});
    for (uint32_t i = 1; i < keys; ++i) {
      bool hold = true;
      for (int j = 0; j < 3; ++j)
        if (std::fabs(double(c[i][j]) - double(pred[j].v)) > 0.5 / steps) hold = false;
      if (hold) {
        for (Predict2& p : pred) p.Hold();
        continue;
      }
      expl[i] = true;
      int64_t largest = 0;
      for (int j = 0; j < 3; ++j) {
        int64_t d = Delta(c[i][j], pred[j].Prediction(), steps);
        deltas[i][j] = d;
        pred[j].Explicit(float(d) / float(steps));
        largest = std::max<int64_t>(largest, d < 0 ? -d : d);
      }
      if (adaptive) steps = NextSteps(steps, firstSteps, largest);
    }
    uint32_t flags = 0;
    for (int j = 0; j < 3; ++j)
      for (uint32_t i = 1; i < keys; ++i)
        if (deltas[i][j]) flags |= 4u >> j;
    main.Put(flags, 3);
    if (!flags) return;
    for (uint32_t i = 1; i < keys; ++i) queries.push_back(expl[i]);
    for (int j = 0; j < 3; ++j) {
      if (!(flags & (4u >> j))) continue;
      std::vector<uint64_t> z;
      for (uint32_t i = 1; i < keys; ++i)
        if (expl[i]) z.push_back(UnZigZag(deltas[i][j]));
      int k = BestParameter(z, kDeltaWidth);
      main.Put(uint64_t(k), 4);
      for (uint64_t v : z) main.PutAdaptive(v, k, kDeltaWidth);
    }
  }

  void Scalar(const std::vector<float>& c) {
    uint64_t z0 = First(c[0]);
    main.Put(z0, kFirstBits);
    Predict1 pred;
    pred.v = float(ZigZag(z0)) / kUnit;
    uint32_t steps = firstSteps;
    std::vector<bool> expl(keys, false);
    std::vector<int64_t> deltas(keys, 0);
    bool any = false;
    for (uint32_t i = 1; i < keys; ++i) {
      if (std::fabs(double(c[i]) - double(pred.v)) <= 0.5 / steps) {
        pred.Hold();
        continue;
      }
      expl[i] = true;
      int64_t d = Delta(c[i], pred.Prediction(), steps);
      deltas[i] = d;
      any |= d != 0;
      pred.Explicit(float(d) / float(steps));
      steps = NextSteps(steps, firstSteps, d < 0 ? -d : d);
    }
    main.Put(any ? 1 : 0, 1);
    if (!any) return;
    for (uint32_t i = 1; i < keys; ++i) queries.push_back(expl[i]);
    std::vector<uint64_t> z;
    for (uint32_t i = 1; i < keys; ++i)
      if (expl[i]) z.push_back(UnZigZag(deltas[i]));
    int k = BestParameter(z, kDeltaWidth);
    main.Put(uint64_t(k), 4);
    for (uint64_t v : z) main.PutAdaptive(v, k, kDeltaWidth);
  }

  bool Runs(BitWriter& out) {
    bool initial = queries.empty() ? true : bool(queries[0]);
    std::vector<uint64_t> runs[2];  // lengths: runs of the initial flag, of the other
    size_t count = 0;
    for (size_t i = 0; i < queries.size();) {
      size_t j = i;
      while (j < queries.size() && queries[j] == queries[i]) ++j;
      runs[queries[i] == initial ? 0 : 1].push_back(j - i);
      ++count;
      i = j;
    }
    out.Put(initial, 1);
    if (count <= 1) {  // one run, or none: the endless form
      out.Put(0, 16);
      return true;
    }
    if (count > 0xFFFF) return false;
    out.Put(count, 16);
    int k0 = BestParameter(runs[0], kRunWidth), k1 = BestParameter(runs[1], kRunWidth);
    out.Put(uint64_t(k0), 4);
    out.Put(uint64_t(k1), 4);
    size_t at[2] = {0, 0};
    for (size_t r = 0; r < count; ++r) {
      int which = int(r & 1);
      out.PutAdaptive(runs[which][at[which]++], which ? k1 : k0, kRunWidth);
    }
    return true;
  }
};

std::vector<std::array<float, 3>> RotationVectors(const std::vector<std::array<float, 4>>& q, size_t from,
                                                  size_t stride, uint32_t keys) {
  std::vector<std::array<float, 3>> out(keys);
  for (uint32_t i = 0; i < keys; ++i) {
    std::array<float, 4> r = q[from + i * stride];
    if (r[3] < 0)
      for (float& v : r) v = -v;
    double s = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
    double angle = 2 * std::atan2(s, double(r[3]));
    for (int j = 0; j < 3; ++j) out[i][j] = s > 1e-12 ? float(r[j] / s * angle / 6.283185307179586) : 0.0f;
  }
  return out;
}

void Put32At(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void PutFloat(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}
void AlignTo(Bytes& b, size_t a) {
  while (b.size() % a) b.push_back(0);
}

}  // namespace

Bytes EncodeBlockTable(const BlockKeys& k) {
  uint32_t blocks = (k.keyCount + 31) / 32;
  std::vector<Bytes> packed;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t first = b * 32, n = std::min<uint32_t>(32, k.keyCount - first);
    BlockEncoder e{n, FirstSteps(k.quality), {}, {}};
    auto slice3 = [&](const std::vector<std::array<float, 3>>& a, uint32_t count, uint32_t ch) {
      std::vector<std::array<float, 3>> out(n);
      for (uint32_t i = 0; i < n; ++i) out[i] = a[size_t(first + i) * count + ch];
      return out;
    };
    for (uint32_t ch = 0; ch < k.vectorCount; ++ch) e.VectorLike(slice3(k.vectors, k.vectorCount, ch), false);
    for (uint32_t ch = 0; ch < k.rotationCount; ++ch)
      e.VectorLike(RotationVectors(k.rotations, size_t(first) * k.rotationCount + ch, k.rotationCount, n), true);
    for (uint32_t ch = 0; ch < k.scalarCount; ++ch) {
      std::vector<float> s(n);
      for (uint32_t i = 0; i < n; ++i) s[i] = k.scalars[size_t(first + i) * k.scalarCount + ch];
      e.Scalar(s);
    }
    for (uint32_t ch = 0; ch < k.scaleCount; ++ch) e.VectorLike(slice3(k.scaleVectors, k.scaleCount, ch), false);
    for (uint32_t ch = 0; ch < k.scaleCount; ++ch)
      e.VectorLike(RotationVectors(k.scaleOrientations, size_t(first) * k.scaleCount + ch, k.scaleCount, n), true);
    BitWriter out;
    // h counts the bytes from itself to the runs: its own two and the channels'.
    uint64_t h = 2 + (e.main.bits + 7) / 8;
    if (n > 1 && e.main.bits != 0) {
      if (h > 0xFFFF) return {};
      out.Put(h, 16);
      out.bytes.insert(out.bytes.end(), e.main.bytes.begin(), e.main.bytes.end());
      out.bytes.resize(h, 0);
      out.bits = 8 * h;
      if (!e.Runs(out)) return {};
    } else {
      out.Put(0, 16);
      if (n > 1 && !e.Runs(out)) return {};  // no channels: the runs follow at once
      for (uint64_t i = 0; i < e.main.bits; ++i) out.Put((e.main.bytes[i >> 3] >> (i & 7)) & 1, 1);
    }
    // Entries give the size in 8-byte units: the data is padded to whole units.
    AlignTo(out.bytes, 8);
    packed.push_back(out.bytes);
  }
  Bytes t(64, 0);
  Put32At(t, 0, k.keyCount);
  t[4] = uint8_t(k.rotationCount), t[5] = uint8_t(k.rotationCount >> 8);
  t[6] = uint8_t(k.vectorCount), t[7] = uint8_t(k.vectorCount >> 8);
  Put32At(t, 8, uint32_t(k.indices.size()));
  t[12] = uint8_t(k.scalarCount), t[13] = uint8_t(k.scalarCount >> 8);
  t[14] = uint8_t(k.scaleCount);
  t[15] = k.quality;
  std::memcpy(&t[16], &k.floatScale, 4);
  std::memcpy(&t[32], k.scaleBias, 12);
  std::memcpy(&t[44], k.scaleScale, 12);
  t[60] = uint8_t(blocks), t[61] = uint8_t(blocks >> 8);
  if (!k.indices.empty()) {
    t.reserve(t.size() + k.indices.size());
    t.insert(t.end(), k.indices.begin(), k.indices.end());
    AlignTo(t, 4);
    for (const auto& v : k.biases)
      for (float f : v) PutFloat(t, f);
    for (const auto& v : k.scales)
      for (float f : v) PutFloat(t, f);
  }
  AlignTo(t, 16);
  size_t entries = t.size();
  t.resize(entries + size_t(blocks) * 48, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    AlignTo(t, 16);
    Put32At(t, entries + b * 48 + 32, uint32_t(packed[b].size() / 8));
    t.insert(t.end(), packed[b].begin(), packed[b].end());
  }
  AlignTo(t, 16);
  return t;
}

AnimBlockTable* PlaceBlockTable(const Bytes& bytes) {
  auto* base = static_cast<uint8_t*>(MemAlloc(bytes.size() + 16));
  std::memcpy(base, bytes.data(), bytes.size());
  auto* t = reinterpret_cast<AnimBlockTable*>(base);
  size_t at = 64;
  auto align = [&](size_t a) { at = (at + a - 1) & ~(a - 1); };
  if (t->indexCount) {
    t->indices = base + at;
    uint8_t most = 0;
    for (uint32_t i = 0; i < t->indexCount; ++i) most = std::max(most, base[at + i]);
    at += t->indexCount;
    align(4);
    t->biases = reinterpret_cast<float*>(base + at);
    at += (most + 1u) * 12;
    t->scales = reinterpret_cast<float*>(base + at);
    at += (most + 1u) * 12;
  }
  align(16);
  t->entries = reinterpret_cast<AnimBlockEntry*>(base + at);
  at += size_t(t->blockCount) * 48;
  for (uint32_t b = 0; b < t->blockCount; ++b) {
    align(16);
    AnimBlockEntry& e = t->entries[b];
    e.ClearCacheState();
    e.table = t;
    e.data = base + at;
    at += size_t(e.dataSize) * 8;
  }
  t->reported = 0;
  return t;
}

void FreeBlockTable(AnimBlockTable* table) { MemFree(table); }

}  // namespace animwriter
