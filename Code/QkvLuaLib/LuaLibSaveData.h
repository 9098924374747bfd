// LuaLib's save data: the QK functions over the game's save block (the
// payload's ever-set flags, version id and seven stored snapshots, and the
// three working snapshots scripts number 1 to 3), and the autosave that
// waits for an idle save worker. Numbers outside a function's range do
// nothing; text fields are written cut to their width.
#pragma once
#include "core/runtime/fString.h"
#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibSaveDataFunctions[];

// What the save functions reach beyond the save block. Tests put fakes in
// its place; null restores the game's own.
struct LuaLibSaveServices {
  bool (*workerBusy)();  // the save worker is running a request
  bool (*autosave)();    // queues the save and waits for the worker (AutosaveNow)
  void (*yield)();       // gives up the time slice while waiting for the worker
  // The local player's id and display name, empty where unknown.
  void (*userNames)(fString* id, fString* name);
  // What the load at start came to: 0 no save, 1 loaded, 2 unreadable.
  int32_t (*loadState)() = nullptr;
  // The loaded save is unusable: keep it beside the next save (false when none was loaded).
  bool (*keepLoadedAside)() = nullptr;
};
void LuaLibSetSaveServices(const LuaLibSaveServices* services);
