// LuaLib's game flow over the game's own sub-game, overlay manager and
// application object, called from scripts: the rectangle test's edges and
// margins, random ranges (an empty range included), the player slot, the
// suspension flag read once, text-symbol line counts from a text overlay,
// story overlay numbers kept to their four slots, the movie queries, and the
// movie and story overlay names that must stay in their folders.
#include "Code/QkvLuaLib/LuaLibFlow.h"

#include <fstream>
#include <string>
#include <vector>

#include "Code/Game/GameClock.h"
#include "Code/Game/GameMoviePlayer.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/ScreenFader.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/TextLookup.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/window/wMessageBox.h"
#include "platform/window/wWindow.h"
#include "tests/Code/QkvLuaLib/lualib_game_fixture.h"
#include "tests/Code/lualib/ScriptClassFixture.h"

namespace {

// A Text entry: 16-bit header (the character count), then 8-bit characters.
std::vector<uint8_t> TextEntry(const std::string& text) {
  std::vector<uint8_t> entry{uint8_t(text.size() & 0xFF), uint8_t(text.size() >> 8)};
  entry.insert(entry.end(), text.begin(), text.end());
  return entry;
}

// "_Win32/<base>.ovl" holding the {name, text} Text resources.
void WriteTextOverlay(const std::string& base, const std::vector<std::pair<std::string, std::string>>& texts) {
  using namespace overlaywriter;
  Overlay overlay;
  overlay.types = {{"VRAX:Text:txt", 1}};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < texts.size(); ++i) {
    overlay.symbols.push_back({texts[i].first, 0, 0});
    group.blocks.push_back(Block{TextEntry(texts[i].second), i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  overlay.parts = {part};
  std::filesystem::create_directories(std::filesystem::path("_Win32/" + base).parent_path());
  std::string error;
  ASSERT_TRUE(Write(overlay, "_Win32/" + base, &error)) << error;
}

// A name a script gives for a file, whether it is taken, and how the refusal
// report shows it (the name itself unless given).
struct FileNameCase {
  std::string name;
  bool allowed;
  std::string shown = "";
};

std::vector<std::string> g_moviePaths;

// Records the file each movie would play from; no player is made.
fMovie2Player* RecordMovie(const fString& path, f3dDevice*, fMovie2VolumeController*, f3dxContext*) {
  g_moviePaths.push_back(path.CStr());
  return nullptr;
}

class LuaLibFlowTest : public LuaLibGameFixture {
 protected:
  void SetUp() override {
    StartGame();
    lua_register(L, "vector2", scripttest::MakeVector2);
  }
  // The global `name`, NUL bytes and all.
  void SetName(const std::string& name) {
    lua_pushlstring(L, name.data(), name.size());
    lua_setglobal(L, "name");
  }
  // The boxes shown since `from`: none for an allowed name, else one refusal
  // by each function of `who` in turn, naming the case's name.
  static void ExpectRefusals(const wnd::MessageBoxScript& boxes, size_t from, std::vector<const char*> who,
                             const FileNameCase& c) {
    ASSERT_EQ(boxes.Shown().size(), from + (c.allowed ? 0 : who.size())) << c.name;
    for (size_t i = 0; !c.allowed && i < who.size(); ++i) {
      const std::string text = std::string(who[i]) + " refused: " + (c.shown.empty() ? c.name : c.shown) + " (";
      EXPECT_NE(boxes.Shown()[from + i].text.find(text), std::string::npos) << text;
    }
  }
  // The global `result` after running the chunk.
  std::string Result(const std::string& code) {
    EXPECT_EQ(Run("result = nil\n" + code), "") << code;
    lua_getglobal(L, "result");
    std::string text = lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                       : lua_isnil(L, -1)   ? "nil"
                                            : lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }
};

TEST_F(LuaLibFlowTest, AABBTestIncludesEdgesAndUsesOnlyPositiveMargins) {
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {"vector2(10, 5)", "true"},           {"vector2(0, 0)", "true"},
      {"vector2(10.01, 5)", "false"},       {"vector2(5, -0.01)", "false"},
      {"vector2(11, 5), 1", "true"},        {"vector2(-1, -1), 1", "true"},
      {"vector2(11.5, 5), 1", "false"},     {"vector2(10.5, 5), 0", "false"},
      {"vector2(10.5, 5), -1", "false"},    {"vector2(10.5, 5), 0/0", "false"},
      {"vector2(5, 5), -1", "true"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Result(std::string("result = LuaLib.AABBTest(vector2(0, 0), vector2(10, 10), ") + c.args + ")"),
              c.expected)
        << c.args;
}

TEST_F(LuaLibFlowTest, RandomIntegersStayInTheirRange) {
  ASSERT_EQ(Run("seen = {}\n"
                "for i = 1, 400 do\n"
                "  local n = LuaLib.nextRandInt(3, 7)\n"
                "  assert(n == math.floor(n) and n >= 3 and n <= 6, 'out of range: ' .. n)\n"
                "  seen[n] = true\n"
                "  local m = LuaLib.nextRandInt(7, 3)\n"
                "  assert(m >= 7 and m <= 10, 'reversed out of range: ' .. m)\n"
                "  local f = LuaLib.nextRandF()\n"
                "  assert(f >= 0 and f < 1, 'float out of range: ' .. f)\n"
                "  assert(LuaLib.nextRandInt() >= 0)\n"
                "end\n"
                "assert(seen[3] and seen[4] and seen[5] and seen[6], 'a value never drawn')"),
            "");
  EXPECT_EQ(Result("result = LuaLib.nextRandInt(4, 4)"), "4");
  // The span of the two extremes needs 33 bits.
  ASSERT_EQ(Run("for i = 1, 50 do\n"
                "  local n = LuaLib.nextRandInt(-2147483648, 2147483647)\n"
                "  assert(n >= -2147483648 and n < 2147483647, 'extreme out of range: ' .. n)\n"
                "end"),
            "");
}

TEST_F(LuaLibFlowTest, CurrentPlayerIsCappedAtTheFirstMachineLocalSlot) {
  for (int32_t slot : {0, 1, 4, 5, 7, 8}) {
    m_game->SetCurrentSlot(slot);
    EXPECT_EQ(Result("result = LuaLib.GetCurPlayer()"), std::to_string(slot < 5 ? slot : 5)) << slot;
  }
  EXPECT_EQ(Result("result = LuaLib.GetLocalPlayer()"), "0");
}

TEST_F(LuaLibFlowTest, TimeIsTheSubGameClockInMilliseconds) {
  EXPECT_EQ(Result("result = LuaLib.GetTime()"), "0");
  // The sub-game's advance reads the game clock (microseconds; 0 at the
  // start, as no game manager runs here): 30.5 s later it reads 30500.
  SetGameClockSource([]() -> uint64_t { return 30500000u; });
  m_game->Advance(0.0f);
  SetGameClockSource(nullptr);
  ASSERT_EQ(m_game->Timer().Elapsed(), 30500000);
  EXPECT_EQ(Result("result = LuaLib.GetTime()"), "30500");
  EXPECT_EQ(Result("result = LuaLib.GetShutDownTime()"), "0");
  EXPECT_EQ(Result("result = LuaLib.RequestShutDown(1, 2)"), "2");
  EXPECT_EQ(Result("result = LuaLib.RequestShutDown(9)"), "9");
  EXPECT_EQ(Result("result = select('#', LuaLib.RequestShutDown())"), "0");
}

TEST_F(LuaLibFlowTest, SuspensionIsReportedOnceAndHeadlessNeedsNoPause) {
  QuendrickApp app;
  EXPECT_EQ(Result("result = LuaLib.HasBeenSuspended()"), "false");
  app.NotifySuspended();
  EXPECT_EQ(Result("result = LuaLib.HasBeenSuspended()"), "true");
  EXPECT_EQ(Result("result = LuaLib.HasBeenSuspended()"), "false");
  EXPECT_EQ(Result("result = LuaLib.ExternalNeedForPause()"), "false");
}

TEST_F(LuaLibFlowTest, APauseIsNeededWhileTheWindowHasLostTheFocus) {
  ASSERT_TRUE(CreateAppWindow("flow", nullptr, nullptr, false, 0, nullptr, true));
  PlaceWindow(320, 256, false, true);
  PumpMessages();
  EXPECT_EQ(Result("result = LuaLib.ExternalNeedForPause()"), "false");
  wnd::PostMessage(GetAppWindow(), wnd::WM_KILLFOCUS, 0, 0);
  PumpMessages();
  EXPECT_EQ(Result("result = LuaLib.ExternalNeedForPause()"), "true");
  wnd::PostMessage(GetAppWindow(), wnd::WM_SETFOCUS, 0, 0);
  PumpMessages();
  EXPECT_EQ(Result("result = LuaLib.ExternalNeedForPause()"), "false");
  DestroyAppWindow();
}

// "PauseOnFocusLost" off: the game goes on without the focus.
TEST_F(LuaLibFlowTest, NoPauseIsNeededWhenThePlayerTurnedPauseOnFocusLostOff) {
  const struct {
    bool option;
    const char* need;
  } cases[] = {{true, "true"}, {false, "false"}};
  ASSERT_TRUE(CreateAppWindow("flow", nullptr, nullptr, false, 0, nullptr, true));
  PlaceWindow(320, 256, false, true);
  wnd::PostMessage(GetAppWindow(), wnd::WM_KILLFOCUS, 0, 0);
  PumpMessages();
  GameOptions options;
  g_gameOptions = &options;
  for (const auto& c : cases) {
    options.m_pauseOnFocusLost = c.option;
    EXPECT_EQ(Result("result = LuaLib.ExternalNeedForPause()"), c.need) << c.option;
  }
  g_gameOptions = nullptr;
  DestroyAppWindow();
}

TEST_F(LuaLibFlowTest, FullFrameRateRequestsNest) {
  ASSERT_FALSE(FullFrameRateRequests::IsRequested());
  ASSERT_EQ(Run("LuaLib.RequestFullFrameRate(true) LuaLib.RequestFullFrameRate(true)"), "");
  EXPECT_TRUE(FullFrameRateRequests::IsRequested());
  ASSERT_EQ(Run("LuaLib.RequestFullFrameRate(false)"), "");
  EXPECT_TRUE(FullFrameRateRequests::IsRequested());
  ASSERT_EQ(Run("LuaLib.RequestFullFrameRate(false)"), "");
  EXPECT_FALSE(FullFrameRateRequests::IsRequested());
}

TEST_F(LuaLibFlowTest, LinesInATextSymbolCountItsLineFeeds) {
  RegisterTextType();
  WriteTextOverlay("texts", {{"Three", "a\nb\nc"}, {"One", "single"}, {"Empty", ""}});
  ASSERT_TRUE(m_overlays->SetOverlaySlot(4, "texts"));
  struct Case {
    const char* name;
    const char* lines;
  } cases[] = {{"Three", "3"}, {"One", "1"}, {"Empty", "1"}, {"Missing", "0"}};
  for (const Case& c : cases)
    EXPECT_EQ(Result(std::string("result = LuaLib.CountLinesInTextSymbol('") + c.name + "')"), c.lines) << c.name;
  EXPECT_EQ(Result("result = LuaLib.CountLinesInTextSymbol()"), "0");
  m_overlays->UnloadOverlaySlot(4);
  UnregisterTextType();
}

TEST_F(LuaLibFlowTest, StoryOverlaysUseOnlySlotsNineToTwelve) {
  std::filesystem::create_directories("_Win32/production/gui");
  std::filesystem::copy_file("_Win32/production/quillmoor.ovl", "_Win32/production/gui/story.ovl");
  ASSERT_EQ(Run("LuaLib.LoadStoryOverlay('Story')"), "");
  EXPECT_NE(m_overlays->Overlay(9), nullptr);
  ASSERT_EQ(Run("LuaLib.LoadStoryOverlay('Story', 3)"), "");
  EXPECT_NE(m_overlays->Overlay(12), nullptr);
  // Numbers outside 0..3 reach neither the audio slot nor past the table.
  ASSERT_EQ(Run("LuaLib.LoadStoryOverlay('Story', -1) LuaLib.LoadStoryOverlay('Story', 4)"), "");
  EXPECT_EQ(m_overlays->Overlay(8), nullptr);
  ASSERT_EQ(Run("LuaLib.UnloadStoryOverlay(-1) LuaLib.UnloadStoryOverlay(4)"), "");
  EXPECT_NE(m_overlays->Overlay(9), nullptr);
  EXPECT_NE(m_overlays->Overlay(12), nullptr);
  ASSERT_EQ(Run("LuaLib.UnloadStoryOverlay()"), "");
  EXPECT_EQ(m_overlays->Overlay(9), nullptr);
  EXPECT_NE(m_overlays->Overlay(12), nullptr);
  ASSERT_EQ(Run("LuaLib.UnloadStoryOverlay(3)"), "");
  EXPECT_EQ(m_overlays->Overlay(12), nullptr);
}

// Script-given names of story overlays stay in the GUI folder: names that
// climb out, start at a root, name a drive, hide a NUL or pass through a link
// to elsewhere load nothing, though an overlay lies there, and each is
// reported; subfolders (either separator, any case) load.
TEST_F(LuaLibFlowTest, StoryOverlayNamesThatLeaveTheirFolderAreRefusedWithAReport) {
  namespace fs = std::filesystem;
  fs::create_directories("_Win32/production/gui/sub");
  fs::create_directories("elsewhere");
  for (const char* copy : {"_Win32/production/gui/story.ovl", "_Win32/production/gui/sub/deep.ovl",
                           "_Win32/production/outside.ovl", "outside.ovl", "elsewhere/x.ovl"})
    fs::copy_file("_Win32/production/quillmoor.ovl", copy);
  fs::create_directory_symlink(m_dir / "elsewhere", "_Win32/production/gui/out");
  const std::string outside = (m_dir / "outside").string();
  const FileNameCase cases[] = {
      {"Story", true},
      {"sub/deep", true},
      {"Sub\\Deep", true},
      {"../outside", false},
      {"..\\outside", false},
      {"..\\..\\..\\outside", false},
      {"sub/../../outside", false},
      {"out/x", false},
      {outside, false},
      {"\\" + outside.substr(1), false},
      {"C:" + outside, false},
      {std::string("Story\0/../../outside", 20), false, "Story\\x00/../../outside"},
  };
  wnd::MessageBoxScript boxes{};
  for (const FileNameCase& c : cases) {
    ASSERT_EQ(Run("LuaLib.UnloadStoryOverlay(0)"), "");
    SetName(c.name);
    const size_t before = boxes.Shown().size();
    ASSERT_EQ(Run("LuaLib.LoadStoryOverlay(name, 0)"), "");
    EXPECT_EQ(m_overlays->Overlay(9) != nullptr, c.allowed) << c.name;
    ExpectRefusals(boxes, before, {"LuaLib.LoadStoryOverlay"}, c);
  }
}

// Script-given movie names stay in "Videos": CanPlayMovieFile answers false
// and PlayMovieFile opens nothing for a name that climbs out, starts at a
// root, names a drive, hides a NUL or passes through a link to elsewhere,
// though a movie lies there, and both report it; subfolders and links that
// stay inside play.
TEST_F(LuaLibFlowTest, MovieNamesThatLeaveTheVideosFolderAreRefusedWithAReport) {
  namespace fs = std::filesystem;
  fs::create_directories("Videos/sub");
  fs::create_directories("elsewhere");
  for (const char* file : {"Videos/intro.wmv", "Videos/sub/deep.wmv", "Videos/a..b.wmv", "outside.wmv", "elsewhere/x.wmv"})
    std::ofstream(file) << "x";
  fs::create_directory_symlink(m_dir / "elsewhere", "Videos/out");
  fs::create_directory_symlink(m_dir / "Videos/sub", "Videos/alias");
  const std::string outside = (m_dir / "outside").string();
  const FileNameCase cases[] = {
      {"intro", true},
      {"sub/deep", true},
      {"Sub\\Deep", true},
      {"a..b", true},
      {"alias/deep", true},
      {"../outside", false},
      {"..\\outside", false},
      {"sub/../../outside", false},
      {"out/x", false},
      {outside, false},
      {"\\" + outside.substr(1), false},
      {"C:" + outside, false},
      {"c:../outside", false},
      {std::string("intro\0/../../outside", 20), false, "intro\\x00/../../outside"},
  };
  QuendrickApp app;
  SetMoviePlayerFactory(RecordMovie);
  wnd::MessageBoxScript boxes{};
  for (const FileNameCase& c : cases) {
    SetName(c.name);
    g_moviePaths.clear();
    const size_t before = boxes.Shown().size();
    EXPECT_EQ(Result("result = LuaLib.CanPlayMovieFile(name)"), c.allowed ? "true" : "false") << c.name;
    ASSERT_EQ(Run("LuaLib.PlayMovieFile(name, false, 0, 0)"), "");
    EXPECT_EQ(g_moviePaths.size(), c.allowed ? 1u : 0u) << c.name;
    ExpectRefusals(boxes, before, {"LuaLib.CanPlayMovieFile", "LuaLib.PlayMovieFile"}, c);
  }
  SetMoviePlayerFactory(nullptr);
  ASSERT_GT(boxes.Shown().size(), 6u);
  EXPECT_EQ(boxes.Shown()[6].text,
            "[fFileSystem] Error: FileNameStaysInFolder : LuaLib.CanPlayMovieFile refused: out/x (it lies outside "
            "once links are followed; the folder is Videos)");
}

TEST_F(LuaLibFlowTest, MovieQueriesAskTheApplication) {
  EXPECT_EQ(Result("result = LuaLib.MoviePlaybackDone()"), "true");
  EXPECT_EQ(Result("result = LuaLib.CanPlayMovieFile('intro')"), "false");
  QuendrickApp app;
  EXPECT_EQ(Result("result = LuaLib.CanPlayMovieFile('intro')"), "false");
  std::filesystem::create_directories("Videos");
  std::ofstream("Videos/intro.wmv") << "x";
  EXPECT_EQ(Result("result = LuaLib.CanPlayMovieFile('intro')"), "true");
  EXPECT_EQ(Result("result = LuaLib.MoviePlaybackDone()"), "true");
}

}  // namespace

namespace {

TEST_F(LuaLibFlowTest, AudioPauseNestsAndTheAudioOverlayGoesAfterItsSounds) {
  SoundPool pool;
  MusicPlayer music;
  ASSERT_EQ(Run("LuaLib.SetPauseAllAudio(true) LuaLib.SetPauseAllSFX(true)"), "");
  EXPECT_EQ(pool.PauseCount(), 2);
  EXPECT_EQ(music.PauseCount(), 1);
  ASSERT_EQ(Run("LuaLib.SetPauseAllAudio(false) LuaLib.SetPauseAllSFX(false)"), "");
  EXPECT_EQ(pool.PauseCount(), 0);
  EXPECT_EQ(music.PauseCount(), 0);

  std::filesystem::copy_file("_Win32/production/quillmoor.ovl", "_Win32/main_audio.ovl");
  ASSERT_EQ(Run("LuaLib.LoadAudioOverlay()"), "");
  ASSERT_NE(m_overlays->Overlay(8), nullptr);
  ASSERT_EQ(Run("LuaLib.UnloadAudioOverlay()"), "");
  EXPECT_EQ(m_overlays->Overlay(8), nullptr);
}

}  // namespace
