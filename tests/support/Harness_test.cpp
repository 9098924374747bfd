// The end-to-end tests' helpers on made-up inputs: the onset finder, the image
// comparison and the XWD reader, whose mistakes would make a game check pass
// or fail for the wrong reason.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/ImageCompare.h"
#include "tests/support/WaveOnset.h"
#include "tests/support/XwdImage.h"

namespace {

constexpr uint32_t kRate = 48000;

// Silence, then a 1 kHz tone from `at` seconds on.
std::vector<float> ToneFrom(double at, double seconds, float level) {
  std::vector<float> s(size_t(seconds * kRate), 0.0f);
  for (size_t i = size_t(at * kRate); i < s.size(); ++i) s[i] = level * float(std::sin(2 * M_PI * 1000.0 * i / kRate));
  return s;
}

TEST(WaveOnsetFinder, FindsTheFirstLoudWindowAfterSilence) {
  const WaveOnset onset = FindFirstOnset(ToneFrom(0.25, 0.5, 0.5f), kRate, 0.05);
  ASSERT_TRUE(onset.found);
  EXPECT_NEAR(onset.seconds, 0.25, 0.005);  // within one window
  EXPECT_EQ(onset.sample % size_t(0.005 * kRate), 0u);
}

TEST(WaveOnsetFinder, QuietNoiseLoudStartsAndShortFilesHaveNoOnsetOrTheRightOne) {
  std::vector<float> quiet = ToneFrom(0.1, 0.3, 0.01f);  // below the threshold throughout
  EXPECT_FALSE(FindFirstOnset(quiet, kRate, 0.05).found);
  EXPECT_FALSE(FindFirstOnset({}, kRate, 0.05).found);
  EXPECT_FALSE(FindFirstOnset(ToneFrom(0.0, 0.001, 1.0f), kRate, 0.05).found);  // shorter than a window
  EXPECT_FALSE(FindFirstOnset(ToneFrom(0.0, 0.1, 1.0f), 0, 0.05).found);        // no rate
  // Sound from the first sample: the file's start counts as silence.
  const WaveOnset atStart = FindFirstOnset(ToneFrom(0.0, 0.1, 0.5f), kRate, 0.05);
  ASSERT_TRUE(atStart.found);
  EXPECT_EQ(atStart.sample, 0u);
  // A second sound is not the first onset.
  std::vector<float> two = ToneFrom(0.1, 0.4, 0.5f);
  for (size_t i = size_t(0.2 * kRate); i < size_t(0.3 * kRate); ++i) two[i] = 0.0f;
  EXPECT_NEAR(FindFirstOnset(two, kRate, 0.05).seconds, 0.1, 0.005);
  EXPECT_FLOAT_EQ(PeakLevel(two), PeakLevel(ToneFrom(0.1, 0.4, 0.5f)));
}

TEST(ImageComparison, CountsPixelsBeyondTheTolerance) {
  std::vector<uint8_t> a(4 * 4 * 4, 100), b = a;
  b[0] = 103;       // pixel 0: 3 off in red
  b[4 * 5 + 3] = 90;  // pixel 5: 10 off in alpha
  ImageDifference d = CompareImages(a, 4, 4, b, 4, 4, 2);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.differing, 2u);
  EXPECT_EQ(d.largestDelta, 10);
  EXPECT_EQ(CompareImages(a, 4, 4, b, 4, 4, 3).differing, 1u);
  EXPECT_TRUE(ImagesMatch(a, 4, 4, b, 4, 4, 10, 0));
  EXPECT_FALSE(ImagesMatch(a, 4, 4, b, 4, 4, 2, 1));
  EXPECT_TRUE(ImagesMatch(a, 4, 4, b, 4, 4, 2, 2));
  // Sizes must agree, in the numbers and in the pixel data.
  EXPECT_FALSE(CompareImages(a, 4, 4, b, 2, 8, 0).sameSize);
  EXPECT_FALSE(ImagesMatch(a, 4, 4, std::vector<uint8_t>(4 * 4 * 3), 4, 4, 255, 100));
  EXPECT_TRUE(ImageIsUniform(a));
  EXPECT_FALSE(ImageIsUniform(b));
}

// An XWD file as Xvfb's xwd writes it: 32 bits a pixel, least significant
// byte first, red in the high byte's neighbour (mask 0xFF0000).
std::vector<uint8_t> MakeXwd(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels,
                             uint32_t bytesPerLine, const std::string& name, uint32_t colours = 0) {
  const uint32_t headerSize = 100 + uint32_t(name.size()) + 1;
  std::vector<uint32_t> h = {headerSize, 7,    2,   24,  width, height, 0,  0, 32, 0, 32, 32,
                             bytesPerLine, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, colours, width, height, 17, 23, 0};
  std::vector<uint8_t> out;
  for (uint32_t w : h)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(w >> shift));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.resize(out.size() + colours * 12, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      for (int b = 0; b < 4; ++b) out.push_back(uint8_t(pixels[y * width + x] >> (8 * b)));
    out.resize(out.size() + bytesPerLine - width * 4, 0);
  }
  return out;
}

TEST(XwdReader, ReadsATrueColourDump) {
  const std::vector<uint32_t> pixels = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0x00FFFFFF, 0};
  const std::vector<uint8_t> bytes = MakeXwd(3, 2, pixels, 16, "Quendrick", 2);
  XwdImage image;
  std::string error;
  ASSERT_TRUE(ParseXwd(bytes, &image, &error)) << error;
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.x, 17);
  EXPECT_EQ(image.y, 23);
  EXPECT_EQ(image.windowName, "Quendrick");
  const std::vector<uint8_t> expected = {255, 0, 0, 255,    0, 255, 0, 255,      0,   0,   255, 255,
                                         0x12, 0x34, 0x56, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(image.rgba, expected);
}

TEST(XwdReader, RefusesWhatItCannotRead) {
  const std::vector<uint32_t> pixels(4, 0x00808080);
  std::vector<uint8_t> good = MakeXwd(2, 2, pixels, 8, "w");
  XwdImage image;
  std::string error;
  ASSERT_TRUE(ParseXwd(good, &image, &error)) << error;
  const struct {
    size_t word;  // header word changed
    uint32_t value;
    const char* error;
  } cases[] = {
      {1, 6, "not XWD version 7"},        {2, 1, "not a Z pixmap"},
      {13, 3, "not a true-colour visual"}, {11, 16, "not 24 or 32 bits a pixel"},
      {12, 4, "lines shorter than the width"}, {0, 99, "bad header size"},
      {0, 1u << 30, "bad header size"},   {5, 3, "truncated pixels"},
      {19, 1u << 28, "truncated pixels"}, {4, 0, "bad size"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    for (int b = 0; b < 4; ++b) bad[c.word * 4 + b] = uint8_t(c.value >> (24 - 8 * b));
    EXPECT_FALSE(ParseXwd(bad, &image, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  good.resize(good.size() - 1);
  EXPECT_FALSE(ParseXwd(good, &image, &error));
  EXPECT_FALSE(ParseXwd(std::vector<uint8_t>(50), &image, &error));
  EXPECT_EQ(error, "shorter than an XWD header");
}

}  // namespace
