// The input system: one process-wide DISystem that owns the input devices,
// polls them once per frame, names every control by a 32-bit InputCode
// (family in bits 24-27, device number in 20-23, control in 0-15) and keeps
// the receivers of InputReceiver.h current. Device records are merged across
// devices in the order of their shared sequence numbers.
#pragma once
#include <cstdint>

#include "core/finput/InputReceiver.h"
#include "platform/input/iDirectInput.h"
#include "platform/wintypes.h"

constexpr uint32_t kInputFamilyMouse = 0x01000000u;
constexpr uint32_t kInputFamilyKeyboard = 0x02000000u;
constexpr uint32_t kInputFamilyJoystick = 0x03000000u;
constexpr uint32_t kInputFamilyXInput = 0x07000000u;

class TextInput {
 public:
  virtual void PushCode(uint32_t code) = 0;

 protected:
  ~TextInput() = default;
};

// A device holding one float per control.
class InputDevice {
 public:
  virtual uint32_t Query() const { return 0; }  // every device answers 0
  virtual ~InputDevice();
  virtual const char* Name() const = 0;
  virtual const char* ProductName() const = 0;
  // Motor strengths 0..1; only a pad has motors.
  virtual void SetMotor1(float) {}
  virtual void SetMotor2(float) {}
  virtual uint32_t FamilyBits() const = 0;

  uint32_t ControlCount() const { return m_controlCount; }
  float Control(uint32_t index) const { return index < m_controlCount ? m_controls[index] : 0.0f; }
  uint32_t DeviceBits() const { return m_deviceBits; }

 protected:
  InputDevice(uint32_t controlCount, uint32_t deviceBits);
  float* m_controls;
  uint32_t m_controlCount;
  uint32_t m_deviceBits;
};

// An XInput pad: polled, not buffered. While disconnected it keeps its last
// values and control 20 reads 1.0, as it does before the first connected poll.
class XInputPad : public InputDevice {
 public:
  static constexpr uint32_t kControls = 21;
  static constexpr uint32_t kDisconnected = 20;
  XInputPad(uint32_t slot, uint32_t userIndex);
  const char* Name() const override { return "XB360 Pad"; }
  const char* ProductName() const override { return "XB360 Pad"; }
  void SetMotor1(float strength) override { m_motor1 = strength; }
  void SetMotor2(float strength) override { m_motor2 = strength; }
  uint32_t FamilyBits() const override { return m_codeBase; }
  void Poll();
  bool IsConnected() const { return m_connected; }
  uint32_t UserIndex() const { return m_userIndex; }

 private:
  uint32_t m_codeBase = kInputFamilyXInput;
  uint32_t m_userIndex;
  bool m_connected = false;
  float m_motor1 = 0.0f, m_motor2 = 0.0f;
};

class DirectInputDevice : public InputDevice {
 public:
  ~DirectInputDevice() override;
  const char* Name() const override { return m_instanceName; }
  const char* ProductName() const override { return m_productName; }
  void SetActive(bool active) { m_active = active; }
  bool IsActive() const { return m_active; }
  uint32_t ReadBufferedData(dinput::DeviceObjectData* records);
  virtual void AfterRead() {}
  virtual void ApplyRecord(const dinput::DeviceObjectData& record) = 0;

 protected:
  DirectInputDevice(dinput::Device* device, uint32_t controlCount, uint32_t deviceBits);
  dinput::Device* m_device;
  char m_instanceName[260];
  char m_productName[260];
  bool m_active = false;
};

// Controls 0-31 buttons, 32-35 hat up, right, down, left, 48-53 the six axes
// and 54-55 the sliders, all in -1..1; 36-47 are never written.
class DirectInputJoystick : public DirectInputDevice {
 public:
  static constexpr uint32_t kControls = 56;
  DirectInputJoystick(dinput::Device* device, uint32_t slot);
  uint32_t FamilyBits() const override { return kInputFamilyJoystick; }
  void ApplyRecord(const dinput::DeviceObjectData& record) override;
};

