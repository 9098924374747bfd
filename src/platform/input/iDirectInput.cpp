// Buffered keyboard, mouse and joystick devices over SDL events. A device
// buffers only while acquired, like DirectInput's (and from its making until
// it is first acquired, so nothing pressed at start-up is lost), and holds at most 64
// records: older records are dropped when a frame produces more. Joysticks
// are SDL joysticks that are not game controllers (those belong to XInput).
#include "platform/input/iDirectInput.h"

#include <SDL.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/input/iSdlDevices.h"
#include "platform/input/iXInput.h"
#include "platform/os/osClock.h"
#include "platform/window/wEvents.h"
#include "platform/window/wWindow.h"

namespace dinput {
namespace {

constexpr size_t kBufferSize = 64;

DeviceInstance MakeInstance(DeviceKind kind, uint32_t type, const char* instanceName, const char* productName) {
  DeviceInstance d{};
  d.kind = kind;
  d.type = type;
  std::snprintf(d.instanceName, sizeof d.instanceName, "%s", instanceName);
  std::snprintf(d.productName, sizeof d.productName, "%s", productName);
  d.sdlIndex = -1;
  d.testId = -1;
  return d;
}

class BufferedDevice;
class JoystickDevice;

struct TestJoystick {
  std::string name;
  int32_t instanceId;
};

struct State {
  uint32_t sequence = 0;
  bool testKeyboard = false, testMouse = false;
  bool observing = false;
  bool hideRealGameDevices = false, failNextEnumeration = false, failNextCreate = false;
  bool gameTried = false, gameUp = false;
  int32_t nextTestInstanceId = 0x40000000;
  BufferedDevice* keyboard = nullptr;
  BufferedDevice* mouse = nullptr;
  std::vector<JoystickDevice*> joysticks;
  std::vector<TestJoystick> testJoysticks;
};

State& S() {
  static State state;
  return state;
}

class BufferedDevice : public Device {
 public:
  explicit BufferedDevice(const DeviceInstance& instance) : m_instance(instance) {}
  ~BufferedDevice() override {
    if (S().keyboard == this) S().keyboard = nullptr;
    if (S().mouse == this) S().mouse = nullptr;
  }
  HRESULT Acquire() override {
    m_acquired = m_everAcquired = true;
    return DI_OK;
  }
  HRESULT Unacquire() override {
    m_acquired = false;
    if (m_everAcquired) m_records.clear();
    return DI_OK;
  }
  HRESULT Poll() override { return m_acquired ? DI_OK : DIERR_NOTACQUIRED; }
  HRESULT GetDeviceData(DeviceObjectData* records, uint32_t* count) override {
    if (!m_acquired) return DIERR_NOTACQUIRED;
    uint32_t n = 0;
    while (n < *count && !m_records.empty()) {
      records[n++] = m_records.front();
      m_records.pop_front();
    }
    *count = n;
    return DI_OK;
  }
  const DeviceInstance& Instance() const override { return m_instance; }

  void Push(uint32_t offset, uint32_t data) {
    if (!m_acquired && m_everAcquired) return;
    if (m_records.size() == kBufferSize) m_records.pop_front();
    m_records.push_back(DeviceObjectData{offset, data, GetTickCount(), ++S().sequence, 0});
  }

 private:
  DeviceInstance m_instance;
  bool m_acquired = false;
  // Until its first acquisition a device keeps what it is given: a key
  // pressed while the program starts (before its first frame reads) counts.
  bool m_everAcquired = false;
  std::deque<DeviceObjectData> m_records;
};

class JoystickDevice : public BufferedDevice {
 public:
  JoystickDevice(const DeviceInstance& instance, SDL_Joystick* joystick, int32_t instanceId)
      : BufferedDevice(instance), m_joystick(joystick), m_instanceId(instanceId) {
    S().joysticks.push_back(this);
  }
  ~JoystickDevice() override {
    auto& js = S().joysticks;
    for (size_t i = 0; i < js.size(); ++i)
      if (js[i] == this) js.erase(js.begin() + long(i));
    if (m_joystick) SDL_JoystickClose(m_joystick);
  }
  int32_t InstanceId() const { return m_instanceId; }

