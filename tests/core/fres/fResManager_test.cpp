// The resource manager: counted Lock/Unlock and the loader it runs on the
// outermost Unlock (due-key order, step results, waits, completions and
// unloads), folders, start and stop, and the overlay registry. The loader
// drives fake overlay data that log what they are asked to do.
#include "core/fres/fResManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/fres/fResNames.h"
#include "core/fres/fResType.h"

namespace {

std::vector<std::string> g_log;

class FakeData : public fResLoadTarget {
 public:
  explicit FakeData(const char* name, uint64_t due = kResNoDueKey) : m_name(name) { m_dueKey = due; }

  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  bool StartHeaderRead() override { return Start("header"); }
  bool StartDebugRead() override { return Start("debug"); }
  bool StartPartRead(fResLoadRequest* request) override { return Start("part" + std::to_string(request->part)); }
  int32_t RunStep() override {
    int32_t result = kResStepDone;
    if (!steps.empty()) {
      result = steps.front();
      steps.pop_front();
    }
    g_log.push_back(m_name + " step " + std::to_string(result));
    if (result == kResStepWait && waitFlag) __atomic_store_n(waitFlag, 1, __ATOMIC_RELEASE);
    return result;
  }
  void OnHeaderRead(fResLoaderState& loader) override {
    g_log.push_back(m_name + " header read");
    for (FakeData* child : children) loader.PushProcessing(child);
    children.clear();
  }
  void MarkRead() override { g_log.push_back(m_name + " read"); }
  bool ApplyLoadCountTransition(fResLoaderState& loader) override {
    g_log.push_back(m_name + " transition");
    if (!wantLoad || loaded) return false;
    loaded = true;
    loader.QueueRequest(fResLoaderState::NewRequest(this, kResPartStatic, "tag", m_dueKey, 0));
    return true;
  }
  void CompletePart(uint32_t part) override { g_log.push_back(m_name + " complete " + std::to_string(part)); }
  void UnlinkPartSymbols(uint32_t part) override { g_log.push_back(m_name + " unlink " + std::to_string(part)); }
  void UnloadPart(uint32_t part) override { g_log.push_back(m_name + " unload " + std::to_string(part)); }

  std::string m_name;
  int refs = 0;
  bool startOk = true;
  bool wantLoad = true;
  bool loaded = false;
  std::deque<int32_t> steps;
  std::vector<FakeData*> children;
  volatile uint8_t* waitFlag = nullptr;

 private:
  bool Start(const std::string& what) {
    g_log.push_back(m_name + " start " + what);
    return startOk;
  }
};

class fResManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    fResInitialise();
    loader = g_fResManager->m_loader;
  }
  void TearDown() override { fResShutdown(); }

  void Queue(FakeData& data, uint32_t part, uint64_t due) {
    loader->QueueRequest(fResLoaderState::NewRequest(&data, part, "", due, 0));
  }
  std::vector<std::string> Starts() const {
    std::vector<std::string> out;
    for (const std::string& line : g_log)
      if (line.find(" start ") != std::string::npos) out.push_back(line);
    return out;
  }

  fResLoaderState* loader = nullptr;
};

}  // namespace

TEST_F(fResManagerTest, OnlyTheOutermostUnlockRunsTheLoader) {
  FakeData data("a");
  g_fResManager->Lock();
  g_fResManager->Lock();
  loader->MarkDirty(&data);
  EXPECT_FALSE(g_fResManager->Unlock());
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(g_fResManager->m_nesting, 1);
  EXPECT_TRUE(g_fResManager->Unlock());
  EXPECT_EQ(g_log, (std::vector<std::string>{"a transition", "a start header", "a step 3", "a header read",
                                             "a read", "a complete 65534"}));
  EXPECT_EQ(g_fResManager->m_nesting, 0);
  EXPECT_EQ(data.refs, 0) << "the finished request dropped its reference";
  EXPECT_FALSE(loader->IsBusy());
}

TEST_F(fResManagerTest, UnlockWithoutLockDoesNothing) {
  int32_t entries = g_fResManager->m_lock->m_section.m_entryCount;
  EXPECT_FALSE(g_fResManager->Unlock());
  EXPECT_EQ(g_fResManager->m_lock->m_section.m_entryCount, entries);
  EXPECT_EQ(g_fResManager->m_nesting, 0);
}

TEST_F(fResManagerTest, RequestsStartBySmallestDueKeyThenQueueOrder) {
  FakeData late("late"), early("early"), tie1("tie1"), tie2("tie2"), zero("zero");
  g_fResManager->Lock();
  Queue(late, kResPartStatic, 0xFFFFFFFFFFFFFFFEull);
  Queue(early, kResPartStatic, 5);
  Queue(tie1, kResPartStatic, 7);
  Queue(tie2, kResPartStatic, 7);
  Queue(zero, kResPartStatic, 0);
  g_fResManager->Unlock();
  EXPECT_EQ(Starts(), (std::vector<std::string>{"zero start header", "early start header", "tie1 start header",
                                                "tie2 start header", "late start header"}));
}

