#include "core/finput/ControlNames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/finput/fInput.h"

namespace {

TEST(ControlNames, ContextsAndActionsLookUpBothWays) {
  EXPECT_EQ(FindControlContext("ui"), 2);
  EXPECT_EQ(FindControlContext("DEFAULT"), 1);
  EXPECT_EQ(FindControlContext("Editor"), 0);
  EXPECT_EQ(FindControlContext(""), 0);
  EXPECT_EQ(FindControlContext("Defaul"), 0);  // the whole name must match
  EXPECT_STREQ(GetControlContextName(11), "Context11");
  for (int id = 0; id < kControlContextCount; ++id) EXPECT_EQ(FindControlContext(GetControlContextName(id)), id);

  int action = -1;
  for (int id = 0; id < kControlActionCount; ++id) {
    ASSERT_TRUE(FindControlAction(GetControlActionName(id), &action)) << id;
    EXPECT_EQ(action, id) << GetControlActionName(id);
  }
  EXPECT_STREQ(GetControlActionName(107), "Undefined");
  EXPECT_STREQ(GetControlActionName(148), "AimFast");
  EXPECT_STREQ(GetControlActionName(57), "Action57");
  ASSERT_TRUE(FindControlAction("rightshoulder1", &action));
  EXPECT_EQ(action, 61);
  EXPECT_FALSE(FindControlAction("Fly", &action));
  EXPECT_STREQ(GetButtonElementName(4), "cross");
  EXPECT_STREQ(GetButtonElementName(31), "misc10");
  EXPECT_STREQ(GetButtonElementName(32), "screenshot");
  EXPECT_STREQ(GetAxisElementName(3), "axis3");
}

TEST(ControlNames, KeysModifiersAndMouse) {
  uint32_t code = 0;
  ASSERT_TRUE(FindKey("shift", &code));
  EXPECT_EQ(code, kInputFamilyKeyboard | 42u);
  ASSERT_TRUE(FindKey("windows", &code));
  EXPECT_EQ(code, kInputFamilyKeyboard | 130u);
  ASSERT_TRUE(FindKey("numpad_enter", &code));
  EXPECT_EQ(code, kInputFamilyKeyboard | 106u);
  EXPECT_FALSE(FindKey("MouseButton1", &code));
  EXPECT_STREQ(GetKeyName(kInputFamilyKeyboard | 54u), "Shift");
  EXPECT_STREQ(GetKeyName(kInputFamilyKeyboard | 118u), "Alt");
  EXPECT_EQ(GetKeyName(kInputFamilyKeyboard | 69u), nullptr);
  EXPECT_EQ(GetKeyName(kInputFamilyKeyboard | 0u), nullptr);
  EXPECT_EQ(GetModifierTwin(kInputFamilyKeyboard | 0x100000u | 107u), kInputFamilyKeyboard | 0x100000u | 29u);
  EXPECT_EQ(GetModifierTwin(kInputFamilyKeyboard | 130u), kInputFamilyKeyboard | 131u);
  EXPECT_EQ(GetModifierTwin(kInputFamilyKeyboard | 30u), 0u);
  ASSERT_TRUE(FindMouseControl("mousezaxis", &code));
  EXPECT_EQ(code, kInputFamilyMouse | 6u);
}

TEST(ControlNames, ControlNamesWriteAndParseBack) {
  struct Case {
    uint32_t code;
    const char* text;
    int deviceKind;
  };
  const Case cases[] = {
      {0xC3000032u, "3221225523", kDeviceKindPad},
      {0x03000000u, "1", kDeviceKindPad},
      {0x03000037u, "56", kDeviceKindPad},
      {kInputFamilyKeyboard | 28u, "Enter", kDeviceKindKeyMouse},
      {kInputFamilyKeyboard | 11u, "0", kDeviceKindKeyMouse},
      {kInputFamilyMouse | 0u, "MouseButton1", kDeviceKindKeyMouse},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetControlName(c.code).CStr(), c.text) << std::hex << c.code;
    uint32_t back = 0;
    ASSERT_TRUE(ParseControlName(c.deviceKind, c.text, &back)) << c.text;
    EXPECT_EQ(back, c.code) << c.text;
  }
  EXPECT_STREQ(GetControlName(0).CStr(), "");
  EXPECT_STREQ(GetControlName(kInputFamilyXInput | 3u).CStr(), "XXX");
  EXPECT_STREQ(GetControlName(kInputFamilyKeyboard | 69u).CStr(), "XXX");

  uint32_t code = 0;
  ASSERT_TRUE(ParseControlName(kDeviceKindPad, " \t12 trailing", &code));
  EXPECT_EQ(code, MakeJoystickCode(12));
  // Numbers past the 56 joystick controls, 0 (which would wrap into a
  // keyboard code), text without a number and 32-bit overflow are refused.
  for (const char* bad : {"57", "abc", "0", "", "-3", "4294967296", "268435513"}) {
    code = 0x12345678u;
    EXPECT_FALSE(ParseControlName(kDeviceKindPad, bad, &code)) << bad;
    EXPECT_EQ(code, 0x12345678u) << bad;
  }
  ASSERT_TRUE(ParseControlName(kDeviceKindKeyMouse, "3", &code));
  EXPECT_EQ(code, kInputFamilyKeyboard | 4u);
  EXPECT_FALSE(ParseControlName(kDeviceKindKeyMouse, "NoSuchKey", &code));
}

}  // namespace