 private:
  SDL_Joystick* m_joystick;
  int32_t m_instanceId;
};

JoystickDevice* FindJoystick(int32_t instanceId) {
  for (JoystickDevice* j : S().joysticks)
    if (j->InstanceId() == instanceId) return j;
  return nullptr;
}

void PushTo(JoystickDevice* j, uint32_t offset, uint32_t data) {
  if (j) j->Push(offset, data);
}

void OnSdlEvent(const void* event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  State& s = S();
  uint32_t offset = 0, data = 0;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (s.keyboard && !e.key.repeat) {
        uint32_t scan = ScanCodeFromSdl(e.key.keysym.scancode);
        if (scan) s.keyboard->Push(scan, e.type == SDL_KEYDOWN ? 0x80 : 0);
      }
      break;
    case SDL_MOUSEMOTION:
      if (s.mouse) {
        if (e.motion.xrel) s.mouse->Push(DIMOFS_X, uint32_t(e.motion.xrel));
        if (e.motion.yrel) s.mouse->Push(DIMOFS_Y, uint32_t(e.motion.yrel));
      }
      break;
    case SDL_MOUSEWHEEL:
      if (s.mouse && e.wheel.y) s.mouse->Push(DIMOFS_Z, uint32_t(e.wheel.y * 120));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (s.mouse) {
        int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2 : e.button.button == SDL_BUTTON_X1 ? 3 : -1;
        if (b >= 0) s.mouse->Push(DIMOFS_BUTTON0 + uint32_t(b), e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0);
      }
      break;
    case SDL_JOYAXISMOTION:
      if (JoystickAxisRecord(e.jaxis.axis, e.jaxis.value, &offset, &data))
        PushTo(FindJoystick(e.jaxis.which), offset, data);
      break;
    case SDL_JOYHATMOTION:
      if (JoystickHatRecord(e.jhat.hat, e.jhat.value, &offset, &data))
        PushTo(FindJoystick(e.jhat.which), offset, data);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (JoystickButtonRecord(e.jbutton.button, e.type == SDL_JOYBUTTONDOWN, &offset, &data))
        PushTo(FindJoystick(e.jbutton.which), offset, data);
      break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
      xinput::OnSdlEvent(e);
      break;
    default: break;
  }
}

void Observe() {
  if (!S().observing) {
    wnd::SetSdlEventObserver(OnSdlEvent);
    S().observing = true;
  }
}

// The real game devices in SDL's order, then the fake joysticks and pads.
void ListGameDevices(std::vector<DeviceInstance>& out) {
  State& s = S();
  if (input_sdl::GameSubsystemsUp()) {
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
      bool pad = SDL_IsGameController(i);
      const char* name = pad ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
      DeviceInstance d = MakeInstance(DeviceKind::Joystick, pad ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK,
                                      name ? name : "Joystick", name ? name : "Joystick");
      d.productId = uint32_t(SDL_JoystickGetDeviceProduct(i)) << 16 | SDL_JoystickGetDeviceVendor(i);
      d.sdlIndex = i;
      d.gameController = pad;
      out.push_back(d);
    }
  }
  for (size_t j = 0; j < s.testJoysticks.size(); ++j) {
    DeviceInstance d = MakeInstance(DeviceKind::Joystick, DI8DEVTYPE_JOYSTICK, s.testJoysticks[j].name.c_str(),
                                    s.testJoysticks[j].name.c_str());
    d.testId = int32_t(j);
    out.push_back(d);
  }
  xinput::TestPadListing pads[16];
  uint32_t n = xinput::ListTestPads(pads, 16);
  for (uint32_t p = 0; p < n; ++p) {
    DeviceInstance d = MakeInstance(DeviceKind::Joystick, DI8DEVTYPE_GAMEPAD, "Controller", "Controller");
    d.productId = pads[p].productId;
    d.testId = pads[p].pad;
    d.gameController = true;
    out.push_back(d);
  }
}

}  // namespace

