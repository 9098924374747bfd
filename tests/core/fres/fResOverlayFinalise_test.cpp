// Finalising overlay parts: shared blocks counted across the overlays of a
// group, external references patched through handles, and object building
// spread over ticks by the time budget.
#include "core/fres/fResOverlayFinalise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResType.h"
#include "core/runtime/fReport.h"
#include "platform/os/osClock.h"
#include "platform/os/osDebug.h"
#include "tests/core/fres/fres_fixture.h"

namespace {

uint32_t Word(const void* memory, uint32_t offset = 0) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(memory) + offset, 4);
  return v;
}

class FinaliseTest : public ::testing::Test {
 protected:
  void SetUp() override { fResInitialise(); }
  void TearDown() override { fResShutdown(); }
};

// A shared block group as a writer lays it out: each block padded to its
// alignment plus 64 bytes.
struct SharedStream {
  std::vector<uint8_t> bytes;
  int reads = 0;

  static bool ReadAt(void* context, uint32_t, uint64_t position, void* into, uint32_t size) {
    auto* s = static_cast<SharedStream*>(context);
    ++s->reads;
    if (position + size > s->bytes.size()) return false;
    std::memcpy(into, s->bytes.data() + position, size);
    return true;
  }
};

// One overlay's view of a shared group of two blocks (symbols 0 and 1).
struct SharedOverlay {
  fResLinkBlock blocks[2] = {{24, 0x100, 0, 0, 0}, {8, 0x200, 0, 1, 0}};
  fResSharedBlock* entries[2] = {};
  uint16_t flags[2] = {0x100, 0x100};
  fResSharedSymbol symbols[2];

  SharedOverlay(fResType* type, fResType* second) {
    symbols[0] = {1111, type, &flags[0]};
    symbols[1] = {2222, second, &flags[1]};
  }
  bool Read(SharedStream& stream, uint32_t group, uint64_t* end) {
    const char* what = nullptr;
    bool ok = fResReadSharedGroup(blocks, 2, 4, symbols, 2, group, 16, &SharedStream::ReadAt, &stream, entries, end,
                                  &what);
    if (ok) fResFinaliseSharedBlocks(blocks, entries, 2);
    return ok;
  }
  void Unload() { fResReleaseSharedBlocks(blocks, entries, 2); }
};

SharedStream MakeSharedStream() {
  SharedStream s;
  s.bytes.assign(16 + 96 + 80, 0);
  for (int i = 0; i < 24; ++i) s.bytes[16 + i] = uint8_t(i + 1);
  for (int i = 0; i < 8; ++i) s.bytes[16 + 96 + i] = uint8_t(0xA0 + i);
  return s;
}

}  // namespace

TEST_F(FinaliseTest, SharedBlockIsReadOnceAndCountedAcrossTheGroup) {
  fResType type("T", "Mesh", 1, "msh");
  SharedStream stream = MakeSharedStream();
  SharedOverlay first(&type, &type), second(&type, &type), otherGroup(&type, &type);
  uint64_t end = 0;
  ASSERT_TRUE(first.Read(stream, 77, &end));
  EXPECT_EQ(end, 16u + 96 + 80) << "24 bytes -> 96 with padding, 8 -> 80";
  EXPECT_EQ(first.flags[0], 0x500) << "the first reader owns it";
  ASSERT_NE(first.blocks[0].address, 0u);
  EXPECT_EQ(Word(reinterpret_cast<void*>(uintptr_t(first.blocks[0].address))), 0x04030201u);
  EXPECT_EQ(Word(reinterpret_cast<void*>(uintptr_t(first.blocks[1].address)), 4), 0xA7A6A5A4u);
  EXPECT_EQ(first.entries[0]->data, reinterpret_cast<void*>(uintptr_t(first.blocks[0].address)));
  int readsBefore = stream.reads;

  ASSERT_TRUE(second.Read(stream, 77, &end));
  EXPECT_EQ(stream.reads, readsBefore) << "the second overlay reads none of the bytes";
  EXPECT_EQ(second.flags[0], 0x100);
  EXPECT_EQ(second.entries[0], first.entries[0]);
  EXPECT_EQ(second.entries[0]->refCount, 2);
  EXPECT_EQ(second.blocks[0].address, first.blocks[0].address) << "points at the first overlay's copy";
  EXPECT_EQ(end, 16u + 96 + 80) << "the stream position still moves past the group";

  ASSERT_TRUE(otherGroup.Read(stream, 78, &end));
  EXPECT_NE(otherGroup.entries[0], first.entries[0]) << "another group gets its own entry";
  EXPECT_EQ(otherGroup.entries[0]->refCount, 1);
  otherGroup.Unload();

  void* data = first.entries[0]->data;
  fResSharedBlock* entry = first.entries[0];
  first.Unload();
  EXPECT_EQ(first.blocks[0].address, 0u);
  EXPECT_EQ(entry->refCount, 1);
  EXPECT_EQ(entry->data, data);
  EXPECT_EQ(Word(data), 0x04030201u) << "kept alive for the second overlay";
  EXPECT_EQ(g_fResSharedBlocks->Count(), 2u);
  second.Unload();
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u) << "the last reference removes the entries";
}

