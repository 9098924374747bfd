// The pose node, which fills a skeleton's local and model matrices parents
// first, and the cache node, which keeps its input's answers for a frame.
// The rows they share with other kinds are in frAnimNodeRows.h.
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

// ---- kind 1: pose ----

void PoseAdvance(frAnimNode* node, float) {
  auto* n = static_cast<frAnimPoseNode*>(node);
  n->buffer.filled = frAnimBitSet::Empty(n->buffer.boneCount);
  n->buffer.modelSpace = frAnimBitSet::Empty(n->buffer.boneCount);
  n->dirty = 2;
}

void PoseBone(float, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext&,
              frAnimOverrideList*, bool force) {
  auto* n = static_cast<frAnimPoseNode*>(node);
  if (!n->input || bone >= n->buffer.boneCount || !n->buffer.local) return Rest(n, bone, q, t);
  frAnimBitSet want = n->requested;
  want.Set(bone);
  if (n->dirty || force || !n->buffer.filled.Test(bone)) n->Fill(want, force);
  ToLocal(n->buffer.local[bone], nullptr, q, t);
}

void PoseScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  // The buffer holds the scale folded into the rows; report the row lengths.
  auto* n = static_cast<frAnimPoseNode*>(node);
  DefaultScale(s, o);
  if (!n->input || bone >= n->buffer.boneCount || !n->buffer.local) return;
  const Matrix44& m = n->buffer.local[bone];
  for (int i = 0; i < 3; ++i) {
    const Vec4& r = m.row[i];
    (&s[0])[i] = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  }
}

// ---- kind 2: cache ----

void CacheAdvance(frAnimNode* node, float) {
  auto* n = static_cast<frAnimCacheNode*>(node);
  n->cached = frAnimBitSet::Empty(Bones(n));
  n->refill = 2;
}

void CacheRest(frAnimCacheNode* n) {
  for (uint32_t b = 0; b < Bones(n); ++b) {
    Rest(n, b, n->rotations[b], n->rotations[b] + 4);
    if (n->scales) DefaultScale(n->scales[b], n->scales[b] + 4);
  }
  n->cached = frAnimBitSet::Full(Bones(n));
}

void CacheBone(float, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
               frAnimOverrideList* o, bool force) {
  auto* n = static_cast<frAnimCacheNode*>(node);
  if (!n->rotations || bone >= Bones(n)) return Rest(n, bone, q, t);
  if (!n->input) {
    if (!n->cached.Test(bone)) CacheRest(n);
  } else if (n->refill || force) {
    frAnimBitSet want = c.requested ? (*c.requested & n->own) : n->own;
    if (n->own.Test(bone)) want.Set(bone);
    if (!force) want = want & ~n->cached;
    // Bones after this one wait for their turn: the model transforms their
    // evaluation may read are not done yet.
    want = want & frAnimBitSet::First(Bones(n), bone + 1);
    for (uint32_t b = 0; b < Bones(n); ++b) {
      if (!want.Test(b)) continue;
      Evaluate(n->input, 1, n->rotations[b], n->rotations[b] + 4, b, c, o, force, n);
      if (n->scales) Scale(n->input, n->scales[b], n->scales[b] + 4, b);
    }
    n->cached = n->cached | want;
    frAnimBitSet missing = (c.requested ? (*c.requested & n->own) : n->own) & ~n->cached;
    if (!missing.Any()) n->refill = 0;
  }
  if (!n->cached.Test(bone)) return Evaluate(n->input, 1, q, t, bone, c, o, force, n);  // outside its set
  std::memcpy(q, n->rotations[bone], 16);
  std::memcpy(t, n->rotations[bone] + 4, 16);
  if (n->overridden.Test(bone)) c.MarkModelSpace(bone);
}

void CacheScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimCacheNode*>(node);
  if (n->scales && bone < Bones(n) && n->cached.Test(bone)) {
    std::memcpy(s, n->scales[bone], 16);
    std::memcpy(o, n->scales[bone] + 4, 16);
    return;
  }
  Scale(n->input, s, o, bone);
}

}  // namespace

