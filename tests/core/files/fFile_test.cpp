#include "core/files/fFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/fStreamCodec.h"
#include "files_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBlock = 65536;

std::string Bytes(size_t n, uint32_t seed = 1) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525 + 1013904223;
    s[i] = char(seed >> 24);
  }
  return s;
}

}  // namespace

class File : public FileSystemTest {
 protected:
  // A recording device mounted on the test's directory, so files there use it.
  RecordingDevice* MountRecorder() {
    auto* device = new RecordingDevice(Kit());
    EXPECT_TRUE(g_fileSystem->Mount(device));
    return device;
  }
};

TEST_F(File, ReadsStopAtTheEndOfTheLastPartialBlock) {
  std::string data = Bytes(2 * kBlock + 100);
  WriteHost("f.bin", data);
  for (uint32_t flags : {0x1u, 0x81u, 0x401u}) {
    fFile f(Kit("f.bin"), flags, nullptr, kBlock);
    ASSERT_TRUE(FileIsGood(&f)) << flags;
    ASSERT_TRUE(FileIsOpen(&f));
    EXPECT_EQ(FileGetSize(&f), data.size());
    std::string got(kBlock, 0);
    EXPECT_EQ(FileSetPosition(&f, 2 * kBlock - 50, kFileBegin), int64_t(2 * kBlock - 50));
    EXPECT_EQ(FileReadBuffered(&f, got.data(), 1000), 150) << flags;
    EXPECT_EQ(got.substr(0, 150), data.substr(2 * kBlock - 50));
    EXPECT_EQ(FileGetPosition(&f), data.size());
    EXPECT_EQ(FileReadBuffered(&f, got.data(), 10), 0);  // at the end
    EXPECT_EQ(FileReadBuffered(&f, got.data(), 0), 0);
    EXPECT_TRUE(FileIsGood(&f));
    EXPECT_TRUE(FileCloseHandle(&f));
  }
}

TEST_F(File, ReadingBlockAfterBlockWithAndWithoutPrefetch) {
  std::string data = Bytes(5 * kBlock + 1234, 7);
  WriteHost("f.bin", data);
  for (uint32_t flags : {0x1u, 0x401u}) {
    fFile f(Kit("f.bin"), flags, nullptr, kBlock);
    ASSERT_TRUE(FileIsGood(&f));
    std::string got;
    char piece[10000];
    for (int64_t n; (n = FileReadBytes(&f, piece, sizeof piece)) > 0;) got.append(piece, size_t(n));
    EXPECT_EQ(got, data) << flags;
    EXPECT_TRUE(FileIsGood(&f));
  }
  // With 0x400 the next block waits in the spare buffer while this one is read.
  fFile f(Kit("f.bin"), 0x401, nullptr, kBlock);
  EXPECT_TRUE(f.m_flags & kFileOpenUnbuffered);
  char one[16];
  ASSERT_EQ(FileReadBytes(&f, one, sizeof one), 16);
  ASSERT_NE(f.m_buffer.pendingPrefetch, nullptr);
  EXPECT_EQ(f.m_buffer.start, 0u);
  EXPECT_EQ(f.m_buffer.prefetchLength, kBlock);
  uint8_t* prefetched = f.m_buffer.spare;
  ASSERT_EQ(FileSetPosition(&f, kBlock + 5, kFileBegin), int64_t(kBlock + 5));
  ASSERT_EQ(FileReadBytes(&f, one, sizeof one), 16);
  EXPECT_EQ(std::string(one, 16), data.substr(kBlock + 5, 16));
  EXPECT_EQ(f.m_buffer.buffer, prefetched);  // swapped in, not read again
  EXPECT_EQ(f.m_buffer.start, kBlock);
  EXPECT_NE(f.m_buffer.pendingPrefetch, nullptr);
  EXPECT_TRUE(FileCloseHandle(&f));  // waits for the prefetch in flight
  EXPECT_EQ(f.m_buffer.pendingPrefetch, nullptr);
}

