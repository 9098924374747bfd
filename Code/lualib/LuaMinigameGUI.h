// The script class LuaMinigameGUI: a wrapper of a MinigameGUIRecord that the
// script owns. The gui library makes records (CreateMinigameGUI) and frees
// them (DestroyMinigameGUI, which also empties the wrapper it was given); no
// __gc frees one, and every method ignores a wrapper without a record.
#pragma once
#include "Code/Game/MinigameGUI.h"
#include "core/runtime/fString.h"
#include "lua/lua.h"

// Owns its MinigameGUI, so deleting the record frees all of it.
struct MinigameGUIRecord {
  MinigameGUIRecord() = default;
  MinigameGUIRecord(const MinigameGUIRecord&) = delete;
  MinigameGUIRecord& operator=(const MinigameGUIRecord&) = delete;
  ~MinigameGUIRecord() { delete gui; }

  MinigameGUI* gui = nullptr;
  fString text;  // the text argument, empty from creation on
};

// A new record with its MinigameGUI; null when memory runs out.
MinigameGUIRecord* NewMinigameGUIRecord();
void DeleteMinigameGUIRecord(MinigameGUIRecord* record);
// Pushes the first wrapper of a new record (one result). Without the class
// nil is pushed and the record, which no script could reach, deleted.
int frLuaPushCreatedMinigameGUI(lua_State* L, MinigameGUIRecord* record);
bool frLuaIsMinigameGUI(lua_State* L, int index);
// The record a wrapper holds; null for a destroyed one or any other value.
MinigameGUIRecord* frLuaToMinigameGUI(lua_State* L, int index);
