// Control maps: which controls of one device (the keyboard with the mouse, or
// one game pad) drive which element of a game controller in which control
// context. Each device's map is read from "<device>.cfg" in the start-up
// directory when it is first seen; a missing file, or one without a valid
// entry, gives the built-in defaults and a fresh file for players to edit.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/finput/ControlNames.h"
#include "core/finput/InputReceiver.h"
#include "core/runtime/fString.h"

// The codes already bound to one controller element during a binding.
using ControllerCodeSet = std::vector<uint32_t>;

constexpr int kElementKindButton = 0;
constexpr int kElementKindAxis = 1;

// Element <-> action lookups of the standard element layout, built for one
// refresh. Bytes laid out device kind fastest, then context, then element kind
// and element (or action).
struct ControlElementTables {
  static constexpr uint8_t kNoElement = 255;
  ControlElementTables();
  uint8_t ActionOf(int deviceKind, ControlContext context, int elementKind, int element) const;
  bool ElementOf(int deviceKind, ControlContext context, ControlAction action, int* elementKind, int* element) const;

  uint8_t elementToAction[kButtonElementCount * 2 * kControlContextCount * 2];
  uint8_t actionToElement[kControlActionCount * kControlContextCount * 2];
};
static_assert(sizeof(ControlElementTables::elementToAction) == 5016);
static_assert(sizeof(ControlElementTables::actionToElement) == 11324);

// How the game stores settings text: the input code reads and writes its .cfg
// files through the store the game registers at start-up. Without one nothing
// is read or written and maps keep their defaults in memory.
class ControlMapStore {
 public:
  // Calls onPair for each key and value in file order until the end of the
  // file or a line without a separator; false when the file cannot be opened.
  virtual bool Read(const fString& fileName, void (*onPair)(void* context, const fString& key, const fString& value),
                    void* context) = 0;
  // Writes the lines in order, replacing the file only when every line was written.
  virtual bool Write(const fString& fileName, const fString* keys, const fString* values, uint32_t count) = 0;

 protected:
  ~ControlMapStore() = default;
};
void SetControlMapStore(ControlMapStore* store);
ControlMapStore* GetControlMapStore();

struct ControlMapEntry {
  ControlContext context;
  int32_t elementKind;
  int32_t elementIndex;
  uint32_t control;
};

// One key line of a .cfg file read into an entry; false when it names no
// context, no action, an action without an element for the device kind, or a
// control that does not parse.
bool ParseMappingLine(const char* key, const char* value, int deviceKind, const ControlElementTables& tables,
                      ControlMapEntry* entry);

class ControlMapping {
 public:
  void Init(int deviceKind, const fString& deviceName, const fString& guid, const ControlElementTables& tables);
  bool Load(const ControlElementTables& tables);
  void AddDefaults(const ControlElementTables& tables);
  void Save(const ControlElementTables& tables);
  // "KeyMouse.cfg", the pad's sanitised name + ".cfg", or empty for a pad without a name.
  fString GetFileName() const;
  // Calls visit with each non-zero control bound to the element, in entry
  // order, until visit answers false.
  template <typename Visit>
  void ForEachControl(ControlContext context, int elementKind, int elementIndex, Visit visit) {
    SortIfNeeded();
    for (const ControlMapEntry& e : m_entries) {
      if (e.context == context && e.elementKind == elementKind && e.elementIndex == elementIndex && e.control != 0)
        if (!visit(e.control)) return;
    }
  }
  void Append(const ControlMapEntry& entry);

  int DeviceKind() const { return m_deviceKind; }
  const fString& DeviceName() const { return m_deviceName; }
  const fString& Guid() const { return m_guid; }
  uint32_t EntryCount() const { return static_cast<uint32_t>(m_entries.size()); }
  const ControlMapEntry& Entry(uint32_t i) {
    SortIfNeeded();
    return m_entries[i];
  }

 private:
  void SortIfNeeded();
  std::vector<ControlMapEntry> m_entries;
  int32_t m_deviceKind = kDeviceKindKeyMouse;
  fString m_deviceName;
  fString m_guid;
  bool m_needsSort = false;
};

class ControlMappingSet {
 public:
  ControlMappingSet() { Refresh(); }
  void Refresh();
  ControlMapping* FindMapping(int deviceKind, const fString& deviceName) const;
  void Clear() { m_mappings.clear(); }
  uint32_t Count() const { return static_cast<uint32_t>(m_mappings.size()); }

  // Bind the controls of (context, element) of one device's map to a
  // receiver (ControllerBindings.cpp); with fallBack, the "Default" controls
  // too when the context bound nothing new. A pad without a name or a device
  // without a map binds nothing.
  void BindAxisReceiver(InputAxisReceiver& receiver, ControllerCodeSet* codeSet, int deviceKind, int padSlot,
                        ControlContext context, bool fallBack, int element);
  void BindButtonReceiver(InputReceiver& receiver, ControllerCodeSet* codeSet, int deviceKind, int padSlot,
                          ControlContext context, bool fallBack, int element);

 private:
  std::vector<std::unique_ptr<ControlMapping>> m_mappings;
};

// Index 0-19 of the pads with built-in default maps (case-insensitive), -1 for any other name.
int FindKnownPad(const char* name);
fString SanitiseDeviceName(const char* name);
// The sanitised name of the device at pad slot 0-3, empty when there is none.
fString GetPadDeviceName(int slot);
// The input device number bits of pad slot 0-3 ((slot + 1) << 20), 0 for any other slot.
uint32_t GetPadDeviceBits(int slot);