TEST_F(fResManagerTest, DirtyListSortsByDueKeyAfterEqualKeys) {
  FakeData a("a", 9), b("b", 3), c("c", 9), d("d", 0xFFFFFFFFFFFFFFFEull), e("e", 3);
  for (FakeData* data : {&a, &b, &c, &d, &e}) {
    data->wantLoad = false;
    loader->MarkDirty(data);
  }
  loader->MarkDirty(&a);  // marking again moves it behind its equals
  std::vector<std::string> order;
  for (fResLink* l = loader->m_dirty.First(); l; l = fResList::Next(l))
    order.push_back(static_cast<FakeData*>(l->Owner<fResLoadTarget>())->m_name);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "e", "c", "a", "d"}));
  g_fResManager->Lock();
  g_fResManager->Unlock();
  EXPECT_TRUE(loader->m_dirty.IsEmpty());
}

TEST_F(fResManagerTest, StepResultsDecideTheRequestsFate) {
  struct Case {
    std::deque<int32_t> steps;
    bool startOk;
    bool finished;
  } cases[] = {
      {{kResStepGoOn, kResStepGoOn, kResStepDone}, true, true},
      {{kResStepFailed}, true, false},
      {{kResStepGoOn, kResStepFailed}, true, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    g_log.clear();
    FakeData data("d");
    data.steps = c.steps;
    data.startOk = c.startOk;
    g_fResManager->Lock();
    Queue(data, 3, 0);
    EXPECT_EQ(data.refs, 1);
    g_fResManager->Unlock();
    bool completed = !g_log.empty() && g_log.back() == "d complete 3";
    EXPECT_EQ(completed, c.finished) << c.steps.size() << " steps, start " << c.startOk;
    EXPECT_EQ(data.refs, 0);
    EXPECT_FALSE(loader->IsBusy());
    EXPECT_EQ(loader->m_current, nullptr);
  }
}

TEST_F(fResManagerTest, FlushWaitsForTheReadInFlight) {
  FakeData data("d");
  data.steps = {kResStepWait, kResStepDone};
  data.waitFlag = &loader->m_ioWait.inFlight;
  // Plays the I/O worker: completes the read once the loader issued it.
  std::thread worker([&] {
    while (!__atomic_load_n(&loader->m_ioWait.inFlight, __ATOMIC_ACQUIRE)) std::this_thread::yield();
    __atomic_store_n(&loader->m_ioWait.inFlight, 0, __ATOMIC_RELEASE);
  });
  g_fResManager->Lock();
  Queue(data, 2, 0);
  g_fResManager->Unlock();
  worker.join();
  EXPECT_EQ(g_log, (std::vector<std::string>{"d start part2", "d step 2", "d step 3", "d complete 2"}));
}

TEST_F(fResManagerTest, ChildHeaderReadsJoinTheParentsBatch) {
  FakeData parent("p"), child1("c1"), child2("c2");
  parent.children = {&child1, &child2};
  g_fResManager->Lock();
  Queue(parent, kResPartStatic, 0);
  g_fResManager->Unlock();
  EXPECT_EQ(g_log, (std::vector<std::string>{"p start header", "p step 3", "p header read", "c2 start header",
                                             "c2 step 3", "c2 header read", "c1 start header", "c1 step 3",
                                             "c1 header read", "p read", "p complete 65534"}));
}

TEST_F(fResManagerTest, UnloadsAndPartUnloadsAndDeferredParts) {
  FakeData data("d");
  g_fResManager->Lock();
  loader->QueuePartUnload(fResLoaderState::NewRequest(&data, 4, "", 0, 0));
  loader->DeferRequest(fResLoaderState::NewRequest(&data, 6, "", 0, 0));
  loader->QueueUnload(fResLoaderState::NewRequest(&data, kResPartDebug, "", 0, 0));
  EXPECT_TRUE(loader->m_unloadsPending);
  EXPECT_EQ(data.refs, 3);
  g_fResManager->Unlock();
  // Each round runs one tick, then the unload list.
  EXPECT_EQ(g_log, (std::vector<std::string>{"d start part6", "d step 3", "d unload 65533", "d complete 6",
                                             "d unlink 4", "d unload 4"}));
  EXPECT_EQ(data.refs, 0);
  EXPECT_FALSE(loader->IsBusy());
}

TEST_F(fResManagerTest, FoldersGetATrailingBackslash) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"_Win32", "_Win32\\"}, {"_Win32\\", "_Win32\\"}, {"data/", "data/"}, {"", ""}};
  for (const Case& c : cases) {
    g_fResManager->SetRootFolder(c.given);
    g_fResManager->SetAuxFolder(c.given);
    g_fResManager->SetDebugFolder(c.given);
    EXPECT_STREQ(g_fResManager->m_rootFolder.CStr(), c.stored);
    EXPECT_STREQ(g_fResManager->m_auxFolder.CStr(), c.stored);
    EXPECT_STREQ(g_fResManager->m_debugFolder.CStr(), c.stored);
  }
  g_fResManager->SetRootFolder("C:\\game\\_Win32");
  g_fResManager->SetAuxFolder("\\aux");
  g_fResManager->SetDebugFolder("dbg\\");
  EXPECT_STREQ(g_fResManager->AuxFolderPath().CStr(), "C:\\game\\_Win32\\aux\\");
  EXPECT_STREQ(g_fResManager->DebugFolderPath().CStr(), "C:\\game\\_Win32\\dbg\\");
}

