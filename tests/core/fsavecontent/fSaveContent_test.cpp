#include "core/fsavecontent/fSaveContent.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/files/fFileSystem.h"
#include "tests/support/PollUntil.h"

namespace {

// Writes `data` to "save.dat" in chunks, or reads `expected` bytes back from it.
struct TestListener : fSaveContentListener {
  std::vector<uint8_t> data;
  std::vector<uint8_t> readBack;
  uint32_t expected = 0;
  uint32_t chunk = 4096;
  int badStepAfter = -1;  // answers an unknown step kind after this many steps
  int32_t overwriteAnswer = 0;
  std::vector<int32_t> failures;
  int successes = 0;
  std::vector<std::string> scanned;
  uint32_t listed = 0;
  uint64_t listedBytes = 0;

  void OnScanComplete(fSaveJob*, uint32_t count, fSaveRequest* entries) override {
    scanned.clear();
    for (uint32_t i = 0; i < count; ++i) scanned.push_back(entries[i].name.CStr());
  }
  int32_t OnBeforeWrite(fSaveJob*, uint32_t) override { return 0; }
  int32_t OnPrepareWrite(fSaveJob* job, uint32_t* required, const fSavePreparation* preparation) override {
    *required = ReturnThirdWord(job) == 1 ? uint32_t(data.size()) : 0;
    listed = preparation->count;
    listedBytes = preparation->totalSize;
    return 0;
  }
  int32_t OnNextStep(fSaveJob* job, const fSaveStep*, fSaveStep* next, uint32_t* counter) override {
    uint32_t step = (*counter)++;
    if (badStepAfter >= 0 && int(step) >= badStepAfter) {
      next->kind = 9;
      return 0;
    }
    next->fileName = "save.dat";
    if (ReturnThirdWord(job) == 1) {
      uint64_t at = uint64_t(step) * chunk;
      if (at >= data.size()) return kSaveFinished;
      next->kind = kSaveStepWriteCreate;
      next->position = at;
      next->byteCount = std::min<uint64_t>(chunk, data.size() - at);
      next->buffer = data.data() + at;
      return 0;
    }
    if (step > 0) return kSaveFinished;
    readBack.assign(expected, 0);
    next->kind = kSaveStepRead;
    next->position = 0;
    next->byteCount = expected;
    next->buffer = readBack.data();
    return 0;
  }
  int32_t OnFailed(fSaveJob* job) override {
    failures.push_back(job->result);
    return job->result == kSaveExists ? overwriteAnswer : 0;
  }
  void OnSucceeded(fSaveJob* job) override {
    ++successes;
    stamped = job->request;
  }
  struct Times {
    uint64_t creation = 0, access = 0, write = 0;
    Times& operator=(const fSaveRequest& r) {
      auto wide = [](const os::FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
      creation = wide(r.creationTime);
      access = wide(r.lastAccessTime);
      write = wide(r.lastWriteTime);
      return *this;
    }
  } stamped;  // the request's times as the last successful job left them
};

void WaitIdle() {
  const PollResult waited = PollUntil([] { return !fSaveContentIsBusy(); });
  ASSERT_FALSE(fSaveContentIsBusy()) << "waiting for the save worker to finish its job: " << waited;
}

// Starts the save worker over a fresh data home (returned; empty when none
// could be made) with the listener set, once the worker has run a first scan.
std::string StartWorkerInFreshHome(const char* prefix, fSaveContentListener* listener) {
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::string();
  setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
  FileSystemStart();
  fSaveContentCreate();
  const PollResult listening = PollUntil([&] { return fSaveContentSetListener(listener); });
  EXPECT_TRUE(listening.met) << "waiting for the save worker to take a listener: " << listening;
  // The worker sets its running flag itself once it starts.
  const PollResult running = PollUntil([] { return fSaveContentQueueScan(fString("Probe\\*"), 0, 0, 0, 0); });
  EXPECT_TRUE(running.met) << "waiting for the save worker to take a first scan: " << running;
  WaitIdle();
  return tmpl;
}

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

class SaveWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    home = StartWorkerInFreshHome("saves", &listener);
    ASSERT_FALSE(home.empty());
    listener.successes = 0;
  }
  void TearDown() override {
    fSaveContentShutdown();
    FileSystemStop();
    std::string cmd = "rm -rf '" + home + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string SaveFolder(const std::string& save) { return home + "/Saved Games/Tessaryn Developments/Game/" + save; }
  std::string SaveFile(const std::string& save) { return SaveFolder(save) + "/save.dat"; }
  fSaveRequest Request(const char* save) {
    fSaveRequest r;
    r.path = fString("Game\\") + save;
    return r;
  }
  bool Save(const char* save, const std::vector<uint8_t>& data) {
    listener.data = data;
    bool queued = fSaveContentQueueSave(Request(save), 0, 0);
    WaitIdle();
    return queued;
  }
  std::vector<uint8_t> Load(const char* save, uint32_t size) {
    listener.expected = size;
    EXPECT_TRUE(fSaveContentQueueUpdate(Request(save), 0, 0));
    WaitIdle();
    return listener.readBack;
  }
  std::string home;
  TestListener listener;
};

TEST_F(SaveWorker, WriteScanAndReadBack) {
  std::vector<uint8_t> data = Pattern(8196, 3);
  ASSERT_TRUE(Save("Slot", data));
  EXPECT_EQ(listener.successes, 1);
  EXPECT_TRUE(listener.failures.empty());
  struct stat st;
  ASSERT_EQ(stat(SaveFile("Slot").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8196);
  EXPECT_NE(stat((SaveFile("Slot") + ".fSaveContent").c_str(), &st), 0);  // no temporary left

  EXPECT_TRUE(fSaveContentQueueScan(fString("Game\\*"), 0, 0, 0, 0));
  WaitIdle();
  EXPECT_EQ(listener.scanned, std::vector<std::string>{"Slot"});
  EXPECT_EQ(Load("Slot", 8196), data);
}

// A write stamps the save folder's access and write times with one time and
// stores it in the request (as creation time too when the folder is new); an
// access stamps only the access time.
TEST_F(SaveWorker, WritesAndAccessesStampTheFolderAndTheRequest) {
  auto unixSeconds = [](uint64_t fileTime) { return int64_t(fileTime / 10000000) - 11644473600LL; };
  // A stat time in file-time units: the stamp is set to the 100 ns, which
  // the folder's own updates by its files do not hit.
  auto fileTime = [](const struct timespec& t) {
    return uint64_t(t.tv_sec + 11644473600LL) * 10000000 + uint64_t(t.tv_nsec) / 100;
  };
  // The stamps lie between the clock's readings before and after each job,
  // however long the job took (a second's slack for the clocks' rounding).
  const int64_t before = int64_t(std::time(nullptr));
  ASSERT_TRUE(Save("Stamp", Pattern(64, 1)));
  const int64_t afterSave = int64_t(std::time(nullptr));
  const auto first = listener.stamped;
  EXPECT_GE(unixSeconds(first.write), before - 1);
  EXPECT_LE(unixSeconds(first.write), afterSave + 1) << "saved between " << before << " and " << afterSave;
  EXPECT_EQ(first.access, first.write);
  EXPECT_EQ(first.creation, first.write);  // the folder was made by this write
  struct stat st;
  ASSERT_EQ(stat(SaveFolder("Stamp").c_str(), &st), 0);
  EXPECT_EQ(fileTime(st.st_mtim), first.write);
  EXPECT_EQ(fileTime(st.st_atim), first.write);

  ASSERT_TRUE(Save("Stamp", Pattern(64, 2)));  // over the existing save
  EXPECT_EQ(listener.stamped.creation, 0u);     // the request's own, untouched
  EXPECT_GE(listener.stamped.write, first.write);
  EXPECT_EQ(listener.stamped.access, listener.stamped.write);

  struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, SaveFolder("Stamp").c_str(), old, 0), 0);
  Load("Stamp", 64);
  const int64_t afterLoad = int64_t(std::time(nullptr));
  EXPECT_EQ(listener.stamped.write, 0u);
  EXPECT_GE(unixSeconds(listener.stamped.access), before - 1);
  EXPECT_LE(unixSeconds(listener.stamped.access), afterLoad + 1) << "loaded before " << afterLoad;
  ASSERT_EQ(stat(SaveFolder("Stamp").c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_mtime), 1000000);  // an access leaves the write time
  EXPECT_EQ(fileTime(st.st_atim), listener.stamped.access);
}

