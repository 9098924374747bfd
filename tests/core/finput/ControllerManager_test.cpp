#include "core/finput/ControllerManager.h"

#include <gtest/gtest.h>

#include "ControllerFixture.h"

namespace {

using Controllers = ControllerFixture;

TEST_F(Controllers, SticksHaveADeadZoneAndAreRescaled) {
  int stick = dinput::AttachTestJoystick("Logitech Dual Action");
  Start();
  Frame();  // the pad's name arrives after the controllers' update: maps and bindings
  struct {
    float in, out;
  } cases[] = {{0.65f, 0.6363636f}, {0.85f, 1.0f}, {1.0f, 1.0f}, {-0.29f, 0.0f}, {0.29f, 0.0f}, {-0.65f, -0.6363636f},
               {-0.9f, -1.0f}};
  for (const auto& c : cases) {
    StickX(stick, c.in);
    Frame();
    EXPECT_NEAR(Controller(0).LeftStickX(), c.out, 1e-5f) << c.in;
    EXPECT_EQ(Controller(0).GetStick(0), Controller(0).LeftStickX());
  }
  EXPECT_EQ(Controller(0).GetStick(4), 0.0f);
}

TEST_F(Controllers, AHeldButtonPressesOnceWhateverTheResets) {
  Start();
  manager->SetControllerType(kControlContextDefault, false);
  GameController& keys = Controller(ControllerManager::kKeyMouse);
  struct Step {
    int action;  // 0 frame only, 1 press, 2 release, 3 ResetButtons(true), 4 ResetButtons(false)
    uint8_t down, pressed;
  } steps[] = {
      {1, 1, 1}, {0, 1, 1},  // pressed stays set until read and cleared
      {3, 1, 0}, {0, 1, 0},  // held across a latching reset: no new press
      {4, 1, 0}, {0, 1, 0},  // nor across a plain one, the latch being set
      {2, 0, 0}, {1, 1, 1},  // released and pressed again
      {4, 1, 0}, {2, 0, 0}, {3, 0, 0}, {1, 1, 1},  // a latch set while up clears at the next update
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.action == 1 || s.action == 2) dinput::InjectKey(kScanEnter, s.action == 1);
    if (s.action == 3 || s.action == 4) keys.ResetButtons(s.action == 3);
    if (s.action == 1 || s.action == 2) Frame();
    if (s.action == 0 || s.action == 3) Frame();
    EXPECT_EQ(*keys.GetButton(4).down, s.down) << i;
    EXPECT_EQ(keys.GetButtonState(4), s.pressed) << i;
    EXPECT_EQ(keys.GetButtonState(33), keys.GetButtonState(4)) << i;
    EXPECT_EQ(keys.IsButtonDown(33), keys.IsButtonDown(4)) << i;
    ++i;
  }
  // The aliases: 34 triangle, 35 circle, 36 l1, 37 r1; nothing above.
  EXPECT_EQ(keys.GetButton(34).pressed, keys.GetButton(7).pressed);
  EXPECT_EQ(keys.GetButton(35).down, keys.GetButton(6).down);
  EXPECT_EQ(keys.GetButton(36).pressed, keys.GetButton(8).pressed);
  EXPECT_EQ(keys.GetButton(37).pressed, keys.GetButton(9).pressed);
  EXPECT_EQ(keys.GetButton(38).pressed, nullptr);
  EXPECT_EQ(keys.GetButtonState(38), 0);
}

TEST_F(Controllers, UsedPadsTakeOverAtOnceAndTheMouseOnlyAfterAPause) {
  int used = dinput::AttachTestJoystick("Logitech Dual Action");
  int unused = dinput::AttachTestJoystick("PSX USB Pad");
  Start();
  Frame();  // the pads' names arrive: maps and bindings
  EXPECT_EQ(manager->GetActiveController(), 4);

  StickX(unused, 0.9f);  // never used: ignored whatever its stick does
  for (int f = 0; f < 5; ++f) Frame();
  EXPECT_EQ(manager->GetActiveController(), 4);
  StickX(unused, 0.0f);

  JoyButton(used, 1, true);  // cross: the pad is used and active
  Frame();
  JoyButton(used, 1, false);
  Frame();
  EXPECT_TRUE(Controller(0).IsUsed());
  EXPECT_FALSE(Controller(1).IsUsed());
  EXPECT_EQ(manager->GetActiveController(), 0);

  // The mouse moving fast for 0.3 s after the pad's last activity changes nothing.
  int x = 100;
  for (int f = 0; f < 3; ++f) {
    MoveMouse(x += 50, 100);
    Frame(0.1f);
    EXPECT_EQ(manager->GetActiveController(), 0) << f;
  }
  // Slower than 0.01 screen units a second: 1 pixel of 640 in 0.5 s.
  MoveMouse(x += 1, 100);
  Frame(0.5f);
  EXPECT_EQ(manager->GetActiveController(), 0);
  // Faster: 1 pixel in 0.1 s.
  MoveMouse(x += 1, 100);
  Frame(0.1f);
  EXPECT_EQ(manager->GetActiveController(), 4);

  StickX(used, 0.6f);  // beyond 0.5 on a used pad: at once
  Frame();
  EXPECT_EQ(manager->GetActiveController(), 0);
}

