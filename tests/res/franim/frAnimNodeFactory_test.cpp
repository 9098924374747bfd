// The node factory: its refusals (nothing to hold the node, kinds outside
// 1..12, a refused skeleton), the pools it leaves alone when it refuses, the
// root's node array in creation order and the top node of a node-tree root.
#include "res/franim/frAnimNodeFactory.h"

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "node_fixture.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimTypes.h"

namespace {

// Every pool's free-list head: any element taken or given back changes it.
std::vector<uint64_t> PoolHeads() {
  std::vector<uint64_t> heads;
  for (int32_t kind = 0; kind <= kNodeKindCount; ++kind) {
    fPool* pool = kind ? frAnimGetNodePool(kind) : frAnimGetLinkPool();
    EXPECT_NE(pool, nullptr) << kind;
    if (!pool) continue;
    TaggedHead h = TaggedRead(&pool->m_free);
    heads.push_back(uint64_t(h.tag) << 32 | fAddressWord(h.first.Get()));
  }
  return heads;
}

}  // namespace

TEST_F(GraphTest, NothingToHoldTheNodeMakesNothingWhateverTheKind) {
  frAnimManagerRoot root(Named(2), 1);
  const uint32_t before = root.nodes.Count();
  const std::vector<uint64_t> heads = PoolHeads();
  for (int32_t kind = 0; kind <= 13; ++kind)
    EXPECT_FALSE(frAnimNodeFactory(&root, nullptr, nullptr, nullptr, kind)) << kind;
  EXPECT_EQ(root.nodes.Count(), before);
  EXPECT_EQ(PoolHeads(), heads);
}

TEST_F(GraphTest, KindsOutsideOneToTwelveLeaveThePoolsAlone) {
  frAnimManagerRoot root(Named(2), 1);
  const uint32_t before = root.nodes.Count();
  const std::vector<uint64_t> heads = PoolHeads();
  for (int32_t kind : {0, 13, -1, 1000}) {
    frAnimNodeHandle handle;
    EXPECT_FALSE(frAnimNodeFactory(&root, &handle, root.TopNode(), nullptr, kind)) << kind;
    EXPECT_EQ(handle.Get(), nullptr);
  }
  EXPECT_EQ(PoolHeads(), heads);
  EXPECT_EQ(root.nodes.Count(), before);
  EXPECT_EQ(root.TopNode()->GetInputCount(), 0u);
  EXPECT_EQ(frAnimGetNodePool(0), nullptr);
  EXPECT_EQ(frAnimGetNodePool(13), nullptr);
}

TEST_F(GraphTest, NodesJoinTheRootsArrayInCreationOrderWithTheirKindNameAndHolders) {
  frAnimManagerRoot root(Named(2), 1);
  ASSERT_EQ(root.nodes.Count(), 1u);
  frAnimNodeHandle first, second;
  fName name = frAnimIntern("blend");
  ASSERT_TRUE(frAnimNodeFactory(&root, &first, nullptr, &name, kNodeLayer));
  ASSERT_TRUE(frAnimNodeFactory(&root, &second, first.Get(), nullptr, kNodeClip));
  frAnimReleaseName(name);
  ASSERT_EQ(root.nodes.Count(), 3u);
  EXPECT_EQ(root.nodes[1], first.Get());
  EXPECT_EQ(root.nodes[2], second.Get());
  EXPECT_EQ(first.Get()->kind, kNodeLayer);
  EXPECT_EQ(second.Get()->kind, kNodeClip);
  EXPECT_STREQ(SharedNameTable()->GetText(first.Get()->name), "blend");
  EXPECT_EQ(second.Get()->name, 0);
  EXPECT_EQ(first.Get()->GetInput(0), second.Get());
  // A parent alone holds a node too.
  ASSERT_TRUE(frAnimNodeFactory(&root, nullptr, first.Get(), nullptr, kNodePass));
  EXPECT_EQ(root.nodes[3], first.Get()->GetInput(1));
  // Every kind has its pool.
  for (int32_t kind = 1; kind <= kNodeKindCount; ++kind) {
    frAnimNodeHandle h;
    ASSERT_TRUE(frAnimNodeFactory(&root, &h, nullptr, nullptr, kind)) << kind;
    EXPECT_EQ(h.Get()->kind, kind);
    EXPECT_EQ(root.nodes[root.nodes.Count() - 1], h.Get());
  }
}

