// Resource handles: binding through the rebind pass of the outermost
// Unlock, record rings with observed handles first, observers told in
// order, and the name hash that ignores case and the extension.
#include "core/fres/fResHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fres/fResManager.h"
#include "fres_fixture.h"

static uintptr_t FakeData(int n) { return 0x10000 + uintptr_t(n) * 16; }

static std::vector<fResHandle*> Ring(fResSymbolRecord* record) {
  std::vector<fResHandle*> out;
  if (fResHandle* first = record->handles) {
    fResHandle* h = first;
    do {
      out.push_back(h);
      h = h->RingNext();
    } while (h != first && out.size() < 100);
  }
  return out;
}

class fResHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { fResInitialise(); }
  void TearDown() override { fResShutdown(); }

  // A load or unload announced between Lock and the outermost Unlock.
  template <typename F>
  void Change(F&& f) {
    g_fResManager->Lock();
    f();
    EXPECT_TRUE(g_fResManager->Unlock());
  }
};

TEST(fResNameHash, IgnoresCaseAndExtension) {
  EXPECT_EQ(fResNameHash("Ball:tex"), fResNameHash("ball:TEX"));
  EXPECT_EQ(fResNameHash("ball:tex"), 0x7C9477A0u);
  EXPECT_EQ(fResNameHash("ball:anything"), 0x7C9477A0u);
  EXPECT_EQ(fResNameHash("a:b:tex"), fResNameHash("a:b:other"));
  EXPECT_NE(fResNameHash("a:b:tex"), fResNameHash("a:tex"));
  EXPECT_EQ(fResNameHash("ball"), 0u);
  EXPECT_EQ(fResNameHash(":tex"), 5381u);
  EXPECT_EQ(fResNameHash(""), 0u);
}

TEST_F(fResHandleTest, BindsAfterLoadAndUnbindsOnUnloadTellingObserversInOrder) {
  TestSymbolSource source;
  fResHandle handle("Ball:TEX", &source);
  EXPECT_FALSE(handle.IsLoaded());
  EXPECT_EQ(handle.Record(), &fResNullResource);
  EXPECT_EQ(handle.Data(), nullptr);

  std::vector<int> log;
  LoggingObserver first(1, &log), second(2, &log);
  handle.AttachObserver(&first);
  handle.AttachObserver(&second);

  fResSymbolRecord* record = nullptr;
  Change([&] {
    record = source.Define("ball", "tex", FakeData(1));
    source.Publish();
    EXPECT_FALSE(handle.IsLoaded()) << "nothing moves before the outermost Unlock";
  });
  EXPECT_TRUE(handle.IsLoaded());
  EXPECT_EQ(handle.Record(), record);
  EXPECT_EQ(handle.Data(), reinterpret_cast<void*>(FakeData(1)));
  EXPECT_EQ(log, (std::vector<int>{1, 2}));

  Change([&] {
    source.HideAll();
    source.Publish();
  });
  EXPECT_FALSE(handle.IsLoaded());
  EXPECT_EQ(handle.Record(), &fResNullResource);
  EXPECT_EQ(record->handles, nullptr);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(fResHandleTest, LoadedMeansAnAlignedAddressAboveThree) {
  TestSymbolSource source;
  struct Case {
    uintptr_t data;
    bool loaded;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, true}, {FakeData(2) | 1, false},
               {FakeData(2) | 2, false}, {FakeData(2), true}};
  for (const Case& c : cases) {
    source.Define("ball", "tex", c.data);
    fResHandle handle("ball:tex", &source);
    EXPECT_EQ(handle.IsLoaded(), c.loaded) << c.data;
  }
}

TEST_F(fResHandleTest, SameNameHandlesShareOneRing) {
  TestSymbolSource source;
  fResSymbolRecord* record = source.Define("ball", "tex", FakeData(1));
  fResHandle* a = new fResHandle("ball:tex", &source);
  fResHandle b("BALL:tex", &source);
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{a, &b}));
  delete a;
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&b}));
  EXPECT_TRUE(b.IsLoaded());
  EXPECT_EQ(source.Handles().Count(), 1u);
}

