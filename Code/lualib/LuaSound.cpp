// The Sound class (see the header). Positions and orientations scripts give
// are local to the current sub-game's world frame, except the "m_pos" field,
// which is world coordinates both ways. Collecting a Sound stops its sound
// only when it loops: a one-shot plays to its end on its own.
#include "Code/lualib/LuaSound.h"

#include <cmath>
#include <cstring>

#include "Code/Game/GameManager.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "core/finput/ControllerManager.h"
#include "core/finput/GameController.h"

namespace {

const char* const kSoundName = "Sound";
using SoundClass = frLuaClass<kSoundClass>;

constexpr float kIdentityRows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

SoundChannel* FindChannel(SoundHandle handle) {
  SoundPool* pool = SoundPool::Get();
  return pool ? pool->FindChannel(handle) : nullptr;
}

// The channel of a method's Sound while its handle is current. A value that
// is not a Sound raises the bad-self message.
SoundChannel* SelfChannel(lua_State* L, const char* method) {
  const SoundHandle* handle = SoundClass::SelfValue<SoundHandle>(L, method);
  return handle ? FindChannel(*handle) : nullptr;
}

// Vectors of the named kind only: another type reads as zeros.
Vec4 ReadVector2(lua_State* L, int index) {
  return lua_isvector2(L, index) ? frLuaReadVector(L, index) : Vec4{0, 0, 0, 0};
}
Vec4 ReadVector3(lua_State* L, int index) {
  return lua_isvector3(L, index) ? frLuaReadVector(L, index) : Vec4{0, 0, 0, 0};
}

Vec4 WorldPoint(const Vec4& local) {
  const LuaSubgame* game = LuaSubgame::Current();
  return game ? game->WorldPoint(local) : local;
}
Vec4 WorldDirection(const Vec4& local) {
  const LuaSubgame* game = LuaSubgame::Current();
  return game ? game->WorldDirection(local) : local;
}

void ToFloats(const Vec4& v, float out[4]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = 0.0f;
}

// A vector3 from the world frame, anything else as a vector2 at z 0.
void ReadPosition(lua_State* L, int index, float out[4]) {
  ToFloats(lua_isvector3(L, index) ? WorldPoint(frLuaReadVector(L, index)) : ReadVector2(L, index), out);
}

SoundHandle PlayNamed(const char* name, const float position[4], float volume, const SoundControllerRecord* pad) {
  SoundPool* pool = SoundPool::Get();
  if (!pool) return kSoundHandleInvalid;
  SoundPlayOptions options;
  options.controller = pad;
  return pool->Play(FindSoundEffectDesc(fString(name)), position, volume, &options);
}

// ---- static functions ----

int Play(lua_State* L) {
  const int count = lua_gettop(L);
  float position[4];
  ReadPosition(L, 2, position);
  const float volume = count > 2 ? float(frLuaReadNumber(L, 3)) : 1.0f;
  frLuaPushSound(L, PlayNamed(frLuaReadString(L, 1), position, volume, nullptr));
  return 1;
}

// The pad of the controller that serves the current slot's player; the
// server and machine-local slots have none.
int32_t CurrentPadIndex() {
  LuaSubgame* game = LuaSubgame::Current();
  GameManager* manager = GameManager::Get();
  if (!game || !manager || game->CurrentSlot() < 1 || game->CurrentSlot() > 4) return -1;
  GameController* controller =
      manager->GetControllers().GetPlayerController(game->GetPlayerIndexForSlot(game->CurrentSlot()));
  return controller ? controller->GetPadIndex() : -1;
}

int PlayOnController(lua_State* L) {
  const float volume = lua_gettop(L) > 1 ? float(frLuaReadNumber(L, 2)) : 1.0f;
  const float origin[4] = {0, 0, 0, 0};
  SoundControllerRecord pad;
  pad.padIndex = CurrentPadIndex();
  frLuaPushSound(L, PlayNamed(frLuaReadString(L, 1), origin, volume, &pad));
  return 1;
}

int NoPlay(lua_State* L) {
  frLuaPushSound(L, kSoundHandleInvalid);
  return 1;
}

// The four numbers after the type are read and not used.
int SetReverb(lua_State* L) {
  SoundReverbSettings settings;
  settings.mode = frLuaReadInteger(L, 1);
  for (int i = 0; i < 4; ++i) settings.values[i] = float(frLuaReadNumber(L, 2 + i));
  if (SoundPool* pool = SoundPool::Get()) pool->SetReverb(settings);
  return 0;
}

int SetReverbMix(lua_State*) { return 0; }

// Every minigame hears through the one listener, whatever the count.
int SetupMinigameAvatars(lua_State* L) {
  (void)frLuaReadInteger(L, 1);
  if (SoundPool* pool = SoundPool::Get()) pool->SetListenerCount(1);
  return 0;
}

int SetCameraMode(lua_State* L) {
  const int32_t mode = frLuaReadInteger(L, 1);
  if (SoundPool* pool = SoundPool::Get()) pool->SetListenerMode(mode);
  return 0;
}

// A leading number names the player (else the fallback); answers the index
// of the first argument after it.
int PlayerArgument(lua_State* L, int32_t fallback, int32_t* player) {
  if (lua_type(L, 1) != LUA_TNUMBER) {
    *player = fallback;
    return 1;
  }
  *player = frLuaReadInteger(L, 1);
  return 2;
}

int SetCameraPosition(lua_State* L) {
  int32_t player;
  const int first = PlayerArgument(L, 0, &player);
  float position[4], rows[3][4];
  switch (lua_gettop(L) - first + 1) {
    case 1: {
      const Vec4 v = ReadVector2(L, first);
      position[0] = v.x;
      position[1] = v.y;
      position[2] = -1.0f;
      position[3] = 0.0f;
      std::memcpy(rows, kIdentityRows, sizeof rows);
      break;
    }
    case 2: {
      const Matrix33* axes = frLuaToOrientation(L, first + 1);
      if (!axes) return 0;
      ToFloats(WorldPoint(ReadVector3(L, first)), position);
      ToFloats(WorldDirection(axes->R), rows[0]);
      ToFloats(WorldDirection(axes->U), rows[1]);
      ToFloats(WorldDirection(axes->F), rows[2]);
      break;
    }
    default:
      return 0;
  }
  if (SoundPool* pool = SoundPool::Get()) pool->SetCameraPosition(player, position, rows);
  return 0;
}

// A velocity is a direction: the frame's origin moves no listener.
int SetAvatarPosition(lua_State* L) {
  int32_t player;
  const int first = PlayerArgument(L, 1, &player);
  const LuaSubgame* game = LuaSubgame::Current();
  const int64_t index = game && game->SplitScreenMode() != 0 ? int64_t(player) - 1 : 0;
  if (index < 0 || index >= SoundPool::kListeners) return 0;
  float position[4], velocity[4];
  if (lua_isvector3(L, first)) {
    ToFloats(WorldPoint(frLuaReadVector(L, first)), position);
    ToFloats(WorldDirection(ReadVector3(L, first + 1)), velocity);
  } else if (lua_isvector2(L, first)) {
    ToFloats(frLuaReadVector(L, first), position);
    ToFloats(ReadVector2(L, first + 1), velocity);
  } else {
    return 0;
  }
  if (SoundPool* pool = SoundPool::Get()) pool->SetAvatarPosition(int32_t(index), position, velocity);
  return 0;
}

int SetGlobalEffectVolume(lua_State* L) {
  const float volume = float(frLuaReadNumber(L, 1));
  if (g_gameOptions) g_gameOptions->m_sfxVolume = volume;
  return 0;
}

// Without options the pool plays at full effect volume, so that is the answer.
int GetGlobalEffectVolume(lua_State* L) {
  lua_pushnumber(L, g_gameOptions ? g_gameOptions->m_sfxVolume : 1.0f);
  return 1;
}

// ---- methods ----

int Stop(lua_State* L) {
  if (SoundChannel* channel = SelfChannel(L, "Stop")) channel->Stop(1, 0.0f);
  return 0;
}

// Never longer than what is left to play; a negative or non-finite time
// (and no time at all) stops at once.
int StopWithFade(lua_State* L) {
  const SoundHandle* handle = SoundClass::SelfValue<SoundHandle>(L, "StopWithFade");
  SoundChannel* channel = handle ? FindChannel(*handle) : nullptr;
  if (!channel) return 0;
  const float requested = float(frLuaReadNumber(L, 2));
  const float remaining = channel->voice->duration - channel->voice->GetTimeElapsed();
  float fade = std::isfinite(requested) && requested > 0.0f ? requested : 0.0f;
  if (fade > remaining) fade = remaining > 0.0f ? remaining : 0.0f;
  SoundPool::Get()->StopWithFade(*handle, 3, fade);
  return 0;
}

int IsValid(lua_State* L) {
  lua_pushboolean(L, SelfChannel(L, "IsValid") != nullptr);
  return 1;
}

int IsLooping(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "IsLooping");
  lua_pushboolean(L, channel && (channel->voice->flags & AudioVoice::Looping));
  return 1;
}

