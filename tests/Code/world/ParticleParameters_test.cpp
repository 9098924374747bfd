// The "Quasi2D" particle kind's parameter table, as filled before the entry
// function, and its lookup by a name in any letter case.
#include "Code/world/ParticleParameters.h"

#include <gtest/gtest.h>

#include "core/runtime/HashMap.h"

namespace {

struct Expected {
  const char* name;
  uint16_t type;
  uint16_t offset;
};

// The kind's parameters in table order: name (type, offset).
constexpr Expected kQuasi2D[] = {
    {"NumParticles", 0, 0},       {"Lifetime", 1, 4},          {"InitialAge", 1, 8},
    {"MaterialName", 5, 12},      {"UVTopLeft", 2, 80},        {"UVBottomRight", 2, 96},
    {"AnimationFrames", 0, 112},  {"MaxLinearAttractors", 0, 116}, {"AlphaDelayTime", 1, 120},
    {"AlphaInTime", 1, 124},      {"AlphaOutTime", 1, 128},    {"MinSize", 1, 132},
    {"MaxSize", 1, 136},          {"Drag", 1, 140},            {"WobbleSize", 1, 144},
    {"Gravity", 3, 160},          {"StartColour", 4, 176},     {"EndColour", 4, 180},
    {"SpinMax", 1, 184},          {"StartGrowSize", 1, 188},   {"EndGrowSize", 1, 192},
    {"GrowInTime", 1, 196},       {"GrowOutTime", 1, 200},     {"RotSpeed3D", 1, 204},
    {"AnimationSpeed", 1, 208},   {"WindEffectMultiplier", 1, 212}, {"EmitterSize", 3, 224},
    {"EmitterCone", 1, 240},      {"EmitterConeZ", 1, 244},    {"VolumeSize", 1, 248},
    {"InitialSpeedMin", 1, 252},  {"InitialSpeedMax", 1, 256}, {"EmitterPos", 3, 272},
    {"EmitterDir", 3, 288},       {"Trigger", 0, 304},         {"Stopped", 0, 308},
    {"InitialFacingDirection", 3, 320},
};
static_assert(sizeof(kQuasi2D) / sizeof(kQuasi2D[0]) == kQuasi2DParameterCount);

TEST(ParticleQuasi2D, KindRecordIsFilledBeforeMain) {
  const ParticleKindTable& kind = g_particleKindQuasi2D;
  EXPECT_STREQ(kind.name, "Quasi2D");
  EXPECT_EQ(kind.nameHash, NameHashNoCase("quasi2d"));
  ASSERT_EQ(kind.parameterCount, 37u);
  for (uint32_t i = 0; i < kind.parameterCount; ++i) {
    const ParticleParamInfo& p = kind.parameters[i];
    EXPECT_EQ(p.nameHash, NameHashNoCase(kQuasi2D[i].name)) << kQuasi2D[i].name;
    EXPECT_EQ(p.type, kQuasi2D[i].type) << kQuasi2D[i].name;
    EXPECT_EQ(p.offset, kQuasi2D[i].offset) << kQuasi2D[i].name;
  }
}

TEST(ParticleQuasi2D, ParametersAreFoundInAnyLetterCase) {
  struct Case {
    const char* name;
    int index;  // -1: not a parameter
  } cases[] = {
      {"Gravity", 15}, {"gravity", 15}, {"GRAVITY", 15}, {"gRaViTy", 15},
      {"NumParticles", 0}, {"initialfacingdirection", 36}, {"MATERIALNAME", 3},
      {"Gravity ", -1}, {"Grav", -1}, {"", -1},
  };
  for (const Case& c : cases) {
    const ParticleParamInfo* p = ParticleKindFindParameter(g_particleKindQuasi2D, c.name);
    if (c.index < 0) {
      EXPECT_EQ(p, nullptr) << c.name;
    } else {
      EXPECT_EQ(p, &g_particleKindQuasi2D.parameters[c.index]) << c.name;
    }
  }
  EXPECT_EQ(ParticleKindFindParameter(g_particleKindQuasi2D, nullptr), nullptr);
}

}  // namespace
