#include "core/finput/ControlNames.h"

#include <strings.h>

#include <array>
#include <cstdio>

#include "core/finput/fInput.h"

namespace {

// Ids 3-37 are named by number: no map of this game uses them.
constexpr std::array<const char*, kControlContextCount> kContextNames = {
    "Undefined", "Default", "UI", "Context3", "Context4", "Context5", "Context6", "Context7",
    "Context8", "Context9", "Context10", "Context11", "Context12", "Context13", "Context14", "Context15",
    "Context16", "Context17", "Context18", "Context19", "Context20", "Context21", "Context22", "Context23",
    "Context24", "Context25", "Context26", "Context27", "Context28", "Context29", "Context30", "Context31",
    "Context32", "Context33", "Context34", "Context35", "Context36", "Context37"};

constexpr std::array<const char*, kControlActionCount> kActionNames = {
    "Accelerate", "Action", "AimLeftRight", "AimUpDown", "AimUp", "AimDown", "AimLeft", "AimRight",
    "Back", "Backwards", "Blimp", "Block", "Bomb", "Boost", "Action14", "Brake",
    "Camera", "CameraPOV", "CameraForwardsBackwards", "CameraLeftRight", "Cancel", "ChangeWeapon",
    "ChargeWeapon", "Circle", "Confirm", "ContextMenu", "Cross", "CueBall", "UpButton", "LeftButton",
    "DownButton", "Down", "RightButton", "Duck", "Dup", "FineControl", "Flyby", "ForwardBackwards",
    "Forwards", "ForwardsBackwards", "Handbrake", "Interact", "Jump", "LeftShoulder1", "LeftShoulder2",
    "Left", "LeftHook", "LeftJab", "LeftRight", "LeftRight2", "Look", "NextSite", "NextWeapon", "Place",
    "PowerDown", "PowerSlide", "PowerUp", "Action57", "Action58", "PowerUpDown", "PreviousWeapon",
    "RightShoulder1", "RightShoulder2", "Reload", "RequestPass", "Right", "RightCross", "RightHook",
    "Roll", "RollL", "RollR", "Scores", "Select", "SelectOther", "Sell", "Shoot", "Shoot2",
    "ShootPointer", "ShootLeftRight", "ShootUpDown", "ShootUp", "ShootDown", "ShootLeft", "ShootRight",
    "Shunt", "Special", "SpecialMove", "SpinDown", "SpinLeft", "SpinLeftRight", "SpinRight", "SpinUp",
    "SpinUpDown", "Square", "Start", "StrongAttack", "SuperWeapon", "Symbol1", "Symbol2", "Symbol3",
    "Symbol4", "Tag", "Triangle", "Trick1", "Trick2", "Trick3", "Turbo", "Undefined", "Undo", "Up",
    "UpDown", "UpDown2", "Uppercut", "Vacuum", "View", "Wash", "WeakAttack", "AutoComplete", "Delete",
    "BankLeft", "BankRight", "NormalWidth", "Wide", "Stats", "Specials", "ZoomIn", "ZoomOut",
    "ScreenShot", "CentreAim", "LeftStickX", "LeftStickY", "LeftStickPress", "RightStickX",
    "RightStickY", "RightStickPress", "RotateCameraLeft", "RotateCameraRight", "RotateLeft",
    "RotateRight", "Reverse", "Horn", "LeanBackwards", "LeanForwards", "Lean", "NextMusicTrack",
    "PrevMusicTrack", "Reset", "UsePickup", "AimFast"};

constexpr std::array<const char*, kButtonElementCount> kButtonNames = {
    "Dup", "Ddown", "Dleft", "Dright", "cross", "square", "circle", "triangle", "l1", "r1", "l2",
    "r2", "l3", "r3", "white", "black", "select", "start", "back", "mouseL", "mouseR", "mouseM",
    "misc1", "misc2", "misc3", "misc4", "misc5", "misc6", "misc7", "misc8", "misc9", "misc10",
    "screenshot"};

constexpr std::array<const char*, kAxisElementCount> kAxisNames = {"axis0", "axis1", "axis2", "axis3"};

constexpr std::array<const char*, 7> kMouseNames = {"MouseButton1", "MouseButton2", "MouseButton3",
                                                    "MouseButton4", "MouseXAxis", "MouseYAxis",
                                                    "MouseZAxis"};

constexpr uint32_t kKeyCount = DirectInputKeyboard::kControls;

constexpr std::array<const char*, kKeyCount> MakeKeyNames() {
  std::array<const char*, kKeyCount> n{};
  const char* row1[] = {"Escape", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Minus", "Equals",
                        "Backspace", "Tab", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P",
                        "LeftBracket", "RightBracket", "Enter", "Control", "A", "S", "D", "F", "G",
                        "H", "J", "K", "L", "SemiColon", "Apostrophe", "Grave", "Shift", "BackSlash",
                        "Z", "X", "C", "V", "B", "N", "M", "Comma", "Period", "Slash", "Shift",
                        "Numpad_Multiply", "Alt", "Space", "CapsLock", "F1", "F2", "F3", "F4", "F5",
                        "F6", "F7", "F8", "F9", "F10"};
  for (uint32_t i = 0; i < sizeof(row1) / sizeof(row1[0]); ++i) n[1 + i] = row1[i];
  const char* pad[] = {"Numpad_7", "Numpad_8", "Numpad_9", "Numpad_Subtract", "Numpad_4", "Numpad_5",
                       "Numpad_6", "Numpad_Add", "Numpad_1", "Numpad_2", "Numpad_3", "Numpad_0",
                       "Numpad_Decimal"};
  for (uint32_t i = 0; i < sizeof(pad) / sizeof(pad[0]); ++i) n[71 + i] = pad[i];
  n[85] = "F11"; n[86] = "F12"; n[87] = "F13"; n[88] = "F14"; n[89] = "F15";
  n[96] = "Numpad_Equals"; n[106] = "Numpad_Enter"; n[107] = "Control"; n[115] = "Numpad_Comma";
  n[116] = "Numpad_Divide"; n[118] = "Alt"; n[120] = "Home"; n[121] = "UpArrow"; n[122] = "PageUp";
  n[123] = "LeftArrow"; n[124] = "RightArrow"; n[125] = "End"; n[126] = "DownArrow";
  n[127] = "PageDown"; n[129] = "Delete"; n[130] = "Windows"; n[131] = "Windows";
  return n;
}
constexpr std::array<const char*, kKeyCount> kKeyNames = MakeKeyNames();

constexpr std::array<std::array<uint32_t, 2>, 4> kTwins = {{{29, 107}, {42, 54}, {56, 118}, {130, 131}}};

}  // namespace

