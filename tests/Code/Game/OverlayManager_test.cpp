// The overlay slots: loading, replacing and unloading a slot and how the
// 26-entry container mirrors it, lookups in entry order, missing files,
// refused slots, and the overlay file names.
#include "Code/Game/OverlayManager.h"

#include <gtest/gtest.h>

#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "overlay_fixture.h"
#include "res/frlua/frLua.h"

namespace {

// An overlay of one module "<name>" answering its own name, under "_Win32".
void WriteNamedOverlay(const std::string& file) { WriteModuleOverlay("_Win32/" + file, {{"name", "return '" + file + "'"}}); }

void Unload(fResOverlay* overlay) {
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
}

}  // namespace

class OverlayManagerTest : public ::testing::Test {
 protected:
  GameWorkDir m_work;
};

TEST_F(OverlayManagerTest, ConstructionPointsTheResourceFoldersAtThePlatformFolder) {
  OverlayManager manager;
  EXPECT_EQ(OverlayManager::Get(), &manager);
  ASSERT_NE(g_fResManager, nullptr);
  EXPECT_STREQ(g_fResManager->m_rootFolder.CStr(), "_Win32\\");
  EXPECT_STREQ(g_fResManager->m_auxFolder.CStr(), "_Win32\\");
  EXPECT_STREQ(g_fResManager->m_debugFolder.CStr(), "_Win32\\");
  ASSERT_NE(manager.GetContainer(), nullptr);
  EXPECT_EQ(manager.GetContainer()->SlotCount(), 26u);
}

TEST_F(OverlayManagerTest, EmptyNameUnloadsTheSlotAndClearsBothEntries) {
  WriteNamedOverlay("production/quillmoor");
  OverlayManager manager;
  fResSymbolSourceSet* container = manager.GetContainer();
  ASSERT_TRUE(manager.SetOverlaySlot(3, "Production\\Quillmoor"));
  fResOverlay* overlay = manager.Overlay(3);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->State(), kOverlayLoaded);
  EXPECT_EQ(container->Slot(6), overlay);
  // the language overlay name equals the name: no second overlay
  EXPECT_EQ(manager.LanguageOverlay(3), nullptr);
  EXPECT_EQ(container->Slot(7), nullptr);
  EXPECT_EQ(fResOverlayRegistry::Count(), 1u);

  overlay->AddRef();
  ASSERT_TRUE(manager.SetOverlaySlot(3, ""));
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  EXPECT_EQ(manager.Overlay(3), nullptr);
  EXPECT_EQ(container->Slot(6), nullptr);
  EXPECT_EQ(container->Slot(7), nullptr);
  EXPECT_EQ(overlay->m_refCount, 1);  // the test's own: the manager and the container let go
  overlay->Release();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayManagerTest, LoadingALoadedSlotReleasesTheOldOverlayWithoutUnloadingIt) {
  WriteNamedOverlay("levela");
  WriteNamedOverlay("levelb");
  OverlayManager manager;
  ASSERT_TRUE(manager.LoadOverlaySlot(4, "LevelA"));
  fResOverlay* old = manager.Overlay(4);
  ASSERT_NE(old, nullptr);
  old->AddRef();
  int32_t before = old->m_refCount;

  ASSERT_TRUE(manager.LoadOverlaySlot(4, "LevelB"));
  EXPECT_NE(manager.Overlay(4), old);
  EXPECT_EQ(manager.GetContainer()->Slot(8), manager.Overlay(4));
  EXPECT_EQ(manager.Overlay(4)->State(), kOverlayLoaded);
  EXPECT_EQ(old->m_refCount, before - 2);  // the manager's and the container's references
  EXPECT_EQ(old->State(), kOverlayLoaded);
  Unload(old);
  old->Release();
}

TEST_F(OverlayManagerTest, EarlierEntriesAnswerFirst) {
  WriteModuleOverlay("_Win32/first", {{"shared", "return 'slot 1'"}});
  WriteModuleOverlay("_Win32/third", {{"shared", "return 'slot 3'"}, {"only3", "return 'slot 3 only'"}});
  frLuaInitialise();
  {
    OverlayManager manager;
    // loaded in the opposite order to the entries
    ASSERT_TRUE(manager.SetOverlaySlot(3, "third"));
    ASSERT_TRUE(manager.SetOverlaySlot(1, "first"));
    GameLuaEnvironment environment(manager.GetContainer());
    frLuaContext* context = environment.Context();
    fString text;
    ASSERT_TRUE(context->Require("shared").ToString(text));
    EXPECT_STREQ(text.CStr(), "slot 1");
    ASSERT_TRUE(context->Require("only3").ToString(text));
    EXPECT_STREQ(text.CStr(), "slot 3 only");
  }
  frLuaShutdown();
}

