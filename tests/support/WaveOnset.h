// Where a sound starts in a recorded mix: the first window whose RMS rises
// above a threshold right after a window at or below it (or the file's start),
// and its time. Read the samples with ReadWaveFirstChannel (WaveBackend.h).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct WaveOnset {
  bool found = false;
  size_t sample = 0;     // first sample of the window
  double seconds = 0.0;  // sample / rate
};

inline double WindowRms(const std::vector<float>& samples, size_t start, size_t length) {
  double sum = 0.0;
  for (size_t i = start; i < start + length; ++i) sum += double(samples[i]) * samples[i];
  return length ? std::sqrt(sum / double(length)) : 0.0;
}

// Windows of windowSeconds (5 ms by default) side by side; a trailing part
// window is not looked at.
inline WaveOnset FindFirstOnset(const std::vector<float>& samples, uint32_t rate, double threshold,
                                double windowSeconds = 0.005) {
  WaveOnset onset;
  const size_t window = rate ? std::max<size_t>(1, size_t(windowSeconds * rate)) : 0;
  if (!window) return onset;
  bool quiet = true;  // the file's start counts as silence
  for (size_t start = 0; start + window <= samples.size(); start += window) {
    const bool loud = WindowRms(samples, start, window) > threshold;
    if (loud && quiet) {
      onset.found = true;
      onset.sample = start;
      onset.seconds = double(start) / rate;
      return onset;
    }
    quiet = !loud;
  }
  return onset;
}

// The largest magnitude of any sample (0 for silence).
inline float PeakLevel(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}
