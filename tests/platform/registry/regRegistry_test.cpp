// Registry stand-in: keys and values in the per-root file, types and sizes,
// access rights, and a store that survives a failed or interrupted write.
#include "platform/registry/regRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempHome.h"

namespace {

using namespace reg;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

LONG SetDword(HKEY key, const char* name, uint32_t value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

TEST(Registry, KeysAndValuesRoundTripThroughTheFile) {
  TempHome home;
  EXPECT_EQ(RegistryFilePath(HKEY_LOCAL_MACHINE), (home.Root() / ".config/Quendrick/registry/HKEY_LOCAL_MACHINE.reg").string());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\maker\\Product", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\maker\\Product", 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(SetDword(key, "Game:Option \"quoted\\\"", 0xA5), ERROR_SUCCESS);
  const char text[] = "hello";
  EXPECT_EQ(RegSetValueEx(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "game:option \"QUOTED\\\"", 7), ERROR_SUCCESS);  // same value, other case
  RegCloseKey(key);

  EXPECT_EQ(ReadFile(RegistryFilePath(HKEY_LOCAL_MACHINE)),
            "; registry values of HKEY_LOCAL_MACHINE\n"
            "[software\\maker\\Product]\n"
            "\"Game:Option \\\"quoted\\\\\\\"\"=dword:00000007\n"
            "\"Name\"=hex(1):68,65,6c,6c,6f,00\n");

  // Parents exist, names ignore case, and the values read back with their types.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\MAKER\\product\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  uint32_t word = 0;
  DWORD type = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "GAME:OPTION \"quoted\\\"", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(type, REG_DWORD);
  char small[3];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Opened for reading only: no changes.
  EXPECT_EQ(SetDword(key, "Other", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(nullptr, "Name", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST(Registry, XdgConfigHomeIsPreferred) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", (home.Root() / "cfg").c_str(), 1);
  EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), (home.Root() / "cfg/Quendrick/registry/HKEY_CURRENT_USER.reg").string());
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(RegistryFilePath(HKEY_CURRENT_USER), (home.Root() / ".config/Quendrick/registry/HKEY_CURRENT_USER.reg").string());
}

TEST(Registry, UnwritableStoreFailsAndKeepsEarlierValues) {
  TempHome home;
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "kept", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string file = RegistryFilePath(HKEY_LOCAL_MACHINE);
  const std::string before = ReadFile(file);

  // A writer that died mid-write leaves its temporary file; readers never see it.
  { std::ofstream(file + ".tmp4242") << "[k]\n\"kept\"=dword:0000"; }
  // The folder is replaced by a file: nothing can be written there any more.
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::filesystem::rename(folder, home.Root() / "moved");
  { std::ofstream(folder.string()) << "not a folder"; }
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "k2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  std::filesystem::remove(folder);
  std::filesystem::rename(home.Root() / "moved", folder);
  EXPECT_EQ(ReadFile(file), before);

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "k", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "added", 2), ERROR_SUCCESS);
  uint32_t word = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(RegDeleteValue(key, "kept"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(Registry, DamagedLinesAreSkipped) {
  TempHome home;
  const std::string file = RegistryFilePath(HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file);
    out << "[k]\n\"bad\"=dword:zz\n\"cut\"=hex(3):0g\ngarbage\n\"good\"=dword:0000002a\n\"open\n";
  }
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), ERROR_SUCCESS);
  uint32_t word = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "good", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
  EXPECT_EQ(word, 42u);
  EXPECT_EQ(RegQueryValueEx(key, "bad", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key, "cut", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// What one damaged line holds stays in that line: a zero byte in a value line
// does not swallow the line after it, and values below a key line without its
// ']' belong to no key rather than to the key above. A write keeps the rest.
TEST(Registry, ADamagedLineKeepsToItself) {
  TempHome home;
  const std::string file = RegistryFilePath(HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    const char text[] = "[a]\n\"zero\"=dword:1\0junk\n\"next\"=dword:2\n[b\n\"lost\"=dword:3\n[c]\n\"z\"=dword:4\n";
    out.write(text, sizeof text - 1);
  }
  struct Case {
    const char* key;
    const char* name;
    LONG result;
    uint32_t value;
  } cases[] = {{"a", "zero", ERROR_FILE_NOT_FOUND, 0}, {"a", "next", ERROR_SUCCESS, 2},
               {"a", "lost", ERROR_FILE_NOT_FOUND, 0}, {"c", "z", ERROR_SUCCESS, 4}};
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      HKEY key;
      ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.key, 0, KEY_READ, &key), ERROR_SUCCESS) << when;
      uint32_t word = 0;
      DWORD size = 4;
      EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), c.result)
          << when << ": " << c.key << " " << c.name;
      if (c.result == ERROR_SUCCESS) {
        EXPECT_EQ(word, c.value) << when << ": " << c.key << " " << c.name;
      }
      RegCloseKey(key);
    }
  };
  check("as laid by hand");
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "a", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "new", 5), ERROR_SUCCESS);
  RegCloseKey(key);
  check("after a write");
}

