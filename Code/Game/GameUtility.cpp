// The game's random generator, 2D angle and key-value parser (see the header).
// The generator steps by Schrage's method so 48271 * s never overflows.
#include "Code/Game/GameUtility.h"

#include <cmath>

namespace {

constexpr uint32_t kRandomMask = 123459876;  // 0x075BD924
constexpr int32_t kModulus = 2147483647;     // 2^31 - 1
constexpr int32_t kMultiplier = 48271, kQuotient = 44488, kRemainder = 3399;

uint32_t g_randomWord = 1;

int32_t StepRandom() {
  int32_t s = int32_t(g_randomWord ^ kRandomMask);
  s = kMultiplier * (s % kQuotient) - kRemainder * (s / kQuotient);
  if (s < 0) s += kModulus;
  g_randomWord = uint32_t(s) ^ kRandomMask;
  return s;
}

}  // namespace

int32_t NextRandomInt() { return StepRandom(); }

float NextRandomFloat() { return float(StepRandom() & 0x7FFFFF) * (1.0f / 8388608.0f); }

uint32_t RandomStateWord() { return g_randomWord; }
void SetRandomStateWord(uint32_t word) { g_randomWord = word; }

float SignedAngle2D(float ax, float ay, float bx, float by) {
  const float lengths = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
  if (!(lengths > 0.0f)) return 0.0f;  // a zero vector has no direction
  float c = (ax * bx + ay * by) / lengths;
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  const float angle = std::acos(c);
  return ax * by - ay * bx < 0.0f ? -angle : angle;
}

void ParseKeyValueList(const fString& text, StricmpStringMap& map) {
  const char* p = text.CStr();
  const uint32_t length = text.Length();
  uint32_t start = 0;
  while (length > 0 && start <= length) {
    uint32_t end = start;
    while (end < length && p[end] != '|') ++end;
    for (uint32_t eq = start; eq < end; ++eq)
      if (p[eq] == '=') {
        if (fString* value = map.FindOrInsertByString(fString(p + start, eq - start)))
          *value = fString(p + eq + 1, end - eq - 1);
        break;
      }
    start = end + 1;
  }
}