TEST_F(SaveWorker, QueueingWhileBusyIsRefused) {
  listener.data = Pattern(1 << 20, 1);
  listener.chunk = 1024;
  ASSERT_TRUE(fSaveContentQueueSave(Request("Big"), 0, 0));
  EXPECT_FALSE(fSaveContentQueueSave(Request("Other"), 0, 0));
  WaitIdle();
  EXPECT_EQ(listener.successes, 1);
}

TEST_F(SaveWorker, TwelveFoldersScanAsTenNewestFirst) {
  std::string game = home + "/Saved Games/Tessaryn Developments/Many";
  ASSERT_EQ(std::system(("mkdir -p '" + game + "'").c_str()), 0);
  for (int i = 0; i < 12; ++i) {
    std::string dir = game + "/s" + std::to_string(i);
    mkdir(dir.c_str(), 0755);
    struct timespec times[2] = {{1000000 + i * 100, 0}, {1000000 + i * 100, 0}};
    utimensat(AT_FDCWD, dir.c_str(), times, 0);
  }
  ASSERT_TRUE(fSaveContentQueueScan(fString("Many\\*"), 0, 0, 0, 0));
  WaitIdle();
  ASSERT_EQ(listener.scanned.size(), 10u);
  for (size_t i = 1; i < listener.scanned.size(); ++i) {
    int a = std::atoi(listener.scanned[i - 1].c_str() + 1), b = std::atoi(listener.scanned[i].c_str() + 1);
    EXPECT_GT(a, b) << "newest first";
  }
}

