#include "core/files/fAsyncFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files/fStreamCodec.h"
#include "files_fixture.h"
#include "platform/os/osMemory.h"
#include "tests/support/PollUntil.h"

namespace {

constexpr uint64_t kBlock = 65536;

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, 0);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = char(x >> 16);
  }
  return s;
}

// What the worker told, in the order it told it.
struct Journal {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
};

struct Recorder : AsyncFileCallback {
  explicit Recorder(Journal& j) : journal(j) {}
  void OnDone(uint32_t userValue, uint8_t ok) override {
    journal.Add(std::to_string(userValue) + (ok ? "" : "!"));
    if (std::this_thread::get_id() == caller) atOnce++;
  }
  Journal& journal;
  std::thread::id caller = std::this_thread::get_id();
  int atOnce = 0;
};

// Holds the worker inside a callback until released, so the test can queue
// several requests before the worker picks any of them.
struct Gate : AsyncFileCallback {
  fEvent entered{true}, release{true};
  void OnDone(uint32_t, uint8_t) override {
    entered.Set();
    release.Wait(os::INFINITE);
  }
};

// Reads of the worker (transfers) and opens, as the file-activity listeners hear them.
struct Activity : FileActivityListener {
  Activity(Journal& j) : journal(j) { FileActivityAddListener(this); }
  ~Activity() { FileActivityRemoveListener(this); }
  void OnOpened(const fString& path) override { journal.Add(std::string("open ") + path.CStr()); }
  void OnRead(const fString&, const void* buffer, int64_t result) override {
    std::lock_guard<std::mutex> hold(lock);
    reads.push_back({static_cast<const uint8_t*>(buffer), result});
    journal.Add("read");
  }
  Journal& journal;
  std::mutex lock;
  std::vector<std::pair<const uint8_t*, int64_t>> reads;
};

class AsyncFile : public FileSystemTest {
 protected:
  std::string Make(const std::string& name, size_t size, uint32_t seed) {
    std::string data = Pattern(size, seed);
    WriteHost(name, data);
    return data;
  }
  // Mounts a device of the given kind and mode on a new folder of the test directory.
  template <class Device>
  void MountFolder(const std::string& folder, uint32_t mode) {
    std::filesystem::create_directories(Host(folder));
    fString root = Kit(folder);
    root.AppendCString("\\");
    ASSERT_TRUE(g_fileSystem->Mount(new Device(root, mode, 1)));
  }
  // Blocks the worker of the test directory's device until gate.release is set.
  void HoldWorker(fAsyncFile& any, Gate& gate) {
    ASSERT_TRUE(AsyncFileRequestMarker(&any, &gate, 0, 0, 0, nullptr));
    gate.entered.Wait(os::INFINITE);
  }
};

TEST_F(AsyncFile, BackToBackReadsCompleteInOrderEachWhereTheLastEnded) {
  std::string data = Make("a.bin", 3 * kBlock + 123, 1);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("a.bin"), kFileOpenRead, nullptr, kBlock);
  std::vector<uint8_t> one(100000), two(data.size());
  ASSERT_TRUE(AsyncFileRequestRead(&f, one.data(), one.size(), &done, 1, 0, 0, nullptr));
  ASSERT_TRUE(AsyncFileRequestRead(&f, two.data(), two.size(), &done, 2, 0, 0, nullptr));  // cut to the rest
  EXPECT_EQ(FileTell(&f), data.size());
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(std::memcmp(one.data(), data.data(), one.size()), 0);
  EXPECT_EQ(std::memcmp(two.data(), data.data() + one.size(), data.size() - one.size()), 0);
  EXPECT_TRUE(AsyncFileIsGood(&f));
}

// The worker's incoming stack keeps each request as a 32-bit address word, so
// every request that reaches the worker must be kit memory.
struct ArenaCheck : AsyncFileCallback {
  void OnRequestDone(FileRequest* request, uint8_t ok) override {
    (os::InArena(request) ? inArena : outside)++;
    AsyncFileCallback::OnRequestDone(request, ok);
  }
  void OnDone(uint32_t, uint8_t ok) override { (ok ? good : bad)++; }
  std::atomic<int> inArena{0}, outside{0}, good{0}, bad{0};
};

