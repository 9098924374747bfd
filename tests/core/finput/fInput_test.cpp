#include "core/finput/fInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/fReport.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/input/iXInput.h"
#include "platform/window/wWindow.h"

namespace {

constexpr uint32_t kScanA = 0x1E;

uint32_t Joy(uint32_t slot, uint32_t control) { return kInputFamilyJoystick | (slot + 1) << 20 | control; }
uint32_t Pad(uint32_t slot, uint32_t control) { return kInputFamilyXInput | (slot + 1) << 20 | control; }

xinput::XINPUT_GAMEPAD PadState(WORD buttons, int16_t lx = 0, BYTE leftTrigger = 0) {
  return xinput::XINPUT_GAMEPAD{buttons, leftTrigger, 0, lx, 0, 0, 0};
}

// An input system over fake devices only: a keyboard and mouse, and the
// joysticks and pads each test attaches before Start.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    dinput::HideRealGameDevices(true);
    dinput::AttachTestDevices(true, true);
    ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(320, 256, false, true);
    PumpMessages();
  }
  void TearDown() override {
    InputSystemShutdown();
    DestroyAppWindow();
    xinput::DetachVirtualPads();
    xinput::DetachTestPads();
    dinput::DetachTestJoysticks();
    dinput::AttachTestDevices(false, false);
    dinput::HideRealGameDevices(false);
  }
  void Start() {
    ASSERT_TRUE(InputSystemStartup());
    system = GetInputSystem();
    system->Update(0.0f);  // acquires the devices
  }
  DISystem* system = nullptr;
};