HRESULT DirectInput8Create() {
  State& s = S();
  if (s.failNextCreate) {
    s.failNextCreate = false;
    return DIERR_GENERIC;
  }
  Observe();
  return DI_OK;
}

// The observer stays: it only feeds devices that exist.
void DirectInput8Release() {}

bool EnumDevices(EnumCallback callback, void* context) {
  Observe();
  State& s = S();
  if (s.failNextEnumeration) {
    s.failNextEnumeration = false;
    return false;
  }
  xinput::AssignUserIndices();
  std::vector<DeviceInstance> list;
  bool real = wnd::HasDisplay();
  if (real || s.testMouse) list.push_back(MakeInstance(DeviceKind::Mouse, DI8DEVTYPE_MOUSE, "Mouse", "Mouse"));
  if (real || s.testKeyboard)
    list.push_back(MakeInstance(DeviceKind::Keyboard, DI8DEVTYPE_KEYBOARD, "Keyboard", "Keyboard"));
  ListGameDevices(list);
  for (const DeviceInstance& d : list)
    if (!callback(d, context)) break;
  return true;
}

Device* CreateDevice(const DeviceInstance& instance) {
  State& s = S();
  bool real = wnd::HasDisplay();
  switch (instance.kind) {
    case DeviceKind::Keyboard:
      if ((real || s.testKeyboard) && !s.keyboard) return s.keyboard = new BufferedDevice(instance);
      return nullptr;
    case DeviceKind::Mouse:
      if ((real || s.testMouse) && !s.mouse) return s.mouse = new BufferedDevice(instance);
      return nullptr;
    case DeviceKind::Joystick:
      if (instance.testId >= 0 && !instance.gameController && size_t(instance.testId) < s.testJoysticks.size())
        return new JoystickDevice(instance, nullptr, s.testJoysticks[size_t(instance.testId)].instanceId);
      if (instance.sdlIndex >= 0 && input_sdl::GameSubsystemsUp()) {
        SDL_Joystick* j = SDL_JoystickOpen(instance.sdlIndex);
        if (j) return new JoystickDevice(instance, j, SDL_JoystickInstanceID(j));
      }
      return nullptr;
  }
  return nullptr;
}

bool IsXInputDevice(const DeviceInstance& instance) { return instance.gameController; }

bool JoystickAxisRecord(uint32_t axis, int16_t value, uint32_t* offset, uint32_t* data) {
  int32_t v = value;
  if (axis < kJoystickAxes) {
    int32_t d = (v * 1000 + (v < 0 ? -16383 : 16383)) / 32767;
    *offset = DIJOFS_X + 4 * axis;
    *data = uint32_t(d < -1000 ? -1000 : d > 1000 ? 1000 : d);
    return true;
  }
  if (axis < kJoystickAxes + kJoystickSliders) {
    *offset = DIJOFS_SLIDER0 + 4 * (axis - kJoystickAxes);
    *data = uint32_t(((v + 32768) * 1000 + 32767) / 65535);
    return true;
  }
  return false;
}

bool JoystickHatRecord(uint32_t hat, uint8_t sdlHat, uint32_t* offset, uint32_t* data) {
  if (hat >= kJoystickHats) return false;
  static const struct { uint8_t sdl; uint32_t pov; } kPov[] = {
      {SDL_HAT_UP, 0}, {SDL_HAT_RIGHTUP, 4500}, {SDL_HAT_RIGHT, 9000}, {SDL_HAT_RIGHTDOWN, 13500},
      {SDL_HAT_DOWN, 18000}, {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000}, {SDL_HAT_LEFTUP, 31500},
  };
  *offset = DIJOFS_POV0 + 4 * hat;
  *data = kPovCentred;
  for (const auto& p : kPov)
    if (p.sdl == sdlHat) *data = p.pov;
  return true;
}

