// XInput over SDL game controllers. Four user-index slots each hold one
// controller (real or fake) by its SDL instance id; a controller that goes
// frees its slot and one that comes takes the lowest free slot, as XInput
// hands out user indices.
#include "platform/input/iXInput.h"

#include <SDL.h>

#include <cstring>
#include <vector>

#include "platform/input/iSdlDevices.h"

namespace xinput {
namespace {

struct FakePad {
  int32_t instanceId = -1;
  bool plugged = true;
  XINPUT_GAMEPAD state{};
  uint32_t rumbleCount = 0;
  WORD left = 0, right = 0;
  uint32_t durationMs = 0;
};

struct Slot {
  int32_t instanceId = -1;  // -1: free
  SDL_GameController* controller = nullptr;
  int fake = -1;  // index into fakes
  XINPUT_GAMEPAD last{};
  DWORD packet = 0;
  WORD pressed = 0;  // buttons gone down since the last read, held or not
};

struct State {
  Slot slots[kUserCount];
  std::vector<FakePad> fakes;
  bool enabled = true;
};

State& S() {
  static State state;
  return state;
}

bool HasSlot(int32_t instanceId) {
  for (const Slot& s : S().slots)
    if (s.instanceId == instanceId) return true;
  return false;
}

Slot* FreeSlot() {
  for (Slot& s : S().slots)
    if (s.instanceId < 0) return &s;
  return nullptr;
}

void FreeSlotOf(int32_t instanceId) {
  for (Slot& s : S().slots)
    if (s.instanceId == instanceId) {
      if (s.controller) SDL_GameControllerClose(s.controller);
      s = Slot{};
    }
}

const struct {
  SDL_GameControllerButton sdl;
  WORD bit;
} kButtons[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
      {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
      {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
      {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
      {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
      {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
};

XINPUT_GAMEPAD ReadController(SDL_GameController* c) {
  XINPUT_GAMEPAD g{};
  for (const auto& b : kButtons)
    if (SDL_GameControllerGetButton(c, b.sdl)) g.wButtons |= b.bit;
  g.bLeftTrigger = TriggerFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  g.bRightTrigger = TriggerFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  g.sThumbLX = StickFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX), false);
  g.sThumbLY = StickFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), true);
  g.sThumbRX = StickFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX), false);
  g.sThumbRY = StickFromSdl(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), true);
  return g;
}

Slot* ConnectedSlot(DWORD userIndex) {
  if (userIndex >= kUserCount) return nullptr;
  Slot& s = S().slots[userIndex];
  if (s.instanceId < 0) return nullptr;
  if (s.controller && !SDL_GameControllerGetAttached(s.controller)) return nullptr;
  return &s;
}

}  // namespace

int16_t StickFromSdl(int16_t sdl, bool yAxis) {
  if (!yAxis) return sdl;
  int v = -int(sdl);  // SDL's Y grows downwards, XInput's upwards
  return int16_t(v > 32767 ? 32767 : v);
}

BYTE TriggerFromSdl(int16_t sdl) {
  int v = sdl < 0 ? 0 : sdl;
  return BYTE((v * 255 + 16383) / 32767);
}

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
  Slot* s = ConnectedSlot(userIndex);
  if (!s) return ERROR_DEVICE_NOT_CONNECTED;
  XINPUT_GAMEPAD g{};
  if (S().enabled) g = s->controller ? ReadController(s->controller) : S().fakes[size_t(s->fake)].state;
  // A press let go before this read is still seen once, so no tap between
  // two polls is lost.
  if (S().enabled) g.wButtons |= s->pressed;
  s->pressed = 0;
  if (std::memcmp(&g, &s->last, sizeof g) != 0) ++s->packet;
  s->last = g;
  state->dwPacketNumber = s->packet;
  state->Gamepad = g;
  return ERROR_SUCCESS;
}

