// Effect context: interned names, the global parameter store, the effect list
// and the hash table of interned instances (chains through the effects).
#include "core/f3dx/f3dxContext.h"

#include <cstring>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fReport.h"

int g_f3dxFrustumSimdLevel = GetCpuSimdLevel();

namespace {

bool IsPrime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

uint32_t PrimeAbove(uint32_t n) {
  do ++n;
  while (!IsPrime(n));
  return n;
}

}  // namespace

f3dxContext::f3dxContext(f3dDevice* device, uint32_t storeBytes, uint8_t* store, f3dxEffect** buckets)
    : m_device(device), m_storeBytes(storeBytes), m_store(store), m_buckets(buckets) {
  if (m_device) m_device->AddRef();
}

f3dxContext* f3dxContext::Create(f3dDevice* device, uint32_t parameterStoreBytes) {
  uint8_t* store = static_cast<uint8_t*>(MemAlloc(parameterStoreBytes ? parameterStoreBytes : 16));
  auto** buckets = static_cast<f3dxEffect**>(MemAlloc(sizeof(f3dxEffect*) * kFirstBuckets));
  void* block = MemAlloc(sizeof(f3dxContext));
  if (!store || !buckets || !block) {
    MemFree(store);
    MemFree(buckets);
    MemFree(block);
    return nullptr;
  }
  std::memset(store, 0, parameterStoreBytes);
  std::memset(buckets, 0, sizeof(f3dxEffect*) * kFirstBuckets);
  return new (block) f3dxContext(device, parameterStoreBytes, store, buckets);
}

f3dxContext::~f3dxContext() {
  // Effects cannot outlive their context; a reference still held elsewhere
  // is a shut-down order slip, so checked builds name it.
  while (m_effects.IsLinked()) {
    auto* effect = static_cast<f3dxEffect*>(m_effects.next->object);
#ifndef NDEBUG
    if (effect->References() > 1)
      ReportMessage(kReportError, nullptr,
                    TempFormat("effect destroyed with its context while %u references remain",
                               unsigned(effect->References() - 1)),
                    "f3dx", 0, __FILE__, __LINE__, __func__);
#endif
    while (m_effects.next->object == effect) effect->Release();
  }
  for (auto it = m_globals.begin(); it != m_globals.end(); ++it) {
    f3dxGlobalParameter& global = it->value;
    if (global.records[0].flags & kF3dxDeviceObject) {
      for (uint32_t i = 0; i < global.recordCount; ++i)
        if (f3dxHoldsObject(global.records[i]))
          for (uint32_t o = 0; o + 4 <= global.records[i].size; o += 4)
            f3dxReleaseObjectWord(m_store + f3dxOffset(global.records[i].slot) + o);
    }
    MemFree(global.records);
  }
  m_globals.Clear();
  if (m_device) m_device->Release();
  MemFree(m_store);
  MemFree(m_buckets);
  for (uint32_t i = 0; i < m_nameCount; ++i) m_names[i].~fString();
  MemFree(m_names);
  m_nameMap.Clear();
}

void f3dxContext::Release() {
  if (--m_refCount == 0) {
    this->~f3dxContext();
    MemFree(this);
  }
}

bool f3dxContext::AppendName(const fString& name) {
  if (m_nameCount == m_nameCapacity) {
    const uint32_t capacity = m_nameCapacity ? m_nameCapacity * 2 : 256;
    auto* names = static_cast<fString*>(MemAlloc(sizeof(fString) * capacity));
    if (!names) return false;
    // fString is one pointer to its block, so moving it is a plain copy.
    if (m_nameCount) std::memcpy(static_cast<void*>(names), m_names, sizeof(fString) * m_nameCount);
    MemFree(m_names);
    m_names = names;
    m_nameCapacity = capacity;
  }
  new (&m_names[m_nameCount++]) fString(name);
  return true;
}

uint16_t* f3dxContext::InternBlobNames(const f3dxBlob& blob) {
  const uint32_t count = blob.header.nameCount;
  auto* ids = static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * (count ? count : 1)));
  if (!ids) return nullptr;
  const char* at = reinterpret_cast<const char*>(blob.Section(blob.header.names));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = uint32_t(std::strlen(at));
    fString name(at, length);
    at += (length + 4) & ~3u;
    bool inserted = false;
    uint16_t* id = m_nameMap.FindOrInsert(name, &inserted);
    if (!id) break;
    if (inserted) {
      if (m_nameCount >= kMaxNames || !AppendName(name)) {
        m_nameMap.Erase(name);
        break;
      }
      *id = uint16_t(m_nameCount - 1);
    }
    ids[i] = *id;
    if (i + 1 == count) return ids;
  }
  if (count == 0) return ids;
  ReportMessage(kReportError, nullptr, "effect names exceed the context's 65,535", "f3dx", 0, __FILE__, __LINE__,
                __func__);
  MemFree(ids);
  return nullptr;
}

