#include "platform/input/iDirectInput.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

#include "core/runtime/fWin32Utils.h"
#include "platform/input/iXInput.h"

namespace {

// SDL's hat bits.
constexpr uint8_t kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8;

TEST(JoystickRecords, AxesSlidersHatsAndButtonsTakeTheJoystickFormat) {
  struct Case {
    char kind;  // a axis, h hat, b button
    uint32_t index;
    int value;
    bool ok;
    uint32_t offset, data;
  } cases[] = {
      {'a', 0, 32767, true, 0, 1000},
      {'a', 0, -32768, true, 0, uint32_t(-1000)},
      {'a', 1, 16384, true, 4, 500},
      {'a', 5, 0, true, 20, 0},
      {'a', 6, -32768, true, 24, 0},  // first slider
      {'a', 7, 32767, true, 28, 1000},
      {'a', 7, 0, true, 28, 500},
      {'a', 8, 100, false, 0, 0},
      {'h', 0, 0, true, 32, 0xFFFFFFFFu},
      {'h', 0, kHatUp, true, 32, 0},
      {'h', 1, kHatUp | kHatRight, true, 36, 4500},
      {'h', 2, kHatDown, true, 40, 18000},
      {'h', 3, kHatLeft | kHatDown, true, 44, 22500},
      {'h', 3, kHatLeft | kHatUp, true, 44, 31500},
      {'h', 4, kHatUp, false, 0, 0},
      {'b', 0, 1, true, 48, 0x80},
      {'b', 31, 0, true, 79, 0},
      {'b', 32, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t offset = 0, data = 0;
    bool ok = c.kind == 'a'   ? dinput::JoystickAxisRecord(c.index, int16_t(c.value), &offset, &data)
              : c.kind == 'h' ? dinput::JoystickHatRecord(c.index, uint8_t(c.value), &offset, &data)
                              : dinput::JoystickButtonRecord(c.index, c.value != 0, &offset, &data);
    EXPECT_EQ(ok, c.ok) << c.kind << c.index;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(offset, c.offset) << c.kind << c.index << " " << c.value;
    EXPECT_EQ(data, c.data) << c.kind << c.index << " " << c.value;
  }
}

TEST(XInputRanges, SticksFlipYAndTriggersScaleToAByte) {
  struct { int16_t sdl; bool y; int16_t win; } sticks[] = {
      {32767, false, 32767}, {-32768, false, -32768}, {32767, true, -32767}, {-32768, true, 32767}, {0, true, 0},
  };
  for (const auto& s : sticks) EXPECT_EQ(xinput::StickFromSdl(s.sdl, s.y), s.win) << s.sdl << " " << s.y;
  struct { int16_t sdl; uint8_t win; } triggers[] = {{0, 0}, {32767, 255}, {16384, 128}, {-5, 0}};
  for (const auto& t : triggers) EXPECT_EQ(xinput::TriggerFromSdl(t.sdl), t.win) << t.sdl;
}

bool CountDevice(const dinput::DeviceInstance&, void* context) {
  ++*static_cast<int*>(context);
  return true;
}

// Fake devices only: the real game-device subsystems stay out of these tests.
class SdlDevices : public ::testing::Test {
 protected:
  void SetUp() override { dinput::HideRealGameDevices(true); }
  void TearDown() override {
    m_opened.reset();
    DestroyAppWindow();  // nothing when the test closed it or made none
    xinput::DetachVirtualPads();
    xinput::DetachTestPads();
    dinput::DetachTestJoysticks();
    dinput::AttachTestDevices(false, false);
    dinput::HideRealGameDevices(false);
  }
  int Enumerate() {
    int count = 0;
    EXPECT_TRUE(dinput::EnumDevices(CountDevice, &count));
    return count;
  }
  // Every device the enumeration offers, in its order.
  static std::vector<dinput::DeviceInstance> Devices() {
    std::vector<dinput::DeviceInstance> found;
    dinput::EnumDevices(
        [](const dinput::DeviceInstance& d, void* c) {
          static_cast<std::vector<dinput::DeviceInstance>*>(c)->push_back(d);
          return true;
        },
        &found);
    return found;
  }
  // A window, so the pump reads SDL's queue, and the one test keyboard or
  // mouse made and acquired; both go when the test ends.
  dinput::Device* OpenAcquired(dinput::DeviceKind kind) {
    dinput::AttachTestDevices(kind == dinput::DeviceKind::Keyboard, kind == dinput::DeviceKind::Mouse);
    if (!CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true)) return nullptr;
    const std::vector<dinput::DeviceInstance> found = Devices();
    if (found.size() != 1 || found[0].kind != kind) return nullptr;
    m_opened.reset(dinput::CreateDevice(found[0]));
    if (m_opened) m_opened->Acquire();
    return m_opened.get();
  }
  static std::vector<dinput::DeviceObjectData> Read(dinput::Device* device) {
    std::vector<dinput::DeviceObjectData> records(64);
    uint32_t n = 64;
    EXPECT_EQ(device->GetDeviceData(records.data(), &n), dinput::DI_OK);
    records.resize(n);
    return records;
  }
  static bool Connected(DWORD user) {
    xinput::XINPUT_STATE state;
    return xinput::XInputGetState(user, &state) == xinput::ERROR_SUCCESS;
  }
  static WORD Buttons(DWORD user) {
    xinput::XINPUT_STATE state{};
    xinput::XInputGetState(user, &state);
    return state.Gamepad.wButtons;
  }
  std::unique_ptr<dinput::Device> m_opened;
};

TEST_F(SdlDevices, ReturningPadTakesTheLowestFreeUserIndex) {
  int pads[5];
  for (int i = 0; i < 5; ++i) {
    pads[i] = xinput::AttachTestPad();
    xinput::SetTestPadState(pads[i], xinput::XINPUT_GAMEPAD{WORD(1u << i), 0, 0, 0, 0, 0, 0});
  }
  EXPECT_EQ(Enumerate(), 5);
  for (DWORD u = 0; u < 4; ++u) EXPECT_EQ(Buttons(u), 1u << u) << u;  // the fifth waits
  EXPECT_FALSE(Connected(4));

  xinput::UnplugTestPad(pads[1]);
  EXPECT_EQ(Buttons(1), 1u << 4);  // the waiting pad takes the freed index
  xinput::UnplugTestPad(pads[4]);
  EXPECT_FALSE(Connected(1));
  xinput::PlugTestPad(pads[1]);
  EXPECT_TRUE(Connected(1));
  EXPECT_EQ(Buttons(1), 1u << 1);
}

TEST_F(SdlDevices, MotorsReachOnlyAConnectedPad) {
  int pad = xinput::AttachTestPad();
  Enumerate();
  xinput::XINPUT_VIBRATION v{100, 200};
  EXPECT_EQ(xinput::XInputSetState(0, &v), xinput::ERROR_SUCCESS);
  WORD left = 0, right = 0;
  uint32_t ms = 0;
  EXPECT_EQ(xinput::TestPadRumble(pad, &left, &right, &ms), 1u);
  EXPECT_EQ(left, 100);
  EXPECT_EQ(right, 200);
  EXPECT_EQ(ms, xinput::kRumbleMs);
  xinput::UnplugTestPad(pad);
  EXPECT_EQ(xinput::XInputSetState(0, &v), xinput::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(xinput::TestPadRumble(pad, nullptr, nullptr, nullptr), 1u);
}

// Disabled, a connected pad reads as at rest and motor commands do not reach
// it; disabling stops its motors once. Enabled again, it reads and rumbles.
TEST_F(SdlDevices, DisabledPadsReadAtRestAndTakeNoMotorCommands) {
  int pad = xinput::AttachTestPad();
  xinput::SetTestPadState(pad, xinput::XINPUT_GAMEPAD{xinput::XINPUT_GAMEPAD_A, 200, 0, 1000, 0, 0, 0});
  Enumerate();
  xinput::XINPUT_STATE state{};
  ASSERT_EQ(xinput::XInputGetState(0, &state), xinput::ERROR_SUCCESS);
  EXPECT_EQ(state.Gamepad.wButtons, xinput::XINPUT_GAMEPAD_A);
  const DWORD pressed = state.dwPacketNumber;
  xinput::XINPUT_VIBRATION v{100, 200};
  ASSERT_EQ(xinput::XInputSetState(0, &v), xinput::ERROR_SUCCESS);
  WORD left = 0, right = 0;
  ASSERT_EQ(xinput::TestPadRumble(pad, &left, &right, nullptr), 1u);

  xinput::XInputEnable(0);
  xinput::XInputEnable(0);
  EXPECT_EQ(xinput::TestPadRumble(pad, &left, &right, nullptr), 2u);  // one stop command
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  ASSERT_EQ(xinput::XInputGetState(0, &state), xinput::ERROR_SUCCESS);  // still connected
  EXPECT_EQ(state.Gamepad.wButtons, 0);
  EXPECT_EQ(state.Gamepad.bLeftTrigger, 0);
  EXPECT_EQ(state.Gamepad.sThumbLX, 0);
  EXPECT_NE(state.dwPacketNumber, pressed);  // the release is a change
  EXPECT_EQ(xinput::XInputSetState(0, &v), xinput::ERROR_SUCCESS);
  EXPECT_EQ(xinput::TestPadRumble(pad, nullptr, nullptr, nullptr), 2u);

  xinput::XInputEnable(1);
  ASSERT_EQ(xinput::XInputGetState(0, &state), xinput::ERROR_SUCCESS);
  EXPECT_EQ(state.Gamepad.wButtons, xinput::XINPUT_GAMEPAD_A);
  EXPECT_EQ(xinput::XInputSetState(0, &v), xinput::ERROR_SUCCESS);
  EXPECT_EQ(xinput::TestPadRumble(pad, &left, &right, nullptr), 3u);
  EXPECT_EQ(left, 100);
}

TEST_F(SdlDevices, KeyboardAndJoystickRecordsShareOneSequence) {
  dinput::AttachTestDevices(true, false);
  int stick = dinput::AttachTestJoystick("Stick");
  ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
  const std::vector<dinput::DeviceInstance> found = Devices();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[1].instanceName, "Stick");
  EXPECT_FALSE(dinput::IsXInputDevice(found[1]));
  dinput::Device* keyboard = dinput::CreateDevice(found[0]);
  dinput::Device* joystick = dinput::CreateDevice(found[1]);
  ASSERT_TRUE(keyboard && joystick);
  keyboard->Acquire();
  joystick->Acquire();

  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x1E, true));
  ASSERT_TRUE(dinput::PushSdlJoystickAxis(stick, 1, 16384));
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x1E, false));
  PumpMessages();

  dinput::DeviceObjectData keys[64], axes[64];
  uint32_t nk = 64, na = 64;
  ASSERT_EQ(keyboard->GetDeviceData(keys, &nk), dinput::DI_OK);
  ASSERT_EQ(joystick->GetDeviceData(axes, &na), dinput::DI_OK);
  ASSERT_EQ(nk, 2u);
  ASSERT_EQ(na, 1u);
  EXPECT_EQ(keys[0].offset, 0x1Eu);
  EXPECT_EQ(keys[0].data, 0x80u);
  EXPECT_EQ(axes[0].offset, 4u);
  EXPECT_EQ(axes[0].data, 500u);
  EXPECT_EQ(axes[0].sequence, keys[0].sequence + 1);
  EXPECT_EQ(keys[1].sequence, axes[0].sequence + 1);
  delete keyboard;
  delete joystick;
  DestroyAppWindow();
}

