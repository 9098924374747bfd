// LuaLib's world family from Lua in a sub-game: object creation and its
// errors, the same wrapper for the same object, script-owned helpers freed
// once, assets, and scenery, water and volume bodies read back from their
// managers, including the failure numbers scripts hand back.
#include "Code/QkvLuaLib/LuaLibWorld.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/Game/TrailSystem.h"
#include "Code/lualib/LuaAccelerometers.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaSnowfield.h"
#include "Code/world/RenderStyles.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "Code/world/SpriteData.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/f3dColour.h"
#include "tests/Code/QkvLuaLib/lualib_world_fixture.h"
#include "tests/Code/lualib/level_fixture.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/overlaywriter/SpriteBlock.h"
#include "tools/overlaywriter/VolumeOverlay.h"

namespace {

template <class T>
T* Only(const ObjectList& list) {
  return list.Count() == 1 ? static_cast<T*>(list.First()->object) : nullptr;
}

}  // namespace

class LuaLibWorldTest : public LuaLibWorldFixture {};

TEST_F(LuaLibWorldTest, ADelayedObjectMustBeMirrored) {
  EXPECT_EQ(Run("LuaLib.CreateGameObject3D(5, false, true)"),
            "LuaLib.CreateGameObject3D: can't delay creation message on a non-mirrored object.");
  EXPECT_EQ(Objects()->Objects3D().Count(), 0u) << "nothing is created";
  ASSERT_EQ(Run("o = LuaLib.CreateGameObject3D(5, true, true)"), "");
  auto* object = Only<LuaGameObject3D>(Objects()->Objects3D());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->Mirrored());
  EXPECT_EQ(object->Type(), 5);
  EXPECT_EQ(object->Flags() & kGameObjectCreatePending, kGameObjectCreatePending);
  // Without a third argument nothing is delayed, and types truncate.
  ASSERT_EQ(Run("p = LuaLib.CreateGameObject3D(3.9, false)"), "");
  EXPECT_EQ(Objects()->Objects3D().Count(), 2u);
  auto* second = static_cast<LuaGameObject3D*>(Objects()->Objects3D().First()->next->object);
  EXPECT_EQ(second->Type(), 3);
  EXPECT_FALSE(second->Mirrored());
  EXPECT_EQ(second->Flags() & kGameObjectCreatePending, 0u);
}

TEST_F(LuaLibWorldTest, PushingTheSameObjectTwiceGivesTheSameWrapper) {
  ASSERT_EQ(Run("o = LuaLib.CreateGameObject3D(1, false)"), "");
  auto* object = Only<LuaGameObject3D>(Objects()->Objects3D());
  ASSERT_NE(object, nullptr);
  object->PushTracked(L);
  lua_getglobal(L, "o");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  EXPECT_EQ(LuaGameObject3D::FromLuaValue(L, -1), object);
  lua_pop(L, 2);
}

TEST_F(LuaLibWorldTest, LightingFlagsAndFallbacksNeedTheirConditions) {
  // alpha sets 0x2; SH lighting asked for without a light manager or level
  // sets nothing, and the fallbacks table is ignored with or without it.
  struct Case {
    const char* args;
    uint32_t flags;
  } cases[] = {
      {"1, false", 0},
      {"1, false, false, true", LuaGameObject3D::kLightAlpha},
      {"1, false, false, false, true, {Skin = 'Plain'}", 0},
      {"1, false, false, true, false, {Skin = 'Plain'}", LuaGameObject3D::kLightAlpha},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("o = LuaLib.CreateGameObject3D(") + c.args + ")"), "") << c.args;
    auto* object = static_cast<LuaGameObject3D*>(Objects()->Objects3D().First()->object);
    EXPECT_EQ(object->Lighting().flags, c.flags) << c.args;
    EXPECT_EQ(object->OwnFallbacks(), nullptr) << c.args;
    Objects()->DestroyAll();
  }
}

