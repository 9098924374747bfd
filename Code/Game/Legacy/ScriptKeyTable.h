// The keyboard mirror that scripts read: one input receiver per keyboard
// control 1-146, and a process-wide table of 146 bytes where byte k - 1 is 1
// while control k is down, or was pressed since the last update (a tap between
// two updates reads down for one). Each frame only the entries whose state
// changed since the last update write their byte.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"

class InputReceiver;

class ScriptKeyTable {
 public:
  static constexpr int32_t kKeys = 146;

  ScriptKeyTable();
  ~ScriptKeyTable();
  ScriptKeyTable(const ScriptKeyTable&) = delete;
  ScriptKeyTable& operator=(const ScriptKeyTable&) = delete;

  // The live table, null when there is none.
  static ScriptKeyTable* Get();

  void Update(float dt);

 private:
  struct Entry {
    InputReceiver* receiver;
    uint8_t down;  // the byte at the last write
  };
  static_assert(sizeof(Entry) == 2 * sizeof(void*));

  DynArray<Entry> m_entries;
};

// Whether keyboard control k (1-146) is down in the table; false for any other k.
bool ScriptKeyDown(int32_t k);

ScriptKeyTable* CreateScriptKeyTable();
