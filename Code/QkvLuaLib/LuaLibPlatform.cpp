// LuaLib's platform services (see the header). Functions that need the
// application, the platform object or the command line do nothing (or
// answer their empty value) while it does not exist, as in tools and tests.
#include "Code/QkvLuaLib/LuaLibPlatform.h"

#include "Code/Game/Achievements.h"
#include "Code/Game/CommandLine.h"
#include "Code/Game/PlatformServices.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/lualib/LuaBinding.h"
#include "core/runtime/fPlatformInfo.h"
#include "core/runtime/fRegistry.h"
#include "platform/os/osDebug.h"

namespace {

struct RegionIds {
  int32_t region;
  int32_t ids[50];  // zero-terminated where shorter
};

const RegionIds kRegions[] = {
    {1, {122}},
    {2, {45}},
    {4, {134}},
    {8, {104, 237}},
    {16, {244, 161832256}},
    {32, {5,   6,   7,   8,   14,  21,  25,  29,  35,  59,  61,  68,  70,  75,  77,  84,  88,
          94,  98,  108, 109, 110, 118, 137, 140, 141, 143, 145, 147, 152, 158, 163, 176, 177,
          191, 193, 200, 203, 212, 214, 217, 221, 223, 235, 241, 242, 253, 270, 271, 19618}},
    {64, {10,  12,  30,  78,  80,  133, 174, 180, 183, 194, 195, 199,
          231, 236, 259, 312, 318, 322, 334, 335, 336, 337, 339, 347}},
};

QuendrickApp* App() { return dynamic_cast<QuendrickApp*>(GetApplication()); }

Achievements* AchievementSet() { return g_platformServices ? g_platformServices->GetAchievementSet() : nullptr; }

PlatformUserNames UserNames() {
  PlatformUserNames names;
  if (g_platformServices) g_platformServices->GetUserNames(&names);
  return names;
}

fString ReadName(lua_State* L, int index) { return fString(frLuaReadString(L, index)); }

// ---- control settings and preferences ----

int SetControlMethodSetting(lua_State* L) {
  if (QuendrickApp* app = App()) app->SetControlMethodSetting(frLuaReadInteger(L, 1));
  return 0;
}
int GetControlMethodSetting(lua_State* L) {
  QuendrickApp* app = App();
  lua_pushinteger(L, app ? app->GetControlMethodSetting() : 0);
  return 1;
}
int SetSlowMotionLevelSetting(lua_State* L) {
  if (QuendrickApp* app = App()) app->SetSlowMotionLevelSetting(frLuaReadInteger(L, 1));
  return 0;
}
int GetSlowMotionLevelSetting(lua_State* L) {
  QuendrickApp* app = App();
  lua_pushinteger(L, app ? app->GetSlowMotionLevelSetting() : 0);
  return 1;
}
int SetDPadPositionSetting(lua_State* L) {
  if (QuendrickApp* app = App()) app->SetDPadPositionSetting(frLuaReadInteger(L, 1));
  return 0;
}
int GetDPadPositionSetting(lua_State* L) {
  QuendrickApp* app = App();
  lua_pushinteger(L, app ? app->GetDPadPositionSetting() : 0);
  return 1;
}

// Missing, or not a 4-byte DWORD: 0.
int GetNamedPreference(lua_State* L) {
  uint32_t value = 0;
  if (!ReadRegistrySetting(ReadName(L, 1).CStr(), &value)) value = 0;
  lua_pushinteger(L, int32_t(value));
  return 1;
}
int SetNamedPreference(lua_State* L) {
  if (QuendrickApp* app = App()) app->SetNamedPreference(ReadName(L, 1), frLuaReadInteger(L, 2));
  return 0;
}

// ---- platform user and achievements ----

int GPThereIsLocalPlayer(lua_State* L) {
  lua_pushboolean(L, !UserNames().displayName.IsEmpty());
  return 1;
}
int GPGetLocalPlayerName(lua_State* L) {
  lua_pushstring(L, UserNames().displayName.CStr());
  return 1;
}
int GPGetLocalPlayerId(lua_State* L) {
  lua_pushstring(L, UserNames().userId.CStr());
  return 1;
}
int GPUpdateAchievement(lua_State* L) {
  if (Achievements* set = AchievementSet()) set->SetProgress(ReadName(L, 1), float(frLuaReadNumber(L, 2)));
  return 0;
}
int GPClearAchievements(lua_State*) {
  if (Achievements* set = AchievementSet()) set->ClearAll();
  return 0;
}
int GPOpenAchievementsGui(lua_State*) {
  if (QuendrickApp* app = App()) app->OpenAchievementsGui();
  return 0;
}

// ---- publishing, platform and address ----

int GetQuillmoor2PublishingStatus(lua_State* L) {
  lua_pushinteger(L, 2);
  return 1;
}
int GetRampfollyPublishingStatus(lua_State* L) {
  lua_pushinteger(L, 0);
  return 1;
}
int GetPlatform(lua_State* L) {
  lua_pushstring(L, "PLATFORM0");
  return 1;
}
int GetSVNRevision(lua_State* L) {
  lua_pushstring(L, "");
  return 1;
}

// Only a string is opened, and only as an http/https address handed to the
// opener as its one argument: never through a shell, so script text cannot
// become a command, and never a local file. While the opener of an earlier
// call still runs, a call is refused with a report.
int OpenUrlInBrowser(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING) OpenWithShell(lua_tostring(L, 1));
  return 0;
}

