// Stored files laid down field by field in a test, in either byte order, so a
// reader is checked against the layout itself and not only against what our
// own writers produce. Each call appends one field; At() gives the offset for
// fields that are filled in later (sizes, offsets) with Set32.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class HandLaid {
 public:
  explicit HandLaid(bool bigEndian = false) : m_big(bigEndian) {}

  HandLaid& U8(uint32_t v) {
    m_bytes.push_back(uint8_t(v));
    return *this;
  }
  HandLaid& U16(uint32_t v) { return Put(v, 2); }
  HandLaid& U32(uint32_t v) { return Put(v, 4); }
  HandLaid& I32(int32_t v) { return Put(uint32_t(v), 4); }
  HandLaid& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return Put(bits, 4);
  }
  // Characters as stored, without a terminator.
  HandLaid& Chars(const std::string& text) {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
  }
  // A NUL-terminated text.
  HandLaid& Text(const std::string& text) { return Chars(text).U8(0); }
  HandLaid& Zeros(size_t count) {
    m_bytes.insert(m_bytes.end(), count, 0);
    return *this;
  }
  HandLaid& Bytes(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Zeros up to the next multiple of `alignment` from the start.
  HandLaid& PadTo(size_t alignment) { return Zeros((alignment - m_bytes.size() % alignment) % alignment); }

  // A 32-bit field written earlier, overwritten in place.
  void Set32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = uint8_t(v >> (m_big ? 24 - 8 * i : 8 * i));
  }
  size_t At() const { return m_bytes.size(); }
  const std::vector<uint8_t>& Data() const { return m_bytes; }
  std::string Str() const { return std::string(m_bytes.begin(), m_bytes.end()); }

 private:
  HandLaid& Put(uint32_t v, int width) {
    for (int i = 0; i < width; ++i) m_bytes.push_back(uint8_t(v >> (m_big ? 8 * (width - 1 - i) : 8 * i)));
    return *this;
  }

  bool m_big;
  std::vector<uint8_t> m_bytes;
};
