#include "core/finput/ControllerBindings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ControllerFixture.h"
#include "core/finput/ControlMap.h"
#include "core/finput/GameController.h"

namespace {

constexpr uint32_t Key(uint32_t k) { return kInputFamilyKeyboard | k; }
constexpr uint32_t Joy(uint32_t slot, uint32_t control) { return kInputFamilyJoystick | (slot + 1) << 20 | control; }

using Codes = std::vector<uint32_t>;

Codes Sorted(Codes c) {
  std::sort(c.begin(), c.end());
  return c;
}

class Bindings : public ControllerFixture {
 protected:
  ControlMapping& KeyMap(ControlMappingSet& set) { return *set.FindMapping(kDeviceKindKeyMouse, fString()); }
  ControllerBindings bindings;
  ControllerCodeSet codeSets[kButtonElementCount];
};

TEST_F(Bindings, ModifiersBringTheirTwin) {
  Start(false);
  ControlMappingSet set;
  KeyMap(set).Append({kControlContextDefault, kElementKindButton, 4, Key(42)});  // Cross <- Shift
  ApplyMapping(bindings, kControlContextDefault, kDeviceKindKeyMouse, -1, set, codeSets);
  EXPECT_EQ(Sorted(ChordCodes(bindings.m_buttons[4].receiver)), Sorted({Key(28), Key(57), Key(42), Key(54)}));
  EXPECT_EQ(Sorted(ChordCodes(bindings.m_buttons[6].receiver)), Sorted({Key(42), Key(54)}));  // default Circle

  // Either Shift presses Cross.
  dinput::InjectKey(0x36, true);  // right Shift
  Frame();
  EXPECT_TRUE(bindings.m_buttons[4].receiver.IsDown());
}

TEST_F(Bindings, FrenchExchangesQAAndWZ) {
  Start(false);
  ControlMappingSet set;
  struct Case {
    int language;
    int element;
    Codes codes;
  } cases[] = {
      {1, 0, {Key(121), Key(44)}},  // UpButton <- UpArrow, W: Z in French
      {1, 2, {Key(123), Key(16)}},  // LeftButton <- A: Q
      {1, 8, {Key(30)}},            // LeftShoulder1 <- Q: A
      {1, 4, {Key(28), Key(57)}},   // other keys stay
      {0, 0, {Key(121), Key(17)}},
      {0, 2, {Key(123), Key(30)}},
  };
  for (const Case& c : cases) {
    services.language = c.language;
    ControllerBindings fresh;
    ApplyMapping(fresh, kControlContextDefault, kDeviceKindKeyMouse, -1, set, codeSets);
    EXPECT_EQ(Sorted(ChordCodes(fresh.m_buttons[c.element].receiver)), Sorted(c.codes))
        << c.language << " " << c.element;
  }
}

TEST_F(Bindings, PadJoystickCodesAreTiedToTheirSlot) {
  dinput::AttachTestJoystick("Logitech Dual Action");
  dinput::AttachTestJoystick("PSX USB Pad");
  int third = dinput::AttachTestJoystick("XBOX 360 For Windows (Controller)");
  Start(false);
  ControlMappingSet set;
  GameController controller;
  controller.SetType(2, kControlContextDefault, set, 0);
  EXPECT_EQ(controller.GetPadIndex(), 2);
  EXPECT_EQ(controller.ControllerKind(), 2);
  EXPECT_FALSE(controller.IsKeyMouse());
  ControllerBindings& b = controller.Bindings();
  EXPECT_EQ(ChordCodes(b.m_buttons[9].receiver), Codes{0xC3300032u});  // r1 <- 51 with selector 12
  EXPECT_EQ(ChordCodes(b.m_buttons[8].receiver), Codes{Joy(2, 50)});
  EXPECT_EQ(b.m_axes[0].m_count, 1u);
  EXPECT_EQ(b.m_axes[0].m_codes[0], Joy(2, 48));

  // The code reads the third pad's Z axis against -0.5.
  dinput::InjectJoystick(third, 8, uint32_t(-490));
  Frame();
  EXPECT_FALSE(b.m_buttons[9].receiver.IsDown());
  dinput::InjectJoystick(third, 8, uint32_t(-500));
  Frame();
  EXPECT_TRUE(b.m_buttons[9].receiver.IsDown());
  EXPECT_FALSE(b.m_buttons[8].receiver.IsDown());

  struct {
    const char* name;
    int kind;
  } names[] = {{"XBOX 360 For Windows (Controller)", 2}, {"xbox 360 for windows (controller) (xinput)", 3},
               {"XB360 Pad", 4}, {"", 4}};
  for (const auto& n : names) EXPECT_EQ(ClassifyControllerName(n.name), n.kind) << n.name;
}

TEST_F(Bindings, OtherContextsFallBackToDefaultForButtonsOnly) {
  dinput::AttachTestJoystick("Logitech Dual Action");
  Start(false);
  ControlMappingSet set;
  ControlMapping& pad = *set.FindMapping(kDeviceKindPad, fString("Logitech Dual Action"));
  pad.Append({2, kElementKindButton, 4, MakeJoystickCode(20)});
  pad.Append({2, kElementKindAxis, 0, MakeJoystickCode(52)});
  GameController controller;
  controller.SetType(0, 2, set, 0);
  ControllerBindings& b = controller.Bindings();
  EXPECT_EQ(ChordCodes(b.m_buttons[4].receiver), (Codes{Joy(0, 19), Joy(0, 1)}));  // its own, then Default's
  EXPECT_EQ(ChordCodes(b.m_buttons[5].receiver), Codes{Joy(0, 0)});                // Default only
  ASSERT_EQ(b.m_axes[0].m_count, 1u);
  EXPECT_EQ(b.m_axes[0].m_codes[0], Joy(0, 51));  // the context's entry alone
  ASSERT_EQ(b.m_axes[1].m_count, 1u);
  EXPECT_EQ(b.m_axes[1].m_codes[0], Joy(0, 49));  // no context entry: Default

  // Re-binding for Default replaces everything.
  controller.SetType(0, kControlContextDefault, set, 0);
  EXPECT_EQ(ChordCodes(b.m_buttons[4].receiver), Codes{Joy(0, 1)});
  EXPECT_EQ(b.m_axes[0].m_codes[0], Joy(0, 48));
}

TEST_F(Bindings, MergedSlotTakesUsedPadsAndKeepsTheMouseButtons) {
  dinput::AttachTestJoystick("Logitech Dual Action");  // Cross 2
  dinput::AttachTestJoystick("PSX USB Pad");           // Cross 3
  dinput::AttachTestJoystick("Win RumblePad");         // Cross 1
  Start(false);
  ControlMappingSet set;
  GameController controller;
  controller.SetType(kSlotTypeMerged, kControlContextDefault, set, 0b101);
  ControllerBindings& b = controller.Bindings();
  EXPECT_EQ(controller.GetPadIndex(), -1);
  EXPECT_TRUE(controller.IsKeyMouse());
  EXPECT_EQ(ChordCodes(b.m_buttons[4].receiver), (Codes{Key(28), Key(57), Joy(0, 1), Joy(2, 0)}));
  for (uint32_t m = 0; m < 3; ++m)
    EXPECT_EQ(ChordCodes(b.m_buttons[19 + m].receiver), Codes{kInputFamilyMouse | m}) << m;

  b.UnbindAll();
  EXPECT_TRUE(ChordCodes(b.m_buttons[4].receiver).empty());
  EXPECT_EQ(b.m_axes[0].m_count, 0u);
  for (uint32_t m = 0; m < 3; ++m)
    EXPECT_EQ(ChordCodes(b.m_buttons[19 + m].receiver), Codes{kInputFamilyMouse | m}) << m;
  // A re-bind does not double them.
  controller.SetType(kSlotTypeMerged, kControlContextDefault, set, 0);
  EXPECT_EQ(ChordCodes(b.m_buttons[19].receiver), Codes{kInputFamilyMouse});
  EXPECT_EQ(ChordCodes(b.m_buttons[4].receiver), (Codes{Key(28), Key(57)}));
}

TEST_F(Bindings, PadWithoutANameOrMapBindsNothing) {
  Start(false);
  ControlMappingSet set;
  GameController controller;
  controller.SetType(1, kControlContextDefault, set, 0);  // no device in slot 1
  for (int e = 0; e < kButtonElementCount; ++e)
    EXPECT_TRUE(ChordCodes(controller.Bindings().m_buttons[e].receiver).empty()) << e;
  EXPECT_EQ(controller.GetPadIndex(), 1);
  EXPECT_EQ(controller.ControllerKind(), 4);
}

}  // namespace
