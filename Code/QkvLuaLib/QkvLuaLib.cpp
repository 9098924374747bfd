// The LuaLib registrar and its constant answers. Several names share one
// function where they answer the same constant; the stubs that take an
// argument read it by position, as every binding does, and ignore it.
#include "Code/QkvLuaLib/QkvLuaLib.h"

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/QkvLuaLib/LuaLibFamilies.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kLuaLibName = "LuaLib";

struct Constant {
  const char* name;
  int32_t value;
};

constexpr Constant kConstants[] = {
    {"LightingType_Velmarsh", 2},
    {"TilingStyle_FixSeam", 0},
    {"TilingStyle_FixBase", 1},
    {"RQL_Low", 2},
    {"RQL_Normal", 3},
    {"RQL_High", 4},
    {"iPod", 1},
    {"iPhone", 2},
    {"iPad", 3},
};

void Functions(lua_State* L) {
  for (const luaL_Reg* const* family = kLuaLibFamilies; *family; ++family)
    for (const luaL_Reg* entry = *family; entry->name; ++entry) frLuaSetFunction({L}, entry->name, entry->func, -1);
  for (const Constant& c : kConstants) frLuaSetIntegerField(L, c.name, c.value);
}

extern const frLuaClassDesc kLuaLibClass;
using LuaLibClass = frLuaClass<kLuaLibClass>;

// No metatable and no finaliser: the table is a plain library.
const frLuaClassDesc kLuaLibClass{.name = &kLuaLibName, .preload = LuaLibClass::Preload, .eq = frLuaEq,
                                  .functions = Functions};

int NoResultReadingBoolean(lua_State* L) {
  (void)frLuaReadBoolean(L, 1);
  return 0;
}

int NoResultReadingNumber(lua_State* L) {
  (void)frLuaReadNumber(L, 1);
  return 0;
}

int FalseReadingNumber(lua_State* L) {
  (void)frLuaReadNumber(L, 1);
  return LuaLibAnswerFalse(L);
}

int FalseReadingString(lua_State* L) {
  (void)frLuaReadString(L, 1);
  return LuaLibAnswerFalse(L);
}

}  // namespace

void LuaLibRegister(lua_State* L) { frLuaRegistrar(L, kLuaLibClass); }

int LuaLibAnswerFalse(lua_State* L) { return frLuaPushVisitor::ForFunction(L).VisitBoolean(0); }
int LuaLibAnswerTrue(lua_State* L) { return frLuaPushVisitor::ForFunction(L).VisitBoolean(1); }
int LuaLibAnswerZero(lua_State* L) { return frLuaPushVisitor::ForFunction(L).VisitInteger(0); }
int LuaLibAnswerOne(lua_State* L) { return frLuaPushVisitor::ForFunction(L).VisitInteger(1); }

const luaL_Reg kLuaLibStubFunctions[] = {
    // No result, no effect: features this platform has no part of.
    {"Debug", frLuaNoResult},
    {"CreateBackground2D", frLuaNoResult},
    {"DestroyBackground2D", frLuaNoResult},
    {"EnableVideoFeed", frLuaNoResult},
    {"DisableVideoFeed", frLuaNoResult},
    {"CaptureStillImageAndPauseVideoFeed", frLuaNoResult},
    {"ReleaseStillImageAndResumeVideoFeed", frLuaNoResult},
    {"PickPhotoFromExternalAlbum", frLuaNoResult},
    {"SetRumble", frLuaNoResult},
    {"Print", frLuaNoResult},
    {"LuaLevelLoaded", frLuaNoResult},
    {"StartTimer", frLuaNoResult},
    {"StopTimer", frLuaNoResult},
    {"FBAuthenticateUser", frLuaNoResult},
    {"FBLogOut", frLuaNoResult},
    {"ToggleDebugRender", frLuaNoResult},
    {"ToggleFramerateDisplay", frLuaNoResult},
    {"ToggleParticles", frLuaNoResult},
    {"ToggleProfileDisplay", frLuaNoResult},
    {"ToggleProfileMode", frLuaNoResult},
    {"ToggleFPSCounter", frLuaNoResult},
    {"SuspendMainRendering", NoResultReadingBoolean},
    {"OverrideResolution", NoResultReadingBoolean},
    {"SetFullImageRequiredFromInternalImageLibrary", NoResultReadingNumber},
    // false
    {"IsPhotoPickTaskImageValid", LuaLibAnswerFalse},
    {"WriteImageToExternalAlbum", LuaLibAnswerFalse},
    {"PublishImageToFacebook", LuaLibAnswerFalse},
    {"IsMobilePlatform", LuaLibAnswerFalse},
    {"IsHandheld", LuaLibAnswerFalse},
    {"GetNextGen", LuaLibAnswerFalse},
    {"AreDebugControlsEnabled", LuaLibAnswerFalse},
    {"FBThereIsAuthenticatedUser", LuaLibAnswerFalse},
    {"TWIsTwitterAvailable", LuaLibAnswerFalse},
    {"DeleteImageFromInternalImageLibrary", FalseReadingNumber},
    {"IsInternalLibraryImagePromo", FalseReadingNumber},
    {"IsInternalLibraryImageStockBackground", FalseReadingNumber},
    {"IsInternalLibraryImageDeletable", FalseReadingNumber},
    {"IsInternalLibraryImage4To3Aspect", FalseReadingNumber},
    {"PublishImageToTwitter", FalseReadingString},
    // true
    {"HasPhotoPickTaskCompleted", LuaLibAnswerTrue},
    {"IsCameraAvailable", LuaLibAnswerTrue},
    {"AddImageToInternalImageLibrary", LuaLibAnswerTrue},
    {"IsAddImageToInternalImageLibraryComplete", LuaLibAnswerTrue},
    {"RotateImageClockwise", LuaLibAnswerTrue},
    {"RotateImageAntiClockwise", LuaLibAnswerTrue},
    // integers
    {"GetNumPlayers", LuaLibAnswerOne},
    {"FBGetLastRequestResult", LuaLibAnswerOne},
    {"GetDeviceType", LuaLibAnswerZero},
    {"GetNumberOfItemsInInternalImageLibrary", LuaLibAnswerZero},
    {nullptr, nullptr},
};

void LuaPreload_LuaLib(lua_State* L) { LuaLibClass::Preload(L); }
