// HashMap: the kit's chained hash table with prime bucket counts, and the
// kit's hashes (djb2 over signed bytes, its case-folding form, the integer
// hash) and NextPrime. Each bucket slot heads a circular chain: an empty slot
// holds its own address and the last node links back to its slot. The map
// grows to NextPrime(max(16, buckets * 1.5)) when its element count reaches
// its bucket count.
#pragma once
#include <cstdint>
#include <new>
#include <type_traits>

#include "core/runtime/fMemory.h"
#include "core/runtime/fString.h"

// djb2: h = h * 33 + c from 5381, c taken as a signed byte.
uint32_t HashDjb2(const char* text);
// djb2 with A-Z folded to a-z first.
uint32_t NameHashNoCase(const char* text);
// The multiply-and-shift hash of integer keys.
uint32_t IntHash(uint32_t key);
// The smallest prime that is at least max(n + 1, 2).
uint32_t NextPrime(uint32_t n);

// How a key type hashes and compares. Integer-like keys use IntHash.
template <typename K>
struct HashMapKey {
  static uint32_t Hash(const K& key) { return IntHash(uint32_t(key)); }
  static bool Equal(const K& probe, const K& stored) { return probe == stored; }
};
template <>
struct HashMapKey<fString> {
  static uint32_t Hash(const fString& key) { return key.Hash(); }
  static bool Equal(const fString& probe, const fString& stored) {
    return fString::Compare(probe, stored) == 0;
  }
};

template <typename K, typename V, typename Traits = HashMapKey<K>>
class HashMap {
public:
  struct Node {
    Node* next;
    K key;
    V value;
  };

  explicit HashMap(uint32_t requested = 16) { Rehash(NextPrime(requested)); }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() {
    Clear();
    MemFree(m_buckets);
  }

  uint32_t Count() const { return m_count; }
  uint32_t BucketCount() const { return m_bucketCount; }

  V* Find(const K& key) {
    if (!m_bucketCount) return nullptr;
    Node** slot = SlotOf(key);
    for (Node* n = *slot; n != End(slot); n = n->next)
      if (Traits::Equal(key, n->key)) return &n->value;
    return nullptr;
  }
  const V* Find(const K& key) const { return const_cast<HashMap*>(this)->Find(key); }

  // The value slot of the key, inserted with a zero value when absent (at the
  // chain's end). Null only when memory ran out.
  V* FindOrInsert(const K& key, bool* inserted = nullptr) {
    if (inserted) *inserted = false;
    if (!m_bucketCount && !Rehash(NextPrime(16))) return nullptr;
    Node** slot = SlotOf(key);
    Node** link = slot;
    for (Node* n = *slot; n != End(slot); n = n->next) {
      if (Traits::Equal(key, n->key)) return &n->value;
      link = &n->next;
    }
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (!node) return nullptr;
    new (&node->key) K(key);
    new (&node->value) V();
    node->next = End(slot);
    *link = node;
    if (inserted) *inserted = true;
    if (++m_count >= m_bucketCount) {
      uint32_t grown = m_bucketCount + m_bucketCount / 2;
      Rehash(NextPrime(grown > 16 ? grown : 16));  // a failed growth keeps the old buckets
    }
    return &node->value;
  }
  bool Insert(const K& key, const V& value) {
    V* slot = FindOrInsert(key);
    if (!slot) return false;
    *slot = value;
    return true;
  }

  bool Erase(const K& key) {
    if (!m_bucketCount) return false;
    Node** slot = SlotOf(key);
    for (Node** link = slot; *link != End(slot); link = &(*link)->next) {
      Node* n = *link;
      if (Traits::Equal(key, n->key)) {
        *link = n->next;
        Destroy(n);
        --m_count;
        return true;
      }
    }
    return false;
  }

  // Frees every node; the bucket array stays.
  void Clear() {
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
      Node** slot = &m_buckets[b];
      for (Node* n = *slot; n != End(slot);) {
        Node* next = n->next;
        Destroy(n);
        n = next;
      }
      *slot = End(slot);
    }
    m_count = 0;
  }

  // Redistributes every node over `count` buckets. False when the bucket
  // array could not be had; the map then keeps its old buckets.
  bool Rehash(uint32_t count) {
    Node* list = nullptr;
    Node** tail = &list;
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
      Node** slot = &m_buckets[b];
      for (Node* n = *slot; n != End(slot); n = n->next) {
        *tail = n;
        tail = &n->next;
      }
    }
    *tail = nullptr;
    void* grown = m_buckets ? MemRealloc(m_buckets, 16, count * sizeof(Node*), 0)
                            : MemAllocAligned(16, count * sizeof(Node*), 0);
    bool ok = grown != nullptr;
    if (ok) {
      m_buckets = static_cast<Node**>(grown);
      m_bucketCount = count;
    }
    for (uint32_t b = 0; b < m_bucketCount; ++b) m_buckets[b] = End(&m_buckets[b]);
    while (list) {
      Node* n = list;
      list = n->next;
      Node** slot = SlotOf(n->key);
      n->next = *slot;
      *slot = n;
    }
    return ok;
  }

  // Calls f(key, value) for every element, bucket by bucket.
  template <typename F>
  void ForEach(F&& f) {
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
      Node** slot = &m_buckets[b];
      for (Node* n = *slot; n != End(slot); n = n->next) f(static_cast<const K&>(n->key), n->value);
    }
  }

private:
  // A slot's own address stands for the end of its chain.
  static Node* End(Node** slot) { return reinterpret_cast<Node*>(slot); }
  Node** SlotOf(const K& key) const { return &m_buckets[Traits::Hash(key) % m_bucketCount]; }
  static void Destroy(Node* n) {
    n->key.~K();
    n->value.~V();
    MemFree(n);
  }

  Node** m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  uint32_t m_count = 0;
};
static_assert(sizeof(HashMap<fString, uint32_t>) == 8 + sizeof(void*), "HashMap is {buckets, bucket count, count}");
static_assert(sizeof(HashMap<fString, uint32_t>::Node) == 3 * sizeof(void*), "string-keyed nodes: next, key, value");

// The integer-keyed instance used by the HTTP layer and others.
template <typename V>
using IntHashMap = HashMap<uint32_t, V>;