TEST_F(FinaliseTest, SharedBlockOfAnUnregisteredTypeStaysThePartsOwn) {
  fResType type("T", "Mesh", 1, "msh");
  SharedStream stream = MakeSharedStream();
  SharedOverlay a(&type, nullptr), b(&type, nullptr);
  uint64_t end = 0;
  ASSERT_TRUE(a.Read(stream, 5, &end));
  ASSERT_TRUE(b.Read(stream, 5, &end));
  EXPECT_EQ(a.entries[1], nullptr);
  EXPECT_NE(a.blocks[1].address, b.blocks[1].address) << "each reads its own copy";
  EXPECT_EQ(Word(reinterpret_cast<void*>(uintptr_t(b.blocks[1].address))), 0xA3A2A1A0u);
  a.Unload();
  b.Unload();
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);

  // A short stream or a bad symbol fails the read with a text.
  SharedOverlay c(&type, &type);
  SharedStream shortStream;
  shortStream.bytes.assign(20, 0);
  const char* what = nullptr;
  EXPECT_FALSE(fResReadSharedGroup(c.blocks, 2, 4, c.symbols, 2, 9, 16, &SharedStream::ReadAt, &shortStream, c.entries,
                                   &end, &what));
  EXPECT_STREQ(what, "a shared block cannot be read");
  c.Unload();
  c.blocks[1].symbol = 7;
  EXPECT_FALSE(
      fResReadSharedGroup(c.blocks, 2, 4, c.symbols, 2, 9, 16, &SharedStream::ReadAt, &stream, c.entries, &end, &what));
  EXPECT_STREQ(what, "a shared block names no symbol");
  c.Unload();
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);
}

TEST_F(FinaliseTest, ExternalReferenceIsPatchedAndClearedThroughItsHandle) {
  TestSymbolSource source;
  // Block memory and the resource's data are kit memory, as loaded data is.
  std::vector<uint8_t> blockBytes(16, 0xEE), targetBytes(16);
  uint8_t* memory = blockBytes.data();
  uint8_t* target = targetBytes.data();
  fResLinkBlock blocks[1] = {{16, 0x40, fAddressWord(memory), 0, 0}};
  fResLinkPart part = {0x40, 0x4F, 3, blocks, 1};
  fResAddressSpace space = {&part, 1, true};

  fResExternalReference ref;
  ref.Reset(&space, 3, 2, "ball:tex", fResNameHash("ball:tex"));
  EXPECT_EQ(Word(memory, 8), 0u) << "unbound: 0 (offset counts words)";
  EXPECT_EQ(ref.m_handle.Source(), nullptr);

  g_fResManager->Lock();
  source.Define("ball", "tex", uintptr_t(target));
  ref.SetSource(&source);
  EXPECT_TRUE(g_fResManager->Unlock());
  EXPECT_EQ(Word(memory, 8), fAddressWord(target));

  g_fResManager->Lock();
  source.HideAll();
  source.Publish();
  EXPECT_TRUE(g_fResManager->Unlock());
  EXPECT_EQ(Word(memory, 8), 0u) << "cleared when the resource goes";
  EXPECT_EQ(Word(memory, 4), 0xEEEEEEEEu);

  // A record pointing outside its block never writes.
  fResExternalReference stray;
  stray.Reset(&space, 3, 4, "ball:tex", fResNameHash("ball:tex"));
  stray.Reset(&space, 9, 0, "ball:tex", fResNameHash("ball:tex"));
  EXPECT_EQ(Word(memory, 12), 0xEEEEEEEEu);
}

namespace {

std::vector<std::string>* g_log;
int64_t g_fakeNow;
// Every reading of the clock moves it on by 4 ms.
int64_t FakeCounter() { return g_fakeNow += os::kCounterFrequency / 250; }

class LoggingObject : public fResDataLoader {
 public:
  explicit LoggingObject(char id) : m_id(id) {}
  ~LoggingObject() override { Log("delete"); }
  // Values ending in 66 cannot be prepared, values ending in 77 are read
  // and then refused; the resource loads without values from 900 up. A
  // build with members binds each to 0x1000 x (its index + 1), one of a
  // value ending in 55 only the first.
  bool PrepareRequest(uint32_t size, uint32_t value) override {
    Log("prepare " + std::to_string(value) + "/" + std::to_string(size));
    return value % 100 != 66;
  }
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) override {
    std::string bytes(size, '\0');
    if (!stream.Read(bytes.data(), size)) return false;
    Log("read " + std::to_string(value) + " " + bytes);
    return value % 100 != 77;
  }
  bool LoadsWithout(uint32_t value) override { return value >= 900; }
  void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count) override {
    Log("build members " + std::to_string(value) + " x" + std::to_string(count));
    for (uint32_t i = 0; i < count && (i == 0 || value % 100 != 55); ++i)
      fResBindSymbolData(members[i], 0x1000 * (i + 1));
  }
  void Build(uint32_t value) override { Log("build " + std::to_string(value)); }
  void ReleaseEntry(uint32_t value) override { Log("release " + std::to_string(value)); }
  void ReleaseBlock(uint32_t value) override { Log("discard " + std::to_string(value)); }

 private:
  void Log(const std::string& text) { g_log->push_back(std::string(1, m_id) + " " + text); }
  char m_id;
};

