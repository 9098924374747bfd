// The arithmetic of compressed clip keys, shared by the block decoder and the
// test encoder so that both take exactly the same float steps. A channel
// component is a value in -1..1 ("c"): vectors directly, rotations as the
// rotation vector divided by 2 pi, scalars directly.
//
// Step adaptation of rotation and scalar channels: each channel starts every
// block at S0 = 128 << min(quality, 7) steps per unit (16384 counts as 16383).
// After each explicit key, with a = the largest |delta| among the channel's
// coded components of that key: a >= 256 halves S (not below 128), a < 16
// doubles it (not above S0); otherwise S stays. The key's own delta uses the
// S in force before the update. Vector channels keep 16383 steps per unit.
#pragma once
#include <cstdint>

namespace franimcodec {

constexpr int kFirstBits = 15;
constexpr float kUnit = 16383.0f;
constexpr int kDeltaWidth = 15;
constexpr int kRunWidth = 31;
constexpr uint32_t kMinSteps = 128;
constexpr uint32_t kMaxSteps = 16383;
constexpr uint32_t kBlockKeys = 32;

inline uint32_t FirstSteps(uint8_t quality) {
  uint32_t s = 128u << (quality > 7 ? 7 : quality);
  return s > kMaxSteps ? kMaxSteps : s;
}
inline uint32_t NextSteps(uint32_t steps, uint32_t first, int64_t largestDelta) {
  if (largestDelta >= 256) return steps / 2 < kMinSteps ? kMinSteps : steps / 2;
  if (largestDelta < 16) return steps * 2 > first ? first : steps * 2;
  return steps;
}

inline int64_t ZigZag(uint64_t n) { return (n & 1) ? -int64_t((n + 1) / 2) : int64_t(n / 2); }
inline uint64_t UnZigZag(int64_t v) { return v >= 0 ? uint64_t(v) * 2 : uint64_t(-v) * 2 - 1; }

inline float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Second-order predictor (vectors and rotations).
struct Predict2 {
  float v = 0, p = 0, q = 0;
  float Prediction() const { return Clamp1(v + p + (p - q)); }
  void Explicit(float delta) {
    float pred = Prediction();
    v = pred + delta;
    float oldQ = q;
    q = p;
    p = p + (p - oldQ) + delta;
  }
  void Hold() { p = q = 0; }
};

// First-order predictor (scalars).
struct Predict1 {
  float v = 0, p = 0;
  float Prediction() const { return Clamp1(v + p); }
  void Explicit(float delta) {
    v = Prediction() + delta;
    p = p + delta;
  }
  void Hold() { p = 0; }
};

// A decoded component as stored: clamped to -1..1 (a value that is not a
// number stores 0), times 32767.
inline int16_t Store(float v) {
  if (!(v >= -1.0f)) v = v != v ? 0.0f : -1.0f;
  if (v > 1.0f) v = 1.0f;
  float s = v * 32767.0f;
  return int16_t(s < 0 ? s - 0.5f : s + 0.5f);
}

}  // namespace franimcodec