TEST_F(LuaLibWorldTest, FallbackTablesTakeStringsAndNumbersAndKeepTheFirstValue) {
  // The array part comes first in traversal, so [1] is met before "1".
  ASSERT_EQ(Run("t = {'Moss', 'Bark', [1.5] = 'Leaf', Skin = 'Plain', n = 5, [true] = 'x', k = true, w = {},\n"
                "     ['1'] = 'later'}"),
            "");
  lua_getglobal(L, "t");
  std::unique_ptr<StricmpStringMap> map(LuaLibFallbacksFromTable(L, -1));
  lua_pop(L, 1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(lua_gettop(L), 0);
  struct Entry {
    const char* key;
    const char* value;
  } entries[] = {{"1", "Moss"}, {"2", "Bark"}, {"1.5", "Leaf"}, {"SKIN", "Plain"}, {"n", "5"}};
  EXPECT_EQ(map->Count(), 5u);
  for (const Entry& e : entries) {
    const fString* value = map->Lookup(e.key);
    ASSERT_NE(value, nullptr) << e.key;
    EXPECT_STREQ(value->CStr(), e.value) << e.key;
  }
}

TEST_F(LuaLibWorldTest, BloomModelsAndTrailsAreMadeWithTheirKinds) {
  ASSERT_EQ(Run("b = LuaLib.CreateGameObjectBloomModel(true) c = LuaLib.CreateGameObjectBloomModel()\n"
                "t = LuaLib.CreateTextureTrail2D(4.7, true)"),
            "");
  ASSERT_EQ(Objects()->Blooms().Count(), 2u);
  auto* bloom = static_cast<LuaGameObjectBloomModel*>(Objects()->Blooms().First()->object);
  auto* plain = static_cast<LuaGameObjectBloomModel*>(Objects()->Blooms().First()->next->object);
  EXPECT_EQ(bloom->Type(), 1);
  EXPECT_FALSE(bloom->Mirrored());
  EXPECT_TRUE(bloom->AlphaParameter());
  EXPECT_FALSE(plain->AlphaParameter());
  auto* trail = Only<LuaTextureTrail2D>(Objects()->Trails2D());
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->Type(), 4);
  EXPECT_TRUE(trail->Mirrored());
  EXPECT_EQ(trail->Flags() & kGameObjectCreatePending, 0u);
  lua_getglobal(L, "t");
  EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  lua_pop(L, 1);
}

TEST_F(LuaLibWorldTest, WithoutAFreeTrailTheFakeOneIsGivenAndDestroyIgnoresIt) {
  // The trail system is not running here, so its pool has nothing to lend.
  ASSERT_EQ(Run("f = LuaLib.CreateTextureTrail3D() g = LuaLib.CreateTextureTrail3D()\n"
                "LuaLib.DestroyTextureTrail3D(f) LuaLib.DestroyTextureTrail3D(f) LuaLib.DestroyTextureTrail3D(42)\n"
                "same = rawequal(f, g)"),
            "");
  EXPECT_TRUE(Boolean("same")) << "one shared placeholder";
  lua_getglobal(L, "f");
  EXPECT_TRUE(frLuaIs(L, -1, LuaTextureTrail3D::FakeScriptClass()));
  lua_pop(L, 1);
}

TEST_F(LuaLibWorldTest, ScriptOwnedHelpersAreFreedOnceAndTheirWrappersGoDead) {
  // A second Destroy, or one given the wrong class, is harmless (the
  // sanitizer build catches a second free).
  ASSERT_EQ(Run("a = LuaLib.CreateAccelerometers() s = LuaLib.CreateSnowfield()\n"
                "LuaLib.DestroyAccelerometers(s) LuaLib.DestroySnowfield(a)\n"
                "live = a:GetCycloneWeight() == 0\n"
                "LuaLib.DestroyAccelerometers(a) LuaLib.DestroyAccelerometers(a)\n"
                "LuaLib.DestroySnowfield(s) LuaLib.DestroySnowfield(s)\n"
                "a:Advance(1) s:Advance()"),
            "");
  EXPECT_TRUE(Boolean("live"));
  lua_getglobal(L, "a");
  EXPECT_EQ(AccelerometersClass::To(L, -1), nullptr);
  lua_getglobal(L, "s");
  EXPECT_EQ(SnowfieldClass::To(L, -1), nullptr);
  lua_pop(L, 2);
}

