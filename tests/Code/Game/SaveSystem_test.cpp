// The game's save through the real save worker under a fresh data home: the
// first autosave, finding and loading it again, the last scan match winning,
// an autosave refused while a scan runs, refused saves kept as ".unreadable",
// and save folders another program changed (a link, a FIFO, a file in the way).
#include "Code/Game/SaveSystem.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Code/Game/FrontEndState.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/CommandLine.h"
#include "Code/Game/TestRun.h"
#include "core/files/fFileSystem.h"
#include "platform/dshow/dshow.h"
#include "platform/window/wMessageBox.h"
#include "tests/support/Await.h"

namespace {

void WaitIdle() {
  const Awaited idle = Await([] { return !fSaveContentIsBusy(); });
  ASSERT_TRUE(idle.done) << "the save worker was still busy after " << idle.seconds << " s";
}

// The worker takes jobs once its thread runs.
void QueueScan() {
  const Awaited queued = Await([] { return SaveSystem::Get()->ScanSaves(); });
  ASSERT_TRUE(queued.done) << "the save worker took no scan in " << queued.seconds << " s";
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> PayloadOf(const SaveGameBlock& block) {
  std::vector<uint8_t> b(SaveGameBlock::GetPayloadSize());
  EXPECT_TRUE(block.StorePayload(b.data(), b.size()));
  return b;
}

class GameSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/gamesavesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    FileSystemStart();
    Start();
  }
  void TearDown() override {
    Stop();
    FileSystemStop();
    std::filesystem::remove_all(home);
  }
  // One run of the game: the save system, the names and a fresh block.
  void Start() {
    SaveSystemInit();
    SetSaveNames(fString("Quendrick"), fString("SaveData"), fString("Unused"));
    block = new SaveGameBlock;
  }
  void Stop() {
    fSaveContentHoldJobs(false);  // a held worker would never go
    SaveSystemShutdown();
    delete block;
    block = nullptr;
  }
  // The scan and the load the front end runs at start.
  void ScanAndLoad() {
    QueueScan();
    WaitIdle();
    EXPECT_TRUE(SaveSystem::Get()->StartLoad());
    EXPECT_FALSE(SaveSystem::Get()->StartLoad()) << "one load per scan";
    WaitIdle();
  }
  std::filesystem::path Folder() const {
    return std::filesystem::path(home) / "Saved Games/Tessaryn Developments/Quendrick/SaveData";
  }
  std::filesystem::path SaveFile() const { return Folder() / "SaveData"; }
  // A staged folder an interrupted job left, which a scan removes; many files
  // keep the scan busy for a while.
  std::filesystem::path StageLeftFolder(int files) const {
    const std::filesystem::path left =
        std::filesystem::path(home) / "Saved Games/Tessaryn Developments/Quendrick/Old.fSaveContent";
    std::filesystem::create_directories(left);
    for (int i = 0; i < files; ++i) std::ofstream(left / std::to_string(i)) << i;
    return left;
  }

  std::string home;
  SaveGameBlock* block = nullptr;
};

}  // namespace

