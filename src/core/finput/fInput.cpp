// The input system and its devices: keyboard, mouse, joysticks and pads.
// Each frame: reset the per-update chord counters, read every DirectInput
// device and poll every pad, apply the records of all devices in sequence
// order with a chord update after each (time-sliced over the frame), then let
// receivers and axis receivers collect their state.
#include "core/finput/fInput.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/fModule.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/input/iXInput.h"
#include "platform/window/wWindow.h"

namespace {

DISystem* g_inputSystem = nullptr;
fModuleCounter g_inputModule;
WindowMessageHook g_previousHook = nullptr;

// Scan code of key index k for k = 84..146; indices below 84 are their own scan code.
const uint8_t kHighKeyScanCodes[63] = {
    0x56, 0x57, 0x58, 0x64, 0x65, 0x66, 0x70, 0x73, 0x79, 0x7B, 0x7D, 0x7E, 0x8D, 0x90, 0x91, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x99, 0x9C, 0x9D, 0xA0, 0xA1, 0xA2, 0xA4, 0xAE, 0xB0, 0xB2, 0xB3,
    0xB5, 0xB7, 0xB8, 0xC5, 0xC7, 0xC8, 0xC9, 0xCB, 0xCD, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xDB, 0xDC,
    0xDD, 0xDE, 0xDF, 0xE3, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0x00, 0x00};

bool PassesThreshold(float v, float t) { return t >= 0.0f ? v >= t : v <= t; }

}  // namespace

InputDevice::InputDevice(uint32_t controlCount, uint32_t deviceBits)
    : m_controls(new float[controlCount]()), m_controlCount(controlCount), m_deviceBits(deviceBits) {}

InputDevice::~InputDevice() { delete[] m_controls; }

DirectInputDevice::DirectInputDevice(dinput::Device* device, uint32_t controlCount, uint32_t deviceBits)
    : InputDevice(controlCount, deviceBits), m_device(device) {
  std::snprintf(m_instanceName, sizeof m_instanceName, "%s", device->Instance().instanceName);
  std::snprintf(m_productName, sizeof m_productName, "%s", device->Instance().productName);
}

DirectInputDevice::~DirectInputDevice() {
  m_device->Unacquire();
  delete m_device;
}

uint32_t DirectInputDevice::ReadBufferedData(dinput::DeviceObjectData* records) {
  if (!m_active) {
    // Without focus the device sees no releases, so what was held ends now,
    // as it does when the device is lost.
    std::memset(m_controls, 0, sizeof(float) * m_controlCount);
    m_device->Unacquire();
    return 0;
  }
  uint32_t count = 64;
  m_device->Poll();
  HRESULT hr = m_device->GetDeviceData(records, &count);
  if (SUCCEEDED(hr)) return count;
  std::memset(m_controls, 0, sizeof(float) * m_controlCount);
  m_device->Unacquire();
  if (hr != dinput::DIERR_NOTACQUIRED && hr != dinput::DIERR_INPUTLOST) return 0;
  if (FAILED(m_device->Acquire())) return 0;
  if (FAILED(m_device->Poll())) return 0;
  count = 64;
  return SUCCEEDED(m_device->GetDeviceData(records, &count)) ? count : 0;
}

XInputPad::XInputPad(uint32_t slot, uint32_t userIndex)
    : InputDevice(kControls, (slot + 1) << 20), m_userIndex(userIndex) {
  m_controls[kDisconnected] = 1.0f;
}

namespace {
float Stick(int16_t raw) {
  constexpr float kDeadZone = 6553.4f;
  float v = float(raw);
  if (v > kDeadZone) return (v - kDeadZone) / (32767.0f - kDeadZone);
  if (v < -kDeadZone) return (v + kDeadZone) / (32768.0f - kDeadZone);
  return 0.0f;
}
}  // namespace

