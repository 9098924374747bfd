// What a player holds: four stick values after a dead zone, a down and a
// pressed byte per button element, rumble, an idle time and a pointer
// position. A press is reported once: the element's latch stays set until the
// button is released, so a reader that clears pressed sees no new press while
// the button is held. A press and release between two updates reads as held
// for one, so a short tap is pressed once too.
#pragma once
#include <cstdint>

#include "core/finput/ControllerBindings.h"

class ControlMappingSet;

// Button indices 33-37 read these elements through the aliases: 33 cross
// (Confirm), 34 triangle (Cancel), 35 circle (NotCancel), 36 l1, 37 r1.
constexpr int kControllerAliasCount = 5;
constexpr int kControllerButtonIndices = kButtonElementCount + kControllerAliasCount;  // 0-37
constexpr int kButtonMissing = 33;

struct GameButtonRecord {
  uint8_t down = 0;
  uint8_t pressed = 0;
};

// The down and pressed bytes behind button index 0-37 (0-32 the elements,
// 33-37 the aliases); both null outside.
struct GameButtonRef {
  uint8_t* down;
  uint8_t* pressed;
};

class GameController {
 public:
  GameController();
  virtual ~GameController();
  GameController(const GameController&) = delete;
  GameController& operator=(const GameController&) = delete;

  // Empties the bindings and fills them from one device's map (slot types
  // 0-3 a pad slot, 4 keyboard and mouse, 5 merged with the pads whose bit is
  // set in usedPads) for a context.
  void SetType(int slotType, ControlContext context, ControlMappingSet& maps, uint32_t usedPads);

  void Update(float dt);
  void UpdateState();
  // Some stick beyond the threshold in magnitude, or one of buttons 0-18 down.
  bool IsActive(float threshold) const;

  GameButtonRef GetButton(int index);
  // The pressed byte of the index, 0 above 37.
  virtual uint8_t GetButtonState(int index) const;
  // Clears every pressed byte; with latch, a button still held gives no new
  // press until it is released.
  virtual void ResetButtons(bool latch);
  bool IsButtonDown(int index) const;
  // Record 33: set on the placeholder controller every frame.
  bool IsMissing() const { return m_buttons[kButtonMissing].down != 0; }
  // 0-3 for a pad slot, -1 for keyboard and mouse.
  int GetPadIndex() const;

  float GetStick(int i) const { return i >= 0 && i < 4 ? m_sticks[i] : 0.0f; }
  float LeftStickX() const { return m_sticks[0]; }
  float LeftStickY() const { return m_sticks[1]; }
  float RightStickX() const { return m_sticks[2]; }
  float RightStickY() const { return m_sticks[3]; }
  float PointerX() const { return m_pointer[0]; }
  float PointerY() const { return m_pointer[1]; }
  float IdleTime() const { return m_idleTime; }
  void ResetIdleTime() { m_idleTime = 0.0f; }
  bool IsUsed() const { return m_used != 0; }
  bool IsAssigned() const { return m_assigned != 0; }
  uint8_t MissingCountdown() const { return m_missingCountdown; }
  int ControllerKind() const { return m_controllerKind; }
  bool IsKeyMouse() const { return m_keyMouse != 0; }
  ControllerBindings& Bindings() { return *m_bindings; }

  // Rumble requests: a motor (1 or 2) runs at the strength for the time;
  // a queued request starts when the current one ends.
  void StartRumble(int motor, float time, float strength);
  void QueueRumble(int motor, float time, float strength);
  void UpdateRumble(float dt);
  void StopRumble();

  float m_sticks[4] = {};
  GameButtonRecord m_buttons[kButtonSlotCount];
  GameButtonRef m_aliases[kControllerAliasCount];
  float m_pointer[2] = {};
  ControllerBindings* m_bindings;
  uint8_t m_assigned = 0;
  uint8_t m_missingCountdown = 0;
  struct Motor {
    float time = 0.0f, strength = 0.0f;
  };
  Motor m_motors[2];
  Motor m_queued[2];
  float m_coolDown = 0.0f;
  bool m_rumbling = false;  // drove the motors in the last update
  float m_idleTime = 0.0f;
  uint8_t m_keyMouse = 0;
  uint8_t m_used = 0;
  uint8_t m_newlyUsed = 0;
  ControllerCodeSet m_codeSets[kButtonElementCount];
  int32_t m_controllerKind = 1;
  int32_t m_index = -1;  // place in the manager, which decides the merged controller's rumble pad

 private:
  class InputDevice* RumbleDevice() const;
};
