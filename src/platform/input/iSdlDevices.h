// What the DirectInput and XInput stand-ins share inside the platform layer:
// one SDL event observer (the DirectInput side owns it and hands controller
// events on) and the one start of SDL's joystick and game-controller
// subsystems, whose absence means no game devices.
#pragma once
#include <cstdint>

union SDL_Event;

namespace input_sdl {

// Starts the game-device subsystems once; false when they are missing.
bool GameSubsystemsUp();

// Fake game devices take instance ids from here, far above SDL's own.
int32_t NextTestInstanceId();

}  // namespace input_sdl

namespace xinput {

void OnSdlEvent(const SDL_Event& event);
// Gives every attached controller without a user index the lowest free one.
void AssignUserIndices();

struct TestPadListing {
  int32_t pad;  // the fake pad's id
  uint32_t productId;
};
// The plugged fake pads in attach order; returns how many were written.
uint32_t ListTestPads(TestPadListing* out, uint32_t capacity);

}  // namespace xinput
