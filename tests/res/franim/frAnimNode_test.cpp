// The node base: owners and handles when a node dies, adding an input twice,
// releasing inputs shared with another owner, the name search, saved and
// restored state, and the markers clips report.
#include "res/franim/frAnimNode.h"

#include <memory>

#include "core/runtime/fMemory.h"
#include "node_fixture.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimTypes.h"

namespace {

// Takes a node out of its root and destroys it, the way a root's edit does.
void Destroy(frAnimManagerRoot& root, frAnimNode* node) {
  for (uint32_t i = 0; i < root.nodes.Count(); ++i)
    if (root.nodes[i] == node) root.nodes.EraseRange(&root.nodes[i], &root.nodes[i] + 1);
  frAnimDeleteNode(node);
}

}  // namespace

TEST_F(GraphTest, DestroyingASharedInputRemovesItFromEveryOwner) {
  frAnimManagerRoot root(Named(3), 1);
  frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
  frAnimNode* split = Make(root, kNodeSplit, layer);
  frAnimNode* pass = Make(root, kNodePass, layer);
  frAnimNode* shared = Make(root, kNodeSum, pass);
  ASSERT_TRUE(split->AddInput(shared));
  ASSERT_TRUE(split->InsertInput(shared, 1));  // both of the split's slots
  ASSERT_EQ(shared->owners.Count(), 3u);
  frAnimNodeHandle watch(shared);
  Destroy(root, shared);
  EXPECT_EQ(watch.Get(), nullptr);
  EXPECT_EQ(pass->GetInputCount(), 0u);
  EXPECT_EQ(split->GetInput(0), nullptr);
  EXPECT_EQ(split->GetInput(1), nullptr);
  EXPECT_EQ(GraphFaults(root), "");
}

TEST_F(GraphTest, AHandleThatOutlivesItsNodeReadsNullAndLetsGoSafely) {
  frAnimManagerRoot root(Named(2), 1);
  frAnimNode* node = Make(root, kNodePass, root.TopNode());
  auto first = std::make_unique<frAnimNodeHandle>(node);
  auto second = std::make_unique<frAnimNodeHandle>(node);
  frAnimNodeHandle kept(node);
  // Orphaned in an edit, deleted when it ends.
  root.BeginEdit();
  node->Orphan();
  EXPECT_EQ(first->Get(), nullptr);
  root.EndEdit(1);
  EXPECT_EQ(root.nodes.Count(), 1u);
  first.reset();  // the freed node is not touched (AddressSanitizer would tell)
  EXPECT_EQ(second->Get(), nullptr);
  second.reset();
  EXPECT_EQ(kept.Get(), nullptr);
  // A handle that saw its node go can hold another.
  frAnimNode* next = Make(root, kNodeCache, root.TopNode());
  kept.Attach(next);
  EXPECT_EQ(kept.Get(), next);
}

TEST_F(GraphTest, AddingTheCurrentInputAgainChangesNothing) {
  frAnimManagerRoot root(Named(2), 1);
  const int32_t kinds[] = {kNodePass, kNodeCache, kNodeSum, kNodeAdditive, kNodeSelect, kNodeLayer, kNodeSplit};
  frAnimNode* hub = Make(root, kNodeSum, root.TopNode());
  for (int32_t kind : kinds) {
    frAnimNode* owner = Make(root, kind, hub);
    frAnimNode* input = Make(root, kNodePass, owner);
    ASSERT_EQ(owner->GetInput(0), input) << kind;
    EXPECT_TRUE(owner->AddInput(input)) << kind;
    EXPECT_EQ(input->owners.Count(), 1u) << kind;
    uint32_t used = 0;
    for (uint32_t i = 0; i < owner->GetInputCount(); ++i) used += owner->GetInput(i) != nullptr;
    EXPECT_EQ(used, 1u) << kind;
    if (kind >= kNodeSum && kind <= kNodeLayer) {
      // Link kinds: the one link keeps its weights.
      auto* links = static_cast<frAnimLinkNode*>(owner);
      links->links[0]->poseWeight = 0.25f;
      EXPECT_TRUE(links->InsertInput(input, 0));
      EXPECT_EQ(links->links.Count(), 1u);
      EXPECT_FLOAT_EQ(links->links[0]->poseWeight, 0.25f);
    }
  }
  EXPECT_EQ(GraphFaults(root), "");
}