TEST_F(GameSaves, FirstAutosaveWritesTheSaveAndTheNextRunLoadsItByteForByte) {
  ScanAndLoad();
  EXPECT_FALSE(SaveSystem::Get()->Listener()->SaveFound());
  block->SetVersionId(4242);
  block->SetGlobalFlag(700);
  block->Working(2)->SetCurLevel("CAVES");
  ASSERT_TRUE(block->SaveSnapshot(2, 3));
  ASSERT_TRUE(AutosaveNow());
  EXPECT_STREQ(SaveSystem::Get()->Listener()->Request().path.CStr(), "Quendrick\\SaveData");
  const std::vector<uint8_t> saved = PayloadOf(*block);
  EXPECT_EQ(ReadAll(SaveFile()), saved);
  EXPECT_FALSE(std::filesystem::exists(Folder() / "Unused"));

  // The next run, a process of its own, finds the save through its front end
  // and loads it before it moves on.
  Stop();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Start();
    int status = 1;
    {
      FrontEndState front;
      // No text table here: the names the texts would give.
      SetSaveNames(fString("Quendrick"), fString("SaveData"), fString("Unused"));
      const Awaited load = Await(
          [&] {
            if (SaveSystem::Get()->LoadStarted() && !SaveSystem::Get()->IsBusy()) return true;
            front.Advance(0.016f);
            return false;
          },
          1);
      const bool loaded = SaveSystem::Get()->Listener()->SaveFound() && PayloadOf(*block) == saved &&
                          block->Stored(3)->CurLevel() == "CAVES";
      status = !load.done ? 3 : loaded ? 0 : 2;
      delete GetGameGUI();
    }
    Stop();
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the new process did not load the save byte for byte; 3: its front end "
                                    << "had not loaded after " << kAwaitSeconds << " s";

  Start();
  ScanAndLoad();
  EXPECT_EQ(PayloadOf(*block), saved);
  // A second save replaces the first in place.
  block->SetVersionId(1);
  ASSERT_TRUE(AutosaveNow());
  EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
}

TEST_F(GameSaves, AutosaveDuringAScanSavesNothing) {
  // The worker is held, so the scan is still outstanding when the autosave
  // asks.
  const std::filesystem::path left = StageLeftFolder(3);
  fSaveContentHoldJobs(true);
  QueueScan();
  EXPECT_FALSE(AutosaveNow());
  fSaveContentHoldJobs(false);
  WaitIdle();
  EXPECT_FALSE(std::filesystem::exists(left)) << "the scan ran to its end";
  EXPECT_FALSE(std::filesystem::exists(SaveFile()));
}

// A fixed-step run's frame begins once the save worker has answered, so the
// frame the title comes up in (it waits for the scan) is the same however
// slowly a busy machine runs the worker.
TEST_F(GameSaves, AFixedStepFrameBeginsWithTheSaveWorkersAnswersIn) {
  const std::filesystem::path left = StageLeftFolder(4000);
  CommandLine commandLine("--TestFixedStep --TestFrames 5");
  TestRun run;
  ASSERT_TRUE(run.Load(commandLine, nullptr));
  QueueScan();
  run.BeginFrame();
  EXPECT_FALSE(SaveSystem::Get()->IsBusy()) << "the frame began with the scan still running";
  EXPECT_FALSE(std::filesystem::exists(left)) << "the scan ran to its end";
  dsSetSteppedClock(false);
}

// In a fixed-step game run the scan is answered before ScanSaves returns: the
// front end looks for the answer in the same frame, and that frame must not
// hang on how soon the worker finishes.
TEST_F(GameSaves, AFixedStepRunHasTheScanAnsweredWhenItIsQueued) {
  const std::filesystem::path left = StageLeftFolder(4000);
  CommandLine commandLine("--TestFixedStep --TestFrames 5");
  TestRun run;
  ASSERT_TRUE(run.Load(commandLine, nullptr));
  SetTestRun(&run);
  QueueScan();
  const bool busy = SaveSystem::Get()->IsBusy();
  SetTestRun(nullptr);
  EXPECT_FALSE(busy) << "ScanSaves returned with the scan still running";
  EXPECT_FALSE(std::filesystem::exists(left)) << "the scan ran to its end";
  dsSetSteppedClock(false);
}