int IsPaused(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "IsPaused");
  lua_pushboolean(L, channel && (channel->voice->flags & AudioVoice::Paused));
  return 1;
}

void SetPitch(SoundChannel* channel, float multiplier) {
  channel->params.pitchMultiplier = multiplier;
  channel->voice->SetPitch(multiplier * channel->params.randomPitch);
}

int GetPitchMultiplier(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "GetPitchMultiplier");
  lua_pushnumber(L, channel ? channel->params.pitchMultiplier : 0.0f);
  return 1;
}

int SetPitchMultiplier(lua_State* L) {
  if (SoundChannel* channel = SelfChannel(L, "SetPitchMultiplier")) SetPitch(channel, float(frLuaReadNumber(L, 2)));
  return 0;
}

int GetVolumeMultiplier(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "GetVolumeMultiplier");
  lua_pushnumber(L, channel ? channel->params.volumeMultiplier : 0.0f);
  return 1;
}

int SetVolumeMultiplier(lua_State* L) {
  if (SoundChannel* channel = SelfChannel(L, "SetVolumeMultiplier"))
    channel->SetVolumeMultiplier(float(frLuaReadNumber(L, 2)));
  return 0;
}

int SetPosition(lua_State* L) {
  if (SoundChannel* channel = SelfChannel(L, "SetPosition")) {
    float position[4];
    ReadPosition(L, 2, position);
    channel->SetPosition(position);
  }
  return 0;
}