TEST_F(SaveWorker, OverwriteAsksWithCodeElevenFirst) {
  ASSERT_TRUE(Save("Slot", Pattern(100, 1)));
  listener.overwriteAnswer = 1;  // keep the old save
  ASSERT_TRUE(Save("Slot", Pattern(100, 2)));
  ASSERT_FALSE(listener.failures.empty());
  EXPECT_EQ(listener.failures.front(), kSaveExists);
  EXPECT_EQ(Load("Slot", 100), Pattern(100, 1));
  listener.failures.clear();
  listener.overwriteAnswer = 0;  // replace it
  ASSERT_TRUE(Save("Slot", Pattern(100, 2)));
  EXPECT_EQ(listener.failures, std::vector<int32_t>{kSaveExists});
  EXPECT_EQ(Load("Slot", 100), Pattern(100, 2));
}

TEST_F(SaveWorker, TruncatedSaveIsRefused) {
  ASSERT_TRUE(Save("Slot", Pattern(8196, 5)));
  ASSERT_EQ(truncate(SaveFile("Slot").c_str(), 4000), 0);
  listener.failures.clear();
  Load("Slot", 8196);
  ASSERT_FALSE(listener.failures.empty());
  EXPECT_EQ(listener.failures.front(), kSaveFileError);
}

TEST_F(SaveWorker, WriteFailingMidwayKeepsTheOldSave) {
  ASSERT_TRUE(Save("Slot", Pattern(8196, 7)));
  listener.overwriteAnswer = 0;
  listener.badStepAfter = 1;  // one chunk written, then a step the worker cannot do
  listener.failures.clear();
  listener.successes = 0;
  ASSERT_TRUE(Save("Slot", Pattern(8196, 9)));
  EXPECT_EQ(listener.successes, 0);
  EXPECT_NE(std::find(listener.failures.begin(), listener.failures.end(), kSaveBadPath), listener.failures.end());
  listener.badStepAfter = -1;
  EXPECT_EQ(Load("Slot", 8196), Pattern(8196, 7));
  struct stat st;
  EXPECT_NE(stat((SaveFile("Slot") + ".fSaveContent").c_str(), &st), 0);
}

// A free-space answer the test chooses, for the device that serves one folder.
class TightDevice : public fWin32FileDevice {
 public:
  TightDevice(const fString& root, int64_t free) : fWin32FileDevice(root, 0, 1), m_free(free) {}
  int64_t FreeSpace() override { return m_free; }

 private:
  int64_t m_free;
};

fString KitPath(const std::string& host) {
  std::string kit = "C:" + host;
  for (char& c : kit) c = c == '/' ? '\\' : c;
  return fString(kit.c_str());
}