class TextStream : public fResEntryStream {
 public:
  explicit TextStream(std::string text) : m_text(std::move(text)) {}
  bool Read(void* into, uint32_t size) override {
    if (m_at + size > m_text.size()) return false;
    std::memcpy(into, m_text.data() + m_at, size);
    m_at += size;
    return true;
  }
  bool Skip(uint32_t size) override {
    m_at += size;
    return m_at <= m_text.size();
  }
  uint64_t Offset() const override { return m_at; }
  bool MoveTo(uint64_t offset) override {
    m_at = size_t(offset);
    return m_at <= m_text.size();
  }
  size_t m_at = 0;

 private:
  std::string m_text;
};

struct ClockSeam {
  ClockSeam() { os::SetCounterSource(&FakeCounter); }
  ~ClockSeam() { os::SetCounterSource(nullptr); }
};

}  // namespace

TEST_F(FinaliseTest, ObjectsBuildEntryByEntryAndYieldWhenTheBudgetIsSpent) {
  std::vector<std::string> log;
  g_log = &log;
  ClockSeam clock;
  // Group a: two entries with a member range; group b: no object (its data is
  // skipped); group c: one entry.
  const fResEntryValue a[] = {{10, 2}, {11, 1}}, b[] = {{20, 3}}, c[] = {{30, 2}};
  uintptr_t addresses[2] = {};
  uint32_t words[2] = {5, 6};
  fResMember members[2] = {{"arm", &addresses[0], &words[0]}, {"leg", &addresses[1], &words[1]}};
  // The group symbols' definition words: usable once their last entry is built.
  uint32_t builtA = 1, builtC = 3;
  fResBuildGroup groups[3] = {{new LoggingObject('a'), a, 2, members, 2, nullptr, &builtA},
                              {nullptr, b, 1, nullptr, 0, nullptr},
                              {new LoggingObject('c'), c, 1, nullptr, 0, nullptr, &builtC}};
  TextStream stream("xyBBBzwq");
  // 4 ms between clock readings: every group that worked spends the 3 ms budget.
  fResObjectBuilder builder(groups, 3, &stream, nullptr, 0.003f);
  int32_t result = kResStepGoOn;
  std::vector<size_t> perTick;
  std::vector<uint32_t> builtPerTick;
  while (result == kResStepGoOn && builder.Ticks() < 10) {
    result = builder.Tick();
    perTick.push_back(log.size());
    builtPerTick.push_back(builtA >> 31 | (builtC >> 31) << 1);
  }
  EXPECT_EQ(result, kResStepDone);
  EXPECT_EQ(log, (std::vector<std::string>{"a prepare 10/2", "c prepare 30/2", "a read 10 xy", "c read 30 zw",
                                           "a build members 10 x2", "c build 30", "a prepare 11/1", "a read 11 q",
                                           "a build 11", "a delete", "c delete"}));
  EXPECT_EQ(perTick, (std::vector<size_t>{5, 6, 9, 11})) << "each build that spends the budget ends its tick";
  EXPECT_EQ(builtPerTick, (std::vector<uint32_t>{0, 2, 3, 3})) << "a, then c, usable once built";
  EXPECT_EQ(builtA, 0x80000001u);
  EXPECT_EQ(addresses[1], 0x2000u);
  EXPECT_EQ(words[1], 0x80000006u) << "bound members are usable";
  EXPECT_EQ(groups[0].object, nullptr);
}

// Without a budget every entry builds in the first tick, however slow each
// build is (4 ms a clock reading), so the ticks do not hang on the machine.
TEST_F(FinaliseTest, WithoutABudgetEveryEntryBuildsInOneTick) {
  std::vector<std::string> log;
  g_log = &log;
  ClockSeam clock;
  const fResEntryValue a[] = {{10, 2}, {11, 1}}, c[] = {{30, 2}};
  uint32_t builtA = 1, builtC = 3;
  fResBuildGroup groups[2] = {{new LoggingObject('a'), a, 2, nullptr, 0, nullptr, &builtA},
                              {new LoggingObject('c'), c, 1, nullptr, 0, nullptr, &builtC}};
  TextStream stream("xyzwq");
  fResObjectBuilder builder(groups, 2, &stream, nullptr, kResNoObjectBudget);
  EXPECT_EQ(builder.Tick(), kResStepDone);
  EXPECT_EQ(log, (std::vector<std::string>{"a prepare 10/2", "c prepare 30/2", "a read 10 xy", "c read 30 zw",
                                           "a build 10", "c build 30", "a prepare 11/1", "a read 11 q",
                                           "a build 11", "a delete", "c delete"}));
  EXPECT_EQ(builtA, 0x80000001u);
  EXPECT_EQ(builtC, 0x80000003u);
}

