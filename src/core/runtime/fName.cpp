// The interned-name table. Chains hang off a bucket array of 16-bit entry
// handles; new entries join a chain at its end. A count of 0 marks an entry
// whose last reference was just dropped and that is about to be unlinked:
// Intern skips it (and makes a fresh entry) and AddRef never revives it.
#include "core/runtime/fName.h"

#include <cstring>

#include "core/runtime/HashMap.h"
#include "core/runtime/fHandleHeap.h"
#include "core/runtime/fModule.h"

struct fNameTable::Entry {
  int32_t refCount;  // -1 permanent, 0 dying
  uint16_t next;     // next entry of the chain, 0 at the end
  char text[2];      // the text and its zero
  static void CheckLayout() { static_assert(offsetof(Entry, text) == 6, "entry is {count, next, text}"); }
};

// ---- the table's own handle heap ----

static fHandleHeap* NameHeapCreate(uint32_t bytes) { return new fHandleHeap(bytes, 16, nullptr, 0); }

static void NameHeapDestroy(fHandleHeap* heap) { delete heap; }

// The new block's handle, kNoHandle when the heap is full.
static uint16_t NameHeapAlloc(fHandleHeap* heap, uint32_t bytes) {
  return heap->HandleOf(HandleHeapAlloc(heap, bytes, 0));
}

static void NameHeapFree(fHandleHeap* heap, uint16_t handle) { HandleHeapFree(heap, heap->EntryOf(handle)); }

static void* NameHeapAddress(fHandleHeap* heap, uint16_t handle) {
  return reinterpret_cast<void*>(uintptr_t(heap->EntryOf(handle)->address));
}

// ---- table ----

fNameTable::fNameTable(uint32_t heapBytes, uint32_t requestedBuckets, bool caseSensitive)
    : m_heap(NameHeapCreate(heapBytes)),
      m_bucketArray(0),
      m_bucketCount(requestedBuckets < 128 ? 128 : requestedBuckets),
      m_caseSensitive(caseSensitive ? 1 : 0) {
  if (!m_heap) return;
  uint16_t buckets = NameHeapAlloc(m_heap, m_bucketCount * sizeof(uint16_t));
  if (buckets == kNoHandle) return;
  m_bucketArray = buckets;
  std::memset(Buckets(), 0, m_bucketCount * sizeof(uint16_t));
}

fNameTable::~fNameTable() {
  if (m_bucketArray) {
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
      uint16_t h = Buckets()[b];
      while (h) {
        uint16_t next = EntryOf(h)->next;
        NameHeapFree(m_heap, h);
        h = next;
      }
    }
    NameHeapFree(m_heap, m_bucketArray);
  }
  if (m_heap) NameHeapDestroy(m_heap);
}

fNameTable::Entry* fNameTable::EntryOf(fName name) const {
  return static_cast<Entry*>(NameHeapAddress(m_heap, name));
}

uint16_t* fNameTable::Buckets() const { return static_cast<uint16_t*>(NameHeapAddress(m_heap, m_bucketArray)); }

uint32_t fNameTable::Hash(const char* text) const {
  return m_caseSensitive ? HashDjb2(text) : NameHashNoCase(text);
}