// Each way a job fails reaches the listener with its code first, and the job
// ends failed.
TEST_F(SaveWorker, FailureCodesReachTheListener) {
  struct Case {
    const char* what;
    std::function<bool()> queue;
    int32_t code;
  } cases[] = {
      {"device has less free space than asked for",
       [&] {
         std::string game = home + "/Saved Games/Tessaryn Developments/Tight";
         std::filesystem::create_directories(game);
         EXPECT_TRUE(g_fileSystem->Mount(new TightDevice(KitPath(game), 1000)));
         listener.data = Pattern(5000, 1);
         fSaveRequest r;
         r.path = "Tight\\Slot";
         return fSaveContentQueueSave(r, 0, 0);
       },
       kSaveNoSpace},
      {"missing save that may not be created",
       [&] {
         fSaveRequest r = Request("Never");
         r.create = 0;
         return fSaveContentQueueSave(r, 0, 0);
       },
       kSaveMissingFolder},
      {"scan path without a backslash", [&] { return fSaveContentQueueScan(fString("NoSlash"), 0, 0, 0, 0); },
       kSaveBadPath},
      {"step of an unknown kind",
       [&] {
         listener.badStepAfter = 0;
         listener.data = Pattern(10, 1);
         return fSaveContentQueueSave(Request("Odd"), 0, 0);
       },
       kSaveBadPath},
      {"empty save path", [&] { return fSaveContentQueueSave(fSaveRequest(), 0, 0); }, kSaveNoRoot},
      {"Saved Games cannot be made",
       [&] {
         std::ofstream(home + "/plain") << "a file where a folder should go";
         setenv("XDG_DATA_HOME", (home + "/plain").c_str(), 1);
         bool queued = fSaveContentQueueSave(Request("Slot"), 0, 0);
         WaitIdle();
         setenv("XDG_DATA_HOME", home.c_str(), 1);
         return queued;
       },
       kSaveNoRoot},
  };
  for (const Case& c : cases) {
    listener.failures.clear();
    listener.successes = 0;
    listener.badStepAfter = -1;
    ASSERT_TRUE(c.queue()) << c.what;
    WaitIdle();
    ASSERT_FALSE(listener.failures.empty()) << c.what;
    EXPECT_EQ(listener.failures.front(), c.code) << c.what;
    EXPECT_EQ(listener.successes, 0) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(SaveFolder("Odd") + ".fSaveContent"));
}

