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

// Where a sound starts over others already playing (music): the first window
// from `from` seconds on whose RMS is above `factor` times the mean RMS of the
// `before` seconds ahead of it.
inline WaveOnset FindRiseAfter(const std::vector<float>& samples, uint32_t rate, double from, double factor,
                               double before = 0.1, double windowSeconds = 0.005) {
  WaveOnset onset;
  const size_t window = rate ? std::max<size_t>(1, size_t(windowSeconds * rate)) : 0;
  const size_t history = size_t(before * rate);
  if (!window || from < 0) return onset;
  for (size_t start = std::max(size_t(from * rate), history); start + window <= samples.size(); start += window) {
    const double level = WindowRms(samples, start - history, history);
    if (WindowRms(samples, start, window) > factor * level && WindowRms(samples, start, window) > 1e-4) {
      onset.found = true;
      onset.sample = start;
      onset.seconds = double(start) / rate;
      return onset;
    }
  }
  return onset;
}