bool JoystickButtonRecord(uint32_t button, bool down, uint32_t* offset, uint32_t* data) {
  if (button >= kJoystickButtons) return false;
  *offset = DIJOFS_BUTTON0 + button;
  *data = down ? 0x80 : 0;
  return true;
}

uint32_t GetTickCount() { return os::TimeGetTime(); }

namespace {
// Letters, digits and the main block follow the PC set-1 scan codes.
const struct { int sdl; uint8_t dik; } kMap[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
};
}  // namespace

uint32_t ScanCodeFromSdl(int sc) {
  for (const auto& m : kMap)
    if (m.sdl == sc) return m.dik;
  return 0;
}

void AttachTestDevices(bool keyboard, bool mouse) {
  S().testKeyboard = keyboard;
  S().testMouse = mouse;
}

void InjectKey(uint32_t scanCode, bool down) {
  if (S().keyboard) S().keyboard->Push(scanCode, down ? 0x80 : 0);
}

void InjectMouse(uint32_t offset, int32_t data) {
  if (S().mouse) S().mouse->Push(offset, uint32_t(data));
}

int AttachTestJoystick(const char* name) {
  S().testJoysticks.push_back(TestJoystick{name, input_sdl::NextTestInstanceId()});
  return int(S().testJoysticks.size() - 1);
}

namespace {
int32_t TestJoystickInstance(int joystick) {
  const auto& t = S().testJoysticks;
  return joystick >= 0 && size_t(joystick) < t.size() ? t[size_t(joystick)].instanceId : -1;
}

bool PushEvent(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }
}  // namespace

void InjectJoystick(int joystick, uint32_t offset, uint32_t data) {
  if (JoystickDevice* j = FindJoystick(TestJoystickInstance(joystick))) j->Push(offset, data);
}

void DetachTestJoysticks() { S().testJoysticks.clear(); }

void HideRealGameDevices(bool hide) { S().hideRealGameDevices = hide; }

void FailNextEnumeration() { S().failNextEnumeration = true; }

void FailNextCreate() { S().failNextCreate = true; }

bool PushSdlKeyEvent(uint32_t scanCode, bool down, bool repeat) {
  for (const auto& m : kMap)
    if (m.dik == scanCode) {
      SDL_Event e{};
      e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      e.key.repeat = repeat ? 1 : 0;
      e.key.keysym.scancode = SDL_Scancode(m.sdl);
      e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(m.sdl));
      return PushEvent(e);
    }
  return false;
}

bool PushSdlMouseButton(uint8_t sdlButton, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = sdlButton;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  return PushEvent(e);
}

bool PushSdlMouseWheel(int32_t notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  return PushEvent(e);
}

bool PushSdlMouseMotion(int32_t dx, int32_t dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  return PushEvent(e);
}

bool PushSdlJoystickAxis(int joystick, uint32_t axis, int16_t value) {
  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  e.jaxis.which = TestJoystickInstance(joystick);
  e.jaxis.axis = uint8_t(axis);
  e.jaxis.value = value;
  return PushEvent(e);
}

bool PushSdlJoystickButton(int joystick, uint32_t button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
  e.jbutton.which = TestJoystickInstance(joystick);
  e.jbutton.button = uint8_t(button);
  e.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return PushEvent(e);
}

}  // namespace dinput

namespace input_sdl {

bool GameSubsystemsUp() {
  dinput::State& s = dinput::S();
  if (s.hideRealGameDevices) return false;
  if (s.gameTried) return s.gameUp;
  s.gameTried = true;
  // The game-controller subsystem brings the joystick one with it; a machine
  // without them simply has no pads.
  s.gameUp = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 || SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  return s.gameUp;
}

int32_t NextTestInstanceId() { return dinput::S().nextTestInstanceId++; }

}  // namespace input_sdl