TEST_F(Controllers, ContextChangesRebindOnce) {
  Start();
  uint32_t before = manager->RebindCount();
  manager->SetControllerType(2, false);
  manager->SetControllerType(2, false);
  EXPECT_EQ(manager->RebindCount(), before + 1);
  EXPECT_EQ(manager->GetControllerType(), 2);
  manager->SetControllerType(2, true);
  EXPECT_EQ(manager->RebindCount(), before + 2);
  // Bank 2 is bound for "Default" whatever the context: keyboard Enter on cross in both.
  dinput::InjectKey(kScanEnter, true);
  Frame();
  EXPECT_TRUE(Controller(4).IsButtonDown(4));
  EXPECT_TRUE(Controller(16 + 4).IsButtonDown(4));
}

TEST_F(Controllers, CrossOrStartChoosesThePrimaryController) {
  int pad = dinput::AttachTestJoystick("Logitech Dual Action");  // start is button 10
  Start();
  manager->SetControllerType(2, false);
  EXPECT_EQ(manager->GetPrimaryController(), -1);
  dinput::InjectKey(kScanEscape, true);  // start on the keyboard
  Frame();
  EXPECT_EQ(manager->GetPrimaryController(), 4);
  JoyButton(pad, 9, true);  // an earlier controller wins when both have it pressed
  Frame();
  EXPECT_EQ(manager->GetPrimaryController(), 0);
}

TEST_F(Controllers, RumbleReachesThePadOnlyWithTheOption) {
  int pad = xinput::AttachTestPad();
  Start();
  Frame();  // binds: controller 0 is the pad, and so is its bank-2 twin 16, which must not cancel its rumble
  GameController& c = Controller(0);
  ASSERT_EQ(c.GetPadIndex(), 0);
  WORD left = 1, right = 1;
  struct {
    bool option;
    WORD left, right;
  } cases[] = {{true, 32767, 65535}, {false, 0, 0}, {true, 0, 0} /* the off option dropped the request */};
  for (const auto& k : cases) {
    services.rumble = k.option;
    if (k.option && k.left) {
      c.StartRumble(1, 1.0f, 0.5f);
      c.StartRumble(2, 1.0f, 1.0f);
    }
    Frame();
    Frame();  // the next poll sends the motors
    xinput::TestPadRumble(pad, &left, &right, nullptr);
    EXPECT_EQ(left, k.left) << k.option;
    EXPECT_EQ(right, k.right) << k.option;
  }
  // A run ends after its time, and the queued one follows.
  c.StartRumble(1, 0.05f, 1.0f);
  c.QueueRumble(1, 1.0f, 0.2f);
  Frame(0.05f);  // motor 1 full; its time is used up, the queued one moves in
  Frame(0.05f);
  Frame(0.05f);
  xinput::TestPadRumble(pad, &left, &right, nullptr);
  EXPECT_EQ(left, WORD(0.2f * 65535));
}

TEST_F(Controllers, WheelReadsNotchesOfThisFrame) {
  Start();
  MousePointerInput* mouse = manager->GetMousePointer();
  ASSERT_NE(mouse, nullptr);
  dinput::InjectMouse(8, 120);
  Frame();
  EXPECT_FLOAT_EQ(mouse->WheelValue(), 1.0f);
  Frame();
  EXPECT_FLOAT_EQ(mouse->WheelValue(), 0.0f);
  dinput::InjectMouse(8, -240);
  Frame();
  EXPECT_FLOAT_EQ(mouse->WheelValue(), -2.0f);
}

TEST_F(Controllers, PointerFollowsTheMouseInScreenUnits) {
  Start();
  MoveMouse(320, 120);
  Frame();
  MousePointerInput* mouse = manager->GetMousePointer();
  EXPECT_FLOAT_EQ(mouse->m_position[0], 0.5f);
  EXPECT_FLOAT_EQ(mouse->m_position[1], -0.25f);
  MoveMouse(640, 0);
  Frame();
  // x from -aspect/2 to aspect/2, y from 0 at the bottom to 1 at the top.
  EXPECT_FLOAT_EQ(Controller(0).PointerX(), 640.0f / 480.0f * 0.5f);
  EXPECT_FLOAT_EQ(Controller(0).PointerY(), 1.0f);
  EXPECT_EQ(manager->GetPlayerControllerIndex(0), 5);  // the pointer mode belongs to player 0

  // A press and release within one frame toggles the button down and then reads up.
  dinput::InjectMouse(12, 0x80);
  Frame();
  EXPECT_TRUE(mouse->ButtonState(0));
  dinput::InjectMouse(12, 0);
  dinput::InjectMouse(13, 0x80);
  dinput::InjectMouse(13, 0);
  Frame();
  EXPECT_FALSE(mouse->ButtonState(0));
  EXPECT_FALSE(mouse->ButtonState(1));
}

