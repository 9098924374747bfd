// Buffered keyboard and mouse devices over SDL events. A device buffers only
// while acquired, like DirectInput's, and holds at most 64 records: older
// records are dropped when a frame produces more.
#include "platform/input/iDirectInput.h"

#include <SDL.h>

#include <deque>

#include "platform/os/osClock.h"
#include "platform/window/wEvents.h"
#include "platform/window/wWindow.h"

namespace dinput {
namespace {

constexpr size_t kBufferSize = 64;

const DeviceInstance kKeyboard{DeviceKind::Keyboard, DI8DEVTYPE_KEYBOARD, "Keyboard", "Keyboard"};
const DeviceInstance kMouse{DeviceKind::Mouse, DI8DEVTYPE_MOUSE, "Mouse", "Mouse"};

class BufferedDevice;

struct State {
  uint32_t sequence = 0;
  bool testKeyboard = false, testMouse = false;
  bool observing = false;
  BufferedDevice* keyboard = nullptr;
  BufferedDevice* mouse = nullptr;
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
    m_acquired = true;
    return DI_OK;
  }
  HRESULT Unacquire() override {
    m_acquired = false;
    m_records.clear();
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
    if (!m_acquired) return;
    if (m_records.size() == kBufferSize) m_records.pop_front();
    m_records.push_back(DeviceObjectData{offset, data, GetTickCount(), ++S().sequence, 0});
  }

 private:
  const DeviceInstance& m_instance;
  bool m_acquired = false;
  std::deque<DeviceObjectData> m_records;
};

void OnSdlEvent(const void* event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  State& s = S();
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
    default: break;
  }
}

void Observe() {
  if (!S().observing) {
    wnd::SetSdlEventObserver(OnSdlEvent);
    S().observing = true;
  }
}

}  // namespace

bool EnumDevices(EnumCallback callback, void* context) {
  Observe();
  State& s = S();
  bool real = wnd::HasDisplay();
  if (real || s.testMouse)
    if (!callback(kMouse, context)) return true;
  if (real || s.testKeyboard) callback(kKeyboard, context);
  return true;
}

Device* CreateDevice(DeviceKind kind) {
  State& s = S();
  bool real = wnd::HasDisplay();
  if (kind == DeviceKind::Keyboard && (real || s.testKeyboard) && !s.keyboard)
    return s.keyboard = new BufferedDevice(kKeyboard);
  if (kind == DeviceKind::Mouse && (real || s.testMouse) && !s.mouse) return s.mouse = new BufferedDevice(kMouse);
  return nullptr;
}

uint32_t GetTickCount() { return os::TimeGetTime(); }

uint32_t ScanCodeFromSdl(int sc) {
  // Letters, digits and the main block follow the PC set-1 scan codes.
  static const struct { int sdl; uint8_t dik; } kMap[] = {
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

}  // namespace dinput
