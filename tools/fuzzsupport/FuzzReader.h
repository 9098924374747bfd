// The byte reader of the script-call fuzz targets: an input is read front to
// back, and reading past its end gives zeros, so every input is a whole run.
// Words are big-endian, so a seed's numbers read the way they are written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | Byte();
    return bits;
  }
  int32_t Int() { return int32_t(Word()); }
  // Raw bit patterns, so NaN, infinities and huge values come up too.
  float Float() {
    const uint32_t bits = Word();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};
