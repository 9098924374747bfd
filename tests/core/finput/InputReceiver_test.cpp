#include "core/finput/InputReceiver.h"

#include <gtest/gtest.h>

#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/window/wWindow.h"

namespace {

constexpr uint32_t kEnter = 0x0200001C, kAlt = 0x02000038, kShift = 0x0200002A;
constexpr uint32_t kScanEnter = 0x1C, kScanAlt = 0x38, kScanShift = 0x2A;

// A running input system with an injected keyboard and mouse.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    dinput::AttachTestDevices(true, true);
    ASSERT_TRUE(CreateAppWindow("input", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(320, 256, false, true);
    PumpMessages();
    ASSERT_TRUE(InputSystemStartup());
    system = GetInputSystem();
    system->Update(0.0f);  // acquires the devices
  }
  void TearDown() override {
    InputSystemShutdown();
    DestroyAppWindow();
    dinput::AttachTestDevices(false, false);
  }
  DISystem* system = nullptr;
};

TEST_F(Input, LargerChordSuppressesTheSmallerOneItContains) {
  InputReceiver alt, altEnter;
  alt.AddChord(InputChord(kAlt));
  altEnter.AddChord(InputChord(kAlt, kEnter));

  dinput::InjectKey(kScanAlt, true);
  system->Update(0.02f);
  EXPECT_TRUE(alt.IsDown());
  EXPECT_EQ(alt.PressesThisUpdate(), 1u);

  dinput::InjectKey(kScanEnter, true);
  system->Update(0.02f);
  EXPECT_TRUE(altEnter.IsDown());
  EXPECT_EQ(altEnter.PressesThisUpdate(), 1u);
  EXPECT_FALSE(alt.IsDown());

  dinput::InjectKey(kScanEnter, false);
  system->Update(0.02f);
  EXPECT_FALSE(altEnter.IsDown());
  EXPECT_TRUE(alt.IsDown());
  EXPECT_EQ(alt.PressesThisUpdate(), 1u);  // Alt counts a press again
  EXPECT_EQ(alt.TotalPresses(), 2u);
}

TEST_F(Input, SelectorIsPartOfTheCodeForSuppression) {
  InputReceiver enter, selectorChord;
  enter.AddChord(InputChord(kEnter));
  selectorChord.AddChord(InputChord(kEnter | 0x10000000u, kAlt));
  dinput::InjectKey(kScanAlt, true);
  dinput::InjectKey(kScanEnter, true);
  system->Update(0.02f);
  EXPECT_TRUE(selectorChord.IsDown());
  EXPECT_TRUE(enter.IsDown());
}

TEST_F(Input, PressAndReleaseInOneFrameCountsOnce) {
  InputReceiver enter;
  enter.AddChord(InputChord(kEnter));
  dinput::InjectKey(kScanEnter, true);
  dinput::InjectKey(kScanEnter, false);
  system->Update(0.02f);
  EXPECT_EQ(enter.PressesThisUpdate(), 1u);
  EXPECT_FALSE(enter.IsDown());
}

TEST_F(Input, HeldChordGainsTheFrameTimeEachFrame) {
  InputReceiver shift;
  shift.AddChord(InputChord(kShift));
  dinput::InjectKey(kScanShift, true);
  system->Update(0.02f);
  float first = shift.MaxHoldTime();
  system->Update(0.03f);  // no records this frame
  EXPECT_NEAR(shift.MaxHoldTime() - first, 0.03f, 1e-6f);
  EXPECT_EQ(shift.PressesThisUpdate(), 0u);
}

TEST_F(Input, DuplicateChordKeepsOneBinding) {
  InputReceiver r;
  r.AddChord(InputChord(kEnter));
  r.AddChord(InputChord(kEnter));
  int bindings = 0;
  for (InputLink* l = r.m_chords.First(); l; l = r.m_chords.Next(l)) ++bindings;
  EXPECT_EQ(bindings, 1);
}

TEST_F(Input, AxisReceiverTakesTheLargestMagnitude) {
  InputAxisReceiver axis;
  axis.AddCode(0x01000004);  // mouse X motion
  axis.AddCode(0x01000005);  // mouse Y motion
  dinput::InjectMouse(dinput::DIMOFS_X, 3);
  dinput::InjectMouse(dinput::DIMOFS_Y, -4);
  system->Update(0.02f);
  EXPECT_FLOAT_EQ(axis.Value(), -4.0f);
  dinput::InjectMouse(dinput::DIMOFS_X, 4);
  dinput::InjectMouse(dinput::DIMOFS_Y, -4);
  system->Update(0.02f);
  EXPECT_FLOAT_EQ(axis.Value(), 4.0f);  // equal magnitude: the first code stays
  system->Update(0.02f);
  EXPECT_FLOAT_EQ(axis.Value(), 0.0f);  // motion lasts one frame
}

TEST_F(Input, MissingDevicesAndControlsReadZero) {
  EXPECT_EQ(system->GetValue(0x02000000u | 500), 0.0f);  // beyond the keyboard's controls
  EXPECT_EQ(system->GetValue(0x04000001u), 0.0f);       // family 4 without a device number
  EXPECT_EQ(system->GetValue(0x03200001u), 0.0f);       // pad slot 1, no pad
}

TEST_F(Input, TextCodesComeFromWindowMessages) {
  LRESULT result = 99;
  EXPECT_TRUE(DISystem::OnWindowMessage(&result, GetAppWindow(), wnd::WM_KEYDOWN, wnd::VK_RETURN, 0));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(DISystem::OnWindowMessage(&result, GetAppWindow(), wnd::WM_CHAR, 13, 0));
  EXPECT_TRUE(DISystem::OnWindowMessage(&result, GetAppWindow(), wnd::WM_CHAR, 'a', 0));
  const uint32_t* typed = system->TakeTypedCharacters();
  EXPECT_EQ(typed[0], 0x10002u);
  EXPECT_EQ(typed[1], uint32_t('a'));
  EXPECT_EQ(typed[2], 0u);
}

TEST_F(Input, WheelMessageIsRecordedInNotches) {
  system->m_recordMouseMessages = 1;
  LRESULT result;
  RECT r;
  wnd::GetWindowRect(GetAppWindow(), &r);
  POINT client{10, 20};
  wnd::ClientToScreen(GetAppWindow(), &client);
  LPARAM lp = LPARAM(uint32_t(uint16_t(client.x)) | (uint32_t(uint16_t(client.y)) << 16));
  DISystem::OnWindowMessage(&result, GetAppWindow(), wnd::WM_MOUSEWHEEL, WPARAM(uint32_t(uint16_t(int16_t(-240))) << 16), lp);
  EXPECT_FLOAT_EQ(system->m_lastMouse.wheel, -2.0f);
  EXPECT_EQ(system->m_lastMouse.x, 10);
  EXPECT_EQ(system->m_lastMouse.y, 20);
}

TEST(InputCodes, ThresholdTable) {
  EXPECT_FLOAT_EQ(InputThreshold(0x0200001C), 0.5f);
  EXPECT_FLOAT_EQ(InputThreshold(0xC3000002), -0.5f);
  EXPECT_FLOAT_EQ(InputThreshold(0x73000002), 1.0f);
  EXPECT_EQ(DirectInputKeyboard::KeyIndexToScanCode(106), 0x9Cu);
  EXPECT_EQ(DirectInputKeyboard::KeyIndexToScanCode(118), 0xB8u);
  EXPECT_EQ(DirectInputKeyboard::KeyIndexToScanCode(83), 83u);
}

}  // namespace
