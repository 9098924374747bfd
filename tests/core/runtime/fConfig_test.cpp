#include "core/runtime/fConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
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

// Read as by a 32-bit strtoul, then clamped: past 32 bits the reading
// saturates at 4294967295, where the low 32 bits of a wider one would be small.
TEST(DisplayConfigTest, NumbersAreReadLikeStrtoulAndClamped) {
  struct Case {
    const char* attribute;
    uint32_t width, height, monitor;
  } cases[] = {
      {"width=\"100\"", 320, 720, 0},           {"width=\"3000\"", 2560, 720, 0},
      {"width=\"0x400\"", 1024, 720, 0},        {"width=\"010\"", 320, 720, 0},
      {"width=\"  1920px\"", 1920, 720, 0},     {"width=\"\"", 320, 720, 0},
      {"height=\"-1\"", 1280, 1600, 0},         {"height=\"100\"", 1280, 256, 0},
      {"width=\"4294967295\"", 2560, 720, 0},   {"width=\"4294967296\"", 2560, 720, 0},
      {"width=\"4294967297\"", 2560, 720, 0},   {"width=\"0x100000400\"", 2560, 720, 0},
      {"width=\"-4294967296\"", 2560, 720, 0},  {"width=\"99999999999999999999\"", 2560, 720, 0},
      {"height=\"-4294967295\"", 1280, 256, 0}, {"height=\"8589934848\"", 1280, 1600, 0},
      {"monitor=\"4294967296\"", 1280, 720, 256}, {"monitor=\"4294967298\"", 1280, 720, 256},
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<config><display ") + c.attribute + "/></config>";
    DisplayConfig config = Read(xml.c_str());
    EXPECT_EQ(config.width, c.width) << c.attribute;
    EXPECT_EQ(config.height, c.height) << c.attribute;
    EXPECT_EQ(config.monitor, c.monitor) << c.attribute;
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
  // LoadConfigXml over a record whose width is not the default, with stale
  // out-values (cleared on entry); what it logged. The game starts on the
  // defaults whatever the file holds: the log says why, no box stops it.
  std::string LoadLogged(XmlDocument** doc, XmlElement** root, DisplayConfig* config, fString* error) {
    *doc = reinterpret_cast<XmlDocument*>(1);
    *root = reinterpret_cast<XmlElement*>(1);
    config->width = 1;
    wnd::MessageBoxScript boxes{wnd::IDABORT};
    g_log.clear();
    const os::DebugOutputSink previous = os::SetDebugOutputSink(&Log);
    LoadConfigXml(doc, root, config, error);
    os::SetDebugOutputSink(previous);
    EXPECT_TRUE(boxes.Shown().empty());
    return g_log;
  }
  static void ExpectDefaults(const DisplayConfig& config) {
    EXPECT_EQ(config.width, 1280u);
    EXPECT_EQ(config.height, 720u);
    EXPECT_TRUE(config.vsync);
  }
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
    SCOPED_TRACE(c.error);
    Write(c.text.c_str());
    XmlDocument* doc = nullptr;
    XmlElement* root = nullptr;
    DisplayConfig config;
    fString error;
    const std::string log = LoadLogged(&doc, &root, &config, &error);
    EXPECT_NE(log.find(std::string("config.xml is broken, the defaults are used: ") + c.error), std::string::npos)
        << log;
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(root, nullptr);
    ExpectDefaults(config);
    EXPECT_STREQ(error.CStr(), c.error);
  }
}

// A file of the wrong kind, or something else in its place: the defaults
// stay and the log line says why, as for a broken file.
TEST_F(ConfigFile, AnUnusableFileKeepsTheDefaultsAndSaysWhy) {
  const std::string path = dir.Path() + "/config.xml";
  // Each level multiplies the one below by 16: far past expat's limit on
  // what entities may expand to.
  std::string bomb = "<!DOCTYPE config [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
  for (char c = 'b'; c <= 'h'; ++c) {
    bomb += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 16; ++i) bomb += std::string("&") + char(c - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>\n<config><display width=\"800\" windowTitle=\"&h;\"/></config>";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* logged;
    bool documentKept;
  } cases[] = {
      {"wrong root", [&] { Write("<settings><display width=\"800\"/></settings>"); },
       "config.xml is broken, the defaults are used: Unexpected config root element 'settings'", true},
      {"a folder", [&] { std::filesystem::create_directory(path); },
       "config.xml cannot be read, the defaults are used: it is a folder", false},
      {"a dangling link", [&] { std::filesystem::create_symlink(dir.Path() + "/gone.xml", path); },
       "config.xml cannot be read, the defaults are used: it is a link to nothing that can be read", false},
      {"an entity bomb", [&] { Write(bomb); },
       "config.xml is broken, the defaults are used: parsing XML, line 2: limit on input amplification factor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    c.make();
    XmlDocument* doc = nullptr;
    XmlElement* root = nullptr;
    DisplayConfig config;
    fString error;
    const std::string log = LoadLogged(&doc, &root, &config, &error);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    ExpectDefaults(config);
    EXPECT_EQ(doc != nullptr, c.documentKept);
    EXPECT_EQ(root != nullptr, c.documentKept);
    EXPECT_FALSE(error.IsEmpty());
    delete doc;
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
