// Keyboard queries read the script key table by control code. Each keyboard
// Pressed function owns a latch: it answers true once per hold as seen by
// its own calls, and re-arms only when one of its calls sees the key up.
// Pad queries read the current slot's GameController (slots 1-4 only); a pad
// Pressed query consumes the press, and the sub-game's cancel suppression
// hides the button behind the Cancel alias from the Down queries alone.
#include "Code/QkvLuaLib/LuaLibInput.h"

#include <cstdint>

#include "Code/Game/Legacy/ScriptKeyTable.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/lualib/LuaBinding.h"
#include "core/finput/ControllerManager.h"
#include "core/finput/GameController.h"
#include "core/finput/MousePointerInput.h"

namespace {

// ---- keyboard ----

struct KeyQuery {
  const char* down;
  const char* pressed;
  int32_t a, b;  // control codes; b 0 for a single key
  bool both;     // a and b together, else either
};

constexpr KeyQuery kKeys[] = {
    {"IsKeyShiftDown", "IsKeyShiftPressed", 42, 54, false},
    {"IsKeyCtrlDown", "IsKeyCtrlPressed", 29, 107, false},
    {"IsKeyAltDown", "IsKeyAltPressed", 56, 118, false},
    {"IsKeyCtrlLDown", "IsKeyCtrlLPressed", 29, 38, true},  // left Ctrl only
    {"IsKeySpaceDown", "IsKeySpacePressed", 57, 0, false},
    {"IsKeyEnterDown", "IsKeyEnterPressed", 28, 0, false},
    {"IsKeyTabDown", "IsKeyTabPressed", 15, 0, false},
    {"IsKeyADown", "IsKeyAPressed", 30, 0, false},
    {"IsKeyBDown", "IsKeyBPressed", 48, 0, false},
    {"IsKeyCDown", "IsKeyCPressed", 46, 0, false},
    {"IsKeyDDown", "IsKeyDPressed", 32, 0, false},
    {"IsKeyEDown", "IsKeyEPressed", 18, 0, false},
    {"IsKeyFDown", "IsKeyFPressed", 33, 0, false},
    {"IsKeyGDown", "IsKeyGPressed", 34, 0, false},
    {"IsKeyHDown", "IsKeyHPressed", 35, 0, false},
    {"IsKeyIDown", "IsKeyIPressed", 23, 0, false},
    {"IsKeyJDown", "IsKeyJPressed", 36, 0, false},
    {"IsKeyKDown", "IsKeyKPressed", 37, 0, false},
    {"IsKeyLDown", "IsKeyLPressed", 38, 0, false},
    {"IsKeyMDown", "IsKeyMPressed", 50, 0, false},
    {"IsKeyNDown", "IsKeyNPressed", 49, 0, false},
    {"IsKeyODown", "IsKeyOPressed", 24, 0, false},
    {"IsKeyPDown", "IsKeyPPressed", 25, 0, false},
    {"IsKeyQDown", "IsKeyQPressed", 16, 0, false},
    {"IsKeyRDown", "IsKeyRPressed", 19, 0, false},
    {"IsKeySDown", "IsKeySPressed", 31, 0, false},
    {"IsKeyTDown", "IsKeyTPressed", 20, 0, false},
    {"IsKeyUDown", "IsKeyUPressed", 22, 0, false},
    {"IsKeyVDown", "IsKeyVPressed", 47, 0, false},
    {"IsKeyWDown", "IsKeyWPressed", 17, 0, false},
    {"IsKeyXDown", "IsKeyXPressed", 45, 0, false},
    {"IsKeyYDown", "IsKeyYPressed", 21, 0, false},
    {"IsKeyZDown", "IsKeyZPressed", 44, 0, false},
    {"IsKey1Down", "IsKey1Pressed", 2, 0, false},
    {"IsKey2Down", "IsKey2Pressed", 3, 0, false},
    {"IsKey3Down", "IsKey3Pressed", 4, 0, false},
    {"IsKey4Down", "IsKey4Pressed", 5, 0, false},
    {"IsKey5Down", "IsKey5Pressed", 6, 0, false},
    {"IsKey6Down", "IsKey6Pressed", 7, 0, false},
    {"IsKey7Down", "IsKey7Pressed", 8, 0, false},
    {"IsKey8Down", "IsKey8Pressed", 9, 0, false},
    {"IsKey9Down", "IsKey9Pressed", 10, 0, false},
    {"IsKey0Down", "IsKey0Pressed", 11, 0, false},
    {"IsKeyF1Down", "IsKeyF1Pressed", 59, 0, false},
    {"IsKeyF5Down", "IsKeyF5Pressed", 63, 0, false},
    {"IsKeyF9Down", "IsKeyF9Pressed", 67, 0, false},
};
constexpr int kKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));
static_assert(kKeyCount == 46);

