// LuaLib's display family from Lua in a sub-game: the settings records as
// the sub-game hands them to the renderer (defaults and their order), the
// lighting block per light, the projected shadow's packed colour, the time
// factors, and calls without a sub-game doing nothing.
#include "Code/QkvLuaLib/LuaLibDisplay.h"

#include "Code/Game/QuendrickApp.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/Screen.h"
#include "Code/lualib/LuaBinding.h"
#include "core/runtime/f3dColour.h"
#include "tests/Code/QkvLuaLib/lualib_game_fixture.h"

namespace {

uint32_t Grey(float level) { return f3dColour::FromFloatRGBA(level, level, level, 1.0f).argb; }

class LuaLibDisplayTest : public LuaLibGameFixture {
 protected:
  void SetUp() override {
    StartGame();
    ASSERT_EQ(Run("for name, f in pairs(LuaLib) do _G[name] = f end"), "");
  }
};

TEST_F(LuaLibDisplayTest, BloomDefaultsReachTheSettingsInTheirOrder) {
  BloomSettings bloom;
  EXPECT_FALSE(m_game->GetBloomOverride(&bloom));
  ASSERT_EQ(Run("SetBloomOverride(true)"), "");
  ASSERT_TRUE(m_game->GetBloomOverride(&bloom));
  EXPECT_FLOAT_EQ(bloom.float1, 0.45f);
  EXPECT_FLOAT_EQ(bloom.float2, 0.2f);
  EXPECT_FLOAT_EQ(bloom.float3, 1.99f);
  EXPECT_FLOAT_EQ(bloom.float4, -1.0f);
  EXPECT_FLOAT_EQ(bloom.float5, -1.0f);
  EXPECT_EQ(bloom.float4Set, 0);
  EXPECT_EQ(bloom.hasColour, 0);
  EXPECT_EQ(bloom.int1, 3);
  EXPECT_EQ(bloom.int2, 3);
  EXPECT_EQ(bloom.int3, 4);

  ASSERT_EQ(Run("SetBloomOverride(true, true, 1, 2, 5, 6, 7, 8, 9, 10, colour.new(1, 0, 0))"), "");
  ASSERT_TRUE(m_game->GetBloomOverride(&bloom));
  EXPECT_EQ((std::vector<float>{bloom.float1, bloom.float2, bloom.float3, bloom.float4, bloom.float5}),
            (std::vector<float>{1, 2, 10, 6, 7}));
  EXPECT_EQ((std::vector<int32_t>{bloom.int1, bloom.int2, bloom.int3}), (std::vector<int32_t>{5, 8, 9}));
  EXPECT_EQ(bloom.hasColour, 1);
  EXPECT_EQ(bloom.colour, f3dColour::FromFloatRGBA(1, 0, 0, 1).argb);

  // Switched on with the record of a switched-off bloom.
  ASSERT_EQ(Run("SetBloomOverride(true, false)"), "");
  ASSERT_TRUE(m_game->GetBloomOverride(&bloom));
  const BloomSettings off(false);
  EXPECT_EQ(bloom.on, off.on);
  EXPECT_FLOAT_EQ(bloom.float1, off.float1);
  EXPECT_FLOAT_EQ(bloom.float3, off.float3);
  EXPECT_EQ(bloom.hasColour, 0);
  ASSERT_EQ(Run("SetBloomOverride(false)"), "");
  EXPECT_FALSE(m_game->GetBloomOverride(&bloom));
}

TEST_F(LuaLibDisplayTest, FogWaterFogAndDepthOfField) {
  FogSettings fog;
  ASSERT_EQ(Run("SetFogOverride(true, true, colour.new(0, 1, 0), 0.1, 0.5, 0.2, -1)"), "");
  ASSERT_TRUE(m_game->GetFogOverride(&fog));
  EXPECT_EQ(fog.colour, f3dColour::FromFloatRGBA(0, 1, 0, 1).argb);
  EXPECT_FLOAT_EQ(fog.value1, 0.1f);
  EXPECT_FLOAT_EQ(fog.value2, 0.5f);
  EXPECT_FLOAT_EQ(fog.start, 0.2f);
  EXPECT_FLOAT_EQ(fog.end, 0.2f);  // a negative end copies the start
  EXPECT_FLOAT_EQ(fog.value5, 1.0f);
  EXPECT_EQ(fog.mode, 3);
  ASSERT_EQ(Run("SetFogOverride(true)"), "");
  ASSERT_TRUE(m_game->GetFogOverride(&fog));
  EXPECT_EQ(fog.colour, Grey(0.5f));
  EXPECT_FLOAT_EQ(fog.value1, 0.01f);
  EXPECT_FLOAT_EQ(fog.value2, 0.85f);

  WaterFogSettings water;
  ASSERT_EQ(Run("SetWaterFogOverride(true)"), "");
  ASSERT_TRUE(m_game->GetWaterFogOverride(&water));
  EXPECT_EQ(water.on, 1);
  EXPECT_EQ(water.value1, 231);
  EXPECT_EQ(water.value2, 255);
  EXPECT_EQ(water.colour, f3dColour::FromFloatRGBA(0.059f, 0.117f, 0.117f, 1.0f).argb);
  ASSERT_EQ(Run("SetWaterFogOverride(false, true, 1, 2)"), "");
  EXPECT_FALSE(m_game->GetWaterFogOverride(&water));

  DOFSettings dof;
  ASSERT_EQ(Run("SetDOFOverride(true, true)"), "");
  ASSERT_TRUE(m_game->GetDOFOverride(&dof));
  EXPECT_EQ(dof.on, 1);
  EXPECT_FLOAT_EQ(dof.nearStart, 24.0f);
  EXPECT_EQ(dof.int1, 128);
  EXPECT_EQ(dof.int2, 0);
  EXPECT_FLOAT_EQ(dof.value7, 800.0f);
  ASSERT_EQ(Run("SetDOFOverride(true, false, 1, 2, 3)"), "");  // the off record, numbers unread
  ASSERT_TRUE(m_game->GetDOFOverride(&dof));
  EXPECT_EQ(dof.on, 0);
  EXPECT_EQ(dof.int1, DOFSettings(false).int1);
}

TEST_F(LuaLibDisplayTest, LightingWritesOnlyTheNamedLight) {
  const LuaSubgame::LightingBlock before = m_game->Lighting();
  auto same = [&](int32_t light) {
    const LuaSubgame::LightingBlock& now = m_game->Lighting();
    bool equal = now.directions[light].x == before.directions[light].x &&
                 now.directions[light].y == before.directions[light].y &&
                 now.directions[light].z == before.directions[light].z;
    for (int c = 0; c < 3; ++c) equal = equal && now.colours[c][light].argb == before.colours[c][light].argb;
    return equal;
  };
  // Unknown modes and light indices outside 0..3 change nothing.
  ASSERT_EQ(Run("SetLighting(7); SetLighting(0); SetLighting(4, fv3(1, 2, 3), nil, nil, nil, 9)\n"
                "SetLighting(4, fv3(1, 2, 3), nil, nil, nil, -1)"),
            "");
  EXPECT_EQ(m_game->Lighting().type, before.type);
  for (int32_t light = 0; light < 4; ++light) EXPECT_TRUE(same(light)) << light;

  ASSERT_EQ(Run("SetLighting(4, fv3(1, 2, 3), nil, nil, nil, 2)"), "");
  const LuaSubgame::LightingBlock& after = m_game->Lighting();
  EXPECT_EQ(after.type, 4);
  EXPECT_EQ(after.directions[2].x, 1.0f);
  EXPECT_EQ(after.directions[2].y, 2.0f);
  EXPECT_EQ(after.directions[2].z, 3.0f);
  EXPECT_EQ(after.colours[0][2].argb, Grey(0.1f));
  EXPECT_EQ(after.colours[1][2].argb, Grey(0.4f));
  EXPECT_EQ(after.colours[2][2].argb, Grey(0.5f));
  for (int32_t light : {0, 1, 3}) EXPECT_TRUE(same(light)) << light;

  ASSERT_EQ(Run("SetLighting(3, colour.new(1, 0, 0), 'not a colour')"), "");
  EXPECT_EQ(after.type, 3);
  EXPECT_EQ(after.colours[0][0].argb, f3dColour::FromFloatRGBA(1, 0, 0, 1).argb);
  EXPECT_EQ(after.colours[1][0].argb, Grey(0.4f));
  EXPECT_EQ(after.colours[2][0].argb, Grey(0.5f));
  ASSERT_EQ(Run("SetLighting(2)"), "");
  EXPECT_EQ(after.type, 2);
}

TEST_F(LuaLibDisplayTest, ProjectedShadowSplitScreenAndTimeFactors) {
  ASSERT_EQ(Run("SetProjectedShadowColour(fv3(255, 128, 0), 300)"), "");
  EXPECT_EQ(m_game->ShadowColour(), 0x2CFF8000u);
  ASSERT_EQ(Run("SetProjectedShadowColour(fv3(-1, 256.9, 1e300), 0/0)"), "");
  EXPECT_EQ(m_game->ShadowColour(), 0x00FF00FFu);
  ASSERT_EQ(Run("SetProjectedShadowFadeDistScalar(2.5)"), "");
  EXPECT_FLOAT_EQ(m_game->ShadowFadeScalar(), 2.5f);
  ASSERT_EQ(Run("SetProjectedShadowDir(true, fv3(0, 3, 4))"), "");
  EXPECT_TRUE(m_game->ShadowDirectionSet());
  EXPECT_FLOAT_EQ(m_game->ShadowDirection().y, 0.6f);
  EXPECT_FLOAT_EQ(m_game->ShadowDirection().z, 0.8f);
  ASSERT_EQ(Run("SetProjectedShadowDir(false)"), "");  // the zero vector, normalised to (0, 0, 1)
  EXPECT_FALSE(m_game->ShadowDirectionSet());
  EXPECT_FLOAT_EQ(m_game->ShadowDirection().z, 1.0f);

  ASSERT_EQ(Run("SetSplitScreenMode(3)"), "");
  EXPECT_EQ(m_game->SplitScreenMode(), 3);
  ASSERT_EQ(Run("SetSplitScreenMode('x')"), "");
  EXPECT_EQ(m_game->SplitScreenMode(), 0);
  EXPECT_EQ(m_game->PlayerCount(), 1);
  // The player count: 1 to 4 is taken, anything else keeps the count.
  const struct {
    const char* call;
    int32_t mode, count;
  } splits[] = {{"SetSplitScreenMode(7, 2)", 7, 2}, {"SetSplitScreenMode(5)", 5, 2},
                {"SetSplitScreenMode(2, 0)", 2, 2}, {"SetSplitScreenMode(2, 5)", 2, 2},
                {"SetSplitScreenMode(1, 'x')", 1, 2}, {"SetSplitScreenMode(1, 4)", 1, 4},
                {"SetSplitScreenMode(7, 1)", 7, 1}};
  for (const auto& c : splits) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(m_game->SplitScreenMode(), c.mode) << c.call;
    EXPECT_EQ(m_game->PlayerCount(), c.count) << c.call;
  }

