#include "core/finput/ControlMap.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/finput/fInput.h"

namespace {

enum Action : uint8_t {
  kCircle = 23, kCross = 26, kUp = 28, kLeft = 29, kDown = 30, kRight = 32, kL1 = 43, kL2 = 44,
  kR1 = 61, kR2 = 62, kSelect = 72, kSquare = 93, kStart = 94, kTriangle = 102, kScreenShot = 127,
  kLSX = 129, kLSY = 130, kLSP = 131, kRSX = 132, kRSY = 133, kRSP = 134
};

constexpr int kBoth = -1;

struct LayoutRow {
  int deviceKind;  // kBoth, kDeviceKindKeyMouse or kDeviceKindPad
  int elementKind;
  int element;
  uint8_t action;
};

// The standard element layout, all in the "Default" context.
constexpr LayoutRow kLayout[] = {
    {kBoth, kElementKindButton, 0, kUp},       {kBoth, kElementKindButton, 1, kDown},
    {kBoth, kElementKindButton, 2, kLeft},     {kBoth, kElementKindButton, 3, kRight},
    {kBoth, kElementKindButton, 4, kCross},    {kBoth, kElementKindButton, 5, kSquare},
    {kBoth, kElementKindButton, 6, kCircle},   {kBoth, kElementKindButton, 7, kTriangle},
    {kBoth, kElementKindButton, 8, kL1},       {kBoth, kElementKindButton, 9, kR1},
    {kBoth, kElementKindButton, 10, kL2},      {kBoth, kElementKindButton, 11, kR2},
    {kBoth, kElementKindButton, 16, kSelect},  {kBoth, kElementKindButton, 17, kStart},
    {kDeviceKindPad, kElementKindButton, 12, kLSP}, {kDeviceKindPad, kElementKindButton, 13, kRSP},
    {kDeviceKindPad, kElementKindAxis, 0, kLSX},    {kDeviceKindPad, kElementKindAxis, 1, kLSY},
    {kDeviceKindPad, kElementKindAxis, 2, kRSX},    {kDeviceKindPad, kElementKindAxis, 3, kRSY},
    {kDeviceKindKeyMouse, kElementKindButton, 32, kScreenShot},
};

struct KeyTriple {
  uint8_t action;
  uint32_t control;
};

constexpr uint32_t Key(uint32_t index) { return kInputFamilyKeyboard | index; }
constexpr uint32_t Mouse(uint32_t index) { return kInputFamilyMouse | index; }

constexpr KeyTriple kKeyMouseDefaults[] = {
    {kSquare, Mouse(0)},  {kCross, Key(28)},    {kCross, Key(57)},   {kCircle, Key(42)},  {kTriangle, Mouse(1)},
    {kTriangle, Key(14)}, {kUp, Key(121)},      {kUp, Key(17)},      {kDown, Key(126)},   {kDown, Key(31)},
    {kLeft, Key(123)},    {kLeft, Key(30)},     {kRight, Key(124)},  {kRight, Key(32)},   {kL1, Key(16)},
    {kL2, Key(2)},        {kR1, Key(18)},       {kR2, Key(4)},       {kSelect, Key(15)},  {kStart, Key(1)},
    {kScreenShot, Key(68)},
};

// A pad default: joystick control number n (MakeJoystickCode) with a threshold selector in bits 28-31.
struct PadTriple {
  uint8_t action;
  uint8_t n;
  uint8_t selector;
};

constexpr PadTriple kMapA[] = {
    {kUp, 13}, {kUp, 33}, {kDown, 15}, {kDown, 35}, {kLeft, 16}, {kLeft, 36}, {kRight, 14}, {kRight, 34},
    {kCross, 3}, {kSquare, 4}, {kCircle, 2}, {kTriangle, 1}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6},
    {kSelect, 10}, {kStart, 9}, {kLSX, 49}, {kLSY, 50}, {kRSX, 51}, {kRSY, 54}, {kLSP, 11}, {kRSP, 12}};
constexpr PadTriple kMapB[] = {
    {kUp, 13}, {kUp, 33}, {kDown, 15}, {kDown, 35}, {kLeft, 16}, {kLeft, 36}, {kRight, 14}, {kRight, 34},
    {kCross, 3}, {kSquare, 4}, {kCircle, 2}, {kTriangle, 1}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6},
    {kSelect, 9}, {kStart, 10}, {kLSX, 49}, {kLSY, 50}, {kRSX, 54}, {kRSY, 51}, {kLSP, 11}, {kRSP, 12}};
