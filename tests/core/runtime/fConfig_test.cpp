#include "core/runtime/fConfig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/runtime/fXml.h"

namespace {

DisplayConfig Read(const char* xml) {
  XmlDocument doc;
  doc.Parser()->Begin(1);
  EXPECT_TRUE(doc.Parser()->Parse(xml, uint32_t(std::strlen(xml)), nullptr, true));
  doc.Parser()->End();
  DisplayConfig config;
  config.windowTitle = "Quendrick";
  XmlElement* root = nullptr;
  if (doc.GetRoot(&root)) ReadDisplayConfig(root, &config);
  return config;
}

TEST(DisplayConfigTest, NumbersAreReadLikeStrtoulAndClamped) {
  struct Case {
    const char* attribute;
    uint32_t width, height;
  } cases[] = {
      {"width=\"100\"", 320, 720},   {"width=\"3000\"", 2560, 720}, {"width=\"0x400\"", 1024, 720},
      {"width=\"010\"", 320, 720},   {"width=\"  1920px\"", 1920, 720}, {"width=\"\"", 320, 720},
      {"height=\"-1\"", 1280, 1600}, {"height=\"100\"", 1280, 256},
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<config><display ") + c.attribute + "/></config>";
    DisplayConfig config = Read(xml.c_str());
    EXPECT_EQ(config.width, c.width) << c.attribute;
    EXPECT_EQ(config.height, c.height) << c.attribute;
  }
}

TEST(DisplayConfigTest, BoolsTitleMonitorAndLaterDisplayWins) {
  DisplayConfig c = Read(
      "<config><display fullscreen=\"TRUE\" vsync=\"yes\" monitor=\"999\" windowTitle=\"Test\" width=\"800\"/>"
      "<Display width=\"1024\"/></config>");
  EXPECT_TRUE(c.fullScreen);
  EXPECT_FALSE(c.vsync);
  EXPECT_EQ(c.monitor, 256u);
  EXPECT_STREQ(c.windowTitle.CStr(), "Test");
  EXPECT_EQ(c.width, 1024u);
  DisplayConfig untouched = Read("<config><other width=\"999\"/></config>");
  EXPECT_EQ(untouched.width, 1280u);
  EXPECT_TRUE(untouched.vsync);
  EXPECT_STREQ(untouched.windowTitle.CStr(), "Quendrick");
}

TEST(DisplayConfigTest, RenderThreadSwitchNeedsTheExactAttributeName) {
  GetRenderThreadSwitch() = RenderThreadSwitch{};
  Read("<config><SRT ON=\"1\"/></config>");
  EXPECT_EQ(GetRenderThreadSwitch().renderThreadOn, 0);
  EXPECT_EQ(GetRenderThreadSwitch().reapplyDisplay, 0);
  Read("<config><srt on=\"0\"/></config>");
  EXPECT_EQ(GetRenderThreadSwitch().renderThreadOn, 0);
  EXPECT_EQ(GetRenderThreadSwitch().reapplyDisplay, 1);
  GetRenderThreadSwitch().unlocked = 0;
  SetRenderThreadFlag(true, false);
  EXPECT_EQ(GetRenderThreadSwitch().renderThreadOn, 0);
  GetRenderThreadSwitch() = RenderThreadSwitch{};
}

TEST(ScreenOrientation, PortraitSwapsTheLogicalScreenOnce) {
  uint32_t w, h;
  SetScreenOrientation(2);
  GetLogicalScreenSize(&w, &h);
  EXPECT_EQ(w, 480u);
  EXPECT_EQ(h, 320u);
  SetScreenOrientation(3);
  GetLogicalScreenSize(&w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 480u);
  SetScreenOrientation(4);
  GetLogicalScreenSize(&w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(GetScreenOrientation(), 4);
}

}  // namespace