TEST_F(GraphTest, ANodeTreeRootStartsWithItsPoseNodeAndAFlatRootWithNothing) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot tree(h, 1);
  frAnimPoseNode* top = tree.TopNode();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->kind, kNodePose);
  ASSERT_EQ(tree.nodes.Count(), 1u);
  EXPECT_EQ(tree.nodes[0], top);
  EXPECT_STREQ(SharedNameTable()->GetText(top->name), "frAnimManagerRoot");
  EXPECT_EQ(tree.editCount, 0);
  // The handle that made it is gone; only the root's own holds it.
  EXPECT_EQ(top->handles.next, top->handles.previous);
  frAnimManagerRoot flat(h);
  EXPECT_EQ(flat.TopNode(), nullptr);
  EXPECT_EQ(flat.nodes.Count(), 0u);
  // A new top node replaces the old one, which goes at the end of the edit.
  frAnimNodeHandle next;
  tree.BeginEdit();
  ASSERT_TRUE(frAnimNodeFactory(&tree, &next, nullptr, nullptr, kNodePose));
  frAnimNodeHandle old(top);
  EXPECT_FALSE(tree.SetTopNode(nullptr));
  EXPECT_TRUE(tree.SetTopNode(next.Get()));
  tree.EndEdit(1);
  EXPECT_EQ(old.Get(), nullptr);
  EXPECT_EQ(tree.TopNode(), next.Get());
  EXPECT_EQ(tree.nodes.Count(), 1u);
}

TEST_F(GraphTest, ARefusedSkeletonGetsNoNodes) {
  std::vector<uint8_t> parents(161, 255);
  frAnimHierarchyData* big = MakeTestSkeleton(parents, 255, 0, 0);
  m_skeletons.push_back(big);
  ReportCatcher reports;
  frAnimManagerRoot root(big, 1);
  EXPECT_TRUE(root.IsInert());
  EXPECT_EQ(root.TopNode(), nullptr);
  frAnimNodeHandle handle;
  EXPECT_FALSE(frAnimNodeFactory(&root, &handle, nullptr, nullptr, kNodePass));
  EXPECT_EQ(root.nodes.Count(), 0u);
}

TEST_F(GraphTest, APoolThatCannotGrowMakesNothing) {
  frAnimManagerRoot root(Named(2), 1);
  frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
  // A heap with nothing left, current while the factory runs: the target
  // node's pool has no block yet and cannot get one.
  fHeap full(1 << 20, nullptr, kHeapReserve | kHeapNoGrowth);
  std::vector<void*> taken;
  taken.reserve(1 << 17);
  MemPushHeap(&full);
  for (size_t size = 1 << 16; size >= 16; size /= 2)
    while (void* p = MemAlloc(size)) taken.push_back(p);
  const uint32_t before = root.nodes.Count();
  frAnimNodeHandle handle;
  const bool made = frAnimNodeFactory(&root, &handle, layer, nullptr, kNodeTarget);
  MemPopHeap();
  EXPECT_FALSE(made);
  EXPECT_EQ(handle.Get(), nullptr);
  EXPECT_EQ(root.nodes.Count(), before);
  EXPECT_EQ(layer->GetInputCount(), 0u);
  // With memory again the same call works.
  EXPECT_TRUE(frAnimNodeFactory(&root, &handle, layer, nullptr, kNodeTarget));
  EXPECT_EQ(layer->GetInput(0), handle.Get());
  for (void* p : taken) MemFree(p);
}