void XInputPad::Poll() {
  xinput::XINPUT_STATE state{};
  bool connected = xinput::XInputGetState(m_userIndex, &state) == xinput::ERROR_SUCCESS;
  if (connected != m_connected) {
    m_controls[kDisconnected] = connected ? 0.0f : 1.0f;
    m_connected = connected;
  }
  if (!connected) return;
  xinput::XINPUT_VIBRATION motors{WORD(uint32_t(m_motor1 * 65535.0f)), WORD(uint32_t(m_motor2 * 65535.0f))};
  xinput::XInputSetState(m_userIndex, &motors);
  const xinput::XINPUT_GAMEPAD& g = state.Gamepad;
  for (uint32_t b = 0; b < 10; ++b) m_controls[b] = (g.wButtons >> b) & 1 ? 1.0f : 0.0f;
  for (uint32_t b = 0; b < 4; ++b) m_controls[10 + b] = (g.wButtons >> (12 + b)) & 1 ? 1.0f : 0.0f;
  m_controls[14] = Stick(g.sThumbLX);
  m_controls[15] = Stick(g.sThumbLY);
  m_controls[16] = Stick(g.sThumbRX);
  m_controls[17] = Stick(g.sThumbRY);
  m_controls[18] = float(g.bLeftTrigger) * 0.003921569f;
  m_controls[19] = float(g.bRightTrigger) * 0.003921569f;
}

DirectInputJoystick::DirectInputJoystick(dinput::Device* device, uint32_t slot)
    : DirectInputDevice(device, kControls, (slot + 1) << 20) {}

void DirectInputJoystick::ApplyRecord(const dinput::DeviceObjectData& record) {
  uint32_t offset = record.offset;
  if (offset >= dinput::DIJOFS_BUTTON0 && offset < dinput::DIJOFS_BUTTON0 + dinput::kJoystickButtons) {
    m_controls[offset - dinput::DIJOFS_BUTTON0] = (record.data & 0x80) ? 1.0f : 0.0f;
  } else if (offset >= dinput::DIJOFS_POV0 && offset < dinput::DIJOFS_BUTTON0 && offset % 4 == 0) {
    // Every hat feeds the same four direction controls.
    float& up = m_controls[32];
    float& right = m_controls[33];
    float& down = m_controls[34];
    float& left = m_controls[35];
    up = right = down = left = 0.0f;
    if ((record.data & 0xFFFF) == 0xFFFF) return;
    uint32_t g = record.data;
    float a = float(g) * 0.00017453294f;
    if (g <= 8999) {
      up = std::cos(a);
      right = std::sin(a);
    } else if (g <= 17999) {
      right = std::sin(a);
      down = -std::cos(a);
    } else if (g <= 26999) {
      down = -std::cos(a);
      left = -std::sin(a);
    } else {
      a = a > 6.2831855f ? 6.2831855f : a;
      up = std::cos(a);
      left = -std::sin(a);
    }
  } else if (offset < dinput::DIJOFS_SLIDER0 && offset % 4 == 0) {
    m_controls[48 + offset / 4] = float(int32_t(record.data)) * 0.001f;
  } else if (offset >= dinput::DIJOFS_SLIDER0 && offset < dinput::DIJOFS_POV0 && offset % 4 == 0) {
    m_controls[54 + (offset - dinput::DIJOFS_SLIDER0) / 4] = float(int32_t(record.data)) * 0.002f - 1.0f;
  }
}

uint32_t DirectInputKeyboard::KeyIndexToScanCode(uint32_t keyIndex) {
  if (keyIndex < 84) return keyIndex;
  return keyIndex < kControls ? kHighKeyScanCodes[keyIndex - 84] : 0;
}

DirectInputKeyboard::DirectInputKeyboard(dinput::Device* device)
    : DirectInputDevice(device, kControls, 6u << 20) {
  for (uint32_t k = 0; k < kControls; ++k) m_scanToKey[KeyIndexToScanCode(k)] = uint8_t(k);
}

void DirectInputKeyboard::ApplyRecord(const dinput::DeviceObjectData& record) {
  uint32_t key = m_scanToKey[record.offset & 0xFF];
  m_controls[key] = (record.data & 0x80) ? 1.0f : 0.0f;
  // Text arrives as window messages on this platform, never from key records.
}

void DirectInputKeyboard::PushCode(uint32_t code) {
  if (m_typedCount < 63) m_typed[m_typedCount++] = code;
}

const uint32_t* DirectInputKeyboard::TakeTypedCharacters() {
  m_typed[m_typedCount] = 0;
  m_typedCount = 0;
  return m_typed;
}

DirectInputMouse::DirectInputMouse(dinput::Device* device) : DirectInputDevice(device, 7, 7u << 20) {}

void DirectInputMouse::AfterRead() { m_controls[4] = m_controls[5] = m_controls[6] = 0.0f; }

float DirectInputMouse::s_motionScaleX = 1.0f;
float DirectInputMouse::s_motionScaleY = 1.0f;