constexpr PadTriple kMap5[] = {
    {kUp, 13}, {kUp, 33}, {kDown, 15}, {kDown, 35}, {kLeft, 16}, {kLeft, 36}, {kRight, 14}, {kRight, 34},
    {kCross, 3}, {kSquare, 4}, {kCircle, 2}, {kTriangle, 1}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6},
    {kSelect, 9}, {kStart, 10}, {kLSX, 49}, {kLSY, 50}, {kRSX, 51}, {kRSY, 54}, {kLSP, 11}, {kRSP, 12}};
constexpr PadTriple kMap6[] = {
    {kUp, 33}, {kUp, 13}, {kDown, 35}, {kDown, 15}, {kLeft, 36}, {kLeft, 16}, {kRight, 34}, {kRight, 14},
    {kCross, 1}, {kSquare, 3}, {kCircle, 2}, {kTriangle, 4}, {kL1, 51}, {kR1, 51, 12}, {kL2, 5}, {kR2, 6},
    {kSelect, 7}, {kStart, 8}, {kLSX, 49}, {kLSY, 50}, {kRSX, 52}, {kRSY, 53}, {kLSP, 9}, {kRSP, 10}};
constexpr PadTriple kMap7[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 1}, {kSquare, 3}, {kCircle, 2},
    {kTriangle, 4}, {kL1, 51}, {kR1, 54}, {kL2, 5}, {kR2, 6}, {kSelect, 7}, {kStart, 8}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 52}, {kRSY, 53}, {kLSP, 9}, {kRSP, 10}};
constexpr PadTriple kMap8[] = {
    {kUp, 13}, {kUp, 33}, {kDown, 15}, {kDown, 35}, {kLeft, 16}, {kLeft, 36}, {kRight, 14}, {kRight, 34},
    {kCross, 1}, {kSquare, 4}, {kCircle, 3}, {kTriangle, 2}, {kL1, 53, 2}, {kR1, 54, 2}, {kL2, 5}, {kR2, 6},
    {kSelect, 7}, {kStart, 8}, {kLSX, 49}, {kLSY, 50}, {kRSX, 51}, {kRSY, 52}};
constexpr PadTriple kMap9[] = {
    {kUp, 13}, {kUp, 33}, {kDown, 15}, {kDown, 35}, {kLeft, 16}, {kLeft, 36}, {kRight, 14}, {kRight, 34},
    {kCross, 3}, {kSquare, 1}, {kCircle, 4}, {kTriangle, 2}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6},
    {kSelect, 9}, {kStart, 11}, {kLSX, 49}, {kLSY, 50}, {kRSX, 54}, {kRSY, 55}, {kRSP, 10}};
constexpr PadTriple kMap10[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 1}, {kSquare, 2}, {kCircle, 3},
    {kTriangle, 4}, {kL1, 5}, {kR1, 7}, {kL2, 6}, {kR2, 8}, {kSelect, 9}, {kStart, 10}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 54}, {kRSY, 55}, {kRSP, 12}};
constexpr PadTriple kMap11[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 8}, {kSquare, 5}, {kCircle, 7},
    {kTriangle, 6}, {kL1, 2}, {kR1, 4}, {kL2, 1}, {kR2, 3}, {kSelect, 11}, {kStart, 12}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 54}, {kRSY, 55}, {kRSP, 10}};
constexpr PadTriple kMap12[] = {
    {kUp, 52, 12}, {kDown, 52}, {kLeft, 55, 12}, {kRight, 55}, {kCross, 2}, {kSquare, 1}, {kCircle, 3},
    {kTriangle, 4}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6}, {kSelect, 9}, {kStart, 10}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 54}, {kRSY, 51}};
constexpr PadTriple kMap13[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 2}, {kSquare, 1}, {kCircle, 3},
    {kTriangle, 4}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6}, {kSelect, 9}, {kStart, 10}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 51}, {kRSY, 54}, {kRSP, 12}};
constexpr PadTriple kMap17[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 2}, {kSquare, 1}, {kCircle, 3},
    {kTriangle, 4}, {kL1, 7}, {kR1, 8}, {kL2, 5}, {kR2, 6}, {kSelect, 10}, {kStart, 9}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 54}, {kRSY, 55}};
