// Block cache lists and allocation, and the block decoder. The packed stream
// is read through bit readers bounded by the block's size: bit t is bit t % 8
// of byte t / 8 (the same as bit t % 32 of little-endian word t / 32), fields
// most significant bit first. A reader that would step past the end fails the
// block instead. The step adaptation rule is in frAnimKeyCodec.h.
#include "res/franim/frAnimBlockCache.h"

#include "res/franim/frAnim.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimKeyCodec.h"
#include "res/franim/frAnimTypes.h"

using namespace franimcodec;

namespace {

frAnimBlockCache* g_blockCache = nullptr;

template <typename T>
std::atomic_ref<T> Atomic(T& value) {
  return std::atomic_ref<T>(value);
}

uint32_t Round16(uint64_t bytes) { return uint32_t((bytes + 15) & ~uint64_t(15)); }

// ---- bit reading ----

struct BitReader {
  const uint8_t* data = nullptr;
  uint64_t bits = 0;  // stream length
  uint64_t at = 0;
  bool failed = false;

  uint64_t Read(int width) {
    if (failed || uint64_t(width) > bits - at || at > bits) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < width; ++i, ++at) v = v << 1 | ((data[at >> 3] >> (at & 7)) & 1u);
    return v;
  }
  // Adaptive code; values past 2^40 cannot come from the encoder and fail.
  uint64_t ReadAdaptive(int k, int maxWidth) {
    uint64_t value = 0;
    int w = k;
    while (Read(1)) {
      value += uint64_t(1) << w;
      if (w < maxWidth) ++w;
      if (value > (uint64_t(1) << 40)) failed = true;
      if (failed) return 0;
    }
    return value + Read(w);
  }
};

struct RunCoder {
  BitReader* in = nullptr;
  bool flag = false;
  uint64_t left = 0;
  uint32_t runsLeft = 0;
  bool endless = false;  // a run count of 0: every key has the initial flag
  int k[2] = {0, 0};     // parameters of runs of the initial flag and of the other
  bool initial = false;

  void Init(BitReader& reader) {
    in = &reader;
    initial = reader.Read(1) != 0;
    runsLeft = uint32_t(reader.Read(16));
    endless = runsLeft == 0;
    if (!endless) {
      k[0] = int(reader.Read(4));
      k[1] = int(reader.Read(4));
    }
    flag = !initial;
    left = 0;
  }
  // Whether the next key carries an explicit delta.
  bool Next() {
    if (endless) return initial;
    if (left == 0) {
      if (runsLeft == 0) {
        in->failed = true;
        return false;
      }
      --runsLeft;
      flag = !flag;
      left = in->ReadAdaptive(k[flag == initial ? 0 : 1], kRunWidth);
      // A run of no keys cannot take the key it was read for.
      if (left == 0) {
        in->failed = true;
        return false;
      }
    }
    --left;
    return flag;
  }
};

struct Decoder {
  BitReader main;
  BitReader second;
  RunCoder runs;
  uint32_t keys = 0;
  uint32_t firstSteps = kMaxSteps;
  bool explicitKey[kBlockKeys] = {};

  bool Failed() const { return main.failed || second.failed; }

  void ReadExplicit() {
    for (uint32_t i = 1; i < keys; ++i) explicitKey[i] = runs.Next();
  }

  // Components in c units for every key: out[key * 3 + component].
  void DecodeVectorLike(float* out, bool adaptive) {
    float first[3];
    for (float& f : first) f = float(ZigZag(main.Read(kFirstBits))) / kUnit;
    uint32_t flags = uint32_t(main.Read(3));
    for (uint32_t i = 0; i < keys; ++i)
      for (int c = 0; c < 3; ++c) out[i * 3 + c] = first[c];
    if (flags == 0) return;
    // A one-key block asks no runs and reads no deltas, but still each
    // flagged component's parameter.
    ReadExplicit();
    int64_t deltas[3][kBlockKeys] = {};
    for (int c = 0; c < 3; ++c) {
      if (!(flags & (4u >> c))) continue;
      int k = int(main.Read(4));
      for (uint32_t i = 1; i < keys; ++i)
        if (explicitKey[i]) deltas[c][i] = ZigZag(main.ReadAdaptive(k, kDeltaWidth));
    }
    Predict2 pred[3];
    for (int c = 0; c < 3; ++c) pred[c].v = first[c];
    uint32_t steps = adaptive ? firstSteps : kMaxSteps;
    for (uint32_t i = 1; i < keys; ++i) {
      if (explicitKey[i]) {
        int64_t largest = 0;
        for (int c = 0; c < 3; ++c) {
          pred[c].Explicit(float(deltas[c][i]) / float(steps));
          int64_t a = deltas[c][i] < 0 ? -deltas[c][i] : deltas[c][i];
          largest = a > largest ? a : largest;
        }
        if (adaptive) steps = NextSteps(steps, firstSteps, largest);
      } else {
        for (Predict2& p : pred) p.Hold();
      }
      for (int c = 0; c < 3; ++c) out[i * 3 + c] = pred[c].v;
    }
  }

