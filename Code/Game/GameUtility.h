// Free helpers of the game framework that other subsystems call: the game's
// one random-number generator (a minimal-standard Lehmer generator whose
// state word is kept XOR-masked and starts at 1, so every run draws the same
// sequence), a signed 2D angle, a "key=value|key=value" parser, and the
// world's visibility lookup, which this system does not keep.
#pragma once
#include <cstdint>

#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fString.h"

// 1 .. 2^31 - 2; advances the generator.
int32_t NextRandomInt();
// [0, 1): the low 23 bits of the next state over 2^23.
float NextRandomFloat();
// Tests only: the masked state word, and setting it.
uint32_t RandomStateWord();
void SetRandomStateWord(uint32_t word);

// Radians in [-pi, pi] turning a to b; 0 when either vector has no length.
float SignedAngle2D(float ax, float ay, float bx, float by);

// Each "|" piece holding "=" is split at its first "=" into map[key] = value.
void ParseKeyValueList(const fString& text, StricmpStringMap& map);

struct VisibilityMap {
  // No visibility data exists in this system: always "no information".
  static uint16_t Lookup(uint32_t) { return 0xFFFF; }
};