// The preparation record lists at most 255 entries of the save folder (and
// counts only their bytes); the worker's own staged entries are never listed.
// The save folder's odd kinds, as another program or a user can leave them.
// A save never follows a link to change what it names, never waits on a
// FIFO, and fails with code 10 where it cannot write; a later save, with the
// way clear, is written. What the link names and what a FIFO or stray entry
// sits beside stay as they were.
TEST_F(SaveWorker, OddKindsOfTheSaveFolderNeverLoseAnythingOrHang) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = fs::path(home) / "elsewhere";
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    bool saves;          // a save over it is written
    bool loadsOldSave;   // a load before that reads the old save's bytes
  } cases[] = {
      {"a link to another folder",
       [&](const fs::path& folder) {
         fs::create_directories(elsewhere / "deep");
         std::ofstream(elsewhere / "save.dat") << "old";
         std::ofstream(elsewhere / "mine.txt") << "the player's own";
         std::ofstream(elsewhere / "deep" / "more.txt") << "more";
         fs::create_directories(folder.parent_path());
         fs::create_directory_symlink(elsewhere, folder);
       },
       false, true},
      {"a link inside the folder",
       [&](const fs::path& folder) {
         fs::create_directories(elsewhere);
         std::ofstream(elsewhere / "mine.txt") << "the player's own";
         fs::create_directories(folder);
         std::ofstream(folder / "save.dat") << "old";
         fs::create_directory_symlink(elsewhere, folder / "linked");
       },
       false, true},
      {"a link named as the staged folder",
       [&](const fs::path& folder) {
         fs::create_directories(elsewhere);
         std::ofstream(elsewhere / "mine.txt") << "the player's own";
         fs::create_directories(folder);
         std::ofstream(folder / "save.dat") << "old";
         fs::create_directory_symlink(elsewhere, folder.string() + ".fSaveContent");
       },
       true, true},
      {"a FIFO where the save file is",
       [&](const fs::path& folder) {
         fs::create_directories(folder);
         ASSERT_EQ(mkfifo((folder / "save.dat").c_str(), 0644), 0);
       },
       true, false},
      {"a file where the folder is",
       [&](const fs::path& folder) {
         fs::create_directories(folder.parent_path());
         std::ofstream(folder) << "old";
       },
       false, false},
      {"a folder where the save file is",
       [&](const fs::path& folder) { fs::create_directories(folder / "save.dat" / "inner"); },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = SaveFolder("Odd");
    fs::remove_all(folder);
    fs::remove_all(folder.string() + ".fSaveContent");
    fs::remove_all(elsewhere);
    c.make(folder);
    listener.failures.clear();
    listener.successes = 0;
    // The load never waits (on a FIFO) and reads only a file.
    const std::vector<uint8_t> read = Load("Odd", 3);
    EXPECT_EQ(read == std::vector<uint8_t>({'o', 'l', 'd'}) && listener.successes == 1, c.loadsOldSave);
    listener.failures.clear();
    listener.successes = 0;
    ASSERT_TRUE(Save("Odd", Pattern(64, 7)));
    EXPECT_EQ(listener.successes == 1, c.saves);
    if (!c.saves) {
      ASSERT_FALSE(listener.failures.empty());
      EXPECT_EQ(listener.failures.back(), kSaveFileError);
    } else {
      EXPECT_EQ(Load("Odd", 64), Pattern(64, 7));
    }
    // Whatever a link named is whole; the link itself is where it was.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(ReadText(elsewhere / "mine.txt"), "the player's own");
      if (fs::exists(elsewhere / "deep")) {
        EXPECT_EQ(ReadText(elsewhere / "deep" / "more.txt"), "more");
        EXPECT_EQ(ReadText(elsewhere / "save.dat"), "old");
        EXPECT_TRUE(fs::is_symlink(folder));
      }
    }
    // No staged copy is left behind.
    EXPECT_FALSE(fs::exists(folder.string() + ".fSaveContent") && !fs::is_symlink(folder.string() + ".fSaveContent"));
  }
}

TEST_F(SaveWorker, ListingStopsAt255Entries) {
  std::filesystem::create_directories(SaveFolder("Full"));
  for (int i = 0; i < 300; ++i) std::ofstream(SaveFolder("Full") + "/f" + std::to_string(1000 + i)) << "1234";
  std::ofstream(SaveFolder("Full") + "/old.fSaveContent") << "worker's own";
  listener.expected = 0;
  EXPECT_TRUE(fSaveContentQueueUpdate(Request("Full"), 0, 0));
  WaitIdle();
  EXPECT_EQ(listener.listed, 255u);
  EXPECT_EQ(listener.listedBytes, 255u * 4);

  std::filesystem::create_directories(SaveFolder("Few"));
  for (int i = 0; i < 3; ++i) std::ofstream(SaveFolder("Few") + "/f" + std::to_string(i)) << "12";
  std::ofstream(SaveFolder("Few") + "/old.fSaveContent") << "worker's own";
  EXPECT_TRUE(fSaveContentQueueUpdate(Request("Few"), 0, 0));
  WaitIdle();
  EXPECT_EQ(listener.listed, 3u);
  EXPECT_EQ(listener.listedBytes, 6u);
}

// A save made of several files: generation 1 writes a, b and gone; generation
// 2 rewrites a, changes the start of b in place, deletes gone and adds c. The
// folder also holds files no job touches.
struct GenerationListener : fSaveContentListener {
  struct Step {
    std::string name;
    int32_t kind;
    uint64_t position;
    std::string bytes;
  };
  std::vector<Step> steps;
  std::vector<int32_t> failures;
  int successes = 0;
  std::vector<std::string> scanned;

