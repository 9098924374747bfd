// LuaLib's platform services called from scripts: control settings and named
// preferences through the application into the registry (a name with a line
// feed leaves the earlier values intact), the command-line integer, the
// region table over the nation id, the absent platform user, the address
// opener that only ever starts the opener with one argument and only one at a
// time, and the constant and debugging functions that must not end the game.
#include "Code/QkvLuaLib/LuaLibPlatform.h"

#include <memory>
#include <string>

#include "Code/Game/CommandLine.h"
#include "Code/Game/QuendrickApp.h"
#include "core/runtime/fPlatformInfo.h"
#include "core/runtime/fRegistry.h"
#include "platform/window/wMessageBox.h"
#include "tests/Code/lualib/ScriptClassFixture.h"
#include "tests/support/OpenerRecorder.h"
#include "tests/support/TempHome.h"

namespace {

class LuaLibPlatformTest : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override {
    home = std::make_unique<TempHome>();
    Open({});
    luaL_register(L, "LuaLib", kLuaLibPlatformFunctions);
    lua_pop(L, 1);
    ASSERT_EQ(Run("for name, f in pairs(LuaLib) do _G[name] = f end"), "");
  }
  void TearDown() override {
    ScriptClassTest::TearDown();
    home.reset();
  }
  // The chunk's results as tostring-joined text ("nil" for none).
  std::string Results(const std::string& call) {
    EXPECT_EQ(Run("local r = {" + call + "} result = #r == 0 and 'nil' or ''\n"
                  "for i = 1, #r do result = result .. (i > 1 and ',' or '') .. tostring(r[i]) end"),
              "")
        << call;
    lua_getglobal(L, "result");
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return text;
  }

  std::unique_ptr<TempHome> home;
};

TEST_F(LuaLibPlatformTest, ControlSettingsGoThroughTheApplicationIntoTheRegistry) {
  QuendrickApp app;
  app.ReadRegistrySettings();
  EXPECT_EQ(Results("GetControlMethodSetting(), GetSlowMotionLevelSetting(), GetDPadPositionSetting()"), "0,1,1");
  ASSERT_EQ(Run("SetControlMethodSetting(2) SetSlowMotionLevelSetting(3.7) SetDPadPositionSetting(-1)"), "");
  EXPECT_EQ(Results("GetControlMethodSetting(), GetSlowMotionLevelSetting(), GetDPadPositionSetting()"), "2,3,-1");
  uint32_t stored = 0;
  ASSERT_TRUE(ReadRegistrySetting("Quillmoor:SlowMotion", &stored));
  EXPECT_EQ(stored, 3u);
  QuendrickApp later;  // a later start reads them back
  later.ReadRegistrySettings();
  EXPECT_EQ(later.GetDPadPositionSetting(), -1);
}

TEST_F(LuaLibPlatformTest, NamedPreferencesAreTruncatedIntegersAndAnyNameKeepsTheOthers) {
  QuendrickApp app;
  EXPECT_EQ(Results("GetNamedPreference('Quillmoor:Fresh')"), "0");
  ASSERT_EQ(Run("SetNamedPreference('Quillmoor:Fresh', 7.9) SetNamedPreference('Quillmoor:Other', -4)"), "");
  EXPECT_EQ(Results("GetNamedPreference('Quillmoor:Fresh'), GetNamedPreference('Quillmoor:Other')"), "7,-4");
  // A line feed in the name must not split the stored line into a new key.
  ASSERT_EQ(Run("SetNamedPreference('a\\n[x]', 5) SetNamedPreference('Quillmoor:Last', 9)"), "");
  EXPECT_EQ(Results("GetNamedPreference('Quillmoor:Fresh'), GetNamedPreference('Quillmoor:Other'), "
                    "GetNamedPreference('a\\n[x]'), GetNamedPreference('Quillmoor:Last'), GetNamedPreference('a')"),
            "7,-4,5,9,0");
  EXPECT_EQ(Results("GetControlMethodSetting()"), "0");
}

TEST_F(LuaLibPlatformTest, WithoutAnApplicationSettingsReadZeroAndWritesAreDropped) {
  ASSERT_EQ(Run("SetControlMethodSetting(2) SetNamedPreference('Quillmoor:Dropped', 3)"), "");
  EXPECT_EQ(Results("GetControlMethodSetting(), GetNamedPreference('Quillmoor:Dropped')"), "0,0");
  uint32_t stored = 0;
  EXPECT_FALSE(ReadRegistrySetting("Quillmoor:ControlMethod", &stored));
}

TEST_F(LuaLibPlatformTest, CommandLineIntegerIsTheValueZeroForASwitchAndNilWhenAbsent) {
  EXPECT_EQ(Results("GetCommandLineArgInt('N')"), "nil");  // no command line at all
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"--N 3", "3"},   {"--N", "0"},        {"", "nil"},         {"--other 3", "nil"},
      {"--NX 3", "nil"}, {"-x --N 12ab", "12"}, {"--N abc --M 2", "0"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.line);
    EXPECT_EQ(Results("GetCommandLineArgInt('N')"), c.expected) << c.line;
  }
}

