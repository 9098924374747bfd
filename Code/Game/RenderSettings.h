// Per-sub-game render settings that scripts hand to the renderer (bloom,
// fog, water fog, depth of field, the extended block) and the one
// graphics-quality record kept with the options. Values the renderer alone
// gives a meaning are named by position.
#pragma once
#include <cstdint>

struct BloomSettings {
  explicit BloomSettings(bool flag = false);
  // Arguments 1..9 in the script's order: floats 1..3, float 4 (0 or more
  // marks it set), float 5, colour (when hasColour), ints 1..3, then floats 6..15.
  void Set(float float1, float float2, float float3, float float4, float float5, bool hasColour, uint32_t colour,
           int32_t int1, int32_t int2, int32_t int3, const float* floats6to15);

  uint8_t on;
  float float1;
  float float2;
  // Drives the glare node's full brightness, the limit of the glared image:
  // a record no script filled keeps the node's own 2.0, since 0 would clamp
  // the whole frame to black.
  float float3 = 2.0f;
  int32_t int1 = 3;
  uint8_t hasColour = 0;
  uint32_t colour = 0;  // A8R8G8B8
  float float4 = 0.0f;
  float float5 = 1.0f;
  uint8_t float4Set = 0;
  int32_t int2 = 3;
  int32_t int3 = 4;
  uint8_t flagA = 0, flagB = 0;
  int32_t wordA = 0, wordB = 0;
  float floats6to15[10] = {1.0f, 1.75f, 0.8f, 0.0f, 0.9f, 0.0f, 1.0f, 0.05f, 0.9f, 0.2f};
  uint8_t lastFlag = 0;
};

struct FogSettings {
  explicit FogSettings(bool flag = false);
  // A negative end is replaced by start.
  void Set(uint32_t colour, float value1, float value2, float start, float end, float value5, float value6,
           int32_t mode);

  uint8_t on;
  uint32_t colour;  // A8R8G8B8
  float value1;
  float value2;
  float start;
  float end;
  float value5;
  float value6;
  int32_t mode;
};

// No constructor: the owner fills it with Set.
struct WaterFogSettings {
  // The flag is accepted for the callers' sake: water fog is always switched on.
  void Set(bool flag, int32_t value1, int32_t value2, uint32_t colour);

  uint8_t on;
  int32_t value1;
  int32_t value2;
  uint32_t colour;  // A8R8G8B8
};

struct DOFSettings {
  explicit DOFSettings(bool on = false) : on(on) {}
  void Set(bool on, bool flag2, float nearStart, float farStart, int32_t int1, int32_t int2, float value5,
           float value6, float value7, const int32_t& int3);

  uint8_t on;
  uint8_t flag2 = 1;
  float nearStart = 24.0f;
  float farStart = 32.0f;
  int32_t int1 = 80;
  int32_t int2 = 32;
  float value5 = 200.0f;
  float value6 = 0.2f;
  float value7 = 800.0f;
  int32_t int3 = 1;
};

// 109 values the sub-game hands out as they are; only the first 15 and the
// last 14 have known starting values, the ones between start at 0.
struct ExtendedSettings {
  static constexpr uint32_t kCount = 109;
  static const float kFirst[15];
  static const float kLast[14];
  ExtendedSettings();
  float values[kCount];
};

struct GraphicsQuality {
  int32_t kind = 0;
  int32_t currentLevel = 0;
  int32_t reserved1 = 0;
  int32_t requestedLevel = -1;  // -1: none
  int32_t minimumLevel = 0;
  int32_t maximumLevel = 3;
  int32_t reserved2 = 0;

  // Settles the requested level, clamps it into [minimum, maximum], makes it
  // current and keeps it in options.txt under "GraphicalQuality".
  void Apply(bool initialise, bool useStored);
};

// Created on first use and never freed.
GraphicsQuality* GetGraphicsQuality();
