#include "Code/Game/ControlMapFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/finput/ControlMap.h"
#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/input/iXInput.h"
#include "tests/Code/Game/startup_folder_fixture.h"
#include "tools/padmapwriter/PadMapWriter.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<uint32_t> Controls(ControlMapping* m, int kind, int element) {
  std::vector<uint32_t> out;
  m->ForEachControl(kControlContextDefault, kind, element, [&](uint32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

// A start-up directory with the settings store registered, and an input
// system over fake devices that each test attaches before Start.
class ControlMapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterControlMapFiles();
    dinput::HideRealGameDevices(true);
    dinput::AttachTestDevices(true, true);
    ASSERT_TRUE(CreateAppWindow("maps", nullptr, nullptr, false, 0, nullptr, true));
  }
  void TearDown() override {
    InputSystemShutdown();
    DestroyAppWindow();
    xinput::DetachTestPads();
    dinput::DetachTestJoysticks();
    dinput::AttachTestDevices(false, false);
    dinput::HideRealGameDevices(false);
    SetControlMapStore(nullptr);
  }
  void Start() {
    ASSERT_TRUE(InputSystemStartup());
    GetInputSystem()->Update(0.0f);
  }
  StartupFolder folder;
};

TEST_F(ControlMapFiles, FirstRefreshWritesTheKeyboardDefaultsSortedByElement) {
  Start();
  ControlMappingSet set;
  ASSERT_EQ(set.Count(), 1u);
  const std::vector<std::string> expected = {
      "Default\\UpButton(Dup): W",          "Default\\UpButton(Dup): UpArrow",
      "Default\\DownButton(Ddown): S",      "Default\\DownButton(Ddown): DownArrow",
      "Default\\LeftButton(Dleft): A",      "Default\\LeftButton(Dleft): LeftArrow",
      "Default\\RightButton(Dright): D",    "Default\\RightButton(Dright): RightArrow",
      "Default\\Cross(cross): Enter",       "Default\\Cross(cross): Space",
      "Default\\Square(square): MouseButton1", "Default\\Circle(circle): Shift",
      "Default\\Triangle(triangle): MouseButton2", "Default\\Triangle(triangle): Backspace",
      "Default\\LeftShoulder1(l1): Q",      "Default\\RightShoulder1(r1): E",
      "Default\\LeftShoulder2(l2): 1",      "Default\\RightShoulder2(r2): 3",
      "Default\\Select(select): Tab",       "Default\\Start(start): Escape",
      "Default\\ScreenShot(screenshot): F10"};
  EXPECT_EQ(Lines(folder.Read("KeyMouse.cfg")), expected);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("KeyMouse.cfg.new")));

  // A second refresh adds nothing and writes nothing.
  folder.Write("KeyMouse.cfg", "edited: by hand\r\n");
  set.Refresh();
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(folder.Read("KeyMouse.cfg"), "edited: by hand\r\n");
}

TEST_F(ControlMapFiles, FileEntriesReplaceTheDefaultsAndBadLinesAreSkipped) {
  const std::string file =
      "default\\cross(anything): space\r\n"
      "Default\\LeftStickX(axis0): W\r\n"
      "GUID: whatever\r\n"
      "Default\\Start(start): Escape\r\n"
      "no separator here\r\n"
      "Default\\Select(select): Tab\r\n";
  folder.Write("KeyMouse.cfg", file);
  Start();
  ControlMappingSet set;
  ControlMapping* keys = set.FindMapping(kDeviceKindKeyMouse, fString());
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->EntryCount(), 2u);  // reading ends at the line without a separator
  EXPECT_EQ(Controls(keys, kElementKindButton, 4), std::vector<uint32_t>{kInputFamilyKeyboard | 57u});
  EXPECT_EQ(Controls(keys, kElementKindButton, 17), std::vector<uint32_t>{kInputFamilyKeyboard | 1u});
  EXPECT_TRUE(Controls(keys, kElementKindButton, 16).empty());
  EXPECT_EQ(folder.Read("KeyMouse.cfg"), file);  // a file with entries is not rewritten
}