// Nil (no result) without a command line or without the option; a value-less
// option reads as the default 0.
int GetCommandLineArgInt(lua_State* L) {
  const CommandLine* line = GetCommandLine();
  if (!line) return 0;
  const fWString name(frLuaReadString(L, 1));
  if (!line->HasSwitch(name)) return 0;
  lua_pushinteger(L, line->GetInt(name, 0));
  return 1;
}

int IsRegionJapan(lua_State* L) {
  lua_pushboolean(L, GetRegion() == kRegionJapan);
  return 1;
}
int IsRegionUS(lua_State* L) {
  lua_pushboolean(L, GetRegion() == kRegionUS);
  return 1;
}

// ---- debugging ----

// Breaking without a debugger would end the game, so then it is ignored.
int BreakPoint(lua_State* L) {
  const bool wanted = lua_isnone(L, 1) || lua_toboolean(L, 1);
  if (wanted && os::IsDebuggerPresent()) os::DebugBreak();
  return 0;
}

}  // namespace

int32_t RegionFromGeoId(int32_t geoId) {
  if (geoId == 0) return kRegionOther;
  for (const RegionIds& r : kRegions)
    for (int32_t id : r.ids)
      if (id == geoId) return r.region;
  return kRegionOther;
}

int32_t GetRegion() { return RegionFromGeoId(PlatformInfoGetNation()); }

const luaL_Reg kLuaLibPlatformFunctions[] = {
    {"SetControlMethodSetting", SetControlMethodSetting},
    {"GetControlMethodSetting", GetControlMethodSetting},
    {"SetSlowMotionLevelSetting", SetSlowMotionLevelSetting},
    {"GetSlowMotionLevelSetting", GetSlowMotionLevelSetting},
    {"SetDPadPositionSetting", SetDPadPositionSetting},
    {"GetDPadPositionSetting", GetDPadPositionSetting},
    {"GetNamedPreference", GetNamedPreference},
    {"SetNamedPreference", SetNamedPreference},
    {"GPThereIsLocalPlayer", GPThereIsLocalPlayer},
    {"GPGetLocalPlayerName", GPGetLocalPlayerName},
    {"GPGetLocalPlayerId", GPGetLocalPlayerId},
    {"GPUpdateAchievement", GPUpdateAchievement},
    {"GPClearAchievements", GPClearAchievements},
    {"GPOpenAchievementsGui", GPOpenAchievementsGui},
    {"TWPostTweet", frLuaNoResult},
    {"GetQuillmoor2PublishingStatus", GetQuillmoor2PublishingStatus},
    {"GetRampfollyPublishingStatus", GetRampfollyPublishingStatus},
    {"OpenUrlInBrowser", OpenUrlInBrowser},
    {"GetCommandLineArgInt", GetCommandLineArgInt},
    {"GetPlatform", GetPlatform},
    {"GetSVNRevision", GetSVNRevision},
    {"IsRegionJapan", IsRegionJapan},
    {"IsRegionUS", IsRegionUS},
    {"BreakPoint", BreakPoint},
    {"Assert", frLuaNoResult},  // checks are the scripts' own business here
    {"StdMemSetBaseline", frLuaNoResult},
    {"StdMemReport", frLuaNoResult},
    {nullptr, nullptr},
};
