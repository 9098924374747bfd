// The "music" library: the scripts' controls of the game's one music player
// (play, stop, pause, seek, level, play times) and the length of any loaded
// sound-bank entry. It keeps no state: every call goes to the live player,
// and without one the calls do nothing and the times read 0.

#include "Code/Game/MusicPlayer.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"

namespace {

const char* const kMusicName = "music";

extern const frLuaClassDesc kMusicClass;
using MusicClass = frLuaClass<kMusicClass>;

// An argument that was not given takes its default; one of another type reads as 0.
lua_Number NumberOr(lua_State* L, int index, lua_Number fallback) {
  return index > lua_gettop(L) ? fallback : frLuaReadNumber(L, index);
}

int32_t IntegerOr(lua_State* L, int index, int32_t fallback) {
  return index > lua_gettop(L) ? fallback : frLuaReadInteger(L, index);
}

int Play(lua_State* L) {
  const char* name = frLuaReadString(L, 1);
  const int32_t transition = IntegerOr(L, 2, MusicPlayer::kAtOnce);
  const float fadeTime = float(NumberOr(L, 3, 0));
  if (MusicPlayer* player = MusicPlayer::Get()) player->Play(fString(name), transition, fadeTime, 0.0f);
  return 0;
}

int Stop(lua_State* L) {
  const int32_t transition = IntegerOr(L, 1, MusicPlayer::kAtOnce);
  const float fadeTime = float(NumberOr(L, 2, 0));
  if (MusicPlayer* player = MusicPlayer::Get()) player->Stop(transition, fadeTime);
  return 0;
}

int StopWithFadeOut(lua_State*) {
  if (MusicPlayer* player = MusicPlayer::Get()) player->Stop(MusicPlayer::kFade, 2.0f);
  return 0;
}

int Pause(lua_State* L) {
  const bool pause = lua_gettop(L) < 1 || frLuaReadBoolean(L, 1);
  if (MusicPlayer* player = MusicPlayer::Get()) player->SetPaused(pause, MusicPlayer::kAtOnce, 0.0f);
  return 0;
}

int Unpause(lua_State*) {
  if (MusicPlayer* player = MusicPlayer::Get()) player->SetPaused(false, MusicPlayer::kAtOnce, 0.0f);
  return 0;
}

bool VoiceFlag(uint16_t flag) {
  const MusicPlayer* player = MusicPlayer::Get();
  return player && (player->Voice()->flags & flag) != 0;
}

int IsPaused(lua_State* L) {
  lua_pushboolean(L, VoiceFlag(AudioVoice::Paused));
  return 1;
}

int IsPlaying(lua_State* L) {
  lua_pushboolean(L, VoiceFlag(AudioVoice::Playing));
  return 1;
}

// NaN reads as 0, so the level never poisons the music's volume.
int SetVolume(lua_State* L) {
  const float level = float(frLuaReadNumber(L, 1));
  if (MusicPlayer* player = MusicPlayer::Get()) player->SetLevel(level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f);
  return 0;
}

int TotalTime(lua_State* L) {
  const MusicPlayer* player = MusicPlayer::Get();
  lua_pushnumber(L, player ? player->GetTotalTime() : 0.0f);
  return 1;
}

int TimeElapsed(lua_State* L) {
  const MusicPlayer* player = MusicPlayer::Get();
  lua_pushnumber(L, player ? player->GetTimeElapsed() : 0.0f);
  return 1;
}

int TimeRemaining(lua_State* L) {
  const MusicPlayer* player = MusicPlayer::Get();
  lua_pushnumber(L, player ? player->GetTotalTime() - player->GetTimeElapsed() : 0.0f);
  return 1;
}

// An entry that claims no sample rate has no length rather than an infinite one.
int GetAudDuration(lua_State* L) {
  const SoundBankEntry* entry = MusicPlayer::FindTrack(fString(frLuaReadString(L, 1)));
  lua_pushnumber(L, entry && entry->sampleRate ? float(entry->frameCount) / float(entry->sampleRate) : 0.0f);
  return 1;
}

int SetTime(lua_State* L) {
  const float seconds = float(frLuaReadNumber(L, 1));
  if (MusicPlayer* player = MusicPlayer::Get()) player->SetTime(seconds);
  return 0;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "play", Play, -1);
  frLuaSetFunction({L}, "stop", Stop, -1);
  frLuaSetFunction({L}, "stopwithfadeout", StopWithFadeOut, -1);
  frLuaSetFunction({L}, "pause", Pause, -1);
  frLuaSetFunction({L}, "unpause", Unpause, -1);
  frLuaSetFunction({L}, "ispaused", IsPaused, -1);
  frLuaSetFunction({L}, "isplaying", IsPlaying, -1);
  frLuaSetFunction({L}, "setvolume", SetVolume, -1);
  frLuaSetFunction({L}, "totaltime", TotalTime, -1);
  frLuaSetFunction({L}, "timeelapsed", TimeElapsed, -1);
  frLuaSetFunction({L}, "timeremaining", TimeRemaining, -1);
  frLuaSetFunction({L}, "getaudduration", GetAudDuration, -1);
  frLuaSetFunction({L}, "settime", SetTime, -1);
  frLuaSetIntegerField(L, "Transition_Immediate", MusicPlayer::kAtOnce);
  frLuaSetIntegerField(L, "Transition_AtEnd", MusicPlayer::kQueued);
  frLuaSetIntegerField(L, "Transition_Fade", MusicPlayer::kFade);
}

const frLuaClassDesc kMusicClass{.name = &kMusicName, .preload = MusicClass::Preload, .eq = frLuaEq, .functions = Functions};

}  // namespace

void LuaPreload_music(lua_State* L) { MusicClass::Preload(L); }