TEST_F(LuaLibPlatformTest, RegionComesFromTheNationId) {
  struct Case {
    int32_t geoId;
    int32_t region;
  } table[] = {{122, 1}, {45, 2}, {134, 4}, {237, 8}, {244, 16}, {161832256, 16}, {5, 32}, {19618, 32},
               {10, 64}, {347, 64}, {0, 0x7FFFFFFF}, {-1, 0x7FFFFFFF}, {9999, 0x7FFFFFFF}};
  for (const Case& c : table) EXPECT_EQ(RegionFromGeoId(c.geoId), c.region) << c.geoId;

  EXPECT_EQ(Results("IsRegionUS(), IsRegionJapan()"), "false,false");  // not gathered yet
  home->MakeFolder("Documents");
  home->MakeFolder(".local/share");
  ASSERT_EQ(PlatformInfoModuleStart(), kPlatformInfoReady);
  struct Query {
    int32_t geoId;
    const char* expected;
  } queries[] = {{244, "true,false"}, {161832256, "true,false"}, {122, "false,true"}, {45, "false,false"},
                 {777777, "false,false"}};
  for (const Query& q : queries) {
    PlatformInfoGet()->m_nation = q.geoId;
    EXPECT_EQ(Results("IsRegionUS(), IsRegionJapan()"), q.expected) << q.geoId;
  }
  PlatformInfoModuleStop();
}

TEST_F(LuaLibPlatformTest, WithoutAPlatformUserTheNamesAreEmptyAndAchievementCallsDoNothing) {
  ASSERT_EQ(g_platformServices, nullptr);
  EXPECT_EQ(Results("GPThereIsLocalPlayer(), GPGetLocalPlayerName(), GPGetLocalPlayerId()"), "false,,");
  EXPECT_EQ(Results("GPUpdateAchievement('a', 1), GPClearAchievements(), GPOpenAchievementsGui()"), "nil");
  QuendrickApp app;  // no platform object: opening the overlay does nothing either
  EXPECT_EQ(Results("GPOpenAchievementsGui()"), "nil");
}

TEST_F(LuaLibPlatformTest, OpenUrlStartsTheOpenerWithTheAddressAsItsOneArgumentOnly) {
  OpenerRecorder recorder(*home);
  wnd::MessageBoxScript boxes{};
  ASSERT_EQ(Run("OpenUrlInBrowser('x; rm -rf ~') OpenUrlInBrowser('/bin/sh') OpenUrlInBrowser(42) OpenUrlInBrowser()"),
            "");
  EXPECT_EQ(boxes.Shown().size(), 2u);  // the refused texts (a local file too) are reported; the others are no text
  EXPECT_FALSE(std::filesystem::exists(recorder.out));
  ASSERT_EQ(Run("OpenUrlInBrowser('https://example.org')"), "");
  EXPECT_EQ(recorder.Take(), "1|https://example.org");
}

// A script asking again and again while the browser opener runs starts no
// second opener (nor its waiting thread): each call is refused and reported
// until that opener has ended.
TEST_F(LuaLibPlatformTest, OnlyOneOpenerRunsAtATimeAndCallsWhileItRunsAreRefused) {
  HeldOpener opener(*home);
  ASSERT_TRUE(opener.Ready());
  wnd::MessageBoxScript boxes{};
  ASSERT_EQ(Run("for i = 1, 40 do OpenUrlInBrowser('https://example.org/' .. i) end"), "");
  ASSERT_EQ(boxes.Shown().size(), 39u);
  EXPECT_EQ(boxes.Shown()[0].text,
            "[fCore] Error: OpenWithShell : refused to open \"https://example.org/2\": the opener started before is "
            "still running");
  opener.Release();
  ASSERT_EQ(Run("OpenUrlInBrowser('https://example.org/next') OpenUrlInBrowser('https://example.org/again')"), "");
  EXPECT_EQ(boxes.Shown().size(), 40u);
  opener.Release();
  EXPECT_EQ(opener.Opened(), "https://example.org/1\nhttps://example.org/next\n");
}

TEST_F(LuaLibPlatformTest, ConstantAnswersAndDebuggingHooksNeverEndTheGame) {
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {
      {"GetPlatform()", "PLATFORM0"},
      {"GetSVNRevision()", ""},
      {"GetQuillmoor2PublishingStatus(1)", "2"},
      {"GetRampfollyPublishingStatus()", "0"},
      {"TWPostTweet('hello')", "nil"},
      {"Assert(false, 'message')", "nil"},
      {"StdMemSetBaseline()", "nil"},
      {"StdMemReport()", "nil"},
      // Without a debugger a break would abort the process; it is ignored.
      {"BreakPoint()", "nil"},
      {"BreakPoint(true)", "nil"},
      {"BreakPoint(false)", "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;
}

}  // namespace
