// The XInput stand-in: SDL game controllers behind four XInput user indices,
// answered in Windows ranges (sticks -32768..32767 with +Y up, triggers 0..255,
// the XInput button bits). A controller takes the lowest free user index when
// it appears and frees it when it goes, so a pad plugged in again comes back
// connected. A button pressed since the last read reads down in the next one
// even when let go already (the window's events keep it), so a tap between
// two polls is seen. Tests attach fake pads and set their state.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

namespace xinput {

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD kUserCount = 4;

// Button bits of XINPUT_GAMEPAD.
constexpr WORD XINPUT_GAMEPAD_DPAD_UP = 0x0001, XINPUT_GAMEPAD_DPAD_DOWN = 0x0002,
               XINPUT_GAMEPAD_DPAD_LEFT = 0x0004, XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008,
               XINPUT_GAMEPAD_START = 0x0010, XINPUT_GAMEPAD_BACK = 0x0020,
               XINPUT_GAMEPAD_LEFT_THUMB = 0x0040, XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
               XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100, XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200,
               XINPUT_GAMEPAD_A = 0x1000, XINPUT_GAMEPAD_B = 0x2000, XINPUT_GAMEPAD_X = 0x4000,
               XINPUT_GAMEPAD_Y = 0x8000;

struct XINPUT_GAMEPAD {
  WORD wButtons;
  BYTE bLeftTrigger, bRightTrigger;
  int16_t sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};
static_assert(sizeof(XINPUT_GAMEPAD) == 12);

struct XINPUT_STATE {
  DWORD dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
};
static_assert(sizeof(XINPUT_STATE) == 16);

struct XINPUT_VIBRATION {
  WORD wLeftMotorSpeed, wRightMotorSpeed;
};

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state);
// SDL rumble needs a duration: each call runs the motors for kRumbleMs, so the
// caller resends every frame and vibration stops soon after it stops.
DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration);
constexpr uint32_t kRumbleMs = 200;
// While disabled (the application is not the active one), every connected pad
// reads as at rest and no motor command reaches it; disabling stops the motors
// at once. Enabled at start.
void XInputEnable(BOOL enable);

// SDL controller values in Windows ranges.
int16_t StickFromSdl(int16_t sdl, bool yAxis);
BYTE TriggerFromSdl(int16_t sdl);

// Test seams. A fake pad enumerates as a game controller and takes a user
// index like a real one; its id is its place in the attach order.
int AttachTestPad();
void SetTestPadState(int pad, const XINPUT_GAMEPAD& state);
void UnplugTestPad(int pad);
void PlugTestPad(int pad);  // again, with a new instance id
// How often motors reached the pad while connected, and the last values.
uint32_t TestPadRumble(int pad, WORD* left, WORD* right, uint32_t* durationMs);
void DetachTestPads();

// Virtual pads: game controllers that SDL itself makes, so the real
// controller path (enumeration, opening, the button table, axes, rumble,
// user indices) runs without hardware. Buttons and axes take SDL's
// game-controller numbering; a new value is read by SDL's next joystick
// update (the window pump, or VirtualPadsUpdate). -1 when SDL cannot make one.
enum VirtualPadButton : int {
  kVirtualA, kVirtualB, kVirtualX, kVirtualY, kVirtualBack, kVirtualGuide, kVirtualStart, kVirtualLeftStick,
  kVirtualRightStick, kVirtualLeftShoulder, kVirtualRightShoulder, kVirtualDpadUp, kVirtualDpadDown,
  kVirtualDpadLeft, kVirtualDpadRight, kVirtualButtonCount = 21
};
enum VirtualPadAxis : int {
  kVirtualLeftX, kVirtualLeftY, kVirtualRightX, kVirtualRightY, kVirtualTriggerLeft, kVirtualTriggerRight,
  kVirtualAxisCount
};
int AttachVirtualPad();
bool SetVirtualPadButton(int pad, VirtualPadButton button, bool down);
bool SetVirtualPadAxis(int pad, VirtualPadAxis axis, int16_t value);
void VirtualPadsUpdate();
// How often SDL passed a rumble to the pad, and the last strengths.
uint32_t VirtualPadRumble(int pad, WORD* low, WORD* high);
// Unplugs it; SDL reports the removal through the window pump.
void DetachVirtualPad(int pad);
void DetachVirtualPads();

}  // namespace xinput
