// The message post driven with a fake clock and a channel whose sink keeps
// what it is sent: the refresh interval, unchanged snapshots, the delta
// against the zero baseline, the handler registry's order, the block
// counters, and a slot task's handling of the two message kinds.
#include "Code/Game/MessagePost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Code/Game/GameClock.h"
#include "Code/Game/ScriptModule.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "overlay_fixture.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"

namespace {

uint64_t g_now = 0;
uint64_t FakeClock() { return g_now; }

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class KeepingSink : public MessageSink {
 public:
  void Send(uint8_t* message) override { messages.push_back(message); }
  std::vector<uint8_t*> messages;
};

// Snapshots of four data bytes whose tag is the counter.
MessageHolder* BuildSnapshot(SnapshotSource*, uint32_t counter) {
  uint8_t* block = MessagePost::AllocBlock(8);
  if (!block) return nullptr;
  const uint8_t data[4] = {0x11, 0x22, uint8_t(counter), 0x44};
  std::memcpy(block + 4, data, 4);
  return MessagePost::MakeHolder(counter, block);
}

class Handler : public MessagePostHandler {
 public:
  explicit Handler(int32_t slot) : MessagePostHandler(SlotHandlerKey(slot)) {}
  void HandleMessage(uint8_t*) override {}
};

}  // namespace

class MessagePostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    SetGameClockSource(&FakeClock);
    MessagePost::Create();
    m_source.build = &BuildSnapshot;
    m_source.dirty = true;
    m_channel.ownId = 77;
    m_channel.sink = &m_sink;
    m_channel.source = &m_source;
    m_channel.ownPeerIndex = 0;
    m_channel.peerId[1] = 9;
  }
  void TearDown() override {
    for (MessageHolder* h : {m_channel.lastSnapshot, m_channel.baseline[0], m_channel.baseline[1], m_source.current})
      MessagePost::ReleaseHolder(h);
    for (uint8_t* m : m_sink.messages) MessagePost::FreeBlock(m);
    m_sink.messages.clear();
    m_source = SnapshotSource{};
    m_channel = MessageChannel{};
    MessagePost::Destroy();
    SetGameClockSource(nullptr);
  }
  // Refreshes with a fresh snapshot after the given pause.
  bool RefreshAfter(uint64_t microseconds) {
    g_now += microseconds;
    m_source.dirty = true;
    return MessagePost::RefreshChannel(&m_channel);
  }

  KeepingSink m_sink;
  SnapshotSource m_source;
  MessageChannel m_channel;
};

TEST_F(MessagePostTest, ARefreshWithinTheIntervalSendsNothing) {
  struct Case {
    uint64_t gap;
    size_t sent;
  } cases[] = {{19999, 1}, {20000, 1}, {20001, 2}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    EXPECT_TRUE(RefreshAfter(20001));
    EXPECT_EQ(RefreshAfter(c.gap), c.sent == 2);
    EXPECT_EQ(m_sink.messages.size(), c.sent) << c.gap;
  }
  EXPECT_EQ(m_channel.sequence, 2u);
  EXPECT_EQ(m_channel.sentMask, 0x2u);
}

TEST_F(MessagePostTest, TheDeltaAgainstTheZeroBaselineIsTheSnapshot) {
  ASSERT_TRUE(RefreshAfter(30000));
  ASSERT_EQ(m_sink.messages.size(), 1u);
  const uint8_t* m = m_sink.messages[0];
  EXPECT_EQ(Word(m), 20u + 16u);
  EXPECT_EQ(Word(m + 4), 9u);   // destination peer
  EXPECT_EQ(Word(m + 8), 77u);  // the channel's own id
  EXPECT_EQ(m[12], 1);
  EXPECT_EQ(Word(m + 16), 1u);
  const uint8_t* delta = m + 20;
  EXPECT_EQ(Word(delta), 16u);
  EXPECT_EQ(Word(delta + 4), 0u);  // baseline tag
  EXPECT_EQ(Word(delta + 8), 1u);  // snapshot tag
  const uint8_t snapshot[4] = {0x11, 0x22, 1, 0x44};
  EXPECT_EQ(std::memcmp(delta + 12, snapshot, 4), 0);
  // The baseline stays the zero one, so the next delta is the whole snapshot too.
  ASSERT_TRUE(RefreshAfter(30000));
  EXPECT_EQ(m_sink.messages[1][20 + 12 + 2], 2);
}