// A key pressed while the program starts, before its first frame acquires the
// keyboard, is kept for that frame (an Escape then still skips the splash);
// once acquired, a device let go hears nothing until acquired again.
TEST_F(SdlDevices, AKeyPressedBeforeTheFirstAcquisitionIsKept) {
  dinput::AttachTestDevices(true, false);
  ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
  const std::vector<dinput::DeviceInstance> found = Devices();
  ASSERT_FALSE(found.empty());
  dinput::Device* keyboard = dinput::CreateDevice(found[0]);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x01, true));
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x01, false));
  PumpMessages();

  // The first read as the input system makes it: refused, then let go,
  // acquired and read again.
  dinput::DeviceObjectData records[64];
  uint32_t n = 64;
  EXPECT_EQ(keyboard->GetDeviceData(records, &n), dinput::DIERR_NOTACQUIRED);
  keyboard->Unacquire();
  keyboard->Acquire();
  n = 64;
  ASSERT_EQ(keyboard->GetDeviceData(records, &n), dinput::DI_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(records[0].offset, 0x01u);
  EXPECT_EQ(records[0].data, 0x80u);
  EXPECT_EQ(records[1].data, 0u);

  keyboard->Unacquire();
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x1E, true));
  PumpMessages();
  keyboard->Acquire();
  n = 64;
  ASSERT_EQ(keyboard->GetDeviceData(records, &n), dinput::DI_OK);
  EXPECT_EQ(n, 0u);
  delete keyboard;
  DestroyAppWindow();
}

