// The table of node kinds (one frAnimNodeOps record each), the pass kind and
// the single-input bookkeeping. Every evaluation answers a local rotation and
// translation for one bone, or the rest pose where an input is missing; the
// kinds' own rows live in the pose, clip, model-space, link and split files.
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

// ---- kind 5: pass ----

void PassBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
              frAnimOverrideList* o, bool force) {
  ForwardBone(w, n, q, t, bone, c, o, force);
}

const frAnimNodeOps kNoOps{};
const frAnimNodeOps kPassOps{NoAdvance, ForwardTouch, PassBone, ForwardScale, ForwardVisibility, ForwardTracks,
                             NoOperation};

const frAnimNodeOps* const kOps[13] = {
    &kNoOps,         &frAnimPoseOps,     &frAnimCacheOps,  &frAnimClipOps,  &frAnimOverrideOps,
    &kPassOps,       &frAnimExternalOps, &frAnimSumOps,    &frAnimAdditiveOps, &frAnimSelectOps,
    &frAnimLayerOps, &frAnimSplitOps,    &frAnimTargetOps,
};

}  // namespace

const frAnimNodeOps& frAnimNodeOpsOf(int32_t kind) { return *kOps[kind >= 1 && kind <= kNodeKindCount ? kind : 5]; }

uint32_t frAnimNodeKindSize(int32_t kind) {
  switch (kind) {
    case kNodePose: return sizeof(frAnimPoseNode);
    case kNodeCache: return sizeof(frAnimCacheNode);
    case kNodeClip: return sizeof(frAnimClipNode);
    case kNodeOverride: return sizeof(frAnimOverrideNode);
    case kNodePass: return sizeof(frAnimPassNode);
    case kNodeExternal: return sizeof(frAnimExternalNode);
    case kNodeSum: return sizeof(frAnimSumNode);
    case kNodeAdditive: return sizeof(frAnimAdditiveNode);
    case kNodeSelect: return sizeof(frAnimSelectNode);
    case kNodeLayer: return sizeof(frAnimLayerNode);
    case kNodeSplit: return sizeof(frAnimSplitNode);
    case kNodeTarget: return sizeof(frAnimTargetNode);
    default: return 0;
  }
}

// ---- single input ----

bool frAnimSingleInputNode::RemoveInput(frAnimNode* node) {
  if (!node || node != input) return false;
  input = nullptr;
  node->RemoveOwner(this);
  return true;
}

bool frAnimSingleInputNode::AddInput(frAnimNode* node) {
  if (!node) return false;
  if (node == input) return true;
  if (node->Reaches(this) || node->root != root) return false;
  if (!node->AddOwner(this)) return false;
  frAnimNode* old = input;
  input = node;
  if (old) {
    old->RemoveOwner(this);
    OrphanIfUnowned(old);
  }
  return true;
}

void frAnimSingleInputNode::ReplaceInput(frAnimNode* old, frAnimNode* replacement) {
  if (!old || input != old || !replacement || replacement->Reaches(this) || !replacement->AddOwner(this)) return;
  old->RemoveOwner(this);
  input = replacement;
}

void frAnimSingleInputNode::DetachInputs() {
  if (frAnimNode* n = input) {
    input = nullptr;
    n->RemoveOwner(this);
  }
}

