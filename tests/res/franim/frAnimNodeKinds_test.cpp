// The node kinds: the blend rules at their edges (a sum whose links all
// exclude a bone, a layer group over budget, a select node's priorities, an
// additive node without a base, an additive clip's missing channels, a
// split node's float factor), node-tree mode against flat mode over ten
// frames, and a graph of every kind edited while it runs.
#include "res/franim/frAnimNodeKinds.h"

#include <cmath>
#include <cstring>

#include "node_fixture.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimKeyReader.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"

namespace {

struct Pose {
  Quat q;
  float t[4];
};

frAnimNodeLink* LinkOf(frAnimNode* owner, frAnimNode* input) {
  return static_cast<frAnimLinkNode*>(owner)->FindLink(input);
}

void ExpectPose(const float q[4], const float t[4], const Pose& e, const std::string& what) {
  ExpectQuatNear(q, e.q, 2e-5f, what);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], e.t[i], 2e-5f) << what << " translation " << i;
}

Quat Blend(Quat q, const Quat& r, float s) {
  frAnimBlendStep(q.v, r.v, s);
  return q;
}

}  // namespace

class KindTest : public GraphTest {
 protected:
  Pose Of(frAnimNode* node, uint32_t bone) {
    Pose p;
    EvaluateBone(node, bone, p.q.v, p.t);
    return p;
  }
  Pose Rest(const frAnimHierarchyData* h, uint32_t bone) {
    Pose p{};
    RestOf(h, bone, p.q, p.t);
    return p;
  }
};

TEST_F(KindTest, ASumGivesTheRestPoseWhereEveryLinkExcludesTheBoneAndTheRemainderElsewhere) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  frAnimNode* sum = Make(root, kNodeSum, root.TopNode());
  frAnimClipNode* a = ClipNode(root, sum, Moving(3, {1, 2}, 0.1f));
  frAnimClipNode* b = ClipNode(root, sum, Moving(3, {1, 2}, 0.9f));
  LinkOf(sum, a)->poseWeight = LinkOf(sum, b)->poseWeight = 0.3f;
  LinkOf(sum, a)->excludedBones.Set(1);
  LinkOf(sum, b)->excludedBones.Set(1);
  root.AdvanceSources(0.1f);
  float q[4], t[4];
  EvaluateBone(sum, 1, q, t);
  ExpectPose(q, t, Rest(h, 1), "every link excludes bone 1");
  // Bone 2: a, then b at half, then the rest pose with what is left (0.4).
  const Pose pa = Of(a, 2), pb = Of(b, 2), rest = Rest(h, 2);
  Pose expected;
  expected.q = Blend(Blend(pa.q, pb.q, 0.5f), rest.q, 0.4f);
  for (int i = 0; i < 3; ++i) expected.t[i] = 0.3f * pa.t[i] + 0.3f * pb.t[i] + 0.4f * rest.t[i];
  EvaluateBone(sum, 2, q, t);
  ExpectPose(q, t, expected, "bone 2");
}

TEST_F(KindTest, ALayerGroupOverBudgetIsScaledToOneAndLeavesNothingBelow) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  root.BeginEdit();
  frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
  frAnimClipNode* low = ClipNode(root, layer, Moving(3, {1}, 2.0f));  // made first, sorted last
  frAnimClipNode* a = ClipNode(root, layer, Moving(3, {1}, 0.1f));
  frAnimClipNode* b = ClipNode(root, layer, Moving(3, {1}, 0.9f));
  LinkOf(layer, low)->priority = 1;
  LinkOf(layer, a)->priority = LinkOf(layer, b)->priority = 2;
  LinkOf(layer, a)->poseWeight = 0.9f;
  LinkOf(layer, b)->poseWeight = 0.6f;
  root.EndEdit(1);  // the mask pass sorts the links and sets what each excludes
  auto* links = static_cast<frAnimLinkNode*>(layer);
  ASSERT_EQ(links->links.Count(), 3u);
  EXPECT_EQ(links->links[0]->input, a);
  EXPECT_EQ(links->links[1]->input, b);
  EXPECT_EQ(links->links[2]->input, low);
  EXPECT_TRUE(links->links[0]->excludedBones.Test(0));
  EXPECT_FALSE(links->links[0]->excludedBones.Test(1));
  root.AdvanceSources(0.1f);
  // 0.9 and 0.6 become 0.6 and 0.4; neither the lower group nor the rest pose gets any.
  const Pose pa = Of(a, 1), pb = Of(b, 1);
  Pose expected;
  expected.q = Blend(pa.q, pb.q, 0.4f);
  for (int i = 0; i < 3; ++i) expected.t[i] = 0.6f * pa.t[i] + 0.4f * pb.t[i];
  float q[4], t[4];
  EvaluateBone(layer, 1, q, t);
  ExpectPose(q, t, expected, "group of 1.5");
  EvaluateBone(layer, 0, q, t);  // animated by no input
  ExpectPose(q, t, Rest(h, 0), "bone 0");
}