namespace {

void Rumble(Slot* s, const XINPUT_VIBRATION& vibration) {
  if (s->controller) {
    SDL_GameControllerRumble(s->controller, vibration.wLeftMotorSpeed, vibration.wRightMotorSpeed, kRumbleMs);
  } else {
    FakePad& f = S().fakes[size_t(s->fake)];
    ++f.rumbleCount;
    f.left = vibration.wLeftMotorSpeed;
    f.right = vibration.wRightMotorSpeed;
    f.durationMs = kRumbleMs;
  }
}

}  // namespace

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration) {
  Slot* s = ConnectedSlot(userIndex);
  if (!s) return ERROR_DEVICE_NOT_CONNECTED;
  if (S().enabled) Rumble(s, *vibration);
  return ERROR_SUCCESS;
}

void XInputEnable(BOOL enable) {
  const bool was = S().enabled;
  S().enabled = enable != 0;
  if (!was || enable) return;
  for (DWORD user = 0; user < kUserCount; ++user)
    if (Slot* s = ConnectedSlot(user)) Rumble(s, XINPUT_VIBRATION{0, 0});
}

void AssignUserIndices() {
  State& st = S();
  if (input_sdl::GameSubsystemsUp()) {
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
      if (!SDL_IsGameController(i)) continue;
      int32_t id = SDL_JoystickGetDeviceInstanceID(i);
      if (id < 0 || HasSlot(id)) continue;
      Slot* slot = FreeSlot();
      if (!slot) return;
      SDL_GameController* c = SDL_GameControllerOpen(i);
      if (!c) continue;
      slot->instanceId = id;
      slot->controller = c;
    }
  }
  for (size_t f = 0; f < st.fakes.size(); ++f) {
    if (!st.fakes[f].plugged || HasSlot(st.fakes[f].instanceId)) continue;
    Slot* slot = FreeSlot();
    if (!slot) return;
    slot->instanceId = st.fakes[f].instanceId;
    slot->fake = int(f);
  }
}

void OnSdlEvent(const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    for (Slot& s : S().slots)
      if (s.controller && s.instanceId == e.cbutton.which)
        for (const auto& b : kButtons)
          if (b.sdl == e.cbutton.button) s.pressed |= b.bit;
  } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
    FreeSlotOf(e.cdevice.which);
    AssignUserIndices();  // a controller left waiting takes the freed index
  } else if (e.type == SDL_CONTROLLERDEVICEADDED) {
    AssignUserIndices();
  }
}

uint32_t ListTestPads(TestPadListing* out, uint32_t capacity) {
  uint32_t n = 0;
  const auto& fakes = S().fakes;
  for (size_t f = 0; f < fakes.size() && n < capacity; ++f)
    if (fakes[f].plugged) out[n++] = TestPadListing{int32_t(f), 0x028E045Eu};
  return n;
}

int AttachTestPad() {
  FakePad pad;
  pad.instanceId = input_sdl::NextTestInstanceId();
  S().fakes.push_back(pad);
  return int(S().fakes.size() - 1);
}

void SetTestPadState(int pad, const XINPUT_GAMEPAD& state) {
  if (pad < 0 || size_t(pad) >= S().fakes.size()) return;
  FakePad& f = S().fakes[size_t(pad)];
  for (Slot& s : S().slots)
    if (s.fake == pad) s.pressed |= WORD(state.wButtons & ~f.state.wButtons);
  f.state = state;
}

void UnplugTestPad(int pad) {
  if (pad < 0 || size_t(pad) >= S().fakes.size()) return;
  FakePad& f = S().fakes[size_t(pad)];
  f.plugged = false;
  FreeSlotOf(f.instanceId);
  AssignUserIndices();
}

void PlugTestPad(int pad) {
  if (pad < 0 || size_t(pad) >= S().fakes.size()) return;
  FakePad& f = S().fakes[size_t(pad)];
  if (f.plugged) return;
  f.plugged = true;
  f.instanceId = input_sdl::NextTestInstanceId();  // SDL numbers a returning device anew
  AssignUserIndices();
}

uint32_t TestPadRumble(int pad, WORD* left, WORD* right, uint32_t* durationMs) {
  if (pad < 0 || size_t(pad) >= S().fakes.size()) return 0;
  const FakePad& f = S().fakes[size_t(pad)];
  if (left) *left = f.left;
  if (right) *right = f.right;
  if (durationMs) *durationMs = f.durationMs;
  return f.rumbleCount;
}

