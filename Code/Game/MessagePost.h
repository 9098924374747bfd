// The message post: per-slot activity flags for the nine script slots, a
// registry of handlers kept sorted by key, counted message blocks and the
// channels that send snapshot deltas to up to two peers at most once every
// 20,000 microseconds of the game clock. Every delta is taken against the
// peer's first baseline (all zeros), so each one carries the whole snapshot.
// In this game nothing registers a channel or dispatches to the handlers;
// the sub-game only marks slots and refreshes an empty channel list.
#pragma once
#include <cstdint>

// A block: 16-byte aligned, zero-filled, its total size in the first u32.
struct MessageBlockCounters {
  uint32_t allocated;
  uint32_t freed;
};

// A block shared by reference count; the last release frees the block.
struct MessageHolder {
  int32_t references;
  uint32_t tag;
  uint8_t* block;
};

class MessagePostHandler {
 public:
  // Registers itself under the key; the destructor unregisters it.
  explicit MessagePostHandler(uint32_t key);
  virtual ~MessagePostHandler();
  MessagePostHandler(const MessagePostHandler&) = delete;
  MessagePostHandler& operator=(const MessagePostHandler&) = delete;
  virtual void HandleMessage(uint8_t* message) = 0;
  uint32_t Key() const { return m_key; }

 private:
  uint32_t m_key;
};

// What a channel hands its messages to; the sink takes the message over.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Send(uint8_t* message) = 0;
};

// Where a channel's snapshots come from. While dirty, the next refresh
// releases the current holder and has Build make a new one from the counter.
struct SnapshotSource {
  MessageHolder* (*build)(SnapshotSource* source, uint32_t counter) = nullptr;
  MessageHolder* current = nullptr;
  bool dirty = false;
  uint32_t counter = 0;
};

// One peer-replication endpoint of a world.
struct MessageChannel {
  uint32_t ownId = 0;
  MessageSink* sink = nullptr;
  SnapshotSource* source = nullptr;
  MessageHolder* lastSnapshot = nullptr;
  int32_t ownPeerIndex = 0;
  uint32_t sentMask = 0;
  uint32_t sequence = 0;
  uint64_t lastRefresh = 0;
  MessageHolder* baseline[2] = {nullptr, nullptr};
  uint32_t peerId[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
};

// A world's channels; the world deletes them when it shuts down.
struct MessageChannelList {
  MessageChannel** items = nullptr;
  uint32_t count = 0;

  // Releases each channel's holders, deletes the channels and the array, and empties the list.
  void DeleteAll();
};

class MessagePost {
 public:
  static constexpr int32_t kSlots = 9;
  static constexpr uint64_t kRefreshInterval = 20000;  // microseconds
  static constexpr uint32_t kDeltaHeader = 20;         // message bytes before the delta block

  virtual ~MessagePost();
  virtual void MarkSlotActive(int32_t slot);
  virtual void MarkSlotInactive(int32_t slot);

  static MessagePost* Create();
  static void Destroy();
  static MessagePost* Get();
  bool IsSlotActive(int32_t slot) const { return slot >= 0 && slot < kSlots && m_slotFlags[slot]; }

  static void RegisterHandler(MessagePostHandler* handler);
  static void UnregisterHandler(MessagePostHandler* handler);
  static uint32_t HandlerCount();
  static MessagePostHandler* HandlerAt(uint32_t index);

  static void RefreshChannels(const MessageChannelList& list);
  // False when within the interval of the last refresh or nothing was sent.
  static bool RefreshChannel(MessageChannel* channel);

  // Null when the heap has no room; the caller then drops its message.
  static uint8_t* AllocBlock(uint32_t size);
  static uint8_t* AllocBlockWithTags(uint32_t tagA, uint32_t tagB, uint32_t size);
  static uint8_t* MakeMessage(uint32_t sequence, const uint8_t* block);
  static void FreeBlock(uint8_t* block);
  // Takes the block; when no holder can be had the block is freed.
  static MessageHolder* MakeHolder(uint32_t tag, uint8_t* block);
  static void ReleaseHolder(MessageHolder* holder);
  static const MessageBlockCounters* Counters();

  static uint32_t BlockSize(const uint8_t* block);

 private:
  MessagePost();
  int32_t m_slotPairs[kSlots][2];
  uint8_t m_slotFlags[kSlots];
};

// A slot's task key: the slot in the low byte, every other bit set.
constexpr uint32_t SlotHandlerKey(int32_t slot) { return 0xFFFFFF00u | (uint32_t(slot) & 0xFFu); }