  const struct {
    const char* call;
    float world, script;
  } cases[] = {{"SetTimeFactor(0.5)", 0.5f, 0.5f}, {"SetTimeFactor(0.5, -1)", 0.5f, 0.5f},
               {"SetTimeFactor(0.5, 1)", 0.5f, 1.0f}};
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_FLOAT_EQ(m_game->WorldTimeFactor(), c.world) << c.call;
    EXPECT_FLOAT_EQ(m_game->ScriptTimeFactor(), c.script) << c.call;
  }
}

TEST_F(LuaLibDisplayTest, QueriesAndPhotoMode) {
  g_renderQualityLevel = 5;
  // Without an application the screen keeps its 640 x 480 and the high-resolution GUI is off.
  ASSERT_NE(CreateScreen(), nullptr);
  const std::string result = Run(
      "q = GetRenderQualityLevel(); m = GetMagicScreenWorldFactor(3); hr = UseHighResGui()\n"
      "r = GetScreenResolution(); OverrideEnvMap('a', 'b')\n"
      "assert(q == 5 and m == 3 and hr == false, 'answers')");
  DestroyScreen();
  g_renderQualityLevel = 0;
  ASSERT_EQ(result, "");
  lua_getglobal(L, "r");
  const Vec4 size = frLuaReadVector(L, -1);
  lua_pop(L, 1);
  EXPECT_EQ(size.x, 640.0f);
  EXPECT_EQ(size.y, 480.0f);
  ASSERT_EQ(Run("EnablePhotoMode(true)"), "");
  EXPECT_EQ(g_photoMode, 1);
  ASSERT_EQ(Run("EnablePhotoMode(false)"), "");
  EXPECT_EQ(g_photoMode, 0);
  // Without a light manager these do nothing.
  EXPECT_EQ(Run("SetSHLightingData(1); UpdateFireLight(true, fv3(1, 2, 3)); LuaLevelUnloaded()"), "");
}

TEST_F(LuaLibDisplayTest, WithoutASubGameNothingHappens) {
  m_game.reset();
  EXPECT_EQ(Run("SetBloomOverride(true); SetFogOverride(true); SetWaterFogOverride(true); SetDOFOverride(true)\n"
                "SetLighting(4, fv3(1, 2, 3)); SetProjectedShadowDir(true, fv3(1, 0, 0))\n"
                "SetProjectedShadowColour(fv3(1, 2, 3), 4); SetProjectedShadowFadeDistScalar(1)\n"
                "SetSplitScreenMode(2); SetTimeFactor(2)"),
            "");
}

}  // namespace
