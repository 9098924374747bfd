// LuaLib's game flow (see the header). Overlay slot numbers come from
// scripts: story overlays are slots 9..12 only, so no script number reaches
// the audio slot or past the table. Movie and story overlay names come from
// scripts too: each must stay in its folder (FileNameStaysInFolder), else the
// call is refused with a report and answers as for a missing file.
#include "Code/QkvLuaLib/LuaLibFlow.h"

#include <cmath>
#include <cstdint>

#include "Code/Game/GameOptions.h"
#include "Code/Game/GameUtility.h"
#include "Code/Game/Language.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/ScreenFader.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/TextLookup.h"
#include "Code/QkvLuaLib/QkvLuaLib.h"
#include "Code/lualib/LuaBinding.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/os/osDebug.h"

namespace {

constexpr int32_t kAudioOverlaySlot = 8;
constexpr int32_t kFirstStorySlot = 9;
constexpr int32_t kStoryOverlays = 4;
constexpr const char* kMovieFolder = "Videos";
constexpr const char* kStoryFolder = "Production\\GUI";

QuendrickApp* App() { return dynamic_cast<QuendrickApp*>(GetApplication()); }

int32_t RoundedInteger(lua_State* L, int index) {
  return frLuaSaturate<int32_t>(std::nearbyint(double(frLuaReadNumber(L, index))));
}

int PushBoolean(lua_State* L, bool value) { return frLuaPushVisitor::ForFunction(L).VisitBoolean(value ? 1 : 0); }
int PushNumber(lua_State* L, float value) { return frLuaPushVisitor::ForFunction(L).VisitNumber(value); }
int PushInteger(lua_State* L, int32_t value) { return frLuaPushVisitor::ForFunction(L).VisitInteger(value); }

// ---- life cycle ----

int Quit(lua_State* L) {
  if (fApplication* app = GetApplication()) app->RequestQuit();
  return frLuaNoResult(L);
}

// Without a window (headless) nothing can take the focus away. A player who
// turned "PauseOnFocusLost" off plays on in the background.
int ExternalNeedForPause(lua_State* L) {
  const bool wanted = !g_gameOptions || g_gameOptions->m_pauseOnFocusLost;
  return PushBoolean(L, wanted && GetAppWindow() && !AppWindowHasFocus());
}

int HasBeenSuspendedFunction(lua_State* L) { return PushBoolean(L, HasBeenSuspended()); }

int RequestFullFrameRateFunction(lua_State* L) {
  RequestFullFrameRate(frLuaReadBoolean(L, 1));
  return frLuaNoResult(L);
}

int RequestSubgame(lua_State* L) {
  (void)frLuaReadString(L, 1);
  return frLuaNoResult(L);
}

// Hands back its last argument; with none, nothing.
int RequestShutDown(lua_State* L) {
  const int count = lua_gettop(L) < 2 ? lua_gettop(L) : 2;
  if (count == 0) return 0;
  lua_pushvalue(L, count);
  return 1;
}

// ---- time, random numbers and slots ----

// Milliseconds as a 32-bit float: the resolution coarsens over hours of play.
int GetTime(lua_State* L) {
  const LuaSubgame* game = LuaSubgame::Current();
  const float ms = game ? float(double(game->Timer().Elapsed()) * 0.001) : 0.0f;
  return PushNumber(L, ms);
}

int GetShutDownTime(lua_State* L) { return LuaLibAnswerZero(L); }

int NextRandF(lua_State* L) { return PushNumber(L, NextRandomFloat()); }

// low + (draw mod |high - low|); the span is taken in 64 bits so extreme
// bounds cannot overflow, and an empty span answers low.
int NextRandInt(lua_State* L) {
  if (lua_gettop(L) < 2) return PushInteger(L, NextRandomInt());
  const int64_t low = frLuaSaturate<int32_t>(frLuaReadNumber(L, 1));
  const int64_t high = frLuaSaturate<int32_t>(frLuaReadNumber(L, 2));
  const int64_t span = high > low ? high - low : low - high;
  // Beyond 32 bits when high < low: pushed as a double, which holds it exactly.
  lua_pushnumber(L, lua_Number(span == 0 ? low : low + int64_t(NextRandomInt()) % span));
  return 1;
}

int GetCurPlayer(lua_State* L) {
  const LuaSubgame* game = LuaSubgame::Current();
  const int32_t slot = game ? game->CurrentSlot() : 0;
  return PushInteger(L, slot > LuaSubgame::kFirstMachineLocalSlot ? LuaSubgame::kFirstMachineLocalSlot : slot);
}

// The sub-game's one local player (the first player of a single-screen game).
int GetLocalPlayer(lua_State* L) {
  const LuaSubgame* game = LuaSubgame::Current();
  return PushInteger(L, game ? game->SinglePlayer() : 0);
}

// ---- movies ----

int CanPlayMovieFileFunction(lua_State* L) {
  size_t length = 0;
  const char* name = frLuaReadString(L, 1, &length);
  if (!FileNameStaysInFolder("LuaLib.CanPlayMovieFile", fString(kMovieFolder), name, length))
    return PushBoolean(L, false);
  QuendrickApp* app = App();
  return PushBoolean(L, app && app->CanPlayMovieFile(fString(name)));
}

int PlayMovieFileFunction(lua_State* L) {
  size_t length = 0;
  const char* name = frLuaReadString(L, 1, &length);
  if (!FileNameStaysInFolder("LuaLib.PlayMovieFile", fString(kMovieFolder), name, length)) return frLuaNoResult(L);
  const bool flag = frLuaReadBoolean(L, 2);
  const int32_t fitMode = RoundedInteger(L, 3);
  const int32_t colour = RoundedInteger(L, 4);
  if (QuendrickApp* app = App()) app->PlayMovieFile(fString(name), flag, fitMode, colour);
  return frLuaNoResult(L);
}

int StopMoviePlaybackFunction(lua_State* L) {
  if (QuendrickApp* app = App()) app->StopMoviePlayback();
  return frLuaNoResult(L);
}

int MoviePlaybackDone(lua_State* L) {
  QuendrickApp* app = App();
  return PushBoolean(L, !app || app->IsMoviePlaybackDone());
}

int OnSplashMovieFinishedFunction(lua_State* L) {
  if (QuendrickApp* app = App()) app->OnSplashMovieFinished();
  return frLuaNoResult(L);
}

// ---- overlays and audio ----

// Story overlay n (0..3) is slot 9 + n; other numbers name no story slot.
bool StorySlot(lua_State* L, int index, int32_t* slot) {
  const int32_t n = lua_isnoneornil(L, index) ? 0 : frLuaReadInteger(L, index);
  if (n < 0 || n >= kStoryOverlays) return false;
  *slot = kFirstStorySlot + n;
  return true;
}

int LoadStoryOverlay(lua_State* L) {
  size_t length = 0;
  const char* given = frLuaReadString(L, 1, &length);
  const fString name = fString(kStoryFolder) + "\\" + given;
  if (!FileNameStaysInFolder("LuaLib.LoadStoryOverlay", OverlayManager::OverlayFolder(kStoryFolder), given, length,
                             OverlayManager::OverlayFileName(name)))
    return frLuaNoResult(L);
  int32_t slot = 0;
  OverlayManager* overlays = OverlayManager::Get();
  if (overlays && StorySlot(L, 2, &slot)) overlays->SetOverlaySlot(slot, name);
  return frLuaNoResult(L);
}

int UnloadStoryOverlay(lua_State* L) {
  int32_t slot = 0;
  if (StorySlot(L, 1, &slot)) UnloadOverlaySlot(slot, 0, 1);
  return frLuaNoResult(L);
}

int LoadAudioOverlay(lua_State* L) {
  if (OverlayManager* overlays = OverlayManager::Get()) overlays->SetOverlaySlot(kAudioOverlaySlot, "Main_Audio");
  return frLuaNoResult(L);
}

// Sounds and music stop before the overlay holding their data goes.
int UnloadAudioOverlay(lua_State* L) {
  if (SoundPool* pool = SoundPool::Get()) pool->StopAll();
  if (MusicPlayer* music = MusicPlayer::Get()) music->Stop(MusicPlayer::kAtOnce, 0.0f);
  UnloadOverlaySlot(kAudioOverlaySlot, 0, 1);
  return frLuaNoResult(L);
}

int SetPauseAllAudio(lua_State* L) {
  const bool on = frLuaReadBoolean(L, 1);
  if (MusicPlayer* music = MusicPlayer::Get()) music->SetPaused(on, MusicPlayer::kAtOnce, 0.0f);
  if (SoundPool* pool = SoundPool::Get()) pool->SetPaused(on);
  return frLuaNoResult(L);
}

int SetPauseAllSFX(lua_State* L) {
  const bool on = frLuaReadBoolean(L, 1);
  if (SoundPool* pool = SoundPool::Get()) pool->SetPaused(on);
  return frLuaNoResult(L);
}

// ---- tests and texts ----

// Edges included; a margin counts only when given and above 0 (NaN fails that).
int AABBTest(lua_State* L) {
  const Vec4 lo = frLuaReadVector(L, 1);
  const Vec4 hi = frLuaReadVector(L, 2);
  const Vec4 p = frLuaReadVector(L, 3);
  float m = 0.0f;
  if (lua_gettop(L) >= 4) {
    const float given = float(frLuaReadNumber(L, 4));
    if (given > 0.0f) m = given;
  }
  const bool inside = lo.x - m <= p.x && p.x <= hi.x + m && lo.y - m <= p.y && p.y <= hi.y + m;
  return PushBoolean(L, inside);
}

// 1 + the line feeds of the symbol's text; 0 when there is no such text.
int CountLinesInTextSymbol(lua_State* L) {
  fWString text;
  if (!ReadTextSymbol(frLuaReadString(L, 1), text)) return PushInteger(L, 0);
  int32_t lines = 1;
  for (uint32_t i = 0; i < text.Length(); ++i) lines += text[i] == u'\n';
  return PushInteger(L, lines);
}

int GetLanguageName(lua_State* L) {
  const char* name = GetCurrentLanguage().name;
  lua_pushstring(L, name ? name : "");
  return 1;
}

int OutputDebugStringFunction(lua_State* L) {
  os::OutputDebugString(frLuaReadString(L, 1));
  return frLuaNoResult(L);
}

}  // namespace