TEST_F(fResHandleTest, ObservedHandlesLeadTheRing) {
  TestSymbolSource source;
  fResSymbolRecord* record = source.Define("ball", "tex", FakeData(1));
  fResHandle h1("ball:tex", &source), h2("ball:tex", &source), h3("ball:tex", &source);
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&h1, &h2, &h3}));

  std::vector<int> log;
  LoggingObserver o(1, &log), p(2, &log);
  h3.AttachObserver(&o);
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&h3, &h1, &h2}));
  h3.AttachObserver(&p);  // a second observer moves nothing
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&h3, &h1, &h2}));
  h3.DetachObserver(&o);
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&h3, &h1, &h2}));
  h3.DetachObserver(&p);
  EXPECT_EQ(Ring(record), (std::vector<fResHandle*>{&h1, &h2, &h3}));

  // An observer moved to another handle leaves the first one unobserved.
  h1.AttachObserver(&o);
  h2.AttachObserver(&o);
  EXPECT_EQ(o.Subject(), &h2);
  EXPECT_FALSE(h1.HasObservers());
  EXPECT_EQ(Ring(record).front(), &h2);
  EXPECT_EQ(Ring(record).back(), &h1);
  h2.DetachObserver(&p);  // not attached there: nothing happens
  EXPECT_EQ(o.Subject(), &h2);
}

TEST_F(fResHandleTest, AssignCopiesBindingAndNotifies) {
  TestSymbolSource source, other;
  fResSymbolRecord* record = source.Define("ball", "tex", FakeData(1));
  fResHandle bound("ball:tex", &source);
  fResHandle target("cube:tex", &other);
  std::vector<int> log;
  LoggingObserver o(7, &log);
  target.AttachObserver(&o);

  target = bound;
  EXPECT_EQ(target.Record(), record);
  EXPECT_EQ(target.Source(), &source);
  EXPECT_STREQ(target.Name().CStr(), "ball:tex");
  EXPECT_EQ(other.Handles().Count(), 0u);
  EXPECT_EQ(log, (std::vector<int>{7}));

  fResHandle& same = target;
  target = same;  // self-assignment keeps its binding, still tells its observers
  EXPECT_EQ(target.Record(), record);
  EXPECT_EQ(log, (std::vector<int>{7, 7}));
  EXPECT_EQ(Ring(record).size(), 2u);

  fResHandle copy(bound);
  EXPECT_EQ(copy.Record(), record);
  EXPECT_EQ(source.Handles().Count(), 3u);

  fResHandle empty;
  EXPECT_EQ(empty.Record(), &fResNullResource);
  empty = bound;
  EXPECT_EQ(empty.Record(), record);
  empty = fResHandle();
  EXPECT_EQ(empty.Record(), &fResNullResource);
  EXPECT_EQ(empty.Source(), nullptr);
  EXPECT_EQ(Ring(record).size(), 3u);
}

TEST_F(fResHandleTest, DestroyingHandleOrObserverUnlinksBoth) {
  TestSymbolSource source;
  fResSymbolRecord* record = source.Define("ball", "tex", FakeData(1));
  std::vector<int> log;
  LoggingObserver* o = new LoggingObserver(1, &log);
  LoggingObserver kept(2, &log);
  fResHandle* handle = new fResHandle("ball:tex", &source);
  handle->AttachObserver(o);
  delete o;
  EXPECT_FALSE(handle->HasObservers());
  handle->AttachObserver(&kept);
  delete handle;
  EXPECT_EQ(log, (std::vector<int>{2})) << "destruction tells the observers";
  EXPECT_EQ(kept.Subject(), nullptr);
  EXPECT_EQ(record->handles, nullptr);
  EXPECT_TRUE(source.Handles().IsEmpty());
}