TEST_F(FinaliseTest, OwnerFillsTheMemberCacheThatOtherOverlaysBindFrom) {
  std::vector<std::string> log;
  g_log = &log;
  fResType type("T", "Rig", 1, "rig");
  bool created = false;
  fResSharedBlock* entry = fResSharedBlockAcquire(9, 1, &type, 16, 16, &created);
  ASSERT_TRUE(created);
  const fResEntryValue values[] = {{1, 0}};
  uintptr_t ownerAddresses[2] = {}, otherAddresses[2] = {}, strangerAddresses[2] = {};
  uint32_t ownerWords[2] = {}, otherWords[2] = {}, strangerWords[2] = {};
  fResMember owner[2] = {{"Arm", &ownerAddresses[0], &ownerWords[0]}, {"Leg", &ownerAddresses[1], &ownerWords[1]}};
  fResMember other[2] = {{"Arm", &otherAddresses[0], &otherWords[0]}, {"Leg", &otherAddresses[1], &otherWords[1]}};
  fResMember stranger[2] = {{"Arm", &strangerAddresses[0], &strangerWords[0]},
                            {"Tail", &strangerAddresses[1], &strangerWords[1]}};
  TextStream stream("");
  fResBuildGroup ownerGroup[1] = {{new LoggingObject('o'), values, 1, owner, 2, entry}};
  fResObjectBuilder(ownerGroup, 1, &stream, nullptr, 1.0f).Tick();
  fResBuildGroup otherGroup[1] = {{nullptr, values, 1, other, 2, entry}};
  EXPECT_EQ(fResObjectBuilder(otherGroup, 1, &stream, nullptr, 1.0f).Tick(), kResStepDone);
  EXPECT_EQ(otherAddresses[0], 0x1000u);
  EXPECT_EQ(otherAddresses[1], 0x2000u);
  EXPECT_EQ(otherWords[1], 0x80000000u);
  fResBuildGroup strangerGroup[1] = {{nullptr, values, 1, stranger, 2, entry}};
  fResObjectBuilder(strangerGroup, 1, &stream, nullptr, 1.0f).Tick();
  EXPECT_EQ(strangerAddresses[0], 0u) << "names that differ from the cache bind nothing";
  EXPECT_EQ(strangerWords[0], 0u);
  fResSharedBlockRelease(entry);

  // An owner whose build binds only its first member: the others bind that
  // one alone, never the bytes the owner's file stored for the second.
  fResSharedBlock* partial = fResSharedBlockAcquire(10, 1, &type, 16, 16, &created);
  ASSERT_TRUE(created);
  const fResEntryValue first[] = {{55, 0}};
  uintptr_t keptAddresses[2] = {0, 0x7000}, boundAddresses[2] = {};
  uint32_t keptWords[2] = {}, boundWords[2] = {};
  fResMember kept[2] = {{"Arm", &keptAddresses[0], &keptWords[0]}, {"Leg", &keptAddresses[1], &keptWords[1]}};
  fResMember bound[2] = {{"Arm", &boundAddresses[0], &boundWords[0]}, {"Leg", &boundAddresses[1], &boundWords[1]}};
  fResBuildGroup keptGroup[1] = {{new LoggingObject('p'), first, 1, kept, 2, partial}};
  fResObjectBuilder(keptGroup, 1, &stream, nullptr, 1.0f).Tick();
  EXPECT_EQ(keptWords[1], 0u) << "the owner left its second member unbound";
  fResBuildGroup boundGroup[1] = {{nullptr, first, 1, bound, 2, partial}};
  fResObjectBuilder(boundGroup, 1, &stream, nullptr, 1.0f).Tick();
  EXPECT_EQ(boundAddresses[0], 0x1000u);
  EXPECT_EQ(boundWords[0], 0x80000000u);
  EXPECT_EQ(boundAddresses[1], 0u);
  EXPECT_EQ(boundWords[1], 0u) << "a member its owner did not bind stays unusable";
  fResSharedBlockRelease(partial);
}

