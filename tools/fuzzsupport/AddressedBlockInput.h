// The fuzz input form of a resource block holding address words:
// {u16 n, n u16 word offsets, the block with its words as offsets into it}.
// Decoding copies the block into kit arena memory and turns each listed word
// that lies inside it into an address there, as the loader's relocation does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/runtime/fPtr32.h"

// The relocated block (one spare byte past its end), or null when the input is
// too short for its word list; *length is the block's length.
inline std::unique_ptr<uint8_t[]>
DecodeAddressedBlockInput(const uint8_t *bytes, size_t size, size_t *length) {
  if (size < 2)
    return nullptr;
  uint16_t count = 0;
  std::memcpy(&count, bytes, 2);
  const size_t head = 2 + 2 * size_t(count);
  if (head > size)
    return nullptr;
  *length = size - head;
  std::unique_ptr<uint8_t[]> block(
      new uint8_t[*length + 1]); // global new: kit arena memory
  if (*length)
    std::memcpy(block.get(), bytes + head, *length);
  const uint32_t base = fAddressWord(block.get());
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t at = 0;
    std::memcpy(&at, bytes + 2 + 2 * i, 2);
    if (size_t(at) + 4 > *length)
      continue;
    uint32_t word = 0;
    std::memcpy(&word, block.get() + at, 4);
    word += base;
    std::memcpy(block.get() + at, &word, 4);
  }
  return block;
}
