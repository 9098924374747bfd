// Setting up the front end: the save names come from the game's texts, the
// GUI is made (and made again on a second set-up), the application state
// learns the front end is loaded; missing texts are reported and leave the
// game without saves rather than saving under a made-up name.
#include "Code/Game/FrontEndState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Game/GameGUI.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SaveSystem.h"
#include "Code/Game/TextLookup.h"
#include "overlay_fixture.h"
#include "platform/os/osDebug.h"

namespace {

std::string g_log;  // what the report facility wrote to the log


std::vector<uint8_t> Narrow(const std::string& text) {
  std::vector<uint8_t> e(2 + text.size());
  e[0] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), e.begin() + 2);
  return e;
}

// Writes "<base>.ovl" whose static part holds the {name, entry} Text resources.
void WriteTextOverlay(const std::string& base, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& texts) {
  WriteBlockOverlay(base, "VRAX:Text:txt", 1, texts);
}

struct FrontEnd : ::testing::Test {
  void SetUp() override { RegisterTextType(); }
  void TearDown() override {
    delete GetGameGUI();
    delete overlays;
    UnregisterTextType();
    SetSaveNames(fString(), fString(), fString());
  }
  void Load(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& texts) {
    WriteTextOverlay("_Win32/texts", texts);
    overlays = new OverlayManager;
    ASSERT_TRUE(overlays->SetOverlaySlot(3, "texts"));
  }
  GameWorkDir work;
  OverlayManager* overlays = nullptr;
};

}  // namespace

TEST_F(FrontEnd, SetUpTakesTheSaveNamesFromTheTextsAndTellsTheApplication) {
  Load({{"GameName", Narrow("Quendrick")}, {"FolderName", Narrow("SaveData")}, {"FileName", Narrow("Profile")}});
  AppState app(15);
  ASSERT_FALSE(app.IsFrontEndLoaded());
  SetupFrontEnd();
  EXPECT_TRUE(app.IsFrontEndLoaded());
  EXPECT_STREQ(SaveGameName().CStr(), "Quendrick");
  EXPECT_STREQ(SaveFolderName().CStr(), "SaveData");
  EXPECT_STREQ(SaveFileName().CStr(), "Profile");
  ASSERT_NE(GetGameGUI(), nullptr);

  // A second set-up makes the GUI again and tells the application again.
  app.SetFrontEndLoaded(false);
  SetupFrontEnd();
  EXPECT_NE(GetGameGUI(), nullptr);
  EXPECT_TRUE(app.IsFrontEndLoaded());
}

TEST_F(FrontEnd, MissingTextsAreReportedAndNothingIsSaved) {
  // FileName's entry is one byte: shorter than the header it would be read by.
  Load({{"GameName", Narrow("Quendrick")}, {"FileName", {0x07}}});
  GameReportCapture reports;
  g_log.clear();
  const os::DebugOutputSink previous = os::SetDebugOutputSink([](const char* text) { g_log += text; });
  SaveSystemInit();
  SetupFrontEnd();
  EXPECT_STREQ(SaveGameName().CStr(), "Quendrick");
  EXPECT_TRUE(SaveFolderName().IsEmpty());
  EXPECT_FALSE(SaveSystem::Get()->ScanSaves());
  EXPECT_FALSE(AutosaveNow());
  EXPECT_TRUE(SaveFileName().IsEmpty());
  os::SetDebugOutputSink(previous);
  auto boxed = [&](const char* text) {
    bool found = false;
    for (const std::string& t : reports.texts) found = found || t.find(text) != std::string::npos;
    return found;
  };
  EXPECT_TRUE(boxed("Text FileName: it is shorter than its 2-byte header"));
  // The game runs on without saves: the missing names go to the log, in no box.
  for (const char* expected : {"The text FolderName is missing", "The text FileName is missing"}) {
    EXPECT_NE(g_log.find(expected), std::string::npos) << expected;
    EXPECT_FALSE(boxed(expected)) << expected;
  }
  SaveSystemShutdown();
}