TEST_F(KindTest, ASelectNodeUsesOnlyItsHighestPriorityEvenWithSmallWeights) {
  frAnimHierarchyData* h = Named(2);
  frAnimManagerRoot root(h, 1);
  root.BeginEdit();
  frAnimNode* select = Make(root, kNodeSelect, root.TopNode());
  frAnimClipNode* low = ClipNode(root, select, Moving(2, {1}, 2.0f));
  frAnimClipNode* a = ClipNode(root, select, Moving(2, {1}, 0.1f));
  frAnimClipNode* b = ClipNode(root, select, Moving(2, {1}, 0.9f));
  LinkOf(select, low)->priority = 1;
  LinkOf(select, a)->priority = LinkOf(select, b)->priority = 3;
  LinkOf(select, a)->poseWeight = 0.01f;
  LinkOf(select, b)->poseWeight = 0.02f;
  root.EndEdit(1);
  root.AdvanceSources(0.1f);
  const Pose pa = Of(a, 1), pb = Of(b, 1);
  Pose expected;
  expected.q = Blend(pa.q, pb.q, 2.0f / 3.0f);
  for (int i = 0; i < 3; ++i) expected.t[i] = pa.t[i] / 3 + 2 * pb.t[i] / 3;
  float q[4], t[4];
  EvaluateBone(select, 1, q, t);
  ExpectPose(q, t, expected, "priority 3 only");
  // At 0.001 or less the higher group drops out and the lower one takes over.
  LinkOf(select, a)->poseWeight = LinkOf(select, b)->poseWeight = 0.001f;
  EvaluateBone(select, 1, q, t);
  ExpectPose(q, t, Of(low, 1), "priority 1");
}

TEST_F(KindTest, AnAdditiveNodeAddsItsLayersToItsBaseOrToIdentityWithoutOne) {
  frAnimHierarchyData* h = Named(2);
  for (bool withBase : {false, true}) {
    frAnimManagerRoot root(h, 1);
    frAnimNode* additive = Make(root, kNodeAdditive, root.TopNode());
    frAnimClipNode* x = ClipNode(root, additive, Moving(2, {1}, 0.3f, 4, {}, kClipFixedUp | kClipAdditive));
    frAnimClipNode* y = ClipNode(root, additive, Moving(2, {1}, 1.3f, 4, {}, kClipFixedUp | kClipAdditive));
    frAnimClipNode* base = nullptr;
    if (withBase) {
      base = ClipNode(root, nullptr, Moving(2, {1}, 0.7f));
      ASSERT_TRUE(additive->InsertInput(base, 0));
      EXPECT_EQ(static_cast<frAnimLinkNode*>(additive)->GetLink(0)->input, base);
    }
    EXPECT_EQ(static_cast<frAnimAdditiveNode*>(additive)->base != nullptr, withBase);
    LinkOf(additive, x)->poseWeight = 0.5f;
    LinkOf(additive, y)->poseWeight = 0.25f;
    root.AdvanceSources(0.1f);
    const Pose px = Of(x, 1), py = Of(y, 1);
    Pose b{{{0, 0, 0, 1}}, {0, 0, 0, 0}};
    if (base) b = Of(base, 1);
    const Quat added = Blend(px.q, py.q, 0.25f / 0.75f);
    const Quat partial = Blend(Quat{{0, 0, 0, 1}}, added, 0.75f);
    Pose expected;
    expected.q = Multiply(b.q, partial);
    for (int i = 0; i < 3; ++i) expected.t[i] = b.t[i] + 0.5f * px.t[i] + 0.25f * py.t[i];
    float q[4], t[4];
    EvaluateBone(additive, 1, q, t);
    ExpectPose(q, t, expected, withBase ? "with a base" : "without a base");
    // Detached, it adds nothing to nothing: identity and zero, the base gone with its link.
    additive->DetachInputs();
    EXPECT_EQ(static_cast<frAnimAdditiveNode*>(additive)->base, nullptr);
    EvaluateBone(additive, 1, q, t);
    ExpectPose(q, t, Pose{{{0, 0, 0, 1}}, {0, 0, 0, 0}}, "detached");
    EXPECT_EQ(x->owners.Count(), 0u);
  }
}