TEST_F(LuaLibWorldTest, AnUnknownSceneryModelGivesTheUnsignedFailureThatNamesNothing) {
  SceneryManager* scenery = World()->Scenery();
  const uint32_t records = scenery->RecordCount(), inUse = scenery->InUseCount();
  ASSERT_EQ(Run("i = LuaLib.CreateSceneryInstance('no_such_model', 'a', 'b', 'c', 'd')"), "");
  EXPECT_EQ(Number("i"), 4294967296.0);
  // The failure number and others out of range reach the manager as indices that name nothing.
  for (const char* index : {"i", "-i", "0/0", "1e30", "-1"}) {
    const std::string n(index);
    ASSERT_EQ(Run("LuaLib.DestroySceneryInstance(" + n + ") LuaLib.SetSceneryInstancePos(" + n +
                  ", fv3(1, 2, 3)) LuaLib.SetSceneryInstanceBreezeTarget(" + n + ", 1)\n"
                  "LuaLib.SetSceneryInstanceGustTarget(" + n + ", 1, 2) LuaLib.SetSceneryInstanceGustTarget(" +
                  n + ", 1)\nLuaLib.SetSceneryInstanceMaterialOverride(" + n +
                  ", 'x') LuaLib.SetSceneryInstanceIdleAnimRate(" + n + ", 2) LuaLib.SetSceneryInstanceOr(" + n +
                  ", 5)\nb = LuaLib.GetSceneryInstanceBreezeTarget(" + n + ")"),
              "")
        << index;
    EXPECT_EQ(Number("b"), 0.0) << index;
  }
  EXPECT_EQ(scenery->RecordCount(), records);
  EXPECT_EQ(scenery->InUseCount(), inUse);
}

TEST_F(LuaLibWorldTest, FrontColoursRepeatTheOneBeforeWhenNotGiven) {
  VolumeBodyManager* volumes = World()->VolumeBodies();
  ASSERT_EQ(Run("id = LuaLib.AddVolumeBody(fv3(0, 0, 0), fv3(4, 2, 1), 'Stone', 'x')"), "");
  const int32_t id = int32_t(Number("id"));
  ASSERT_EQ(volumes->BodyCount(), 1);
  VolumeBody* body = volumes->Find(id);
  ASSERT_EQ(body->id, id);
  const f3dColour v = f3dColour::FromFloatRGBA(0.5f, 0.25f, 1.0f, 1.0f);
  const f3dColour w = f3dColour::FromFloatRGBA(0.0f, 1.0f, 0.0f, 0.5f);
  struct Case {
    const char* args;
    uint32_t top, middle, bottom;
    float band;
  } cases[] = {
      {"fv3(0.5, 0.25, 1), 1", v.argb, v.argb, v.argb, 0.0f},
      {"fv3(0.5, 0.25, 1), 1, fv3(0, 1, 0), 0.5", v.argb, w.argb, w.argb, 0.0f},
      {"fv3(0.5, 0.25, 1), 1, nil, 0, fv3(0, 1, 0), 0.5, 2", v.argb, v.argb, w.argb, 2.0f},
      // a colour given without its alpha has alpha 0
      {"fv3(0.5, 0.25, 1), 1, fv3(0, 1, 0)", v.argb, f3dColour::FromFloatRGBA(0, 1, 0, 0).argb,
       f3dColour::FromFloatRGBA(0, 1, 0, 0).argb, 0.0f},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("LuaLib.SetFrontVertexDiffuse(id, ") + c.args + ")"), "") << c.args;
    EXPECT_EQ(body->frontColours[0].argb, c.top) << c.args;
    EXPECT_EQ(body->frontColours[1].argb, c.middle) << c.args;
    EXPECT_EQ(body->frontColours[2].argb, c.bottom) << c.args;
    EXPECT_EQ(body->bandHeight, c.band) << c.args;
  }
  EXPECT_EQ(v.argb >> 24, 255u);
  ASSERT_EQ(Run("LuaLib.SetTopVertexDiffuse(id, fv3(0, 1, 0), 0.5)"), "");
  EXPECT_EQ(body->topColours[0].argb, w.argb);
  EXPECT_EQ(body->topColours[1].argb, w.argb);
  ASSERT_EQ(Run("LuaLib.ModifyVolumeBody(id, fv3(1, 1, 1), fv3(2, 3, 4)) LuaLib.SetTextureTileSize(id, 8)\n"
                "LuaLib.SetTilingStyle(id, 0.6)"),
            "");
  EXPECT_EQ(body->boxMax.z, 4.0f);
  EXPECT_EQ(body->tileSize, 8.0f);
  EXPECT_EQ(body->tilingStyle, 1) << "rounded";
  ASSERT_EQ(Run("LuaLib.RemoveVolumeBody(4294967296) LuaLib.ModifyVolumeBody(-1e30, fv3(9, 9, 9), fv3(9, 9, 9))"), "");
  EXPECT_EQ(volumes->BodyCount(), 1);
  EXPECT_EQ(body->boxMax.z, 4.0f);
  ASSERT_EQ(Run("LuaLib.RemoveVolumeBody(id)"), "");
  EXPECT_EQ(volumes->BodyCount(), 0);
}