TEST_F(GraphTest, ReleasingInputsOrphansOnlyWhatNothingElseHolds) {
  frAnimManagerRoot root(Named(2), 1);
  root.BeginEdit();
  frAnimNode* sum = Make(root, kNodeSum, root.TopNode());
  frAnimNode* other = Make(root, kNodeLayer, nullptr, "other");
  frAnimNodeHandle otherHandle;
  ASSERT_TRUE(frAnimNodeFactory(&root, &otherHandle, nullptr, nullptr, kNodeLayer));
  frAnimNode* exclusive = Make(root, kNodePass, sum);
  frAnimNode* below = Make(root, kNodeCache, exclusive);  // goes with its only owner
  frAnimNode* shared = Make(root, kNodeSelect, sum);
  frAnimNode* sharedBelow = Make(root, kNodePass, shared);
  ASSERT_TRUE(otherHandle.Get()->AddInput(shared));
  frAnimNodeHandle watchShared(shared), watchBelow(below), watchSharedBelow(sharedBelow);
  sum->ReleaseInputs();
  EXPECT_EQ(sum->GetInputCount(), 0u);
  EXPECT_TRUE(exclusive->Orphaned());
  EXPECT_TRUE(below->Orphaned());
  EXPECT_FALSE(shared->Orphaned());
  ASSERT_EQ(shared->owners.Count(), 1u);
  EXPECT_EQ(shared->owners[0], otherHandle.Get());
  EXPECT_EQ(shared->GetInput(0), sharedBelow);
  const uint32_t before = root.nodes.Count();
  root.EndEdit(1);
  EXPECT_EQ(root.nodes.Count(), before - 2);
  EXPECT_EQ(watchBelow.Get(), nullptr);
  EXPECT_EQ(watchShared.Get(), shared);
  EXPECT_EQ(watchSharedBelow.Get(), sharedBelow);
  (void)other;
}

TEST_F(GraphTest, FindByNameSearchesTheInputsDepthFirstNeverTheNodeItself) {
  frAnimManagerRoot root(Named(2), 1);
  frAnimNode* lone = Make(root, kNodeLayer, root.TopNode(), "walk");
  fName walk = frAnimIntern("walk");
  EXPECT_EQ(lone->FindByName(walk), nullptr);  // its own name does not count
  frAnimNode* left = Make(root, kNodePass, lone, "left");
  frAnimNode* deep = Make(root, kNodeCache, left, "walk");
  frAnimNode* right = Make(root, kNodeSum, lone, "walk");
  EXPECT_EQ(lone->FindByName(walk), deep);  // the first input's sub-tree before the second input
  EXPECT_EQ(root.TopNode()->FindByName(walk), lone);
  fName none = frAnimIntern("none");
  EXPECT_EQ(root.TopNode()->FindByName(none), nullptr);
  EXPECT_EQ(lone->FindByName(0), nullptr);
  (void)right;
  frAnimReleaseName(walk);
  frAnimReleaseName(none);
}