TEST_F(MessagePostTest, ASnapshotWithTheBaselinesTagSendsNothing) {
  // The source's counter starts so the first snapshot's tag is 0, the baseline's.
  m_source.counter = 0xFFFFFFFFu;
  EXPECT_FALSE(RefreshAfter(30000));
  EXPECT_TRUE(m_sink.messages.empty());
  EXPECT_EQ(m_channel.lastRefresh, g_now);
  // No peers at all: nothing is sent either.
  m_channel.peerId[1] = 0xFFFFFFFFu;
  EXPECT_FALSE(RefreshAfter(30000));
  EXPECT_TRUE(m_sink.messages.empty());
}

// A snapshot's size word counts its own 4 bytes: one below that, or one too
// large for its delta message's size word, is refused with a report and
// nothing is sent, allocated or kept.
TEST_F(MessagePostTest, ASnapshotWhoseSizeWordCannotHoldItIsRefused) {
  for (uint32_t size : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    TearDown();
    SetUp();
    m_source.current = BuildSnapshot(&m_source, 5);
    std::memcpy(m_source.current->block, &size, 4);
    m_source.dirty = false;
    g_now += 30000;
    const MessageBlockCounters before = *MessagePost::Counters();
    GameReportCapture reports;
    EXPECT_FALSE(MessagePost::RefreshChannel(&m_channel));
    EXPECT_TRUE(m_sink.messages.empty());
    EXPECT_EQ(m_channel.baseline[1], nullptr);
    EXPECT_EQ(m_channel.lastSnapshot, nullptr);
    EXPECT_EQ(m_source.current->references, 1);
    EXPECT_EQ(MessagePost::Counters()->allocated, before.allocated);
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("snapshot block of size " + std::to_string(size) + " is refused"),
              std::string::npos)
        << reports.texts[0];
  }
}

TEST_F(MessagePostTest, RefreshChannelsWalksTheList) {
  MessageChannel* items[] = {&m_channel};
  g_now += 30000;
  MessagePost::RefreshChannels(MessageChannelList{items, 1});
  EXPECT_EQ(m_sink.messages.size(), 1u);
  MessagePost::RefreshChannels(MessageChannelList{});
}

TEST_F(MessagePostTest, HandlersAreKeptInKeyOrder) {
  auto five = std::make_unique<Handler>(5);
  auto zero = std::make_unique<Handler>(0);
  auto one = std::make_unique<Handler>(1);
  ASSERT_EQ(MessagePost::HandlerCount(), 3u);
  EXPECT_EQ(MessagePost::HandlerAt(0), zero.get());
  EXPECT_EQ(MessagePost::HandlerAt(1), one.get());
  EXPECT_EQ(MessagePost::HandlerAt(2), five.get());
  one.reset();
  ASSERT_EQ(MessagePost::HandlerCount(), 2u);
  EXPECT_EQ(MessagePost::HandlerAt(0), zero.get());
  EXPECT_EQ(MessagePost::HandlerAt(1), five.get());
  // Past the first 32 entries the registry grows and stays ordered.
  std::vector<std::unique_ptr<Handler>> many;
  for (int32_t i = 40; i > 6; --i) many.push_back(std::make_unique<Handler>(i));
  ASSERT_EQ(MessagePost::HandlerCount(), 36u);
  for (uint32_t i = 1; i < 36; ++i) EXPECT_LT(MessagePost::HandlerAt(i - 1)->Key(), MessagePost::HandlerAt(i)->Key());
  many.clear();
  EXPECT_EQ(MessagePost::HandlerCount(), 2u);
}

TEST_F(MessagePostTest, CountersStepOncePerBlockAllocatedAndFreed) {
  const MessageBlockCounters* counters = MessagePost::Counters();
  ASSERT_NE(counters, nullptr);
  const MessageBlockCounters before = *counters;
  uint8_t* block = MessagePost::AllocBlockWithTags(3, 4, 24);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(Word(block), 24u);
  EXPECT_EQ(Word(block + 8), 4u);
  EXPECT_EQ(block[23], 0);
  EXPECT_EQ(counters->allocated, before.allocated + 1);
  uint8_t* message = MessagePost::MakeMessage(6, block);
  EXPECT_EQ(counters->allocated, before.allocated + 2);
  EXPECT_EQ(Word(message + 16), 6u);
  MessageHolder* holder = MessagePost::MakeHolder(1, block);
  ++holder->references;
  MessagePost::ReleaseHolder(holder);
  EXPECT_EQ(counters->freed, before.freed);
  MessagePost::ReleaseHolder(holder);
  EXPECT_EQ(counters->freed, before.freed + 1);
  MessagePost::FreeBlock(message);
  EXPECT_EQ(counters->freed, before.freed + 2);
  MessagePost::FreeBlock(nullptr);
  EXPECT_EQ(counters->freed, before.freed + 2);
}

