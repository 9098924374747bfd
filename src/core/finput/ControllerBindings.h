// How a game controller gets its inputs: a block of four axis receivers and
// 34 button receivers, one per controller element, filled from one device's
// control map for one control context. A context that binds nothing for an
// element falls back to the "Default" entries; a pad's joystick codes are tied
// to its slot, a modifier key brings its other-side twin, and in French the
// Q/A and W/Z keys trade places.
#pragma once
#include <cstdint>
#include <vector>

#include "core/finput/ControlMap.h"

// Slot types of GameController::SetType: 0-3 pad slots, then these two.
constexpr int kSlotTypeKeyMouse = 4;
constexpr int kSlotTypeMerged = 5;  // keyboard and mouse with every used pad, and the mouse buttons

// The mouse-button elements that slot type 5 binds for the controller's lifetime.
constexpr int kElementMouseL = 19, kElementMouseR = 20, kElementMouseM = 21;
// Button slot 33: the missing flag, never bound.
constexpr int kButtonSlotCount = 34;

class ControllerBindings {
 public:
  ControllerBindings() = default;
  ~ControllerBindings();
  ControllerBindings(const ControllerBindings&) = delete;
  ControllerBindings& operator=(const ControllerBindings&) = delete;

  // Empties the axes and the button elements 0-32 except the mouse buttons.
  void UnbindAll();

  struct ButtonSlot {
    InputReceiver receiver;
    uint8_t latch = 0;  // set while a press is being reported, so a held button presses once
  };

  uint32_t m_deviceCode = 0;  // the pad slot's device number bits, 0 for keyboard and mouse
  InputAxisReceiver m_axes[kAxisElementCount];
  ButtonSlot m_buttons[kButtonSlotCount];
};

// Binds the control map of one device (kind 0 keyboard and mouse, 1 the pad
// in padSlot) for a context: one pass for "Default", otherwise a second pass
// that adds the "Default" controls wherever the first bound nothing new.
void ApplyMapping(ControllerBindings& bindings, ControlContext context, int deviceKind, int padSlot,
                  ControlMappingSet& maps, ControllerCodeSet* codeSets);

// 2 "XBOX 360 For Windows (Controller)", 3 the same with " (XInput)", 4 any
// other name (case-insensitive); 1 is keyboard and mouse.
int ClassifyControllerName(const char* name);