// An entry its object cannot prepare or read costs its resource alone: the
// stream is set after every entry by the builder, whatever was read of it.
// A resource is given up whole (its built entries released, the last first,
// its bound members unusable, no release left for the unload), unless its
// object loads without the entry; the other groups load.
TEST_F(FinaliseTest, AnEntryThatCannotBeLoadedCostsOnlyItsResource) {
  std::vector<std::string> log;
  g_log = &log;
  // a: refused when read at its second entry; b: loads without two entries
  // (one not prepared, one refused when read); c: not prepared at its first.
  const fResEntryValue a[] = {{1, 1}, {777, 1}}, b[] = {{2, 1}, {966, 1}, {977, 1}, {3, 1}}, c[] = {{666, 1}, {4, 1}};
  uintptr_t addresses[2] = {};
  uint32_t words[2] = {5, 6};
  fResMember members[2] = {{"arm", &addresses[0], &words[0]}, {"leg", &addresses[1], &words[1]}};
  uint32_t builtA = 0, builtB = 0, builtC = 0;
  fResBuildGroup groups[3] = {{new LoggingObject('a'), a, 2, members, 2, nullptr, &builtA},
                              {new LoggingObject('b'), b, 4, nullptr, 0, nullptr, &builtB},
                              {new LoggingObject('c'), c, 2, nullptr, 0, nullptr, &builtC}};
  TextStream stream("pqrxyzwv");
  EXPECT_EQ(fResObjectBuilder(groups, 3, &stream, nullptr, kResNoObjectBudget).Tick(), kResStepDone);
  EXPECT_EQ(log, (std::vector<std::string>{"a prepare 1/1", "b prepare 2/1", "c prepare 666/1", "a read 1 p", "b read 2 q",
                                           "a build members 1 x2", "b build 2", "a prepare 777/1", "b prepare 966/1",
                                           "a read 777 x", "a discard 777", "a release 1", "b prepare 977/1",
                                           "b read 977 w", "b discard 977", "b prepare 3/1", "b read 3 v", "b build 3",
                                           "a delete", "b delete", "c delete"}));
  EXPECT_EQ(builtA | builtC, 0u) << "given up: never usable";
  EXPECT_EQ(builtB, 0x80000000u) << "loaded without its two entries";
  EXPECT_EQ(words[0], 5u) << "members bound before the resource was given up are not usable";
  EXPECT_EQ(words[1], 6u);
  EXPECT_EQ(groups[0].load->state, kResLoadGivenUp);
  EXPECT_EQ(groups[1].load->state, kResLoadBuilt);
  EXPECT_EQ(groups[2].load->state, kResLoadGivenUp);
  EXPECT_EQ(groups[1].load->entries[1].state, kResEntryLeftOut);
  for (fResBuildGroup& group : groups) fResLoadRecordFree(group.load);

  // A stream that ends inside an entry whose read failed: the file is cut,
  // and the part fails.
  log.clear();
  const fResEntryValue fine[] = {{1, 4}};
  TextStream cut("ab");
  fResBuildGroup shortRead[1] = {{new LoggingObject('y'), fine, 1, nullptr, 0, nullptr}};
  EXPECT_EQ(fResObjectBuilder(shortRead, 1, &cut, nullptr, 1.0f).Tick(), kResStepFailed);
  EXPECT_EQ(log, (std::vector<std::string>{"y prepare 1/4", "y discard 1", "y delete"}));

  // The unload releases what the records mark built, the last entry first,
  // once: p built both entries, q left one out, r was given up.
  const fResEntryValue two[] = {{1, 0}, {2, 0}}, withIgnored[] = {{7, 0}, {966, 0}}, refused[] = {{8, 0}, {666, 0}};
  fResBuildGroup loads[4] = {{new LoggingObject('p'), two, 2, nullptr, 0, nullptr},
                             {nullptr, two, 2, nullptr, 0, nullptr},
                             {new LoggingObject('q'), withIgnored, 2, nullptr, 0, nullptr},
                             {new LoggingObject('r'), refused, 2, nullptr, 0, nullptr}};
  TextStream empty("");
  EXPECT_EQ(fResObjectBuilder(loads, 4, &empty, nullptr, kResNoObjectBudget).Tick(), kResStepDone);
  log.clear();
  fResBuildGroup unload[4] = {{new LoggingObject('p'), two, 2, nullptr, 0, nullptr, nullptr, loads[0].load},
                              {nullptr, two, 2, nullptr, 0, nullptr},
                              {new LoggingObject('q'), withIgnored, 2, nullptr, 0, nullptr, nullptr, loads[2].load},
                              {new LoggingObject('r'), refused, 2, nullptr, 0, nullptr, nullptr, loads[3].load}};
  fResReleaseObjects(unload, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"p release 2", "p release 1", "q release 7", "p delete", "q delete",
                                           "r delete"}));
  log.clear();
  fResBuildGroup again[1] = {{new LoggingObject('p'), two, 2, nullptr, 0, nullptr, nullptr, loads[0].load}};
  fResReleaseObjects(again, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"p delete"})) << "nothing is released twice";
  for (fResBuildGroup& group : loads) fResLoadRecordFree(group.load);
}

// Nobody releases the entries of a part that was never read, so a build that
// stops early gives back what it took: the current entry's unbuilt blocks,
// then the built entries, the last first.
TEST_F(FinaliseTest, ABuildThatStopsEarlyGivesBackWhatItTook) {
  std::vector<std::string> log;
  g_log = &log;
  const fResEntryValue a[] = {{1, 1}, {2, 1}}, b[] = {{5, 1}, {6, 4}};
  TextStream stream("abc");  // b's second entry cannot be read
  uint32_t builtA = 0, builtB = 0;
  fResBuildGroup groups[2] = {{new LoggingObject('a'), a, 2, nullptr, 0, nullptr, &builtA},
                              {new LoggingObject('b'), b, 2, nullptr, 0, nullptr, &builtB}};
  EXPECT_EQ(fResObjectBuilder(groups, 2, &stream, nullptr, 1.0f).Tick(), kResStepFailed);
  EXPECT_EQ(builtA | builtB, 0u) << "neither resource was built whole";
  EXPECT_EQ(log, (std::vector<std::string>{"a prepare 1/1", "b prepare 5/1", "a read 1 a", "b read 5 b", "a build 1",
                                           "b build 5", "a prepare 2/1", "b prepare 6/4", "a read 2 c", "a discard 2",
                                           "b discard 6", "a release 1", "b release 5", "a delete", "b delete"}));

  log.clear();
  ClockSeam clock;  // every build spends the budget: the builder stops after a's first build
  const fResEntryValue one[] = {{3, 1}}, other[] = {{4, 1}};
  TextStream both("xy");
  fResBuildGroup midway[2] = {{new LoggingObject('c'), one, 1, nullptr, 0, nullptr},
                              {new LoggingObject('d'), other, 1, nullptr, 0, nullptr}};
  {
    fResObjectBuilder builder(midway, 2, &both, nullptr, 0.003f);
    EXPECT_EQ(builder.Tick(), kResStepGoOn);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"c prepare 3/1", "d prepare 4/1", "c read 3 x", "d read 4 y", "c build 3",
                                           "d discard 4", "c release 3", "c delete", "d delete"}));
  // Every record says what became of its resource and its entries; the
  // builder made them, the caller frees them.
  for (fResBuildGroup* stopped : {&groups[0], &groups[1], &midway[0], &midway[1]}) {
    ASSERT_NE(stopped->load, nullptr);
    EXPECT_EQ(stopped->load->state, kResLoadGivenUp);
  }
  EXPECT_EQ(groups[0].load->entries[0].state, kResEntryReleased);
  EXPECT_EQ(groups[0].load->entries[1].state, kResEntryWaiting) << "read, given back, never built";
  EXPECT_EQ(groups[1].load->entries[0].state, kResEntryReleased);
  EXPECT_EQ(groups[1].load->entries[1].state, kResEntryWaiting);
  EXPECT_EQ(midway[0].load->entries[0].state, kResEntryReleased);
  EXPECT_EQ(midway[1].load->entries[0].state, kResEntryWaiting);
  for (fResBuildGroup* stopped : {&groups[0], &groups[1], &midway[0], &midway[1]}) fResLoadRecordFree(stopped->load);
}