  void DecodeScalar(float* out) {
    float first = float(ZigZag(main.Read(kFirstBits))) / kUnit;
    bool deltas = main.Read(1) != 0;
    for (uint32_t i = 0; i < keys; ++i) out[i] = first;
    if (!deltas) return;
    ReadExplicit();
    int k = int(main.Read(4));
    int64_t d[kBlockKeys] = {};
    for (uint32_t i = 1; i < keys; ++i)
      if (explicitKey[i]) d[i] = ZigZag(main.ReadAdaptive(k, kDeltaWidth));
    Predict1 pred;
    pred.v = first;
    uint32_t steps = firstSteps;
    for (uint32_t i = 1; i < keys; ++i) {
      if (explicitKey[i]) {
        pred.Explicit(float(d[i]) / float(steps));
        steps = NextSteps(steps, firstSteps, d[i] < 0 ? -d[i] : d[i]);
      } else {
        pred.Hold();
      }
      out[i] = pred.v;
    }
  }
};

void StoreVectors(int16_t* array, uint32_t channels, uint32_t channel, uint32_t keys, const float* c) {
  for (uint32_t i = 0; i < keys; ++i) {
    int16_t* key = array + (uint64_t(i) * channels + channel) * 4;
    for (int j = 0; j < 3; ++j) key[j] = Store(c[i * 3 + j]);
    key[3] = 32767;
  }
}

void StoreRotations(int16_t* array, uint32_t channels, uint32_t channel, uint32_t keys, const float* c) {
  constexpr double kTwoPi = 6.283185307179586;
  for (uint32_t i = 0; i < keys; ++i) {
    int16_t* key = array + (uint64_t(i) * channels + channel) * 4;
    double r[3] = {c[i * 3] * kTwoPi, c[i * 3 + 1] * kTwoPi, c[i * 3 + 2] * kTwoPi};
    double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    float q[4] = {0, 0, 0, 1};
    if (angle > 1e-9) {
      double s = std::sin(angle / 2) / angle;
      for (int j = 0; j < 3; ++j) q[j] = float(r[j] * s);
      q[3] = float(std::cos(angle / 2));
    }
    for (int j = 0; j < 4; ++j) key[j] = Store(q[j]);
  }
}

void FillIdentity(const AnimBlockTable& t, uint32_t keys, int16_t* arrays[5]) {
  uint32_t counts[5] = {t.vectorCount, t.rotationCount, t.scalarCount, t.scaleCount, t.scaleCount};
  uint32_t width[5] = {4, 4, 1, 4, 4};
  for (int a = 0; a < 5; ++a) {
    if (!arrays[a]) continue;
    uint64_t n = uint64_t(keys) * counts[a];
    for (uint64_t i = 0; i < n; ++i) {
      int16_t* key = arrays[a] + i * width[a];
      for (uint32_t j = 0; j < width[a]; ++j) key[j] = 0;
      if (width[a] == 4 && a != 0 && a != 3) key[3] = 32767;  // identity rotation
      if (a == 3) key[0] = key[1] = key[2] = 0;
    }
  }
}

}  // namespace

uint32_t frAnimBlockKeys(const AnimBlockTable& table, uint32_t block) {
  uint64_t start = uint64_t(block) * kBlockKeys;
  if (start >= table.keyCount) return 0;
  uint64_t left = table.keyCount - start;
  return uint32_t(left < kBlockKeys ? left : kBlockKeys);
}

