// A set of at most 160 bones, float tracks or visibility flags.
#pragma once
#include <cstdint>

struct frAnimBitSet {
  uint32_t count = 0;
  uint32_t words[5] = {};

  bool Test(uint32_t i) const { return i < 160 && (words[i >> 5] >> (i & 31) & 1); }
  void Set(uint32_t i) {
    if (i >= 160) return;
    words[i >> 5] |= 1u << (i & 31);
    if (i + 1 > count) count = i + 1;
  }
};
static_assert(sizeof(frAnimBitSet) == 24);