namespace {

// The message boxes reports raise, by their texts, while it lives.
struct BoxTexts {
  BoxTexts() : m_saved(ReportGetDisplay()) {
    g_boxes = &texts;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        g_boxes->push_back(text);
                        return 5;  // ignore
                      }});
  }
  ~BoxTexts() { ReportSetDisplay(m_saved); }
  std::vector<std::string> texts;
  static std::vector<std::string>* g_boxes;

 private:
  ReportDisplay m_saved;
};
std::vector<std::string>* BoxTexts::g_boxes;

// A loader that fails where it is told, saying why or not, leaves out what
// it is told it can do without, and finds what was built whole unless told
// what it lacks; it logs the questions the builder asks.
struct Judged {
  uint32_t refusePrepare = ~0u, refuseRead = ~0u, refuseBuild = ~0u;  // the value refused at that step
  bool saysWhy = false;
  bool loadsWithout = false;
  const char* missing = nullptr;
  const char* lacks = nullptr;  // what a usable resource goes without
  bool wholeWithoutEntries = false;
};
class JudgedObject : public fResDataLoader {
 public:
  explicit JudgedObject(const Judged& j) : m_j(j) {}
  bool PrepareRequest(uint32_t, uint32_t value) override { return value != m_j.refusePrepare || Refuse(); }
  bool ReadEntry(fResEntryStream&, uint32_t, uint32_t value) override { return value != m_j.refuseRead || Refuse(); }
  void Build(uint32_t value) override {
    if (value == m_j.refuseBuild && !Refuse()) BuildFails();
  }
  bool LoadsWithout(uint32_t) override { return m_j.loadsWithout; }
  const char* Missing() override {
    g_log->push_back("asked");
    if (m_j.missing) Refuse();
    return m_j.missing;
  }
  const char* Lacks() override {
    g_log->push_back("lacks asked");
    return m_j.lacks;
  }
  bool WholeWithoutEntries() override { return m_j.wholeWithoutEntries; }

 private:
  bool Refuse() {
    if (m_j.saysWhy) fERROR("Test", "judged: its own reason");
    return false;
  }
  Judged m_j;
};

}  // namespace