void DirectInputMouse::ApplyRecord(const dinput::DeviceObjectData& record) {
  int32_t data = int32_t(record.data);
  switch (record.offset) {
    case dinput::DIMOFS_X: m_controls[4] += float(data) * s_motionScaleX; break;
    case dinput::DIMOFS_Y: m_controls[5] += float(data) * s_motionScaleY; break;
    case dinput::DIMOFS_Z: m_controls[6] += float(data); break;
    default:
      if (record.offset >= dinput::DIMOFS_BUTTON0 && record.offset < dinput::DIMOFS_BUTTON0 + 4)
        m_controls[record.offset - dinput::DIMOFS_BUTTON0] = (record.data & 0x80) ? 1.0f : 0.0f;
      break;
  }
}

DISystem::DISystem() : m_lastPollTime(dinput::GetTickCount()) {}

DISystem::~DISystem() {
  // Receivers outlive the system: leave them unlinked and empty.
  while (InputLink* l = m_receivers.First()) static_cast<InputReceiver*>(l->owner)->ClearChords();
  while (InputLink* l = m_axisReceivers.First()) {
    InputAxisReceiver* r = static_cast<InputAxisReceiver*>(l->owner);
    l->Unlink();
    r->m_linked = 0;
    r->m_count = 0;
    r->m_value = 0.0f;
  }
  for (uint32_t i = 0; i < m_padCount; ++i) delete m_pads[i];
  for (uint32_t i = 0; i < m_deviceCount; ++i) delete m_devices[i];
  if (m_interface) dinput::DirectInput8Release();
  if (g_inputSystem == this) g_inputSystem = nullptr;
}

bool DISystem::OnEnumDevice(const dinput::DeviceInstance& instance, void* context) {
  DISystem* self = static_cast<DISystem*>(context);
  uint32_t type = instance.type & 0xFF;
  bool gameDevice = type >= 20 && type <= 24;
  if (dinput::IsXInputDevice(instance)) {
    if (gameDevice && self->m_padCount < 4) {
      uint32_t n = self->m_padCount++;
      self->m_pads[n] = new XInputPad(n, n);
    }
    return true;
  }
  if (self->m_deviceCount >= 7) return true;
  bool wanted = (instance.kind == dinput::DeviceKind::Mouse && type == 18 && !self->m_mouse) ||
                (instance.kind == dinput::DeviceKind::Keyboard && type == 19 && !self->m_keyboard) ||
                (instance.kind == dinput::DeviceKind::Joystick && gameDevice && self->m_joystickCount < 4);
  if (!wanted) return true;
  dinput::Device* d = dinput::CreateDevice(instance);
  if (!d) return true;  // a device that cannot be opened is skipped
  DirectInputDevice* device = nullptr;
  switch (instance.kind) {
    case dinput::DeviceKind::Mouse: device = self->m_mouse = new DirectInputMouse(d); break;
    case dinput::DeviceKind::Keyboard: device = self->m_keyboard = new DirectInputKeyboard(d); break;
    case dinput::DeviceKind::Joystick:
      device = self->m_joysticks[self->m_joystickCount] = new DirectInputJoystick(d, self->m_joystickCount);
      ++self->m_joystickCount;
      break;
  }
  self->m_devices[self->m_deviceCount++] = device;
  return true;
}

bool DISystem::Initialise() {
  m_textFromMessages = true;
  if (FAILED(dinput::DirectInput8Create())) {
    fFATAL_ERROR("fInput", "Input system: failed to create");
    return false;
  }
  m_interface = true;
  if (!dinput::EnumDevices(OnEnumDevice, this)) {
    dinput::DirectInput8Release();
    m_interface = false;
    fFATAL_ERROR("fInput", "Input system: failed to enumerate");
    return false;
  }
  HWND window = GetAppWindow();
  SetDevicesActive(window && wnd::GetForegroundWindow() == window);
  return true;
}

void DISystem::SetDevicesActive(bool active) {
  for (uint32_t i = 0; i < m_deviceCount; ++i) m_devices[i]->SetActive(active);
}

InputDevice* DISystem::FindDevice(uint32_t code) const {
  uint32_t number = (code >> 20) & 0xF;
  if (number == 6) return m_keyboard;
  if (number == 7) return m_mouse;
  if (number < 1 || number > 4) return nullptr;
  uint32_t slot = number - 1;  // pad slots hold the XInput pads first, then the joysticks
  if (slot < m_padCount) return m_pads[slot];
  slot -= m_padCount;
  return slot < m_joystickCount ? m_joysticks[slot] : nullptr;
}

