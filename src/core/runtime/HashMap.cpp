// The kit's text and integer hashes and the prime bucket counts of its hash
// tables. Text bytes count as signed values, so bytes 0x80-0xFF subtract.
#include "core/runtime/HashMap.h"

uint32_t HashDjb2(const char* text) {
  uint32_t h = 5381;
  for (; *text; ++text) h = h * 33 + uint32_t(int32_t(static_cast<signed char>(*text)));
  return h;
}

uint32_t NameHashNoCase(const char* text) {
  uint32_t h = 5381;
  for (; *text; ++text) {
    signed char c = static_cast<signed char>(*text);
    if (c >= 'A' && c <= 'Z') c = static_cast<signed char>(c + ('a' - 'A'));
    h = h * 33 + uint32_t(int32_t(c));
  }
  return h;
}

uint32_t IntHash(uint32_t key) {
  key *= 4097;
  key ^= key >> 22;
  key *= 17;
  key ^= key >> 9;
  key *= 1025;
  key ^= key >> 2;
  key *= 129;
  key ^= key >> 12;
  return key;
}

uint32_t NextPrime(uint32_t n) {
  uint32_t candidate = n + 1 > 2 ? n + 1 : 2;
  for (;; ++candidate) {
    bool prime = true;
    // Divisors past the square root cannot be the first to divide.
    for (uint32_t d = 2; uint64_t(d) * d <= candidate; ++d)
      if (candidate % d == 0) {
        prime = false;
        break;
      }
    if (prime) return candidate;
  }
}