// A resource is usable only when its loader, asked once its last entry is
// built or left out, finds it whole; a resource of a type that builds its
// resources and has no entries is given up unless its loader finds it whole
// as it is. Each
// resource given up is reported once: by its loader when it said why, else
// by the builder, naming it and what failed. A given-up resource's own
// definition is unusable, as its record says, even where its type left it
// usable as stored.
TEST_F(FinaliseTest, AResourceIsUsableOnlyWhenWholeAndEachGivenUpOneIsReportedOnce) {
  const fResEntryValue one[] = {{1, 0}}, two[] = {{1, 0}, {2, 0}};
  struct Case {
    const char* what;
    Judged judged;
    const fResEntryValue* entries;
    uint32_t count;
    bool builtFromEntries;
    uint32_t wordBefore;
    uint8_t state;
    int asked;                   // times the loader was asked whether it is whole
    std::vector<const char*> boxes;  // what each box says, in order
  } cases[] = {
      {"whole", {}, two, 2, true, 0, kResLoadBuilt, 1, {}},
      {"lacks a block", {~0u, ~0u, ~0u, false, false, "no main block"}, two, 2, true, 0, kResLoadGivenUp, 1,
       {"Resource judged: given up: no main block"}},
      {"lacks a block, and says so", {~0u, ~0u, ~0u, true, false, "no main block"}, two, 2, true, 0, kResLoadGivenUp, 1,
       {"judged: its own reason"}},
      {"every entry left out, and whole", {1, 2, ~0u, false, true}, two, 2, true, 0, kResLoadBuilt, 1, {}},
      {"every entry left out, and lacking", {1, 2, ~0u, false, true, "nothing was built"}, two, 2, true, 0,
       kResLoadGivenUp, 1, {"Resource judged: given up: nothing was built"}},
      {"no entries", {}, nullptr, 0, true, 0, kResLoadGivenUp, 1, {"Resource judged: given up: it has no blocks"}},
      {"no entries, and whole so", {~0u, ~0u, ~0u, false, false, nullptr, nullptr, true}, nullptr, 0, true, 0, kResLoadBuilt,
       1, {}},
      {"no entries of a type used as stored", {}, nullptr, 0, false, 0, kResLoadBuilt, 1, {}},
      {"prepare refused quietly", {2}, two, 2, true, 0, kResLoadGivenUp, 0,
       {"Resource judged: given up: block 0x2 cannot be prepared"}},
      {"read refused quietly", {~0u, 1}, two, 2, true, 0, kResLoadGivenUp, 0,
       {"Resource judged: given up: block 0x1 cannot be read"}},
      {"build refused quietly", {~0u, ~0u, 2}, two, 2, true, 0, kResLoadGivenUp, 0,
       {"Resource judged: given up: block 0x2 cannot be built"}},
      {"prepare refused with a reason", {2, ~0u, ~0u, true}, two, 2, true, 0, kResLoadGivenUp, 0,
       {"judged: its own reason"}},
      {"read refused with a reason", {~0u, 1, ~0u, true}, two, 2, true, 0, kResLoadGivenUp, 0,
       {"judged: its own reason"}},
      {"build refused with a reason", {~0u, ~0u, 1, true}, one, 1, true, 0, kResLoadGivenUp, 0,
       {"judged: its own reason"}},
      {"used as stored, then given up", {1}, one, 1, false, kDefinitionUsable | 7, kResLoadGivenUp, 0,
       {"Resource judged: given up: block 0x1 cannot be prepared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    g_log = &log;
    BoxTexts boxes;
    uint32_t word = c.wordBefore;
    fResBuildGroup group[1] = {{new JudgedObject(c.judged), c.entries, c.count, nullptr, 0, nullptr, &word}};
    group[0].name = "judged";
    group[0].builtFromEntries = c.builtFromEntries;
    TextStream stream("");
    EXPECT_EQ(fResObjectBuilder(group, 1, &stream, nullptr, kResNoObjectBudget).Tick(), kResStepDone);
    ASSERT_NE(group[0].load, nullptr);
    EXPECT_EQ(group[0].load->state, c.state);
    EXPECT_EQ((word & kDefinitionUsable) != 0, c.state == kResLoadBuilt) << "the word agrees with the record";
    EXPECT_EQ(word & ~kDefinitionUsable, c.wordBefore & ~kDefinitionUsable);
    EXPECT_EQ(int(std::count(log.begin(), log.end(), "asked")), c.asked);
    EXPECT_EQ(boxes.texts.size(), c.boxes.size()) << ::testing::PrintToString(boxes.texts);
    for (size_t i = 0; i < c.boxes.size() && i < boxes.texts.size(); ++i)
      EXPECT_NE(boxes.texts[i].find(c.boxes[i]), std::string::npos) << boxes.texts[i];
    fResLoadRecordFree(group[0].load);
  }
}

namespace {
std::string g_debugText;
void CaptureDebug(const char* text) { g_debugText += text; }
}  // namespace

// A usable resource that goes without blocks its data names is noted once on
// the log, when it is settled, and stays usable; no box is shown. A resource
// given up is not asked: its report says all.
TEST_F(FinaliseTest, AUsableResourceThatLacksBlocksIsNotedOnceAndStaysUsable) {
  const fResEntryValue two[] = {{1, 0}, {2, 0}};
  const struct {
    const char* what;
    Judged judged;
    uint8_t state;
    int asked;
    const char* note;  // null: nothing logged
  } cases[] = {
      {"lacks blocks", {~0u, ~0u, ~0u, false, false, nullptr, "0x3-0x4"}, kResLoadBuilt, 1,
       "[fRes] Resource judged: blocks 0x3-0x4 never came; it is used without them"},
      {"lacks nothing", {}, kResLoadBuilt, 1, nullptr},
      {"given up", {~0u, ~0u, ~0u, false, false, "no main block", "0x3"}, kResLoadGivenUp, 0, nullptr},
  };
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    g_log = &log;
    g_debugText.clear();
    BoxTexts boxes;
    uint32_t word = 0;
    fResBuildGroup group[1] = {{new JudgedObject(c.judged), two, 2, nullptr, 0, nullptr, &word}};
    group[0].name = "judged";
    group[0].builtFromEntries = true;
    TextStream stream("");
    EXPECT_EQ(fResObjectBuilder(group, 1, &stream, nullptr, kResNoObjectBudget).Tick(), kResStepDone);
    ASSERT_NE(group[0].load, nullptr);
    EXPECT_EQ(group[0].load->state, c.state);
    EXPECT_EQ(int(std::count(log.begin(), log.end(), "lacks asked")), c.asked);
    if (c.note) {
      EXPECT_EQ(g_debugText, std::string(c.note) + "\n");
      EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);
    } else {
      EXPECT_EQ(g_debugText.find("never came"), std::string::npos) << g_debugText;
    }
    fResLoadRecordFree(group[0].load);
  }
  os::SetDebugOutputSink(previous);
}