namespace {
// The value of largest magnitude over the devices; the earlier device wins ties.
template <typename Device>
float LargestOf(Device* const* devices, uint32_t count, uint32_t control) {
  float v = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    float w = devices[i]->Control(control);
    if (i == 0 || std::fabs(w) > std::fabs(v)) v = w;
  }
  return v;
}
}  // namespace

float DISystem::GetValue(uint32_t code) const {
  uint32_t control = code & 0xFFFF;
  if (code & 0x00FF0000u) {
    InputDevice* d = nullptr;
    if ((code >> 24) == 0x07) {
      uint32_t pad = ((code >> 20) & 0xF) - 1;  // wraps for number 0 and fails the test below
      d = pad < m_padCount ? m_pads[pad] : nullptr;
    } else {
      d = FindDevice(code);
    }
    return d ? d->Control(control) : 0.0f;
  }
  switch ((code >> 24) & 0xFF) {
    case 0x01: return m_mouse ? m_mouse->Control(control) : 0.0f;
    case 0x02: return m_keyboard ? m_keyboard->Control(control) : 0.0f;
    case 0x03: return LargestOf(m_joysticks, m_joystickCount, control);
    case 0x07: return LargestOf(m_pads, m_padCount, control);
    default: return 0.0f;
  }
}

uint32_t DISystem::ScanActiveControls(uint32_t* codes, float* values, uint32_t capacity) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    const DirectInputDevice* d = m_devices[i];
    for (uint32_t c = 0; c < d->ControlCount() && n < capacity; ++c) {
      float v = d->Control(c);
      if (std::fabs(v) < 0.01f) continue;
      codes[n] = d->FamilyBits() | d->DeviceBits() | c;
      values[n++] = v;
    }
  }
  return n;
}

TextInput* DISystem::GetTextInput() { return m_keyboard; }

const uint32_t* DISystem::TakeTypedCharacters() {
  static const uint32_t kEmpty[1] = {0};
  return m_keyboard ? m_keyboard->TakeTypedCharacters() : kEmpty;
}

void DISystem::LinkReceiver(InputReceiver* receiver) {
  m_receivers.PushBack(&receiver->m_systemLink);
  receiver->m_linked = 1;
  for (InputLink* l = receiver->m_chords.First(); l; l = receiver->m_chords.Next(l)) {
    InputChordBinding* b = static_cast<InputChordBinding*>(l->owner);
    if (b->chord.count == 0) continue;
    m_allChords[b->chord.count - 1].PushBack(&b->systemLink);
    TestChord(b, 0.0f);
    receiver->m_down |= b->down;
  }
}

void DISystem::LinkAxisReceiver(InputAxisReceiver* receiver) {
  m_axisReceivers.PushBack(&receiver->m_systemLink);
  receiver->m_linked = 1;
}

bool DISystem::TestChord(InputChordBinding* b, float dt) {
  auto fail = [b, dt]() {
    if (b->down) b->releaseTime += dt;
    b->holdTime = 0.0f;
    b->down = 0;
    return false;
  };
  if (b->chord.count == 0) {
    b->down = 0;
    b->holdTime = 0.0f;
    return false;
  }
  for (uint32_t i = 0; i < b->chord.count; ++i)
    // The selector lives in the binding's thresholds; the value is the plain code's.
    if (!PassesThreshold(GetValue(b->chord.codes[i] & 0x0FFFFFFFu), b->thresholds[i])) return fail();
  for (uint32_t size = b->chord.count + 1; size <= 4; ++size) {
    InputList& downList = m_downChords[size - 1];
    for (InputLink* l = downList.First(); l; l = downList.Next(l)) {
      const InputChord& bigger = static_cast<InputChordBinding*>(l->owner)->chord;
      bool contained = true;
      for (uint32_t i = 0; i < b->chord.count && contained; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < bigger.count; ++j) found = found || bigger.codes[j] == b->chord.codes[i];
        contained = found;
      }
      if (contained) return fail();
    }
  }
  if (b->down) {
    b->holdTime += dt;
  } else {
    b->pressCount += 1;
    b->releaseTime = 0.0f;
    b->down = 1;
  }
  return true;
}

