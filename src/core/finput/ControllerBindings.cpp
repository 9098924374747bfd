// Filling a controller's receivers from the control maps. Button code sets
// keep the first pass's codes, so the fall-back pass counts nothing for a
// button already bound and adds its "Default" controls as well; the axes get
// a fresh set each pass, so their "Default" controls come in only where the
// context has none.
#include "core/finput/ControllerBindings.h"

#include <strings.h>

#include <algorithm>

#include "core/finput/ControllerServices.h"
#include "core/finput/fInput.h"

namespace {

constexpr int kLanguageFrench = 1;
constexpr uint32_t kFamilyMask = 0x0F000000u;
constexpr uint32_t kDeviceMask = 0x00F00000u;

bool InFrench() {
  ControllerServices* services = GetControllerServices();
  return services && services->CurrentLanguageId() == kLanguageFrench;
}

// French keyboards: Q <-> A and W <-> Z.
uint32_t FrenchKey(uint32_t code) {
  if ((code & kFamilyMask) != kInputFamilyKeyboard) return code;
  static const uint32_t kSwaps[][2] = {{16, 30}, {17, 44}};
  uint32_t key = code & 0xFFFFu;
  for (const auto& s : kSwaps) {
    if (key == s[0]) return (code & ~0xFFFFu) | s[1];
    if (key == s[1]) return (code & ~0xFFFFu) | s[0];
  }
  return code;
}

// Visits the map's controls of one element and binds each new one.
template <typename Add>
struct CodeBinder {
  Add add;
  ControllerCodeSet* codeSet;
  int padSlot;
  bool french;
  uint32_t count = 0;

  void BindOne(uint32_t code, bool exchange) {
    if (codeSet) {
      if (std::find(codeSet->begin(), codeSet->end(), code) != codeSet->end()) return;
      codeSet->push_back(code);
    }
    add(exchange && french ? FrenchKey(code) : code);
    ++count;
  }
  bool operator()(uint32_t code) {
    if ((code & kFamilyMask) == kInputFamilyJoystick) code = (code & ~kDeviceMask) | GetPadDeviceBits(padSlot);
    BindOne(code, true);
    if (uint32_t twin = GetModifierTwin(code)) BindOne(twin, false);
    return true;
  }
};

template <typename Add>
void BindElement(ControlMappingSet& set, Add add, ControllerCodeSet* codeSet, int deviceKind, int padSlot,
                 ControlContext context, bool fallBack, int elementKind, int element) {
  fString name;
  if (deviceKind == kDeviceKindPad) {
    name = GetPadDeviceName(padSlot);
    if (name.IsEmpty()) return;
  }
  ControlMapping* mapping = set.FindMapping(deviceKind, name);
  if (!mapping) return;
  bool french = InFrench();
  CodeBinder<Add> binder{add, codeSet, padSlot, french};
  mapping->ForEachControl(context, elementKind, element, [&](uint32_t c) { return binder(c); });
  if (fallBack && binder.count < 1) {
    CodeBinder<Add> fallback{add, codeSet, padSlot, french};
    mapping->ForEachControl(kControlContextDefault, elementKind, element, [&](uint32_t c) { return fallback(c); });
  }
}

}  // namespace

ControllerBindings::~ControllerBindings() {
  for (int i = kButtonSlotCount - 1; i >= 0; --i) m_buttons[i].receiver.ClearChords();
  for (int i = kAxisElementCount - 1; i >= 0; --i) m_axes[i].ClearCodes();
}

void ControllerBindings::UnbindAll() {
  for (InputAxisReceiver& axis : m_axes) axis.ClearCodes();
  for (int i = 0; i < kButtonElementCount; ++i)
    if (i != kElementMouseL && i != kElementMouseR && i != kElementMouseM) m_buttons[i].receiver.ClearChords();
}

void ControlMappingSet::BindAxisReceiver(InputAxisReceiver& receiver, ControllerCodeSet* codeSet, int deviceKind,
                                         int padSlot, ControlContext context, bool fallBack, int element) {
  BindElement(*this, [&](uint32_t code) { receiver.AddCode(code); }, codeSet, deviceKind, padSlot, context,
              fallBack, kElementKindAxis, element);
}

void ControlMappingSet::BindButtonReceiver(InputReceiver& receiver, ControllerCodeSet* codeSet, int deviceKind,
                                           int padSlot, ControlContext context, bool fallBack, int element) {
  BindElement(*this, [&](uint32_t code) { receiver.AddChord(InputChord(code)); }, codeSet, deviceKind, padSlot,
              context, fallBack, kElementKindButton, element);
}

void ApplyMapping(ControllerBindings& bindings, ControlContext context, int deviceKind, int padSlot,
                  ControlMappingSet& maps, ControllerCodeSet* codeSets) {
  int passes = context == kControlContextDefault ? 1 : 2;
  for (int pass = 0; pass < passes; ++pass) {
    bool fallBack = pass == 1;
    ControllerCodeSet axisCodes;
    for (int a = 0; a < kAxisElementCount; ++a)
      maps.BindAxisReceiver(bindings.m_axes[a], &axisCodes, deviceKind, padSlot, context, fallBack, a);
    for (int b = 0; b < kButtonElementCount; ++b) {
      if (pass == 0) codeSets[b].clear();
      maps.BindButtonReceiver(bindings.m_buttons[b].receiver, &codeSets[b], deviceKind, padSlot, context, fallBack,
                              b);
    }
  }
}

int ClassifyControllerName(const char* name) {
  if (strcasecmp(name, "XBOX 360 For Windows (Controller)") == 0) return 2;
  if (strcasecmp(name, "XBOX 360 For Windows (Controller) (XInput)") == 0) return 3;
  return 4;
}