constexpr PadTriple kMap18[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 2}, {kSquare, 1}, {kCircle, 3},
    {kTriangle, 4}, {kL1, 5}, {kR1, 6}, {kL2, 7}, {kR2, 8}, {kSelect, 10}, {kStart, 9}, {kLSX, 49},
    {kLSY, 50}, {kRSX, 54}, {kRSY, 51}, {kRSP, 12}};
constexpr PadTriple kMap19[] = {
    {kUp, 33}, {kDown, 35}, {kLeft, 36}, {kRight, 34}, {kCross, 1}, {kSquare, 4}, {kCircle, 2},
    {kTriangle, 5}, {kL1, 7}, {kR1, 8}, {kSelect, 6}, {kStart, 3}, {kLSX, 49}, {kLSY, 50}, {kRSX, 54},
    {kRSY, 55}};

struct KnownPad {
  const char* name;
  const PadTriple* map;
  uint32_t count;
};

template <size_t N>
constexpr KnownPad Pad(const char* name, const PadTriple (&map)[N]) {
  return KnownPad{name, map, N};
}

constexpr KnownPad kKnownPads[] = {
    Pad("TigerGame PS PS2 Game Controller Adapter", kMapA),
    Pad("Dual USB Force Feedback Joypad (MP-8866)", kMapA),
    Pad("MP-8866 Dual USB Joypad", kMapA),
    Pad("Dual PSX-USB Adaptor", kMapB),
    Pad("Twin USB Joystick", kMapB),
    Pad("PSX USB Pad", kMap5),
    Pad("XBOX 360 For Windows (Controller)", kMap6),
    Pad("XBOX 360 For Windows (Controller) (XInput)", kMap7),
    Pad("TigerGame NGC Joypad to USB Box 1", kMap8),
    Pad("Cyborg Force Rumble Pad", kMap9),
    Pad("FireStorm Dual Power 2", kMap10),
    Pad("DA Leader", kMap11),
    Pad("Eliminator AfterShock", kMap12),
    Pad("Logitech Cordless RumblePad 2", kMap13),
    Pad("Logitech Dual Action", kMap13),
    Pad("Logitech RumblePad 2 USB", kMap13),
    Pad("PS3 USB Corded Gamepad", kMap13),
    Pad("Saitek P2600 Rumble Force Pad", kMap17),
    Pad("Saitek P2900 Wireless Pad", kMap18),
    Pad("Win RumblePad", kMap19),
};

ControlMapStore* s_store = nullptr;

bool IsBlankOrControl(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7F; }

bool EntryLess(const ControlMapEntry& a, const ControlMapEntry& b) {
  if (a.context != b.context) return a.context < b.context;
  if (a.elementKind != b.elementKind) return a.elementKind < b.elementKind;
  if (a.elementIndex != b.elementIndex) return a.elementIndex < b.elementIndex;
  return a.control < b.control;
}

int ElementToActionIndex(int deviceKind, ControlContext context, int elementKind, int element) {
  return ((element * 2 + elementKind) * kControlContextCount + context) * 2 + deviceKind;
}

int ActionToElementIndex(int deviceKind, ControlContext context, ControlAction action) {
  return (action * kControlContextCount + context) * 2 + deviceKind;
}

}  // namespace

void SetControlMapStore(ControlMapStore* store) { s_store = store; }
ControlMapStore* GetControlMapStore() { return s_store; }

ControlElementTables::ControlElementTables() {
  std::memset(elementToAction, kControlActionUndefined, sizeof(elementToAction));
  std::memset(actionToElement, kNoElement, sizeof(actionToElement));
  for (const LayoutRow& row : kLayout) {
    for (int device = 0; device < 2; ++device) {
      if (row.deviceKind != kBoth && row.deviceKind != device) continue;
      uint8_t& action = elementToAction[ElementToActionIndex(device, kControlContextDefault, row.elementKind, row.element)];
      if (action == kControlActionUndefined) action = row.action;
      uint8_t& element = actionToElement[ActionToElementIndex(device, kControlContextDefault, row.action)];
      if (element == kNoElement) element = static_cast<uint8_t>(row.element * 2 + row.elementKind);
    }
  }
}

