// Compares two RGBA images (8 bits a channel, row-major): a pixel differs when
// any channel differs by more than the tolerance; images match when they have
// the same size and at most maxDiffering pixels differ.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct ImageDifference {
  bool sameSize = false;
  size_t differing = 0;    // pixels beyond the tolerance
  int largestDelta = 0;    // over every channel of every pixel
};

inline ImageDifference CompareImages(const std::vector<uint8_t>& a, uint32_t aWidth, uint32_t aHeight,
                                     const std::vector<uint8_t>& b, uint32_t bWidth, uint32_t bHeight,
                                     int tolerance) {
  ImageDifference d;
  const size_t pixels = size_t(aWidth) * aHeight;
  d.sameSize = aWidth == bWidth && aHeight == bHeight && a.size() == pixels * 4 && b.size() == pixels * 4;
  if (!d.sameSize) return d;
  for (size_t p = 0; p < pixels; ++p) {
    int worst = 0;
    for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[p * 4 + c]) - int(b[p * 4 + c])));
    d.largestDelta = std::max(d.largestDelta, worst);
    if (worst > tolerance) ++d.differing;
  }
  return d;
}

inline bool ImagesMatch(const std::vector<uint8_t>& a, uint32_t aWidth, uint32_t aHeight,
                        const std::vector<uint8_t>& b, uint32_t bWidth, uint32_t bHeight, int tolerance,
                        size_t maxDiffering) {
  ImageDifference d = CompareImages(a, aWidth, aHeight, b, bWidth, bHeight, tolerance);
  return d.sameSize && d.differing <= maxDiffering;
}

// Whether every pixel has the same colour (a blank frame).
inline bool ImageIsUniform(const std::vector<uint8_t>& rgba) {
  for (size_t i = 4; i + 4 <= rgba.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      if (rgba[i + c] != rgba[c]) return false;
  return true;
}