TEST_F(AsyncFile, QueuedRequestsAreKitMemory) {
  std::string data = Make("k.bin", 3 * kBlock, 9);
  ArenaCheck check;
  fAsyncFile f(Kit("k.bin"), kFileOpenRead, nullptr, kBlock);
  std::vector<uint8_t> buffer(data.size());
  for (uint64_t at = 0; at < data.size(); at += kBlock) {
    ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data() + at, kBlock, &check, 0, 0, 0, nullptr));
    ASSERT_TRUE(AsyncFileRequestMarker(&f, &check, 0, 0, 0, nullptr));
  }
  AsyncFileWait(&f);
  EXPECT_EQ(check.inArena.load(), 6);
  EXPECT_EQ(check.outside.load(), 0);
  EXPECT_EQ(check.good.load(), 6);
  EXPECT_EQ(std::memcmp(buffer.data(), data.data(), data.size()), 0);
}

TEST_F(AsyncFile, ReadsPastTheEndAreCutAndAReadAtTheEndEndsAtOnce) {
  std::string data = Make("b.bin", 5000, 2);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("b.bin"), kFileOpenRead, nullptr, 4096);
  std::vector<uint8_t> buffer(8000, 0xEE);
  Gate gate;
  HoldWorker(f, gate);
  ASSERT_TRUE(FileSeek64(&f, 4000, kFileBegin));
  ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data(), buffer.size(), &done, 1, 0, 0, nullptr));
  EXPECT_EQ(FileTell(&f), 5000u);
  ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data() + 1000, 10, &done, 2, 0, 0, nullptr));
  EXPECT_EQ(done.atOnce, 1);  // told on this thread, while the first read still waits
  gate.release.Set();
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(std::memcmp(buffer.data(), data.data() + 4000, 1000), 0);
  EXPECT_EQ(buffer[1000], 0xEE);  // nothing past the end was copied
}

// A seek on a file not open for writing may go up to its size; beyond it, or
// before its start, the file fails, and a failed file refuses every later
// seek and read.
TEST_F(AsyncFile, SeeksPastTheEndOrBeforeTheStartFailTheFile) {
  Make("s.bin", 1000, 4);
  struct Case {
    int64_t offset;
    uint32_t origin;
    bool ok;
    uint32_t tell;
  } cases[] = {
      {1000, kFileBegin, true, 1000},  {1001, kFileBegin, false, 0}, {-1, kFileBegin, false, 0},
      {-10, kFileEnd, true, 990},      {1, kFileEnd, false, 0},      {-1001, kFileEnd, false, 0},
      {-300, kFileCurrent, true, 200}, {501, kFileCurrent, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    fAsyncFile f(Kit("s.bin"), kFileOpenRead, nullptr, 4096);
    AsyncFileWait(&f);
    ASSERT_TRUE(FileSeek64(&f, 500, kFileBegin));
    EXPECT_EQ(FileSeek64(&f, c.offset, c.origin), c.ok);
    EXPECT_EQ(AsyncFileIsGood(&f), c.ok);
    char byte = 0;
    if (c.ok) {
      EXPECT_EQ(FileTell(&f), c.tell);
      continue;
    }
    EXPECT_FALSE(FileSeek64(&f, 0, kFileBegin));
    EXPECT_FALSE(FileRead(&f, &byte, 1, 0));
  }
  // The 32-bit seek: up to the size, not past it.
  fAsyncFile f(Kit("s.bin"), kFileOpenRead, nullptr, 4096);
  AsyncFileWait(&f);
  EXPECT_TRUE(FileSeek(&f, 1000));
  EXPECT_FALSE(FileSeek(&f, 1001));
  EXPECT_FALSE(AsyncFileIsGood(&f));
}

// A file keeps one codec a tag: attaching another under the same tag is
// refused and that codec destroyed; the file destroys the one it kept.
struct CountedCodec : ZlibCodec {
  explicit CountedCodec(std::atomic<int>& gone) : m_gone(gone) {}
  ~CountedCodec() override { ++m_gone; }
  std::atomic<int>& m_gone;
};

TEST_F(AsyncFile, ASecondCodecUnderOneTagIsRefusedAndDestroyed) {
  Make("c.bin", 100, 5);
  std::atomic<int> gone{0};  // the kept one goes on the worker thread
  {
    fAsyncFile f(Kit("c.bin"), kFileOpenRead, nullptr, 4096);
    CountedCodec* kept = new CountedCodec(gone);
    EXPECT_TRUE(AsyncFileAttachCodec(&f, kept));
    EXPECT_TRUE(AsyncFileAttachCodec(&f, kept));  // the same one again
    EXPECT_FALSE(AsyncFileAttachCodec(&f, new CountedCodec(gone)));
    EXPECT_EQ(gone.load(), 1);
    AsyncFileWait(&f);
  }
  const PollResult waited = PollUntil([&] { return gone >= 2; });
  EXPECT_EQ(gone.load(), 2) << "waiting for the kept codec to go with the file: " << waited;
}

TEST_F(AsyncFile, ClosingAFileThatIsNotOpenCompletesAsASuccessMarker) {
  Make("c.bin", 10, 3);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("c.bin"), kFileOpenRead | kFileOpenDelayed, nullptr, kBlock);
  std::vector<uint8_t> buffer(10);
  EXPECT_FALSE(AsyncFileRequestRead(&f, buffer.data(), 10, &done, 0, 0, 0, nullptr));  // never opened: refused
  ASSERT_TRUE(AsyncFileRequestClose(&f, &done, 1));
  ASSERT_TRUE(AsyncFileRequestOpen(&f, &done, 2, 100, 0, nullptr));
  ASSERT_TRUE(AsyncFileRequestClose(&f, &done, 3));
  ASSERT_TRUE(AsyncFileRequestClose(&f, &done, 4));  // closed already: a marker
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"0!", "1", "2", "3", "4"}));
  fAsyncFile nowhere(fString("Q:\\nowhere.bin"), kFileOpenRead | kFileOpenDelayed, nullptr, kBlock);
  EXPECT_FALSE(AsyncFileRequestClose(&nowhere, &done, 5));
  EXPECT_EQ(journal.Take().back(), "5!");
}