bool fNameTable::SameText(const char* a, const char* b) const {
  if (m_caseSensitive) return std::strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

fName fNameTable::Intern(const char* text, uint32_t hash, bool permanent) {
  if (!text || !*text || !m_bucketArray) return 0;
  m_lock.Lock();
  uint32_t bucket = hash % m_bucketCount;
  // The link that ends the walk: the bucket slot, or the `next` of entry `tail`.
  fName tail = 0;
  fName found = 0;
  for (fName h = Buckets()[bucket]; h; h = EntryOf(h)->next) {
    tail = h;
    Entry* e = EntryOf(h);
    if (!SameText(e->text, text)) continue;
    int32_t count = __atomic_load_n(&e->refCount, __ATOMIC_ACQUIRE);
    for (;;) {
      if (count == 0) break;  // dying: keep walking
      int32_t wanted = (count == -1 || permanent) ? -1 : count + 1;
      if (count == wanted ||
          __atomic_compare_exchange_n(&e->refCount, &count, wanted, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        found = h;
        break;
      }
    }
    if (found) break;
  }
  if (!found) {
    uint32_t length = uint32_t(std::strlen(text));
    uint16_t h = NameHeapAlloc(m_heap, length + 7);
    if (h != kNoHandle) {
      Entry* e = EntryOf(h);  // addresses looked up only after the allocation
      e->refCount = permanent ? -1 : 1;
      e->next = 0;
      std::memcpy(e->text, text, length + 1);
      if (tail)
        EntryOf(tail)->next = h;
      else
        Buckets()[bucket] = h;
      found = h;
    }
  }
  m_lock.Unlock();
  return found;
}

fName fNameTable::Find(const char* text, uint32_t hash) {
  if (!text || !*text || !m_bucketArray) return 0;
  m_lock.Lock();
  fName found = 0;
  for (fName h = Buckets()[hash % m_bucketCount]; h; h = EntryOf(h)->next) {
    Entry* e = EntryOf(h);
    if (__atomic_load_n(&e->refCount, __ATOMIC_ACQUIRE) != 0 && SameText(e->text, text)) {
      found = h;
      break;
    }
  }
  m_lock.Unlock();
  return found;
}

void fNameTable::AddRef(fName name, bool permanent) {
  if (!name) return;
  Entry* e = EntryOf(name);
  int32_t count = __atomic_load_n(&e->refCount, __ATOMIC_ACQUIRE);
  while (count != -1 && count != 0) {
    int32_t wanted = permanent ? -1 : count + 1;
    if (__atomic_compare_exchange_n(&e->refCount, &count, wanted, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return;
  }
}

void fNameTable::Release(fName name) {
  if (!name) return;
  Entry* e = EntryOf(name);
  int32_t count = __atomic_load_n(&e->refCount, __ATOMIC_ACQUIRE);
  for (;;) {
    if (count == -1 || count == 0) return;  // permanent, or already on its way out
    if (__atomic_compare_exchange_n(&e->refCount, &count, count - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      break;
  }
  if (count != 1) return;

  m_lock.Lock();
  uint32_t bucket = Hash(EntryOf(name)->text) % m_bucketCount;
  fName previous = 0;
  for (fName h = Buckets()[bucket]; h; previous = h, h = EntryOf(h)->next) {
    if (h != name) continue;
    uint16_t next = EntryOf(h)->next;
    if (previous)
      EntryOf(previous)->next = next;
    else
      Buckets()[bucket] = next;
    NameHeapFree(m_heap, h);
    break;
  }
  m_lock.Unlock();
}

const char* fNameTable::GetText(fName name) const { return name ? EntryOf(name)->text : ""; }

int32_t fNameTable::GetRefCount(fName name) const {
  return name ? __atomic_load_n(&EntryOf(name)->refCount, __ATOMIC_ACQUIRE) : 0;
}

// ---- the process-wide table ----

namespace {
fModuleCounter g_sharedNameModule;
fNameTable* g_sharedNameTable = nullptr;
}  // namespace

void InitSharedNameTable() {
  ModuleStart(g_sharedNameModule, [] {
    g_sharedNameTable = new fNameTable(131072, 1024, false);
    if (!g_sharedNameTable->IsValid()) {
      delete g_sharedNameTable;
      g_sharedNameTable = nullptr;
    }
  });
}

void ReleaseSharedNameTable() {
  ModuleStop(g_sharedNameModule, [] {
    delete g_sharedNameTable;
    g_sharedNameTable = nullptr;
  });
}

fNameTable* SharedNameTable() { return g_sharedNameTable; }

fNameRef::fNameRef(const char* text) : m_name(0) {
  if (fNameTable* t = g_sharedNameTable) m_name = t->Intern(text, t->Hash(text ? text : ""), false);
}

fNameRef::fNameRef(const fNameRef& other) : m_name(other.m_name) {
  if (g_sharedNameTable) g_sharedNameTable->AddRef(m_name);
}

fNameRef& fNameRef::operator=(const fNameRef& other) {
  if (g_sharedNameTable) {
    g_sharedNameTable->AddRef(other.m_name);
    g_sharedNameTable->Release(m_name);
  }
  m_name = other.m_name;
  return *this;
}

fNameRef::~fNameRef() {
  if (g_sharedNameTable) g_sharedNameTable->Release(m_name);
}

const char* fNameRef::Text() const { return g_sharedNameTable ? g_sharedNameTable->GetText(m_name) : ""; }