int GetDuration(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "GetDuration");
  lua_pushnumber(L, channel ? channel->voice->duration : 0.0f);
  return 1;
}

// Keys longer than four characters may name a field; everything else comes
// from the class table.
int Index(lua_State* L) {
  const SoundChannel* channel = SelfChannel(L, "__index");
  size_t length = 0;
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
  if (key && length > 4) {
    if (std::strcmp(key, "m_volume") == 0) {
      lua_pushnumber(L, channel ? channel->params.volumeMultiplier : 0.0f);
      return 1;
    }
    if (std::strcmp(key, "m_pos") == 0) {
      if (channel)
        lua_pushvector3(L, channel->params.position[0], channel->params.position[1], channel->params.position[2]);
      else
        lua_pushvector3(L, 0.0f, 0.0f, 0.0f);
      return 1;
    }
    if (std::strcmp(key, "m_pitch") == 0) {
      lua_pushnumber(L, channel ? channel->params.pitchMultiplier : 0.0f);
      return 1;
    }
  }
  if (!lua_getmetatable(L, 1)) return 0;
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

// Only the fifth character of the key chooses the field; nothing is ever
// stored in the value itself.
int NewIndex(lua_State* L) {
  SoundChannel* channel = SelfChannel(L, "__newindex");
  size_t length = 0;
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
  if (!channel || !key || length < 5) return 0;
  switch (key[4]) {
    case 'l':
      channel->SetVolumeMultiplier(float(frLuaReadNumber(L, 3)));
      break;
    case 's': {
      float position[4];
      ToFloats(ReadVector3(L, 3), position);
      channel->SetPosition(position);
      break;
    }
    case 't':
      SetPitch(channel, float(frLuaReadNumber(L, 3)));
      break;
    default:
      break;
  }
  return 0;
}

// Equal handles; a value of another class is never equal to a Sound.
int Eq(lua_State* L) {
  const SoundHandle* a = frLuaToSound(L, 1);
  const SoundHandle* b = frLuaToSound(L, 2);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

// Only a Sound's own block is freed here, whatever a script passes.
int Collect(lua_State* L) {
  if (!frLuaIsSound(L, 1)) return 0;
  if (const SoundHandle* handle = frLuaToSound(L, 1)) {
    SoundChannel* channel = FindChannel(*handle);
    if (channel && (channel->voice->flags & AudioVoice::Looping)) channel->Stop(1, 0.0f);
  }
  return frLuaFreeValue(L);
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "Play", Play, -1);
  frLuaSetFunction({L}, "PlayOnController", PlayOnController, -1);
  frLuaSetFunction({L}, "NoPlay", NoPlay, -1);
  frLuaSetFunction({L}, "SetReverb", SetReverb, -1);
  frLuaSetFunction({L}, "SetReverbMix", SetReverbMix, -1);
  frLuaSetFunction({L}, "SetupMinigameAvatars", SetupMinigameAvatars, -1);
  frLuaSetFunction({L}, "SetCameraMode", SetCameraMode, -1);
  frLuaSetFunction({L}, "SetCameraPosition", SetCameraPosition, -1);
  frLuaSetFunction({L}, "SetAvatarPosition", SetAvatarPosition, -1);
  frLuaSetFunction({L}, "SetGlobalEffectVolume", SetGlobalEffectVolume, -1);
  frLuaSetFunction({L}, "GetGlobalEffectVolume", GetGlobalEffectVolume, -1);
  frLuaSetFunction({L}, "Stop", Stop, -1);
  frLuaSetFunction({L}, "StopWithFade", StopWithFade, -1);
  frLuaSetFunction({L}, "IsValid", IsValid, -1);
  frLuaSetFunction({L}, "IsLooping", IsLooping, -1);
  frLuaSetFunction({L}, "IsPaused", IsPaused, -1);
  frLuaSetFunction({L}, "GetPitchMultiplier", GetPitchMultiplier, -1);
  frLuaSetFunction({L}, "SetPitchMultiplier", SetPitchMultiplier, -1);
  frLuaSetFunction({L}, "GetVolumeMultiplier", GetVolumeMultiplier, -1);
  frLuaSetFunction({L}, "SetVolumeMultiplier", SetVolumeMultiplier, -1);
  frLuaSetFunction({L}, "SetPosition", SetPosition, -1);
  frLuaSetFunction({L}, "GetDuration", GetDuration, -1);
  frLuaSetFunction({L}, "__index", Index, -1);
  frLuaSetFunction({L}, "__newindex", NewIndex, -1);
  frLuaSetFunction({L}, "__eq", Eq, -1);
  frLuaSetFunction({L}, "__gc", Collect, -1);
  frLuaSetIntegerField(L, "CameraMode_Manual", SoundPool::kManual);
  frLuaSetIntegerField(L, "CameraMode_Auto3D", SoundPool::kAuto3D);
  frLuaSetIntegerField(L, "CameraMode_Auto2D", SoundPool::kAuto2D);
  frLuaSetIntegerField(L, "CameraMode_AvatarPosCamDir", SoundPool::kAvatarPosCamDir);
  frLuaSetIntegerField(L, "SFXHandle_Invalid", kSoundHandleInvalid);
  frLuaSetIntegerField(L, "ReverbType_OFF", 0);
  frLuaSetIntegerField(L, "ReverbType_Default", 14);
  frLuaSetIntegerField(L, "ReverbType_Generic", 15);
  frLuaSetIntegerField(L, "ReverbType_Cave", 23);
  frLuaSetIntegerField(L, "ReverbType_Pipe", 36);
  frLuaSetIntegerField(L, "ReverbType_SmallRoom", 38);
  frLuaSetIntegerField(L, "ReverbType_MediumRoom", 39);
  frLuaSetIntegerField(L, "ReverbType_LargeRoom", 40);
  frLuaSetIntegerField(L, "ReverbType_MediumHall", 41);
  frLuaSetIntegerField(L, "ReverbType_LargeHall", 42);
  frLuaSetIntegerField(L, "ReverbType_Special_Underwater", 44);
}

}  // namespace

const frLuaClassDesc kSoundClass{
    .name = &kSoundName, .preload = SoundClass::Preload, .gc = Collect, .eq = Eq, .functions = Functions};

void frLuaRequireSound(lua_State* L) { SoundClass::Require(L); }
bool frLuaIsSound(lua_State* L, int index) { return SoundClass::Is(L, index); }
SoundHandle* frLuaToSound(lua_State* L, int index) { return SoundClass::To<SoundHandle>(L, index); }
void frLuaPushSound(lua_State* L, SoundHandle handle) { SoundClass::PushValue(L, handle); }

void LuaPreload_Sound(lua_State* L) { SoundClass::Preload(L); }