TEST_F(KindTest, AClipOfAnAdditiveAnimationGivesIdentityForBonesItDoesNotAnimate) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  frAnimNode* sum = Make(root, kNodeSum, root.TopNode());
  frAnimClipNode* additive = ClipNode(root, sum, Moving(3, {1}, 0.4f, 4, {}, kClipFixedUp | kClipAdditive));
  frAnimClipNode* absolute = ClipNode(root, sum, Moving(3, {1}, 0.4f));
  root.AdvanceSources(0.1f);
  const Pose identity{{{0, 0, 0, 1}}, {0, 0, 0, 0}};
  for (uint32_t bone : {0u, 2u}) {
    float q[4], t[4];
    EvaluateBone(additive, bone, q, t);
    ExpectPose(q, t, identity, "additive, bone " + std::to_string(bone));
    EvaluateBone(absolute, bone, q, t);
    ExpectPose(q, t, Rest(h, bone), "absolute, bone " + std::to_string(bone));
  }
  // The animated bone is the same sample either way.
  float qa[4], ta[4], qb[4], tb[4];
  EvaluateBone(additive, 1, qa, ta);
  EvaluateBone(absolute, 1, qb, tb);
  ExpectPose(qa, ta, Pose{{{qb[0], qb[1], qb[2], qb[3]}}, {tb[0], tb[1], tb[2], 0}}, "bone 1");
}

TEST_F(KindTest, AMirroringClipMirrorsOnlyTheMirrorSetAcrossItsAxis) {
  frAnimHierarchyData* h = Named(3);
  h->mirrorPartners = Copy(std::vector<uint8_t>{0, 2, 1});
  h->mirrorBones = Copy(std::vector<uint32_t>{0b010});  // bone 1 only
  h->motionRootBone = 1;                                 // the axis turns on its parent, bone 0
  for (uint32_t flags : {uint32_t(kClipFixedUp), uint32_t(kClipFixedUp | kClipAdditive)}) {
    const bool additive = flags & kClipAdditive;
    SCOPED_TRACE(additive ? "additive" : "absolute");
    frAnimManagerRoot root(h, 1);
    root.BeginEdit();
    frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
    AnimationClip* clip = Moving(3, {1, 2}, 0.3f, 4, {}, flags);
    frAnimClipNode* plain = ClipNode(root, layer, clip);
    auto* mirrored = static_cast<frAnimClipNode*>(Make(root, kNodeClip, layer));
    ASSERT_TRUE(mirrored->Bind(clip, root.AddClock(0), 0xD));
    auto* onlyTwo = static_cast<frAnimClipNode*>(Make(root, kNodeClip, layer));
    ASSERT_TRUE(onlyTwo->Bind(Moving(3, {2}, 0.5f, 4, {}, flags), root.AddClock(0), 0xD));
    EXPECT_EQ(mirrored->mirrorAxis, 0u);
    root.EndEdit(1);
    // bone 1 is driven by bone 2's channels; bone 2, outside the set, by its own
    const frAnimBitSet& excluded = LinkOf(layer, onlyTwo)->excludedBones;
    EXPECT_TRUE(excluded.Test(0));
    EXPECT_FALSE(excluded.Test(1));
    EXPECT_FALSE(excluded.Test(2));
    root.AdvanceSources(0.1f);
    Pose partner = Of(plain, 2);
    if (additive) MirrorRotationSimple(partner.q.v, 0, 0);
    else MirrorRotation(partner.q.v, 1, 0, 0);
    MirrorTranslation(partner.t, 1, 0, 0);
    ExpectPose(Of(mirrored, 1).q.v, Of(mirrored, 1).t, partner, "bone 1 from its partner, mirrored");
    ExpectPose(Of(mirrored, 2).q.v, Of(mirrored, 2).t, Of(plain, 2), "bone 2 as it is");
  }
}