// The mouse's SDL events as records of the four-button mouse format: buttons
// 0-3 are left, right, middle and the first side button (SDL numbers them 1
// left, 2 middle, 3 right, 4 and 5 the side buttons; the second side button
// has no place), a wheel notch is 120 units, motion is relative and signed,
// and an axis that did not move gives no record. One event's records follow
// one another in the shared sequence.
TEST_F(SdlDevices, MouseEventsBecomeFourButtonFormatRecordsInOrder) {
  dinput::Device* mouse = OpenAcquired(dinput::DeviceKind::Mouse);
  ASSERT_NE(mouse, nullptr);

  for (int button : {1, 3, 2, 4, 5}) ASSERT_TRUE(dinput::PushSdlMouseButton(uint8_t(button), true)) << button;
  ASSERT_TRUE(dinput::PushSdlMouseButton(3, false));
  ASSERT_TRUE(dinput::PushSdlMouseWheel(1));
  ASSERT_TRUE(dinput::PushSdlMouseWheel(-2));
  ASSERT_TRUE(dinput::PushSdlMouseMotion(5, -3));
  ASSERT_TRUE(dinput::PushSdlMouseMotion(0, 7));
  ASSERT_TRUE(dinput::PushSdlMouseMotion(-4, 0));
  ASSERT_TRUE(dinput::PushSdlMouseButton(1, false));
  PumpMessages();

  const struct {
    uint32_t offset, data;
  } expected[] = {
      {12, 0x80}, {13, 0x80}, {14, 0x80}, {15, 0x80},  // left, right, middle, side
      {13, 0},                                         // right let go
      {8, 120}, {8, uint32_t(-240)},                   // wheel
      {0, 5}, {4, uint32_t(-3)}, {4, 7}, {0, uint32_t(-4)},
      {12, 0},
  };
  const std::vector<dinput::DeviceObjectData> records = Read(mouse);
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].offset, expected[i].offset) << i;
    EXPECT_EQ(records[i].data, expected[i].data) << i;
    EXPECT_EQ(records[i].sequence, records[0].sequence + i) << i;
  }
}