  void Generation(int g) {
    std::string mark(1, char('0' + g));
    if (g == 1) {
      steps = {{"a.dat", kSaveStepWriteCreate, 0, std::string(3000, 'a') + mark},
               {"b.dat", kSaveStepWriteCreate, 0, std::string(5000, 'b') + mark},
               {"gone.dat", kSaveStepWriteCreate, 0, "to be deleted"}};
    } else {
      steps = {{"a.dat", kSaveStepWriteCreate, 0, std::string(2000, 'A')},
               {"a.dat", kSaveStepWriteCreate, 2000, std::string(2000, 'A') + mark},  // the file stays open
               {"b.dat", kSaveStepWrite, 0, "B" + mark},
               {"gone.dat", kSaveStepDelete, 0, ""},
               {"c.dat", kSaveStepWriteCreate, 0, "new file " + mark}};
    }
  }
  void OnScanComplete(fSaveJob*, uint32_t count, fSaveRequest* entries) override {
    scanned.clear();
    for (uint32_t i = 0; i < count; ++i) scanned.push_back(entries[i].name.CStr());
  }
  int32_t OnBeforeWrite(fSaveJob*, uint32_t) override { return 0; }
  int32_t OnPrepareWrite(fSaveJob*, uint32_t* required, const fSavePreparation*) override {
    *required = 0;
    return 0;
  }
  int32_t OnNextStep(fSaveJob*, const fSaveStep*, fSaveStep* next, uint32_t* counter) override {
    uint32_t i = (*counter)++;
    if (i >= steps.size()) return kSaveFinished;
    Step& s = steps[i];
    next->fileName = s.name.c_str();
    next->kind = s.kind;
    next->position = s.position;
    next->byteCount = s.bytes.size();
    next->buffer = s.bytes.data();
    return 0;
  }
  int32_t OnFailed(fSaveJob* job) override {
    failures.push_back(job->result);
    return 0;  // code 11: replace the save
  }
  void OnSucceeded(fSaveJob*) override { ++successes; }
};

// Every file below a folder by its relative path, with its bytes.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[std::filesystem::relative(e.path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

class SaveCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    home = StartWorkerInFreshHome("commit", &listener);
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    fSaveContentFailAfterCommitStep(0);
    fSaveContentShutdown();
    FileSystemStop();
    std::filesystem::remove_all(home);
  }
  std::filesystem::path Folder() const { return home + "/Saved Games/Tessaryn Developments/Game/Slot"; }
  // Runs one generation's save; false when it was not queued.
  bool Save(int generation) {
    listener.Generation(generation);
    listener.failures.clear();
    listener.successes = 0;
    fSaveRequest r;
    r.path = "Game\\Slot";
    bool queued = fSaveContentQueueSave(r, 0, 0);
    WaitIdle();
    return queued;
  }
  std::string home;
  GenerationListener listener;
};

// The writer is stopped right after each durable step of its commit in turn:
// every file written or copied, the staged folder's sync, the swap and the
// parent's sync. Each time the save reads wholly as the old one or wholly as
// the new one (the untouched files always there), the listener hears of the
// failure, and nothing staged is left behind.
TEST_F(SaveCommit, StoppedAtEveryStepTheSaveIsWhollyOldOrWhollyNew) {
  ASSERT_TRUE(Save(1));
  ASSERT_EQ(listener.successes, 1);
  std::filesystem::create_directories(Folder() / "extra");
  std::ofstream(Folder() / "keep.bad") << "a copy the game made";
  std::ofstream(Folder() / "extra" / "deep.txt") << "below";
  const std::map<std::string, std::string> oldSave = ReadTree(Folder());
  ASSERT_EQ(oldSave.size(), 5u);
  const std::filesystem::path backup = home + "/backup";
  std::filesystem::copy(Folder(), backup, std::filesystem::copy_options::recursive);
  auto restore = [&] {
    std::filesystem::remove_all(Folder());
    std::filesystem::copy(backup, Folder(), std::filesystem::copy_options::recursive);
  };

  ASSERT_TRUE(Save(2));
  ASSERT_EQ(listener.successes, 1);
  const std::map<std::string, std::string> newSave = ReadTree(Folder());
  EXPECT_EQ(newSave.count("gone.dat"), 0u);
  EXPECT_EQ(newSave.at("keep.bad"), "a copy the game made");
  EXPECT_EQ(newSave.at("extra/deep.txt"), "below");
  EXPECT_TRUE(newSave.at("a.dat") == std::string(4000, 'A') + "2");
  EXPECT_TRUE(newSave.at("b.dat") == "B2" + std::string(4998, 'b') + "1");  // changed in place
  EXPECT_EQ(newSave.at("c.dat"), "new file 2");
  // 5 copies, 3 written files, the staged folder's sync, the swap, the parent's sync.
  const int32_t steps = fSaveContentCommitSteps();
  ASSERT_EQ(steps, 11);

  std::vector<bool> wasNew;
  for (int32_t stop = 1; stop <= steps; ++stop) {
    restore();
    fSaveContentFailAfterCommitStep(stop);
    ASSERT_TRUE(Save(2)) << stop;
    fSaveContentFailAfterCommitStep(0);
    EXPECT_EQ(listener.successes, 0) << stop;
    // Code 11 first (the save exists and is replaced), then the commit's failure.
    EXPECT_EQ(listener.failures, (std::vector<int32_t>{kSaveExists, kSaveFileError, kSaveFileError})) << stop;
    std::map<std::string, std::string> now = ReadTree(Folder());
    EXPECT_TRUE(now == oldSave || now == newSave) << "stopped after step " << stop;
    wasNew.push_back(now == newSave);
    EXPECT_FALSE(std::filesystem::exists(Folder().string() + ".fSaveContent")) << stop;
  }
  // Old until the swap (the second step from the end), new from it on.
  for (int32_t stop = 1; stop <= steps; ++stop) EXPECT_EQ(wasNew[stop - 1], stop >= steps - 1) << stop;
}

