// LuaLib's table: one registration however often it is required, the
// constants, and exactly the names of the built families, each one of the
// game's 339 LuaLib names and each a function; the constant answers.
#include "Code/QkvLuaLib/QkvLuaLib.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Code/QkvLuaLib/LuaLibFamilies.h"
#include "Code/lualib/LuaPreload.h"
#include "tests/Code/lualib/ScriptClassFixture.h"

namespace {

// Every LuaLib name the game's scripts may call, by family.
const char* const kAllNames[] = {
    // input
    "GetMouseWheel", "AxisLeftXValue", "AxisLeftYValue", "AxisRightXValue", "AxisRightYValue",
    "IsCrossPressed", "IsCrossDown", "IsSquarePressed", "IsSquareDown", "IsCirclePressed", "IsCircleDown",
    "IsTrianglePressed", "IsTriangleDown", "IsR1Pressed", "IsR1Down", "IsR2Pressed", "IsR2Down", "IsR3Pressed",
    "IsR3Down", "IsL1Pressed", "IsL1Down", "IsL2Pressed", "IsL2Down", "IsL3Pressed", "IsL3Down", "IsDdownPressed",
    "IsDdownDown", "IsDupPressed", "IsDupDown", "IsDleftPressed", "IsDleftDown", "IsDrightPressed", "IsDrightDown",
    "IsConfirmPressed", "IsConfirmDown", "IsCancelPressed", "IsCancelDown", "IsNotCancelPressed", "IsNotCancelDown",
    "IsMouseLPressed", "IsMouseLDown", "IsMouseRPressed", "IsMouseRDown", "IsSelectPressed", "IsSelectDown",
    "IsStartPressed", "IsStartDown", "IsMouseMPressed", "IsMouseMDown", "IsMisc1Pressed", "IsMisc1Down",
    "IsMisc2Pressed", "IsMisc2Down", "IsMisc3Pressed", "IsMisc3Down", "IsMisc4Pressed", "IsMisc4Down",
    "IsKeyShiftPressed", "IsKeyShiftDown", "IsKeyCtrlPressed", "IsKeyCtrlDown", "IsKeyAltPressed", "IsKeyAltDown",
    "IsKeySpacePressed", "IsKeySpaceDown", "IsKeyEnterPressed", "IsKeyEnterDown", "IsKeyAPressed", "IsKeyADown",
    "IsKeyBPressed", "IsKeyBDown", "IsKeyCPressed", "IsKeyCDown", "IsKeyDPressed", "IsKeyDDown", "IsKeyEPressed",
    "IsKeyEDown", "IsKeyFPressed", "IsKeyFDown", "IsKeyGPressed", "IsKeyGDown", "IsKeyHPressed", "IsKeyHDown",
    "IsKeyIPressed", "IsKeyIDown", "IsKeyJPressed", "IsKeyJDown", "IsKeyKPressed", "IsKeyKDown", "IsKeyLPressed",
    "IsKeyLDown", "IsKeyMPressed", "IsKeyMDown", "IsKeyNPressed", "IsKeyNDown", "IsKeyOPressed", "IsKeyODown",
    "IsKeyPPressed", "IsKeyPDown", "IsKeyQPressed", "IsKeyQDown", "IsKeyRPressed", "IsKeyRDown", "IsKeySPressed",
    "IsKeySDown", "IsKeyTPressed", "IsKeyTDown", "IsKeyUPressed", "IsKeyUDown", "IsKeyVPressed", "IsKeyVDown",
    "IsKeyWPressed", "IsKeyWDown", "IsKeyXPressed", "IsKeyXDown", "IsKeyYPressed", "IsKeyYDown", "IsKeyZPressed",
    "IsKeyZDown", "IsKeyTabPressed", "IsKeyTabDown", "IsKey1Pressed", "IsKey1Down", "IsKey2Pressed", "IsKey2Down",
    "IsKey3Pressed", "IsKey3Down", "IsKey4Pressed", "IsKey4Down", "IsKey5Pressed", "IsKey5Down", "IsKey6Pressed",
    "IsKey6Down", "IsKey7Pressed", "IsKey7Down", "IsKey8Pressed", "IsKey8Down", "IsKey9Pressed", "IsKey9Down",
    "IsKey0Pressed", "IsKey0Down", "IsKeyF1Pressed", "IsKeyF1Down", "IsKeyF5Pressed", "IsKeyF5Down",
    "IsKeyF9Pressed", "IsKeyF9Down", "IsKeyCtrlLPressed", "IsKeyCtrlLDown",
    // game objects and the world
    "CreateGameObject2D", "DestroyGameObject", "CreateGameObject3D", "CreateGameObjectBloomModel",
    "CreateTextureTrail2D", "CreateTextureTrail3D", "DestroyTextureTrail3D", "CreateAccelerometers",
    "DestroyAccelerometers", "CreateSnowfield", "DestroySnowfield", "RegisterModel", "RegisterModelAnim",
    "RegisterTexture", "RegisterSprite", "SetWinter", "CreateSceneryInstance", "DestroySceneryInstance",
    "GetSceneryInstanceBreezeTarget", "SetSceneryInstancePos", "SetSceneryInstanceOr",
    "SetSceneryInstanceBreezeTarget", "SetSceneryInstanceGustTarget", "SetSceneryInstanceMaterialOverride",
    "SetSceneryInstanceIdleAnimRate", "AddWaterBody", "ModifyWaterBody", "RemoveWaterBody", "SetCursedWater",
    "AddVolumeBody", "ModifyVolumeBody", "RemoveVolumeBody", "SetFrontVertexDiffuse", "SetTopVertexDiffuse",
    "SetTextureTileSize", "SetTilingStyle",
    // save data, flags and snapshots
    "QKInitSaveTRC", "QKIsSaveSystemBusy", "QKIsSavingEnabled", "QKIsGameReturningFromManual", "QKInitSnapshot",
    "QKLoadSnapshot", "QKSaveSnapshot", "QKCopySnapshot", "QKClearSnapshot", "QKGetSnapshot", "QKSetSnapshot",
    "QKAutosave", "QKTestFlag", "QKSetFlag", "QKTestGlobalFlag", "QKClearFlag", "QKGetVersionID", "QKSetVersionID",
    "QKSaveLoadState", "QKKeepUnreadableSave",
    // particles
    "ParticleCreate", "ParticleDestroy", "ParticleSetParam", "ParticleSpotEffect", "ParticleGetCurNumParticles",
    "ParticleLinearAttractorCreate", "ParticleLinearAttractorDestroy", "ParticleLinearAttractorSetStrengths",
    "ParticleLinearAttractorSetPoints", "CacheParticleEffectDescriptions", "SetVFXAdvanceRate",
    // rendering, lighting and display
    "SetBloomOverride", "SetFogOverride", "SetWaterFogOverride", "SetDOFOverride", "SetLighting",
    "SetSHLightingData", "UpdateFireLight", "LuaLevelUnloaded", "SetProjectedShadowDir",
    "SetProjectedShadowFadeDistScalar", "SetProjectedShadowColour", "SetSplitScreenMode", "EnablePhotoMode",
    "SetTimeFactor", "GetScreenResolution", "GetRenderQualityLevel", "UseHighResGui", "UseTumbletFont",
    "GetMagicScreenWorldFactor", "OverrideEnvMap",
    // game flow, time and media
    "Quit", "ExternalNeedForPause", "HasBeenSuspended", "RequestFullFrameRate", "RequestSubgame", "RequestShutDown",
    "GetTime", "GetShutDownTime", "nextRandF", "nextRandInt", "GetCurPlayer", "GetLocalPlayer", "CanPlayMovieFile",
    "PlayMovieFile", "StopMoviePlayback", "MoviePlaybackDone", "OnSplashMovieFinished", "LoadStoryOverlay",
    "UnloadStoryOverlay", "LoadAudioOverlay", "UnloadAudioOverlay", "SetPauseAllAudio", "SetPauseAllSFX",
    "AABBTest", "CountLinesInTextSymbol", "GetLanguageName", "OutputDebugString",
    // platform services
    "SetControlMethodSetting", "GetControlMethodSetting", "SetSlowMotionLevelSetting",
    "GetSlowMotionLevelSetting", "SetDPadPositionSetting", "GetDPadPositionSetting", "GetNamedPreference",
    "SetNamedPreference", "GPThereIsLocalPlayer", "GPGetLocalPlayerName", "GPGetLocalPlayerId",
    "GPUpdateAchievement", "GPClearAchievements", "GPOpenAchievementsGui", "TWPostTweet",
    "GetQuillmoor2PublishingStatus", "GetRampfollyPublishingStatus", "OpenUrlInBrowser", "GetCommandLineArgInt",
    "GetPlatform", "GetSVNRevision", "IsRegionJapan", "IsRegionUS", "BreakPoint", "Assert", "StdMemSetBaseline",
    "StdMemReport",
    // constant answers
    "Debug", "CreateBackground2D", "DestroyBackground2D", "EnableVideoFeed", "DisableVideoFeed",
    "CaptureStillImageAndPauseVideoFeed", "ReleaseStillImageAndResumeVideoFeed", "PickPhotoFromExternalAlbum",
    "SetRumble", "Print", "LuaLevelLoaded", "StartTimer", "StopTimer", "FBAuthenticateUser", "FBLogOut",
    "ToggleDebugRender", "ToggleFramerateDisplay", "ToggleParticles", "ToggleProfileDisplay", "ToggleProfileMode",
    "ToggleFPSCounter", "SuspendMainRendering", "OverrideResolution", "IsPhotoPickTaskImageValid",
    "WriteImageToExternalAlbum", "PublishImageToFacebook", "IsMobilePlatform", "IsHandheld", "GetNextGen",
    "AreDebugControlsEnabled", "FBThereIsAuthenticatedUser", "TWIsTwitterAvailable",
    "DeleteImageFromInternalImageLibrary", "IsInternalLibraryImagePromo", "IsInternalLibraryImageStockBackground",
    "IsInternalLibraryImageDeletable", "IsInternalLibraryImage4To3Aspect", "PublishImageToTwitter",
    "HasPhotoPickTaskCompleted", "IsCameraAvailable", "AddImageToInternalImageLibrary",
    "IsAddImageToInternalImageLibraryComplete", "RotateImageClockwise", "RotateImageAntiClockwise",
    "GetNumPlayers", "FBGetLastRequestResult", "GetDeviceType", "GetNumberOfItemsInInternalImageLibrary",
    "SetFullImageRequiredFromInternalImageLibrary",
};

const std::pair<const char*, int> kConstants[] = {
    {"LightingType_Velmarsh", 2}, {"TilingStyle_FixSeam", 0}, {"TilingStyle_FixBase", 1},
    {"RQL_Low", 2},               {"RQL_Normal", 3},          {"RQL_High", 4},
    {"iPod", 1},                  {"iPhone", 2},              {"iPad", 3},
};

class LuaLibTable : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override {
    Open({});
    LuaPreload_LuaLib(L);
    // Counts the opener's runs behind the preload entry.
    ASSERT_EQ(Run("local open = package.preload.LuaLib\n"
                  "opened = 0\n"
                  "package.preload.LuaLib = function(...) opened = opened + 1; return open(...) end\n"
                  "LuaLib = require 'LuaLib'"),
              "");
  }
};

