// What the controllers read of the game (its options, screen, game state and
// language) arrives through this one interface, which the game registers at
// start-up: the input code never calls into the game. Without a registered
// service rumble is off, idle time never counts, the screen is unknown and no
// keys are exchanged.
#pragma once
#include <cstdint>

class ControllerServices {
 public:
  // The options' "EnableControllerRumble".
  virtual bool RumbleEnabled() = 0;
  // The screen's size in pixels and its width / height; false without a screen.
  virtual bool GetScreenSize(float* width, float* height, float* aspect) = 0;
  // True when a game state exists and its ModeAllowsExit answers false.
  virtual bool IdleTimeCounts() = 0;
  // The current language's id; 1 is French.
  virtual int32_t CurrentLanguageId() = 0;

 protected:
  ~ControllerServices() = default;
};

void SetControllerServices(ControllerServices* services);
ControllerServices* GetControllerServices();