TEST_F(AsyncFile, WithoutADeviceNothingIsQueuedAndWaitReturnsAtOnce) {
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(fString("Q:\\nowhere\\file.bin"), kFileOpenRead, nullptr, kBlock);
  EXPECT_FALSE(AsyncFileIsGood(&f));
  EXPECT_FALSE(AsyncFileRequestMarker(&f, &done, 1, 0, 0, nullptr));
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1!"}));
}

TEST_F(AsyncFile, AFailedOpenFailsTheReadsQueuedBehindIt) {
  Make("other.bin", 10, 3);
  WriteHost("missing.bin", "0123456789");  // seen by the size check, gone before the open runs
  Journal journal;
  Recorder done(journal);
  fAsyncFile other(Kit("other.bin"), kFileOpenRead, nullptr, kBlock);
  fAsyncFile f(Kit("missing.bin"), kFileOpenRead | kFileOpenDelayed, nullptr, kBlock);
  Gate gate;
  HoldWorker(other, gate);
  ASSERT_TRUE(AsyncFileRequestOpen(&f, &done, 1, 100, 0, nullptr));
  std::vector<uint8_t> buffer(10, 0xEE);
  ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data(), 10, &done, 2, 0, 0, nullptr));
  std::filesystem::remove(Host("missing.bin"));
  gate.release.Set();
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1!", "2!"}));
  EXPECT_FALSE(AsyncFileIsGood(&f));
  EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xEE));
}

// Runs every open to its end before the queueing call returns, as the file
// thread does when it gets the processor first (one processor, a busy machine).
class OpenFirstDevice : public fWin32FileDevice {
 public:
  using fWin32FileDevice::fWin32FileDevice;
  bool QueueRequest(FileRequest* request) override {
    if (!fWin32FileDevice::QueueRequest(request)) return false;
    if (request->kind == kRequestOpen) request->event.Wait(os::INFINITE);
    return true;
  }
};