const char* GetControlContextName(ControlContext id) {
  return id >= 0 && id < kControlContextCount ? kContextNames[id] : kContextNames[0];
}

ControlContext FindControlContext(const char* name) {
  if (!name) return kControlContextUndefined;
  for (int i = 0; i < kControlContextCount; ++i)
    if (strcasecmp(kContextNames[i], name) == 0) return i;
  return kControlContextUndefined;
}

const char* GetControlActionName(ControlAction id) {
  return id >= 0 && id < kControlActionCount ? kActionNames[id] : kActionNames[kControlActionUndefined];
}

bool FindControlAction(const char* name, ControlAction* id) {
  if (!name) return false;
  for (int i = 0; i < kControlActionCount; ++i) {
    if (strcasecmp(kActionNames[i], name) == 0) {
      *id = i;
      return true;
    }
  }
  return false;
}

const char* GetButtonElementName(int element) {
  return element >= 0 && element < kButtonElementCount ? kButtonNames[element] : "";
}

const char* GetAxisElementName(int element) {
  return element >= 0 && element < kAxisElementCount ? kAxisNames[element] : "";
}

const char* GetMouseControlName(uint32_t code) {
  uint32_t n = code & 0xFFFFu;
  return n < kMouseNames.size() ? kMouseNames[n] : nullptr;
}

uint32_t GetModifierTwin(uint32_t code) {
  if ((code & 0x0F000000u) != kInputFamilyKeyboard) return 0;
  uint32_t key = code & 0xFFFFu;
  for (const auto& t : kTwins) {
    if (key == t[0]) return (code & ~0xFFFFu) | t[1];
    if (key == t[1]) return (code & ~0xFFFFu) | t[0];
  }
  return 0;
}

const char* GetKeyName(uint32_t code) {
  uint32_t key = code & 0xFFFFu;
  for (const auto& t : kTwins)
    if (key == t[1]) key = t[0];
  return key < kKeyCount ? kKeyNames[key] : nullptr;
}

bool FindKey(const char* name, uint32_t* code) {
  if (!name) return false;
  for (uint32_t key = 1; key < kKeyCount; ++key) {
    if (kKeyNames[key] && strcasecmp(kKeyNames[key], name) == 0) {
      *code = kInputFamilyKeyboard | key;
      return true;
    }
  }
  return false;
}

bool FindMouseControl(const char* name, uint32_t* code) {
  if (!name) return false;
  for (uint32_t i = 0; i < kMouseNames.size(); ++i) {
    if (strcasecmp(kMouseNames[i], name) == 0) {
      *code = kInputFamilyMouse | i;
      return true;
    }
  }
  return false;
}

fString GetControlName(uint32_t code) {
  if (code == 0) return fString();
  if ((code >> 24) == 0x01) {
    const char* name = GetMouseControlName(code);
    return fString(name ? name : "XXX");
  }
  if ((code >> 24) == 0x02) {
    const char* name = GetKeyName(code);
    return fString(name ? name : "XXX");
  }
  if ((code & 0x0F000000u) == kInputFamilyJoystick) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(code - 0x2FFFFFFu));
    return fString(text);
  }
  return fString("XXX");
}

bool ParseControlName(int deviceKind, const char* text, uint32_t* code) {
  if (!text) return false;
  if (deviceKind == kDeviceKindKeyMouse) return FindKey(text, code) || FindMouseControl(text, code);
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + static_cast<uint64_t>(*text - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  // A joystick has 56 controls: anything past them (and 0, which would wrap
  // into the keyboard family) names no control.
  if (n == 0 || ((n - 1) & 0x0FFFFFFFu) >= DirectInputJoystick::kControls) return false;
  *code = MakeJoystickCode(static_cast<uint32_t>(n));
  return true;
}
