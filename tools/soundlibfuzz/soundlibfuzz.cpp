// Fuzz target of the scripts' sound and save-data calls: each input is a run
// of calls, every one a music function, a Sound function or method (on a
// played, stale, collected or foreign value), a LuaLib save-data function or
// one audio frame, with up to seven arguments of any type (numbers from raw
// bit patterns, so NaN, infinities and huge values too). Script errors are
// expected; a sanitizer report, a hang or a crash is the fault. Audio runs
// without a device (the audio-off path); the save worker is a fake that is
// busy for a few polls now and then.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/SoundPool.h"
#include "Code/QkvLuaLib/LuaLibSaveData.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaSound.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/SoundOverlay.h"

namespace {

const char* const kMusic[] = {"play",      "stop",        "stopwithfadeout", "pause",         "unpause",
                              "ispaused",  "isplaying",   "setvolume",       "totaltime",     "timeelapsed",
                              "timeremaining", "getaudduration", "settime"};
const char* const kSound[] = {"Play",          "PlayOnController",   "NoPlay",          "SetReverb",
                              "SetReverbMix",  "SetupMinigameAvatars", "SetCameraMode", "SetCameraPosition",
                              "SetAvatarPosition", "SetGlobalEffectVolume", "GetGlobalEffectVolume", "Stop",
                              "StopWithFade",  "IsValid",            "IsLooping",       "IsPaused",
                              "GetPitchMultiplier", "SetPitchMultiplier", "GetVolumeMultiplier",
                              "SetVolumeMultiplier", "SetPosition", "GetDuration", "__index", "__newindex",
                              "__eq",          "__gc"};
const char* const kSave[] = {"QKInitSaveTRC",  "QKIsSaveSystemBusy", "QKIsSavingEnabled", "QKIsGameReturningFromManual",
                             "QKInitSnapshot", "QKLoadSnapshot",     "QKSaveSnapshot",    "QKCopySnapshot",
                             "QKClearSnapshot", "QKGetSnapshot",     "QKSetSnapshot",     "QKAutosave",
                             "QKTestFlag",     "QKSetFlag",          "QKTestGlobalFlag",  "QKClearFlag",
                             "QKGetVersionID", "QKSetVersionID"};
const char* const kStrings[] = {"",          "beep",        "loop",         "song",        "missing",
                                "m_volume",  "m_pos",       "m_pitch",      "xxxxl",       "abcd",
                                "zzzzs",     "zzzzt",       "health",       "sCurLevel",   "sKingLevel",
                                "kingWaypoint", "tWindPowers", "tItems",    "creatorId",   "playTime",
                                "vaveX",     "collectables", "0123456789012345678901234567890123456789",
                                "0123456789012345678901234567890123456789012345678901234567890123456789"};
constexpr int kHeld = 4;  // Sound values kept between calls

struct World {
  GameOptions options;
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<SoundPool> pool;
  std::unique_ptr<MusicPlayer> player;
  std::unique_ptr<SaveGameBlock> block;
  std::unique_ptr<LuaSubgame> game;
  std::unique_ptr<GameLuaEnvironment> environment;
  lua_State* L = nullptr;
};

int g_busyPolls = 0;

bool FakeBusy() { return g_busyPolls > 0 && g_busyPolls--; }
bool FakeAutosave() { return true; }
void FakeYield() {}
void FakeNames(fString* id, fString* name) {
  *id = "fuzz-id";
  *name = "0123456789012345678901234567890123456789012345678901234567890123456789";
}
const LuaLibSaveServices kFakeServices{FakeBusy, FakeAutosave, FakeYield, FakeNames};

overlaywriter::Sound Tone(const char* name, uint32_t frames, uint32_t rate, bool looping) {
  overlaywriter::Sound s{name};
  s.frames = frames;
  s.rate = rate;
  s.flags = looping ? 1 : 0;
  return s;
}

overlaywriter::SoundEffect Effect(const char* name, int32_t sound, uint32_t flags) {
  overlaywriter::SoundEffect e{name};
  e.flags = flags;
  e.variants = {{sound, 0.5f, 1, 0.5f, 2}};
  return e;
}

// The sounds' overlay is written to a folder of the target's own, which
// becomes the working folder and goes at exit.
World* MakeWorld() {
  auto* world = new World;
  EnterFuzzWorkFolder("soundlibfuzz", "_Win32");
  QKAudioTypeInit();
  SoundEffectDescTypeInit();
  std::string error;
  overlaywriter::Write(overlaywriter::SoundOverlay({Tone("song", 4410, 44100, false), Tone("loop", 2205, 22050, true),
                                                    Tone("norate", 100, 0, false)},
                                                   {Effect("beep", 0, 0), Effect("loop", 1, 1), Effect("odd", 2, 1)}),
                       "_Win32/sounds", &error);
  world->overlays = std::make_unique<OverlayManager>();
  world->overlays->SetOverlaySlot(0, "sounds");
  g_gameOptions = &world->options;
  world->pool = std::make_unique<SoundPool>();
  world->player = std::make_unique<MusicPlayer>();
  world->block = std::make_unique<SaveGameBlock>();
  LuaLibSetSaveServices(&kFakeServices);
  // The sub-game before the script world, so it loads no script modules.
  world->game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  const Vec4 rows[3] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
  world->game->SetWorldFrame(Vec4{3, 4, 5, 0}, rows);
  frLuaInitialise();
  world->environment = std::make_unique<GameLuaEnvironment>(nullptr);
  world->L = world->environment->GetState();
  luaL_register(world->L, "QK", kLuaLibSaveDataFunctions);
  lua_pop(world->L, 1);
  return world;
}

std::string HeldKey(int k) { return "soundlibfuzz.s" + std::to_string(k); }

void PushHeld(lua_State* L, int k) { lua_getfield(L, LUA_REGISTRYINDEX, HeldKey(k).c_str()); }

const char* AnyString(FuzzReader& r) { return kStrings[r.Byte() % (sizeof(kStrings) / sizeof(kStrings[0]))]; }

// depth: tables nest two levels only, within the stack's room.
void PushArgument(lua_State* L, FuzzReader& r, int depth = 0) {
  const uint8_t type = r.Byte();
  switch (depth > 1 && type % 13 >= 10 ? 0 : type % 13) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 8)); return;
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, AnyString(r)); return;
    case 5: PushHeld(L, r.Byte() % kHeld); return;
    case 6: lua_pushvector2(L, r.Float(), r.Float()); return;
    case 7: lua_pushvector3(L, r.Float(), r.Float(), r.Float()); return;
    case 8: frLuaNewOrientation(L, Matrix33{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}}); return;
    case 9: frLuaPushSound(L, int32_t(r.Word())); return;
    case 10: {
      // A snapshot-like table: a few named fields.
      lua_newtable(L);
      for (int n = r.Byte() % 4; n > 0; --n) {
        lua_pushstring(L, AnyString(r));
        PushArgument(L, r, depth + 1);
        lua_rawset(L, -3);
      }
      return;
    }
    case 11: {
      // A bit table: indices 0..17.
      lua_newtable(L);
      for (int n = r.Byte() % 4; n > 0; --n) {
        lua_pushnumber(L, r.Byte() % 18);
        PushArgument(L, r, depth + 1);
        if (lua_isnil(L, -2) || (lua_isnumber(L, -2) && lua_tonumber(L, -2) != lua_tonumber(L, -2)))
          lua_pop(L, 2);
        else
          lua_rawset(L, -3);
      }
      return;
    }
    default: lua_newtable(L); return;
  }
}