TEST_F(AsyncFile, AnOpenThatEndsBeforeTheConstructorReturnsKeepsItsOutcome) {
  MountFolder<OpenFirstDevice>("first", 0);
  std::string data = Make("first/here.bin", 10, 18);
  struct Case {
    const char* name;
    bool exists;
  };
  for (Case c : {Case{"first/missing.bin", false}, Case{"first/here.bin", true}}) {
    SCOPED_TRACE(c.name);
    Journal journal;
    Recorder done(journal);
    fAsyncFile f(Kit(c.name), kFileOpenRead, nullptr, kBlock);
    EXPECT_EQ(AsyncFileIsGood(&f), c.exists);
    std::vector<uint8_t> buffer(10, 0xEE);
    EXPECT_EQ(AsyncFileRequestRead(&f, buffer.data(), 10, &done, 1, 0, 0, nullptr), c.exists);
    AsyncFileWait(&f);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{c.exists ? "1" : "1!"}));
    EXPECT_EQ(buffer, c.exists ? std::vector<uint8_t>(data.begin(), data.end()) : std::vector<uint8_t>(10, 0xEE));
  }
}

// A read made while the file thread has not yet run the open gets the open's
// outcome, as one made after the open ended does: a missing file, whose size
// reads as 0 before the open, fails either way, and an empty file succeeds.
TEST_F(AsyncFile, AReadBeforeTheOpenEndedGetsTheOpensOutcome) {
  Make("other.bin", 10, 3);
  WriteHost("empty.bin", "");
  struct Case {
    const char* name;
    bool exists;
    bool openFirst;
  };
  for (Case c : {Case{"missing.bin", false, false}, Case{"missing.bin", false, true}, Case{"empty.bin", true, false},
                 Case{"empty.bin", true, true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.openFirst ? ", open first" : ", read first"));
    Journal journal;
    Recorder done(journal);
    fAsyncFile other(Kit("other.bin"), kFileOpenRead, nullptr, kBlock);
    Gate gate;
    if (!c.openFirst) HoldWorker(other, gate);
    fAsyncFile f(Kit(c.name), kFileOpenRead, nullptr, kBlock);
    if (c.openFirst) AsyncFileWait(&f);
    std::vector<uint8_t> buffer(10, 0xEE);
    AsyncFileRequestRead(&f, buffer.data(), buffer.size(), &done, 1, 0, 0, nullptr);
    gate.release.Set();
    AsyncFileWait(&f);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{c.exists ? "1" : "1!"}));
    EXPECT_EQ(AsyncFileIsGood(&f), c.exists);
    EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xEE));
  }
}

// Holds the worker in a close until the file system has begun to stop it,
// then notes whether the device's own part was already destroyed by then.
std::atomic<bool> g_closeEntered{false}, g_watchedDeviceGone{false};
std::atomic<int> g_closeSawDeviceGone{-1};

class StopWatchingDevice : public fWin32FileDevice {
 public:
  using fWin32FileDevice::fWin32FileDevice;
  ~StopWatchingDevice() override { g_watchedDeviceGone = true; }
  bool Close(HANDLE handle) override {
    fThread* thread = GetThread();
    g_closeEntered = true;
    PollUntil([thread] { return thread->StopRequested(); });
    g_closeSawDeviceGone = g_watchedDeviceGone ? 1 : 0;
    return fWin32FileDevice::Close(handle);
  }
};

TEST_F(AsyncFile, UnmountingStopsTheWorkerBeforeAnyPartOfTheDeviceGoes) {
  MountFolder<StopWatchingDevice>("watched", 0);
  Make("watched/a.bin", 10, 19);
  {
    fAsyncFile f(Kit("watched/a.bin"), kFileOpenRead, nullptr, kBlock);
    AsyncFileWait(&f);
  }  // the close is queued here
  const PollResult entered = PollUntil([] { return g_closeEntered.load(); });
  ASSERT_TRUE(entered.met) << entered;
  g_fileSystem->UnmountAll();
  EXPECT_EQ(g_closeSawDeviceGone.load(), 0);
  EXPECT_TRUE(g_watchedDeviceGone.load());
}

TEST_F(AsyncFile, AReadThatEndsShortFailsInsteadOfDeliveringMissingBytes) {
  Journal journal;
  Recorder done(journal);
  std::vector<uint8_t> buffer(3 * kBlock);
  struct Case {
    uint64_t at, length;
  };
  // Past the new end, a block that ends short, a direct read that ends short.
  for (Case c : {Case{3 * kBlock - 1000, 1000}, Case{kBlock + 50, 1000}, Case{0, 3 * kBlock}}) {
    SCOPED_TRACE(c.at);
    Make("short.bin", 3 * kBlock, 4);
    fAsyncFile g(Kit("short.bin"), kFileOpenRead, nullptr, kBlock);
    AsyncFileWait(&g);
    std::filesystem::resize_file(Host("short.bin"), kBlock + 100);  // shrinks after the size was taken
    ASSERT_TRUE(FileSeek64(&g, int64_t(c.at), kFileBegin));
    ASSERT_TRUE(AsyncFileRequestRead(&g, buffer.data(), c.length, &done, 7, 0, 0, nullptr));
    AsyncFileWait(&g);
    EXPECT_FALSE(AsyncFileIsGood(&g));
    EXPECT_FALSE(AsyncFileRequestRead(&g, buffer.data(), 1, nullptr, 0, 0, 0, nullptr));  // a failed file refuses
  }
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"7!", "7!", "7!"}));
}

