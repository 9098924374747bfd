// The message post's blocks, handler registry and channel refresh. A block
// or holder that cannot be allocated drops its message: nothing is written
// through a null pointer, and the counters count only real blocks.
#include "Code/Game/MessagePost.h"

#include <cstring>

#include "Code/Game/GameClock.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

MessagePost* g_owner = nullptr;
MessagePost* g_access = nullptr;
MessageBlockCounters* g_counters = nullptr;

// The handler registry: sorted by key, grown by 32 entries when full.
MessagePostHandler** g_handlers = nullptr;
uint32_t g_handlerCount = 0;
uint32_t g_handlerCapacity = 0;
constexpr uint32_t kHandlerGrowth = 32;

void ReportDropped(const char* what) {
  ReportMessage(kReportError, nullptr, TempFormat("Message post: no memory for %s; the message is dropped", what),
                "Game", 0, __FILE__, __LINE__, __func__);
}

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The first entry whose key is not below the given one.
uint32_t LowerBound(uint32_t key) {
  uint32_t low = 0, high = g_handlerCount;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    if (g_handlers[mid]->Key() < key)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Whether a snapshot's size word can be taken: at least its own 4 bytes,
// and small enough that its delta message's size still fits a size word.
// Any other size would wrap the data size the delta is built over.
bool SnapshotSizeFits(const MessageHolder* snapshot) {
  const uint32_t size = MessagePost::BlockSize(snapshot->block);
  if (size >= 4 && size <= UINT32_MAX - 8 - MessagePost::kDeltaHeader) return true;
  ReportMessage(kReportError, nullptr,
                TempFormat("Message post: a snapshot block of size %u is refused; nothing is sent", size), "Game", 0,
                __FILE__, __LINE__, __func__);
  return false;
}

// The delta of a snapshot against a baseline: the snapshot's data bytes,
// XORed with the baseline's where the baseline has them.
uint8_t* BuildDelta(const MessageHolder* baseline, const MessageHolder* snapshot) {
  uint32_t snapshotSize = MessagePost::BlockSize(snapshot->block);
  uint8_t* delta = MessagePost::AllocBlockWithTags(baseline->tag, snapshot->tag, snapshotSize + 8);
  if (!delta) return nullptr;
  uint32_t dataSize = snapshotSize - 4;
  uint32_t baselineData = MessagePost::BlockSize(baseline->block) - 4;
  const uint8_t* s = snapshot->block + 4;
  const uint8_t* b = baseline->block + 4;
  uint8_t* out = delta + 12;
  for (uint32_t i = 0; i < dataSize; ++i) out[i] = i < baselineData ? uint8_t(s[i] ^ b[i]) : s[i];
  return delta;
}

}  // namespace

MessagePostHandler::MessagePostHandler(uint32_t key) : m_key(key) { MessagePost::RegisterHandler(this); }

MessagePostHandler::~MessagePostHandler() { MessagePost::UnregisterHandler(this); }

MessagePost::MessagePost() {
  for (auto& pair : m_slotPairs) pair[0] = pair[1] = -1;
  std::memset(m_slotFlags, 0, sizeof(m_slotFlags));
}

MessagePost::~MessagePost() {
  if (g_access == this) g_access = nullptr;
}

void MessagePost::MarkSlotActive(int32_t slot) {
  if (slot >= 0 && slot < kSlots) m_slotFlags[slot] = 1;
}

void MessagePost::MarkSlotInactive(int32_t slot) {
  if (slot >= 0 && slot < kSlots) m_slotFlags[slot] = 0;
}

MessagePost* MessagePost::Create() {
  if (!g_counters) g_counters = new MessageBlockCounters{0, 0};
  MessagePost* post = new MessagePost();
  g_owner = g_access = post;
  return post;
}

void MessagePost::Destroy() {
  if (g_counters) {
    // Handlers left behind belong to a finished sub-game; the next one
    // starts from an empty registry with storage it allocates itself.
    MemFree(g_handlers);
    g_handlers = nullptr;
    g_handlerCount = g_handlerCapacity = 0;
    delete g_counters;
    g_counters = nullptr;
  }
  delete g_owner;
  g_owner = nullptr;
}

MessagePost* MessagePost::Get() { return g_access; }

void MessagePost::RegisterHandler(MessagePostHandler* handler) {
  if (g_handlerCount == g_handlerCapacity) {
    uint32_t capacity = g_handlerCapacity + kHandlerGrowth;
    void* grown = g_handlers ? MemRealloc(g_handlers, 16, capacity * sizeof(MessagePostHandler*))
                             : MemAlloc(capacity * sizeof(MessagePostHandler*));
    if (!grown) {
      ReportDropped("a handler entry");
      return;
    }
    g_handlers = static_cast<MessagePostHandler**>(grown);
    g_handlerCapacity = capacity;
  }
  uint32_t at = LowerBound(handler->Key());
  std::memmove(g_handlers + at + 1, g_handlers + at, (g_handlerCount - at) * sizeof(MessagePostHandler*));
  g_handlers[at] = handler;
  ++g_handlerCount;
}

