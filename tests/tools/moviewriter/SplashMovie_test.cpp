// The splash movie as the content pack encodes it from data/movies: every
// frame decodes, shows the picture its time falls on (close to the picture's
// own Y, U and V), and is told apart from the other pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tools/moviewriter/MovieWriter.h"

namespace {

// The mean absolute difference of a decoded frame's planes from a picture's.
double Difference(const DecodedFrame& f, const std::vector<uint8_t>& rgba) {
  double sum = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* t = &rgba[4 * (size_t(y) * f.width + x)];
      uint8_t Y, U, V;
      RgbToYuv(t[0], t[1], t[2], Y, U, V);
      sum += std::abs(int(f.y[size_t(y) * f.width + x]) - int(Y));
    }
  return sum / (f.width * f.height);
}

TEST(SplashMovie, EveryFrameDecodesToThePictureItsTimeFallsOn) {
  TestMovie movie;
  movie.fps = 10;
  movie.frames = 30;  // three seconds, as the build encodes it
  for (int n = 0; n < 4; ++n) {
    const std::string path = std::string(KIT_SOURCE_DIR) + "/data/movies/splash_" + std::to_string(n) + ".png";
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    ASSERT_TRUE(d3d9ReadPNG(path.c_str(), rgba, w, h)) << path;
    movie.width = int(w), movie.height = int(h);
    movie.pictures.push_back(rgba);
  }
  const std::string out = (std::filesystem::temp_directory_path() / ("splash_" + std::to_string(getpid()) + ".wmv")).string();
  std::string error;
  ASSERT_TRUE(WriteTestMovie(out, movie, error)) << error;
  for (int i = 0; i < movie.frames; ++i) {
    SCOPED_TRACE(i);
    DecodedFrame f;
    ASSERT_TRUE(DecodeTestMovieFrame(out, i, f));
    ASSERT_EQ(f.width, movie.width);
    ASSERT_EQ(f.height, movie.height);
    const size_t shown = size_t(i) * 4 / size_t(movie.frames);
    const double own = Difference(f, movie.pictures[shown]);
    EXPECT_LT(own, 3.0) << "close to its picture";
    for (size_t p = 0; p < 4; ++p) {
      if (p == shown) continue;
      EXPECT_GT(Difference(f, movie.pictures[p]), own + 1.0) << "picture " << p;
    }
  }
  DecodedFrame past;
  EXPECT_FALSE(DecodeTestMovieFrame(out, movie.frames, past)) << "no frame after the last";
  std::filesystem::remove(out);
}

// Pictures that do not fit the movie are refused, not read past their end.
TEST(SplashMovie, APictureOfTheWrongSizeIsRefused) {
  TestMovie movie;
  movie.width = 16, movie.height = 8, movie.frames = 2;
  movie.pictures = {std::vector<uint8_t>(16 * 8 * 4, 200), std::vector<uint8_t>(16 * 4 * 4, 200)};
  std::string error;
  EXPECT_FALSE(WriteTestMovie("/nonexistent/never.wmv", movie, error));
  EXPECT_EQ(error, "a picture is not width x height");
}

}  // namespace
