// The controller manager's frame: pointer, controllers, primary controller,
// device changes and the detection of the controller in use. A pad counts
// only once used (a button pressed); the mouse takes over only after 0.3 s
// without pad activity, and only while it moves.
#include "core/finput/ControllerManager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/finput/ControllerServices.h"
#include "core/finput/fInput.h"

namespace {

ControllerManager* s_manager = nullptr;

constexpr float kHoldOff = 0.3f;
constexpr float kPadActive = 0.5f;
constexpr float kPointerSpeed = 0.01f;  // screen units a second
constexpr uint8_t kMissingCountdown = 3;
constexpr int kButtonCross = 4, kButtonStart = 17;

}  // namespace

ControllerManager::ControllerManager() {
  for (int i = 0; i < kControllerCount; ++i) m_controllers[i].m_index = i;
  if (DISystem* system = GetInputSystem()) system->Update(0.0f);
  m_maps = new (std::nothrow) ControlMappingSet;
  s_manager = this;
}

ControllerManager::~ControllerManager() {
  if (s_manager == this) s_manager = nullptr;
  delete m_mouse;
  delete m_maps;
}

ControllerManager* ControllerManager::Get() { return s_manager; }

GameController* ControllerManager::GetController(int index) {
  return index >= 0 && index < kControllerCount ? &m_controllers[index] : nullptr;
}

GameController* ControllerManager::GetPlayerController(int player) {
  int index = GetPlayerControllerIndex(player);
  return index >= 0 ? &m_controllers[index] : &m_controllers[kPlaceholder];
}

void ControllerManager::CreateMousePointer() {
  AssignController(0, kMerged);
  float w = 0.0f, h = 0.0f, aspect = 0.0f;
  if (ControllerServices* services = GetControllerServices()) services->GetScreenSize(&w, &h, &aspect);
  m_mouse = new (std::nothrow) MousePointerInput(uint32_t(w), uint32_t(h));
  if (m_mouse) m_mouse->Bind();
}

void ControllerManager::Update(float dt) {
  if (m_mouse) m_mouse->Update(dt);
  for (int i = 0; i < kBank; ++i) {
    m_controllers[i].Update(dt);
    m_controllers[kBank + i].Update(dt);
  }
  AutoAssignControllers();
  RefreshDevices(dt);
  m_controllers[kPlaceholder].m_buttons[kButtonMissing].down = 1;
}

void ControllerManager::AutoAssignControllers() {
  for (int i = 0; i <= kKeyMouse; ++i) {
    GameController& c = m_controllers[i];
    if (c.m_buttons[kButtonCross].pressed || c.m_buttons[kButtonStart].pressed) {
      m_primary = i;
      return;
    }
  }
}

void ControllerManager::RefreshDevices(float dt) {
  bool changed = false;
  for (int s = 0; s < 4; ++s) {
    fString name = GetPadDeviceName(s);
    if (std::strcmp(name.CStr(), m_padNames[s].CStr()) != 0) {
      m_padNames[s] = name;
      changed = true;
    }
  }
  if (changed && m_maps) m_maps->Refresh();
  if (m_players[0] == kMerged) {
    for (int i = 0; i <= kMerged; ++i) {
      if (m_controllers[i].m_newlyUsed) changed = true;
      m_controllers[i].m_newlyUsed = 0;
    }
  }
  if (changed) SetControllerType(m_context, true);
  DetectActiveController(dt);
}

void ControllerManager::SetControllerType(ControlContext context, bool force) {
  if (!force && context == m_context) return;
  m_context = context;
  if (!m_maps) return;
  uint32_t usedPads = 0;
  for (int s = 0; s < 4; ++s)
    if (m_controllers[s].IsUsed()) usedPads |= 1u << s;
  for (int i = 0; i <= kMerged; ++i) {
    m_controllers[i].SetType(i, context, *m_maps, usedPads);
    m_controllers[kBank + i].SetType(i, kControlContextDefault, *m_maps, usedPads);
  }
  ++m_rebinds;
}

int ControllerManager::DetectActiveController(float dt) {
  int candidate = -1;
  bool currentQualifies = false;
  for (int i = 0; i <= kKeyMouse; ++i) {
    GameController& c = m_controllers[i];
    if (!c.IsUsed() || !c.IsActive(kPadActive)) continue;
    if (i == m_active) currentQualifies = true;
    candidate = i;
  }
  if (currentQualifies) candidate = m_active;
  if (candidate >= 0) {
    m_holdOff = kHoldOff;
    m_lastPointerValid = false;
  } else {
    m_holdOff -= dt;
    if (m_holdOff <= 0.0f && m_mouse) {
      m_holdOff = 0.0f;
      const float* p = m_mouse->m_position;
      if (m_lastPointerValid && dt > 0.0f) {
        float dx = p[0] - m_lastPointer[0], dy = p[1] - m_lastPointer[1];
        if (std::sqrt(dx * dx + dy * dy) / dt > kPointerSpeed) candidate = kKeyMouse;
      }
      m_lastPointer[0] = p[0];
      m_lastPointer[1] = p[1];
      m_lastPointerValid = true;
    } else {
      if (m_holdOff <= 0.0f) m_holdOff = 0.0f;
      m_lastPointerValid = false;
    }
  }
  if (candidate >= 0) m_active = candidate;
  return m_active;
}

void ControllerManager::AssignController(int player, int index) {
  if (player < 0 || player > 3 || index < -1 || index >= kBank) return;
  auto mark = [&](int i, uint8_t assigned) {
    GameController& c = m_controllers[i < 0 ? kPlaceholder : i];
    GameController& twin = m_controllers[i < 0 ? kPlaceholder : kBank + i];
    c.m_assigned = twin.m_assigned = assigned;
    c.m_missingCountdown = twin.m_missingCountdown = kMissingCountdown;
  };
  mark(m_players[player], 0);
  m_players[player] = index;
  mark(index, 1);
}
