#include "core/runtime/fConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

#include "core/files/fFileSystem.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"
#include "workdir_fixture.h"

namespace {

std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<e>";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

std::string g_log;
void Log(const char* text) { g_log += text; }

// Runs LoadConfigXml in a fresh working directory holding the given config.xml.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { FileSystemStart(); }
  void TearDown() override { FileSystemStop(); }
  void Write(const std::string& text) { dir.WriteConfig(text); }
  ScopedWorkDir dir;
};

TEST_F(ConfigFile, ValidFileIsReadAndItsDocumentKept) {
  Write("<config><display width=\"1920\" height=\"1080\" fullscreen=\"true\" vsync=\"0\" windowTitle=\"T\"/></config>");
  XmlDocument* doc = nullptr;
  XmlElement* root = nullptr;
  DisplayConfig config;
  LoadConfigXml(&doc, &root, &config);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(config.width, 1920u);
  EXPECT_EQ(config.height, 1080u);
  EXPECT_TRUE(config.fullScreen);
  EXPECT_FALSE(config.vsync);
  EXPECT_STREQ(config.windowTitle.CStr(), "T");
  delete doc;
}

TEST_F(ConfigFile, BrokenOrTruncatedFileKeepsTheDefaultsAndSaysWhy) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"<config>\n<display width=\"800\">\n</config>", "parsing XML, line 3: mismatched tag"},
      {"<config><display width=\"800\"/>", "parsing XML, line 1: no element found"},
      {"<config><display width=\"800\"/>" + Nested(200000) + "</config>",
       "parsing XML, line 1: elements nested more than 256 deep"},
  };
  for (const Case& c : cases) {
    Write(c.text.c_str());
    XmlDocument* doc = reinterpret_cast<XmlDocument*>(1);
    XmlElement* root = reinterpret_cast<XmlElement*>(1);  // cleared on entry
    DisplayConfig config;
    config.width = 1;
    fString error;
    // The game starts on the defaults: the log says why, no box stops it.
    wnd::MessageBoxScript boxes{wnd::IDABORT};
    g_log.clear();
    const os::DebugOutputSink previous = os::SetDebugOutputSink(&Log);
    LoadConfigXml(&doc, &root, &config, &error);
    os::SetDebugOutputSink(previous);
    EXPECT_TRUE(boxes.Shown().empty()) << c.error;
    EXPECT_NE(g_log.find(std::string("config.xml is broken, the defaults are used: ") + c.error), std::string::npos)
        << g_log;
    EXPECT_EQ(doc, nullptr) << c.error;
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(config.width, 1280u);
    EXPECT_EQ(config.height, 720u);
    EXPECT_TRUE(config.vsync);
    EXPECT_STREQ(error.CStr(), c.error);
  }
}

TEST_F(ConfigFile, MissingFileLeavesTheDefaultsQuietly) {
  XmlDocument* doc = reinterpret_cast<XmlDocument*>(1);
  XmlElement* root = reinterpret_cast<XmlElement*>(1);
  DisplayConfig config;
  fString error;
  LoadConfigXml(&doc, &root, &config, &error);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(config.width, 1280u);
  EXPECT_TRUE(error.IsEmpty());
}

TEST_F(ConfigFile, LeadingWhitespaceIsNotedButParsed) {
  Write("\n<config><display width=\"640\"/></config>");
  XmlDocument* doc = nullptr;
  XmlElement* root = nullptr;
  DisplayConfig config;
  fString error;
  LoadConfigXml(&doc, &root, &config, &error);
  EXPECT_EQ(config.width, 640u);
  EXPECT_NE(std::string(error.CStr()).find("\nError : File contains leading whitespace, which XML does not allow."),
            std::string::npos);
  delete doc;
}

}  // namespace