void DISystem::UpdateChords(float dt) {
  for (int s = 0; s < 4; ++s)
    while (InputLink* l = m_downChords[s].First()) m_allChords[s].PushBack(l);
  for (int s = 3; s >= 0; --s) {
    // Bindings that go down move to the down list; walk a snapshot of the order.
    InputLink* l = m_allChords[s].First();
    while (l) {
      InputLink* next = m_allChords[s].Next(l);
      if (TestChord(static_cast<InputChordBinding*>(l->owner), dt)) m_downChords[s].PushBack(l);
      l = next;
    }
  }
}

float DISystem::Poll(float dt) {
  HWND window = GetAppWindow();
  HWND foreground = wnd::GetForegroundWindow();
  bool active = false;
  for (HWND w = window; w && foreground && !active; w = wnd::GetParent(w)) active = w == foreground;
  SetDevicesActive(active);

  dinput::DeviceObjectData records[7][64];
  uint32_t counts[7] = {}, next[7] = {};
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    counts[i] = m_devices[i]->ReadBufferedData(records[i]);
    m_devices[i]->AfterRead();
  }
  for (uint32_t i = 0; i < m_padCount; ++i) m_pads[i]->Poll();
  uint32_t t = dinput::GetTickCount();
  float scale = t != m_lastPollTime ? 1.0f / float(t - m_lastPollTime) : 0.0f;
  float previous = 0.0f;
  bool applied = false;
  for (;;) {
    int pick = -1;
    for (uint32_t i = 0; i < m_deviceCount; ++i) {
      if (next[i] >= counts[i]) continue;
      if (pick < 0 || int32_t(records[i][next[i]].sequence - records[pick][next[pick]].sequence) <= 0) pick = int(i);
    }
    if (pick < 0) break;
    uint32_t lastSequence = 0;
    do {
      const dinput::DeviceObjectData& r = records[pick][next[pick]++];
      m_devices[pick]->ApplyRecord(r);
      float m = float(r.timeStamp - m_lastPollTime) * scale * dt;
      m = m < 0.0f ? 0.0f : (m > dt ? dt : m);
      UpdateChords(m - previous > 0.0f ? m - previous : 0.0f);
      previous = m;
      applied = true;
      lastSequence = r.sequence;
    } while (next[pick] < counts[pick] && records[pick][next[pick]].sequence == lastSequence + 1);
  }
  if (!applied) UpdateChords(0.0f);  // the frame's time goes to the hold time below
  m_lastPollTime = t;
  return dt - previous;
}

void DISystem::Update(float dt) {
  for (int s = 0; s < 4; ++s) {
    for (InputList* list : {&m_downChords[s], &m_allChords[s]})
      for (InputLink* l = list->First(); l; l = list->Next(l)) {
        InputChordBinding* b = static_cast<InputChordBinding*>(l->owner);
        b->pressCount = 0;
        b->releaseTime = 0.0f;
      }
  }
  float remaining = Poll(dt);
  for (int s = 0; s < 4; ++s)
    for (InputLink* l = m_downChords[s].First(); l; l = m_downChords[s].Next(l)) {
      InputChordBinding* b = static_cast<InputChordBinding*>(l->owner);
      b->holdTime += remaining;
      b->releaseTime += remaining;
    }
  for (InputLink* l = m_axisReceivers.First(); l; l = m_axisReceivers.Next(l)) {
    InputAxisReceiver* r = static_cast<InputAxisReceiver*>(l->owner);
    float v = GetValue(r->m_codes[0]);
    for (uint32_t i = 1; i < r->m_count; ++i) {
      float w = GetValue(r->m_codes[i]);
      if (std::fabs(w) > std::fabs(v)) v = w;
    }
    r->m_value = v;
  }
  for (InputLink* l = m_receivers.First(); l; l = m_receivers.Next(l)) {
    InputReceiver* r = static_cast<InputReceiver*>(l->owner);
    float hold = 0.0f, release = 0.0f;
    uint32_t presses = 0;
    uint8_t down = 0;
    for (InputLink* c = r->m_chords.First(); c; c = r->m_chords.Next(c)) {
      InputChordBinding* b = static_cast<InputChordBinding*>(c->owner);
      if (b->holdTime > hold) hold = b->holdTime;
      if (b->releaseTime > release) release = b->releaseTime;
      presses += b->pressCount;
      down |= b->down;
    }
    r->m_maxHoldTime = hold;
    r->m_maxReleaseTime = release;
    r->m_pressesThisUpdate = presses;
    r->m_totalPresses += presses;
    r->m_down = down;
  }
  TakeTypedCharacters();
}