TEST_F(KindTest, AnOverrideNodeCountsTheBonesItOverridesAndAChainKeepsBothTargets) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  root.BeginEdit();
  frAnimNode* layer = Make(root, kNodeLayer, root.TopNode());
  auto* over = static_cast<frAnimOverrideNode*>(Make(root, kNodeOverride, layer));
  auto* target = static_cast<frAnimTargetNode*>(Make(root, kNodeTarget, over));
  ClipNode(root, target, Moving(3, {1}, 0.6f));
  ASSERT_NE(over->record, nullptr);
  frAnimSetPositionTarget(*over->record, 2, Vec4{0, 1, 0, 1}, Vec4{0, 0, 0, 1}, 1);
  root.EndEdit(1);
  const frAnimBitSet& excluded = LinkOf(layer, over)->excludedBones;
  EXPECT_TRUE(excluded.Test(0));
  EXPECT_FALSE(excluded.Test(1)) << "its input animates it";
  EXPECT_FALSE(excluded.Test(2)) << "it overrides it";
  // A chain record stores the end's position target as well as the chain.
  frAnimBoneTarget chain;
  chain.bone = 1, chain.chainBone = 2, chain.weight = 1, chain.position = Vec4{2, 3, 4, 1};
  ASSERT_TRUE(target->SetTarget(chain));
  root.AdvanceSources(0.1f);
  float q[4], t[4];
  EvaluateBone(over, 1, q, t);
  ASSERT_NE(over->record->positions[1], nullptr);
  ASSERT_NE(over->record->chains[1], nullptr);
  EXPECT_EQ(over->record->positions[1]->y, 3.0f);
  EXPECT_EQ(over->record->chains[1]->end.z, 4.0f);
  EXPECT_FALSE(over->record->Marks(1)) << "both are consumed";
}

TEST_F(KindTest, ASplitNodeCrossfadesFloatTracksAndTakesBonesBySide) {
  frAnimHierarchyData* h = Named(3, 2);
  frAnimManagerRoot root(h, 1);
  auto* split = static_cast<frAnimSplitNode*>(Make(root, kNodeSplit, root.TopNode()));
  frAnimClipNode* a = ClipNode(root, split, Moving(3, {0, 1, 2}, 0.2f, 4, {5, 6}));
  frAnimClipNode* b = ClipNode(root, split, Moving(3, {0, 1, 2}, 1.2f, 4, {7}));
  ASSERT_EQ(split->slots[0], a);
  ASSERT_EQ(split->slots[1], b);
  split->bOnly = 0;
  split->split.Set(1);
  root.AdvanceSources(0.1f);
  struct Case {
    float factor;
    float tracks[2];
  };
  const Case cases[] = {{0, {7, 0}}, {1, {5, 6}}, {0.25f, {0.25f * 5 + 0.75f * 7, 0.25f * 6}}};
  for (const Case& c : cases) {
    split->floatFactor = c.factor;
    float out[2] = {0, 0};
    frAnimNodeOpsOf(kNodeSplit).EvaluateFloatTracks(split, out);
    EXPECT_NEAR(out[0], c.tracks[0], 1e-5f) << c.factor;
    EXPECT_NEAR(out[1], c.tracks[1], 1e-5f) << c.factor;
  }
  // Through the root: factor 0 publishes B's tracks only.
  split->floatFactor = 0;
  Frame(root);
  EXPECT_FLOAT_EQ(root.currentFloats[0], 7);
  EXPECT_FLOAT_EQ(root.currentFloats[1], 0);
  const Pose fromA = Of(a, 1), fromB = Of(b, 0), fromB2 = Of(b, 2);
  float q[4], t[4];
  EvaluateBone(split, 1, q, t);
  ExpectPose(q, t, fromA, "bone 1 from A");
  EvaluateBone(split, 0, q, t);
  ExpectPose(q, t, fromB, "bone 0 from B");
  EvaluateBone(split, 2, q, t);
  ExpectPose(q, t, fromB2, "bone 2 from B");
}

TEST_F(KindTest, ALayerOverClipsGivesFlatModesBoneMatricesOverTenFrames) {
  frAnimHierarchyData* h = Named(4);
  struct Source {
    AnimationClip* clip;
    float weight;
    int32_t layer;
  };
  const Source sources[] = {{Moving(4, {1, 2}, 0.3f), 0.6f, 1},
                            {Moving(4, {0, 1, 3}, 1.1f, 5), 0.5f, 0},
                            {Moving(4, {2, 3}, 2.3f, 3), 0.3f, 0}};
  frAnimManagerRoot flat(h);
  frAnimManagerRoot tree(h, 1);
  tree.BeginEdit();
  frAnimNode* layer = Make(tree, kNodeLayer, tree.TopNode());
  for (const Source& s : sources) {
    flat.AddSource(nullptr, s.clip, frAnimPlayParams{0x9, 0, 1, s.layer, s.weight, 0}, "flat");
    frAnimClipNode* clip = ClipNode(tree, layer, s.clip);
    LinkOf(layer, clip)->poseWeight = s.weight;
    LinkOf(layer, clip)->priority = uint16_t(s.layer);
  }
  tree.EndEdit(1);
  std::vector<Matrix44> first;
  for (int frame = 0; frame < 10; ++frame) {
    Frame(flat, 0.07f);
    Frame(tree, 0.07f);
    for (uint32_t b = 0; b < 4; ++b)
      ExpectMatrixNear(tree.currentBones[b], flat.currentBones[b], 2e-5f,
                       "frame " + std::to_string(frame) + " bone " + std::to_string(b));
    if (frame == 0) first.assign(tree.currentBones, tree.currentBones + 4);
  }
  // The clips moved the pose between the first and the last frame.
  EXPECT_GT(std::fabs(tree.currentBones[2].row[3].x - first[2].row[3].x), 0.01f);
}

