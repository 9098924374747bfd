// ControllerExLib (see the header). Script slots that are not player slots
// (the server 0 and machine-local 5..8) have no controller: for them the
// touch is up.
#include "Code/lualib/ControllerExLib.h"

#include "Code/Game/LuaSubgame.h"
#include "Code/Game/Screen.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "core/finput/ControllerManager.h"
#include "core/finput/GameController.h"

namespace {

const char* const kControllerExLibName = "ControllerExLib";

extern const frLuaClassDesc kControllerExLibClass;
using ControllerExLibClass = frLuaClass<kControllerExLibClass>;

// Phases scripts compare with: a touch that begins, one that goes on, and none.
constexpr int32_t kPhaseBegan = 0, kPhaseMoved = 1, kPhaseNone = 3;

uint8_t g_touchActive = 0;
int32_t g_touchSerial = 0;

bool TouchDown() {
  LuaSubgame* game = LuaSubgame::Current();
  if (!game) return false;
  const int32_t slot = game->CurrentSlot();
  if (slot < 1 || slot > LuaSubgame::kPlayers) return false;
  const GameController* controller = game->PlayerController(slot - 1);
  return controller && controller->m_buttons[kElementMouseL].down != 0;
}

// The pointer across the screen's width about its centre, and its height above the bottom.
void TouchPosition(lua_State* L) {
  const ControllerManager* manager = ControllerManager::Get();
  const MousePointerInput* pointer = manager ? manager->GetMousePointer() : nullptr;
  const float x = pointer ? pointer->m_position[0] : 0.0f;
  const float y = pointer ? pointer->m_position[1] : 0.0f;
  const Screen* screen = GetScreen();
  const float aspect = screen ? screen->aspect : 640.0f / 480.0f;
  lua_pushvector2(L, aspect * (x - 0.5f), y + 1.0f);
}

int GetNumTouches(lua_State* L) {
  const bool down = TouchDown();
  if (!down) g_touchActive = 0;
  lua_pushinteger(L, down ? 1 : 0);
  return 1;
}

int GetTouch2DPos(lua_State* L) {
  TouchPosition(L);
  lua_pushboolean(L, 1);
  return 2;
}

int GetTouch(lua_State* L) {
  if (frLuaReadInteger(L, 1) != 0 || !TouchDown()) {
    lua_pushvector2(L, 0.0f, 0.0f);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, kPhaseNone);
    return 3;
  }
  int32_t phase = kPhaseMoved;
  if (!g_touchActive) {
    ++g_touchSerial;
    phase = kPhaseBegan;
  }
  g_touchActive = 1;
  TouchPosition(L);
  lua_pushinteger(L, g_touchSerial);
  lua_pushinteger(L, phase);
  return 3;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "GetNumTouches", GetNumTouches, -1);
  frLuaSetFunction({L}, "GetTouch2DPos", GetTouch2DPos, -1);
  frLuaSetFunction({L}, "GetTouch", GetTouch, -1);
  frLuaSetFunction({L}, "GetPitchAndRoll", frLuaNoResult, -1);
}

const frLuaClassDesc kControllerExLibClass{
    .name = &kControllerExLibName, .preload = ControllerExLibClass::Preload, .functions = Functions};

}  // namespace

void ControllerExLibReset() {
  g_touchActive = 0;
  g_touchSerial = 0;
}

void LuaPreload_ControllerExLib(lua_State* L) { ControllerExLibClass::Preload(L); }