TEST_F(AsyncFile, ALargeAlignedReadGoesStraightInAsPiecesOfEightMegabytes) {
  constexpr size_t kSize = 20u << 20;
  std::string data = Make("big.bin", kSize, 5);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("big.bin"), kFileOpenRead, nullptr, kBlock);
  AsyncFileWait(&f);
  std::vector<uint8_t> buffer(kSize);
  Activity activity(journal);
  ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data(), kSize, &done, 1, 0, 0, nullptr));
  AsyncFileWait(&f);
  std::vector<std::pair<size_t, int64_t>> into;  // (offset in the destination, bytes)
  for (auto& r : activity.reads) {
    if (r.first >= buffer.data() && r.first < buffer.data() + kSize) into.push_back({r.first - buffer.data(), r.second});
  }
  EXPECT_EQ(into, (std::vector<std::pair<size_t, int64_t>>{{0, 8 << 20}, {8 << 20, 8 << 20}, {16 << 20, 4 << 20}}));
  int completions = 0;
  for (auto& e : journal.Take()) completions += e == "1";
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(std::memcmp(buffer.data(), data.data(), kSize), 0);
}

TEST_F(AsyncFile, ALargeReadBehindASmallOneSkipsTheReadAheadAfterWhatItHolds) {
  // The small read fills the read-ahead and starts a prefetch; the large one
  // takes what those hold and reads the rest straight into its destination.
  constexpr size_t kSize = 6 * kBlock + 100;
  std::string data = Make("after.bin", kSize + 10, 7);
  fAsyncFile f(Kit("after.bin"), kFileOpenRead, nullptr, kBlock);
  std::vector<uint8_t> head(10), buffer(kSize);
  ASSERT_TRUE(FileRead(&f, head.data(), 10, 0));
  AsyncFileWait(&f);
  Journal journal;
  Activity activity(journal);
  ASSERT_TRUE(FileRead(&f, buffer.data(), kSize, 0));
  AsyncFileWait(&f);
  ASSERT_TRUE(AsyncFileIsGood(&f));
  size_t direct = 0;
  for (auto& r : activity.reads)
    if (r.first >= buffer.data() && r.first < buffer.data() + kSize) direct += size_t(r.second);
  EXPECT_GE(direct, kSize - 2 * kBlock);
  EXPECT_EQ(std::memcmp(buffer.data(), data.data() + 10, kSize), 0);
}

TEST_F(AsyncFile, AMarkerCompletesAfterTheReadsBeforeIt) {
  std::string data = Make("m.bin", 5 * kBlock, 6);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("m.bin"), kFileOpenRead, nullptr, kBlock);
  std::vector<uint8_t> buffer(data.size());
  for (uint32_t i = 0; i < 5; ++i)
    ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data() + i * kBlock, kBlock, &done, i, 0, 0, nullptr));
  ASSERT_TRUE(AsyncFileRequestMarker(&f, &done, 9, 100, 0, nullptr));
  FileRequestHandle handle;
  ASSERT_TRUE(AsyncFileRequestMarker(&f, nullptr, 0, 100, 0, &handle));
  handle.Wait();
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"0", "1", "2", "3", "4", "9"}));
  EXPECT_EQ(std::memcmp(buffer.data(), data.data(), data.size()), 0);
}