namespace {

struct Supplied {
  int calls = 0;
};
void SupplyTarget(void* first, void*, frAnimPoseBuffer* pose, frAnimOverrideNode* node) {
  ++static_cast<Supplied*>(first)->calls;
  if (pose && node->record) frAnimSetPositionTarget(*node->record, 3, Vec4{0.2f, 1, 0, 1}, Vec4{0, 0, 0, 1}, 0.5f);
}

// A small generator, so a failing run can be replayed.
struct Lcg {
  uint32_t state = 12345;
  uint32_t Next(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }
};

bool Finite(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

TEST_F(KindTest, AGraphOfEveryKindRunsAHundredFramesWhileNodesAreAddedKilledAndRelinked) {
  frAnimHierarchyData* h = Named(5, 2);
  frAnimManagerRoot root(h, 1, 1);  // scale channels on as well
  AnimationClip* clips[] = {Moving(5, {0, 1, 2}, 0.1f, 4, {1, 2}), Moving(5, {2, 3, 4}, 0.5f, 3, {3}),
                            Moving(5, {1, 4}, 0.9f, 4, {}, kClipFixedUp | kClipAdditive)};
  const int32_t bodyOf[5] = {-1, 0, -1, -1, 1};
  Matrix44 bodies[2];
  for (int i = 0; i < 2; ++i) {
    Quat q = AxisAngle(0, 1, 0, 0.3f * float(i + 1));
    const float t[3] = {float(i), 1, 0};
    bodies[i] = LocalMatrix(q, t);
  }
  frAnimExternalBodies external;
  external.boneToBody = bodyOf, external.boneCount = 5, external.bodies = bodies, external.bodyCount = 2;
  const float origin[3] = {0, 0.5f, 0};
  external.rootTransform = LocalMatrix(Quat{{0, 0, 0, 1}}, origin), external.blend = 0.5f;
  Supplied supplied;
  fName sharedClock = frAnimIntern("shared");
  Lcg rng;
  auto clipUnder = [&](frAnimNode* parent) {
    auto* n = static_cast<frAnimClipNode*>(Make(root, kNodeClip, parent));
    uint32_t clock = rng.Next(2) ? root.AddClock(sharedClock) : root.AddClock(0);
    EXPECT_TRUE(n->Bind(clips[rng.Next(3)], clock, rng.Next(2) ? 0x9 : 0xD));
    return n;
  };
  // top <- override <- target <- cache <- split(A: layer <- {sum, additive},
  //                                          B: select <- {pass, override <- external})
  auto build = [&]() {
    auto* over = static_cast<frAnimOverrideNode*>(Make(root, kNodeOverride, root.TopNode()));
    over->supply = SupplyTarget, over->context[0] = &supplied;
    auto* target = static_cast<frAnimTargetNode*>(Make(root, kNodeTarget, over));
    frAnimBoneTarget aim;
    aim.bone = 2, aim.referenceBone = 1, aim.offset = Vec4{0, 0.5f, 0, 1}, aim.weight = 0.5f;
    EXPECT_TRUE(target->SetTarget(aim));
    frAnimNode* cache = Make(root, kNodeCache, target);
    auto* split = static_cast<frAnimSplitNode*>(Make(root, kNodeSplit, cache));
    split->split.Set(0), split->split.Set(1), split->bOnly = 0, split->floatFactor = 0.5f;
    frAnimNode* layer = Make(root, kNodeLayer, split);
    frAnimNode* select = Make(root, kNodeSelect, split);
    frAnimNode* sum = Make(root, kNodeSum, layer);
    frAnimNode* additive = Make(root, kNodeAdditive, layer);
    auto* pass = Make(root, kNodePass, select);
    auto* inner = static_cast<frAnimOverrideNode*>(Make(root, kNodeOverride, select));
    inner->supply = SupplyTarget, inner->context[0] = &supplied;
    auto* ext = static_cast<frAnimExternalNode*>(Make(root, kNodeExternal, inner));
    ext->bodies = &external;
    clipUnder(sum), clipUnder(sum), clipUnder(ext), clipUnder(select), clipUnder(pass);
    frAnimClipNode* base = clipUnder(nullptr);
    EXPECT_TRUE(additive->InsertInput(base, 0));
    clipUnder(additive)->AddTarget(aim);
    auto* second = static_cast<frAnimPoseNode*>(Make(root, kNodePose, nullptr));
    EXPECT_TRUE(second->AddInput(base));  // shared with the additive node
    EXPECT_TRUE(root.AddPosePair(base, second));
    EXPECT_TRUE(root.TouchNextAdvance(sum));
  };
  root.BeginEdit();
  build();
  root.EndEdit(1);
  const uint32_t built = root.nodes.Count();
  uint32_t kinds = 0;
  for (frAnimNode* n : root.nodes) kinds |= 1u << n->kind;
  EXPECT_EQ(kinds, 0x1FFEu) << "every kind 1..12 in the graph";

  uint32_t killed = 0, added = 0, relinked = 0;
  for (int frame = 0; frame < 100; ++frame) {
    root.BeginEdit();
    std::vector<frAnimNode*> living;
    for (frAnimNode* n : root.nodes)
      if (!n->Orphaned() && n != root.TopNode()) living.push_back(n);
    for (int edit = 0; edit < 3 && !living.empty(); ++edit) {
      frAnimNode* n = living[rng.Next(uint32_t(living.size()))];
      if (n->Orphaned()) continue;
      switch (rng.Next(5)) {
        case 0:
          n->Orphan(), ++killed;
          break;
        case 1:
          if (n->kind != kNodeClip) clipUnder(n), ++added;
          break;
        case 2: {  // share a clip with another multi-input node
          frAnimNode* clip = living[rng.Next(uint32_t(living.size()))];
          if (clip->kind == kNodeClip && !clip->Orphaned() && n->kind >= kNodeSum && n->kind <= kNodeLayer)
            relinked += n->AddInput(clip);
          break;
        }
        case 3:
          if (n->GetInputCount() && n->GetInput(0)) n->ReleaseInput(n->GetInput(0)), ++relinked;
          break;
        default:
          if (n->kind >= kNodeSum && n->kind <= kNodeLayer && static_cast<frAnimLinkNode*>(n)->links.Count()) {
            frAnimNodeLink* l = static_cast<frAnimLinkNode*>(n)->links[0];
            l->poseWeight = float(rng.Next(12)) / 8, l->priority = uint16_t(rng.Next(3));
          } else if (n->kind == kNodeClip) {
            n->SetPosition(float(rng.Next(10)) / 10, false);
            n->SetRate(float(rng.Next(3)), false);
          }
      }
    }
    if (!root.TopNode()->GetInput(0)) build();
    root.EndEdit(1);
    ASSERT_EQ(GraphFaults(root), "") << "frame " << frame;
    Frame(root, 1.0f / 30);
    ASSERT_TRUE(Finite(&root.currentBones[0].row[0].x, 5 * 16)) << "frame " << frame;
    ASSERT_TRUE(Finite(root.currentFloats, 2)) << "frame " << frame;
    // The bookkeeping walks run over the edited graph too.
    frAnimEventList events;
    root.TopNode()->CollectEvents(events);
    float motion[4] = {0, 0, 0, 0};
    root.TopNode()->AccumulateMotion(1, motion);
    EXPECT_TRUE(root.TopNode()->SampleMotion(motion, 0.5f));
    frAnimStateStore store;
    root.TopNode()->SaveState(store);
    root.TopNode()->RestoreState(store, false);
    frAnimNodeSet set;
    root.TopNode()->CollectNodes(set, false);
    EXPECT_LE(set.Count(), root.nodes.Count());
  }
  EXPECT_GT(killed, 10u);
  EXPECT_GT(added, 10u);
  EXPECT_GT(relinked, 10u);
  EXPECT_GT(supplied.calls, 0);
  EXPECT_GT(built, 12u);
  frAnimReleaseName(sharedClock);
}

TEST_F(KindTest, TwoTargetsFromOneLinkBecomeOneRecordOfBothWeights) {
  frAnimHierarchyData* h = Named(3);
  for (int32_t kind : {kNodeSum, kNodeLayer}) {
    frAnimManagerRoot root(h, 1);
    frAnimNode* blend = Make(root, kind, root.TopNode());
    auto* outer = static_cast<frAnimTargetNode*>(Make(root, kNodeTarget, blend));
    auto* inner = static_cast<frAnimTargetNode*>(Make(root, kNodeTarget, outer));
    ClipNode(root, inner, Moving(3, {1}, 0.3f));
    frAnimBoneTarget a, b;
    a.bone = b.bone = 1;
    a.flags = b.flags = kTargetOrientation;
    a.weight = 0.25f, a.position = Vec4{1, 0, 0, 1};
    b.weight = 0.75f, b.position = Vec4{0, 1, 0, 1};
    const Quat qa = AxisAngle(0, 1, 0, 0.4f), qb = AxisAngle(0, 1, 0, 1.2f);
    a.orientation = Vec4{qa.v[0], qa.v[1], qa.v[2], qa.v[3]};
    b.orientation = Vec4{-qb.v[0], -qb.v[1], -qb.v[2], -qb.v[3]};  // the same turn, the other sign
    ASSERT_TRUE(outer->SetTarget(a));
    ASSERT_TRUE(inner->SetTarget(b));
    root.AdvanceSources(0.1f);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the node's record
      frAnimOverrideList list;
      float q[4], t[4];
      EvaluateBone(blend, 1, q, t, &list);
      ASSERT_EQ(list.Count(), 1u) << kind;
      const frAnimBoneTarget& m = *list[0];
      EXPECT_FLOAT_EQ(m.weight, 1.0f);
      EXPECT_NEAR(m.position.x, 0.25f, 1e-6f);
      EXPECT_NEAR(m.position.y, 0.75f, 1e-6f);
      // Between the two turns, nearer the heavier one, still a unit quaternion.
      const float* o = &m.orientation.x;
      float angle = 2 * std::acos(std::fabs(o[3]));
      EXPECT_GT(angle, 0.8f);
      EXPECT_LT(angle, 1.2f);
      EXPECT_NEAR(o[0] * o[0] + o[1] * o[1] + o[2] * o[2] + o[3] * o[3], 1, 1e-5f);
      EvaluateBone(blend, 0, q, t, &list);
      EXPECT_EQ(list.Count(), 1u);  // no targets for bone 0
    }
    // The target nodes' own records are untouched.
    EXPECT_FLOAT_EQ((*outer->targets.FindValue(1))->weight, 0.25f);
    EXPECT_FLOAT_EQ((*inner->targets.FindValue(1))->position.y, 1.0f);
  }
}

TEST_F(KindTest, AnOverrideNodeAimsATargetedBoneAndConsumesTheTarget) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  auto* over = static_cast<frAnimOverrideNode*>(Make(root, kNodeOverride, root.TopNode()));
  auto* target = static_cast<frAnimTargetNode*>(Make(root, kNodeTarget, over));
  ClipNode(root, target, Moving(3, {0, 1}, 0.6f));  // bone 2 keeps the offset the aim uses
  frAnimBoneTarget aim;
  aim.bone = 1, aim.weight = 1, aim.position = Vec4{3, 4, 5, 1};
  ASSERT_TRUE(target->SetTarget(aim));
  Frame(root);
  const Vec4 at = root.currentBones[1].row[3], child = root.currentBones[2].row[3];
  float d[3] = {child.x - at.x, child.y - at.y, child.z - at.z}, w[3] = {3 - at.x, 4 - at.y, 5 - at.z};
  float ld = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i] / ld, w[i] / lw, 1e-3f) << "bone 1 points at the target, lane " << i;
  EXPECT_FALSE(over->record->Pending());
  // Without the target the same frame leaves the clip's aim.
  target->RemoveTarget(1);
  Frame(root);
  const Vec4 at2 = root.currentBones[1].row[3], child2 = root.currentBones[2].row[3];
  float d2[3] = {child2.x - at2.x, child2.y - at2.y, child2.z - at2.z};
  float l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
  EXPECT_GT(std::fabs(d2[0] / l2 - w[0] / lw) + std::fabs(d2[1] / l2 - w[1] / lw), 1e-2f);
  // An orientation target turns the bone to that rotation in model space.
  const Quat wanted = AxisAngle(0.3f, 1, -0.2f, 1.4f);
  frAnimBoneTarget turn;
  turn.bone = 2, turn.weight = 1, turn.flags = kTargetOrientation;
  turn.orientation = Vec4{wanted.v[0], wanted.v[1], wanted.v[2], wanted.v[3]};
  ASSERT_TRUE(target->SetTarget(turn));
  Frame(root);
  const float zero[3] = {0, 0, 0};
  Matrix44 rows = root.currentBones[2];
  rows.row[3] = Vec4{0, 0, 0, 1};
  ExpectMatrixNear(rows, LocalMatrix(wanted, zero), 1e-4f, "bone 2 turned in model space");
}

