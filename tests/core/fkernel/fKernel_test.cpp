#include "core/fkernel/fKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "JobTestSupport.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fThread.h"
#include "core/runtime/fWin32Utils.h"

namespace {

class Kernel : public ::testing::Test {
 protected:
  void Start(uint32_t processors, bool renderThread) {
    OverrideProcessorCount(processors);
    RenderThreadSwitch& renderSwitch = GetRenderThreadSwitch();
    renderSwitch = RenderThreadSwitch{};
    renderSwitch.renderThreadOn = renderThread;
    KernelModuleStart();
    kernel = fKernel::Get();
    ASSERT_NE(kernel, nullptr);
  }
  void EnterMainLoop() {
    kernel->BuildWorkSources();
    kernel->EnterMainLoop();
    ASSERT_EQ(kernel->State(), uint32_t(kKernelRunning));
  }
  void RunFrames(int count) {
    for (int i = 0; i < count; ++i) {
      kernel->BeginFrame(1000.0, 0.0);
      kernel->PollJobCounters();
      kernel->EndFrame(true);
      ASSERT_EQ(kernel->State(), uint32_t(kKernelRunning));
      EXPECT_EQ(kernel->FrameCell(), 2u);
    }
  }
  void TearDown() override {
    if (kernel) {
      if (kernel->State() >= kKernelRunning && kernel->State() <= kKernelFrameClosed) {
        kernel->StopKernel();
        EXPECT_EQ(kernel->State(), uint32_t(kKernelStopped));
      }
      KernelModuleStop();
    }
    EXPECT_EQ(fKernel::Get(), nullptr);
    EXPECT_EQ(JobSystem::Get(), nullptr);
    EXPECT_EQ(GetThreadRecord()->renderThread, 0);
    OverrideProcessorCount(0);
    GetRenderThreadSwitch() = RenderThreadSwitch{};
    if (GetAppWindow()) DestroyAppWindow();
  }
  fKernel* kernel = nullptr;
};

// Records where a command ran.
struct Where {
  std::atomic<int32_t> worker{-1};
  std::atomic<int> renderThread{-1};
  std::atomic<DWORD> thread{0};
  static void Note(void* self) {
    auto* where = static_cast<Where*>(self);
    where->worker = GetThreadRecord()->kernelWorkerIndex;
    where->renderThread = GetThreadRecord()->renderThread;
    where->thread = os::GetCurrentThreadId();
  }
};

TEST_F(Kernel, OneProcessorRunsEverySourceOnTheMainThread) {
  Start(1, true);  // one processor switches the separate render thread off
  EXPECT_EQ(kernel->WorkerCount(), 1u);
  EXPECT_EQ(kernel->RenderWorker(), 0);
  EXPECT_EQ(GetRenderThreadSwitch().renderThreadOn, 0);
  EXPECT_EQ(GetRenderThreadSwitch().unlocked, 0);  // frozen by construction
  EXPECT_EQ(GetThreadRecord()->renderThread, 1);
  EXPECT_NE(GetAppWindow(), nullptr);  // re-apply display: the kernel made the window
  EXPECT_EQ(kernel->State(), uint32_t(kKernelWorkersStarted));
  EnterMainLoop();
  ASSERT_EQ(kernel->Sources().Count(), 10u);  // all queues, eight queues, kernel commands
  EXPECT_STREQ(WorkSourceName(kernel->Sources()[0]->GetId()), "JobSystem WS ALL");
  EXPECT_STREQ(WorkSourceName(kernel->Sources()[8]->GetId()), "JobSystem WS 7");
  EXPECT_STREQ(WorkSourceName(kernel->Sources()[9]->GetId()), "Kernel Jobs");
  EXPECT_EQ(kernel->RenderJobs(), nullptr);

  RecordingDescriptor descriptor;
  JobList* list = JobList::Create(512, kJobMaskAllQueues, 0);
  for (int i = 0; i < 4; ++i) AddValue(list, &descriptor, i);
  Where where;
  volatile uint32_t done = 1;
  ASSERT_TRUE(kernel->KernelJobs()->Push(new KernelCommand(&Where::Note, &where), &done));
  RunFrames(3);
  EXPECT_EQ(kernel->FrameCount(), 3u);
  EXPECT_EQ(done, 2u);  // the main thread helped with the kernel's commands
  EXPECT_EQ(where.thread.load(), os::GetCurrentThreadId());
  list->WaitAll(0);
  EXPECT_EQ(descriptor.Runs(), 4);
  for (DWORD id : descriptor.Threads()) EXPECT_EQ(id, os::GetCurrentThreadId());
  JobList::Destroy(list, 0);

  Where direct;
  kernel->RunOnRenderThread(new KernelCommand(&Where::Note, &direct));
  EXPECT_EQ(direct.thread.load(), os::GetCurrentThreadId());
}

TEST_F(Kernel, FourProcessorsGiveThreeKernelThreadsThatRunJobs) {
  Start(4, false);
  ASSERT_EQ(kernel->WorkerCount(), 3u);
  EXPECT_STREQ(kernel->Worker(1)->m_thread->GetName(), "Worker 1");
  EXPECT_STREQ(kernel->Worker(2)->m_thread->GetName(), "Worker 2");
  EXPECT_EQ(kernel->Worker(3), nullptr);
  EXPECT_EQ(kernel->RenderWorker(), 0);
  EnterMainLoop();
  EXPECT_EQ(kernel->BoundThreads(), 3u);

  struct Workers : JobDescriptor {
    std::atomic<int> onWorkers{0}, elsewhere{0};
    void Run(void*) override {
      int32_t index = GetThreadRecord()->kernelWorkerIndex;
      (index == 1 || index == 2 ? onWorkers : elsewhere)++;
    }
  } descriptor;
  JobList* list = JobList::Create(4096, kJobMaskAllButMain, 0);  // the main thread never serves it
  for (int i = 0; i < 60; ++i) AddValue(list, &descriptor, i);
  RunFrames(2);
  list->WaitAll(0);
  EXPECT_EQ(descriptor.onWorkers.load(), 60);
  EXPECT_EQ(descriptor.elsewhere.load(), 0);
  JobList::Destroy(list, 0);

  // With workers, the kernel's commands go to them, not to the main thread.
  Where where;
  volatile uint32_t done = 1;
  ASSERT_TRUE(kernel->KernelJobs()->Push(new KernelCommand(&Where::Note, &where), &done));
  kernel->PostWork();
  while (__atomic_load_n(&done, __ATOMIC_ACQUIRE) == 1) RunFrames(1);
  EXPECT_GE(where.worker.load(), 1);
  RunFrames(2);
  EXPECT_EQ(KernelThreadName(where.worker.load()), std::string("Worker ") + std::to_string(where.worker.load()));
  EXPECT_STREQ(KernelThreadName(0), "Main");
  EXPECT_STREQ(KernelThreadName(12), "UNKNOWN THREAD");
}

TEST_F(Kernel, RunOnRenderThreadFromEveryThread) {
  Start(4, true);
  ASSERT_EQ(kernel->RenderWorker(), 2);  // "Worker 2" renders
  ASSERT_NE(kernel->RenderJobs(), nullptr);
  EnterMainLoop();
  EXPECT_STREQ(WorkSourceName(kernel->Sources()[10]->GetId()), "Render Jobs");
  EXPECT_EQ(GetThreadRecord()->renderThread, 0);

  Where fromMain;
  kernel->RunOnRenderThread(new KernelCommand(&Where::Note, &fromMain));
  EXPECT_EQ(fromMain.worker.load(), 2);
  EXPECT_EQ(fromMain.renderThread.load(), 1);

  Where fromOther;
  std::thread other([&] { kernel->RunOnRenderThread(new KernelCommand(&Where::Note, &fromOther)); });
  other.join();
  EXPECT_EQ(fromOther.worker.load(), 2);

  // A command sent from the render thread itself runs at once, inside the first.
  struct Nested {
    fKernel* kernel;
    Where inner;
    std::atomic<bool> innerBeforeReturn{false};
  } nested{kernel, {}, {}};
  kernel->RunOnRenderThread(new KernelCommand(
      [](void* self) {
        auto* n = static_cast<Nested*>(self);
        n->kernel->RunOnRenderThread(new KernelCommand(&Where::Note, &n->inner));
        n->innerBeforeReturn = n->inner.worker.load() == 2;
      },
      &nested));
  EXPECT_TRUE(nested.innerBeforeReturn.load());
  RunFrames(2);
}

TEST_F(Kernel, RequestingTheCurrentStateChangesNothing) {
  Start(2, false);
  EnterMainLoop();
  kernel->MainLoopSetState(kKernelRunning);
  EXPECT_EQ(kernel->State(), uint32_t(kKernelRunning));
  RunFrames(1);
}

bool FullScreen() { return true; }

using KernelDeathTest = Kernel;

TEST_F(KernelDeathTest, IllegalStateChangesEndWithTheirTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto started = [this](bool mainLoop) {
    ReportSetDisplay({&FullScreen, nullptr});
    Start(1, false);
    if (mainLoop) EnterMainLoop();
  };
  EXPECT_EXIT(
      {
        started(true);
        kernel->MainLoopSetState(kKernelFrameFinished);
      },
      testing::ExitedWithCode(kReportFatalExitCode), "Illegal state request to fKernel::MainLoopSetState");
  EXPECT_EXIT(
      {
        started(true);
        kernel->MainLoopSetState(12);
      },
      testing::ExitedWithCode(kReportFatalExitCode), "Unknown state kernel request");
  EXPECT_EXIT(
      {
        started(false);
        kernel->SetConstructionState(kKernelWorkersStarted);
      },
      testing::ExitedWithCode(kReportFatalExitCode), "Illegal kernel state change requested\\.");
  EXPECT_EXIT(
      {
        started(false);
        kernel->StopKernel();
      },
      testing::ExitedWithCode(kReportFatalExitCode), "Unexpected kernel state during shutdown");
}

TEST(WorkSourceRegistry, NamesAreMadeUnique) {
  JobSystemWorkSource alpha("Alpha", -1, 1), beta("Beta", -1, 1), unnamed("", -1, 1);
  struct Case {
    fWorkSource* source;
    const char* name;
    const char* registered;
  };
  const Case cases[] = {
      {&alpha, "Alpha", "Alpha"},       {&alpha, "Alpha", "Alpha 2"},           {&alpha, "Alpha", "Alpha 3"},
      {&beta, "", "Anon 0 Beta"},       {&unnamed, "", "Anon 1 Worksource"},    {nullptr, "Zed", "no worksource."},
  };
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int32_t id = WorkSourceRegister(cases[i].source, cases[i].name);
    EXPECT_EQ(id, int32_t(i));
    EXPECT_STREQ(WorkSourceName(id), cases[i].registered);
  }
  EXPECT_EQ(WorkSourceFind("Anon 1 Worksource"), 4);
  EXPECT_EQ(WorkSourceFind("Alpha 3"), 0);  // compares up to the entry's length
  EXPECT_EQ(WorkSourceFind("Gamma"), -1);
  EXPECT_EQ(beta.RegisterName(), 6);
  EXPECT_EQ(beta.RegisterName(), 6);  // registered once
  WorkSourceRegistryClear();
  EXPECT_EQ(WorkSourceName(0), nullptr);
}

}  // namespace