void MessagePost::UnregisterHandler(MessagePostHandler* handler) {
  while (g_handlerCount) {
    uint32_t at = LowerBound(handler->Key());
    if (at == g_handlerCount || g_handlers[at]->Key() != handler->Key()) return;
    std::memmove(g_handlers + at, g_handlers + at + 1, (g_handlerCount - at - 1) * sizeof(MessagePostHandler*));
    --g_handlerCount;
  }
}

uint32_t MessagePost::HandlerCount() { return g_handlerCount; }

MessagePostHandler* MessagePost::HandlerAt(uint32_t index) {
  return index < g_handlerCount ? g_handlers[index] : nullptr;
}

void MessageChannelList::DeleteAll() {
  for (uint32_t i = 0; i < count; ++i) {
    MessageChannel* post = items[i];
    if (!post) continue;
    MessagePost::ReleaseHolder(post->lastSnapshot);
    for (MessageHolder* baseline : post->baseline) MessagePost::ReleaseHolder(baseline);
    delete post;
  }
  delete[] items;
  *this = {};
}

void MessagePost::RefreshChannels(const MessageChannelList& list) {
  for (uint32_t i = 0; i < list.count; ++i) RefreshChannel(list.items[i]);
}

bool MessagePost::RefreshChannel(MessageChannel* channel) {
  uint64_t now = GameClock();
  if (now <= channel->lastRefresh + kRefreshInterval) return false;

  SnapshotSource* source = channel->source;
  if (!source) return false;
  if (source->dirty) {
    ReleaseHolder(source->current);
    source->current = nullptr;
    source->dirty = false;
    ++source->counter;
    source->current = source->build ? source->build(source, source->counter) : nullptr;
  }
  MessageHolder* snapshot = source->current;
  if (!snapshot || !SnapshotSizeFits(snapshot)) return false;
  ++snapshot->references;
  channel->lastRefresh = now;

  bool sent = false;
  for (int32_t peer = 0; peer < 2; ++peer) {
    if (peer == channel->ownPeerIndex || channel->peerId[peer] == 0xFFFFFFFFu) continue;
    if (!channel->baseline[peer]) {
      uint8_t* zeros = AllocBlock(BlockSize(snapshot->block));
      channel->baseline[peer] = zeros ? MakeHolder(0, zeros) : nullptr;
      if (!channel->baseline[peer]) continue;
    }
    MessageHolder* baseline = channel->baseline[peer];
    if (baseline->tag == snapshot->tag) continue;
    uint8_t* delta = BuildDelta(baseline, snapshot);
    if (!delta) continue;
    uint8_t* message = MakeMessage(channel->sequence + 1, delta);
    FreeBlock(delta);
    if (!message) continue;
    ++channel->sequence;
    WriteU32(message + 4, channel->peerId[peer]);
    WriteU32(message + 8, channel->ownId);
    if (channel->sink)
      channel->sink->Send(message);
    else
      FreeBlock(message);
    channel->sentMask |= 1u << peer;
    sent = true;
  }
  ReleaseHolder(channel->lastSnapshot);
  channel->lastSnapshot = snapshot;
  return sent;
}

uint8_t* MessagePost::AllocBlock(uint32_t size) {
  if (size < 4) size = 4;
  auto* block = static_cast<uint8_t*>(MemAllocAligned(16, size));
  if (!block) {
    ReportDropped("a block");
    return nullptr;
  }
  std::memset(block, 0, size);
  WriteU32(block, size);
  if (g_counters) ++g_counters->allocated;
  return block;
}

uint8_t* MessagePost::AllocBlockWithTags(uint32_t tagA, uint32_t tagB, uint32_t size) {
  if (size < 12) size = 12;
  uint8_t* block = AllocBlock(size);
  if (!block) return nullptr;
  WriteU32(block + 4, tagA);
  WriteU32(block + 8, tagB);
  return block;
}

uint8_t* MessagePost::MakeMessage(uint32_t sequence, const uint8_t* block) {
  uint32_t size = BlockSize(block);
  uint8_t* message = AllocBlock(kDeltaHeader + size);
  if (!message) return nullptr;
  message[12] = 1;
  WriteU32(message + 16, sequence);
  std::memcpy(message + kDeltaHeader, block, size);
  return message;
}

void MessagePost::FreeBlock(uint8_t* block) {
  if (!block) return;
  MemFree(block);
  if (g_counters) ++g_counters->freed;
}

MessageHolder* MessagePost::MakeHolder(uint32_t tag, uint8_t* block) {
  auto* holder = static_cast<MessageHolder*>(MemAlloc(sizeof(MessageHolder)));
  if (!holder) {
    ReportDropped("a holder");
    FreeBlock(block);
    return nullptr;
  }
  holder->references = 1;
  holder->tag = tag;
  holder->block = block;
  return holder;
}

void MessagePost::ReleaseHolder(MessageHolder* holder) {
  if (!holder || --holder->references > 0) return;
  FreeBlock(holder->block);
  MemFree(holder);
}

const MessageBlockCounters* MessagePost::Counters() { return g_counters; }

uint32_t MessagePost::BlockSize(const uint8_t* block) { return block ? ReadU32(block) : 0; }