void frAnimBlockArraySizes(const AnimBlockTable& t, uint32_t keys, uint32_t sizes[5]) {
  sizes[0] = Round16(uint64_t(keys) * t.vectorCount * 8);
  sizes[1] = Round16(uint64_t(keys) * t.rotationCount * 8);
  sizes[2] = Round16(uint64_t(keys) * t.scalarCount * 2);
  sizes[3] = Round16(uint64_t(keys) * t.scaleCount * 8);
  sizes[4] = Round16(uint64_t(keys) * t.scaleCount * 8);
}

bool frAnimDecodeBlockInto(const AnimBlockTable& t, uint32_t block, const uint8_t* data, uint32_t size,
                           int16_t* arrays[5]) {
  uint32_t keys = frAnimBlockKeys(t, block);
  // The clip's key count must match its block count, or the blocks are not
  // the clip's: a block past it, or a count that leaves blocks without keys.
  uint64_t blocks = (uint64_t(t.keyCount) + kBlockKeys - 1) / kBlockKeys;
  if (keys == 0 || blocks != t.blockCount || (t.vectorCount && t.vectorCount > t.indexCount)) {
    if (keys) FillIdentity(t, keys, arrays);
    return false;
  }
  // A few hundred bytes: on the stack, so no allocation can fail the block.
  Decoder decoder;
  Decoder* d = &decoder;
  d->keys = keys;
  d->firstSteps = FirstSteps(t.quality);
  d->main = BitReader{data, uint64_t(size) * 8};
  // The second stream starts h bytes from where h lies (the block's first
  // byte), not from h's end.
  uint64_t h = d->main.Read(16);
  if (keys > 1) {
    if (h != 0) {
      uint64_t start = 8 * h;
      d->second = BitReader{data, uint64_t(size) * 8, start, start > uint64_t(size) * 8};
      d->runs.Init(d->second);
    } else {
      d->runs.Init(d->main);
    }
  }
  float c[kBlockKeys * 3];
  auto channels = [&](uint32_t count, int16_t* array, int kind) {
    for (uint32_t ch = 0; ch < count && !d->Failed(); ++ch) {
      if (kind == 2) {
        d->DecodeScalar(c);
        for (uint32_t i = 0; i < keys; ++i) array[uint64_t(i) * count + ch] = Store(c[i]);
      } else {
        d->DecodeVectorLike(c, kind == 1);
        (kind == 1 ? StoreRotations : StoreVectors)(array, count, ch, keys, c);
      }
    }
  };
  channels(t.vectorCount, arrays[0], 0);
  channels(t.rotationCount, arrays[1], 1);
  channels(t.scalarCount, arrays[2], 2);
  channels(t.scaleCount, arrays[3], 0);
  channels(t.scaleCount, arrays[4], 1);
  bool ok = !d->Failed();
  if (!ok) FillIdentity(t, keys, arrays);
  return ok;
}

bool frAnimDecompressBlock(AnimBlockEntry* entry) {
  AnimBlockTable& t = *entry->table;
  uint32_t block = uint32_t(entry - t.entries.Get());
  int16_t* arrays[5] = {entry->vectors, entry->rotations, entry->scalars, entry->scaleVectors,
                        entry->scaleOrientations};
  // The loader checked the units against block 2, so the bytes fit 32 bits.
  bool ok = frAnimDecodeBlockInto(t, block, entry->data, entry->dataSize * 8, arrays);
  if (!ok) {
    if (!t.reported) {
      t.reported = 1;
      char what[96];
      std::snprintf(what, sizeof what, "compressed block %u does not decode; its keys read as the rest pose", block);
      frAnimReportBadData("Animation", "clip", what);
    }
    Atomic(entry->state).fetch_or(kBlockBad);
  }
  Atomic(entry->state).fetch_or(kBlockReady);
  return ok;
}

// ---- the cache ----

frAnimBlockCache* frAnimBlockCacheCreate() {
  if (!g_blockCache) g_blockCache = new (std::nothrow) frAnimBlockCache;
  return g_blockCache;
}

frAnimBlockCache* frAnimGetBlockCache() { return g_blockCache; }