TEST_F(LuaLibWorldTest, WaterBodiesStartWithWavesAndFollowTheirIds) {
  WaterManager* water = World()->Water();
  ASSERT_EQ(Run("id = LuaLib.AddWaterBody(fv3(0, 0, 0), fv3(4, 1, 2), false)"), "");
  ASSERT_EQ(water->BodyCount(), 1);
  WaterRecord* body = water->Find(int32_t(Number("id")));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->wave, 1) << "whatever the argument";
  ASSERT_EQ(Run("LuaLib.ModifyWaterBody(id, fv3(0, 0, 0), fv3(6, 1, 2), false) LuaLib.SetCursedWater(true)"), "");
  EXPECT_EQ(body->boxMax.x, 6.0f);
  EXPECT_EQ(body->wave, 0);
  EXPECT_TRUE(water->Cursed());
  ASSERT_EQ(Run("LuaLib.RemoveWaterBody(id + 1) LuaLib.RemoveWaterBody(1e30)"), "");
  EXPECT_EQ(water->BodyCount(), 1);
  ASSERT_EQ(Run("LuaLib.RemoveWaterBody(id)"), "");
  EXPECT_EQ(water->BodyCount(), 0);
}

// A working folder of its own with the synthetic level, and an overlay manager.
class LuaLibFolderTest : public LuaLibWorldFixture {
 protected:
  void TearDown() override {
    SetCurrentLevel(nullptr);
    m_level.reset();
    m_overlays.reset();
    SetSeasonCategoryMask(kSummerCategoryMask);
    LuaLibWorldFixture::TearDown();
  }
  LevelWorkDir m_dir;
  std::unique_ptr<OverlayManager> m_overlays = std::make_unique<OverlayManager>();
  std::unique_ptr<Level> m_level;
};

TEST_F(LuaLibFolderTest, TheMaskFollowsTheVariantAndTheLevelTheWinterSwitch) {
  // Without a level only the mask changes.
  ASSERT_EQ(Run("LuaLib.SetWinter(true, true)"), "");
  EXPECT_EQ(SeasonCategoryMask(), 0xFFFFFFF4u);
  m_level = std::make_unique<Level>(LevelWorkDir::kLevelName, nullptr, nullptr, nullptr, nullptr);
  SetCurrentLevel(m_level.get());
  struct Case {
    const char* args;
    uint32_t mask;
    bool winter;
  } cases[] = {
      {"true, false", 0xFFFFFF9Fu, true},
      {"false, true", 0xFFFFFFF4u, false},
      {"true, true", 0xFFFFFFF4u, true},
      {"", 0xFFFFFF9Fu, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("LuaLib.SetWinter(") + c.args + ")"), "") << c.args;
    EXPECT_EQ(SeasonCategoryMask(), c.mask) << c.args;
    EXPECT_EQ(m_level->Winter(), c.winter) << c.args;
  }
}