TEST_F(Devices, JoystickRecordsSetHatSliderAxisAndButtonControls) {
  int stick = dinput::AttachTestJoystick("Stick");
  Start();
  ASSERT_EQ(system->m_joystickCount, 1u);
  struct Case {
    uint32_t offset, data;
    uint32_t controls[4];
    float values[4];
  } cases[] = {
      {32, 4500, {32, 33, 34, 35}, {0.7071f, 0.7071f, 0.0f, 0.0f}},        // up-right
      {36, 0xFFFFFFFFu, {32, 33, 34, 35}, {0.0f, 0.0f, 0.0f, 0.0f}},       // centred, any hat
      {40, 13500, {32, 33, 34, 35}, {0.0f, 0.7071f, 0.7071f, 0.0f}},      // down-right
      {44, 22500, {32, 33, 34, 35}, {0.0f, 0.0f, 0.7071f, 0.7071f}},      // down-left
      {32, 31500, {32, 33, 34, 35}, {0.7071f, 0.0f, 0.0f, 0.7071f}},      // up-left
      {32, 0x0000FFFFu, {32, 33, 34, 35}, {0.0f, 0.0f, 0.0f, 0.0f}},      // the low word decides
      {24, 0, {54, 54, 54, 54}, {-1.0f, -1.0f, -1.0f, -1.0f}},            // slider 1
      {28, 1000, {55, 55, 55, 55}, {1.0f, 1.0f, 1.0f, 1.0f}},             // slider 2
      {0, 500, {48, 48, 48, 48}, {0.5f, 0.5f, 0.5f, 0.5f}},               // X
      {20, uint32_t(-1000), {53, 53, 53, 53}, {-1.0f, -1.0f, -1.0f, -1.0f}},  // rotation Z
      {50, 0x80, {2, 2, 2, 2}, {1.0f, 1.0f, 1.0f, 1.0f}},                 // button 3
      {50, 0x00, {2, 2, 2, 2}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    dinput::InjectJoystick(stick, c.offset, c.data);
    system->Update(0.02f);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(system->GetValue(Joy(0, c.controls[i])), c.values[i], 1e-4f) << c.offset << " " << c.data;
  }
  EXPECT_EQ(system->GetValue(Joy(0, 56)), 0.0f);  // beyond the joystick's controls
}

TEST_F(Devices, PadSticksHaveADeadZoneAndButtonsSkipBits10And11) {
  int pad = xinput::AttachTestPad();
  Start();
  ASSERT_EQ(system->m_padCount, 1u);
  struct { int16_t lx; float value; } sticks[] = {{6553, 0.0f}, {32767, 1.0f}, {-32768, -1.0f}, {-6553, 0.0f}};
  for (const auto& s : sticks) {
    xinput::SetTestPadState(pad, PadState(0, s.lx));
    system->Update(0.02f);
    EXPECT_FLOAT_EQ(system->GetValue(Pad(0, 14)), s.value) << s.lx;
  }
  xinput::SetTestPadState(pad, PadState(xinput::XINPUT_GAMEPAD_DPAD_UP | xinput::XINPUT_GAMEPAD_RIGHT_SHOULDER |
                                            xinput::XINPUT_GAMEPAD_A | xinput::XINPUT_GAMEPAD_Y,
                                        0, 255));
  system->Update(0.02f);
  std::vector<uint32_t> down;
  for (uint32_t c = 0; c < 14; ++c)
    if (system->GetValue(Pad(0, c)) == 1.0f) down.push_back(c);
  EXPECT_EQ(down, (std::vector<uint32_t>{0, 9, 10, 13}));
  EXPECT_FLOAT_EQ(system->GetValue(Pad(0, 18)), 1.0f);
  EXPECT_EQ(system->GetValue(Pad(0, 20)), 0.0f);  // connected
}

TEST_F(Devices, MotorsReachThePadOnlyWhileConnected) {
  int pad = xinput::AttachTestPad();
  Start();
  InputDevice* device = system->FindDevice(Pad(0, 0));
  ASSERT_NE(device, nullptr);
  device->SetMotor1(0.5f);
  device->SetMotor2(1.0f);
  uint32_t before = xinput::TestPadRumble(pad, nullptr, nullptr, nullptr);
  system->Update(0.02f);
  WORD left = 0, right = 0;
  uint32_t ms = 0;
  EXPECT_EQ(xinput::TestPadRumble(pad, &left, &right, &ms), before + 1);  // resent every poll
  EXPECT_EQ(left, 32767);
  EXPECT_EQ(right, 65535);
  EXPECT_EQ(ms, xinput::kRumbleMs);
  xinput::UnplugTestPad(pad);
  system->Update(0.02f);
  system->Update(0.02f);
  EXPECT_EQ(xinput::TestPadRumble(pad, nullptr, nullptr, nullptr), before + 1);
}

TEST_F(Devices, UnpluggedPadKeepsItsValuesAndComesBackOnReplug) {
  int pad = xinput::AttachTestPad();
  ASSERT_TRUE(InputSystemStartup());
  system = GetInputSystem();
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 1.0f);  // before the first poll
  xinput::SetTestPadState(pad, PadState(xinput::XINPUT_GAMEPAD_B, 32767));
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 0.0f);

  xinput::UnplugTestPad(pad);
  xinput::SetTestPadState(pad, PadState(0));
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 1.0f);
  EXPECT_EQ(system->GetValue(Pad(0, 11)), 1.0f);  // B still reads as last seen
  EXPECT_FLOAT_EQ(system->GetValue(Pad(0, 14)), 1.0f);

  xinput::PlugTestPad(pad);  // a new SDL instance, the same user index
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 0.0f);
  EXPECT_EQ(system->GetValue(Pad(0, 11)), 0.0f);
}

TEST_F(Devices, NeverConnectedPadReadsDisconnected) {
  XInputPad pad(3, 3);  // no controller behind user index 3
  EXPECT_EQ(pad.Control(XInputPad::kDisconnected), 1.0f);
  pad.Poll();
  EXPECT_EQ(pad.Control(XInputPad::kDisconnected), 1.0f);
  EXPECT_FALSE(pad.IsConnected());
}