// A read larger than the buffer is one device read straight into the
// caller's memory, cut at the end of the file; a read of nothing reads nothing.
TEST_F(File, AReadLargerThanTheBufferGoesStraightToTheDevice) {
  std::string data = Bytes(3 * kBlock + 7, 3);
  WriteHost("big.bin", data);
  RecordingDevice* device = MountRecorder();
  fFile f(Kit("big.bin"), 0x1, nullptr, kBlock);
  ASSERT_TRUE(FileIsGood(&f));
  char small[10];
  ASSERT_EQ(FileReadBytes(&f, small, sizeof small), 10);
  const int readsBefore = device->reads;
  std::string got(2 * kBlock + 3, 0);
  ASSERT_EQ(FileReadBuffered(&f, got.data(), got.size()), int64_t(got.size()));
  EXPECT_EQ(device->reads, readsBefore + 1);
  EXPECT_EQ(device->lastReadOffset, 10u);
  EXPECT_EQ(device->lastReadCount, got.size());
  EXPECT_EQ(got, data.substr(10, got.size()));
  EXPECT_EQ(FileGetPosition(&f), 10 + got.size());
  std::string rest(2 * kBlock, 0);
  const uint64_t left = data.size() - FileGetPosition(&f);
  ASSERT_EQ(FileReadBuffered(&f, rest.data(), rest.size()), int64_t(left));
  EXPECT_EQ(device->lastReadCount, left);
  EXPECT_EQ(rest.substr(0, size_t(left)), data.substr(data.size() - size_t(left)));
  EXPECT_EQ(FileGetPosition(&f), data.size());
  EXPECT_EQ(FileReadBuffered(&f, rest.data(), 0), 0);
  EXPECT_EQ(FileReadDirect(&f, rest.data(), 0), -1);
  EXPECT_TRUE(FileIsGood(&f));
}

TEST_F(File, SeekingToTheSize) {
  WriteHost("r.bin", "0123456789");
  fFile r(Kit("r.bin"), 0x1, nullptr, kBlock);
  EXPECT_EQ(FileSetPosition(&r, 4, kFileBegin), 4);
  EXPECT_EQ(FileSetPosition(&r, 10, kFileBegin), -1);  // read-only: the size is past the end
  EXPECT_EQ(FileGetPosition(&r), 4u);
  EXPECT_EQ(FileSetPosition(&r, -1, kFileEnd), 9);
  EXPECT_EQ(FileSetPosition(&r, -20, kFileCurrent), -1);
  EXPECT_TRUE(FileIsGood(&r));

  fFile w(Kit("w.bin"), 0x6, nullptr, kBlock);
  ASSERT_TRUE(FileIsGood(&w));
  EXPECT_EQ(FileWrite(&w, "abc", 3), 3);
  EXPECT_EQ(FileSetPosition(&w, 8, kFileBegin), 8);  // writable: past the end is fine
  EXPECT_EQ(FileWrite(&w, "xy", 2), 2);
  EXPECT_TRUE(FileCloseHandle(&w));
  EXPECT_EQ(ReadHost("w.bin"), std::string("abc\0\0\0\0\0xy", 10));
}

TEST_F(File, WritesAreCoalescedIntoOneDeviceWrite) {
  RecordingDevice* device = MountRecorder();
  {
    fFile f(Kit("c.bin"), 0x6, nullptr, kBlock);
    ASSERT_TRUE(FileIsGood(&f));
    EXPECT_EQ(f.m_device, device);
    EXPECT_EQ(FileWrite(&f, "hello ", 6), 6);
    EXPECT_EQ(FileWrite(&f, "world", 5), 5);
    EXPECT_EQ(device->writes, 0);
    EXPECT_TRUE(FileCloseHandle(&f));
    EXPECT_EQ(device->writes, 1);
    EXPECT_EQ(device->lastWriteCount, 11u);
  }
  EXPECT_EQ(ReadHost("c.bin"), "hello world");

  device->writes = 0;
  {
    fFile f(Kit("d.bin"), 0x6, nullptr, kBlock);
    EXPECT_EQ(FileWrite(&f, "aaaa", 4), 4);
    EXPECT_EQ(FileSetPosition(&f, 100, kFileBegin), 100);
    EXPECT_EQ(FileWrite(&f, "bb", 2), 2);  // another position: the earlier bytes go first
    EXPECT_EQ(device->writes, 1);
    EXPECT_EQ(device->lastWriteOffset, 0u);
    std::string big = Bytes(kBlock + 10, 3);  // larger than the buffer: flush, then direct
    EXPECT_EQ(FileWrite(&f, big.data(), big.size()), int64_t(big.size()));
    EXPECT_EQ(device->writes, 3);
    EXPECT_EQ(device->lastWriteOffset, 102u);
    EXPECT_TRUE(FileCloseHandle(&f));
    EXPECT_EQ(device->writes, 3);
    std::string expect = "aaaa" + std::string(96, '\0') + "bb" + big;
    EXPECT_EQ(ReadHost("d.bin"), expect);
  }
}