uint8_t ControlElementTables::ActionOf(int deviceKind, ControlContext context, int elementKind, int element) const {
  if (deviceKind < 0 || deviceKind > 1 || context < 0 || context >= kControlContextCount || elementKind < 0 ||
      elementKind > 1 || element < 0 || element >= kButtonElementCount)
    return kControlActionUndefined;
  return elementToAction[ElementToActionIndex(deviceKind, context, elementKind, element)];
}

bool ControlElementTables::ElementOf(int deviceKind, ControlContext context, ControlAction action, int* elementKind,
                                     int* element) const {
  if (deviceKind < 0 || deviceKind > 1 || context < 0 || context >= kControlContextCount || action < 0 ||
      action >= kControlActionCount)
    return false;
  uint8_t cell = actionToElement[ActionToElementIndex(deviceKind, context, action)];
  if (cell == kNoElement) return false;
  *elementKind = cell & 1;
  *element = cell >> 1;
  return true;
}

bool ParseMappingLine(const char* key, const char* value, int deviceKind, const ControlElementTables& tables,
                      ControlMapEntry* entry) {
  const char* slash = std::strchr(key, '\\');
  if (!slash) return false;
  const char* paren = std::strchr(slash + 1, '(');
  if (!paren) return false;
  fString contextName(key, static_cast<uint32_t>(slash - key));
  fString actionName(slash + 1, static_cast<uint32_t>(paren - slash - 1));
  ControlContext context = FindControlContext(contextName.CStr());
  if (context == kControlContextUndefined) return false;
  ControlAction action = 0;
  if (!FindControlAction(actionName.CStr(), &action) || action == kControlActionUndefined) return false;
  int elementKind = 0, element = 0;
  if (!tables.ElementOf(deviceKind, context, action, &elementKind, &element)) return false;
  uint32_t control = 0;
  if (value[0] != '\0' && !ParseControlName(deviceKind, value, &control)) return false;
  *entry = ControlMapEntry{context, elementKind, element, control};
  return true;
}

void ControlMapping::Append(const ControlMapEntry& entry) {
  m_entries.push_back(entry);
  m_needsSort = true;
}

void ControlMapping::SortIfNeeded() {
  if (!m_needsSort) return;
  std::stable_sort(m_entries.begin(), m_entries.end(), EntryLess);
  m_needsSort = false;
}

fString ControlMapping::GetFileName() const {
  if (m_deviceKind == kDeviceKindKeyMouse) return fString("KeyMouse.cfg");
  if (m_deviceName.IsEmpty()) return fString();
  fString name = m_deviceName;
  name.AppendCString(".cfg");
  return name;
}

void ControlMapping::Init(int deviceKind, const fString& deviceName, const fString& guid,
                          const ControlElementTables& tables) {
  m_deviceKind = deviceKind;
  m_deviceName = deviceName;
  m_guid = guid;
  m_entries.clear();
  m_needsSort = false;
  ControlMapping loaded;
  loaded.m_deviceKind = deviceKind;
  loaded.m_deviceName = deviceName;
  loaded.m_guid = guid;
  bool read = loaded.Load(tables);
  bool fromFile = read && !loaded.m_entries.empty();
  if (!fromFile) AddDefaults(tables);
  for (const ControlMapEntry& e : loaded.m_entries) Append(e);
  if (!fromFile) Save(tables);
}

bool ControlMapping::Load(const ControlElementTables& tables) {
  fString fileName = GetFileName();
  if (fileName.IsEmpty() || !s_store) return false;
  struct Context {
    ControlMapping* mapping;
    const ControlElementTables* tables;
  } context{this, &tables};
  return s_store->Read(
      fileName,
      [](void* c, const fString& key, const fString& value) {
        auto* ctx = static_cast<Context*>(c);
        if (std::strcmp(key.CStr(), "GUID") == 0) return;
        ControlMapEntry entry{};
        if (ParseMappingLine(key.CStr(), value.CStr(), ctx->mapping->m_deviceKind, *ctx->tables, &entry) &&
            entry.control != 0)
          ctx->mapping->Append(entry);
      },
      &context);
}