bool frAnimBlockCache::Init(uint32_t bytes) {
  if (m_heap) return true;
  m_heap = new (std::nothrow) fHeap(bytes, nullptr, kHeapReserve | kHeapNoGrowth);
  if (m_heap && m_heap->Core().SegmentCount() == 0) {
    delete m_heap;
    m_heap = nullptr;
  }
  return m_heap != nullptr;
}

void frAnimBlockCache::Push(AnimBlockEntry* entry) {
  uint64_t old = Atomic(m_pending).load();
  for (;;) {
    entry->next = fPtr32<AnimBlockEntry>::FromWord(uint32_t(old));
    uint64_t next = ((old >> 32) + 1) << 32 | fAddressWord(entry);
    if (Atomic(m_pending).compare_exchange_weak(old, next)) return;
    _mm_pause();
  }
}

AnimBlockEntry* frAnimBlockCache::TakePending() {
  uint64_t old = Atomic(m_pending).load();
  while (!Atomic(m_pending).compare_exchange_weak(old, ((old >> 32) + 1) << 32)) _mm_pause();
  return static_cast<AnimBlockEntry*>(fAddressOf(uint32_t(old)));
}

// Marks the entry pending and pushes it on the pending stack, unless the
// released list or the stack already has it.
void frAnimBlockCache::QueuePending(AnimBlockEntry* entry) {
  uint32_t s = Atomic(entry->state).load();
  for (;;) {
    if (s & (kBlockReleased | kBlockPending)) return;
    if (Atomic(entry->state).compare_exchange_weak(s, s | kBlockPending)) break;
    _mm_pause();
  }
  Push(entry);
}

// On a crossing between 0 and 1 holders the entry goes on the pending stack.
void frAnimBlockCache::Acquire(AnimBlockEntry* entry) {
  if (Atomic(entry->holders).fetch_add(1) == 0) QueuePending(entry);
}

void frAnimBlockCache::Release(AnimBlockEntry* entry) {
  if (Atomic(entry->holders).fetch_sub(1) == 1) QueuePending(entry);
}

void frAnimBlockCache::FreeData(AnimBlockEntry* entry) {
  void* data = entry->vectors ? static_cast<void*>(entry->vectors)
               : entry->rotations ? static_cast<void*>(entry->rotations)
               : entry->scalars ? static_cast<void*>(entry->scalars)
               : entry->scaleVectors ? static_cast<void*>(entry->scaleVectors)
                                     : static_cast<void*>(entry->scaleOrientations);
  if (data) {
    if (Atomic(entry->state).load() & kBlockGeneral)
      MemFree(data);
    else
      m_heap->Free(data);
  }
  entry->vectors = entry->rotations = entry->scalars = entry->scaleVectors = entry->scaleOrientations = nullptr;
  Atomic(entry->state).fetch_and(~uint32_t(kBlockReady | kBlockGeneral | kBlockBad));
}

void frAnimBlockCache::Unlink(AnimBlockEntry* entry, AnimBlockEntry* previous) {
  AnimBlockEntry* next = entry->next;
  if (previous)
    previous->next = next;
  else
    m_releasedHead = next;
  if (m_releasedTail == entry) m_releasedTail = previous;
  entry->next = nullptr;
  Atomic(entry->state).fetch_and(~uint32_t(kBlockReleased));
}

bool frAnimBlockCache::Allocate(AnimBlockEntry* entry) {
  const AnimBlockTable& t = *entry->table;
  uint32_t sizes[5];
  frAnimBlockArraySizes(t, frAnimBlockKeys(t, uint32_t(entry - t.entries.Get())), sizes);
  uint64_t total = uint64_t(sizes[0]) + sizes[1] + sizes[2] + sizes[3] + sizes[4];
  if (total == 0) total = 16;  // a clip of visibility keys only still gets a ready block
  uint8_t* data = m_heap ? static_cast<uint8_t*>(m_heap->Allocate(16, total, 0)) : nullptr;
  for (AnimBlockEntry *e = m_releasedHead, *previous = nullptr; !data && e;) {
    AnimBlockEntry* next = e->next;
    if (Atomic(e->holders).load() != 0) {
      previous = e;
    } else {
      Unlink(e, previous);
      FreeData(e);
      data = static_cast<uint8_t*>(m_heap->Allocate(16, total, 0));
    }
    e = next;
  }
  uint32_t general = 0;
  if (!data) {
    data = static_cast<uint8_t*>(MemAllocAligned(16, total));
    if (!data) return false;
    general = kBlockGeneral;
  }
  uint8_t* at = data;
  fPtr32<int16_t>* slots[5] = {&entry->vectors, &entry->rotations, &entry->scalars, &entry->scaleVectors,
                               &entry->scaleOrientations};
  for (int a = 0; a < 5; ++a) {
    *slots[a] = sizes[a] ? reinterpret_cast<int16_t*>(at) : nullptr;
    at += sizes[a];
  }
  if (!sizes[0] && !sizes[1] && !sizes[2] && !sizes[3] && !sizes[4]) entry->vectors = reinterpret_cast<int16_t*>(data);
  Atomic(entry->state).fetch_or(general);
  return true;
}

