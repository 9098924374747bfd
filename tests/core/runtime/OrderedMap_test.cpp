// OrderedMap: ordering and finds, erase that keeps node addresses, the
// red-black rules under random churn, fString keys and the rotating clear.
#include "core/runtime/OrderedMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using IntMap = OrderedMap<uint32_t, uint32_t>;

// Checks the red-black rules below `n`; returns the black height (-1: broken).
int BlackHeight(OrderedMapNodeBase* n, OrderedMapNodeBase* parent) {
  if (!n) return 1;
  if (n->parent != parent) return -1;
  if (n->colour == OrderedMapBase::kRed &&
      ((n->left && n->left->colour == OrderedMapBase::kRed) ||
       (n->right && n->right->colour == OrderedMapBase::kRed)))
    return -1;
  int l = BlackHeight(n->left, n), r = BlackHeight(n->right, n);
  if (l < 0 || l != r) return -1;
  return l + (n->colour == OrderedMapBase::kBlack);
}

void ExpectValid(IntMap& m) {
  if (m.Root()) {
    EXPECT_EQ(m.Root()->colour, OrderedMapBase::kBlack);
  }
  EXPECT_GT(BlackHeight(m.Root(), m.Header()), 0);
}

TEST(OrderedMap, EmptyFindsGiveTheHeader) {
  IntMap m;
  EXPECT_EQ(m.Find(5), m.end());
  EXPECT_EQ(m.First(), m.Header());
  EXPECT_EQ(m.Root(), nullptr);
  EXPECT_EQ(m.FindValue(5), nullptr);
}

TEST(OrderedMap, InsertFindAndOrder) {
  IntMap m;
  for (uint32_t k : {50u, 20u, 70u, 10u, 30u, 60u, 80u}) *m.FindOrInsert(k) = k * 2;
  EXPECT_EQ(m.Count(), 7u);
  bool inserted = true;
  EXPECT_EQ(*m.FindOrInsert(30, &inserted), 60u);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(m.Find(35), m.end());
  EXPECT_EQ(m.LowerBound(35)->key, 50u);
  EXPECT_EQ(m.LowerBound(81), m.end());
  uint32_t last = 0;
  for (auto& node : m) {
    EXPECT_GT(node.key, last);
    last = node.key;
  }
  ExpectValid(m);
}

TEST(OrderedMap, EraseKeepsOtherNodesInPlace) {
  IntMap m;
  for (uint32_t k = 1; k <= 15; ++k) m.FindOrInsert(k);
  // The root of a 15-node tree has two children; its successor must not move.
  auto root = IntMap::iterator(m.Root());
  uint32_t rootKey = root->key;
  auto successor = m.Find(rootKey + 1);
  auto* successorAddress = &*successor;
  auto next = m.Erase(root);
  EXPECT_EQ(next, successor);
  EXPECT_EQ(&*m.Find(rootKey + 1), successorAddress);
  EXPECT_EQ(m.Find(rootKey), m.end());
  ExpectValid(m);

  auto max = m.Find(15);
  EXPECT_EQ(m.Erase(max), m.end());  // erasing the maximum returns the end
  EXPECT_EQ(m.Count(), 13u);
}

TEST(OrderedMap, FindOrInsertNodeGivesAKeptNode) {
  IntMap m;
  bool inserted = false;
  IntMap::iterator kept = m.FindOrInsertNode(40, &inserted);
  ASSERT_NE(kept, m.end());
  EXPECT_TRUE(inserted);
  EXPECT_EQ(kept->key, 40u);
  EXPECT_EQ(kept->value, 0u);
  kept->value = 7;
  for (uint32_t k = 1; k <= 30; ++k) m.FindOrInsert(k * 3);
  for (uint32_t k = 1; k <= 30; k += 2) m.Erase(k * 3);
  EXPECT_EQ(m.FindOrInsertNode(40, &inserted), kept) << "the same node after churn";
  EXPECT_FALSE(inserted);
  EXPECT_EQ(m.FindValue(40), &kept->value);
  m.Erase(kept);
  EXPECT_EQ(m.Find(40), m.end());
  ExpectValid(m);

  PooledOrderedMap<uint32_t, uint32_t> noPool(nullptr);  // every node allocation fails
  EXPECT_EQ(noPool.FindOrInsertNode(1, &inserted), noPool.end());
  EXPECT_FALSE(inserted);
  EXPECT_EQ(noPool.FindOrInsert(1), nullptr);
  EXPECT_EQ(noPool.Count(), 0u);
}

TEST(OrderedMap, RandomChurnMatchesStdMap) {
  IntMap m;
  std::map<uint32_t, uint32_t> ref;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    uint32_t k = rng() % 300;
    if (rng() % 3) {
      *m.FindOrInsert(k) = i;
      ref[k] = i;
    } else {
      EXPECT_EQ(m.Erase(k), ref.erase(k) == 1);
    }
  }
  ExpectValid(m);
  ASSERT_EQ(m.Count(), ref.size());
  auto it = ref.begin();
  for (auto& node : m) {
    EXPECT_EQ(node.key, it->first);
    EXPECT_EQ(node.value, it->second);
    ++it;
  }
}

TEST(OrderedMap, StringKeysOrderAndRelease) {
  OrderedMap<fString, uint32_t> m;
  fString key("textures");
  *m.FindOrInsert(key) = 1;
  *m.FindOrInsert(fString("models")) = 2;
  *m.FindOrInsert(fString("text")) = 3;
  EXPECT_EQ(key.Block()->refCount, 2);  // the node holds a reference
  EXPECT_EQ(m.begin()->key, fString("models"));
  EXPECT_EQ(*m.FindValue(fString("text")), 3u);
  EXPECT_EQ(m.LowerBound(fString("texta"))->key, fString("textures"));
  EXPECT_TRUE(m.Erase(key));
  EXPECT_EQ(key.Block()->refCount, 1);
  m.Clear();
  EXPECT_EQ(m.Count(), 0u);
}

TEST(OrderedMap, ClearByRotation) {
  IntMap one;
  one.FindOrInsert(1);
  one.Clear();
  EXPECT_EQ(one.Root(), nullptr);
  EXPECT_EQ(one.Count(), 0u);

  IntMap many;
  for (uint32_t k = 0; k < 2000; ++k) many.FindOrInsert(k * 7919 % 2003);
  many.Clear();
  EXPECT_EQ(many.Root(), nullptr);
  EXPECT_EQ(many.begin(), many.end());
}

}  // namespace

namespace {

TEST(OrderedMap, PooledNodesReturnToThePool) {
  using Pooled = PooledOrderedMap<uint32_t, uint32_t>;
  fPool pool(GetDefaultAllocator(), sizeof(Pooled::Node), 4096);
  Pooled m(&pool);
  for (uint32_t k = 0; k < 50; ++k) *m.FindOrInsert(k) = k;
  auto first = m.Find(10);
  auto* address = &*first;
  m.Erase(first);
  // The erased node is at the front of the pool's free list: the next
  // insertion reuses its address.
  m.FindOrInsert(1000);
  EXPECT_EQ(&*m.Find(1000), address);
  EXPECT_EQ(m.Count(), 50u);
  m.Clear();
  EXPECT_EQ(m.Count(), 0u);
}

}  // namespace
