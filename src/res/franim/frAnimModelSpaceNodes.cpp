// The kinds that work in model space over their input: the override node
// (bone overrides and the targets handed up to it), the external-bodies node
// and the target node. Model transforms of bones already done come from the
// evaluation context; the conversions back to local rows are shared rows.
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

// ---- kind 4: override ----

void OverrideAdvance(frAnimNode* n, float) { static_cast<frAnimOverrideNode*>(n)->supplied = 0; }

void OverrideBone(float w, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                  frAnimOverrideList*, bool force) {
  auto* n = static_cast<frAnimOverrideNode*>(node);
  const frAnimHierarchyData* h = Hierarchy(n);
  if (!n->supplied && n->supply) {
    if (n->input && n->input->kind == kNodePose) {
      n->supply(n->context[0], n->context[1], &static_cast<frAnimPoseNode*>(n->input)->buffer, n);
    } else if (n->input && n->input->kind == kNodeExternal) {
      // A pose record of the skeleton's size for the callback, identity throughout.
      frAnimPoseBuffer scratch;
      const uint32_t nb = Bones(n);
      scratch.local = nb ? static_cast<Matrix44*>(MemAllocAligned(16, size_t(nb) * 2 * sizeof(Matrix44))) : nullptr;
      if (scratch.local) {
        scratch.boneCount = nb;
        scratch.model = scratch.local + nb;
        for (uint32_t b = 0; b < 2 * nb; ++b) scratch.local[b] = Mat44Identity();
      }
      scratch.filled = scratch.modelSpace = frAnimBitSet::Empty(scratch.boneCount);
      n->supply(n->context[0], n->context[1], &scratch, n);
      MemFree(scratch.local);
    }
    n->supplied = 1;
  }
  frAnimOverrideList list;
  Evaluate(n->input, w, q, t, bone, c, &list, force, n);
  frAnimBoneOverride* record = n->record;
  if (!record || !h) return;
  const uint32_t parent = ParentBone(h, bone);
  const Matrix44* parentModel = parent != kAnimNoBone && c.model ? &c.model[parent] : nullptr;
  Matrix44 model;
  QuatToMat44(q, t, model);
  if (parentModel) model = frAnimComposeMatrix(model, *parentModel);
  for (frAnimBoneTarget* r : list) {
    if (r->chainBone != kAnimNoBone) {
      const Vec4 start = model.row[3];
      frAnimSetPositionTarget(*record, r->bone, r->position, r->orientation, r->weight);
      frAnimSetChainTarget(*record, r->bone, start, r->chainBone, r->middle, r->position,
                           (r->flags & kTargetPole) ? &r->pole : nullptr, r->weight);
    } else if (r->flags & kTargetOrientation) {
      // The wanted model rotation brought into the parent's frame (model =
      // local x parent is the product parent local), then blended in.
      float target[4] = {r->orientation.x, r->orientation.y, r->orientation.z, r->orientation.w};
      if (parentModel) {
        float pq[4], pt[4];
        ToLocal(*parentModel, nullptr, pq, pt);
        const float inverse[4] = {-pq[0], -pq[1], -pq[2], pq[3]};
        frAnimQuatMultiply(inverse, target, target);
      }
      frAnimBlendStep(q, target, r->weight);
      QuatToMat44(q, t, model);
      if (parentModel) model = frAnimComposeMatrix(model, *parentModel);
    } else {
      frAnimSetPositionTarget(*record, r->bone, r->position, r->orientation, r->weight);
    }
  }
  if (record->Marks(bone)) {
    frAnimApplyOverride(*record, bone, model);
    ToLocal(model, parentModel, q, t);
    c.MarkModelSpace(bone);
  }
  for (frAnimBoneTarget* r : list) {
    record->positionTargets.Clear(r->bone);
    record->chainTargets.Clear(r->bone);
    if (r->chainBone != kAnimNoBone) {
      record->positionTargets.Clear(r->chainBone);
      record->chainTargets.Clear(r->chainBone);
    }
  }
}

// ---- kind 6: external bodies ----

void ExternalAdvance(frAnimNode* n, float) { static_cast<frAnimExternalNode*>(n)->evaluated = 0; }

int32_t BodyOf(const frAnimExternalBodies* e, uint32_t bone) {
  if (!e || !e->boneToBody || bone >= e->boneCount) return -1;
  int32_t body = e->boneToBody[bone];
  return body >= 0 && uint32_t(body) < e->bodyCount && e->bodies ? body : -1;
}