TEST_F(KindTest, BonesBoundToBodiesTakeTheBodiesTransformsAndTheOthersTheInput) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  auto* ext = static_cast<frAnimExternalNode*>(Make(root, kNodeExternal, root.TopNode()));
  frAnimClipNode* clip = ClipNode(root, ext, Moving(3, {0, 1, 2}, 0.2f));
  const float bodyAt[3] = {1, 2, 3}, rootAt[3] = {0, 0, 1};
  const Matrix44 body = LocalMatrix(AxisAngle(1, 1, 0, 0.7f), bodyAt);
  const Matrix44 rootTransform = LocalMatrix(AxisAngle(0, 0, 1, 0.2f), rootAt);
  struct Case {
    int32_t bone0Body;
    float blend;
    float bone0At[3];
  };
  const Case cases[] = {{-1, 0.5f, {0, 0, 1}}, {0, 0.5f, {0.5f, 1, 2}}, {0, 1, {1, 2, 3}}};
  for (const Case& c : cases) {
    const int32_t bodyOf[3] = {c.bone0Body, 0, -1};
    frAnimExternalBodies bodies;
    bodies.boneToBody = bodyOf, bodies.boneCount = 3, bodies.bodies = &body, bodies.bodyCount = 1;
    bodies.rootTransform = rootTransform, bodies.blend = c.blend;
    ext->bodies = &bodies;
    Frame(root);
    const std::string what = "bone 0 body " + std::to_string(c.bone0Body) + " blend " + std::to_string(c.blend);
    Matrix44 bone0 = rootTransform;
    bone0.row[3] = Vec4{c.bone0At[0], c.bone0At[1], c.bone0At[2], 1};
    ExpectMatrixNear(root.currentBones[0], bone0, 1e-4f, what);
    ExpectMatrixNear(root.currentBones[1], body, 1e-4f, what);
    // Bone 2 has no body: the clip's local pose under its parent's body.
    Pose local = Of(clip, 2);
    ExpectMatrixNear(root.currentBones[2], Compose(LocalMatrix(local.q, local.t), body), 1e-4f, what);
  }
}