// SDL repeats a held key; the keyboard's records hold only its changes.
TEST_F(SdlDevices, AHeldKeysRepeatsGiveNoRecords) {
  dinput::Device* keyboard = OpenAcquired(dinput::DeviceKind::Keyboard);
  ASSERT_NE(keyboard, nullptr);
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x39, true));  // Space
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x39, true, true));
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x39, true, true));
  ASSERT_TRUE(dinput::PushSdlKeyEvent(0x39, false));
  PumpMessages();

  const std::vector<dinput::DeviceObjectData> records = Read(keyboard);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].offset, 0x39u);
  EXPECT_EQ(records[0].data, 0x80u);
  EXPECT_EQ(records[1].offset, 0x39u);
  EXPECT_EQ(records[1].data, 0u);
  EXPECT_EQ(records[1].sequence, records[0].sequence + 1);
}

TEST_F(SdlDevices, GameControllerEnumeratesAsAnXInputPadWithItsProductWord) {
  xinput::AttachTestPad();
  const std::vector<dinput::DeviceInstance> found = Devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(dinput::IsXInputDevice(found[0]));
  EXPECT_EQ(found[0].type, dinput::DI8DEVTYPE_GAMEPAD);
  EXPECT_EQ(found[0].productId, 0x028E045Eu);  // PID << 16 | VID
}

