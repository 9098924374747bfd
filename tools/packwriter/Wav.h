// The pack's WAV importer: RIFF WAVE files of 16-bit PCM, one or two
// channels, any rate. Anything else is refused with a reason.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace packwriter {

struct WavSound {
  uint32_t channels = 0;  // 1 or 2
  uint32_t rate = 0;      // frames a second
  uint32_t frames = 0;
  std::vector<uint8_t> pcm;  // little-endian 16-bit samples, channels interleaved
};

// Reads the file's bytes; false with a reason (no file name) in *why.
bool ParseWav(const uint8_t* data, size_t size, WavSound& out, std::string* why);

}  // namespace packwriter