const luaL_Reg kLuaLibFlowFunctions[] = {
    {"Quit", Quit},
    {"ExternalNeedForPause", ExternalNeedForPause},
    {"HasBeenSuspended", HasBeenSuspendedFunction},
    {"RequestFullFrameRate", RequestFullFrameRateFunction},
    {"RequestSubgame", RequestSubgame},
    {"RequestShutDown", RequestShutDown},
    {"GetTime", GetTime},
    {"GetShutDownTime", GetShutDownTime},
    {"nextRandF", NextRandF},
    {"nextRandInt", NextRandInt},
    {"GetCurPlayer", GetCurPlayer},
    {"GetLocalPlayer", GetLocalPlayer},
    {"CanPlayMovieFile", CanPlayMovieFileFunction},
    {"PlayMovieFile", PlayMovieFileFunction},
    {"StopMoviePlayback", StopMoviePlaybackFunction},
    {"MoviePlaybackDone", MoviePlaybackDone},
    {"OnSplashMovieFinished", OnSplashMovieFinishedFunction},
    {"LoadStoryOverlay", frLuaDeferrable<LoadStoryOverlay>},
    {"UnloadStoryOverlay", frLuaDeferrable<UnloadStoryOverlay>},
    {"LoadAudioOverlay", frLuaDeferrable<LoadAudioOverlay>},
    {"UnloadAudioOverlay", frLuaDeferrable<UnloadAudioOverlay>},
    {"SetPauseAllAudio", SetPauseAllAudio},
    {"SetPauseAllSFX", SetPauseAllSFX},
    {"AABBTest", AABBTest},
    {"CountLinesInTextSymbol", CountLinesInTextSymbol},
    {"GetLanguageName", GetLanguageName},
    {"OutputDebugString", OutputDebugStringFunction},
    {nullptr, nullptr},
};