TEST_F(GameSaves, TheLastScanMatchIsTheOneLoaded) {
  SaveListener* listener = SaveSystem::Get()->Listener();
  listener->SetFileName(fString("SaveData"));
  fSaveRequest entries[3];
  const char* names[] = {"savedata", "SaveDataX", "SAVEDATA"};
  const char* paths[] = {"Quendrick\\first", "Quendrick\\other", "Quendrick\\second"};
  for (int i = 0; i < 3; ++i) {
    entries[i].name = fString(names[i]);
    entries[i].path = fString(paths[i]);
  }
  listener->OnScanComplete(nullptr, 3, entries);
  EXPECT_TRUE(listener->SaveFound());
  EXPECT_STREQ(listener->Request().path.CStr(), "Quendrick\\second");
  listener->OnScanComplete(nullptr, 1, &entries[1]);
  EXPECT_FALSE(listener->SaveFound());
}

TEST_F(GameSaves, ARefusedSaveIsKeptAsUnreadableBesideTheNextSave) {
  std::vector<uint8_t> badVersion(8196, 0x33);
  const uint32_t v = 4097;
  std::memcpy(badVersion.data(), &v, 4);
  std::vector<uint8_t> shortFile(8000, 0x44);
  const uint32_t one = 1;
  std::memcpy(shortFile.data(), &one, 4);
  for (const std::vector<uint8_t>& old : {badVersion, shortFile}) {
    Stop();
    std::filesystem::remove_all(Folder());
    WriteAll(SaveFile(), old);
    Start();
    const std::vector<uint8_t> defaults = PayloadOf(*block);
    ScanAndLoad();
    EXPECT_TRUE(SaveSystem::Get()->Listener()->SaveFound()) << old.size();
    EXPECT_TRUE(SaveSystem::Get()->Listener()->KeepingRejected()) << old.size();
    EXPECT_EQ(SaveSystem::Get()->Listener()->GetLoadState(), SaveListener::kSaveUnreadable);
    EXPECT_EQ(PayloadOf(*block), defaults) << "the game runs on defaults";
    EXPECT_EQ(ReadAll(SaveFile()), old) << "nothing is lost at start";

    block->SetVersionId(99);
    ASSERT_TRUE(AutosaveNow()) << old.size();
    EXPECT_EQ(ReadAll(Folder() / "SaveData.unreadable"), old);
    EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
    EXPECT_FALSE(SaveSystem::Get()->Listener()->KeepingRejected());

    // Kept once: the next save leaves the kept bytes alone.
    block->SetVersionId(100);
    ASSERT_TRUE(AutosaveNow());
    EXPECT_EQ(ReadAll(Folder() / "SaveData.unreadable"), old);
    EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
  }
}

TEST_F(GameSaves, AFoundFolderWithoutItsFileLoadsNothingAndIsSavedNormally) {
  std::filesystem::create_directories(Folder());
  WriteAll(Folder() / "Other", {1, 2, 3});
  block->SetVersionId(5);
  const std::vector<uint8_t> before = PayloadOf(*block);
  ScanAndLoad();
  EXPECT_TRUE(SaveSystem::Get()->Listener()->SaveFound());
  EXPECT_FALSE(SaveSystem::Get()->Listener()->KeepingRejected()) << "nothing was there to keep";
  EXPECT_EQ(PayloadOf(*block), before);
  ASSERT_TRUE(AutosaveNow());
  EXPECT_EQ(ReadAll(SaveFile()), before);
  EXPECT_FALSE(std::filesystem::exists(Folder() / "SaveData.unreadable"));
  EXPECT_EQ(ReadAll(Folder() / "Other"), (std::vector<uint8_t>{1, 2, 3})) << "the save's other files stay";
}

