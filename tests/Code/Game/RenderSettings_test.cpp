// Render settings records: the two default columns and the setters' rules.
#include "Code/Game/RenderSettings.h"

#include <gtest/gtest.h>

#include "core/runtime/f3dColour.h"

namespace {

TEST(RenderSettings, FogDefaultsAndSet) {
  FogSettings with(true), without(false);
  EXPECT_EQ(with.on, 1);
  EXPECT_EQ(with.colour, f3dColour::FromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f).argb);
  EXPECT_FLOAT_EQ(with.value2, 0.85f);
  EXPECT_FLOAT_EQ(with.start, 0.2f);
  EXPECT_EQ(with.mode, 3);
  EXPECT_EQ(without.on, 0);
  EXPECT_FLOAT_EQ(without.value2, 0.99f);
  EXPECT_FLOAT_EQ(without.end, 0.0f);
  EXPECT_EQ(without.mode, 0);

  struct Case {
    float start, end, expectedEnd;
  } cases[] = {{5.0f, -1.0f, 5.0f}, {5.0f, 0.0f, 0.0f}, {5.0f, 9.0f, 9.0f}, {2.0f, -0.5f, 2.0f}};
  for (const Case& c : cases) {
    FogSettings fog;
    fog.Set(0xFF102030u, 0.1f, 0.2f, c.start, c.end, 0.5f, 0.6f, 2);
    EXPECT_EQ(fog.on, 1);
    EXPECT_FLOAT_EQ(fog.start, c.start);
    EXPECT_FLOAT_EQ(fog.end, c.expectedEnd) << c.end;
    EXPECT_EQ(fog.colour, 0xFF102030u);
    EXPECT_EQ(fog.mode, 2);
  }
}

TEST(RenderSettings, BloomDefaultsAndFloat4Flag) {
  BloomSettings plain, flagged(true);
  EXPECT_EQ(plain.on, 0);
  EXPECT_FLOAT_EQ(plain.float1, 1.0f);
  EXPECT_FLOAT_EQ(plain.float2, 0.0f);
  EXPECT_FLOAT_EQ(flagged.float1, 0.45f);
  EXPECT_FLOAT_EQ(flagged.float2, 0.2f);
  EXPECT_EQ(plain.int1, 3);
  EXPECT_EQ(plain.int3, 4);
  EXPECT_FLOAT_EQ(plain.floats6to15[1], 1.75f);
  EXPECT_FLOAT_EQ(plain.floats6to15[9], 0.2f);

  const float rest[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    float float4;
    uint8_t set;
  } cases[] = {{-1.0f, 0}, {0.0f, 1}, {0.5f, 1}, {-0.01f, 0}};
  for (const Case& c : cases) {
    BloomSettings bloom;
    bloom.Set(0.45f, 0.2f, 1.99f, c.float4, -1.0f, true, 0x80FF0000u, 3, 5, 6, rest);
    EXPECT_EQ(bloom.on, 1);
    EXPECT_EQ(bloom.float4Set, c.set) << c.float4;
    EXPECT_EQ(bloom.hasColour, 1);
    EXPECT_EQ(bloom.colour, 0x80FF0000u);
    EXPECT_EQ(bloom.int2, 5);
    EXPECT_FLOAT_EQ(bloom.floats6to15[9], 10.0f);
  }
  BloomSettings noColour;
  noColour.Set(0.45f, 0.2f, 1.99f, 0.0f, 0.0f, false, 0x12345678u, 3, 3, 4, rest);
  EXPECT_EQ(noColour.hasColour, 0);
  EXPECT_EQ(noColour.colour, 0u);
}

TEST(RenderSettings, WaterFogAlwaysOnAndDofSet) {
  WaterFogSettings water = {};
  water.Set(false, 231, 255, 0xFF0F1E1Eu);
  EXPECT_EQ(water.on, 1);
  EXPECT_EQ(water.value1, 231);
  EXPECT_EQ(water.value2, 255);
  EXPECT_EQ(water.colour, 0xFF0F1E1Eu);

  DOFSettings dof(true);
  EXPECT_EQ(dof.on, 1);
  EXPECT_EQ(dof.flag2, 1);
  EXPECT_FLOAT_EQ(dof.nearStart, 24.0f);
  EXPECT_EQ(dof.int1, 80);
  EXPECT_FLOAT_EQ(dof.value7, 800.0f);
  const int32_t int3 = 7;
  dof.Set(false, false, 1.0f, 2.0f, 3, 4, 5.0f, 6.0f, 7.0f, int3);
  EXPECT_EQ(dof.on, 0);
  EXPECT_EQ(dof.flag2, 0);
  EXPECT_FLOAT_EQ(dof.farStart, 2.0f);
  EXPECT_EQ(dof.int2, 4);
  EXPECT_FLOAT_EQ(dof.value6, 6.0f);
  EXPECT_EQ(dof.int3, 7);
}

TEST(RenderSettings, ExtendedRecordStartsWithItsKnownValues) {
  const ExtendedSettings record;
  const float first[] = {0, 45.0f, 0.22f, 3.2f, 4.0f, 3.2f, 4.0f, 0.04f, 0.95f, 0, 0.85f, 0.95f, 0.03f, 1.0f, 0.6f};
  const float last[] = {10.0f, 30.0f, 80.0f, 260.0f, 0.05f, 6.0f, 0.03f, 3.1f, 0.14f, 2.6f, 0.24f, 2.6f, 4.0f, -1.0f};
  for (uint32_t i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(record.values[i], first[i]) << i;
  for (uint32_t i = 0; i < 14; ++i) EXPECT_FLOAT_EQ(record.values[109 - 14 + i], last[i]) << i;
  for (uint32_t i = 15; i < 109 - 14; ++i) EXPECT_EQ(record.values[i], 0.0f) << i;
}

}  // namespace