TEST_F(OverlayManagerTest, MissingFileEmptiesTheSlotWithoutAReport) {
  WriteNamedOverlay("main");
  OverlayManager manager;
  GameReportCapture reports;
  ASSERT_TRUE(manager.SetOverlaySlot(5, "Main"));
  ASSERT_NE(manager.Overlay(5), nullptr);
  ASSERT_TRUE(manager.SetOverlaySlot(5, "Main_Extra"));
  EXPECT_EQ(manager.Overlay(5), nullptr);
  EXPECT_EQ(manager.GetContainer()->Slot(10), nullptr);
  EXPECT_EQ(manager.GetContainer()->Slot(11), nullptr);
  EXPECT_TRUE(reports.texts.empty()) << reports.texts.front();
}

TEST_F(OverlayManagerTest, SlotsOutsideTheThirteenAreRefusedAndChangeNothing) {
  WriteNamedOverlay("main");
  OverlayManager manager;
  ASSERT_TRUE(manager.SetOverlaySlot(12, "Main"));  // the last slot works
  fResOverlay* last = manager.Overlay(12);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(manager.GetContainer()->Slot(24), last);

  GameReportCapture reports;
  for (int32_t slot : {13, -1, 26}) {
    SCOPED_TRACE(slot);
    reports.texts.clear();
    EXPECT_FALSE(manager.SetOverlaySlot(slot, "Main"));
    EXPECT_FALSE(manager.SetOverlaySlot(slot, ""));
    EXPECT_FALSE(manager.LoadOverlaySlot(slot, "Main"));
    EXPECT_FALSE(manager.UnloadOverlaySlot(slot));
    ASSERT_EQ(reports.texts.size(), 4u);
    for (const std::string& text : reports.texts)
      EXPECT_NE(text.find("overlay slot " + std::to_string(slot) + " is outside 0-12"), std::string::npos) << text;
  }
  EXPECT_EQ(manager.Overlay(12), last);
  EXPECT_EQ(last->State(), kOverlayLoaded);
  for (uint32_t entry = 0; entry < 26; ++entry)
    EXPECT_EQ(manager.GetContainer()->Slot(entry), entry == 24 ? last : nullptr) << entry;
}

TEST_F(OverlayManagerTest, DestructionUnloadsEverySlot) {
  WriteNamedOverlay("main");
  WriteNamedOverlay("gui");
  fResOverlay* held[2];
  {
    OverlayManager manager;
    manager.SetOverlaySlot(0, "main");
    manager.SetOverlaySlot(12, "gui");
    held[0] = manager.Overlay(0);
    held[1] = manager.Overlay(12);
    ASSERT_TRUE(held[0] && held[1]);
    for (fResOverlay* overlay : held) overlay->AddRef();
    // an outside module keeps the resource system running past the manager
    ModuleStart(g_fResModuleCount, fResInitialise);
  }
  EXPECT_EQ(OverlayManager::Get(), nullptr);
  for (fResOverlay* overlay : held) {
    EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
    EXPECT_EQ(overlay->m_refCount, 1);
    overlay->Release();
  }
  ModuleStop(g_fResModuleCount, fResShutdown);
  EXPECT_EQ(g_fResManager, nullptr);
}

// Each case in its own working directory: on disk the platform folder may
// be spelt in any case, but only one spelling can exist at a time.
TEST(OverlayExists, LooksUnderThePlatformFolderWhateverTheCaseOnDisk) {
  struct Case {
    const char* onDisk;
    const char* name;
    bool found;
  } cases[] = {
      {"_Win32/main.ovl", "Main", true},
      {"_WIN32/MAIN.OVL", "main", true},
      {"_win32/Production/Quillmoor.Ovl", "Production\\Quillmoor", true},
      {"main.ovl", "Main", false},          // beside the platform folder, not in it
      {"_Win32/main.ovs", "Main", false},   // a stream file is no overlay header
      {"_Win32/main_extra.ovl", "Main", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    GameWorkDir work;
    work.Touch(c.onDisk);
    OverlayManager manager;
    EXPECT_EQ(OverlayManager::OverlayExists(c.name), c.found);
  }
}

TEST(OverlayNames, PlatformPathAndPlatformSuffix) {
  EXPECT_STREQ(OverlayManager::PlatformPath("EffectsBinary\\Effects.ARC").CStr(), "_Win32\\effectsbinary\\effects.arc");
  EXPECT_STREQ(OverlayManager::PlatformPath("").CStr(), "_Win32\\");

  struct Case {
    const char* name;
    bool stripped;
    const char* out;  // "unchanged" keeps the text out held before
  } cases[] = {
      {"Main_WIN32", true, "Main"}, {"Main_Win32", true, "Main"}, {"_win32", true, ""},
      {"Win32", false, "unchanged"}, {"Main", false, "unchanged"}, {"Main_Win32x", false, "unchanged"},
      {"MainXWin32", false, "unchanged"}, {"", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fString out("unchanged");
    EXPECT_EQ(OverlayManager::StripPlatformSuffix(out, c.name), c.stripped);
    EXPECT_STREQ(out.CStr(), c.out);
  }
}