class DirectInputKeyboard : public DirectInputDevice, public TextInput {
 public:
  static constexpr uint32_t kControls = 147;
  explicit DirectInputKeyboard(dinput::Device* device);
  uint32_t FamilyBits() const override { return kInputFamilyKeyboard; }
  void ApplyRecord(const dinput::DeviceObjectData& record) override;
  void PushCode(uint32_t code) override;
  // Terminates the typed-character buffer with 0, empties it and returns it.
  const uint32_t* TakeTypedCharacters();
  static uint32_t KeyIndexToScanCode(uint32_t keyIndex);

 private:
  uint32_t m_typed[64] = {};
  uint32_t m_typedCount = 0;
  uint8_t m_scanToKey[256] = {};
};

class DirectInputMouse : public DirectInputDevice {
 public:
  explicit DirectInputMouse(dinput::Device* device);
  uint32_t FamilyBits() const override { return kInputFamilyMouse; }
  void AfterRead() override;
  void ApplyRecord(const dinput::DeviceObjectData& record) override;

  // Process-wide factors of X and Y motion (1.0 until the options set the
  // mouse sensitivity); the wheel is never scaled.
  static float s_motionScaleX;
  static float s_motionScaleY;
};

struct LastMouseMessage {
  uint32_t message = 0x200;
  uint32_t wParam = 0;
  int32_t x = 0, y = 0;
  float wheel = 0.0f;
};

class DISystem {
 public:
  DISystem();
  virtual TextInput* GetTextInput();
  virtual ~DISystem();
  virtual float Poll(float dt);
  virtual float GetValue(uint32_t code) const;
  // Codes (family | device number bits | control) and values of every
  // DirectInput control of magnitude 0.01 or more; returns how many.
  virtual uint32_t ScanActiveControls(uint32_t* codes, float* values, uint32_t capacity) const;
  virtual const uint32_t* TakeTypedCharacters();

  bool Initialise();
  void Update(float dt);
  InputDevice* FindDevice(uint32_t code) const;
  void SetDevicesActive(bool active);

  void LinkReceiver(InputReceiver* receiver);
  void LinkAxisReceiver(InputAxisReceiver* receiver);
  bool TestChord(InputChordBinding* binding, float dt);
  void UpdateChords(float dt);

  static bool OnWindowMessage(LRESULT* result, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Fields the frame loop reads and writes.
  uint8_t m_recordMouseMessages = 0;
  uint32_t m_bufferedEventCount = 0;
  void* m_bufferedEvents = nullptr;
  LastMouseMessage m_lastMouse;

  InputList m_axisReceivers;
  InputList m_receivers;
  InputList m_downChords[4];
  InputList m_allChords[4];

  DirectInputJoystick* m_joysticks[4] = {};
  uint32_t m_joystickCount = 0;
  DirectInputMouse* m_mouse = nullptr;
  DirectInputKeyboard* m_keyboard = nullptr;
  DirectInputDevice* m_devices[7] = {};
  uint32_t m_deviceCount = 0;
  bool m_interface = false;  // the DirectInput object is made
  uint32_t m_lastPollTime = 0;
  XInputPad* m_pads[4] = {};
  uint32_t m_padCount = 0;
  bool m_textFromMessages = true;
  bool m_trackingMouse = false;

 private:
  static bool OnEnumDevice(const dinput::DeviceInstance& instance, void* context);
};

DISystem* GetInputSystem();
// The device named by a code's device number (DISystem::FindDevice), null without a system.
InputDevice* FindInputDevice(uint32_t code);
// The input module's counter: the first start runs InputSystemStartup, the last stop InputSystemShutdown.
void StartInputModule();
void StopInputModule();
bool InputSystemStartup();
void InputSystemShutdown();

// The special text code (0x10000 + n) of a virtual key, 0 when none.
uint32_t GetSpecialTextCode(UINT virtualKey);
