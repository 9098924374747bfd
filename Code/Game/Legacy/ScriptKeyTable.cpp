// The script key table over the input system's receivers. A receiver made
// while no input system runs stays unlinked and reads up.
#include "Code/Game/Legacy/ScriptKeyTable.h"

#include <cstring>
#include <new>

#include "core/finput/InputReceiver.h"
#include "core/finput/fInput.h"

namespace {
ScriptKeyTable* g_scriptKeys = nullptr;
uint8_t g_keyDown[ScriptKeyTable::kKeys];
}  // namespace

ScriptKeyTable::ScriptKeyTable() {
  std::memset(g_keyDown, 0, sizeof(g_keyDown));
  g_scriptKeys = this;
  for (int32_t k = 1; k <= kKeys; ++k) {
    InputReceiver* receiver = new (std::nothrow) InputReceiver;
    if (receiver) receiver->AddChord(InputChord(kInputFamilyKeyboard + uint32_t(k)));
    if (!m_entries.PushBack(Entry{receiver, 0})) {
      delete receiver;  // entries stay indexed by control: stop at the first failure
      break;
    }
  }
}

ScriptKeyTable::~ScriptKeyTable() {
  if (g_scriptKeys == this) g_scriptKeys = nullptr;
  for (Entry& e : m_entries) delete e.receiver;
}

ScriptKeyTable* ScriptKeyTable::Get() { return g_scriptKeys; }

void ScriptKeyTable::Update(float) {
  for (uint32_t i = 0; i < m_entries.Count(); ++i) {
    Entry& e = m_entries[i];
    if (!e.receiver) continue;
    // A key pressed and let go since the last update reads down for this one,
    // so a tap shorter than a frame is still seen (and pressed) once.
    uint8_t down = e.receiver->IsDown() || e.receiver->PressesThisUpdate() > 0 ? 1 : 0;
    if (down == e.down) continue;
    g_keyDown[i] = down;
    e.down = down;
  }
}

bool ScriptKeyDown(int32_t k) { return k >= 1 && k <= ScriptKeyTable::kKeys && g_keyDown[k - 1] != 0; }

ScriptKeyTable* CreateScriptKeyTable() { return new (std::nothrow) ScriptKeyTable; }