TEST_F(Devices, PadSlotsNamePadsFirstThenJoysticks) {
  for (int i = 0; i < 5; ++i) xinput::AttachTestPad();  // the fifth creates no device
  dinput::AttachTestJoystick("Stick A");
  Start();
  EXPECT_EQ(system->m_padCount, 4u);
  EXPECT_EQ(system->m_joystickCount, 1u);
  for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(system->FindDevice(Joy(s, 0)), system->m_pads[s]) << s;
  EXPECT_EQ(FindInputDevice(Joy(0, 0)), system->m_pads[0]);
  InputSystemShutdown();

  xinput::DetachTestPads();
  xinput::AttachTestPad();
  dinput::AttachTestJoystick("Stick B");
  Start();
  ASSERT_EQ(system->m_padCount, 1u);
  ASSERT_EQ(system->m_joystickCount, 2u);
  EXPECT_EQ(system->FindDevice(Joy(0, 0)), system->m_pads[0]);
  EXPECT_EQ(system->FindDevice(Joy(1, 0)), system->m_joysticks[0]);
  EXPECT_EQ(system->FindDevice(Joy(2, 0)), system->m_joysticks[1]);
  EXPECT_EQ(system->FindDevice(Joy(3, 0)), nullptr);
  EXPECT_EQ(system->FindDevice(0x03500000u), nullptr);
  EXPECT_STREQ(system->m_joysticks[1]->Name(), "Stick B");
  EXPECT_EQ(system->m_joysticks[1]->FamilyBits(), kInputFamilyJoystick);
  EXPECT_EQ(system->m_joysticks[1]->DeviceBits(), 2u << 20);
  EXPECT_STREQ(system->m_pads[0]->Name(), "XB360 Pad");
  EXPECT_STREQ(system->m_pads[0]->ProductName(), "XB360 Pad");
  EXPECT_EQ(system->m_pads[0]->FamilyBits(), kInputFamilyXInput);
  EXPECT_EQ(system->m_mouse->FamilyBits(), kInputFamilyMouse);
  EXPECT_EQ(system->m_keyboard->FamilyBits(), kInputFamilyKeyboard);
  EXPECT_EQ(system->m_pads[0]->Query(), 0u);
}

TEST_F(Devices, SecondPadCodeWithoutASecondPadReadsZero) {
  int pad = xinput::AttachTestPad();
  Start();
  xinput::SetTestPadState(pad, PadState(xinput::XINPUT_GAMEPAD_A));
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(Pad(0, 10)), 1.0f);
  EXPECT_EQ(system->GetValue(Pad(1, 10)), 0.0f);
  EXPECT_EQ(system->GetValue(Joy(1, 10)), 0.0f);
  EXPECT_EQ(system->GetValue(Joy(0, 10)), 1.0f);  // a pad slot reads through family 3 too
}

TEST_F(Devices, FamilyWithoutDeviceNumberTakesTheLargestMagnitude) {
  int a = dinput::AttachTestJoystick("A"), b = dinput::AttachTestJoystick("B");
  int p = xinput::AttachTestPad(), q = xinput::AttachTestPad();
  Start();
  struct { int32_t first, second; float value; } cases[] = {{-700, 600, -0.7f}, {500, -500, 0.5f}, {0, -300, -0.3f}};
  for (const auto& c : cases) {
    dinput::InjectJoystick(a, 0, uint32_t(c.first));
    dinput::InjectJoystick(b, 0, uint32_t(c.second));
    system->Update(0.02f);
    EXPECT_FLOAT_EQ(system->GetValue(kInputFamilyJoystick | 48), c.value) << c.first << " " << c.second;
  }
  xinput::SetTestPadState(p, PadState(0, 16384));
  xinput::SetTestPadState(q, PadState(0, -32768));
  system->Update(0.02f);
  EXPECT_FLOAT_EQ(system->GetValue(kInputFamilyXInput | 14), -1.0f);
}

TEST_F(Devices, EventsThroughTheObserverApplyInSequenceEachWithItsChordStep) {
  int stick = dinput::AttachTestJoystick("Stick");
  Start();
  constexpr uint32_t kA = kInputFamilyKeyboard | kScanA;
  constexpr uint32_t kStickY = kInputFamilyJoystick | 49;
  InputReceiver a, y, both;
  a.AddChord(InputChord(kA));
  y.AddChord(InputChord(kStickY));
  both.AddChord(InputChord(kA, kStickY));

  // A down, stick pushed, A up: the pair is down only between the second and third.
  ASSERT_TRUE(dinput::PushSdlKeyEvent(kScanA, true));
  ASSERT_TRUE(dinput::PushSdlJoystickAxis(stick, 1, 32767));
  ASSERT_TRUE(dinput::PushSdlKeyEvent(kScanA, false));
  PumpMessages();
  system->Update(0.02f);
  EXPECT_EQ(both.PressesThisUpdate(), 1u);
  EXPECT_FALSE(both.IsDown());
  EXPECT_EQ(a.PressesThisUpdate(), 1u);
  EXPECT_FALSE(a.IsDown());
  EXPECT_EQ(y.PressesThisUpdate(), 1u);  // suppressed by the pair, down again after it
  EXPECT_TRUE(y.IsDown());
}

