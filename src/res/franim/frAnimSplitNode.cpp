// The split node: two fixed slots, each bone taken from the side its split
// set names, float tracks and visibility blended by the slots' shares.
#include "res/franim/frAnimNodeKinds.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"
#include "res/franim/frAnimNodeRows.h"

using namespace frAnimRows;

namespace {

// ---- kind 11: split ----

frAnimNode* SplitSide(frAnimNode* node, uint32_t bone) {
  auto* n = static_cast<frAnimSplitNode*>(node);
  return n->split.Test(bone) ? n->slots[0] : n->slots[1];
}

void SplitTouch(frAnimNode* node, frAnimActivity& a, bool active) {
  auto* n = static_cast<frAnimSplitNode*>(node);
  if (!Stamp(n, a, active)) return;
  if (!n->bOnly) Touch(n->slots[0], a, true);
  if (!n->aOnly) Touch(n->slots[1], a, true);
}

void SplitBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
               frAnimOverrideList* o, bool force) {
  Evaluate(SplitSide(n, bone), w, q, t, bone, c, o, force, n);
}

void SplitScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) { Scale(SplitSide(n, bone), s, o, bone); }

void SplitVisibility(frAnimNode* node, uint8_t* v) {
  auto* n = static_cast<frAnimSplitNode*>(node);
  if (n->bOnly) return Visibility(n->slots[1], v);
  if (n->aOnly) return Visibility(n->slots[0], v);
  Visibility(n->slots[0], v);
  Visibility(n->slots[1], v);
}

void SplitTracks(frAnimNode* node, float* f) {
  auto* n = static_cast<frAnimSplitNode*>(node);
  const uint32_t nt = Tracks(n);
  float scratch[kMaxTracks];
  const float shares[2] = {n->floatFactor, 1 - n->floatFactor};
  for (int side = 1; side >= 0; --side) {  // B, then A
    if (shares[side] <= kNodeNoWeight) continue;
    std::memset(scratch, 0, sizeof scratch);
    FloatTracks(n->slots[side], scratch);
    for (uint32_t k = 0; k < nt; ++k) f[k] += shares[side] * scratch[k];
  }
}

}  // namespace

const frAnimNodeOps frAnimSplitOps = {NoAdvance, SplitTouch, SplitBone, SplitScale,
                                      SplitVisibility, SplitTracks, NoOperation};

// ---- split ----

frAnimSplitNode::frAnimSplitNode(frAnimManagerRoot* r) : frAnimNode(kNodeSplit, r) {
  split = frAnimBitSet::Empty(Bones(this));
}

bool frAnimSplitNode::IsReady() {
  return (!slots[0] || slots[0]->IsReady()) && (!slots[1] || slots[1]->IsReady());
}

bool frAnimSplitNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  bool ok = true;
  const float shares[2] = {motionFactor, 1 - motionFactor};
  for (int side = 0; side < 2; ++side) {
    if (!slots[side] || shares[side] <= kNodeNoWeight) continue;
    float v[4];
    ok = slots[side]->SampleMotion(v, time) && ok;
    for (int k = 0; k < 4; ++k) out[k] += shares[side] * v[k];
  }
  return ok;
}

void frAnimSplitNode::AccumulateMotion(float weight, float motion[4]) {
  float b = weight * (1 - motionFactor), a = weight * motionFactor;
  if (b > kNodeNoWeight && slots[1]) slots[1]->AccumulateMotion(b, motion);
  if (a > kNodeNoWeight && slots[0]) slots[0]->AccumulateMotion(a, motion);
}

void frAnimSplitNode::CollectEvents(frAnimEventList& events) {
  if (split.Any() && slots[0]) slots[0]->CollectEvents(events);
  if ((~split).Any() && slots[1]) slots[1]->CollectEvents(events);
}

bool frAnimSplitNode::RemoveInput(frAnimNode* node) {
  if (!node) return false;
  for (frAnimNode*& slot : slots)
    if (slot == node) {
      slot = nullptr;
      node->RemoveOwner(this);
      return true;
    }
  return false;
}

bool frAnimSplitNode::AddInput(frAnimNode* node) {
  if (!node) return false;
  if (slots[0] == node || slots[1] == node) return true;
  for (uint32_t i = 0; i < 2; ++i)
    if (!slots[i]) return InsertInput(node, i);
  return false;
}

bool frAnimSplitNode::InsertInput(frAnimNode* node, uint32_t index) {
  if (!node || index > 1) return false;
  if (slots[index] == node) return true;
  if (node->Reaches(this) || node->root != root) return false;
  if (!node->AddOwner(this)) return false;
  frAnimNode* old = slots[index];
  slots[index] = node;
  if (old) {
    old->RemoveOwner(this);
    OrphanIfUnowned(old);
  }
  return true;
}

void frAnimSplitNode::ReplaceInput(frAnimNode* old, frAnimNode* replacement) {
  for (frAnimNode*& slot : slots)
    if (old && slot == old && replacement && !replacement->Reaches(this) && replacement->AddOwner(this)) {
      old->RemoveOwner(this);
      slot = replacement;
      return;
    }
}

void frAnimSplitNode::PropagateBoneWeight(uint32_t bone, float weight) {
  if (frAnimNode* n = split.Test(bone) ? slots[0] : slots[1]) n->PropagateBoneWeight(bone, weight);
}

void frAnimSplitNode::DetachInputs() {
  for (frAnimNode*& slot : slots)
    if (frAnimNode* n = slot) {
      slot = nullptr;
      n->RemoveOwner(this);
    }
}

void frAnimSplitNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  frAnimBitSet ab = bones, at = tracks, bb = bones, bt = tracks;
  if (slots[0]) slots[0]->GetAnimatedMasks(ab, at, cache);
  if (slots[1]) slots[1]->GetAnimatedMasks(bb, bt, cache);
  bones = (ab & split) | (bb & ~split);
  if (floatFactor > kNodeNoWeight) tracks = tracks | at;
  if (1 - floatFactor > kNodeNoWeight) tracks = tracks | bt;
  StoreMasks(bones, tracks, cache);
}