TEST_F(LuaLibTable, ASecondRequireGivesTheSameTableWithoutRegisteringAgain) {
  EXPECT_TRUE(Check("result = rawequal(require 'LuaLib', LuaLib) and type(LuaLib) == 'table'"));
  EXPECT_EQ(Number("result = opened"), 1.0);
  // Nothing else holds the library: no metatable, and the class-table cache has it.
  EXPECT_TRUE(Check("result = getmetatable(LuaLib) == nil"));
}

TEST_F(LuaLibTable, ConstantsAreTheirIntegers) {
  for (const auto& [name, value] : kConstants) {
    EXPECT_EQ(Number(std::string("result = LuaLib.") + name), value) << name;
    EXPECT_TRUE(Check(std::string("result = type(LuaLib.") + name + ") == 'number'")) << name;
  }
}

TEST_F(LuaLibTable, RegisteredNamesAreAllTheGamesNamesAndTheNineConstants) {
  std::set<std::string> all(std::begin(kAllNames), std::end(kAllNames));
  ASSERT_EQ(all.size(), 339u);  // the list itself holds no repeats

  std::set<std::string> built;
  for (const luaL_Reg* const* family = kLuaLibFamilies; *family; ++family)
    for (const luaL_Reg* entry = *family; entry->name; ++entry) {
      EXPECT_TRUE(built.insert(entry->name).second) << entry->name << " is in two families";
      EXPECT_EQ(all.count(entry->name), 1u) << entry->name << " is no LuaLib name";
    }
  EXPECT_EQ(built, all);

  std::set<std::string> registered, constants, constantsSeen;
  for (const auto& c : kConstants) constants.insert(c.first);
  ASSERT_EQ(constants.size(), 9u);
  lua_getglobal(L, "LuaLib");
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // The class machinery's own entries: the class key, metamethods and module fields (_M, _NAME...).
    const std::string name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
    if (name.empty() || name[0] == '_') {
      lua_pop(L, 1);
      continue;
    }
    if (constants.count(name)) {
      EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << name;
      constantsSeen.insert(name);
    } else {
      EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << name;
      registered.insert(name);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  EXPECT_EQ(registered, built);
  EXPECT_EQ(constantsSeen, constants);
}

TEST_F(LuaLibTable, ConstantAnswersGiveTheirValuesWhateverTheArguments) {
  struct Case {
    const char* call;
    const char* expected;  // the results, tostring-joined
  } cases[] = {
      {"IsHandheld()", "1:false"},
      {"IsMobilePlatform(1, 'x')", "1:false"},
      {"GetNumPlayers()", "1:1"},
      {"GetDeviceType()", "1:0"},
      {"FBGetLastRequestResult()", "1:1"},
      {"IsCameraAvailable()", "1:true"},
      {"PublishImageToTwitter({})", "1:false"},
      {"IsInternalLibraryImagePromo('x')", "1:false"},
      {"Print('x')", "0:"},
      {"SuspendMainRendering(true)", "0:"},
      {"SetFullImageRequiredFromInternalImageLibrary(nil)", "0:"},
  };
  for (const Case& c : cases) {
    const std::string code = std::string("local r = {LuaLib.") + c.call +
                             "}\n"
                             "local n = select('#', LuaLib." +
                             c.call +
                             ")\n"
                             "local parts = {} for i = 1, n do parts[i] = tostring(r[i]) end\n"
                             "text = n .. ':' .. table.concat(parts, ',')";
    ASSERT_EQ(Run(code), "") << c.call;
    lua_getglobal(L, "text");
    EXPECT_STREQ(lua_tostring(L, -1), c.expected) << c.call;
    lua_pop(L, 1);
  }
}

TEST_F(LuaLibTable, PrintWritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run("LuaLib.Print('x') LuaLib.Debug('y')"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