const frAnimNodeOps frAnimPoseOps = {PoseAdvance, ForwardTouch, PoseBone, PoseScale,
                                     ForwardVisibility, ForwardTracks, NoOperation};
const frAnimNodeOps frAnimCacheOps = {CacheAdvance, ForwardTouch, CacheBone, CacheScale,
                                      ForwardVisibility, ForwardTracks, NoOperation};

// ---- pose ----

frAnimPoseNode::frAnimPoseNode(frAnimManagerRoot* r) : frAnimSingleInputNode(kNodePose, r) {
  const uint32_t nb = Bones(this);
  buffer.boneCount = nb;
  if (nb) {
    buffer.local = static_cast<Matrix44*>(MemAllocAligned(16, size_t(nb) * 2 * sizeof(Matrix44)));
    if (buffer.local) buffer.model = buffer.local + nb;
  }
  if (!buffer.local) buffer.boneCount = 0;
  for (uint32_t b = 0; b < 2 * buffer.boneCount; ++b) buffer.local[b] = Mat44Identity();
  buffer.filled = buffer.modelSpace = frAnimBitSet::Empty(buffer.boneCount);
  requested = frAnimBitSet::Full(buffer.boneCount);
}

frAnimPoseNode::~frAnimPoseNode() { MemFree(buffer.local); }

void frAnimPoseNode::Fill(const frAnimBitSet& bones, bool force) {
  const frAnimHierarchyData* h = Hierarchy(this);
  const uint32_t nb = buffer.boneCount;
  if (!h || !nb) return;
  // The bones with their ancestors, so every model transform has its parent's.
  frAnimBitSet want = frAnimBitSet::Empty(nb);
  for (uint32_t b = nb; b-- > 0;)
    if (bones.Test(b) || want.Test(b)) {
      want.Set(b);
      uint32_t p = ParentBone(h, b);
      if (p != kAnimNoBone) want.Set(p);
    }
  if (!force) want = want & ~buffer.filled;
  frAnimEvalContext context{&buffer, this, nullptr, &want, buffer.model};
  frAnimOverrideList overrides;
  const bool scale = root->SamplesScale();
  for (uint32_t b = 0; b < nb; ++b) {
    if (!want.Test(b)) continue;
    float q[4], t[4];
    overrides.Clear();
    Evaluate(input, 1, q, t, b, context, &overrides, force, this);
    Matrix44& local = buffer.local[b];
    QuatToMat44(q, t, local);
    if (scale && input) {
      float s[4], o[4];
      Scale(input, s, o, b);
      frAnimFoldScale(local, s, o);
    }
    uint32_t p = ParentBone(h, b);
    buffer.model[b] = p != kAnimNoBone ? frAnimComposeMatrix(local, buffer.model[p]) : local;
    buffer.filled.Set(b);
  }
  if (!(requested & ~buffer.filled).Any()) dirty = 0;
}

void frAnimPoseNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  frAnimNode::GetAnimatedMasks(bones, tracks, cache);
}

// ---- cache ----

frAnimCacheNode::frAnimCacheNode(frAnimManagerRoot* r) : frAnimSingleInputNode(kNodeCache, r) {
  const uint32_t nb = Bones(this);
  if (nb) {
    rotations = static_cast<float(*)[8]>(MemAllocAligned(16, size_t(nb) * 32));
    if (r->SamplesScale()) scales = static_cast<float(*)[8]>(MemAllocAligned(16, size_t(nb) * 32));
  }
  cached = overridden = frAnimBitSet::Empty(nb);
  own = frAnimBitSet::Full(nb);
}

frAnimCacheNode::~frAnimCacheNode() {
  MemFree(rotations);
  MemFree(scales);
}

// Its own bone set bounds what it passes on.
void frAnimCacheNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  if (input) input->GetAnimatedMasks(bones, tracks, cache);
  bones = bones & own;
  StoreMasks(bones, tracks, cache);
}

