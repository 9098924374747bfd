// Thread stand-in: suspended creation, exit codes and waits, names in /proc,
// priority values, the affinity a new thread starts with, and the float mode.
#include "platform/os/osThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

std::string ProcName(DWORD tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Probe {
  std::atomic<int> runs{0};
  std::atomic<DWORD> tid{0};
  std::atomic<uint32_t> mask{0};
  HANDLE release = nullptr;
};

DWORD ProbeBody(void* p) {
  auto* probe = static_cast<Probe*>(p);
  probe->tid = os::GetCurrentThreadId();
  probe->mask = os::GetCurrentThreadAffinityMask();
  probe->runs++;
  if (probe->release) os::WaitForSingleObject(probe->release, os::INFINITE);
  return 77;
}

TEST(OsThread, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode) {
  Probe probe;
  DWORD tid = 0;
  HANDLE thread = os::CreateThread(0, &ProbeBody, &probe, true, &tid);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_EQ(os::WaitForSingleObject(thread, 20), os::WAIT_TIMEOUT);
  EXPECT_EQ(probe.runs, 0);
  DWORD code = 0;
  ASSERT_TRUE(os::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, os::STILL_ACTIVE);

  EXPECT_EQ(os::ResumeThread(thread), 1u);
  EXPECT_EQ(os::WaitForSingleObject(thread, os::INFINITE), os::WAIT_OBJECT_0);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.tid, tid);
  ASSERT_TRUE(os::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(os::ResumeThread(thread), 0u);
  EXPECT_TRUE(os::CloseHandle(thread));
}

TEST(OsThread, ClosingANeverResumedThreadNeverRunsIt) {
  Probe probe;
  HANDLE thread = os::CreateThread(0, &ProbeBody, &probe, true, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(os::CloseHandle(thread));
  EXPECT_EQ(probe.runs, 0);
}

TEST(OsThread, NamesAreVisibleInProc) {
  Probe probe;
  probe.release = os::CreateEvent(true, false);
  DWORD tid = 0;
  HANDLE thread = os::CreateThread(0, &ProbeBody, &probe, false, &tid);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(os::SetThreadName(tid, "fHTTP curl pump 3"));
  EXPECT_EQ(ProcName(tid), "fHTTP curl pump");  // the kernel keeps 15 characters
  char name[32];
  ASSERT_TRUE(os::GetThreadName(tid, name, sizeof name));
  EXPECT_STREQ(name, "fHTTP curl pump");

  std::string before = ProcName(os::GetCurrentThreadId());
  EXPECT_TRUE(os::SetThreadName(0xFFFFFFFFu, "osThreadTest"));
  EXPECT_EQ(ProcName(os::GetCurrentThreadId()), "osThreadTest");
  os::SetThreadName(0xFFFFFFFFu, before.c_str());

  os::SetEvent(probe.release);
  os::WaitForSingleObject(thread, os::INFINITE);
  os::CloseHandle(thread);
  os::CloseHandle(probe.release);
}

TEST(OsThread, PriorityAcceptsOnlyWindowsValues) {
  Probe probe;
  HANDLE thread = os::CreateThread(0, &ProbeBody, &probe, true, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(os::GetThreadPriority(thread), os::THREAD_PRIORITY_NORMAL);
  for (int refused : {7, 14, 16, -8, -14, -16}) {
    EXPECT_FALSE(os::SetThreadPriority(thread, refused)) << refused;
    EXPECT_EQ(os::GetThreadPriority(thread), os::THREAD_PRIORITY_NORMAL) << refused;
  }
  // What Windows takes in the real-time class only, and the levels of every class.
  for (int accepted : {-7, -3, 3, 6, os::THREAD_PRIORITY_IDLE, os::THREAD_PRIORITY_LOWEST}) {
    EXPECT_TRUE(os::SetThreadPriority(thread, accepted)) << accepted;
    EXPECT_EQ(os::GetThreadPriority(thread), accepted) << accepted;
  }
  EXPECT_TRUE(os::SetThreadPriority(thread, os::THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(os::GetThreadPriority(thread), os::THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(os::SetThreadPriority(nullptr, 0));
  EXPECT_EQ(os::GetThreadPriority(nullptr), os::THREAD_PRIORITY_ERROR_RETURN);
  os::ResumeThread(thread);
  os::WaitForSingleObject(thread, os::INFINITE);
  os::CloseHandle(thread);
}

TEST(OsThread, NewThreadStartsWithTheProcessMaskNotItsCreators) {
  const uint32_t processMask = os::GetCurrentThreadAffinityMask();
  uint32_t lowest = processMask & (~processMask + 1);
  ASSERT_NE(os::SetCurrentThreadAffinityMask(lowest), 0u);
  EXPECT_EQ(os::GetCurrentThreadAffinityMask(), lowest);
  EXPECT_EQ(os::SetCurrentThreadAffinityMask(0), 0u);  // no processor: refused

  Probe probe;
  HANDLE thread = os::CreateThread(0, &ProbeBody, &probe, false, nullptr);
  ASSERT_NE(thread, nullptr);
  os::WaitForSingleObject(thread, os::INFINITE);
  os::CloseHandle(thread);
  EXPECT_EQ(probe.mask, processMask);
  os::SetCurrentThreadAffinityMask(processMask);
}

DWORD FloatBody(void* p) {
  os::SetKitFloatMode();
  auto* out = static_cast<uint32_t*>(p);
  uint16_t x87;
  os::GetFloatControl(&out[0], &x87);
  out[1] = x87;
  return 0;
}

TEST(OsThread, KitFloatModeFlushesDenormalsAndSets24BitPrecision) {
  uint32_t out[2] = {};
  HANDLE thread = os::CreateThread(0, &FloatBody, out, false, nullptr);
  ASSERT_NE(thread, nullptr);
  os::WaitForSingleObject(thread, os::INFINITE);
  os::CloseHandle(thread);
  EXPECT_EQ(out[0] & 0x8040u, 0x8040u);  // flush to zero, denormals are zero
  EXPECT_EQ(out[1] & 0x0300u, 0u);       // precision control: 24 bits
}

}  // namespace