TEST_F(SdlDevices, FailedEnumerationListsNothing) {
  xinput::AttachTestPad();
  dinput::FailNextEnumeration();
  int count = 0;
  EXPECT_FALSE(dinput::EnumDevices(CountDevice, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Enumerate(), 1);  // only the next one fails
}

TEST_F(SdlDevices, CreationFailsOnlyWhenAskedAndOnce) {
  dinput::FailNextCreate();
  EXPECT_EQ(dinput::DirectInput8Create(), dinput::DIERR_GENERIC);
  EXPECT_EQ(dinput::DirectInput8Create(), dinput::DI_OK);
  dinput::DirectInput8Release();
}

// A button pressed and let go between two reads reads down in the next one
// only; one held reads down in both; a disabled pad keeps no press.
TEST_F(SdlDevices, APadPressLetGoBeforeTheReadIsSeenOnce) {
  const int pad = xinput::AttachTestPad();
  Enumerate();
  auto set = [pad](WORD buttons) { xinput::SetTestPadState(pad, xinput::XINPUT_GAMEPAD{buttons, 0, 0, 0, 0, 0, 0}); };
  set(xinput::XINPUT_GAMEPAD_A);
  set(0);
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_A);
  EXPECT_EQ(Buttons(0), 0);
  set(xinput::XINPUT_GAMEPAD_B);
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_B);
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_B);
  set(0);
  xinput::XInputEnable(false);
  set(xinput::XINPUT_GAMEPAD_X);
  set(0);
  EXPECT_EQ(Buttons(0), 0);
  xinput::XInputEnable(true);
  EXPECT_EQ(Buttons(0), 0);
}

// The same through SDL: the window's events keep a press the controller's
// state no longer shows.
TEST_F(SdlDevices, AVirtualControllersTapIsSeenOnceThroughTheWindowsEvents) {
  dinput::HideRealGameDevices(false);
  ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
  const int pad = xinput::AttachVirtualPad();
  ASSERT_GE(pad, 0);
  EXPECT_EQ(Enumerate(), 1);
  PumpMessages();
  xinput::SetVirtualPadButton(pad, xinput::kVirtualX, true);
  xinput::VirtualPadsUpdate();
  xinput::SetVirtualPadButton(pad, xinput::kVirtualX, false);
  xinput::VirtualPadsUpdate();
  PumpMessages();
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_X);
  EXPECT_EQ(Buttons(0), 0);
  xinput::DetachVirtualPads();
  DestroyAppWindow();
}

// Real controllers (SDL's virtual ones) take user indices in order; one that
// goes frees its index, and the next to come takes the lowest free one.
TEST_F(SdlDevices, VirtualControllersTakeTheLowestFreeUserIndex) {
  dinput::HideRealGameDevices(false);
  ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
  const int a = xinput::AttachVirtualPad(), b = xinput::AttachVirtualPad();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Enumerate(), 2);
  xinput::SetVirtualPadButton(a, xinput::kVirtualA, true);
  xinput::SetVirtualPadButton(b, xinput::kVirtualB, true);
  xinput::VirtualPadsUpdate();
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_A);
  EXPECT_EQ(Buttons(1), xinput::XINPUT_GAMEPAD_B);
  EXPECT_FALSE(Connected(2));

  xinput::DetachVirtualPad(a);
  PumpMessages();
  EXPECT_FALSE(Connected(0));
  EXPECT_EQ(Buttons(1), xinput::XINPUT_GAMEPAD_B);  // the other keeps its index
  const int c = xinput::AttachVirtualPad();
  ASSERT_GE(c, 0);
  PumpMessages();  // SDL reports the new controller
  xinput::SetVirtualPadButton(c, xinput::kVirtualY, true);
  xinput::VirtualPadsUpdate();
  EXPECT_EQ(Buttons(0), xinput::XINPUT_GAMEPAD_Y);
  xinput::DetachVirtualPads();
  DestroyAppWindow();
}

}  // namespace
