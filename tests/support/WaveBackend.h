// Points OpenAL Soft at its wave-file backend in a test folder, so sound tests
// run without a sound card and can measure what was mixed (dir/mix.wav).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

inline void UseOpenAlWaveBackend(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "alsoft.conf") << "[general]\ndrivers = wave\n[wave]\nfile = " << (dir / "mix.wav").string()
                                     << "\n";
  setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
}

// How long a looping sound has played, summed from its positions read in turn
// (less than one loop apart), so that a test lets the device mix as much as it
// means to measure however slowly the device runs.
struct LoopedPlayTime {
  float total = 0, last = 0;
  float Add(float position, float loopLength) {
    total += position >= last ? position - last : position + loopLength - last;
    last = position;
    return total;
  }
};

// The first channel of a WAVE file of 16-bit integers or 32-bit floats.
inline bool ReadWaveFirstChannel(const std::filesystem::path& path, std::vector<float>& out, uint32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
    return false;
  uint16_t tag = 0, channels = 0, bits = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const char* body = bytes.data() + at + 8;
    if (!std::memcmp(bytes.data() + at, "fmt ", 4)) {
      std::memcpy(&tag, body, 2);
      std::memcpy(&channels, body + 2, 2);
      std::memcpy(&rate, body + 4, 4);
      std::memcpy(&bits, body + 14, 2);
      if (tag == 0xFFFE) std::memcpy(&tag, body + 24, 2);  // the sub-format's first word
    } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
      const size_t frame = size_t(channels) * bits / 8;
      if (!frame) return false;
      const size_t available = std::min<size_t>(size, bytes.size() - (at + 8));
      for (size_t i = 0; i + frame <= available; i += frame) {
        if (tag == 3 && bits == 32) {
          float v;
          std::memcpy(&v, body + i, 4);
          out.push_back(v);
        } else if (tag == 1 && bits == 16) {
          int16_t v;
          std::memcpy(&v, body + i, 2);
          out.push_back(v / 32768.0f);
        } else {
          return false;
        }
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}