TEST_F(fResHandleTest, SourceQueuedTwiceIsProcessedOnce) {
  TestSymbolSource source;
  fResHandle handle("ball:tex", &source);
  std::vector<int> log;
  LoggingObserver o(1, &log);
  handle.AttachObserver(&o);
  source.finds = 0;
  Change([&] {
    source.Define("ball", "tex", FakeData(1));
    source.Publish();
    source.Publish();
  });
  EXPECT_EQ(source.finds, 1);
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST_F(fResHandleTest, ObserverMayMoveOrDestroyHandlesDuringThePass) {
  TestSymbolSource source, elsewhere;
  fResHandle away("cube:tex", &elsewhere);
  fResHandle* first = new fResHandle("ball:tex", &source);
  fResHandle* doomed = new fResHandle("ball:tex", &source);
  fResHandle last("ball:tex", &source);

  // Told first, it moves its own handle to another source and destroys the
  // next one; the pass must still reach the last handle.
  struct Mover : fResObserver {
    fResHandle* own;
    fResHandle* target;
    fResHandle** victim;
    void OnSubjectChanged() override {
      if (!*victim) return;  // the assignment below tells this observer again
      fResHandle* gone = *victim;
      *victim = nullptr;
      *own = *target;
      delete gone;
    }
  } mover;
  mover.own = first;
  mover.target = &away;
  mover.victim = &doomed;
  first->AttachObserver(&mover);

  fResSymbolRecord* record = nullptr;
  Change([&] {
    record = source.Define("ball", "tex", FakeData(1));
    source.Publish();
  });
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(first->Source(), &elsewhere);
  EXPECT_EQ(last.Record(), record);
  EXPECT_EQ(source.Handles().Count(), 1u);
  delete first;
}

TEST_F(fResHandleTest, DestroyedSourceUnbindsItsHandles) {
  TestSymbolSource* source = new TestSymbolSource;
  source->Define("ball", "tex", FakeData(1));
  fResHandle handle("ball:tex", source);
  std::vector<int> log;
  LoggingObserver o(1, &log);
  handle.AttachObserver(&o);
  ASSERT_TRUE(handle.IsLoaded());
  source->Release();
  EXPECT_EQ(handle.Source(), nullptr);
  EXPECT_EQ(handle.Record(), &fResNullResource);
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST_F(fResHandleTest, NamesWithoutColonAndLongNames) {
  TestSymbolSource source;
  source.Define("ball", "tex", FakeData(1));
  fResHandle bare("ball", &source);
  EXPECT_EQ(bare.NameHash(), 0u);
  EXPECT_FALSE(bare.IsLoaded());

  // A name far longer than any stack scratch is still looked up whole.
  std::string longName(5000, 'q');
  source.Define(longName.c_str(), "tex", FakeData(2));
  fResHandle tall((std::string(5000, 'Q') + ":TEX").c_str(), &source);
  EXPECT_EQ(tall.Data(), reinterpret_cast<void*>(FakeData(2)));

  // The stored hash is used as given.
  fResHandle byHash = fResHandle::fResHandleFromHash("ignored:tex", fResNameHash("ball:tex"), &source);
  EXPECT_EQ(byHash.Data(), reinterpret_cast<void*>(FakeData(1)));
}

TEST_F(fResHandleTest, ChangesClimbThroughContainingSets) {
  TestSymbolSource a, b;
  TestSourceSet inner, outer;
  inner.SetSlot(0, &a);
  inner.SetSlot(1, &b);
  outer.SetSlot(0, &inner);
  fResHandle viaInner("ball:tex", &inner), viaOuter("ball:tex", &outer);
  EXPECT_FALSE(viaOuter.IsLoaded());

  fResSymbolRecord* inB = nullptr;
  Change([&] {
    inB = b.Define("ball", "tex", FakeData(2));
    b.Publish();
  });
  EXPECT_EQ(viaInner.Record(), inB);
  EXPECT_EQ(viaOuter.Record(), inB);

  // An earlier slot shadows a later one.
  fResSymbolRecord* inA = nullptr;
  Change([&] {
    inA = a.Define("ball", "tex", FakeData(1));
    a.Publish();
  });
  EXPECT_EQ(viaOuter.Record(), inA);
  Change([&] { inner.SetSlot(0, nullptr); });
  EXPECT_EQ(viaOuter.Record(), inB);
  EXPECT_EQ(viaInner.Record(), inB);

  // A cycle of containers ends: the busy flag stops the announcement.
  Change([&] {
    inner.SetSlot(2, &outer);
    b.Publish();
  });
  EXPECT_EQ(viaOuter.Record(), inB);
  inner.SetSlot(2, nullptr);
  outer.SetSlot(0, nullptr);
}

TEST(fResHandleNoManager, WorksWithoutALock) {
  ASSERT_EQ(g_fResManager, nullptr);
  TestSymbolSource source;
  fResSymbolRecord* record = source.Define("ball", "tex", FakeData(1));
  fResHandle handle("ball:tex", &source);
  EXPECT_EQ(handle.Record(), record);
}