int32_t f3dxContext::FindName(const char* name) const {
  auto& map = const_cast<OrderedMap<fString, uint16_t>&>(m_nameMap);
  const uint16_t* id = map.FindValue(fString(name));
  return id ? int32_t(*id) : -1;
}

const f3dxGlobalParameter* f3dxContext::FindGlobal(uint16_t id) const {
  return const_cast<OrderedMap<uint16_t, f3dxGlobalParameter>&>(m_globals).FindValue(id);
}

uint32_t f3dxContext::EffectCount() const {
  uint32_t n = 0;
  for (const f3dLink* l = m_effects.next; l != &m_effects; l = l->next) ++n;
  return n;
}

uint32_t f3dxContext::Hash(const f3dxEffect* effect) const {
  uint32_t h = 0;
  const uint8_t* values = effect->m_banks[0];
  for (uint32_t i = 0; i + 4 <= effect->m_shared->m_instanceInitBytes; i += 4) {
    uint32_t w;
    std::memcpy(&w, values + i, 4);
    h = h * 33 + w;
  }
  // The shared part's address word: shared parts live on the kit heap.
  uint32_t a = uint32_t(uintptr_t(effect->m_shared));
  a *= 4097;
  a ^= a >> 22;
  a *= 17;
  a ^= a >> 9;
  a *= 1025;
  a ^= a >> 2;
  a *= 129;
  return a ^ (a >> 12) ^ h;
}

bool f3dxContext::SameValues(const f3dxEffect* a, const f3dxEffect* b) {
  const uint32_t bytes = a->m_shared->m_instanceInitBytes & ~3u;
  return a->m_shared == b->m_shared && (bytes == 0 || std::memcmp(a->m_banks[0], b->m_banks[0], bytes) == 0);
}

bool f3dxContext::Grow() {
  const uint32_t count = m_internedCount;
  const uint32_t target = count + count / 2 > 16 ? count + count / 2 : 16;
  const uint32_t buckets = PrimeAbove(target);
  auto** table = static_cast<f3dxEffect**>(MemAlloc(sizeof(f3dxEffect*) * buckets));
  if (!table) return false;
  std::memset(table, 0, sizeof(f3dxEffect*) * buckets);
  for (uint32_t b = 0; b < m_bucketCount; ++b) {
    for (f3dxEffect *e = m_buckets[b], *next; e; e = next) {
      next = e->m_hashNext;
      f3dxEffect*& head = table[Hash(e) % buckets];
      e->m_hashNext = head;
      head = e;
    }
  }
  MemFree(m_buckets);
  m_buckets = table;
  m_bucketCount = buckets;
  return true;
}

f3dxEffect* f3dxContext::InternEffect(f3dxEffect* effect) {
  if (effect->Interned()) return effect;
  f3dxEffect*& head = m_buckets[Hash(effect) % m_bucketCount];
  for (f3dxEffect* e = head; e; e = e->m_hashNext) {
    if (SameValues(e, effect)) {
      e->AddRef();
      effect->Release();
      return e;
    }
  }
  effect->m_hashNext = head;
  head = effect;
  effect->m_refCount |= f3dxEffect::kInterned;
  // A table that cannot grow stays correct, only slower.
  if (++m_internedCount >= m_bucketCount) Grow();
  return effect;
}

void f3dxContext::Unhash(f3dxEffect* effect) {
  // Values written after interning move an effect's hash; then every chain is searched.
  const uint32_t home = Hash(effect) % m_bucketCount;
  for (uint32_t n = 0; n <= m_bucketCount; ++n) {
    const uint32_t b = n == 0 ? home : n - 1;
    if (n && b == home) continue;
    for (f3dxEffect** at = &m_buckets[b]; *at; at = &(*at)->m_hashNext) {
      if (*at == effect) {
        *at = effect->m_hashNext;
        effect->m_hashNext = nullptr;
        --m_internedCount;
        return;
      }
    }
  }
}