// The note's list joins runs of consecutive ids and ends in "..." when the
// ids do not fit.
TEST(BlockList, RunsAreJoinedAndALongListIsCutShort) {
  fResBlockList none;
  EXPECT_EQ(none.Text(), nullptr);
  fResBlockList list;
  for (uint32_t id : {2u, 3u, 4u, 7u, 0x10000u, 0x10001u, 0x20005u}) list.Add(id);
  EXPECT_STREQ(list.Text(), "0x2-0x4, 0x7, 0x10000-0x10001, 0x20005");
  fResBlockList many;
  for (uint32_t id = 0x10000; id < 0x10000 + 200; id += 2) many.Add(id);
  const std::string text = many.Text();
  EXPECT_LT(text.size(), 160u);
  EXPECT_EQ(text.rfind("0x10000, 0x10002, 0x10004", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 5), ", ...") << text;
  EXPECT_EQ(text.find(", ...,"), std::string::npos) << "the mark ends the list";
}

// The unload releases every entry the record marks built, whatever the
// unloading overlay lists: the last holder of a shared resource may list
// fewer entries than its owner built.
TEST_F(FinaliseTest, TheUnloadReleasesEveryEntryTheRecordMarksBuilt) {
  std::vector<std::string> log;
  g_log = &log;
  const fResEntryValue owned[] = {{1, 0}, {2, 0}, {3, 0}}, listed[] = {{1, 0}};
  fResBuildGroup load[1] = {{new LoggingObject('o'), owned, 3, nullptr, 0, nullptr}};
  TextStream stream("");
  ASSERT_EQ(fResObjectBuilder(load, 1, &stream, nullptr, kResNoObjectBudget).Tick(), kResStepDone);
  log.clear();
  fResBuildGroup unload[1] = {{new LoggingObject('h'), listed, 1, nullptr, 0, nullptr, nullptr, load[0].load}};
  fResReleaseObjects(unload, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"h release 3", "h release 2", "h release 1", "h delete"}));
  fResLoadRecordFree(load[0].load);
}

// A record is found by its resource's type and data: two live records at one
// address, of two types, each answer for their own type only, however they
// are freed; a later load of the same resource answers while it lives. Its
// questions answer by value wherever the entries stand.
TEST_F(FinaliseTest, ARecordIsFoundByItsTypeAndItsData) {
  fResType first("T", "First", 1, "one"), second("T", "Second", 1, "two");
  alignas(16) uint8_t data[16] = {};
  const fResEntryValue entries[] = {{5, 0}, {3, 0}, {5, 0}, {0xFFFFFFFFu, 0}, {3, 0}, {0, 0}};
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst);
    fResLoadRecord* a = fResLoadRecordMake(entries, 6, data, &first);
    fResLoadRecord* b = fResLoadRecordMake(entries, 2, data, &second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fResLoadOf(&first, data), a);
    EXPECT_EQ(fResLoadOf(&second, data), b);
    EXPECT_EQ(fResLoadOf(nullptr, data), nullptr);
    EXPECT_EQ(fResLoadOf(&first, data + 4), nullptr);
    fResLoadRecord* again = fResLoadRecordMake(entries, 1, data, &first);
    EXPECT_EQ(fResLoadOf(&first, data), again) << "the latest load answers";
    fResLoadRecordFree(again);
    EXPECT_EQ(fResLoadOf(&first, data), a);
    fResLoadRecordFree(firstGoesFirst ? a : b);
    EXPECT_EQ(fResLoadOf(&first, data), firstGoesFirst ? nullptr : a);
    EXPECT_EQ(fResLoadOf(&second, data), firstGoesFirst ? b : nullptr);
    fResLoadRecordFree(firstGoesFirst ? b : a);
    EXPECT_EQ(fResLoadOf(&first, data), nullptr);
    EXPECT_EQ(fResLoadOf(&second, data), nullptr);
  }

  fResLoadRecord* r = fResLoadRecordMake(entries, 6, nullptr);
  ASSERT_NE(r, nullptr);
  struct Value {
    uint32_t value;
    int32_t entry;
  } values[] = {{5, 0}, {3, 1}, {0xFFFFFFFFu, 3}, {0, 5}, {4, -1}, {6, -1}};
  for (const Value& v : values) EXPECT_EQ(r->EntryOf(v.value), v.entry) << v.value;
  const bool repeats[] = {false, false, true, false, true, false};
  for (uint32_t e = 0; e < 6; ++e) EXPECT_EQ(r->Repeats(e), repeats[e]) << e;
  EXPECT_FALSE(r->BuiltIn(0, 0xFFFFFFFFu));
  r->entries[4].state = kResEntryBuilt;  // the second 3
  r->entries[3].state = kResEntryBuilt;
  EXPECT_TRUE(r->Built(3));
  EXPECT_TRUE(r->BuiltIn(1, 4));
  EXPECT_FALSE(r->BuiltIn(4, 0xFFFFFFFFu)) << "the end is not in the range";
  EXPECT_FALSE(r->Built(5));
  EXPECT_TRUE(r->Built(0xFFFFFFFFu)) << "the highest value is a value too";
  fResLoadRecordFree(r);
}
