// The DirectInput stand-in: the system keyboard and mouse as buffered devices
// whose records carry one sequence number shared by every device, so the kit
// can merge them in the order they happened. SDL events feed them through the
// window pump; tests inject records directly. Headless: no devices unless a
// test adds them.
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

struct DeviceObjectData {  // one buffered record, 20 bytes
  uint32_t offset;         // scan code for the keyboard, format offset otherwise
  uint32_t data;           // bit 7: pressed, for keys and buttons; signed motion for axes
  uint32_t timeStamp;      // milliseconds
  uint32_t sequence;
  uint32_t appData;
};
static_assert(sizeof(DeviceObjectData) == 20);

enum class DeviceKind { Keyboard, Mouse };

struct DeviceInstance {
  DeviceKind kind;
  uint32_t type;  // DI8DEVTYPE_*
  const char* instanceName;
  const char* productName;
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

// Lists the attached devices; false when the input service cannot start.
typedef bool (*EnumCallback)(const DeviceInstance& instance, void* context);
bool EnumDevices(EnumCallback callback, void* context);
Device* CreateDevice(DeviceKind kind);  // null when that device is absent

uint32_t GetTickCount();

// Scan code (DirectInput numbering) of an SDL scancode, 0 when none.
uint32_t ScanCodeFromSdl(int sdlScancode);

// Test seams: attach devices without hardware, and feed records as if typed.
void AttachTestDevices(bool keyboard, bool mouse);
void InjectKey(uint32_t scanCode, bool down);
void InjectMouse(uint32_t offset, int32_t data);

}  // namespace dinput
