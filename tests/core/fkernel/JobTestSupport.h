// Descriptors and a job-system fixture shared by the job-system, job-list and
// kernel tests.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"
#include "platform/os/osSync.h"

// Records the int payload of every job, the thread that ran it and whether the
// payload pointer was null.
class RecordingDescriptor : public JobDescriptor {
 public:
  RecordingDescriptor() : JobDescriptor("Recording") {}
  void Run(void* payload) override { Note(payload, false); }
  void RunInPlace(void* payload) override { Note(payload, true); }

  std::vector<int> Values() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_values;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_threads;
  }
  int Runs() { return m_runs.load(); }
  int InPlaceRuns() { return m_inPlace.load(); }
  int NullPayloads() { return m_nulls.load(); }

 private:
  void Note(void* payload, bool inPlace) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_values.push_back(payload ? *static_cast<int*>(payload) : -1);
    m_threads.push_back(os::GetCurrentThreadId());
    if (!payload) ++m_nulls;
    if (inPlace) ++m_inPlace;
    ++m_runs;
  }
  std::mutex m_mutex;
  std::vector<int> m_values;
  std::vector<DWORD> m_threads;
  std::atomic<int> m_runs{0}, m_inPlace{0}, m_nulls{0};
};

// Adds and commits one job carrying value.
inline void AddValue(JobList* list, JobDescriptor* descriptor, int value) {
  void* payload = list->AddJob(descriptor, sizeof(int), 0);
  ASSERT_NE(payload, nullptr);
  *static_cast<int*>(payload) = value;
  list->Commit();
}

// Starts the job system on the test's main thread (bound to queue 0).
class JobSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (processors) OverrideProcessorCount(processors);
    JobSystemModuleStart();
    ASSERT_NE(JobSystem::Get(), nullptr);
    queue = JobSystem::CallerQueue();
    ASSERT_NE(queue, nullptr);
  }
  void TearDown() override {
    JobSystemModuleStop();
    OverrideProcessorCount(0);
    EXPECT_EQ(JobSystem::Get(), nullptr);
    EXPECT_EQ(JobSystem::CallerQueue(), nullptr);
  }
  bool Step() { return queue->RunOne(JobSystem::Get()->Counters()); }

  uint32_t processors = 0;
  JobQueue* queue = nullptr;
};