// Process-wide and never reset: a level or sub-game change keeps them.
uint8_t g_latches[kKeyCount];

bool KeyHeld(const KeyQuery& k) {
  const bool a = ScriptKeyDown(k.a), b = ScriptKeyDown(k.b);
  return k.both ? a && b : a || b;
}

template <int I>
int KeyDown(lua_State* L) {
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(KeyHeld(kKeys[I]));
}

template <int I>
int KeyPressed(lua_State* L) {
  bool fresh = false;
  if (!KeyHeld(kKeys[I])) {
    g_latches[I] = 0;
  } else if (!g_latches[I]) {
    g_latches[I] = 1;
    fresh = true;
  }
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(fresh);
}

// ---- pads ----

constexpr int kConfirm = kButtonElementCount + 0;
constexpr int kCancel = kButtonElementCount + 1;
constexpr int kNotCancel = kButtonElementCount + 2;

struct PadQuery {
  const char* down;
  const char* pressed;
  int button;  // a GameController button index: an element, or the Confirm/Cancel/NotCancel alias
};

constexpr PadQuery kPads[] = {
    {"IsCrossDown", "IsCrossPressed", 4},
    {"IsSquareDown", "IsSquarePressed", 5},
    {"IsCircleDown", "IsCirclePressed", 6},
    {"IsTriangleDown", "IsTrianglePressed", 7},
    {"IsR1Down", "IsR1Pressed", 9},
    {"IsR2Down", "IsR2Pressed", 11},
    {"IsR3Down", "IsR3Pressed", 13},
    {"IsL1Down", "IsL1Pressed", 8},
    {"IsL2Down", "IsL2Pressed", 10},
    {"IsL3Down", "IsL3Pressed", 12},
    {"IsDdownDown", "IsDdownPressed", 1},
    {"IsDupDown", "IsDupPressed", 0},
    {"IsDleftDown", "IsDleftPressed", 2},
    {"IsDrightDown", "IsDrightPressed", 3},
    {"IsConfirmDown", "IsConfirmPressed", kConfirm},
    {"IsCancelDown", "IsCancelPressed", kCancel},
    {"IsNotCancelDown", "IsNotCancelPressed", kNotCancel},
    {"IsMouseLDown", "IsMouseLPressed", 19},
    {"IsMouseRDown", "IsMouseRPressed", 20},
    {"IsSelectDown", "IsSelectPressed", 16},
    {"IsStartDown", "IsStartPressed", 17},
    {"IsMouseMDown", "IsMouseMPressed", 21},
    {"IsMisc1Down", "IsMisc1Pressed", 22},
    {"IsMisc2Down", "IsMisc2Pressed", 23},
    {"IsMisc3Down", "IsMisc3Pressed", 24},
    {"IsMisc4Down", "IsMisc4Pressed", 25},
};
static_assert(sizeof(kPads) / sizeof(kPads[0]) == 26);

// The controller of the current slot; null outside player slots 1-4.
GameController* SlotController(bool* suppressed) {
  LuaSubgame* game = LuaSubgame::Current();
  if (!game) return nullptr;
  const int32_t slot = game->CurrentSlot();
  if (slot < 1 || slot > 4) return nullptr;
  *suppressed = game->InputWait();
  return game->PlayerController(slot - 1);
}

bool PadDown(int button) {
  bool suppressed = false;
  GameController* controller = SlotController(&suppressed);
  if (!controller) return false;
  const GameButtonRef ref = controller->GetButton(button);
  if (!ref.down) return false;
  if (suppressed && (button == kCancel || ref.down == controller->GetButton(kCancel).down)) return false;
  return *ref.down != 0;
}