TEST_F(MessagePostTest, SlotsAreMarkedActiveAndInactive) {
  MessagePost* post = MessagePost::Get();
  ASSERT_NE(post, nullptr);
  post->MarkSlotActive(5);
  post->MarkSlotActive(9);  // no such slot
  EXPECT_TRUE(post->IsSlotActive(5));
  EXPECT_FALSE(post->IsSlotActive(9));
  post->MarkSlotInactive(5);
  EXPECT_FALSE(post->IsSlotActive(5));
}

namespace {
class CountingObjects : public ObjectManager {
 public:
  LuaGameObject* FindObject(uint32_t handle) override {
    found.push_back(handle);
    return handle == 0x1200 ? &object : nullptr;
  }
  void ReleaseObject(LuaGameObject* candidate) override { released += candidate == &object; }
  LuaGameObject object{0x1200, kObjectKind2D, 0, false, false};
  std::vector<uint32_t> found;
  int released = 0;
};

// A message of the kind with a value, the payload a sized block of the given size.
uint8_t* Message(uint8_t kind, uint32_t value, uint32_t payloadSize) {
  uint8_t* m = MessagePost::AllocBlock(40 + payloadSize);
  m[20] = kind;
  std::memcpy(m + 24, &value, 4);
  std::memcpy(m + 40, &payloadSize, 4);
  return m;
}
}  // namespace

TEST_F(MessagePostTest, ASlotTaskFreesScriptAndReleaseMessagesAndKeepsOthers) {
  CountingObjects objects;  // current, so the world takes it as its manager
  GameWorld world(nullptr);
  ScriptModuleTask task(3, &world);
  EXPECT_EQ(task.Slot(), 3);
  EXPECT_EQ(task.Key(), 0xFFFFFF03u);
  const MessageBlockCounters* counters = MessagePost::Counters();

  for (uint32_t payload : {4u, 12u}) {
    uint32_t allocated = counters->allocated, freed = counters->freed;
    task.HandleMessage(Message(2, 0, payload));
    // The message and, for a payload other than 4 bytes, its copy are freed.
    EXPECT_EQ(counters->allocated - allocated, counters->freed - freed) << payload;
  }
  uint32_t freed = counters->freed;
  task.HandleMessage(Message(3, 0x12AB, 4));
  EXPECT_EQ(objects.found, (std::vector<uint32_t>{0x1200}));
  EXPECT_EQ(objects.released, 1);
  EXPECT_EQ(counters->freed, freed + 1);

  uint8_t* other = Message(9, 0, 4);
  freed = counters->freed;
  task.HandleMessage(other);
  EXPECT_EQ(counters->freed, freed);
  MessagePost::FreeBlock(other);
}

TEST_F(MessagePostTest, WithoutMemoryMessagesAreDroppedAndNothingIsCounted) {
  CountingObjects objects;
  GameWorld world(nullptr);
  ScriptModuleTask task(1, &world);
  const MessageBlockCounters* counters = MessagePost::Counters();
  uint8_t* script = Message(2, 0, 12);
  uint8_t* shortBlock = MessagePost::AllocBlock(20);
  m_source.current = BuildSnapshot(&m_source, 3);  // made while memory lasts
  m_source.dirty = false;
  g_now += 30000;
  const MessageBlockCounters before = *counters;

  fHeap full(1 << 20, nullptr, kHeapReserve | kHeapNoGrowth);
  std::vector<void*> taken;
  taken.reserve(1 << 17);
  MemPushHeap(&full);
  for (size_t size = 1 << 16; size >= 16; size /= 2)
    while (void* p = MemAlloc(size)) taken.push_back(p);
  const uint8_t* none = MessagePost::AllocBlock(64);
  MessageHolder* noHolder = MessagePost::MakeHolder(1, MessagePost::AllocBlock(8));
  task.HandleMessage(script);      // the payload's copy cannot be made
  task.HandleMessage(shortBlock);  // too short to read: left alone
  const bool sent = MessagePost::RefreshChannel(&m_channel);  // no baseline can be made
  MemPopHeap();
  for (void* p : taken) MemFree(p);

  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(noHolder, nullptr);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(m_sink.messages.empty());
  EXPECT_EQ(m_channel.baseline[1], nullptr);
  EXPECT_EQ(counters->allocated, before.allocated);
  EXPECT_EQ(counters->freed, before.freed + 1);  // the script message itself
  MessagePost::FreeBlock(shortBlock);
  // With memory again the same refresh sends.
  g_now += 30000;
  EXPECT_TRUE(MessagePost::RefreshChannel(&m_channel));
}