TEST_F(KindTest, ACacheNodeKeepsItsBonesForTheFrameAndPassesOthersThrough) {
  frAnimHierarchyData* h = Named(3);
  frAnimManagerRoot root(h, 1);
  auto* cache = static_cast<frAnimCacheNode*>(Make(root, kNodeCache, root.TopNode()));
  frAnimClipNode* clip = ClipNode(root, cache, Moving(3, {1, 2}, 0.2f));
  cache->own.Clear(2);
  root.AdvanceSources(0.1f);
  const Pose before1 = Of(cache, 1);
  // The clip moves on inside the frame: only bones outside the cache's set follow.
  frAnimCursorSetPosition(clip->source->cursor, 0.6f);
  clip->source->RefreshReader();
  const Pose moved1 = Of(clip, 1), moved2 = Of(clip, 2);
  ASSERT_GT(std::fabs(moved1.t[0] - before1.t[0]), 1e-3f);
  float q[4], t[4];
  EvaluateBone(cache, 1, q, t);
  ExpectPose(q, t, before1, "cached bone 1");
  EvaluateBone(cache, 2, q, t);
  ExpectPose(q, t, moved2, "bone 2 outside its set");
  // The next frame refills it.
  root.AdvanceSources(0);
  EvaluateBone(cache, 1, q, t);
  ExpectPose(q, t, Of(clip, 1), "refilled bone 1");
}