TEST_F(File, ReadAfterWriteSeesTheWrittenBytes) {
  WriteHost("rw.bin", "----------");
  fFile f(Kit("rw.bin"), 0x3, nullptr, kBlock);
  ASSERT_TRUE(FileIsGood(&f));
  EXPECT_EQ(FileSetPosition(&f, 2, kFileBegin), 2);
  EXPECT_EQ(FileWrite(&f, "ABC", 3), 3);
  EXPECT_EQ(FileSetPosition(&f, 0, kFileBegin), 0);
  char got[11] = {};
  EXPECT_EQ(FileReadBytes(&f, got, 10), 10);
  EXPECT_STREQ(got, "--ABC-----");
  EXPECT_EQ(FileGetSize(&f), 10u);
  EXPECT_EQ(FileWrite(&f, "Z", 1), 1);  // appends at the end after the read
  EXPECT_TRUE(FileCloseHandle(&f));
  EXPECT_EQ(ReadHost("rw.bin"), "--ABC-----Z");
}

TEST_F(File, DelayedOpenAndOpenFailures) {
  WriteHost("late.bin", "data");
  fFile f(Kit("late.bin"), 0x201, nullptr, kBlock);
  EXPECT_TRUE(FileIsGood(&f));
  EXPECT_FALSE(FileIsOpen(&f));
  char buf[8];
  EXPECT_EQ(FileReadBytes(&f, buf, 4), -1);
  EXPECT_TRUE(FileOpenNow(&f));
  EXPECT_TRUE(FileOpenNow(&f));
  EXPECT_EQ(FileReadBytes(&f, buf, 8), 4);
  EXPECT_STREQ(FileGetPath(&f).CStr(), Kit("late.bin").CStr());

  for (const fString& bad : {Kit("missing.bin"), fString("D:\\x.bin")}) {
    fFile m(bad, 0x1, nullptr, kBlock);
    EXPECT_FALSE(FileIsGood(&m));
    EXPECT_FALSE(FileIsOpen(&m));
    EXPECT_EQ(m.m_buffer.capacity, 0u);  // nothing allocated
    EXPECT_EQ(FileReadBytes(&m, buf, 1), -1);
    EXPECT_FALSE(FileCloseHandle(&m));
  }
  fFile o(Kit("missing.bin"), 0x401, nullptr, kBlock);
  EXPECT_FALSE(FileIsGood(&o));
}

TEST_F(File, TemporaryFilesAndCodecs) {
  {
    fFile f(Kit("t"), 0x106, new ZlibCodec, kBlock);
    ASSERT_TRUE(FileIsGood(&f));
    EXPECT_EQ(f.m_codecs.Count(), 1u);
    EXPECT_NE(f.m_decodeWindow.capacity, 0u);
    EXPECT_EQ(FileWrite(&f, "x", 1), 1);
    EXPECT_TRUE(TemporaryPathListContains(f.m_openPath));
  }
  EXPECT_EQ(ReadHost("t.tmp"), "x");
  EXPECT_FALSE(fs::exists(Host("t")));
  fFile g(Kit("u.tmp"), 0x106, nullptr, kBlock);
  EXPECT_TRUE(fs::exists(Host("u.tmp")));  // no second ".tmp"
}

// Each ruling: the failure is injected and reported, never a success.
TEST_F(File, FullDiskFailsWritesAndTheClose) {
  {
    fFile f("C:\\dev\\full", 0x2, nullptr, kBlock);
    ASSERT_TRUE(FileIsGood(&f));
    EXPECT_EQ(FileWrite(&f, "abc", 3), 3);  // buffered so far
    EXPECT_FALSE(FileCloseHandle(&f));      // the flush fails
    EXPECT_FALSE(FileIsGood(&f));
    EXPECT_FALSE(FileIsOpen(&f));
  }
  {
    fFile f("C:\\dev\\full", 0x2, nullptr, kBlock);
    std::string big(kBlock * 2, 'x');
    EXPECT_EQ(FileWrite(&f, big.data(), big.size()), -1);
    EXPECT_FALSE(FileIsGood(&f));
    EXPECT_EQ(FileWrite(&f, "a", 1), -1);  // a failed file stays failed
    EXPECT_EQ(FileGetPosition(&f), 0u);
  }
  {
    fFile f("C:\\dev\\full", 0x2, nullptr, kBlock);
    EXPECT_EQ(FileWrite(&f, "abc", 3), 3);
    EXPECT_EQ(FileSetPosition(&f, 100, kFileBegin), 100);
    EXPECT_EQ(FileWrite(&f, "d", 1), -1);  // the flush of "abc" fails first
    EXPECT_FALSE(FileIsGood(&f));
  }
}

