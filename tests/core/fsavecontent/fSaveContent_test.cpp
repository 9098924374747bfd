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
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/files/fFileSystem.h"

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

  void OnScanComplete(fSaveJob*, uint32_t count, fSaveRequest* entries) override {
    scanned.clear();
    for (uint32_t i = 0; i < count; ++i) scanned.push_back(entries[i].name.CStr());
  }
  int32_t OnBeforeWrite(fSaveJob*, uint32_t) override { return 0; }
  int32_t OnPrepareWrite(fSaveJob* job, uint32_t* required, const fSavePreparation*) override {
    *required = ReturnThirdWord(job) == 1 ? uint32_t(data.size()) : 0;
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
  void OnSucceeded(fSaveJob*) override { ++successes; }
};

void WaitIdle() {
  for (int i = 0; i < 2000 && fSaveContentIsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(fSaveContentIsBusy());
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

class SaveWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/savesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    FileSystemStart();
    fSaveContentCreate();
    for (int i = 0; i < 500 && !fSaveContentSetListener(&listener); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The worker sets its running flag itself once it starts.
    fSaveRequest probe;
    for (int i = 0; i < 500 && !fSaveContentQueueScan(fString("Probe\\*"), 0, 0, 0, 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WaitIdle();
    listener.successes = 0;
  }
  void TearDown() override {
    fSaveContentShutdown();
    FileSystemStop();
    std::string cmd = "rm -rf '" + home + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string SaveFile(const std::string& save) {
    return home + "/Saved Games/Tessaryn Developments/Game/" + save + "/save.dat";
  }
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
