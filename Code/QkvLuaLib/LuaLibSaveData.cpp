// LuaLib's save data (see the header). Scripts reach the save block only
// through these functions: snapshots copy as plain byte moves, flags are
// bits (f - 1) of a 128-byte area, and a set flag is also remembered in the
// payload's ever-set area, which nothing clears. QKAutosave never drops a
// save: while the worker is busy it yields until the worker is idle, and
// only then asks for the save.
#include "Code/QkvLuaLib/LuaLibSaveData.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "Code/Game/PlatformServices.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/SaveSystem.h"
#include "Code/lualib/LuaBinding.h"
#include "core/runtime/fReport.h"
#include "platform/os/osClock.h"

namespace {

bool GameWorkerBusy() {
  const SaveSystem* system = SaveSystem::Get();
  return system && system->IsBusy();
}

void GameYield() { os::Sleep(0); }

void GameUserNames(fString* id, fString* name) {
  PlatformUserNames names;
  if (g_platformServices) g_platformServices->GetUserNames(&names);
  *id = names.userId;
  *name = names.displayName;
}

int32_t GameLoadState() {
  const SaveSystem* system = SaveSystem::Get();
  return system && system->Listener() ? system->Listener()->GetLoadState() : SaveListener::kNoSaveLoaded;
}

bool GameKeepLoadedAside() {
  const SaveSystem* system = SaveSystem::Get();
  return system && system->Listener() && system->Listener()->KeepLoadedAside();
}

const LuaLibSaveServices kGameServices{GameWorkerBusy, AutosaveNow, GameYield, GameUserNames, GameLoadState,
                                       GameKeepLoadedAside};
const LuaLibSaveServices* g_services = &kGameServices;

// Working records are 1..3 only: the block's own numbering lets 0 reach a stored slot.
Snapshot* WorkingRecord(lua_State* L, int index) {
  SaveGameBlock* block = SaveGameBlock::Get();
  const int32_t n = frLuaReadInteger(L, index);
  return block && n >= 1 && n <= SaveGameBlock::kWorkingCount ? block->Working(n) : nullptr;
}

bool IsWorkingNumber(int32_t n) { return n >= 1 && n <= SaveGameBlock::kWorkingCount; }

// Flag numbers out of range (negative ones included) name no bit.
uint32_t FlagNumber(lua_State* L, int index) {
  const int32_t f = frLuaReadInteger(L, index);
  return f < 1 ? 0u : uint32_t(f);
}

std::string ReadText(lua_State* L, int index) {
  size_t length = 0;
  const char* text = frLuaReadString(L, index, &length);
  return std::string(text, length);
}

// Nearest whole number, NaN as 0, saturating.
int32_t RoundedInteger(lua_State* L, int index) {
  return frLuaSaturate<int32_t>(std::nearbyint(double(frLuaReadNumber(L, index))));
}

// ---- snapshots ----

int InitSnapshot(lua_State* L) {
  Snapshot* record = WorkingRecord(L, 1);
  if (!record) return 0;
  record->Reset();
  if (!lua_isnoneornil(L, 2)) record->SetCurLevel(ReadText(L, 2));
  constexpr float kUnset = 1e9f;
  const float x = lua_isnoneornil(L, 3) ? kUnset : float(frLuaReadNumber(L, 3));
  const float y = lua_isnoneornil(L, 4) ? kUnset : float(frLuaReadNumber(L, 4));
  if (x != kUnset) record->vaveX = x;
  if (y != kUnset) record->vaveY = y;
  fString id, name;
  g_services->userNames(&id, &name);
  record->SetCreatorId(std::string(id.CStr()));
  record->SetCreatorName(std::string(name.CStr()));
  return 0;
}

int ClearSnapshot(lua_State* L) {
  if (Snapshot* record = WorkingRecord(L, 1)) record->Clear();
  return 0;
}

void SetNumber(lua_State* L, const char* key, lua_Number value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

void SetBoolean(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}

void SetText(lua_State* L, const char* key, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, -2, key);
}

void SetBitTable(lua_State* L, const char* key, uint16_t bits) {
  lua_newtable(L);
  for (int i = 1; i <= 16; ++i) {
    if (!(bits & (1u << (i - 1)))) continue;
    lua_pushboolean(L, 1);
    lua_rawseti(L, -2, i);
  }
  lua_setfield(L, -2, key);
}

// A number that names no working record answers an empty table.
int GetSnapshot(lua_State* L) {
  const Snapshot* r = WorkingRecord(L, 1);
  lua_newtable(L);
  if (!r) return 1;
  SetBoolean(L, "bUsed", r->bUsed != 0);
  SetBoolean(L, "bLastPlayed", r->bLastPlayed != 0);
  SetNumber(L, "health", r->health);
  SetNumber(L, "healthMax", r->healthMax);
  SetNumber(L, "wind", r->wind);
  SetNumber(L, "windMax", r->windMax);
  SetNumber(L, "windRestored", r->windRestored);
  SetNumber(L, "collectables", r->collectables);
  SetNumber(L, "equippedItem", r->equippedItem);
  SetNumber(L, "continuesMax", r->continuesMax);
  SetNumber(L, "continueBits", r->continueBits);
  SetNumber(L, "saveSlot", r->saveSlot);
  SetNumber(L, "playTime", r->playTime);
  SetText(L, "sCurLevel", r->CurLevel());
  SetNumber(L, "vaveX", r->vaveX);
  SetNumber(L, "vaveY", r->vaveY);
  if (r->kingWaypoint > 0) {
    SetText(L, "sKingLevel", r->KingLevel());
    SetNumber(L, "kingWaypoint", r->kingWaypoint);
  }
  SetText(L, "creatorId", r->CreatorId());
  SetText(L, "creatorName", r->CreatorName());
  SetBitTable(L, "tWindPowers", r->windPowers);
  SetBitTable(L, "tItems", r->items);
  return 1;
}

// Each reader leaves the stack as it found it; `t` is an absolute index.
int32_t FieldInteger(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  const int32_t value = RoundedInteger(L, -1);
  lua_pop(L, 1);
  return value;
}

float FieldNumber(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  const float value = float(frLuaReadNumber(L, -1));
  lua_pop(L, 1);
  return value;
}

std::string FieldText(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  std::string text = ReadText(L, -1);
  lua_pop(L, 1);
  return text;
}

// Bits 0..15 from t[key][1..16] read raw; no table clears them all.
uint16_t FieldBits(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  uint16_t bits = 0;
  if (lua_istable(L, -1)) {
    for (int i = 1; i <= 16; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_toboolean(L, -1)) bits = uint16_t(bits | (1u << (i - 1)));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return bits;
}

// The counters a record keeps in 8 or 16 bits.
struct SmallField {
  const char* key;
  size_t offset;
  uint32_t max;
};
const SmallField kSmallFields[] = {
    {"health", offsetof(Snapshot, health), 0xFF},
    {"healthMax", offsetof(Snapshot, healthMax), 0xFF},
    {"wind", offsetof(Snapshot, wind), 0xFF},
    {"windMax", offsetof(Snapshot, windMax), 0xFF},
    {"windRestored", offsetof(Snapshot, windRestored), 0xFF},
    {"collectables", offsetof(Snapshot, collectables), 0xFFFF},
    {"equippedItem", offsetof(Snapshot, equippedItem), 0xFF},
    {"continuesMax", offsetof(Snapshot, continuesMax), 0xFF},
    {"continueBits", offsetof(Snapshot, continueBits), 0xFF},
    {"saveSlot", offsetof(Snapshot, saveSlot), 0xFF},
};

// The table is the last argument; anything else than a table changes
// nothing. A counter its field cannot hold is never cut to its low bits (a
// player's 65,536 hits are not 0): the record stays as it was, the log says
// which, and the answer is false.
int SetSnapshot(lua_State* L) {
  const int t = lua_gettop(L);
  Snapshot* r = WorkingRecord(L, 1);
  if (!r || t < 2 || !lua_istable(L, t)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  int32_t values[std::size(kSmallFields)];
  for (size_t i = 0; i < std::size(kSmallFields); ++i) {
    const SmallField& f = kSmallFields[i];
    values[i] = FieldInteger(L, t, f.key);
    if (values[i] < 0 || uint32_t(values[i]) > f.max) {
      fMESSAGE("LuaLib", "QKSetSnapshot: %s %d does not fit its field (0 to %u); the record is kept as it was", f.key,
               int(values[i]), unsigned(f.max));
      lua_pushboolean(L, 0);
      return 1;
    }
  }
  r->bUsed = 1;
  for (size_t i = 0; i < std::size(kSmallFields); ++i) {
    uint8_t* at = reinterpret_cast<uint8_t*>(r) + kSmallFields[i].offset;
    if (kSmallFields[i].max == 0xFF) {
      *at = uint8_t(values[i]);
    } else {
      const uint16_t v = uint16_t(values[i]);
      std::memcpy(at, &v, sizeof v);
    }
  }
  r->playTime = FieldInteger(L, t, "playTime");
  r->vaveX = FieldNumber(L, t, "vaveX");
  r->vaveY = FieldNumber(L, t, "vaveY");
  r->SetCurLevel(FieldText(L, t, "sCurLevel"));
  lua_getfield(L, t, "sKingLevel");
  const bool hasKing = !lua_isnil(L, -1);
  lua_pop(L, 1);
  r->SetKingLevel(hasKing ? FieldText(L, t, "sKingLevel") : std::string());
  r->kingWaypoint = hasKing ? FieldInteger(L, t, "kingWaypoint") : 0;
  r->windPowers = FieldBits(L, t, "tWindPowers");
  r->items = FieldBits(L, t, "tItems");
  r->SetCreatorId(FieldText(L, t, "creatorId"));
  r->SetCreatorName(FieldText(L, t, "creatorName"));
  lua_pushboolean(L, 1);
  return 1;
}

int LoadSnapshot(lua_State* L) {
  const int32_t n = frLuaReadInteger(L, 1), k = frLuaReadInteger(L, 2);
  if (SaveGameBlock* block = SaveGameBlock::Get(); block && IsWorkingNumber(n)) block->LoadSnapshot(n, k);
  return 0;
}

int SaveSnapshot(lua_State* L) {
  const int32_t n = frLuaReadInteger(L, 1), k = frLuaReadInteger(L, 2);
  if (SaveGameBlock* block = SaveGameBlock::Get(); block && IsWorkingNumber(n)) block->SaveSnapshot(n, k);
  return 0;
}

int CopySnapshot(lua_State* L) {
  const int32_t from = frLuaReadInteger(L, 1), to = frLuaReadInteger(L, 2);
  if (SaveGameBlock* block = SaveGameBlock::Get(); block && IsWorkingNumber(from) && IsWorkingNumber(to))
    block->CopySnapshot(from, to);
  return 0;
}

// ---- flags ----

int TestFlag(lua_State* L) {
  const Snapshot* record = WorkingRecord(L, 1);
  lua_pushboolean(L, record && record->TestFlag(FlagNumber(L, 2)));
  return 1;
}

int SetFlag(lua_State* L) {
  Snapshot* record = WorkingRecord(L, 1);
  const uint32_t flag = FlagNumber(L, 2);
  if (record && record->SetFlag(flag)) SaveGameBlock::Get()->SetGlobalFlag(flag);
  return 0;
}

int ClearFlag(lua_State* L) {
  if (Snapshot* record = WorkingRecord(L, 1)) record->ClearFlag(FlagNumber(L, 2));
  return 0;
}

int TestGlobalFlag(lua_State* L) {
  const SaveGameBlock* block = SaveGameBlock::Get();
  lua_pushboolean(L, block && block->TestGlobalFlag(FlagNumber(L, 1)));
  return 1;
}

int GetVersionID(lua_State* L) {
  const SaveGameBlock* block = SaveGameBlock::Get();
  lua_pushnumber(L, block ? block->GetVersionId() : 0);
  return 1;
}

int SetVersionID(lua_State* L) {
  const int32_t id = frLuaReadInteger(L, 1);
  if (SaveGameBlock* block = SaveGameBlock::Get()) block->SetVersionId(id);
  return 0;
}

// ---- the save ----

// The worker refuses a save while busy, so the save waits for it instead of
// being lost; a save that then fails is the save code's to report.
// Answers whether the save was written, so that a script can tell the player.
int Autosave(lua_State* L) {
  while (g_services->workerBusy()) g_services->yield();
  lua_pushboolean(L, g_services->autosave() ? 1 : 0);
  return 1;
}

// What the save read at start came to, for the player's word on it: "none"
// (no save: a new game), "loaded" or "unreadable" (a new game, the old file kept).
int SaveLoadState(lua_State* L) {
  static const char* const kStates[] = {"none", "loaded", "unreadable"};
  const int32_t state = g_services->loadState ? g_services->loadState() : 0;
  lua_pushstring(L, kStates[state >= 0 && state <= 2 ? state : 0]);
  return 1;
}

// The script found the loaded progress unusable (not this game's): the save
// then counts as unreadable and its file is kept beside the next save.
int KeepUnreadableSave(lua_State* L) {
  lua_pushboolean(L, g_services->keepLoadedAside && g_services->keepLoadedAside() ? 1 : 0);
  return 1;
}

// No save-requirements object exists on this platform.
int InitSaveTRC(lua_State*) { return 0; }

int AnswerFalse(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

int AnswerTrue(lua_State* L) {
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void LuaLibSetSaveServices(const LuaLibSaveServices* services) { g_services = services ? services : &kGameServices; }

const luaL_Reg kLuaLibSaveDataFunctions[] = {
    {"QKInitSaveTRC", InitSaveTRC},
    {"QKIsSaveSystemBusy", AnswerFalse},
    {"QKIsSavingEnabled", AnswerTrue},
    {"QKIsGameReturningFromManual", AnswerFalse},
    {"QKInitSnapshot", InitSnapshot},
    {"QKLoadSnapshot", LoadSnapshot},
    {"QKSaveSnapshot", SaveSnapshot},
    {"QKCopySnapshot", CopySnapshot},
    {"QKClearSnapshot", ClearSnapshot},
    {"QKGetSnapshot", GetSnapshot},
    {"QKSetSnapshot", SetSnapshot},
    {"QKAutosave", Autosave},
    {"QKTestFlag", TestFlag},
    {"QKSetFlag", SetFlag},
    {"QKTestGlobalFlag", TestGlobalFlag},
    {"QKClearFlag", ClearFlag},
    {"QKGetVersionID", GetVersionID},
    {"QKSetVersionID", SetVersionID},
    {"QKSaveLoadState", SaveLoadState},
    {"QKKeepUnreadableSave", KeepUnreadableSave},
    {nullptr, nullptr},
};