TEST(fResManagerLifetime, SecondInitialiseKeepsManagerAndShutdownTwiceIsHarmless) {
  ASSERT_EQ(g_fResManager, nullptr);
  fResShutdown();  // without a manager: nothing
  fResInitialise();
  fResManager* manager = g_fResManager;
  manager->SetRootFolder("_Win32");
  fResInitialise();
  EXPECT_EQ(g_fResManager, manager);
  EXPECT_STREQ(g_fResManager->m_rootFolder.CStr(), "_Win32\\");
  ASSERT_NE(g_fResSharedBlocks, nullptr);
  EXPECT_EQ(g_fResSharedBlocks->BucketCount(), NextPrime(16));
  fResShutdown();
  EXPECT_EQ(g_fResManager, nullptr);
  EXPECT_EQ(g_fResSharedBlocks, nullptr);
  fResShutdown();
  EXPECT_EQ(g_fResManager, nullptr);
}

TEST(fResManagerLifetime, LockIsExclusiveAcrossThreads) {
  fResInitialise();
  g_fResManager->Lock();
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = g_fResManager->TryLock(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(g_fResManager->TryLock()) << "the holder may enter again";
  g_fResManager->Leave();
  g_fResManager->Unlock();
  fResShutdown();
}

namespace {
struct FakeOverlay : fResRegisteredOverlay {
  FakeOverlay(const char* n, fResSymbolSource* o) : name(n), owner(o) { fResOverlayRegistry::Add(name, this, owner); }
  ~FakeOverlay() override { fResOverlayRegistry::Remove(name, this); }
  void ForgetType(fResType* type) override { forgotten.push_back(type); }
  void ReleaseForShutdown() override {
    g_log.push_back(std::string("release ") + name.CStr());
    if (refs > 0 && --refs == 0) delete this;
  }
  fString name;
  int refs = 1;  // 0: uncounted, never deleted by a release
  fResSymbolSource* owner;
  std::vector<fResType*> forgotten;
};
}  // namespace

TEST(fResOverlayRegistry, ListsOverlaysByNameAndOwner) {
  g_log.clear();
  fResInitialise();
  auto* ownerA = reinterpret_cast<fResSymbolSource*>(0x100);
  auto* ownerB = reinterpret_cast<fResSymbolSource*>(0x200);
  FakeOverlay* townA = new FakeOverlay("town", ownerA);
  FakeOverlay* townB = new FakeOverlay("town", ownerB);
  FakeOverlay* city = new FakeOverlay("city", ownerA);
  EXPECT_EQ(fResOverlayRegistry::Count(), 3u);
  EXPECT_EQ(fResOverlayRegistry::Find("town", ownerB), townB);
  EXPECT_EQ(fResOverlayRegistry::Find("town", nullptr), townA);
  EXPECT_EQ(fResOverlayRegistry::Find("town", reinterpret_cast<fResSymbolSource*>(0x300)), nullptr);
  EXPECT_EQ(fResOverlayRegistry::First(), city);

  {
    fResType type("TEST", "Gone", 1, "gone");
    (void)type;
  }
  EXPECT_EQ(townA->forgotten.size(), 1u);
  EXPECT_EQ(townB->forgotten.size(), 1u);
  EXPECT_EQ(city->forgotten.size(), 1u);

  // Shutdown releases every overlay in name order, whoever still holds it;
  // one that never goes is forgotten in the end.
  townA->refs = 2;
  FakeOverlay uncounted("zoo", ownerA);
  uncounted.refs = 0;
  fResShutdown();
  EXPECT_EQ(std::vector<std::string>(g_log.begin(), g_log.begin() + 4),
            (std::vector<std::string>{"release city", "release town", "release town", "release town"}));
  EXPECT_EQ(g_log.size(), 4u + 0x10000u);
  EXPECT_EQ(g_log.back(), "release zoo");
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}
