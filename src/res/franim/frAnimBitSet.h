// A set of at most 160 bones, float tracks or visibility flags: a count and
// five words, bit i in word i / 32. Words past the count stay zero, and every
// operation keeps the count of its first operand.
#pragma once
#include <cstdint>

struct frAnimBitSet {
  uint32_t count = 0;
  uint32_t words[5] = {};

  static constexpr uint32_t kMaxBits = 160;

  bool Test(uint32_t i) const { return i < 160 && (words[i >> 5] >> (i & 31) & 1); }
  void Set(uint32_t i) {
    if (i >= 160) return;
    words[i >> 5] |= 1u << (i & 31);
    if (i + 1 > count) count = i + 1;
  }
  void Clear(uint32_t i) {
    if (i < 160) words[i >> 5] &= ~(1u << (i & 31));
  }
  uint32_t WordCount() const { return (count + 31) / 32; }

  // count bits, the first n of them set.
  static frAnimBitSet First(uint32_t count, uint32_t n) {
    frAnimBitSet s;
    s.count = count < kMaxBits ? count : kMaxBits;
    if (n > s.count) n = s.count;
    for (uint32_t w = 0; w < 5; ++w) {
      uint32_t lo = w * 32;
      s.words[w] = n >= lo + 32 ? ~0u : (n > lo ? (1u << (n - lo)) - 1 : 0);
    }
    return s;
  }
  static frAnimBitSet Empty(uint32_t count) { return First(count, 0); }
  static frAnimBitSet Full(uint32_t count) { return First(count, count); }

  // Whole words first, then the bits of a partial last word below the count.
  bool Any() const {
    uint32_t whole = count / 32, rest = count % 32;
    for (uint32_t w = 0; w < whole && w < 5; ++w)
      if (words[w]) return true;
    return rest && whole < 5 && (words[whole] & ((1u << rest) - 1));
  }
};
static_assert(sizeof(frAnimBitSet) == 24);

inline frAnimBitSet frAnimBitSetMask(frAnimBitSet s) {  // clears the words past the count
  frAnimBitSet full = frAnimBitSet::Full(s.count);
  for (int w = 0; w < 5; ++w) s.words[w] &= full.words[w];
  return s;
}
inline frAnimBitSet operator~(const frAnimBitSet& a) {
  frAnimBitSet r = a;
  for (uint32_t& w : r.words) w = ~w;
  return frAnimBitSetMask(r);
}
inline frAnimBitSet operator&(const frAnimBitSet& a, const frAnimBitSet& b) {
  frAnimBitSet r = a;
  for (int w = 0; w < 5; ++w) r.words[w] &= b.words[w];
  return frAnimBitSetMask(r);
}
inline frAnimBitSet operator|(const frAnimBitSet& a, const frAnimBitSet& b) {
  frAnimBitSet r = a;
  for (int w = 0; w < 5; ++w) r.words[w] |= b.words[w];
  return frAnimBitSetMask(r);
}
inline frAnimBitSet operator^(const frAnimBitSet& a, const frAnimBitSet& b) {
  frAnimBitSet r = a;
  for (int w = 0; w < 5; ++w) r.words[w] ^= b.words[w];
  return frAnimBitSetMask(r);
}