// A bound bone's model transform: its body's, or for bone 0 the root's
// transform moved towards its body by the blend factor.
bool BodyTransform(const frAnimExternalBodies* e, uint32_t bone, Matrix44& out) {
  int32_t body = BodyOf(e, bone);
  if (bone == 0 && e) {
    out = e->rootTransform;
    if (body >= 0) {
      const Vec4& to = e->bodies[body].row[3];
      Vec4& at = out.row[3];
      at.x += (to.x - at.x) * e->blend, at.y += (to.y - at.y) * e->blend, at.z += (to.z - at.z) * e->blend;
    }
    return true;
  }
  if (body < 0) return false;
  out = e->bodies[body];
  return true;
}

void ExternalBone(float w, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                  frAnimOverrideList* o, bool force) {
  auto* n = static_cast<frAnimExternalNode*>(node);
  Matrix44 model;
  if (!BodyTransform(n->bodies, bone, model)) {
    if (n->input && n->input->IsReady()) return ForwardBone(w, n, q, t, bone, c, o, force);
    return Rest(n, bone, q, t);
  }
  const uint32_t parent = ParentBone(Hierarchy(n), bone);
  Matrix44 parentModel;
  const Matrix44* pm = nullptr;
  if (parent != kAnimNoBone) {
    if (BodyTransform(n->bodies, parent, parentModel)) pm = &parentModel;
    else if (c.model) pm = &c.model[parent];
  }
  ToLocal(model, pm, q, t);
  c.MarkModelSpace(bone);
  n->evaluated = 1;
}

void ExternalScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimExternalNode*>(node);
  if (BodyOf(n->bodies, bone) < 0 && bone != 0 && n->input) return ForwardScale(n, s, o, bone);
  DefaultScale(s, o);
}

// ---- kind 12: target ----

void TargetBone(float w, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                frAnimOverrideList* o, bool force) {
  auto* n = static_cast<frAnimTargetNode*>(node);
  if (frAnimBoneTarget** found = n->targets.FindValue(bone)) {
    frAnimBoneTarget* r = *found;
    if (r->referenceBone != kAnimNoBone && c.model && r->referenceBone < Bones(n))
      r->position = Transform(r->offset, c.model[r->referenceBone]);
    if (o) o->PushBack(r);
  }
  ForwardBone(w, n, q, t, bone, c, o, force);
}

}  // namespace

const frAnimNodeOps frAnimOverrideOps = {OverrideAdvance, ForwardTouch, OverrideBone, ForwardScale,
                                         ForwardVisibility, ForwardTracks, NoOperation};
const frAnimNodeOps frAnimExternalOps = {ExternalAdvance, ForwardTouch, ExternalBone, ExternalScale,
                                         ForwardVisibility, ForwardTracks, NoOperation};
const frAnimNodeOps frAnimTargetOps = {NoAdvance, ForwardTouch, TargetBone, ForwardScale,
                                       ForwardVisibility, ForwardTracks, NoOperation};

// ---- override ----

frAnimOverrideNode::frAnimOverrideNode(frAnimManagerRoot* r) : frAnimSingleInputNode(kNodeOverride, r) {
  if (Hierarchy(this)) record = frAnimBoneOverrideCreate(Hierarchy(this));
}
frAnimOverrideNode::~frAnimOverrideNode() { frAnimBoneOverrideDestroy(record); }

bool frAnimOverrideNode::Overrides(uint32_t bone) const {
  return record && bone < record->boneCount &&
         (record->Marks(bone) || record->positions[bone] || record->chains[bone]);
}

// Its input's sets and the bones it overrides, which it drives whatever its input does.
void frAnimOverrideNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  if (input) input->GetAnimatedMasks(bones, tracks, cache);
  for (uint32_t b = 0; b < bones.count; ++b)
    if (Overrides(b)) bones.Set(b);
  StoreMasks(bones, tracks, cache);
}

// ---- target ----

frAnimTargetNode::~frAnimTargetNode() {
  for (auto it = targets.begin(); it != targets.end(); ++it) delete it->value;
  targets.Clear();
}

bool frAnimTargetNode::SetTarget(const frAnimBoneTarget& target) {
  if (target.bone >= Bones(this)) return false;
  if (frAnimBoneTarget** found = targets.FindValue(target.bone)) {
    **found = target;
    return true;
  }
  auto* copy = new (std::nothrow) frAnimBoneTarget(target);
  if (!copy) return false;
  if (!targets.Insert(target.bone, copy)) {
    delete copy;
    return false;
  }
  return true;
}

void frAnimTargetNode::RemoveTarget(uint32_t bone) {
  if (frAnimBoneTarget** found = targets.FindValue(bone)) {
    delete *found;
    targets.Erase(bone);
  }
}