// "hex(4):" with no bytes is a value of no bytes: it reads, into a buffer or
// not, as size 0, and it is no DWORD.
TEST(Registry, AValueOfNoBytesReadsAsEmpty) {
  TempHome home;
  const std::string file = RegistryFilePath(HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  { std::ofstream(file) << "[k]\n\"empty\"=hex(4):\n"; }
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), ERROR_SUCCESS);
  uint32_t word = 0xAAAAAAAA;
  DWORD type = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "empty", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(word, 0xAAAAAAAAu);
  size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
}

// A number past 32 bits makes its line damaged: cut to its low bits it would
// read as another value (dword 100000000 as 0, type 100000004 as REG_DWORD).
TEST(Registry, NumbersPastThirtyTwoBitsAreDamagedLines) {
  TempHome home;
  const std::string file = RegistryFilePath(HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file);
    out << "[k]\n\"most\"=dword:ffffffff\n\"wide\"=dword:100000000\n\"huge\"=dword:fffffffffffffffffff\n"
           "\"minus\"=dword:-1\n\"type\"=hex(100000004):01,00,00,00\n\"typed\"=hex(ffffffff):01\n";
  }
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), ERROR_SUCCESS);
  uint32_t word = 0;
  DWORD type = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "most", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
  EXPECT_EQ(word, 0xFFFFFFFFu);
  EXPECT_EQ(type, REG_DWORD);
  size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "typed", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, 0xFFFFFFFFu);
  EXPECT_EQ(size, 1u);
  for (const char* name : {"wide", "huge", "minus", "type"}) {
    size = 4;
    EXPECT_EQ(RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_FILE_NOT_FOUND)
        << name << " read as " << word << " of type " << type;
  }
  RegCloseKey(key);
}

// Value names may hold any text: control characters are written escaped, so
// a line feed cannot split its line or move later values under another key.
TEST(Registry, NamesWithControlCharactersKeepTheFileWhole) {
  TempHome home;
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "before", 1), ERROR_SUCCESS);
  const char* const odd[] = {"a\n[x]", "tab\there\r\x7f", "\\x41 stays text"};
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(SetDword(key, odd[i], 10 + i), ERROR_SUCCESS) << i;
  ASSERT_EQ(SetDword(key, "after", 2), ERROR_SUCCESS);
  RegCloseKey(key);

  EXPECT_EQ(ReadFile(RegistryFilePath(HKEY_LOCAL_MACHINE)),
            "; registry values of HKEY_LOCAL_MACHINE\n"
            "[k]\n"
            "\"before\"=dword:00000001\n"
            "\"a\\x0a[x]\"=dword:0000000a\n"
            "\"tab\\x09here\\x0d\\x7f\"=dword:0000000b\n"
            "\"\\\\x41 stays text\"=dword:0000000c\n"
            "\"after\"=dword:00000002\n");
  // Read back from the file: every name as it was written.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), ERROR_SUCCESS);
  const std::pair<const char*, uint32_t> expected[] = {{"before", 1}, {odd[0], 10}, {odd[1], 11}, {odd[2], 12}, {"after", 2}};
  for (const auto& [name, value] : expected) {
    uint32_t word = 0;
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS)
        << name;
    EXPECT_EQ(word, value) << name;
  }
  RegCloseKey(key);
}

}  // namespace