TEST_F(LuaLibFolderTest, AssetsRegisterUnderTheirKindsOnlyWhenLoaded) {
  // One loaded sprite, "leaf": only the sprite kind finds it.
  RegisterSpriteType();
  overlaywriter::SpriteDesc leaf;
  leaf.name = "leaf";
  overlaywriter::SpriteFrameDesc frame;
  frame.hitboxes = {{1.0f, 7.0f, -0.5f, -0.5f, 0.5f, 0.5f}};
  leaf.frames = {frame};
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(overlaywriter::SpriteOverlay({leaf}), "_Win32/sprites", &error)) << error;
  ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "sprites"));
  ASSERT_EQ(Run("m = LuaLib.RegisterModel('leaf', true) a = LuaLib.RegisterModelAnim('leaf')\n"
                "t = LuaLib.RegisterTexture('leaf') s = LuaLib.RegisterSprite('leaf') u = LuaLib.RegisterSprite('stem')\n"
                "again = LuaLib.RegisterSprite('leaf')"),
            "");
  for (const char* g : {"m", "a", "t", "u"}) EXPECT_FALSE(Boolean(g)) << g;
  EXPECT_TRUE(Boolean("s"));
  EXPECT_TRUE(Boolean("again"));
  ScriptAssetRegistry* assets = m_game->Assets();
  EXPECT_EQ(assets->FindIndexByName("leaf", kAssetSprite), 1);
  EXPECT_EQ(assets->FindIndexByName("leaf", kAssetModel), 0);
  EXPECT_EQ(assets->Count(), 1);
  m_overlays.reset();
  UnregisterSpriteType();
}

TEST_F(LuaLibFolderTest, SHLightingNeedsTheSwitchAndALevelHoldingItsVolume) {
  // The synthetic level loads no lighting volume, so with or without the
  // switch no SH flag is set and the fallbacks table is ignored.
  for (uint16_t switches : {uint16_t(LightManager::kGlare), uint16_t(LightManager::kPointLights)}) {
    LightManager lights(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, switches);
    for (bool withLevel : {false, true}) {
      if (withLevel) {
        m_level = std::make_unique<Level>(LevelWorkDir::kLevelName, nullptr, nullptr, nullptr, "G01_Volume");
        ASSERT_EQ(m_level->Irradiance(), nullptr);
      }
      SetCurrentLevel(m_level.get());
      ASSERT_EQ(Run("o = LuaLib.CreateGameObject3D(1, false, false, true, true, {Skin = 'Plain'})"), "");
      auto* object = static_cast<LuaGameObject3D*>(Objects()->Objects3D().First()->object);
      EXPECT_EQ(object->Lighting().flags, uint32_t(LuaGameObject3D::kLightAlpha)) << switches << withLevel;
      EXPECT_EQ(object->OwnFallbacks(), nullptr) << switches << withLevel;
      Objects()->DestroyAll();
      SetCurrentLevel(nullptr);
      m_level.reset();
    }
  }
}

