// The game's controller front end: 16 + 16 + 1 controllers, the control maps
// and the mouse pointer. Controllers 0-3 are the pad slots, 4 keyboard and
// mouse, 5 keyboard and mouse merged with every pad used so far (player 0's
// pointer mode); 16-21 are bound like 0-5 but always for "Default"; 32 is
// the placeholder of a player without a controller. It re-binds for the
// control context the game asks for and decides which controller is in use.
#pragma once
#include <cstdint>

#include "core/finput/ControlMap.h"
#include "core/finput/GameController.h"
#include "core/finput/MousePointerInput.h"
#include "core/runtime/fString.h"

class ControllerManager {
 public:
  static constexpr int kBank = 16;
  static constexpr int kPlaceholder = 32;
  static constexpr int kControllerCount = 33;
  static constexpr int kKeyMouse = 4;
  static constexpr int kMerged = 5;

  ControllerManager();
  ~ControllerManager();
  ControllerManager(const ControllerManager&) = delete;
  ControllerManager& operator=(const ControllerManager&) = delete;

  static ControllerManager* Get();

  void Update(float dt);
  // Re-binds controllers 0-5 for the context (16-21 for "Default"); only on
  // a change of context unless forced.
  void SetControllerType(ControlContext context, bool force);
  void AssignController(int player, int index);
  void CreateMousePointer();
  int DetectActiveController(float dt);
  void RefreshDevices(float dt);

  // Controller 0-32, null outside.
  GameController* GetController(int index);
  // The player's controller, the placeholder for a player without one.
  GameController* GetPlayerController(int player);
  int GetPlayerControllerIndex(int player) const { return player >= 0 && player < 4 ? m_players[player] : -1; }
  int GetPrimaryController() const { return m_primary; }
  int GetActiveController() const { return m_active; }
  ControlContext GetControllerType() const { return m_context; }
  MousePointerInput* GetMousePointer() const { return m_mouse; }
  ControlMappingSet* GetMappingSet() const { return m_maps; }
  // How often controllers 0-5 and 16-21 were re-bound.
  uint32_t RebindCount() const { return m_rebinds; }

 private:
  void AutoAssignControllers();

  int32_t m_players[4] = {-1, -1, -1, -1};
  int32_t m_primary = -1;
  GameController m_controllers[kControllerCount];
  MousePointerInput* m_mouse = nullptr;
  ControlContext m_context = 0;
  ControlMappingSet* m_maps = nullptr;
  fString m_padNames[4];
  int32_t m_active = kKeyMouse;
  float m_holdOff = 0.0f;
  float m_lastPointer[2] = {};
  bool m_lastPointerValid = false;
  uint32_t m_rebinds = 0;
};
