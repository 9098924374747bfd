// A game controller's per-frame state, its pressed-edge latches and rumble.
#include "core/finput/GameController.h"

#include <cmath>

#include "core/finput/ControllerManager.h"
#include "core/finput/ControllerServices.h"
#include "core/finput/fInput.h"

namespace {

constexpr float kDeadZone = 0.3f;
constexpr float kDeadZoneScale = 1.8181819f;
constexpr int kActiveButtons = 19;  // buttons 0-18 count as activity and use
constexpr uint8_t kMissingCountdown = 3;
constexpr int kAliasButtons[kControllerAliasCount] = {4, 7, 6, 8, 9};

ControllerServices* s_services = nullptr;

float ApplyDeadZone(float v) {
  if (std::fabs(v) < kDeadZone) return 0.0f;
  if (v > 0.0f) return std::fmin((v - kDeadZone) * kDeadZoneScale, 1.0f);
  return std::fmax((v + kDeadZone) * kDeadZoneScale, -1.0f);
}

}  // namespace

void SetControllerServices(ControllerServices* services) { s_services = services; }
ControllerServices* GetControllerServices() { return s_services; }

GameController::GameController() : m_bindings(new ControllerBindings) {
  for (int i = 0; i < kControllerAliasCount; ++i)
    m_aliases[i] = {&m_buttons[kAliasButtons[i]].down, &m_buttons[kAliasButtons[i]].pressed};
  for (ControllerCodeSet& set : m_codeSets) set.reserve(16);
}

GameController::~GameController() { delete m_bindings; }

void GameController::SetType(int slotType, ControlContext context, ControlMappingSet& maps, uint32_t usedPads) {
  bool pad = slotType >= 0 && slotType < 4;
  if (pad) {
    m_bindings->m_deviceCode = GetPadDeviceBits(slotType);
    m_controllerKind = ClassifyControllerName(GetPadDeviceName(slotType).CStr());
  } else {
    m_bindings->m_deviceCode = 0;
    m_controllerKind = 1;
  }
  m_bindings->UnbindAll();
  m_keyMouse = !pad;
  ApplyMapping(*m_bindings, context, pad ? kDeviceKindPad : kDeviceKindKeyMouse, pad ? slotType : -1, maps,
               m_codeSets);
  if (slotType != kSlotTypeMerged) return;
  for (int s = 0; s < 4; ++s)
    if (usedPads & (1u << s)) ApplyMapping(*m_bindings, context, kDeviceKindPad, s, maps, m_codeSets);
  m_bindings->m_buttons[kElementMouseL].receiver.AddChord(InputChord(kInputFamilyMouse | 0));
  m_bindings->m_buttons[kElementMouseR].receiver.AddChord(InputChord(kInputFamilyMouse | 1));
  m_bindings->m_buttons[kElementMouseM].receiver.AddChord(InputChord(kInputFamilyMouse | 2));
}

void GameController::UpdateState() {
  for (int i = 0; i < 4; ++i) m_sticks[i] = ApplyDeadZone(m_bindings->m_axes[i].Value());
  for (int i = 0; i < kButtonSlotCount; ++i) {
    ControllerBindings::ButtonSlot& slot = m_bindings->m_buttons[i];
    GameButtonRecord& record = m_buttons[i];
    // A tap between two updates reads down for this one, so it is pressed once.
    record.down = slot.receiver.IsDown() || slot.receiver.PressesThisUpdate() > 0;
    if (record.down && !slot.latch) {
      slot.latch = 1;
      record.pressed = 1;
    } else if (!record.down && slot.latch) {
      slot.latch = 0;
      record.pressed = 0;
    }
  }
  if (!m_used)
    for (int i = 0; i < kActiveButtons; ++i)
      if (m_buttons[i].down) {
        m_used = m_newlyUsed = 1;
        break;
      }
}

