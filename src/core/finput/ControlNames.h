// The names under which control maps are written to and read from .cfg
// files: control contexts, control actions, a controller's element names and
// the names of keyboard, mouse and joystick controls. Every table is fixed;
// lookups by name ignore case.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

// A control context (0-37: which mapping a controller uses) and a control
// action (0-148: what a mapped element does), both ids into the tables below.
using ControlContext = int32_t;
using ControlAction = int32_t;

constexpr int kControlContextCount = 38;
constexpr int kControlContextUndefined = 0;
constexpr int kControlContextDefault = 1;
constexpr int kControlContextUI = 2;
constexpr int kControlActionCount = 149;
constexpr int kControlActionUndefined = 107;
constexpr int kButtonElementCount = 33;
constexpr int kAxisElementCount = 4;

// Device kinds of a control map.
constexpr int kDeviceKindKeyMouse = 0;
constexpr int kDeviceKindPad = 1;

const char* GetControlContextName(ControlContext id);
ControlContext FindControlContext(const char* name);
const char* GetControlActionName(ControlAction id);
bool FindControlAction(const char* name, ControlAction* id);
const char* GetButtonElementName(int element);
const char* GetAxisElementName(int element);
const char* GetMouseControlName(uint32_t code);
// Null for a key index without a name; a right modifier answers with its left twin's name.
const char* GetKeyName(uint32_t code);
bool FindKey(const char* name, uint32_t* code);
bool FindMouseControl(const char* name, uint32_t* code);
// The other member of a left/right modifier pair (device bits kept), 0 when none.
uint32_t GetModifierTwin(uint32_t code);
fString GetControlName(uint32_t code);
bool ParseControlName(int deviceKind, const char* text, uint32_t* code);
constexpr uint32_t MakeJoystickCode(uint32_t n) { return n + 0x2FFFFFFu; }
