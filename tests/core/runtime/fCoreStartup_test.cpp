#include "core/runtime/fCoreStartup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"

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

}  // namespace
