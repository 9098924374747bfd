#include "core/finput/ControlMap.h"

#include <gtest/gtest.h>

#include "core/finput/fInput.h"

namespace {

TEST(ControlMap, ElementTablesHoldTheStandardLayoutPerDeviceKind) {
  ControlElementTables tables;
  int kind = -1, element = -1;
  ASSERT_TRUE(tables.ElementOf(kDeviceKindKeyMouse, kControlContextDefault, 26, &kind, &element));  // Cross
  EXPECT_EQ(kind, kElementKindButton);
  EXPECT_EQ(element, 4);
  ASSERT_TRUE(tables.ElementOf(kDeviceKindPad, kControlContextDefault, 133, &kind, &element));  // RightStickY
  EXPECT_EQ(kind, kElementKindAxis);
  EXPECT_EQ(element, 3);
  EXPECT_FALSE(tables.ElementOf(kDeviceKindKeyMouse, kControlContextDefault, 129, &kind, &element));
  EXPECT_FALSE(tables.ElementOf(kDeviceKindPad, kControlContextDefault, 127, &kind, &element));  // ScreenShot
  EXPECT_FALSE(tables.ElementOf(kDeviceKindPad, kControlContextUI, 26, &kind, &element));
  EXPECT_EQ(tables.ActionOf(kDeviceKindKeyMouse, kControlContextDefault, kElementKindButton, 32), 127);
  EXPECT_EQ(tables.ActionOf(kDeviceKindPad, kControlContextDefault, kElementKindButton, 32), kControlActionUndefined);
  EXPECT_EQ(tables.ActionOf(kDeviceKindPad, kControlContextDefault, kElementKindAxis, 1), 130);
  EXPECT_EQ(tables.ActionOf(kDeviceKindPad, kControlContextDefault, kElementKindButton, 1), 30);
  // 14 shared rows, 6 pad-only and 1 keyboard-only: that many defined cells.
  int defined = 0;
  for (uint8_t cell : tables.elementToAction) defined += cell != kControlActionUndefined;
  EXPECT_EQ(defined, 14 * 2 + 6 + 1);
  defined = 0;
  for (uint8_t cell : tables.actionToElement) defined += cell != ControlElementTables::kNoElement;
  EXPECT_EQ(defined, 14 * 2 + 6 + 1);
}

TEST(ControlMap, MappingLinesParseOrAreRefused) {
  ControlElementTables tables;
  struct Case {
    const char* key;
    const char* value;
    int deviceKind;
    bool ok;
    ControlMapEntry entry;
  };
  const Case cases[] = {
      {"default\\cross(anything)", "space", kDeviceKindKeyMouse, true, {1, 0, 4, kInputFamilyKeyboard | 57u}},
      {"Default\\Square(square)", "MouseButton1", kDeviceKindKeyMouse, true, {1, 0, 5, kInputFamilyMouse}},
      {"Default\\LeftStickX(axis0)", "49", kDeviceKindPad, true, {1, 1, 0, 0x03000030u}},
      {"Default\\RightShoulder1(r1)", "3221225523", kDeviceKindPad, true, {1, 0, 9, 0xC3000032u}},
      {"Default\\Cross(cross)", "", kDeviceKindKeyMouse, true, {1, 0, 4, 0}},
      {"Default\\LeftStickX(axis0)", "W", kDeviceKindKeyMouse, false, {}},  // no such element for keys
      {"Default\\Cross(cross)", "Nope", kDeviceKindKeyMouse, false, {}},
      {"Default\\Cross(cross)", "57", kDeviceKindPad, false, {}},
      {"UI\\Cross(cross)", "Enter", kDeviceKindKeyMouse, false, {}},  // nothing defined in UI
      {"Editor\\Cross(cross)", "Enter", kDeviceKindKeyMouse, false, {}},
      {"Default\\Undefined(cross)", "Enter", kDeviceKindKeyMouse, false, {}},
      {"Default\\Flying(cross)", "Enter", kDeviceKindKeyMouse, false, {}},
      {"DefaultCross(cross)", "Enter", kDeviceKindKeyMouse, false, {}},
      {"Default\\Cross", "Enter", kDeviceKindKeyMouse, false, {}},
  };
  for (const Case& c : cases) {
    ControlMapEntry e{-1, -1, -1, 0xFFFFFFFFu};
    ASSERT_EQ(ParseMappingLine(c.key, c.value, c.deviceKind, tables, &e), c.ok) << c.key << ": " << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(e.context, c.entry.context) << c.key;
    EXPECT_EQ(e.elementKind, c.entry.elementKind) << c.key;
    EXPECT_EQ(e.elementIndex, c.entry.elementIndex) << c.key;
    EXPECT_EQ(e.control, c.entry.control) << c.key;
  }
}

TEST(ControlMap, KnownPadsAndSanitisedNames) {
  EXPECT_EQ(FindKnownPad("TigerGame PS PS2 Game Controller Adapter"), 0);
  EXPECT_EQ(FindKnownPad("xbox 360 for windows (controller)"), 6);
  EXPECT_EQ(FindKnownPad("XBOX 360 For Windows (Controller) (XInput)"), 7);
  EXPECT_EQ(FindKnownPad("Win RumblePad"), 19);
  EXPECT_EQ(FindKnownPad("XB360 Pad"), -1);
  EXPECT_EQ(FindKnownPad("Win RumblePad "), -1);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t Pad One \r\n", "Pad One"},
      {"a/b<c>d\\e|f", "a b c d e f"},
      {"tab\there", "tab here"},
      {"\x01\x02  ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(SanitiseDeviceName(c.in).CStr(), c.out) << c.in;
}

TEST(ControlMap, WithoutAStoreMapsKeepTheirDefaultsInMemory) {
  ASSERT_EQ(GetControlMapStore(), nullptr);
  ControlElementTables tables;
  ControlMapping pad;
  pad.Init(kDeviceKindPad, fString("Logitech Dual Action"), fString("Logitech Dual Action"), tables);
  EXPECT_EQ(pad.EntryCount(), 19u);
  EXPECT_STREQ(pad.GetFileName().CStr(), "Logitech Dual Action.cfg");
  std::vector<uint32_t> up;
  pad.ForEachControl(kControlContextDefault, kElementKindButton, 0, [&](uint32_t c) {
    up.push_back(c);
    return true;
  });
  EXPECT_EQ(up, std::vector<uint32_t>{MakeJoystickCode(33)});
  // The visitor can stop early.
  ControlMapping keys;
  keys.Init(kDeviceKindKeyMouse, fString(), fString(), tables);
  EXPECT_EQ(keys.EntryCount(), 21u);
  int visits = 0;
  keys.ForEachControl(kControlContextDefault, kElementKindButton, 4, [&](uint32_t) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);

  // Entries stay sorted by context, element kind, element and control whatever the order they came in.
  ControlMapping manual;
  manual.Append({1, 1, 0, 5});
  manual.Append({1, 0, 3, 9});
  manual.Append({1, 0, 3, 2});
  manual.Append({0, 1, 3, 1});
  const uint32_t order[] = {1, 2, 9, 5};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(manual.Entry(i).control, order[i]) << i;
}

}  // namespace
