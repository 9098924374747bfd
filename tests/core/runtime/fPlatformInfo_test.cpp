// Platform information: ready with the stand-in folders, failed when one is
// missing, the step states, the module counter and the source's reference.
#include "core/runtime/fPlatformInfo.h"

#include <gtest/gtest.h>

#include "core/files/fFileSystem.h"
#include "tests/support/TempHome.h"

namespace {

struct Locale {
  Locale() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = getenv(name);
      saved.emplace_back(name, v ? v : "");
      unsetenv(name);
    }
    setenv("LANG", "fr_FR.UTF-8", 1);
  }
  ~Locale() {
    for (auto& [name, value] : saved) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST(PlatformInfo, ReadyWithTheStandInFolders) {
  TempHome home;
  Locale locale;
  home.MakeFolder("Documents");
  home.MakeFolder(".local/share");
  EXPECT_EQ(PlatformInfoGetState(), -1);
  EXPECT_EQ(g_fileSystem, nullptr);
  EXPECT_EQ(PlatformInfoModuleStart(), kPlatformInfoReady);
  EXPECT_NE(g_fileSystem, nullptr);  // the module holds a start of the file system
  PlatformInfo* info = PlatformInfoGet();
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(PlatformInfoDocumentsFolder(), (home.Root() / "Documents").c_str());
  EXPECT_STREQ(info->m_commonAppDataFolder.CStr(), (home.Root() / ".local/share").c_str());
  EXPECT_EQ(PlatformInfoGetLanguage(), 0x040C);
  EXPECT_EQ(PlatformInfoGetNation(), 84);
  EXPECT_EQ(info->m_resultBits, 0u);
  EXPECT_EQ(PlatformInfoModuleStart(), kPlatformInfoReady);  // counted, not rebuilt
  EXPECT_EQ(PlatformInfoGet(), info);
  PlatformInfoModuleStop();
  EXPECT_NE(PlatformInfoGet(), nullptr);
  PlatformInfoModuleStop();
  EXPECT_EQ(PlatformInfoGet(), nullptr);
  EXPECT_EQ(PlatformInfoGetState(), -1);
  EXPECT_EQ(g_fileSystem, nullptr);
}

TEST(PlatformInfo, FailedWhenAFolderIsMissing) {
  TempHome home;
  Locale locale;
  home.MakeFolder(".local/share");  // no Documents
  EXPECT_EQ(PlatformInfoModuleStart(), kPlatformInfoFailed);
  PlatformInfo* info = PlatformInfoGet();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->m_documentsFolder.IsEmpty());
  EXPECT_STREQ(info->m_commonAppDataFolder.CStr(), (home.Root() / ".local/share").c_str());  // found, kept
  EXPECT_EQ(info->m_resultBits, 2u);
  EXPECT_EQ(info->m_language, 0x040C);  // still read
  PlatformInfoModuleStop();
}

TEST(PlatformInfo, StepStates) {
  PlatformInfo info;
  info.m_resultBits = 3;
  for (int32_t state : {1, 3, 4, 5}) {
    EXPECT_EQ(info.Step(state), 0);
    EXPECT_EQ(info.m_resultBits, 3u);
    EXPECT_EQ(info.m_state, kPlatformInfoStart);
  }
  EXPECT_EQ(info.Step(2), 0);
  EXPECT_EQ(info.m_resultBits, 2u);
}

struct CountingSource : PlatformSource {
  void AddRef() override { ++references; }
  void Release() override { --references; }
  int references = 1;
};

TEST(PlatformInfo, StartWithASourceHoldsOneReference) {
  TempHome home;
  home.MakeFolder("Documents");
  home.MakeFolder(".local/share");
  CountingSource source;
  EXPECT_EQ(PlatformInfoStart(&source), kPlatformInfoReady);
  EXPECT_EQ(PlatformInfoStart(&source), kPlatformInfoReady);
  EXPECT_EQ(source.references, 2);
  EXPECT_EQ(PlatformInfoGet()->m_source, &source);
  EXPECT_EQ(PlatformInfoRun(), kPlatformInfoReady);
  PlatformInfoModuleStop();
  EXPECT_EQ(source.references, 2);
  PlatformInfoModuleStop();
  EXPECT_EQ(source.references, 1);
  EXPECT_EQ(PlatformInfoGet(), nullptr);
}

}  // namespace