void PushFunction(lua_State* L, const char* table, const char* name) {
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
  } else {
    lua_pushnil(L);
  }
  lua_remove(L, -2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  for (int k = 0; k < kHeld; ++k) {
    frLuaPushSound(L, kSoundHandleInvalid);
    lua_setfield(L, LUA_REGISTRYINDEX, HeldKey(k).c_str());
  }
  FuzzReader r{data, size};
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    // Room for the function, self and seven arguments with nested tables.
    if (!lua_checkstack(L, 48)) break;
    const uint8_t which = r.Byte();
    if (which == 0xFF) {
      // One game frame: channels end, fade and free, the music advances.
      const float dt = float(r.Byte()) / 100.0f;
      world->pool->UpdateListener(dt);
      world->player->Update(dt);
      Audio_Update(dt);
      continue;
    }
    if (which == 0xFE) {
      g_busyPolls = r.Byte() % 8;
      continue;
    }
    int first = 0;
    switch (which % 3) {
      case 0: PushFunction(L, "music", kMusic[(which / 3) % (sizeof(kMusic) / sizeof(kMusic[0]))]); break;
      case 1: {
        const size_t at = (which / 3) % (sizeof(kSound) / sizeof(kSound[0]));
        PushFunction(L, "Sound", kSound[at]);
        if (at >= 11) {  // methods: a held Sound as self, most of the time
          if (r.Byte() & 7)
            PushHeld(L, r.Byte() % kHeld);
          else
            PushArgument(L, r);
          first = 1;
        }
        break;
      }
      default: PushFunction(L, "QK", kSave[(which / 3) % (sizeof(kSave) / sizeof(kSave[0]))]); break;
    }
    const int count = r.Byte() % 8;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    const int base = 1;
    if (lua_pcall(L, first + count, LUA_MULTRET, 0) == 0 && lua_gettop(L) >= base && frLuaIsSound(L, base)) {
      lua_pushvalue(L, base);
      lua_setfield(L, LUA_REGISTRYINDEX, HeldKey(r.Byte() % kHeld).c_str());
    }
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