TEST_F(File, ShortDeviceWritesFailTheFile) {
  RecordingDevice* device = MountRecorder();
  device->shortWriteBy = 1;
  fFile f(Kit("s.bin"), 0x6, nullptr, kBlock);
  ASSERT_TRUE(FileIsGood(&f));
  EXPECT_EQ(FileWrite(&f, "abcdef", 6), 6);
  EXPECT_FALSE(FileFlushWriteBuffer(&f));
  EXPECT_FALSE(FileIsGood(&f));
  EXPECT_FALSE(FileCloseHandle(&f));

  fFile g(Kit("t.bin"), 0x6, nullptr, 0);  // no buffer: every write is direct
  EXPECT_EQ(FileWrite(&g, "abcdef", 6), -1);
  EXPECT_FALSE(FileIsGood(&g));
  EXPECT_EQ(FileGetPosition(&g), 0u);
}

TEST_F(File, AFailedSeekAnswersMinusOne) {
  WriteHost("s.bin", "0123456789");
  RecordingDevice* device = MountRecorder();
  fFile f(Kit("s.bin"), 0x1, nullptr, 0);  // unbuffered: seeks reach the device
  ASSERT_TRUE(FileIsGood(&f));
  EXPECT_EQ(FileSetPosition(&f, 3, kFileBegin), 3);
  EXPECT_EQ(FileSetPosition(&f, -5, kFileBegin), -1);  // the device refuses a negative position
  EXPECT_FALSE(FileIsGood(&f));
  EXPECT_EQ(FileGetPosition(&f), 3u);

  fFile g(Kit("s.bin"), 0x1, nullptr, kBlock);
  device->failSeeks = true;
  EXPECT_EQ(FileSetPosition(&g, 2, kFileBegin), -1);
  EXPECT_FALSE(FileIsGood(&g));
  char c;
  EXPECT_EQ(FileReadBytes(&g, &c, 1), -1);
}

TEST_F(File, FailedOrShortOverlappedReadsCountNothing) {
  std::string data = Bytes(3 * kBlock, 9);
  WriteHost("o.bin", data);
  {
    fFile f(Kit("o.bin"), 0x401, nullptr, kBlock);
    ASSERT_TRUE(FileIsGood(&f));
    fs::resize_file(Host("o.bin"), kBlock + kBlock / 2);  // shrinks under the open file
    std::string got(kBlock, 0);
    EXPECT_EQ(FileReadBytes(&f, got.data(), uint32_t(kBlock)), int64_t(kBlock));
    EXPECT_EQ(got, data.substr(0, kBlock));
    EXPECT_EQ(FileReadBytes(&f, got.data(), 100), -1);  // the prefetched block came short
    EXPECT_FALSE(FileIsGood(&f));
    EXPECT_EQ(FileGetPosition(&f), kBlock);
    EXPECT_FALSE(FileCloseHandle(&f));
  }
  WriteHost("o.bin", data);
  {
    fFile f(Kit("o.bin"), 0x401, nullptr, kBlock);
    fs::resize_file(Host("o.bin"), 0);
    char c;
    EXPECT_EQ(FileReadBytes(&f, &c, 1), -1);  // the first block cannot be read at all
    EXPECT_FALSE(FileIsGood(&f));
    EXPECT_EQ(FileGetPosition(&f), 0u);
  }
  WriteHost("o.bin", data);
  {
    fFile f(Kit("o.bin"), 0x1, nullptr, kBlock);  // plain buffered reads too
    fs::resize_file(Host("o.bin"), 100);
    char c[200];
    EXPECT_EQ(FileReadBytes(&f, c, 200), -1);
    EXPECT_FALSE(FileIsGood(&f));
  }
}