TEST_F(Devices, ScanActiveControlsListsDirectInputControlsWithFullCodes) {
  int stick = dinput::AttachTestJoystick("Stick");
  int pad = xinput::AttachTestPad();
  Start();
  dinput::InjectKey(kScanA, true);
  dinput::InjectMouse(dinput::DIMOFS_BUTTON0 + 1, 0x80);
  dinput::InjectJoystick(stick, 4, uint32_t(-500));  // Y
  dinput::InjectJoystick(stick, 0, 9);               // X at 0.009: below the limit
  dinput::InjectJoystick(stick, 8, 10);              // Z at 0.01: listed
  xinput::SetTestPadState(pad, PadState(xinput::XINPUT_GAMEPAD_A));  // pads are not scanned
  system->Update(0.02f);
  uint32_t codes[8];
  float values[8];
  uint32_t n = system->ScanActiveControls(codes, values, 8);
  ASSERT_EQ(n, 4u);
  uint32_t joystickBits = kInputFamilyJoystick | system->m_joysticks[0]->DeviceBits();
  const uint32_t expected[] = {0x01700001u, 0x0260001Eu, joystickBits | 49, joystickBits | 50};
  const float expectedValues[] = {1.0f, 1.0f, -0.5f, 0.01f};
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(codes[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(values[i], expectedValues[i]) << i;
  }
  EXPECT_EQ(system->ScanActiveControls(codes, values, 2), 2u);  // capacity bounds it
}

TEST_F(Devices, HeadlessStartHasNoPadsAndKeyboardAndMouseWork) {
  Start();
  EXPECT_EQ(system->m_padCount, 0u);
  EXPECT_EQ(system->m_joystickCount, 0u);
  EXPECT_EQ(system->GetTextInput(), static_cast<TextInput*>(system->m_keyboard));
  dinput::InjectKey(kScanA, true);
  dinput::InjectMouse(dinput::DIMOFS_X, 7);
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(kInputFamilyKeyboard | kScanA), 1.0f);
  EXPECT_EQ(system->GetValue(kInputFamilyMouse | 4), 7.0f);
  EXPECT_EQ(system->GetValue(kInputFamilyXInput | XInputPad::kDisconnected), 0.0f);
}

// A key held when another window comes to the front sees no release: it
// ends with the focus, and reads up after the focus comes back until it is
// pressed again.
TEST_F(Devices, KeysHeldWhenTheFocusGoesAreReleased) {
  Start();
  const uint32_t a = kInputFamilyKeyboard | kScanA;
  dinput::InjectKey(kScanA, true);
  system->Update(0.02f);
  ASSERT_EQ(system->GetValue(a), 1.0f);
  const HWND app = wnd::GetForegroundWindow();
  ASSERT_TRUE(wnd::RegisterClass({0, wnd::DefWindowProc, nullptr, nullptr, "input-other"}));
  const HWND other = wnd::CreateWindow(0, "input-other", "other", wnd::WS_POPUP, 0, 0, 32, 32, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(wnd::SetActiveWindow(other));
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(a), 0.0f) << "the key stays held without the focus";
  ASSERT_TRUE(wnd::SetActiveWindow(app));
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(a), 0.0f);
  dinput::InjectKey(kScanA, true);
  system->Update(0.02f);
  EXPECT_EQ(system->GetValue(a), 1.0f);
  wnd::DestroyWindow(other);
  wnd::UnregisterClass("input-other");
}

TEST_F(Devices, MouseMotionScalesApplyToXAndYButNotTheWheel) {
  Start();
  DirectInputMouse::s_motionScaleX = 2.0f;
  DirectInputMouse::s_motionScaleY = 0.5f;
  dinput::InjectMouse(dinput::DIMOFS_X, 7);
  dinput::InjectMouse(dinput::DIMOFS_Y, -4);
  dinput::InjectMouse(dinput::DIMOFS_Z, 120);
  system->Update(0.02f);
  DirectInputMouse::s_motionScaleX = DirectInputMouse::s_motionScaleY = 1.0f;
  EXPECT_EQ(system->GetValue(kInputFamilyMouse | 4), 14.0f);
  EXPECT_EQ(system->GetValue(kInputFamilyMouse | 5), -2.0f);
  EXPECT_EQ(system->GetValue(kInputFamilyMouse | 6), 120.0f);
}

