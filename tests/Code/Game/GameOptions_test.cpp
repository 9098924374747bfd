// The player's options from options.txt, the game's UUID and the
// graphics-quality level kept in the same file.
#include "Code/Game/GameOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Code/Game/RenderSettings.h"
#include "Code/Game/SettingsFile.h"
#include "core/finput/fInput.h"
#include "platform/wintypes.h"
#include "tests/Code/Game/startup_folder_fixture.h"

namespace {

const char kUuid[] = "0123456789abcdef0123456789abcdef";

GameOptions LoadWith(StartupFolder& folder, const std::string& text) {
  folder.Write("options.txt", text + "GameUUID: " + kUuid + "\n");
  GameOptions options;
  options.Load();
  return options;
}

TEST(GameOptions, Volumes) {
  StartupFolder folder;
  struct Case {
    const char* line;
    float volume;
  } cases[] = {{"SFXVolume: 10\n", 1.0f}, {"SFXVolume: 5\n", 0.25f}, {"SFXVolume: 0\n", 0.0f},
               {"SFXVolume: -10\n", 1.0f}, {"", 1.8f}, {"SFXVolume:\n", 1.8f}};
  for (const Case& c : cases) {
    GameOptions options = LoadWith(folder, c.line);
    EXPECT_FLOAT_EQ(options.m_sfxVolume, c.volume) << c.line;
    EXPECT_FLOAT_EQ(options.m_musicVolume, 1.8f);
  }
}

TEST(GameOptions, FlagsColourAndFloats) {
  StartupFolder folder;
  GameOptions options = LoadWith(folder,
                                 "InvertY: 0\nEnableL1Rotate: 2\nGUIColour: 263\nDeadZone: 0.25\nMouseSensitivity: nan\n"
                                 "MusicVolume: 3\nPauseOnFocusLost: 0\n");
  EXPECT_FALSE(options.m_invertY);
  EXPECT_TRUE(options.m_enableL1Rotate);
  EXPECT_EQ(options.m_guiColour, 7);
  EXPECT_FLOAT_EQ(options.m_deadZone, 0.25f);
  EXPECT_FLOAT_EQ(options.m_mouseSensitivity, 1.0f);  // not finite: the default
  EXPECT_FLOAT_EQ(options.m_musicVolume, 0.09f);
  EXPECT_FALSE(options.m_pauseOnFocusLost);
  EXPECT_TRUE(options.m_enableTutorials);  // missing: the default
  EXPECT_STREQ(options.m_gameUUID.CStr(), kUuid);

  GameOptions again = LoadWith(folder, "InvertY: 2\nDeadZone: inf\n");
  EXPECT_TRUE(again.m_invertY);
  EXPECT_FLOAT_EQ(again.m_deadZone, 0.1999f);
}

TEST(GameOptions, ApplySetsTheMouseScales) {
  StartupFolder folder;
  GameOptions options = LoadWith(folder, "MouseSensitivity: 2.5\n");
  EXPECT_FLOAT_EQ(DirectInputMouse::s_motionScaleX, 2.5f);
  EXPECT_FLOAT_EQ(DirectInputMouse::s_motionScaleY, 2.5f);
  DirectInputMouse::s_motionScaleX = DirectInputMouse::s_motionScaleY = 1.0f;
}

TEST(GameOptions, UuidIsMadeOnceAndReused) {
  const char* stored[] = {"GameUUID:\n", "", "GameUUID: 12-34\n", "GameUUID: 0123456789abcdef0123456789abcdeg\n"};
  for (const char* line : stored) {
    StartupFolder folder;
    folder.Write("options.txt", std::string("InvertY: 0\n") + line);
    GameOptions first;
    first.Load();
    EXPECT_TRUE(IsGameUUID(first.m_gameUUID)) << line;
    std::string text = folder.Read("options.txt");
    EXPECT_NE(text.find(std::string("GameUUID: ") + first.m_gameUUID.CStr() + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("InvertY: 0\r\n"), std::string::npos);  // the other entries stay
    GameOptions second;
    second.Load();
    EXPECT_STREQ(second.m_gameUUID.CStr(), first.m_gameUUID.CStr());
  }
}

TEST(GameOptions, UuidText) {
  const uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 0xFF};
  EXPECT_STREQ(GameUUIDText(bytes).CStr(), "78563412bc9af0de01020304050607ff");
  GUID uuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
  EXPECT_STREQ(GameUUIDText(reinterpret_cast<const uint8_t*>(&uuid)).CStr(), "78563412bc9af0de01020304050607ff");
  fString a = GenerateGameUUID(), b = GenerateGameUUID();
  EXPECT_TRUE(IsGameUUID(a));
  EXPECT_NE(a, b);
  for (uint32_t i = 0; i < a.Length(); ++i) EXPECT_FALSE(a[i] >= 'A' && a[i] <= 'F');
}

TEST(GraphicsQuality, ApplySettlesAndStoresTheLevel) {
  StartupFolder folder;
  folder.Write("options.txt", std::string("GameUUID: ") + kUuid + "\n");
  GraphicsQuality quality;
  quality.Apply(false, true);
  EXPECT_EQ(quality.currentLevel, 0);
  EXPECT_EQ(quality.requestedLevel, 0);
  EXPECT_NE(folder.Read("options.txt").find("GraphicalQuality: 0\r\n"), std::string::npos);

  struct Case {
    int32_t kind;
    const char* stored;  // null: none
    bool useStored;
    int32_t level;
  } cases[] = {{0, nullptr, true, 2}, {3, nullptr, true, 2}, {1, nullptr, true, 3},
               {0, "1", true, 1},     {0, "1", false, 2},   {0, "9", true, 3}, {0, "-4", true, 0}};
  for (const Case& c : cases) {
    std::string text = std::string("GameUUID: ") + kUuid + "\n";
    if (c.stored) text += std::string("GraphicalQuality: ") + c.stored + "\n";
    folder.Write("options.txt", text);
    GraphicsQuality q;
    q.kind = c.kind;
    q.Apply(true, c.useStored);
    EXPECT_EQ(q.currentLevel, c.level) << c.kind << " " << (c.stored ? c.stored : "-");
    EXPECT_NE(folder.Read("options.txt").find("GraphicalQuality: " + std::to_string(c.level)),
              std::string::npos);
  }
  EXPECT_EQ(GetGraphicsQuality(), GetGraphicsQuality());
  EXPECT_EQ(GetGraphicsQuality()->requestedLevel, -1);
  EXPECT_EQ(GetGraphicsQuality()->maximumLevel, 3);
}

TEST(GraphicsQuality, UnchangedRequestDoesNothing) {
  StartupFolder folder;
  GraphicsQuality quality;
  quality.requestedLevel = quality.currentLevel = 1;
  quality.Apply(false, true);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("options.txt")));
}

}  // namespace