TEST_F(GraphTest, SavedLinkWeightsAndClipPositionsComeBack) {
  frAnimHierarchyData* h = Named(2);
  frAnimManagerRoot root(h, 1);
  auto* layer = static_cast<frAnimLinkNode*>(Make(root, kNodeLayer, root.TopNode(), "mix"));
  frAnimClipNode* run = ClipNode(root, layer, Moving(2, {1}, 0.1f), "run");
  frAnimClipNode* idle = ClipNode(root, layer, Moving(2, {1}, 0.7f), "idle");
  frAnimNodeLink* runLink = layer->FindLink(run);
  runLink->poseWeight = 0.4f, runLink->motionWeight = 0.3f, runLink->floatWeight = 0.2f, runLink->priority = 5;
  layer->FindLink(idle)->active = 0;  // an inactive link saves pose weight 0
  run->SetPosition(0.25f, false);
  root.AdvanceSources(0);
  frAnimStateStore store;
  ASSERT_TRUE(root.TopNode()->SaveState(store));
  EXPECT_EQ(store.Count(), 4u);  // two links and two clips

  runLink->poseWeight = runLink->motionWeight = runLink->floatWeight = 0;
  runLink->priority = 0;
  run->SetPosition(0.75f, false);
  root.AdvanceSources(0);
  ASSERT_TRUE(root.TopNode()->RestoreState(store, false));
  EXPECT_FLOAT_EQ(runLink->poseWeight, 0.4f);
  EXPECT_FLOAT_EQ(runLink->motionWeight, 0.3f);
  EXPECT_FLOAT_EQ(runLink->floatWeight, 0.2f);
  EXPECT_EQ(runLink->priority, 5);
  EXPECT_EQ(runLink->active, 1);
  EXPECT_FLOAT_EQ(layer->FindLink(idle)->poseWeight, 0);
  EXPECT_EQ(layer->FindLink(idle)->active, 1);  // its other weights are 1
  root.AdvanceSources(0);
  EXPECT_FLOAT_EQ(run->source->cursor.position, 0.25f);

  // A store without the node's records restores what it has and says so.
  frAnimStateStore empty;
  EXPECT_FALSE(root.TopNode()->RestoreState(empty, false));
  EXPECT_FLOAT_EQ(runLink->poseWeight, 0.4f);
  // The root keeps a store of its own.
  ASSERT_TRUE(root.SaveState());
  EXPECT_EQ(root.state.Count(), 4u);
  runLink->poseWeight = 0.9f;
  ASSERT_TRUE(root.RestoreState(false));
  EXPECT_FLOAT_EQ(runLink->poseWeight, 0.4f);
  frAnimManagerRoot flat(h);
  EXPECT_FALSE(flat.SaveState());
}

TEST_F(GraphTest, ClipsReportTheMarkersTheyCrossTaggedWithTheirNodeName) {
  frAnimHierarchyData* h = Named(2);
  frAnimManagerRoot root(h, 1);
  AnimationClip* clip = Moving(2, {1}, 0.2f);
  // Two markers at 0.3 and 0.8 of the clip.
  auto* table = static_cast<AnimMarkerTable*>(MemAlloc(sizeof(AnimMarkerTable) + 2 * sizeof(AnimMarker) + 16));
  auto* markers = reinterpret_cast<AnimMarker*>(table + 1);
  auto* places = reinterpret_cast<float*>(markers + 2);
  places[0] = 0.3f, places[2] = 0.8f;
  table->count = 2;
  table->markers = markers;
  const fName names[2] = {fName(0x7E01), fName(0x7E02)};
  for (int i = 0; i < 2; ++i) {
    markers[i] = AnimMarker{};
    markers[i].name = names[i];
    markers[i].countA = 1;
    markers[i].entriesA = reinterpret_cast<uint8_t*>(places + 2 * i);
  }
  clip->markerTable = table;
  clip->flags |= kClipMarkers;
  frAnimNode* pass = Make(root, kNodePass, root.TopNode());
  frAnimClipNode* node = ClipNode(root, pass, clip, "stride");
  struct Step {
    float seconds;
    std::vector<fName> crossed;
  };
  // The clip lasts a second: 0 -> 0.25 -> 0.5 -> 0.95 -> 0.35 (wrapped).
  const Step steps[] = {{0.25f, {}}, {0.25f, {names[0]}}, {0.45f, {names[1]}}, {0.4f, {names[0]}}};
  for (const Step& s : steps) {
    root.AdvanceSources(s.seconds);
    ASSERT_EQ(root.CollectEvents(), s.crossed.size()) << "at " << node->source->cursor.position;
    for (uint32_t i = 0; i < root.events.Count(); ++i) {
      EXPECT_EQ(root.events[i].marker, s.crossed[i]);
      EXPECT_EQ(root.events[i].node, node->name);
    }
  }
  clip->markerTable = nullptr;
  MemFree(table);
}