namespace {

static_assert(int(kVirtualA) == SDL_CONTROLLER_BUTTON_A && int(kVirtualDpadRight) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT &&
              int(kVirtualButtonCount) == SDL_CONTROLLER_BUTTON_MAX);
static_assert(int(kVirtualLeftX) == SDL_CONTROLLER_AXIS_LEFTX &&
              int(kVirtualTriggerRight) == SDL_CONTROLLER_AXIS_TRIGGERRIGHT &&
              int(kVirtualAxisCount) == SDL_CONTROLLER_AXIS_MAX);

struct VirtualPad {
  SDL_Joystick* joystick = nullptr;  // our own handle, for setting values
  int32_t instanceId = -1;
  uint32_t rumbleCount = 0;
  WORD low = 0, high = 0;
};

std::vector<VirtualPad*>& VirtualPads() {
  static std::vector<VirtualPad*> pads;
  return pads;
}

int SDLCALL VirtualRumble(void* userdata, Uint16 low, Uint16 high) {
  VirtualPad* pad = static_cast<VirtualPad*>(userdata);
  ++pad->rumbleCount;
  pad->low = low;
  pad->high = high;
  return 0;
}

VirtualPad* FindVirtual(int pad) {
  auto& pads = VirtualPads();
  return pad >= 0 && size_t(pad) < pads.size() ? pads[size_t(pad)] : nullptr;
}

}  // namespace

int AttachVirtualPad() {
  if (!input_sdl::GameSubsystemsUp()) return -1;
  // A headless window never has the focus, without which SDL drops presses.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  VirtualPad* pad = new VirtualPad;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = 0x045E;
  desc.product_id = 0x028E;
  desc.name = "Virtual Pad";
  desc.userdata = pad;
  desc.Rumble = VirtualRumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  pad->joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!pad->joystick) {
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    delete pad;
    return -1;
  }
  pad->instanceId = SDL_JoystickInstanceID(pad->joystick);
  // Triggers rest at the bottom of their range, as on a real pad.
  SDL_JoystickSetVirtualAxis(pad->joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(pad->joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  VirtualPads().push_back(pad);
  return int(VirtualPads().size() - 1);
}

bool SetVirtualPadButton(int pad, VirtualPadButton button, bool down) {
  VirtualPad* p = FindVirtual(pad);
  return p && p->joystick && SDL_JoystickSetVirtualButton(p->joystick, button, down ? 1 : 0) == 0;
}

bool SetVirtualPadAxis(int pad, VirtualPadAxis axis, int16_t value) {
  VirtualPad* p = FindVirtual(pad);
  return p && p->joystick && SDL_JoystickSetVirtualAxis(p->joystick, axis, value) == 0;
}

void VirtualPadsUpdate() {
  if (!VirtualPads().empty()) SDL_JoystickUpdate();
}

uint32_t VirtualPadRumble(int pad, WORD* low, WORD* high) {
  VirtualPad* p = FindVirtual(pad);
  if (!p) return 0;
  if (low) *low = p->low;
  if (high) *high = p->high;
  return p->rumbleCount;
}

void DetachVirtualPad(int pad) {
  VirtualPad* p = FindVirtual(pad);
  if (!p || !p->joystick) return;
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == p->instanceId) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  SDL_JoystickClose(p->joystick);
  p->joystick = nullptr;
}

void DetachVirtualPads() {
  for (size_t i = 0; i < VirtualPads().size(); ++i) DetachVirtualPad(int(i));
  SDL_JoystickUpdate();  // SDL queues the removals now
  for (VirtualPad* p : VirtualPads()) {
    // A slot still holding a removed controller lets it go here, events or not.
    FreeSlotOf(p->instanceId);
    delete p;
  }
  VirtualPads().clear();
}

void DetachTestPads() {
  for (Slot& s : S().slots)
    if (s.fake >= 0) s = Slot{};
  S().fakes.clear();
}

}  // namespace xinput
