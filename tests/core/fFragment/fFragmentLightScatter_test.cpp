// Light scatter and fog: the eight globals as the material shaders read them.
#include "core/fFragment/fFragmentLightScatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/f3dx/f3dxEffect.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using Scatter = PostLayer;

std::vector<float> Read(fFragmentLightScatter& scatter, f3dxEffect* globals, uint32_t i, uint32_t n) {
  std::vector<float> out(n, -1.0f);
  const uint8_t* data = EffectParameterData(globals, scatter.Global(i));
  if (data) std::memcpy(out.data(), data, n * sizeof(float));
  return out;
}

TEST_F(Scatter, FindsEveryGlobalAndWritesTheDefaults) {
  f3dxEffect* globals = layer->GlobalsEffect();
  ASSERT_NE(globals, nullptr);
  fFragmentLightScatter scatter(globals);
  for (uint32_t i = 0; i < kScatterGlobalCount; ++i) ASSERT_NE(scatter.Global(i), nullptr) << i;
  scatter.Apply();
  const float b = 0.0008f, c = 0.0001f;
  EXPECT_EQ(Read(scatter, globals, kScatterData0, 4), (std::vector<float>{b, c, b + c, 1.0f / (b + c)}));
  EXPECT_EQ(Read(scatter, globals, kScatterData1, 4), (std::vector<float>{36.0f, 26.0f, -10.0f, 3.0f}));
  EXPECT_EQ(Read(scatter, globals, kScatterData2, 2), (std::vector<float>{1.0f, -0.0f}));
  const float s = 1.0f / std::sqrt(3.0f);
  const std::vector<float> sun = Read(scatter, globals, kScatterSun, 3);
  for (float v : sun) EXPECT_NEAR(v, s, 1e-6f);
  // Colours are clamped to 0..1; the fog colour stays on its 0..255 scale.
  EXPECT_EQ(Read(scatter, globals, kScatterOutColour, 3), (std::vector<float>{0.7f, 1.0f, 1.0f}));
  scatter.inScatterColour = {1.5f, -0.5f, 0.25f, 1.0f};
  scatter.Apply();
  EXPECT_EQ(Read(scatter, globals, kScatterInColour, 3), (std::vector<float>{1.0f, 0.0f, 0.25f}));
  EXPECT_EQ(Read(scatter, globals, kFogColour, 3), (std::vector<float>{255.0f, 255.0f, 255.0f}));
}

TEST_F(Scatter, EdgeValues) {
  f3dxEffect* globals = layer->GlobalsEffect();
  ASSERT_NE(globals, nullptr);
  fFragmentLightScatter scatter(globals);
  scatter.b = 0.0f;
  scatter.c = -3.0f;
  scatter.e = -1.0f;
  scatter.o = 2.0f;
  scatter.m = 3.0f;
  scatter.sunDirection = {0.0f, 0.0f, 0.0f, 0.0f};
  scatter.fog.nearDistance = 10.0f;
  scatter.fog.farDistance = 20.0f;
  scatter.Apply();
  EXPECT_EQ(Read(scatter, globals, kScatterData0, 4), (std::vector<float>{0.000001f, 0.000001f, 0.000002f, 500000.0f}));
  EXPECT_EQ(Read(scatter, globals, kScatterData1, 4)[3], 0.0f);
  EXPECT_EQ(Read(scatter, globals, kScatterData2, 2), (std::vector<float>{3.0f, -6.0f}));
  EXPECT_EQ(Read(scatter, globals, kScatterSun, 3), (std::vector<float>{0.0f, 0.0f, 1.0f}));
  // Fog off sends the fixed distances whatever the record holds.
  EXPECT_EQ(Read(scatter, globals, kFogData0, 2), (std::vector<float>{2000.0f, 4000.0f}));

  fFragmentFogSettings fog;
  fog.colour[0] = 12.0f;
  fog.nearDistance = 100.0f;
  fog.farDistance = 300.0f;
  fog.enabled = 1;
  scatter.fog.Assign(fog);
  scatter.Apply();
  EXPECT_EQ(Read(scatter, globals, kFogData0, 2), (std::vector<float>{100.0f, 300.0f}));
  EXPECT_EQ(Read(scatter, globals, kFogColour, 1)[0], 12.0f);
}

TEST_F(Scatter, HoldsAReferenceAndToleratesNoEffect) {
  f3dxEffect* globals = layer->GlobalsEffect();
  ASSERT_NE(globals, nullptr);
  const uint32_t before = globals->References();
  {
    fFragmentLightScatter scatter(globals);
    EXPECT_EQ(globals->References(), before + 1);
  }
  EXPECT_EQ(globals->References(), before);
  fFragmentLightScatter bare(nullptr);
  bare.Apply();
  EXPECT_EQ(bare.Global(kScatterData0), nullptr);
}

}  // namespace
