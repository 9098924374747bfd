// Reads the output of `xwd` (X Window Dump, version 7) as RGBA: a header of
// big-endian 32-bit words (its own size first), the window's name, the colour
// map (12 bytes an entry), then the pixels as the server holds them. Only the
// true-colour Z-pixmap form of 24- and 32-bit servers is read, the one Xvfb
// gives; anything else fails with a reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct XwdImage {
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;  // the window's place on the screen
  std::vector<uint8_t> rgba;
  std::string windowName;
};

namespace xwd_detail {
inline uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// One channel's place in a pixel: its shift and its largest value.
struct ChannelMask {
  uint32_t mask = 0, shift = 0, max = 0;
  explicit ChannelMask(uint32_t m) : mask(m) {
    if (!mask) return;
    while (!((mask >> shift) & 1)) ++shift;
    max = mask >> shift;
  }
  // The channel scaled to 0..255.
  uint8_t operator()(uint32_t pixel) const {
    return uint8_t(max ? (((pixel & mask) >> shift) * 255 + max / 2) / max : 0);
  }
};
}  // namespace xwd_detail

inline bool ParseXwd(const std::vector<uint8_t>& bytes, XwdImage* image, std::string* error) {
  using namespace xwd_detail;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  constexpr size_t kHeaderWords = 25;
  if (bytes.size() < kHeaderWords * 4) return fail("shorter than an XWD header");
  const uint32_t headerSize = Word(bytes, 0), version = Word(bytes, 4), format = Word(bytes, 8);
  const uint32_t width = Word(bytes, 16), height = Word(bytes, 20), byteOrder = Word(bytes, 28);
  const uint32_t bitsPerPixel = Word(bytes, 44), bytesPerLine = Word(bytes, 48), visualClass = Word(bytes, 52);
  const uint32_t red = Word(bytes, 56), green = Word(bytes, 60), blue = Word(bytes, 64), colours = Word(bytes, 76);
  if (version != 7) return fail("not XWD version 7");
  if (headerSize < kHeaderWords * 4 || headerSize > bytes.size()) return fail("bad header size");
  if (format != 2) return fail("not a Z pixmap");
  if (visualClass != 4 && visualClass != 5) return fail("not a true-colour visual");
  if (bitsPerPixel != 32 && bitsPerPixel != 24) return fail("not 24 or 32 bits a pixel");
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return fail("bad size");
  const size_t pixelBytes = bitsPerPixel / 8;
  if (bytesPerLine < width * pixelBytes) return fail("lines shorter than the width");
  const size_t data = size_t(headerSize) + size_t(colours) * 12;
  if (data > bytes.size() || (bytes.size() - data) / bytesPerLine < height) return fail("truncated pixels");
  image->width = width;
  image->height = height;
  image->x = int32_t(Word(bytes, 88));
  image->y = int32_t(Word(bytes, 92));
  image->windowName.assign(reinterpret_cast<const char*>(bytes.data()) + kHeaderWords * 4,
                           headerSize - kHeaderWords * 4);
  image->windowName = image->windowName.c_str();  // up to its terminator
  image->rgba.resize(size_t(width) * height * 4);
  const ChannelMask r(red), g(green), b(blue);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = bytes.data() + data + size_t(y) * bytesPerLine + x * pixelBytes;
      uint32_t pixel = 0;
      for (size_t i = 0; i < pixelBytes; ++i)
        pixel |= uint32_t(p[i]) << (8 * (byteOrder == 0 ? i : pixelBytes - 1 - i));  // 0: least significant first
      uint8_t* out = image->rgba.data() + (size_t(y) * width + x) * 4;
      out[0] = r(pixel);
      out[1] = g(pixel);
      out[2] = b(pixel);
      out[3] = 255;
    }
  }
  return true;
}

// Runs a command (xwd with its options) and parses what it prints.
inline bool CaptureXwd(const std::string& command, XwdImage* image, std::string* error) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (error) *error = "cannot run: " + command;
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  const int status = pclose(pipe);
  if (status != 0) {
    if (error) *error = command + " failed (status " + std::to_string(status) + ")";
    return false;
  }
  return ParseXwd(bytes, image, error);
}