TEST_F(Controllers, WithoutAMousePointerThePositionStays) {
  Start(true, false);
  MoveMouse(320, 120);
  Frame();
  EXPECT_EQ(manager->GetMousePointer(), nullptr);
  EXPECT_EQ(Controller(0).PointerX(), 0.0f);
  EXPECT_EQ(Controller(0).PointerY(), 0.0f);
  EXPECT_EQ(manager->DetectActiveController(0.5f), 4);
}

TEST_F(Controllers, IdleTimeCountsOnlyWhenTheGameStateForbidsExit) {
  int pad = dinput::AttachTestJoystick("Logitech Dual Action");
  Start();
  Frame(0.5f);
  EXPECT_EQ(Controller(0).IdleTime(), 0.0f);
  services.idleCounts = true;
  Frame(0.5f);
  Frame(0.25f);
  EXPECT_FLOAT_EQ(Controller(0).IdleTime(), 0.75f);
  StickX(pad, 0.5f);  // activity beyond 0.1 resets it
  Frame(0.5f);
  EXPECT_EQ(Controller(0).IdleTime(), 0.0f);
}

TEST_F(Controllers, AssignmentsMarkBothBanksAndThePlaceholderStandsIn) {
  Start();
  EXPECT_TRUE(Controller(5).IsAssigned());
  EXPECT_TRUE(Controller(21).IsAssigned());
  EXPECT_EQ(manager->GetPlayerController(1), manager->GetController(ControllerManager::kPlaceholder));
  manager->AssignController(0, 2);
  EXPECT_FALSE(Controller(5).IsAssigned());
  EXPECT_FALSE(Controller(21).IsAssigned());
  EXPECT_TRUE(Controller(2).IsAssigned());
  EXPECT_TRUE(Controller(18).IsAssigned());
  EXPECT_EQ(manager->GetPlayerController(0), &Controller(2));
  manager->AssignController(4, 1);   // no such player
  manager->AssignController(1, 16);  // only bank 1 is handed out
  EXPECT_EQ(manager->GetPlayerControllerIndex(1), -1);
  Frame();
  EXPECT_TRUE(manager->GetController(ControllerManager::kPlaceholder)->IsMissing());
  EXPECT_FALSE(Controller(0).IsMissing());
  EXPECT_EQ(manager->GetController(33), nullptr);
}

TEST_F(Controllers, APadUsedForTheFirstTimeJoinsTheMergedController) {
  int pad = dinput::AttachTestJoystick("Logitech Dual Action");  // cross is button 2
  Start();
  Frame();
  uint32_t rebinds = manager->RebindCount();
  JoyButton(pad, 1, true);
  Frame();
  EXPECT_TRUE(Controller(0).IsButtonDown(4));
  EXPECT_FALSE(Controller(ControllerManager::kMerged).IsButtonDown(4));  // bound after this update
  EXPECT_EQ(manager->RebindCount(), rebinds + 1);
  JoyButton(pad, 1, false);
  Frame();
  JoyButton(pad, 1, true);
  Frame();
  EXPECT_TRUE(Controller(ControllerManager::kMerged).IsButtonDown(4));
  EXPECT_EQ(manager->RebindCount(), rebinds + 2);  // the merged controller's own first use
  JoyButton(pad, 1, false);
  Frame();
  JoyButton(pad, 1, true);
  Frame();
  EXPECT_EQ(manager->RebindCount(), rebinds + 2);  // later uses re-bind nothing

  // Without player 0 on the merged controller, first uses re-bind nothing.
  manager->AssignController(0, 0);
  dinput::InjectKey(kScanEnter, true);  // the keyboard's first use
  Frame();
  EXPECT_TRUE(Controller(ControllerManager::kKeyMouse).IsUsed());
  EXPECT_EQ(manager->RebindCount(), rebinds + 2);
}

TEST_F(Controllers, TheMergedControllerRumblesThePadInUse) {
  int pad = xinput::AttachTestPad();
  Start();
  Frame();
  // "XB360 Pad" has no defaults: give it a cross on A (XInput control 10).
  manager->GetMappingSet()->FindMapping(kDeviceKindPad, fString("XB360 Pad"))
      ->Append({kControlContextDefault, kElementKindButton, 4, MakeJoystickCode(11)});
  manager->SetControllerType(kControlContextDefault, true);
  GameController& merged = Controller(ControllerManager::kMerged);
  WORD left = 1, right = 1;
  merged.StartRumble(1, 1.0f, 1.0f);
  Frame();
  Frame();
  xinput::TestPadRumble(pad, &left, &right, nullptr);
  EXPECT_EQ(left, 0);  // the keyboard is in use: no pad to rumble

  xinput::SetTestPadState(pad, xinput::XINPUT_GAMEPAD{xinput::XINPUT_GAMEPAD_A, 0, 0, 0, 0, 0, 0});
  Frame();
  EXPECT_TRUE(Controller(0).IsButtonDown(4));
  EXPECT_EQ(manager->GetActiveController(), 0);
  merged.StartRumble(1, 1.0f, 1.0f);
  Frame();
  Frame();
  xinput::TestPadRumble(pad, &left, &right, nullptr);
  EXPECT_EQ(left, 65535);
}

}  // namespace