TEST_F(AsyncFile, AnOpenGoesBeforeAReadQueuedJustEarlier) {
  // A device of mode 2 runs one request at a time, so completions show the start order.
  MountFolder<fWin32FileDevice>("single", 2);
  Make("single/r.bin", 1000, 7);
  Make("single/o.bin", 1000, 8);
  Journal journal;
  Recorder done(journal);
  fAsyncFile reader(Kit("single/r.bin"), kFileOpenRead, nullptr, kBlock);
  fAsyncFile opener(Kit("single/o.bin"), kFileOpenRead | kFileOpenDelayed, nullptr, kBlock);
  AsyncFileWait(&reader);
  std::vector<uint8_t> buffer(1000);
  Gate gate;
  HoldWorker(reader, gate);
  ASSERT_TRUE(AsyncFileRequestRead(&reader, buffer.data(), 1000, &done, 1, 0, 0, nullptr));
  ASSERT_TRUE(AsyncFileRequestOpen(&opener, &done, 2, 100, 0, nullptr));
  gate.release.Set();
  AsyncFileWait(&reader);
  AsyncFileWait(&opener);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"2", "1"}));
}

TEST_F(AsyncFile, TwoFilesProgressTogetherWithOneRequestPerFileAtATime) {
  std::string a = Make("x.bin", 3 * kBlock, 9), b = Make("y.bin", 3 * kBlock, 10);
  Journal journal;
  Recorder done(journal);
  fAsyncFile fa(Kit("x.bin"), kFileOpenRead, nullptr, kBlock), fb(Kit("y.bin"), kFileOpenRead, nullptr, kBlock);
  AsyncFileWait(&fa);
  AsyncFileWait(&fb);
  std::vector<uint8_t> ba(a.size()), bb(b.size());
  Gate gate;
  HoldWorker(fa, gate);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(AsyncFileRequestRead(&fa, ba.data() + i * kBlock, kBlock, &done, 10 + i, 0, 0, nullptr));
    ASSERT_TRUE(AsyncFileRequestRead(&fb, bb.data() + i * kBlock, kBlock, &done, 20 + i, 0, 0, nullptr));
  }
  gate.release.Set();
  AsyncFileWait(&fa);
  AsyncFileWait(&fb);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"10", "20", "11", "21", "12", "22"}));
  EXPECT_EQ(std::memcmp(ba.data(), a.data(), a.size()), 0);
  EXPECT_EQ(std::memcmp(bb.data(), b.data(), b.size()), 0);
}

std::vector<uint8_t> Deflate(const std::string& data) {
  uLongf n = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST_F(AsyncFile, ACompressedSegmentIsInflatedOnTheWayIn) {
  // Logical file: 100 plain bytes, 300000 bytes stored deflated, 5000 plain bytes.
  std::string head = Pattern(100, 11), tail = Pattern(5000, 12), body(300000, 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + (i * 7 + i / 1000) % 23);
  std::vector<uint8_t> packed = Deflate(body);
  std::string stored = head + std::string(packed.begin(), packed.end()) + tail;
  WriteHost("z.bin", stored);
  std::string logical = head + body + tail;
  FileSegment segment = {100, packed.size(), 100, body.size(), ZlibCodec::kTag};

  for (uint64_t bufferSize : {uint64_t(4096), kBlock}) {
    SCOPED_TRACE(bufferSize);
    Journal journal;
    Recorder done(journal);
    fAsyncFile f(Kit("z.bin"), kFileOpenRead, new ZlibCodec, bufferSize);
    AsyncFileSetSegments(&f, &segment, 1);
    EXPECT_EQ(AsyncFileGetSize(&f), logical.size());
    std::vector<uint8_t> all(logical.size());
    uint32_t n = 0;
    for (uint64_t at = 0; at < logical.size(); at += 70001, ++n)
      ASSERT_TRUE(AsyncFileRequestRead(&f, all.data() + at, 70001, &done, n, 0, 0, nullptr));
    std::vector<uint8_t> middle(1000);
    ASSERT_TRUE(FileSeek64(&f, 150000, kFileBegin));
    ASSERT_TRUE(AsyncFileRequestRead(&f, middle.data(), middle.size(), &done, 99, 0, 0, nullptr));
    AsyncFileWait(&f);
    for (const std::string& e : journal.Take()) EXPECT_EQ(e.find('!'), std::string::npos) << e;
    EXPECT_TRUE(std::memcmp(all.data(), logical.data(), logical.size()) == 0);
    EXPECT_TRUE(std::memcmp(middle.data(), logical.data() + 150000, middle.size()) == 0);
  }

  // A segment that claims more logical bytes than its stream holds fails.
  {
    FileSegment longer = segment;
    longer.logicalLength += 10;
    Journal journal;
    Recorder done(journal);
    fAsyncFile f(Kit("z.bin"), kFileOpenRead, new ZlibCodec, kBlock);
    AsyncFileSetSegments(&f, &longer, 1);
    std::vector<uint8_t> all(logical.size() + 10);
    ASSERT_TRUE(AsyncFileRequestRead(&f, all.data(), all.size(), &done, 1, 0, 0, nullptr));
    AsyncFileWait(&f);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1!"}));
  }

  // A corrupt stream fails the read that meets it.
  stored[100 + packed.size() / 2] ^= 0x55;
  stored[100 + packed.size() / 2 + 1] ^= 0x3C;
  WriteHost("z.bin", stored);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("z.bin"), kFileOpenRead, new ZlibCodec, kBlock);
  AsyncFileSetSegments(&f, &segment, 1);
  std::vector<uint8_t> all(logical.size());
  ASSERT_TRUE(AsyncFileRequestRead(&f, all.data(), all.size(), &done, 1, 0, 0, nullptr));
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1!"}));
  EXPECT_FALSE(AsyncFileIsGood(&f));
}