// SDL's own virtual controller takes the path a real pad takes: enumerated
// as an XInput pad, opened as a game controller, read through the button
// table and the axes, rumbled, and seen going.
TEST_F(Devices, AVirtualControllerTakesTheRealPadPath) {
  dinput::HideRealGameDevices(false);
  const int pad = xinput::AttachVirtualPad();
  ASSERT_GE(pad, 0) << "SDL made no virtual controller";
  Start();
  ASSERT_EQ(system->m_padCount, 1u);
  EXPECT_EQ(system->m_joystickCount, 0u);  // a game controller is no DirectInput joystick
  auto frame = [&] {
    xinput::VirtualPadsUpdate();
    system->Update(0.02f);
  };
  frame();
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 0.0f);

  const struct {
    xinput::VirtualPadButton button;
    int control;  // -1: none
  } buttons[] = {
      {xinput::kVirtualDpadUp, 0},        {xinput::kVirtualDpadDown, 1},       {xinput::kVirtualDpadLeft, 2},
      {xinput::kVirtualDpadRight, 3},     {xinput::kVirtualStart, 4},          {xinput::kVirtualBack, 5},
      {xinput::kVirtualLeftStick, 6},     {xinput::kVirtualRightStick, 7},     {xinput::kVirtualLeftShoulder, 8},
      {xinput::kVirtualRightShoulder, 9}, {xinput::kVirtualA, 10},             {xinput::kVirtualB, 11},
      {xinput::kVirtualX, 12},            {xinput::kVirtualY, 13},             {xinput::kVirtualGuide, -1},
  };
  for (const auto& b : buttons) {
    ASSERT_TRUE(xinput::SetVirtualPadButton(pad, b.button, true));
    frame();
    for (int c = 0; c < 14; ++c)
      EXPECT_EQ(system->GetValue(Pad(0, uint32_t(c))), c == b.control ? 1.0f : 0.0f) << b.button << " " << c;
    xinput::SetVirtualPadButton(pad, b.button, false);
  }

  const struct {
    xinput::VirtualPadAxis axis;
    int16_t sdl;
    uint32_t control;
    float value;
  } axes[] = {
      {xinput::kVirtualLeftX, 32767, 14, 1.0f},    {xinput::kVirtualLeftX, 6000, 14, 0.0f},  // inside the dead zone
      {xinput::kVirtualLeftY, -32768, 15, 1.0f},   // SDL's up is negative
      {xinput::kVirtualRightX, -32768, 16, -1.0f}, {xinput::kVirtualRightY, 32767, 17, -1.0f},
      {xinput::kVirtualTriggerLeft, 32767, 18, 1.0f}, {xinput::kVirtualTriggerRight, -32768, 19, 0.0f},
  };
  for (const auto& a : axes) {
    ASSERT_TRUE(xinput::SetVirtualPadAxis(pad, a.axis, a.sdl));
    frame();
    EXPECT_NEAR(system->GetValue(Pad(0, a.control)), a.value, 1e-3f) << a.axis << " " << a.sdl;
  }

  InputDevice* device = system->FindDevice(Pad(0, 0));
  ASSERT_NE(device, nullptr);
  device->SetMotor1(0.5f);
  device->SetMotor2(1.0f);
  frame();
  WORD low = 0, high = 0;
  EXPECT_GE(xinput::VirtualPadRumble(pad, &low, &high), 1u);
  EXPECT_EQ(low, 32767);
  EXPECT_EQ(high, 65535);

  xinput::DetachVirtualPad(pad);
  PumpMessages();  // SDL reports the removal
  frame();
  EXPECT_EQ(system->GetValue(Pad(0, XInputPad::kDisconnected)), 1.0f);
  EXPECT_NEAR(system->GetValue(Pad(0, 18)), 1.0f, 1e-3f);  // a pad that goes keeps its last values
}

TEST_F(Devices, RealGameSubsystemsMissingOrNotStartIsNotFatal) {
  dinput::HideRealGameDevices(false);  // whatever SDL finds here, start-up goes on
  Start();
  EXPECT_LE(system->m_padCount, 4u);
  EXPECT_NE(system->m_keyboard, nullptr);
}

// Each failure ends the program with its own message; the test process lives on.
TEST_F(Devices, FailedCreationOrEnumerationIsFatal) {
  struct {
    void (*fail)();
    const char* message;
  } cases[] = {{dinput::FailNextCreate, "Input system: failed to create"},
               {dinput::FailNextEnumeration, "Input system: failed to enumerate"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          c.fail();
          InputSystemStartup();
        },
        ::testing::ExitedWithCode(kReportFatalExitCode), c.message);
  }
}

}  // namespace