// A staged folder an interrupted job left beside the save is removed by the
// next scan and never listed; the next save starts from the save, not from it.
TEST_F(SaveCommit, LeftoverStagedFolderGoesAtTheNextScan) {
  ASSERT_TRUE(Save(1));
  const std::map<std::string, std::string> saved = ReadTree(Folder());
  std::filesystem::path leftover = Folder().string() + ".fSaveContent";
  std::filesystem::create_directories(leftover / "sub");
  std::ofstream(leftover / "a.dat") << "half written";
  std::ofstream(leftover / "sub" / "x") << "x";
  ASSERT_TRUE(fSaveContentQueueScan(fString("Game\\*"), 0, 0, 0, 0));
  WaitIdle();
  EXPECT_EQ(listener.scanned, std::vector<std::string>{"Slot"});
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(ReadTree(Folder()), saved);

  std::filesystem::create_directories(leftover);
  std::ofstream(leftover / "stale.dat") << "stale";
  ASSERT_TRUE(Save(2));
  EXPECT_EQ(listener.successes, 1);
  EXPECT_EQ(ReadTree(Folder()).count("stale.dat"), 0u);
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// The worker frees every step's owned block when its loop ends, also for steps
// no listener touched: a step made over dirty memory must start empty.
TEST(SaveStep, StartsEmptyOverDirtyMemory) {
  alignas(fSaveStep) unsigned char memory[sizeof(fSaveStep)];
  std::memset(memory, 0xA5, sizeof memory);
  fSaveStep* step = new (memory) fSaveStep;
  EXPECT_EQ(step->ownedBlock, nullptr);
  EXPECT_EQ(step->buffer, nullptr);
  EXPECT_EQ(step->kind, 0);
  EXPECT_EQ(step->bytesDone | step->byteCount | step->position | step->word, 0u);
  EXPECT_TRUE(step->fileName.IsEmpty());
  step->~fSaveStep();
}

// Runs the writer in a child process that is killed at some point of its
// save. Forked from a process with no save worker and no file system running,
// so the child starts both afresh.
TEST(SaveWorkerProcess, KilledWriterLeavesOldOrNewSaveComplete) {
  char tmpl[] = "/tmp/killXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string home = tmpl;
  setenv("XDG_DATA_HOME", tmpl, 1);
  const std::string file = home + "/Saved Games/Tessaryn Developments/Game/Slot/save.dat";
  const size_t kSize = 1 << 20;
  auto run = [&](uint8_t seed, bool forever) {
    TestListener writer;
    writer.data = Pattern(kSize, seed);
    writer.chunk = 64;
    FileSystemStart();
    fSaveContentCreate();
    fSaveContentSetListener(&writer);
    fSaveRequest r;
    r.path = fString("Game\\Slot");
    while (!fSaveContentQueueSave(r, 0, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (forever)
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WaitIdle();
    fSaveContentShutdown();
    FileSystemStop();
  };
  run(11, false);
  for (int delayMs : {5, 40, 80, 120, 160, 220, 300, 2000}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run(13, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == Pattern(kSize, 11) || got == Pattern(kSize, 13)) << "after " << delayMs << " ms";
  }
  ASSERT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}

}  // namespace