void GameController::Update(float dt) {
  UpdateState();
  if (m_assigned) {
    if (!m_buttons[kButtonMissing].down)
      m_missingCountdown = kMissingCountdown;
    else if (m_missingCountdown > 0)
      --m_missingCountdown;
  }
  ControllerServices* services = GetControllerServices();
  if (services && services->RumbleEnabled())
    UpdateRumble(dt);
  else
    StopRumble();
  if (IsActive(0.1f)) {
    m_idleTime = 0.0f;
  } else if (services && services->IdleTimeCounts()) {
    m_idleTime += dt;
    if (m_idleTime > 1000000.0f) m_idleTime = 100000.0f;
  }
  // Without a mouse pointer (not made yet, or its allocation failed) the position stays.
  ControllerManager* manager = ControllerManager::Get();
  MousePointerInput* mouse = manager ? manager->GetMousePointer() : nullptr;
  float w, h, aspect;
  if (mouse && services && services->GetScreenSize(&w, &h, &aspect)) {
    m_pointer[0] = aspect * (mouse->m_position[0] - 0.5f);
    m_pointer[1] = mouse->m_position[1] + 1.0f;
  }
}

bool GameController::IsActive(float threshold) const {
  for (float s : m_sticks)
    if (std::fabs(s) > threshold) return true;
  for (int i = 0; i < kActiveButtons; ++i)
    if (m_buttons[i].down) return true;
  return false;
}

GameButtonRef GameController::GetButton(int index) {
  // Record 33, the missing flag, is not a button index: 33 is the first alias.
  if (index >= 0 && index < kButtonElementCount) return {&m_buttons[index].down, &m_buttons[index].pressed};
  if (index >= kButtonElementCount && index < kControllerButtonIndices) return m_aliases[index - kButtonElementCount];
  return {nullptr, nullptr};
}

uint8_t GameController::GetButtonState(int index) const {
  GameButtonRef ref = const_cast<GameController*>(this)->GetButton(index);
  return ref.pressed ? *ref.pressed : 0;
}

bool GameController::IsButtonDown(int index) const {
  GameButtonRef ref = const_cast<GameController*>(this)->GetButton(index);
  return ref.down && *ref.down;
}

void GameController::ResetButtons(bool latch) {
  for (int i = 0; i < kControllerButtonIndices; ++i) *GetButton(i).pressed = 0;
  if (latch)
    for (int i = 0; i < kButtonElementCount; ++i) m_bindings->m_buttons[i].latch = 1;
}

int GameController::GetPadIndex() const { return int(m_bindings->m_deviceCode >> 20) - 1; }

void GameController::StartRumble(int motor, float time, float strength) {
  if (motor == 1 || motor == 2) m_motors[motor - 1] = {time, strength};
}

void GameController::QueueRumble(int motor, float time, float strength) {
  if (motor == 1 || motor == 2) m_queued[motor - 1] = {time, strength};
}

InputDevice* GameController::RumbleDevice() const {
  uint32_t code = m_bindings->m_deviceCode;
  if (code == 0 && m_index == kSlotTypeMerged) {
    ControllerManager* manager = ControllerManager::Get();
    int active = manager ? manager->GetActiveController() : -1;
    code = GetPadDeviceBits(active);
  }
  return code ? FindInputDevice(code) : nullptr;
}

void GameController::UpdateRumble(float dt) {
  InputDevice* device = RumbleDevice();
  if (!device) return;
  // A bank-1 controller and its bank-2 twin share one pad and are updated one
  // after the other: only a controller with a rumble of its own (or one that
  // has just ended) drives the motors, so the idle twin does not cancel it.
  bool running = m_motors[0].time > 0.0f || m_motors[1].time > 0.0f;
  if (running || m_rumbling) device->SetMotor1(m_motors[0].time > 0.0f ? m_motors[0].strength : 0.0f);
  m_coolDown = std::fmax(m_coolDown - dt, 0.0f);
  if (running || m_rumbling) device->SetMotor2(m_motors[1].time > 0.0f ? m_motors[1].strength : 0.0f);
  m_rumbling = running;
  for (int m = 0; m < 2; ++m) {
    if (dt < m_motors[m].time) {
      m_motors[m].time -= dt;
    } else {
      m_motors[m] = m_queued[m];
      m_queued[m] = {};
    }
  }
}

void GameController::StopRumble() {
  for (int m = 0; m < 2; ++m) m_motors[m] = m_queued[m] = {};
  m_rumbling = false;
  if (InputDevice* device = RumbleDevice()) {
    device->SetMotor1(0.0f);
    device->SetMotor2(0.0f);
  }
}