TEST_F(KindTest, ASecondaryPoseNodeFillsWhenItsPartnerWasActive) {
  frAnimHierarchyData* h = Named(3);
  for (float weight : {1.0f, 0.0f}) {
    frAnimManagerRoot root(h, 1);
    frAnimNode* sum = Make(root, kNodeSum, root.TopNode());
    frAnimClipNode* partner = ClipNode(root, sum, Moving(3, {1}, 0.2f));
    LinkOf(sum, partner)->poseWeight = LinkOf(sum, partner)->motionWeight = LinkOf(sum, partner)->floatWeight = weight;
    auto* second = static_cast<frAnimPoseNode*>(Make(root, kNodePose, nullptr));
    frAnimClipNode* other = ClipNode(root, second, Moving(3, {1}, 1.4f));
    ASSERT_TRUE(root.AddPosePair(partner, second));
    Frame(root);
    EXPECT_EQ(second->buffer.filled.Any(), weight > 0) << weight;
    EXPECT_EQ(other->stamp == int32_t(root.frame), weight > 0) << weight;
    if (weight > 0) {
      const Pose p = Of(other, 1);
      ExpectMatrixNear(second->buffer.local[1], LocalMatrix(p.q, p.t), 1e-5f, "secondary bone 1");
    }
  }
}
