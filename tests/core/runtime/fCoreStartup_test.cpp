#include "core/runtime/fCoreStartup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "platform/os/osThread.h"

namespace {

// An exit-time destructor of the program: the heap must still be there.
struct ExitTimeOwner {
  void* block = MemAlloc(64);
  ~ExitTimeOwner() {
    if (!GetMemoryManager() || GetMemoryManager()->FindHeap(block) == nullptr) abort();
    MemFree(block);
  }
};
ExitTimeOwner g_owner;

TEST(CoreStartup, RanBeforeStaticConstructorsAndOnlyOnce) {
  fMemoryManager* mm = GetMemoryManager();
  ASSERT_NE(mm, nullptr);
  fHeap* main = mm->DefaultHeap();
  EXPECT_EQ(mm->FindHeap(g_owner.block), main);
  CoreStartup();  // a second call finds it done
  EXPECT_EQ(GetMemoryManager()->DefaultHeap(), main);
  // Nested module starts keep the core until the last stop.
  CoreModuleStart();
  CoreModuleStop();
  EXPECT_EQ(GetMemoryManager(), mm);
  EXPECT_FALSE(CoreReleased());
}

void AtExitUsesTheHeap() {
  void* p = MemAlloc(100);
  fprintf(stderr, "at exit: heap %s\n", p && GetMemoryManager() ? "alive" : "gone");
  MemFree(p);
}

TEST(CoreStartupDeathTest, ExitTimeCodeRunsBeforeTheHeapIsTornDown) {
  EXPECT_EXIT(
      {
        atexit(AtExitUsesTheHeap);
        exit(0);
      },
      testing::ExitedWithCode(0), "at exit: heap alive");
}

TEST(CoreStartupDeathTest, AfterReleaseAllocationGivesNullAndFreesAreIgnored) {
  EXPECT_EXIT(
      {
        void* before = MemAlloc(32);
        CoreRelease();
        void* after = MemAlloc(32);
        MemFree(before);  // the heap is gone: ignored
        int* late = new int(3);  // library exit code still gets memory
        fprintf(stderr, "released %d after %p late %d\n", int(CoreReleased()), after, *late);
        delete late;
        _exit(GetMemoryManager() == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "released 1 after \\(nil\\) late 3");
}

// The main thread computes as kit threads do: denormal results flushed to
// zero, denormal inputs read as zero, 24-bit x87 precision.
TEST(CoreStartup, MainThreadRunsWithTheKitFloatMode) {
  uint32_t mxcsr = 0;
  uint16_t x87 = 0;
  os::GetFloatControl(&mxcsr, &x87);
  EXPECT_EQ(mxcsr & 0x8040u, 0x8040u);
  EXPECT_EQ(x87 & 0x0300u, 0u);
  volatile float smallest = 1.17549435e-38f;  // the smallest normal float
  volatile float half = 0.5f;
  EXPECT_EQ(smallest * half, 0.0f);  // would be a denormal
}

// Runs after every handler registered with atexit, CoreRelease among them:
// the program's own destructors come after them at exit.
bool g_probeAfterRelease = false;
__attribute__((destructor)) void ProbeAfterRelease() {
  if (!g_probeAfterRelease) return;
  fprintf(stderr, "after the release: core %s, reports %s\n", CoreReleased() ? "released" : "kept",
          ReportIsAvailable() ? "open" : "closed");
}

TEST(CoreStartupDeathTest, ReportsAreClosedWhenTheHeapsAreReleased) {
  EXPECT_EXIT(
      {
        g_probeAfterRelease = true;
        exit(0);
      },
      testing::ExitedWithCode(0), "after the release: core released, reports closed");
}

}  // namespace