bool PadPressed(int button) {
  bool suppressed = false;
  GameController* controller = SlotController(&suppressed);
  if (!controller) return false;
  const GameButtonRef ref = controller->GetButton(button);
  if (!ref.pressed) return false;
  const bool pressed = *ref.pressed != 0;
  *ref.pressed = 0;
  return pressed;
}

template <int I>
int ButtonDown(lua_State* L) {
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(PadDown(kPads[I].button));
}

template <int I>
int ButtonPressed(lua_State* L) {
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(PadPressed(kPads[I].button));
}

template <int Stick>
int Axis(lua_State* L) {
  bool suppressed = false;
  GameController* controller = SlotController(&suppressed);
  return frLuaPushVisitor::ForFunction(L).VisitNumber(controller ? controller->GetStick(Stick) : 0.0f);
}

int GetMouseWheel(lua_State* L) {
  ControllerManager* manager = ControllerManager::Get();
  MousePointerInput* mouse = manager ? manager->GetMousePointer() : nullptr;
  return frLuaPushVisitor::ForFunction(L).VisitNumber(mouse ? mouse->WheelValue() : 0.0f);
}

}  // namespace

#define LUALIB_PAD(i) {kPads[i].down, ButtonDown<i>}, {kPads[i].pressed, ButtonPressed<i>}
#define LUALIB_KEY(i) {kKeys[i].down, KeyDown<i>}, {kKeys[i].pressed, KeyPressed<i>}

const luaL_Reg kLuaLibInputFunctions[] = {
    {"GetMouseWheel", GetMouseWheel},
    {"AxisLeftXValue", Axis<0>},
    {"AxisLeftYValue", Axis<1>},
    {"AxisRightXValue", Axis<2>},
    {"AxisRightYValue", Axis<3>},
    LUALIB_PAD(0), LUALIB_PAD(1), LUALIB_PAD(2), LUALIB_PAD(3), LUALIB_PAD(4), LUALIB_PAD(5), LUALIB_PAD(6),
    LUALIB_PAD(7), LUALIB_PAD(8), LUALIB_PAD(9), LUALIB_PAD(10), LUALIB_PAD(11), LUALIB_PAD(12), LUALIB_PAD(13),
    LUALIB_PAD(14), LUALIB_PAD(15), LUALIB_PAD(16), LUALIB_PAD(17), LUALIB_PAD(18), LUALIB_PAD(19), LUALIB_PAD(20),
    LUALIB_PAD(21), LUALIB_PAD(22), LUALIB_PAD(23), LUALIB_PAD(24), LUALIB_PAD(25),
    LUALIB_KEY(0), LUALIB_KEY(1), LUALIB_KEY(2), LUALIB_KEY(3), LUALIB_KEY(4), LUALIB_KEY(5), LUALIB_KEY(6),
    LUALIB_KEY(7), LUALIB_KEY(8), LUALIB_KEY(9), LUALIB_KEY(10), LUALIB_KEY(11), LUALIB_KEY(12), LUALIB_KEY(13),
    LUALIB_KEY(14), LUALIB_KEY(15), LUALIB_KEY(16), LUALIB_KEY(17), LUALIB_KEY(18), LUALIB_KEY(19), LUALIB_KEY(20),
    LUALIB_KEY(21), LUALIB_KEY(22), LUALIB_KEY(23), LUALIB_KEY(24), LUALIB_KEY(25), LUALIB_KEY(26), LUALIB_KEY(27),
    LUALIB_KEY(28), LUALIB_KEY(29), LUALIB_KEY(30), LUALIB_KEY(31), LUALIB_KEY(32), LUALIB_KEY(33), LUALIB_KEY(34),
    LUALIB_KEY(35), LUALIB_KEY(36), LUALIB_KEY(37), LUALIB_KEY(38), LUALIB_KEY(39), LUALIB_KEY(40), LUALIB_KEY(41),
    LUALIB_KEY(42), LUALIB_KEY(43), LUALIB_KEY(44), LUALIB_KEY(45),
    {nullptr, nullptr},
};
static_assert(sizeof(kLuaLibInputFunctions) / sizeof(luaL_Reg) == 149 + 1);