TEST_F(GraphTest, AnInputThatWouldCloseACycleIsRefused) {
  frAnimManagerRoot root(Named(2), 1);
  frAnimManagerRoot otherRoot(Named(2), 1);
  frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
  frAnimNode* split = Make(root, kNodeSplit, layer);
  frAnimNode* pass = Make(root, kNodePass, split);
  frAnimNode* sum = Make(root, kNodeSum, pass);
  frAnimNode* foreign = Make(otherRoot, kNodePass, otherRoot.TopNode());
  struct Case {
    frAnimNode* owner;
    frAnimNode* input;
  };
  const Case cases[] = {{layer, layer}, {sum, layer}, {sum, pass}, {pass, split}, {split, split},
                        {sum, root.TopNode()}, {layer, foreign}};
  for (const Case& c : cases) {
    const uint32_t inputs = c.owner->GetInputCount(), owners = c.input->owners.Count();
    EXPECT_FALSE(c.owner->AddInput(c.input)) << c.owner->kind << " <- " << c.input->kind;
    EXPECT_FALSE(c.owner->InsertInput(c.input, 0)) << c.owner->kind << " <- " << c.input->kind;
    EXPECT_EQ(c.owner->GetInputCount(), inputs);
    EXPECT_EQ(c.input->owners.Count(), owners);
  }
  pass->ReplaceInput(sum, layer);
  EXPECT_EQ(pass->GetInput(0), sum);
  EXPECT_EQ(GraphFaults(root), "");
}

TEST_F(GraphTest, ALinkHandleFollowsItsLinkUntilTheInputIsRemoved) {
  frAnimManagerRoot root(Named(2), 1);
  auto* layer = static_cast<frAnimLinkNode*>(Make(root, kNodeLayer, root.TopNode()));
  frAnimNode* walk = Make(root, kNodePass, layer, "walk");
  frAnimNode* run = Make(root, kNodePass, layer, "run");
  frAnimNode* stranger = Make(root, kNodePass, layer);
  ASSERT_TRUE(layer->RemoveInput(stranger));
  frAnimLinkHandle byNode, byName, again, missing;
  layer->AttachLinkHandle(byNode, run);
  fName walkName = frAnimIntern("walk"), none = frAnimIntern("none");
  layer->AttachLinkHandleByName(byName, walkName);
  layer->AttachLinkHandleByName(again, walkName);
  layer->AttachLinkHandle(missing, stranger);
  EXPECT_EQ(byNode.Get(), layer->FindLink(run));
  EXPECT_EQ(byName.Get(), layer->FindLink(walk));
  EXPECT_EQ(missing.Get(), nullptr);
  layer->AttachLinkHandleByName(missing, none);
  EXPECT_EQ(missing.Get(), nullptr);
  // Weights change through the handle.
  byName.Get()->poseWeight = 0.5f;
  EXPECT_FLOAT_EQ(layer->FindLink(walk)->poseWeight, 0.5f);
  EXPECT_EQ(layer->GetLink(2), nullptr);
  EXPECT_EQ(layer->GetLink(1), layer->FindLink(run));
  ASSERT_TRUE(layer->RemoveInput(walk));
  EXPECT_EQ(byName.Get(), nullptr);
  EXPECT_EQ(again.Get(), nullptr);
  EXPECT_EQ(byNode.Get(), layer->FindLink(run));
  EXPECT_EQ(walk->owners.Count(), 0u);
  EXPECT_FALSE(layer->RemoveInput(walk));  // no longer an input
  frAnimReleaseName(walkName);
  frAnimReleaseName(none);
}