// The synthetic level with its "_Extra" overlay holding the lighting volume
// "vol", and a light manager with the SH switch on, so the level loads it.
class LuaLibLitLevelTest : public LuaLibFolderTest {
 protected:
  void SetUp() override {
    LuaLibFolderTest::SetUp();
    ASSERT_TRUE(RegisterIrradianceVolumeType());
    m_typeUp = true;
    std::string error;
    ASSERT_TRUE(overlaywriter::Write(overlaywriter::IrradianceVolumeOverlay(1),
                                     "_Win32/production/levels/g01_g/g01_ground_extra", &error))
        << error;
    m_lights = std::make_unique<LightManager>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              uint16_t(LightManager::kGlare));
    m_level = std::make_unique<Level>(LevelWorkDir::kLevelName, nullptr, nullptr, nullptr, "vol");
    ASSERT_NE(m_level->Irradiance(), nullptr);
    SetCurrentLevel(m_level.get());
  }
  void TearDown() override {
    Objects()->DestroyAll();
    RenderStyleFallbacks::Objects3D().Clear();
    SetCurrentLevel(nullptr);
    m_level.reset();
    m_lights.reset();
    if (m_typeUp) UnregisterIrradianceVolumeType();
    LuaLibFolderTest::TearDown();
  }
  LuaGameObject3D* Global(const char* name) {
    lua_getglobal(L, name);
    LuaGameObject3D* object = LuaGameObject3D::FromLuaValue(L, -1);
    lua_pop(L, 1);
    return object;
  }
  // The map's pairs in key order, "key->value;" each.
  static std::string Pairs(const StricmpStringMap* map) {
    if (!map) return "none";
    auto* m = const_cast<StricmpStringMap*>(map);  // the map offers no const walk
    std::string out;
    for (auto at = m->begin(); at != m->end(); ++at) out += std::string(at->key.CStr()) + "->" + at->value.CStr() + ";";
    return out;
  }
  std::unique_ptr<LightManager> m_lights;
  bool m_typeUp = false;
};

TEST_F(LuaLibLitLevelTest, SHLightingFlagsTheObjectAndItsTableBecomesItsOwnFallbacks) {
  // The kind's fallback map as a low graphics level leaves it.
  LuaGameObject3D::SetRenderStyleFallback("RefractiveIceBarrier_Winter", "RefractiveIceBarrierFallback");
  ASSERT_EQ(Run("lit = LuaLib.CreateGameObject3D(1, false, false, false, true,\n"
                "  {RefractiveIceBarrierFallback = 'Plain', Skin = 'Moss', [7] = 8})\n"
                "glass = LuaLib.CreateGameObject3D(2, false, false, true, true)\n"
                "empty = LuaLib.CreateGameObject3D(3, false, false, false, true, {})\n"
                "text = LuaLib.CreateGameObject3D(4, false, false, false, true, 'Skin=Moss')\n"
                "unlit = LuaLib.CreateGameObject3D(5, false, false, true, false, {Skin = 'Moss'})"),
            "");
  struct Case {
    const char* global;
    uint32_t flags;
    const char* own;    // the object's own fallback map
    const char* style;  // its render-style map after creation
  } cases[] = {
      // The own map redirects the kind's fallback and adds its own keys.
      {"lit", LuaGameObject3D::kLightSH, "7->8;RefractiveIceBarrierFallback->Plain;Skin->Moss;",
       "7->8;RefractiveIceBarrier_Winter->Plain;RefractiveIceBarrierFallback->Plain;Skin->Moss;"},
      {"glass", LuaGameObject3D::kLightSH | LuaGameObject3D::kLightAlpha, "none", ""},
      // An empty table is still an own map: the kind's map is merged first.
      {"empty", LuaGameObject3D::kLightSH, "", "RefractiveIceBarrier_Winter->RefractiveIceBarrierFallback;"},
      {"text", LuaGameObject3D::kLightSH, "none", ""},
      {"unlit", LuaGameObject3D::kLightAlpha, "none", ""},
  };
  for (const Case& c : cases) {
    LuaGameObject3D* object = Global(c.global);
    ASSERT_NE(object, nullptr) << c.global;
    EXPECT_EQ(object->Lighting().flags, c.flags) << c.global;
    EXPECT_EQ(Pairs(object->OwnFallbacks()), c.own) << c.global;
    EXPECT_EQ(Pairs(&object->RenderStyle()), c.style) << c.global;
  }
}