TEST_F(AsyncFile, StoredSegmentsMapLogicalBytesOntoTheirStoredRanges) {
  // Stored: A (3000 bytes) then B (70000); logical: B then A, then the bytes
  // after the last segment's stored end (none here, so the size is exact).
  std::string a = Pattern(3000, 13), b = Pattern(70000, 14);
  WriteHost("seg.bin", a + b);
  FileSegment segments[] = {{3000, 70000, 0, 70000, 0}, {0, 3000, 70000, 3000, 0}};
  std::string logical = b + a;
  for (uint64_t bufferSize : {uint64_t(4096), kBlock}) {
    for (uint64_t piece : {uint64_t(999), uint64_t(40000), uint64_t(73000)}) {
      SCOPED_TRACE(bufferSize + piece);
      fAsyncFile f(Kit("seg.bin"), kFileOpenRead, nullptr, bufferSize);
      AsyncFileSetSegments(&f, segments, 2);
      EXPECT_EQ(AsyncFileGetSize(&f), logical.size());
      std::vector<uint8_t> all(logical.size());
      for (uint64_t at = 0; at < logical.size(); at += piece)
        ASSERT_TRUE(AsyncFileRequestRead(&f, all.data() + at, piece, nullptr, 0, 0, 0, nullptr));
      AsyncFileWait(&f);
      EXPECT_TRUE(AsyncFileIsGood(&f));
      EXPECT_TRUE(std::memcmp(all.data(), logical.data(), logical.size()) == 0);
    }
  }
}

TEST_F(AsyncFile, DroppingTheHandleLetsQueuedReadsComplete) {
  std::string data = Make("d.bin", 100000, 15);
  Make("hold.bin", 10, 16);
  Journal journal;
  Recorder done(journal);
  fAsyncFile other(Kit("hold.bin"), kFileOpenRead, nullptr, kBlock);
  std::vector<uint8_t> buffer(data.size());
  auto* f = new fAsyncFile(Kit("d.bin"), kFileOpenRead, nullptr, kBlock);
  Gate gate;
  HoldWorker(other, gate);
  ASSERT_TRUE(AsyncFileRequestRead(f, buffer.data(), 60000, &done, 1, 0, 0, nullptr));
  ASSERT_TRUE(AsyncFileRequestRead(f, buffer.data() + 60000, 40000, &done, 2, 0, 0, nullptr));
  delete f;
  gate.release.Set();
  const PollResult waited = PollUntil([&] { return journal.Take().size() >= 2; });
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1", "2"})) << "waiting for both reads to complete: " << waited;
  EXPECT_EQ(std::memcmp(buffer.data(), data.data(), data.size()), 0);
}