void ControlMapping::AddDefaults(const ControlElementTables& tables) {
  auto add = [&](int action, uint32_t control) {
    int elementKind = 0, element = 0;
    if (tables.ElementOf(m_deviceKind, kControlContextDefault, action, &elementKind, &element))
      Append(ControlMapEntry{kControlContextDefault, elementKind, element, control});
  };
  if (m_deviceKind == kDeviceKindKeyMouse) {
    for (const KeyTriple& t : kKeyMouseDefaults) add(t.action, t.control);
    return;
  }
  int pad = FindKnownPad(m_deviceName.CStr());
  if (pad < 0) return;
  const KnownPad& known = kKnownPads[pad];
  for (uint32_t i = 0; i < known.count; ++i) {
    const PadTriple& t = known.map[i];
    add(t.action, MakeJoystickCode(t.n) | static_cast<uint32_t>(t.selector) << 28);
  }
}

void ControlMapping::Save(const ControlElementTables& tables) {
  fString fileName = GetFileName();
  if (fileName.IsEmpty()) return;
  SortIfNeeded();
  if (s_store) {
    std::vector<fString> keys, values;
    for (const ControlMapEntry& e : m_entries) {
      fString key = GetControlContextName(e.context);
      key.AppendCString("\\");
      key.AppendCString(GetControlActionName(tables.ActionOf(m_deviceKind, e.context, e.elementKind, e.elementIndex)));
      key.AppendCString("(");
      key.AppendCString(e.elementKind == kElementKindAxis ? GetAxisElementName(e.elementIndex)
                                                          : GetButtonElementName(e.elementIndex));
      key.AppendCString(")");
      keys.push_back(key);
      values.push_back(GetControlName(e.control));
    }
    if (m_deviceKind == kDeviceKindPad && !m_guid.IsEmpty()) {
      keys.push_back(fString("GUID"));
      values.push_back(m_guid);
    }
    s_store->Write(fileName, keys.data(), values.data(), static_cast<uint32_t>(keys.size()));
  }
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                 [](const ControlMapEntry& e) { return e.control == 0; }),
                  m_entries.end());
}

void ControlMappingSet::Refresh() {
  ControlElementTables tables;
  std::vector<std::unique_ptr<ControlMapping>> created;
  if (!FindMapping(kDeviceKindKeyMouse, fString())) {
    auto mapping = std::make_unique<ControlMapping>();
    mapping->Init(kDeviceKindKeyMouse, fString(), fString(), tables);
    created.push_back(std::move(mapping));
  }
  for (int slot = 0; slot < 4; ++slot) {
    fString name = GetPadDeviceName(slot);
    if (name.IsEmpty() || FindMapping(kDeviceKindPad, name)) continue;
    bool seen = false;
    for (const auto& m : created)
      if (m->DeviceKind() == kDeviceKindPad && std::strcmp(m->DeviceName().CStr(), name.CStr()) == 0) seen = true;
    if (seen) continue;
    auto mapping = std::make_unique<ControlMapping>();
    mapping->Init(kDeviceKindPad, name, name, tables);
    created.push_back(std::move(mapping));
  }
  for (auto& m : created) m_mappings.push_back(std::move(m));
}

ControlMapping* ControlMappingSet::FindMapping(int deviceKind, const fString& deviceName) const {
  for (const auto& m : m_mappings) {
    if (m->DeviceKind() != deviceKind) continue;
    if (deviceKind == kDeviceKindKeyMouse || std::strcmp(m->DeviceName().CStr(), deviceName.CStr()) == 0)
      return m.get();
  }
  return nullptr;
}

int FindKnownPad(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < static_cast<int>(sizeof(kKnownPads) / sizeof(kKnownPads[0])); ++i)
    if (strcasecmp(kKnownPads[i].name, name) == 0) return i;
  return -1;
}

fString SanitiseDeviceName(const char* name) {
  if (!name) return fString();
  size_t begin = 0, end = std::strlen(name);
  while (begin < end && IsBlankOrControl(static_cast<unsigned char>(name[begin]))) ++begin;
  while (end > begin && IsBlankOrControl(static_cast<unsigned char>(name[end - 1]))) --end;
  if (begin == end) return fString();
  std::vector<char> text(name + begin, name + end);
  for (char& ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '<' || c == '>' || c == '\\' || c == '|') ch = ' ';
  }
  return fString(text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t GetPadDeviceBits(int slot) { return slot >= 0 && slot < 4 ? uint32_t(slot + 1) << 20 : 0; }

fString GetPadDeviceName(int slot) {
  if (slot < 0 || slot > 3) return fString();
  InputDevice* device = FindInputDevice(GetPadDeviceBits(slot));
  return device ? SanitiseDeviceName(device->Name()) : fString();
}
