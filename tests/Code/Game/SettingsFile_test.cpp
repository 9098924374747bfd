// Settings files: parsing, escapes, lookups without regard to case, saves
// only on change, whole-file replacement and a failed save keeping the old file.
#include "Code/Game/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "Code/Game/GameUtility.h"
#include "tests/Code/Game/startup_folder_fixture.h"

namespace {

std::unique_ptr<SettingsFile> OpenFile(const char* name) { return std::unique_ptr<SettingsFile>(SettingsFile::Open(fString(name))); }

std::string Value(const SettingsFile& file, const char* key) {
  fString value;
  return file.Get(fString(key), value) ? std::string(value.CStr(), value.Length()) : std::string("<absent>");
}

TEST(SettingsFile, MakeSettingsPathJoinsTheStartupDirectoryAndResolves) {
  StartupFolder folder;
  fString path = MakeSettingsPath(fString("options.txt"));
  std::string expected = std::string(AppIdentity::GetRegisteredDirectory()) + "\\options.txt";
  EXPECT_EQ(std::string(path.CStr()), expected);
  folder.Write("options.txt", "A: 1\n");
  EXPECT_TRUE(FileExists(path));  // the doubled separator resolves
  SettingsTextReader reader(fString("options.txt"));
  EXPECT_TRUE(SettingsFile::FileExists(reader));
}

TEST(SettingsFile, WithoutAStartupDirectoryNothingIsReadOrWritten) {
  std::filesystem::path root = std::filesystem::path("/") / ("settings-probe-" + std::to_string(getpid()) + ".txt");
  {
    StartupFolder folder;
    AppIdentity::Shutdown();  // "\\name" would otherwise name the drive's root
    auto file = OpenFile(root.filename().c_str());
    ASSERT_NE(file, nullptr);
    file->Set(fString("A"), fString("1"));
    file->Save();
    SettingsTextWriter writer(fString(root.filename().c_str()));
    EXPECT_FALSE(SettingsFile::FileExists(writer));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  std::filesystem::remove(root);
}

TEST(SettingsFile, LinesKeysAndValues) {
  StartupFolder folder;
  folder.Write("t.txt",
               "InvertY:1\r\nSpaced:   1\rInvertY2 :1\n:x: 5\nName\n\n\nDeadZone:\t0.5\r\nGameUUID:\nLast:end");
  auto file = OpenFile("t.txt");
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"InvertY", "1"},      {"Spaced", "1"},       {"InvertY2", "<absent>"},   {"InvertY2 ", "1"},
      {":x", "5"},           {"Name", "<absent>"},  {"deadzone", "0.5"},        {"DEADZONE", "0.5"},
      {"GameUUID", "<absent>"}, {"Last", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(*file, c.key), c.value) << c.key;
  int32_t number = 0;
  EXPECT_TRUE(file->GetInt(fString("invertY"), &number));
  EXPECT_EQ(number, 1);
  EXPECT_FALSE(file->GetInt(fString("GameUUID"), &number));
  float f = 0;
  EXPECT_TRUE(file->GetFloat(fString("DeadZone"), &f));
  EXPECT_FLOAT_EQ(f, 0.5f);
}

TEST(SettingsFile, ParseAnswersEntryNotEntryAndEnd) {
  StartupFolder folder;
  folder.Write("p.txt", "\r\n\r\nA:1\r\nB\r\n");
  SettingsTextReader reader(fString("p.txt"));
  fString key, value;
  EXPECT_EQ(SettingsFile::Parse(reader, key, value), SettingsFile::kParseEntry);
  EXPECT_STREQ(key.CStr(), "A");
  EXPECT_EQ(SettingsFile::Parse(reader, key, value), SettingsFile::kParseNotEntry);
  EXPECT_EQ(SettingsFile::Parse(reader, key, value), SettingsFile::kParseEnd);
}

TEST(SettingsFile, EscapesRoundTrip) {
  StartupFolder folder;
  {
    auto file = OpenFile("e.txt");
    file->Set(fString("Feed"), fString("a\nb"));
    file->Set(fString("Slash"), fString("c\\d"));
    file->Set(fString("High"), fString("\xE9"));
    file->Set(fString("Empty"), fString(""));
    file->Set(fString("Spaced"), fString("  x "));
    file->Save();
  }
  EXPECT_EQ(folder.Read("e.txt"),
            "Feed: a\\jb\r\nHigh: \\0xe9\r\nSlash: c\\\\d\r\nSpaced: \\0x20 x \r\n");
  auto file = OpenFile("e.txt");
  EXPECT_EQ(Value(*file, "Spaced"), "  x ");
  EXPECT_EQ(Value(*file, "Feed"), "a\nb");
  EXPECT_EQ(Value(*file, "Slash"), "c\\d");
  EXPECT_EQ(Value(*file, "High"), "\xE9");
}

TEST(SettingsFile, UnescapingOddSequences) {
  StartupFolder folder;
  // Upper-case hex is no byte escape; a backslash before other bytes and at the end stays.
  folder.Write("u.txt", "A: \\0xE9\nB: x\\\nC: \\!\nD: \\0x4\n");
  auto file = OpenFile("u.txt");
  EXPECT_EQ(Value(*file, "A"), "\\0xE9");
  EXPECT_EQ(Value(*file, "B"), "x\\");
  EXPECT_EQ(Value(*file, "C"), "\\!");
  EXPECT_EQ(Value(*file, "D"), "\\0x4");
}

TEST(SettingsFile, EqualValueLeavesTheFileUntouched) {
  StartupFolder folder;
  folder.Write("s.txt", "InvertY: 1\n");
  struct stat before {};
  ASSERT_EQ(stat(folder.Path("s.txt").c_str(), &before), 0);
  auto file = OpenFile("s.txt");
  file->Set(fString("invertY"), fString("1"));
  EXPECT_FALSE(file->IsChanged());
  file->Save();
  struct stat after {};
  ASSERT_EQ(stat(folder.Path("s.txt").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(folder.Read("s.txt"), "InvertY: 1\n");
  file->Set(fString("InvertY"), fString("1 "));  // compared with case and blanks
  EXPECT_TRUE(file->IsChanged());
}

TEST(SettingsFile, SaveRewritesSortedWithoutOldTailOrEmptyValues) {
  StartupFolder folder;
  folder.Write("w.txt", "zeta: 1\nAlpha: " + std::string(200, 'x') + "\nGameUUID:\nmid: 3\n");
  {
    auto file = OpenFile("w.txt");
    file->Set(fString("ALPHA"), fString("y"));
    file->Set(fString("beta"), fString("2"));
    file->Save();
  }
  EXPECT_EQ(folder.Read("w.txt"), "Alpha: y\r\nbeta: 2\r\nmid: 3\r\nzeta: 1\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder.Path("w.txt.new")));
}

TEST(SettingsFile, FailedSaveKeepsTheOldFile) {
  StartupFolder folder;
  const std::string old = "A: 1\r\nB: 2\r\n";
  folder.Write("f.txt", old);
  auto file = OpenFile("f.txt");
  file->Set(fString("A"), fString("changed"));
  SettingsTextWriter::FailNextCommit();
  file->Save();
  EXPECT_EQ(folder.Read("f.txt"), old);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("f.txt.new")));
  // A temporary name that cannot be opened: nothing is written either.
  std::filesystem::create_directories(folder.Path("f.txt.new/keep"));
  file->Save();
  EXPECT_EQ(folder.Read("f.txt"), old);
}

TEST(SettingsFile, WriteAnswers) {
  StartupFolder folder;
  SettingsTextWriter writer(fString("x.txt"));
  EXPECT_EQ(SettingsFile::Write(writer, fString(""), fString("v")), SettingsFile::kWriteEmptyKey);
  EXPECT_EQ(SettingsFile::Write(writer, fString("K"), fString("v")), SettingsFile::kWriteDone);
  EXPECT_TRUE(writer.Commit());
  EXPECT_EQ(folder.Read("x.txt"), "K: v\r\n");
  EXPECT_EQ(SettingsFile::Write(writer, fString("K"), fString("v")), SettingsFile::kWriteError);
}

TEST(SettingsFile, MissingFileOpensEmptyAndManyKeysStaySorted) {
  StartupFolder folder;
  auto file = OpenFile("none.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Count(), 0);
  std::string text;
  for (int i = 99; i >= 0; --i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  folder.Write("many.txt", text);
  auto many = OpenFile("many.txt");
  ASSERT_EQ(many->Count(), 100);
  for (int i = 1; i < 100; ++i)
    EXPECT_LT(fString::CompareNoCase(many->Entry(i - 1).key, many->Entry(i).key), 0) << i;
  for (int i = 0; i < 100; i += 7) EXPECT_EQ(Value(*many, ("K" + std::to_string(i)).c_str()), std::to_string(i));
  for (int i = 0; i < 40; ++i) many->SetInt(fString(("new" + std::to_string(i)).c_str()), i);  // grows past the slots
  EXPECT_EQ(many->Count(), 140);
  EXPECT_EQ(Value(*many, "NEW39"), "39");
}

// Reading a file draws nothing from the game's random sequence, so the
// particles of a run are the same whatever lines options.txt has gathered.
TEST(SettingsFile, SortingLeavesTheGameRandomSequenceAlone) {
  StartupFolder folder;
  folder.Write("options.txt", "SFXVolume: 10\nMusicVolume: 8\nGameUUID: 0123abcd\nGraphicsDevice: opengl\nA: 1\n");
  const uint32_t before = RandomStateWord();
  auto file = OpenFile("options.txt");
  ASSERT_EQ(file->Count(), 5);
  EXPECT_EQ(RandomStateWord(), before);
  for (int i = 1; i < 5; ++i) EXPECT_LT(fString::CompareNoCase(file->Entry(i - 1).key, file->Entry(i).key), 0) << i;
}

}  // namespace
