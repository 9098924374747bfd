// Writes small movies with FFmpeg's encoders (WMV2 video in an ASF file, the
// game's ".wmv"), of colour bars for tests or of given pictures (the splash
// movie the content pack holds), and decodes a movie's frames back into
// planes, so tests compare what the player shows with what the file holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestMovie {
  int width = 64;
  int height = 48;
  int frames = 4;
  int fps = 10;
  bool video = true;
  bool sound = false;  // a WMA (version 2) tone
  int wmvVersion = 2;  // 1 or 2: the versions FFmpeg can encode
  // When given, the pictures shown in place of the bars (RGBA, width x height
  // each), each held for `frames` / pictures.size() frames.
  std::vector<std::vector<uint8_t>> pictures;
};

// Studio-range BT.601 Y, U, V of an RGB colour, as the encoder is given it.
void RgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v);

// The bars of the test picture: eight vertical bars (white, yellow, cyan,
// green, magenta, red, blue, black at 75%) as studio-range Y, U, V.
struct TestBar {
  uint8_t y, u, v;
};
extern const TestBar kTestBars[8];

// False with `error` set when the file could not be written.
bool WriteTestMovie(const std::string& path, const TestMovie& movie, std::string& error);

// One decoded frame as 4:2:0 planes; chroma is (width + 1) / 2 x (height + 1) / 2.
struct DecodedFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};
// Frame `index` (from 0) of the movie's video stream, or false.
bool DecodeTestMovieFrame(const std::string& path, int index, DecodedFrame& frame);
