// OrderedMap: the kit's red-black tree map, keyed by 32-bit values or fStrings.
// The header node embedded in the map is the end position: its left link is
// the root and the root's parent is the header. Erase relinks nodes instead of
// copying keys and values, so every other node keeps its address; Clear
// rotates instead of recursing, so it needs constant stack.
#pragma once
#include <cstdint>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fString.h"

struct OrderedMapNodeBase {
  OrderedMapNodeBase* left;
  OrderedMapNodeBase* right;
  OrderedMapNodeBase* parent;
  uint8_t colour;  // kRed or kBlack
};

// The key-independent tree: count, header and the rebalancing operations.
class OrderedMapBase {
public:
  using NodeBase = OrderedMapNodeBase;
  static constexpr uint8_t kRed = 0, kBlack = 1;

  uint32_t Count() const { return m_count; }
  NodeBase* Header() { return &m_header; }
  NodeBase* Root() const { return m_header.left; }

  // Links `node` in front of `position` (the header: as the new maximum) and
  // restores the red-black rules.
  static void InsertRebalance(NodeBase* header, NodeBase* position, NodeBase* node);
  // Unlinks `node` and restores the red-black rules; the node is not freed.
  static void EraseRebalance(NodeBase* header, NodeBase* node);
  static void RotateLeft(NodeBase* node);
  static void RotateRight(NodeBase* node);
  static NodeBase* Successor(NodeBase* node);
  static NodeBase* Leftmost(NodeBase* node);

protected:
  OrderedMapBase() : m_count(0), m_header{nullptr, nullptr, nullptr, kRed} {}

  // Rotates every node out in ascending order, calling destroy(node) on each.
  template <typename F>
  void ClearWith(F&& destroy) {
    while (NodeBase* root = m_header.left) {
      while (root->left) {
        RotateRight(root);
        root = m_header.left;
      }
      m_header.left = root->right;
      if (root->right) root->right->parent = &m_header;
      destroy(root);
    }
    m_count = 0;
  }

  uint32_t m_count;
  NodeBase m_header;
};

template <typename K>
struct OrderedMapLess {
  static bool Less(const K& a, const K& b) { return a < b; }
};
template <>
struct OrderedMapLess<fString> {
  static bool Less(const fString& a, const fString& b) { return fString::Compare(a, b) < 0; }
};

// Where nodes come from: the kit heap, or a node pool whose pointer the
// pooled variant keeps in front of its count.
struct OrderedMapHeapNodes {
  void* AllocNode(size_t bytes) { return MemAlloc(bytes); }
  void FreeNode(void* node) { MemFree(node); }
};
struct OrderedMapPoolNodes {
  fPool* m_pool = nullptr;
  void* AllocNode(size_t) { return m_pool ? m_pool->Alloc() : nullptr; }
  void FreeNode(void* node) { m_pool->Free(node); }
};

template <typename K, typename V, typename Order = OrderedMapLess<K>, typename Nodes = OrderedMapHeapNodes>
class OrderedMap : private Nodes, public OrderedMapBase {
public:
  struct Node : OrderedMapNodeBase {
    K key;
    V value;
  };

  class iterator {
  public:
    explicit iterator(NodeBase* n) : m_node(n) {}
    Node& operator*() const { return *static_cast<Node*>(m_node); }
    Node* operator->() const { return static_cast<Node*>(m_node); }
    iterator& operator++() {
      m_node = Successor(m_node);
      return *this;
    }
    bool operator==(const iterator& o) const { return m_node == o.m_node; }
    bool operator!=(const iterator& o) const { return m_node != o.m_node; }
    NodeBase* base() const { return m_node; }

  private:
    NodeBase* m_node;
  };

  OrderedMap() = default;
  // The pooled variant: nodes come from `pool` (elements of sizeof(Node)).
  explicit OrderedMap(fPool* pool) { this->m_pool = pool; }
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;
  ~OrderedMap() { Clear(); }

  iterator begin() { return iterator(First()); }
  iterator end() { return iterator(&m_header); }

  // The leftmost node, or the header for an empty map.
  NodeBase* First() { return m_header.left ? Leftmost(m_header.left) : &m_header; }

  // The first node whose key does not order before `key`, or the header.
  iterator LowerBound(const K& key) {
    NodeBase* candidate = &m_header;
    for (NodeBase* n = m_header.left; n;) {
      if (Order::Less(KeyOf(n), key)) {
        n = n->right;
      } else {
        candidate = n;
        n = n->left;
      }
    }
    return iterator(candidate);
  }

  // The node with that key, or end().
  iterator Find(const K& key) {
    iterator at = LowerBound(key);
    if (at == end() || Order::Less(key, at->key)) return end();
    return at;
  }
  V* FindValue(const K& key) {
    iterator at = Find(key);
    return at == end() ? nullptr : &at->value;
  }

  // The value slot of the key; a node with a zero value is inserted first
  // when the key is absent. Null only when memory ran out.
  V* FindOrInsert(const K& key, bool* inserted = nullptr) {
    iterator at = FindOrInsertNode(key, inserted);
    return at == end() ? nullptr : &at->value;
  }
  // The same, as the key's node (end() only when memory ran out), for
  // holders that keep the node to erase it later.
  iterator FindOrInsertNode(const K& key, bool* inserted = nullptr) {
    if (inserted) *inserted = false;
    iterator at = LowerBound(key);
    if (at != end() && !Order::Less(key, at->key)) return at;
    Node* node = static_cast<Node*>(this->AllocNode(sizeof(Node)));
    if (!node) return end();
    node->left = node->right = node->parent = nullptr;
    node->colour = kRed;
    new (&node->key) K(key);
    new (&node->value) V();
    ++m_count;
    InsertRebalance(&m_header, at.base(), node);
    if (inserted) *inserted = true;
    return iterator(node);
  }
  bool Insert(const K& key, const V& value) {
    V* slot = FindOrInsert(key);
    if (!slot) return false;
    *slot = value;
    return true;
  }

  // Unlinks and frees the node; returns its successor.
  iterator Erase(iterator at) {
    NodeBase* next = Successor(at.base());
    EraseRebalance(&m_header, at.base());
    Destroy(at.base());
    --m_count;
    return iterator(next);
  }
  bool Erase(const K& key) {
    iterator at = Find(key);
    if (at == end()) return false;
    Erase(at);
    return true;
  }

  void Clear() {
    ClearWith([this](NodeBase* n) { Destroy(n); });
  }

private:
  static const K& KeyOf(NodeBase* n) { return static_cast<Node*>(n)->key; }
  void Destroy(NodeBase* base) {
    Node* n = static_cast<Node*>(base);
    n->key.~K();
    n->value.~V();
    this->FreeNode(n);
  }
};
template <typename K, typename V, typename Order = OrderedMapLess<K>>
using PooledOrderedMap = OrderedMap<K, V, Order, OrderedMapPoolNodes>;

static_assert(sizeof(OrderedMap<uint32_t, uint32_t>::Node) == 4 * sizeof(void*) + 8, "integer-keyed nodes: three links, colour, key, value");
static_assert(sizeof(OrderedMap<uint32_t, uint32_t>) == 5 * sizeof(void*) &&
                  sizeof(PooledOrderedMap<uint32_t, uint32_t>) == 6 * sizeof(void*),
              "map records: [pool,] count, header");
