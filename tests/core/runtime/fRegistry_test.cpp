// Preferences through the registry store, the KISS sequence and its range
// functions, the identity's start-up directory, the SIMD level and the shell opener.
#include "core/runtime/fRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/runtime/fReport.h"
#include "platform/os/osShellOpen.h"
#include "platform/registry/regRegistry.h"
#include "platform/window/wMessageBox.h"
#include "tests/support/OpenerRecorder.h"
#include "tests/support/TempHome.h"

namespace {

TEST(Preferences, RoundTripThroughTheStore) {
  TempHome home;
  uint32_t value = 77;
  EXPECT_FALSE(ReadRegistrySetting("Quillmoor:ControlMethod", &value));  // no key yet
  EXPECT_EQ(value, 77u);

  WriteRegistrySetting("Quillmoor:ControlMethod", 2);
  WriteRegistrySetting("Quillmoor:SlowMotion", 0);
  EXPECT_TRUE(ReadRegistrySetting("Quillmoor:ControlMethod", &value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(ReadRegistrySetting("Quillmoor:SlowMotion", &value));
  EXPECT_EQ(value, 0u);
  value = 5;
  EXPECT_FALSE(ReadRegistrySetting("Quillmoor:DPadPosition", &value));  // missing value
  EXPECT_EQ(value, 5u);

  std::ifstream in(reg::RegistryFilePath(reg::HKEY_LOCAL_MACHINE));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[software\\tessaryn\\VRAX4-ID-System]\n\"Quillmoor:ControlMethod\"=dword:00000002\n"),
            std::string::npos);
}

TEST(Preferences, ValuesThatAreNotFourByteDwordsReadAsMissing) {
  TempHome home;
  WriteRegistrySetting("Quillmoor:ControlMethod", 1);
  reg::HKEY key;
  ASSERT_EQ(reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
  const char text[] = "1";
  reg::RegSetValueEx(key, "AsText", 0, reg::REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  const uint64_t wide = 1;
  reg::RegSetValueEx(key, "AsQword", 0, reg::REG_QWORD, reinterpret_cast<const BYTE*>(&wide), 8);
  reg::RegSetValueEx(key, "ShortDword", 0, reg::REG_DWORD, reinterpret_cast<const BYTE*>(&wide), 2);
  reg::RegCloseKey(key);
  for (const char* name : {"AsText", "AsQword", "ShortDword"}) {
    uint32_t value = 0;
    EXPECT_FALSE(ReadRegistrySetting(name, &value)) << name;
    EXPECT_EQ(value, 0u) << name;
  }
}

TEST(Preferences, UnwritableStoreFailsSilently) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", "/proc/self/nowhere", 1);
  WriteRegistrySetting("Quillmoor:ControlMethod", 3);
  uint32_t value = 9;
  EXPECT_FALSE(ReadRegistrySetting("Quillmoor:ControlMethod", &value));
  EXPECT_EQ(value, 9u);
}

TEST(KissRandom, FixedStartGivesTheSameSequence) {
  // From z, w, c, s = 12346, 65436, 12346, 34222 by the generator's recurrences.
  const uint32_t expected[] = {4292879427u, 1158985163u, 2284424053u, 887305372u, 635571531u};
  KissRandom kiss;
  for (uint32_t value : expected) EXPECT_EQ(kiss.Next(), value);
}

TEST(KissRandom, RangeFunctions) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(RandomIntRange(5, 5), 5);
    EXPECT_EQ(RandomIntUpTo(0), 0u);
    int32_t r = RandomIntRange(-3, 4);
    EXPECT_GE(r, -3);
    EXPECT_LE(r, 4);
    EXPECT_LE(RandomIntUpTo(6), 6u);
  }
  KissRandom copy = KissRandom::Shared();
  EXPECT_EQ(uint32_t(RandomIntRange(0, -1)), copy.Next());  // the whole range: the raw value
  EXPECT_EQ(RandomIntUpTo(0xFFFFFFFFu), copy.Next());
  const uint32_t raw = copy.Next();
  EXPECT_EQ(RandomIntRange(10, 19), int32_t(10 + raw % 10));
}