TEST_F(ControlMapFiles, AFileWithoutValidEntriesIsRewrittenWithTheDefaults) {
  folder.Write("KeyMouse.cfg", "Editor\\Cross(cross): Enter\r\nDefault\\Cross(cross): NoSuchKey\r\nGUID: x\r\n");
  Start();
  ControlMappingSet set;
  ControlMapping* keys = set.FindMapping(kDeviceKindKeyMouse, fString());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->EntryCount(), 21u);
  std::vector<std::string> lines = Lines(folder.Read("KeyMouse.cfg"));
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[8], "Default\\Cross(cross): Enter");
}

TEST_F(ControlMapFiles, PadsOfOneNameShareOneMappingAndFile) {
  dinput::AttachTestJoystick("XBOX 360 For Windows (Controller)");
  dinput::AttachTestJoystick("XBOX 360 For Windows (Controller)");
  dinput::AttachTestJoystick("Mystery|Pad ");
  Start();
  EXPECT_STREQ(GetPadDeviceName(0).CStr(), "XBOX 360 For Windows (Controller)");
  EXPECT_STREQ(GetPadDeviceName(2).CStr(), "Mystery Pad");
  EXPECT_STREQ(GetPadDeviceName(3).CStr(), "");
  ControlMappingSet set;
  EXPECT_EQ(set.Count(), 3u);
  ControlMapping* pad = set.FindMapping(kDeviceKindPad, fString("XBOX 360 For Windows (Controller)"));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(set.FindMapping(kDeviceKindPad, fString("xbox 360 for windows (controller)")), nullptr);
  EXPECT_EQ(pad->EntryCount(), 24u);
  std::vector<std::string> lines = Lines(folder.Read("XBOX 360 For Windows (Controller).cfg"));
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Default\\RightShoulder1(r1): 3221225523"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Default\\LeftStickX(axis0): 49"), lines.end());
  EXPECT_EQ(lines.back(), "GUID: XBOX 360 For Windows (Controller)");

  // A pad without built-in defaults gets an empty map and a file of only its GUID line.
  ControlMapping* unknown = set.FindMapping(kDeviceKindPad, fString("Mystery Pad"));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->EntryCount(), 0u);
  EXPECT_EQ(folder.Read("Mystery Pad.cfg"), "GUID: Mystery Pad\r\n");
}

TEST_F(ControlMapFiles, AnUnopenableFileStillGivesAMapping) {
  std::string longName(250, 'P');  // with ".cfg" too long for a file name
  dinput::AttachTestJoystick(longName.c_str());
  dinput::AttachTestJoystick(" \t\x01 ");  // sanitises to nothing: no mapping
  Start();
  ControlMappingSet set;
  EXPECT_EQ(set.Count(), 2u);
  ControlMapping* pad = set.FindMapping(kDeviceKindPad, fString(longName.c_str()));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->EntryCount(), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("")), {}), 1);  // KeyMouse.cfg only
}

TEST_F(ControlMapFiles, TheShippedXInputPadMapBindsCrossAndTheLeftStick) {
  std::string error;
  ASSERT_TRUE(WritePadMap(folder.Path(std::string(kPadMapDeviceName) + ".cfg").string(), &error)) << error;
  const std::string shipped = folder.Read("XB360 Pad.cfg");
  xinput::AttachTestPad();
  Start();
  ASSERT_STREQ(GetPadDeviceName(0).CStr(), kPadMapDeviceName);
  ControlMappingSet set;
  ControlMapping* pad = set.FindMapping(kDeviceKindPad, fString(kPadMapDeviceName));
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->EntryCount(), 20u);
  EXPECT_EQ(Controls(pad, kElementKindButton, 4), std::vector<uint32_t>{MakeJoystickCode(11)});  // A
  EXPECT_EQ(Controls(pad, kElementKindAxis, 0), std::vector<uint32_t>{MakeJoystickCode(15)});    // left stick X
  EXPECT_EQ(Controls(pad, kElementKindAxis, 1), std::vector<uint32_t>{MakeJoystickCode(16)});
  EXPECT_EQ(folder.Read("XB360 Pad.cfg"), shipped);

  // Without the file the pad has no defaults: only the GUID line is written.
  InputSystemShutdown();
  std::filesystem::remove(folder.Path("XB360 Pad.cfg"));
  Start();
  ControlMappingSet bare;
  ControlMapping* empty = bare.FindMapping(kDeviceKindPad, fString(kPadMapDeviceName));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->EntryCount(), 0u);
  EXPECT_EQ(folder.Read("XB360 Pad.cfg"), "GUID: XB360 Pad\r\n");
}

}  // namespace