void frAnimBlockCache::Collect() {
  for (AnimBlockEntry *e = m_releasedHead, *previous = nullptr; e;) {
    AnimBlockEntry* next = e->next;
    if (Atomic(e->holders).load() != 0)
      Unlink(e, previous);
    else
      previous = e;
    e = next;
  }
  AnimBlockEntry* still = nullptr;  // held and not decoded
  for (AnimBlockEntry* e = TakePending(); e;) {
    AnimBlockEntry* next = e->next;
    uint32_t s = Atomic(e->state).load();
    bool unheld = Atomic(e->holders).load() == 0;
    if ((s & kBlockReady) || unheld) {
      Atomic(e->state).fetch_and(~uint32_t(kBlockPending));
      e->next = nullptr;
      if (unheld && (s & kBlockGeneral)) {
        FreeData(e);
      } else if (unheld && (s & kBlockReady)) {
        if (m_releasedTail)
          m_releasedTail->next = e;
        else
          m_releasedHead = e;
        m_releasedTail = e;
        Atomic(e->state).fetch_or(kBlockReleased);
      }
    } else {
      e->next = still;
      still = e;
    }
    e = next;
  }
  for (AnimBlockEntry* e = still; e;) {
    AnimBlockEntry* next = e->next;
    e->next = nullptr;
    bool allocated = Allocate(e);
    Atomic(e->state).fetch_and(~uint32_t(kBlockPending));
    if (allocated) {
      if (m_decompress)
        m_decompress(e);
      else if (frAnimHandlerSet* set = frAnimGetHandlerSet())
        set->Decompress(e);
      else
        frAnimDecompressBlock(e);
    }
    e = next;
  }
}

void frAnimBlockCache::ForgetTable(AnimBlockTable* table) {
  for (AnimBlockEntry *e = m_releasedHead, *previous = nullptr; e;) {
    AnimBlockEntry* next = e->next;
    if (e->table.Get() == table)
      Unlink(e, previous);
    else
      previous = e;
    e = next;
  }
  // Rebuild the pending stack without the table's entries.
  AnimBlockEntry* keep = nullptr;
  for (AnimBlockEntry* e = TakePending(); e;) {
    AnimBlockEntry* next = e->next;
    if (e->table.Get() == table) {
      Atomic(e->state).fetch_and(~uint32_t(kBlockPending));
      e->next = nullptr;
    } else {
      e->next = keep;
      keep = e;
    }
    e = next;
  }
  for (AnimBlockEntry* e = keep; e;) {
    AnimBlockEntry* next = e->next;
    Push(e);
    e = next;
  }
  for (uint32_t b = 0; b < table->blockCount; ++b) FreeData(&table->entries[b]);
}

void frAnimBlockCacheDestroy() {
  frAnimBlockCache* c = g_blockCache;
  if (!c) return;
  for (AnimBlockEntry* e = c->TakePending(); e;) {
    AnimBlockEntry* next = e->next;
    e->next = nullptr;
    Atomic(e->state).fetch_and(~uint32_t(kBlockPending));
    if (Atomic(e->state).load() & kBlockGeneral) c->FreeData(e);
    e = next;
  }
  while (c->m_releasedHead) {
    AnimBlockEntry* e = c->m_releasedHead;
    c->Unlink(e, nullptr);
    c->FreeData(e);
  }
  delete c->m_heap;
  delete c;
  g_blockCache = nullptr;
}