// A save that cannot be written (a file stands where the game's folder goes,
// which stops root as well) answers false and is reported once, naming it a
// failed save; the next save, with the way clear, is written.
// The game goes on: the log has it, and no box stops the game.
TEST_F(GameSaves, ASaveThatCannotBeWrittenIsReportedOnce) {
  ScanAndLoad();
  std::filesystem::remove_all(Folder().parent_path());
  WriteAll(Folder().parent_path(), {1});
  wnd::MessageBoxScript boxes{wnd::IDABORT};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(AutosaveNow());
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0].text;
  size_t reports = 0;
  for (size_t at = told.find("The game could not be saved"); at != std::string::npos;
       at = told.find("The game could not be saved", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << told;
  std::filesystem::remove(Folder().parent_path());
  block->SetVersionId(7);
  ASSERT_TRUE(AutosaveNow());
  EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
}

// A save the game's script finds unusable (not this game's progress) counts
// as unreadable once the script says so, and its bytes are kept beside the
// next save before that overwrites it; without a loaded save there is
// nothing to keep.
TEST_F(GameSaves, ASaveTheScriptRefusesIsKeptBesideTheNextSave) {
  ScanAndLoad();
  EXPECT_FALSE(SaveSystem::Get()->Listener()->KeepLoadedAside()) << "no save was loaded";
  ASSERT_TRUE(AutosaveNow());
  const std::vector<uint8_t> old = ReadAll(SaveFile());
  Stop();
  Start();
  ScanAndLoad();
  SaveListener* listener = SaveSystem::Get()->Listener();
  EXPECT_EQ(listener->GetLoadState(), SaveListener::kSaveLoaded);
  EXPECT_TRUE(listener->KeepLoadedAside());
  EXPECT_EQ(listener->GetLoadState(), SaveListener::kSaveUnreadable);
  EXPECT_FALSE(listener->KeepLoadedAside()) << "kept once";
  block->SetVersionId(12);
  ASSERT_TRUE(AutosaveNow());
  EXPECT_EQ(ReadAll(Folder() / "SaveData.unreadable"), old);
  EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
}

// The save folder as a link to a folder of the player's: the save loads
// through it, but no save writes through it, so what it names survives every
// save and every failed one; each failed save is told once, without a box.
TEST_F(GameSaves, ALinkedSaveFolderIsReadButNeverEmptied) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = fs::path(home) / "players-folder";
  block->SetVersionId(31);
  const std::vector<uint8_t> saved = PayloadOf(*block);
  WriteAll(elsewhere / "SaveData", saved);
  WriteAll(elsewhere / "letters" / "mine.txt", {'m', 'i', 'n', 'e'});
  fs::create_directories(Folder().parent_path());
  fs::create_directory_symlink(elsewhere, Folder());
  Stop();
  Start();
  ScanAndLoad();
  EXPECT_EQ(SaveSystem::Get()->Listener()->GetLoadState(), SaveListener::kSaveLoaded);
  EXPECT_EQ(PayloadOf(*block), saved);
  wnd::MessageBoxScript boxes{wnd::IDABORT};
  for (int i = 0; i < 3; ++i) {
    block->SetVersionId(40 + i);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AutosaveNow());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("is a link: saves are not written through it"), std::string::npos) << told;
    EXPECT_TRUE(fs::is_symlink(Folder()));
    EXPECT_EQ(ReadAll(elsewhere / "SaveData"), saved);
    EXPECT_EQ(ReadAll(elsewhere / "letters" / "mine.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(fs::exists(Folder().string() + ".fSaveContent"));
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

// A FIFO where the save file goes is never opened: the load ends at once as
// an unreadable save, and the next save takes its place.
TEST_F(GameSaves, AFifoInPlaceOfTheSaveIsUnreadableAndReplaced) {
  std::filesystem::create_directories(Folder());
  ASSERT_EQ(mkfifo(SaveFile().c_str(), 0644), 0);
  const std::vector<uint8_t> defaults = PayloadOf(*block);
  ScanAndLoad();
  EXPECT_EQ(SaveSystem::Get()->Listener()->GetLoadState(), SaveListener::kSaveUnreadable);
  EXPECT_EQ(PayloadOf(*block), defaults);
  block->SetVersionId(8);
  ASSERT_TRUE(AutosaveNow());
  EXPECT_TRUE(std::filesystem::is_regular_file(SaveFile()));
  EXPECT_EQ(ReadAll(SaveFile()), PayloadOf(*block));
}