TEST_F(AsyncFile, ACancelTakesAQueuedReadBackBeforeItStarts) {
  Make("k.bin", 5000, 17);
  Journal journal;
  Recorder done(journal);
  fAsyncFile f(Kit("k.bin"), kFileOpenRead, nullptr, kBlock);
  AsyncFileWait(&f);
  std::vector<uint8_t> buffer(5000, 0xEE);
  Gate gate;
  HoldWorker(f, gate);
  FileRequestHandle read;
  ASSERT_TRUE(AsyncFileRequestRead(&f, buffer.data(), 5000, &done, 1, 0, 0, &read));
  FileRequest* cancel = new FileRequest;  // no operation of the kit makes one; the worker honours it
  ASSERT_NE(cancel, nullptr);
  AsyncFileDataAddRef(f.m_data);
  cancel->file = f.m_data;
  cancel->kind = kRequestCancel;
  cancel->target = read.Request();
  cancel->callback = &done;
  cancel->userValue = 2;
  ASSERT_TRUE(f.m_data->device->QueueRequest(cancel));
  gate.release.Set();
  read.Wait();
  AsyncFileWait(&f);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"1!", "2"}));
  EXPECT_EQ(read.Request()->state, uint32_t(kRequestCancelled));
  EXPECT_EQ(buffer, std::vector<uint8_t>(5000, 0xEE));
}

// Checks the bytes of one read when it completes, on the worker thread.
struct ReadCheck : AsyncFileCallback {
  ReadCheck(const std::string& data, uint64_t position, uint64_t length, std::atomic<int>& bad, std::atomic<int>& told)
      : expected(data), at(position), bytes(length), buffer(length), mismatches(bad), completions(told) {}
  void OnDone(uint32_t, uint8_t ok) override {
    if (!ok || std::memcmp(buffer.data(), expected.data() + at, bytes) != 0) mismatches++;
    completions++;
    delete this;
  }
  const std::string& expected;
  uint64_t at, bytes;
  std::vector<uint8_t> buffer;
  std::atomic<int>& mismatches;
  std::atomic<int>& completions;
};

struct Counter : AsyncFileCallback {
  explicit Counter(std::atomic<int>& told) : completions(told) {}
  void OnDone(uint32_t, uint8_t ok) override { completions += ok ? 1 : 1000000; }
  std::atomic<int>& completions;
};

TEST_F(AsyncFile, FourThreadsOfMixedRequestsReadEveryByteRight) {
  constexpr int kFiles = 8, kThreads = 4, kPerThread = 2500;
  std::vector<std::string> data;
  std::vector<fString> paths;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "s" + std::to_string(i) + ".bin";
    data.push_back(Make(name, 20000 + i * 23011, 100 + i));
    paths.push_back(Kit(name));
  }
  std::atomic<int> mismatches{0}, completions{0};
  std::atomic<int> expected{0};
  auto body = [&](int id) {
    std::mt19937 random(id + 1);
    std::vector<fAsyncFile*> files(kFiles);
    for (int i = 0; i < kFiles; ++i) files[i] = new fAsyncFile(paths[i], kFileOpenRead, nullptr, (i + id) % 2 ? kBlock : 4096);
    Counter counter(completions);
    for (int n = 0; n < kPerThread; ++n) {
      int i = random() % kFiles;
      fAsyncFile* f = files[i];
      uint32_t choice = random() % 100;
      if (choice < 75) {
        uint64_t size = data[i].size();
        uint64_t at = random() % size, length = 1 + random() % 40000;
        FileSeek64(f, int64_t(at), kFileBegin);
        uint64_t cut = std::min(length, size - at);
        auto* check = new ReadCheck(data[i], at, cut, mismatches, completions);
        expected++;
        if (!AsyncFileRequestRead(f, check->buffer.data(), length, check, 0, 0, 0, nullptr)) mismatches++;
      } else if (choice < 90) {
        expected++;
        AsyncFileRequestMarker(f, &counter, 0, 0, 0, nullptr);
      } else if (choice < 97) {
        AsyncFileWait(f);
      } else {
        delete f;  // queued reads keep the file alive and still complete
        files[i] = new fAsyncFile(paths[i], kFileOpenRead, nullptr, kBlock);
      }
    }
    for (fAsyncFile* f : files) {
      AsyncFileWait(f);
      delete f;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& t : threads) t.join();
  // Reads of handles dropped on the way still complete; wait for the last of them.
  const PollResult waited = PollUntil([&] { return completions.load() >= expected.load(); });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(expected.load(), kThreads * kPerThread / 2);
  EXPECT_EQ(completions.load(), expected.load()) << "waiting for every request to complete: " << waited;
}

}  // namespace
