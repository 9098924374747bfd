// The DirectInput stand-in: the system keyboard, mouse and SDL joysticks as
// buffered devices whose records carry one sequence number shared by every
// device, so the kit can merge them in the order they happened. SDL events
// feed them through the window pump; tests inject records or SDL events.
// Headless: no keyboard or mouse unless a test adds them, and no joysticks
// when SDL's joystick subsystem is missing.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

namespace dinput {

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DIERR_NOTACQUIRED = HRESULT(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = HRESULT(0x8007001Eu);

// Device types (low byte) as enumerated.
constexpr uint32_t DI8DEVTYPE_MOUSE = 18, DI8DEVTYPE_KEYBOARD = 19, DI8DEVTYPE_JOYSTICK = 20,
                   DI8DEVTYPE_GAMEPAD = 21;

// Offsets of the mouse format: X, Y, wheel, then buttons 0-3.
constexpr uint32_t DIMOFS_X = 0, DIMOFS_Y = 4, DIMOFS_Z = 8, DIMOFS_BUTTON0 = 12;

// Offsets of the joystick format: six axes (X, Y, Z, rotation X, Y, Z) in
// -1000..1000, two sliders in 0..1000, four hats in hundredths of a degree
// (low word 0xFFFF when centred), then 32 buttons with bit 7 when pressed.
constexpr uint32_t DIJOFS_X = 0, DIJOFS_SLIDER0 = 24, DIJOFS_POV0 = 32, DIJOFS_BUTTON0 = 48;
constexpr uint32_t kJoystickAxes = 6, kJoystickSliders = 2, kJoystickHats = 4, kJoystickButtons = 32;
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;

struct DeviceObjectData {  // one buffered record, 20 bytes
  uint32_t offset;         // scan code for the keyboard, format offset otherwise
  uint32_t data;           // bit 7: pressed, for keys and buttons; signed motion for axes
  uint32_t timeStamp;      // milliseconds
  uint32_t sequence;
  uint32_t appData;
};
static_assert(sizeof(DeviceObjectData) == 20);

enum class DeviceKind { Keyboard, Mouse, Joystick };

struct DeviceInstance {
  DeviceKind kind;
  uint32_t type;  // DI8DEVTYPE_*
  char instanceName[260];
  char productName[260];
  uint32_t productId;   // first word of the product GUID: PID << 16 | VID
  int32_t sdlIndex;     // SDL device index of a real game device, else -1
  int32_t testId;       // id of a fake game device, else -1
  bool gameController;  // what XInput would drive
};

class Device {
 public:
  virtual ~Device() = default;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT Poll() = 0;
  // Moves up to *count buffered records into records; *count becomes the number moved.
  virtual HRESULT GetDeviceData(DeviceObjectData* records, uint32_t* count) = 0;
  virtual const DeviceInstance& Instance() const = 0;
};

constexpr HRESULT DIERR_GENERIC = HRESULT(0x80004005u);

// The DirectInput object, made once by the input system and released at its
// end: it starts watching the window's SDL events. DIERR_GENERIC when the
// input service cannot start (a test asks for that with FailNextCreate).
HRESULT DirectInput8Create();
void DirectInput8Release();

// Lists the attached devices; false when the input service cannot start.
typedef bool (*EnumCallback)(const DeviceInstance& instance, void* context);
bool EnumDevices(EnumCallback callback, void* context);
Device* CreateDevice(const DeviceInstance& instance);  // null when that device is absent
// Whether XInput drives the device (SDL knows it as a game controller).
bool IsXInputDevice(const DeviceInstance& instance);

uint32_t GetTickCount();

// Scan code (DirectInput numbering) of an SDL scancode, 0 when none.
uint32_t ScanCodeFromSdl(int sdlScancode);

// A joystick's SDL values as joystick-format records; false when the
// format has no place for that axis, hat or button.
bool JoystickAxisRecord(uint32_t axis, int16_t value, uint32_t* offset, uint32_t* data);
bool JoystickHatRecord(uint32_t hat, uint8_t sdlHat, uint32_t* offset, uint32_t* data);
bool JoystickButtonRecord(uint32_t button, bool down, uint32_t* offset, uint32_t* data);

// Test seams: attach devices without hardware, and feed records as if typed.
void AttachTestDevices(bool keyboard, bool mouse);
void InjectKey(uint32_t scanCode, bool down);
void InjectMouse(uint32_t offset, int32_t data);
// Fake joysticks (not game controllers) enumerate after the real game
// devices; the id is the place in the attach order.
int AttachTestJoystick(const char* name);
void InjectJoystick(int joystick, uint32_t offset, uint32_t data);
void DetachTestJoysticks();
// Acts as if SDL's joystick and game-controller subsystems were missing: no
// real game devices (fake ones still enumerate).
void HideRealGameDevices(bool hide);
// The next enumeration fails, as when the input service cannot start.
void FailNextEnumeration();
// The next DirectInput8Create fails.
void FailNextCreate();
// SDL events queued for the window pump, so they reach the devices through
// the same observer as real ones.
// A key event with repeat set is what SDL sends while a key is held.
bool PushSdlKeyEvent(uint32_t scanCode, bool down, bool repeat = false);
// Mouse events as SDL sends them: a button by SDL's number (1 left, 2 middle,
// 3 right, 4 and 5 the side buttons), a wheel turn in notches (positive away
// from the user), a motion by relative amounts.
bool PushSdlMouseButton(uint8_t sdlButton, bool down);
bool PushSdlMouseWheel(int32_t notches);
bool PushSdlMouseMotion(int32_t dx, int32_t dy);
bool PushSdlJoystickAxis(int joystick, uint32_t axis, int16_t value);
bool PushSdlJoystickButton(int joystick, uint32_t button, bool down);

}  // namespace dinput
