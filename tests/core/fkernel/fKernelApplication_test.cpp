// The application base starts the kernel, or the job system with or without
// extra job threads, and stops them again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "JobTestSupport.h"
#include "core/fkernel/fKernel.h"
#include "core/runtime/fApplication.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fWin32Utils.h"

namespace {

// Each frame adds jobs to a list and waits for them; records what the kernel
// looked like while the frames ran.
class KernelApp : public fApplication {
 public:
  KernelApp() : fApplication("Quendrick", false, true, nullptr) {}

  void Update(float) override {
    fKernel* kernel = fKernel::Get();
    if (!kernel) return;
    workers = kernel->WorkerCount();
    // The frame opens at the next tick after BeginFrame, which a worker may be running.
    if (kernel->State() != kKernelRunning && kernel->State() != kKernelFrame) ++oddStates;
    if (!list) list = JobList::Create(1024, kJobMaskAllQueues, 0);
    for (int i = 0; i < 3; ++i) AddValue(list, &descriptor, frames * 10 + i);
    list->WaitAll(0);
  }
  void FrameEnd() override {
    if (++frames >= 3) m_running = 0;
    framesCounted = fKernel::Get() ? fKernel::Get()->FrameCount() : 0;
  }
  void Shutdown() override {
    JobList::Destroy(list, 0);
    list = nullptr;
    fApplication::Shutdown();
  }

  RecordingDescriptor descriptor;
  JobList* list = nullptr;
  int frames = 0;
  uint32_t workers = 0;
  uint64_t framesCounted = 0;
  int oddStates = 0;
};

class KernelApplication : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kappXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(getcwd(oldDir, sizeof oldDir), oldDir);
    ASSERT_EQ(chdir(tmpl), 0);
    std::ofstream(dir + "/config.xml") << "<config><display width=\"160\" height=\"120\"/></config>";
    GetRenderThreadSwitch() = RenderThreadSwitch{};
    OverrideProcessorCount(GetParam());
  }
  void TearDown() override {
    OverrideProcessorCount(0);
    GetRenderThreadSwitch() = RenderThreadSwitch{};
    ASSERT_EQ(chdir(oldDir), 0);
    std::remove((dir + "/config.xml").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  char oldDir[4096];
};

TEST_P(KernelApplication, RunsFramesThroughTheKernel) {
  KernelApp app;
  app.Run();
  EXPECT_EQ(app.frames, 3);
  EXPECT_EQ(app.workers, GetParam() == 1 ? 1u : 3u);  // 4 processors: main and two workers
  EXPECT_EQ(app.oddStates, 0);
  EXPECT_EQ(app.framesCounted, 3u);
  EXPECT_EQ(app.descriptor.Runs(), 9);
  EXPECT_EQ(fKernel::Get(), nullptr);
  EXPECT_EQ(JobSystem::Get(), nullptr);
  EXPECT_EQ(KernelModule().count, 0);
  EXPECT_EQ(GetAppWindow(), nullptr);
}

// The job-threads option adds one job thread per processor beyond the first.
class JobThreadApp : public fApplication {
 public:
  JobThreadApp() : fApplication("Quendrick", true, false, nullptr) {}
  void Update(float) override {
    for (uint32_t i = 0; i < kJobQueueCount; ++i) bound += JobSystem::Get()->Queue(i)->Claim() == 2 ? 1 : 0;
    kernelSeen = fKernel::Get() != nullptr;
    if (bound > 1) {
      RecordingDescriptor descriptor;
      JobList* list = JobList::Create(256, kJobMaskAllButMain, 0);  // only the job threads serve it
      AddValue(list, &descriptor, 1);
      list->WaitAll(0);
      ranElsewhere = descriptor.Threads().at(0) != os::GetCurrentThreadId();
      JobList::Destroy(list, 0);
    }
    m_running = 0;
  }
  int bound = 0;
  bool kernelSeen = true, ranElsewhere = false;
};

TEST_P(KernelApplication, JobThreadsOptionStartsAThreadPerExtraProcessor) {
  JobThreadApp app;
  app.Run();
  EXPECT_EQ(app.bound, int(GetParam()));  // the main thread and processors - 1 job threads
  EXPECT_FALSE(app.kernelSeen);
  if (GetParam() > 1) {
    EXPECT_TRUE(app.ranElsewhere);
  }
  EXPECT_EQ(JobSystem::Get(), nullptr);
  EXPECT_EQ(JobSystemModule().count, 0);
}

INSTANTIATE_TEST_SUITE_P(Processors, KernelApplication, ::testing::Values(1u, 4u));

}  // namespace