TEST(AppIdentity, StartupDirectoryEndsInOneSeparator) {
  TempHome home;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // a working directory past 260 characters is kept whole too
  std::filesystem::path deep = home.Root();
  while (deep.string().size() <= 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  struct Case {
    std::string directory, expected;
  } cases[] = {{home.Root().string(), home.Root().string() + "\\"}, {"/", "/"}, {deep.string(), deep.string() + "\\"}};
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(c.directory.c_str()), 0);
    AppIdentity::Init();
    ASSERT_NE(AppIdentity::Get(), nullptr);
    EXPECT_STREQ(AppIdentity::Get()->m_startupDirectory.CStr(), c.expected.c_str());
    EXPECT_STREQ(AppIdentity::Get()->m_directory.CStr(), c.expected.c_str());
    EXPECT_TRUE(AppIdentity::IsRegistered());
    EXPECT_STREQ(AppIdentity::GetRegisteredDirectory(), c.expected.c_str());
    AppIdentity::Init();  // a second Init keeps the first identity
    EXPECT_STREQ(AppIdentity::Get()->m_startupDirectory.CStr(), c.expected.c_str());
    AppIdentity::Shutdown();
    EXPECT_EQ(AppIdentity::Get(), nullptr);
  }
  ASSERT_EQ(chdir(previous), 0);
}

TEST(AppIdentity, AWorkingDirectoryThatCannotBeReadIsReportedAndLeftEmpty) {
  TempHome home;
  wnd::MessageBoxScript boxes{};
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::filesystem::path gone = home.Root() / "gone";
  std::filesystem::create_directories(gone);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  AppIdentity::Init();
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_NE(AppIdentity::Get(), nullptr);
  EXPECT_STREQ(AppIdentity::Get()->m_startupDirectory.CStr(), "");
  EXPECT_STREQ(AppIdentity::GetRegisteredDirectory(), "");  // so no settings file is looked for at the root
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_NE(boxes.Shown()[0].text.find("the working directory cannot be read"), std::string::npos);
  AppIdentity::Shutdown();
}

TEST(PlatformValues, SimdLevelOfAnSse2Build) { EXPECT_GE(GetCpuSimdLevel(), 2); }

TEST(PlatformValues, SimdLevelAndSse2ByteFromTheFeatureBits) {
  constexpr uint32_t kSse3 = 1u, kSse2 = 1u << 26, kSse = 1u << 25;
  struct Case {
    uint32_t ecx, edx;
    int level;
  } cases[] = {
      {kSse3, kSse2 | kSse, 3}, {kSse3, 0, 3}, {0, kSse2 | kSse, 2}, {0, kSse2, 2}, {0, kSse, 1}, {0, 0, 0},
      {~kSse3, ~(kSse2 | kSse), 0},  // other feature bits say nothing
  };
  for (const Case& c : cases) EXPECT_EQ(SimdLevelFromFeatures(c.ecx, c.edx), c.level) << c.ecx << " " << c.edx;
}

// Set before the entry function, each from the processor's level.
TEST(PlatformValues, ModulesKeepTheirOwnSimdLevelAndTheSse2Byte) {
  const int level = GetCpuSimdLevel();
  EXPECT_EQ(g_f3dDeviceSimdLevel, level);
  EXPECT_EQ(g_f3dxFrustumSimdLevel, level);
  EXPECT_EQ(g_sse2Present, level > 1 ? 1 : 0);
}

TEST(OpenWithShell, StartsTheOpenerWithOneArgumentAndNoShell) {
  TempHome home;
  OpenerRecorder recorder(home);
  const char* address = "https://example.com/a?b=1;touch${IFS}pwned&c=$(id)";
  ASSERT_TRUE(OpenWithShell(address));
  EXPECT_EQ(recorder.Take(), std::string("1|") + address);
  EXPECT_FALSE(std::filesystem::exists(home.Root() / "pwned"));
}

TEST(OpenWithShell, RefusesAnythingElseAndReportsIt) {
  TempHome home;
  OpenerRecorder recorder(home);
  wnd::MessageBoxScript boxes{};
  // an existing local file is refused as well, by either path
  std::ofstream(home.Root() / "-readme.txt") << "x";
  const std::string file = (home.Root() / "-readme.txt").string();
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(home.Root().c_str()), 0);
  const char* refused[] = {"", "file:///etc/passwd", "http://", "https://host/a b", "calc.exe & del *",
                           "/no/such/file", "javascript:alert(1)", "https://host/\ttab", "-readme.txt", file.c_str(),
                           "/bin/sh"};
  for (const char* target : refused) EXPECT_FALSE(OpenWithShell(target)) << target;
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_FALSE(OpenWithShell(nullptr));
  ASSERT_EQ(boxes.Shown().size(), std::size(refused));
  EXPECT_EQ(boxes.Shown()[1].text,
            "[fCore] Error: OpenWithShell : refused to open \"file:///etc/passwd\": not an http or https address");
  EXPECT_FALSE(std::filesystem::exists(recorder.out));
}

}  // namespace