uint32_t GetSpecialTextCode(UINT vk) {
  switch (vk) {
    case wnd::VK_BACK: return 0x10000;
    case wnd::VK_DELETE: return 0x10001;
    case wnd::VK_RETURN: return 0x10002;
    case wnd::VK_UP: return 0x10003;
    case wnd::VK_DOWN: return 0x10004;
    case wnd::VK_LEFT: return 0x10005;
    case wnd::VK_RIGHT: return 0x10006;
    case wnd::VK_ESCAPE: return 0x10007;
    case wnd::VK_HOME: return 0x10008;
    case wnd::VK_END: return 0x10009;
    case wnd::VK_PRIOR: return 0x1000A;
    case wnd::VK_NEXT: return 0x1000B;
    case wnd::VK_CONTROL: return 0x1000C;
    case wnd::VK_SHIFT: return 0x1000D;
    case wnd::VK_INSERT: return 0x1000E;
    case wnd::VK_MENU: return 0x1000F;
    case wnd::VK_F11: return 0x1001A;
    case wnd::VK_F12: return 0x1001B;
    case wnd::VK_TAB: return 0x1001C;
    default:
      if (vk >= wnd::VK_F1 && vk <= wnd::VK_F10) return 0x10010 + (vk - wnd::VK_F1);
      return 0;
  }
}

bool DISystem::OnWindowMessage(LRESULT* result, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DISystem* self = g_inputSystem;
  if (self) {
    if (self->m_recordMouseMessages && message >= wnd::WM_MOUSEMOVE && message <= wnd::WM_MOUSEWHEEL) {
      self->m_trackingMouse = true;  // leave tracking is implicit: SDL reports leaving
      int32_t x = int16_t(uint32_t(lParam) & 0xFFFF);
      int32_t y = int16_t(uint32_t(lParam) >> 16);
      float wheel = 0.0f;
      if (message == wnd::WM_MOUSEWHEEL) {
        POINT p{x, y};
        wnd::ScreenToClient(GetAppWindow(), &p);
        x = p.x;
        y = p.y;
        wheel = float(int16_t(uint32_t(wParam) >> 16)) * 0.008333334f;
      }
      self->m_lastMouse = LastMouseMessage{message, uint32_t(wParam), x, y, wheel};
    }
    if (message == wnd::WM_MOUSELEAVE) self->m_trackingMouse = false;
    if (message == wnd::WM_KILLFOCUS) self->SetDevicesActive(false);

    uint32_t code = 0;
    if (message == wnd::WM_KEYDOWN) {
      code = GetSpecialTextCode(UINT(wParam));
    } else if (message == wnd::WM_KEYUP) {
      if (wParam == wnd::VK_CONTROL) code = 0x1001D;
      if (wParam == wnd::VK_SHIFT) code = 0x1001E;
      if (wParam == wnd::VK_MENU) code = 0x1001F;
    } else if (message == wnd::WM_CHAR) {
      uint32_t c = uint32_t(wParam) & 0xFFFF;
      if (c != 8 && c != 9 && c != 10 && c != 13 && c != 27) code = c;
    }
    if (self->m_textFromMessages && code) {
      if (!self->m_keyboard) return false;
      self->m_keyboard->PushCode(code);
      *result = 0;
      return true;
    }
  }
  return g_previousHook ? g_previousHook(result, window, message, wParam, lParam) : false;
}

DISystem* GetInputSystem() { return g_inputSystem; }

InputDevice* FindInputDevice(uint32_t code) { return g_inputSystem ? g_inputSystem->FindDevice(code) : nullptr; }

bool InputSystemStartup() {
  g_previousHook = GetWindowMessageHook();
  SetWindowMessageHook(DISystem::OnWindowMessage);
  g_inputSystem = new DISystem;
  if (!g_inputSystem->Initialise()) {
    delete g_inputSystem;
    g_inputSystem = nullptr;
    return false;
  }
  return true;
}

void InputSystemShutdown() {
  delete g_inputSystem;
  g_inputSystem = nullptr;
  if (g_previousHook) SetWindowMessageHook(g_previousHook);
}

void StartInputModule() { ModuleStart(g_inputModule, InputSystemStartup); }

void StopInputModule() { ModuleStop(g_inputModule, InputSystemShutdown); }
