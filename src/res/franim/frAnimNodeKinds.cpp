// The node kinds: their input bookkeeping (virtual) and their per-frame rows
// (static). Every evaluation answers a local rotation (x, y, z, w) and a
// translation (x, y, z, 0) for one bone; a missing input answers the rest
// pose. Model-space work (overrides, external bodies, targets) reads the
// model transforms of bones already done from the evaluation context, which
// the pose node fills parents first.
#include "res/franim/frAnimNodeKinds.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"

namespace {

constexpr uint32_t kMaxTracks = frAnimBitSet::kMaxBits;

const frAnimHierarchyData* Hierarchy(const frAnimNode* n) { return n->root ? n->root->hierarchy : nullptr; }
uint32_t Bones(const frAnimNode* n) { return Hierarchy(n) ? Hierarchy(n)->boneCount : 0; }
uint32_t Tracks(const frAnimNode* n) { return Hierarchy(n) ? Hierarchy(n)->floatTrackCount : 0; }

// The bone's parent, or kAnimNoBone for a root or a parent entry out of order.
uint32_t ParentBone(const frAnimHierarchyData* h, uint32_t bone) {
  if (!h || !h->parents || bone >= h->boneCount) return kAnimNoBone;
  uint32_t p = h->parents[bone];
  return p < bone ? p : kAnimNoBone;  // parents come first; anything else is a root
}

void Rest(const frAnimNode* n, uint32_t bone, float q[4], float t[4]) {
  if (const frAnimHierarchyData* h = Hierarchy(n)) return h->GetRestPose(bone, q, t);
  QuatSetIdentity(q);
  t[0] = t[1] = t[2] = t[3] = 0;
}

void DefaultScale(float s[4], float o[4]) {
  s[0] = s[1] = s[2] = s[3] = 1;
  o[0] = o[1] = o[2] = 0, o[3] = 1;
}

const frAnimNodeOps& Ops(const frAnimNode* n) { return frAnimNodeOpsOf(n->kind); }

void Evaluate(frAnimNode* n, float weight, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
              frAnimOverrideList* o, bool force, const frAnimNode* self) {
  if (!n) return Rest(self, bone, q, t);
  Ops(n).EvaluateBone(weight, n, q, t, bone, c, o, force);
  t[3] = 0;
}
void Scale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  if (!n) return DefaultScale(s, o);
  Ops(n).EvaluateScale(n, s, o, bone);
}
void Visibility(frAnimNode* n, uint8_t* v) {
  if (n) Ops(n).EvaluateVisibility(n, v);
}
void FloatTracks(frAnimNode* n, float* f) {
  if (n) Ops(n).EvaluateFloatTracks(n, f);
}
void Touch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (n) Ops(n).Touch(n, a, active);
}

// Takes the frame's stamp on an active touch; false when there is nothing to pass on.
bool Stamp(frAnimNode* n, frAnimActivity& a, bool active) {
  if (!active || n->stamp == int32_t(a.frame)) return false;
  n->stamp = int32_t(a.frame);
  return true;
}

// Rows of a model-space matrix back to a local rotation and translation
// under the parent's model matrix (identity for a root bone).
void ToLocal(const Matrix44& model, const Matrix44* parent, float q[4], float t[4]) {
  Matrix44 local = model;
  if (parent) {
    Matrix44 inverse;
    Mat44Inverse(inverse, *parent);
    local = frAnimComposeMatrix(model, inverse);
  }
  Matrix33 rows{local.row[0], local.row[1], local.row[2]};
  Vec4 quat;
  Mat33ToQuat(quat, rows);
  q[0] = quat.x, q[1] = quat.y, q[2] = quat.z, q[3] = quat.w;
  t[0] = local.row[3].x, t[1] = local.row[3].y, t[2] = local.row[3].z, t[3] = 0;
}

Vec4 Transform(const Vec4& p, const Matrix44& m) {
  Vec4 r;
  for (int c = 0; c < 4; ++c)
    (&r.x)[c] = p.x * (&m.row[0].x)[c] + p.y * (&m.row[1].x)[c] + p.z * (&m.row[2].x)[c] + (&m.row[3].x)[c];
  r.w = 1;
  return r;
}

// ---- shared rows ----

void NoAdvance(frAnimNode*, float) {}
void NoOperation() {}

void ForwardTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (Stamp(n, a, active)) Touch(static_cast<frAnimSingleInputNode*>(n)->input, a, true);
}
void ForwardBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                 frAnimOverrideList* o, bool force) {
  Evaluate(static_cast<frAnimSingleInputNode*>(n)->input, w, q, t, bone, c, o, force, n);
}
void ForwardScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  Scale(static_cast<frAnimSingleInputNode*>(n)->input, s, o, bone);
}
void ForwardVisibility(frAnimNode* n, uint8_t* v) { Visibility(static_cast<frAnimSingleInputNode*>(n)->input, v); }
void ForwardTracks(frAnimNode* n, float* f) { FloatTracks(static_cast<frAnimSingleInputNode*>(n)->input, f); }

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

// ---- kind 3: clip ----

// A mirroring clip evaluates the bones of the skeleton's mirror set from
// their partners' channels, mirrored; every other bone keeps its own.
bool InMirrorSet(const frAnimHierarchyData* h, uint32_t bone) {
  return h->mirrorPartners && h->mirrorBones && bone < h->boneCount && (h->mirrorBones.Get()[bone >> 5] >> (bone & 31) & 1);
}
bool MirrorsBone(const frAnimClipNode* n, uint32_t bone) {
  return n->source && (n->source->cursor.flags & kPlayMirrored) && InMirrorSet(Hierarchy(n), bone);
}

uint32_t ClipChannel(const frAnimClipNode* n, uint32_t bone, int kind) {
  const frAnimPlaybackNode* s = n->source;
  const frAnimHierarchyData* h = Hierarchy(n);
  const uint32_t look = MirrorsBone(n, bone) ? h->mirrorPartners[bone] : bone;
  if (look >= h->boneCount) return kAnimNoBone;
  const uint8_t b = uint8_t(look);
  uint32_t ch = kind == 0   ? LookupRotationChannel(b, *s->clip, s->mapping)
                : kind == 1 ? LookupTranslationChannel(b, *s->clip, s->mapping)
                            : LookupScaleChannel(b, *s->clip, s->mapping);
  uint32_t count = kind == 0 ? s->clip->rotationCount : kind == 1 ? s->clip->translationCount : s->clip->scaleCount;
  return ch < count ? ch : kAnimNoBone;
}

void ClipAdvance(frAnimNode* node, float) {
  auto* n = static_cast<frAnimClipNode*>(node);
  frAnimClock* clock = n->Clock();
  if (!clock || !n->source) return;
  frAnimClipCursor& cursor = n->source->cursor;
  n->previous = cursor.position;
  cursor.flags = (cursor.flags & ~uint32_t(kCursorPlayOnce)) | (clock->flags & kClockOnce);
  if (clock->flags & kClockPositionSet)
    frAnimCursorSetPosition(cursor, n->reversed ? 1 - clock->position : clock->position);
  n->previousWraps = 0;
  if (clock->flags & kClockAdvance) {
    frAnimCursorStep(cursor, clock->step);
    n->previousWraps = cursor.wraps;
  }
  // A mirrored clip on a named looping clock runs half a cycle apart from its partner.
  if (!(clock->flags & kClockOnce) && clock->name && (clock->flags & kClockPositionSet) &&
      (cursor.flags & kCursorMirrored))
    frAnimCursorStep(cursor, 0.5f);
  if (n->stamp != int32_t(n->root->frame)) {
    n->source->reader.ops->release(n->source->reader);
  } else {
    n->source->RefreshReader();
  }
}

void ClipTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (Stamp(n, a, active)) ++a.activeSources;
}

void ClipBone(float, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext&,
              frAnimOverrideList* o, bool) {
  auto* n = static_cast<frAnimClipNode*>(node);
  const frAnimHierarchyData* h = Hierarchy(n);
  const bool additive = n->Additive();
  if (!n->source || !h || bone >= h->boneCount) {
    Rest(n, bone, q, t);
    return;
  }
  const uint32_t parent = h->parents ? h->parents[bone] : kAnimNoBone;
  float restQ[4], restT[4];
  Rest(n, bone, restQ, restT);
  // Additive clips carry differences, which take the simple mirror.
  const bool mirror = MirrorsBone(n, bone);
  uint32_t ch = ClipChannel(n, bone, 0);
  if (ch != kAnimNoBone) {
    SampleRotation(*n->source, bone, ch, q);
    if (mirror && additive) MirrorRotationSimple(q, parent, n->mirrorAxis);
    else if (mirror) MirrorRotation(q, bone, parent, n->mirrorAxis);
  } else if (additive) {
    q[0] = q[1] = q[2] = 0, q[3] = 1;
  } else {
    std::memcpy(q, restQ, 16);
  }
  ch = ClipChannel(n, bone, 1);
  if (ch != kAnimNoBone) {
    SampleTranslation(*n->source, bone, ch, t);
    if (mirror) MirrorTranslation(t, bone, parent, n->mirrorAxis);
  } else if (additive) {
    t[0] = t[1] = t[2] = 0;
  } else {
    std::memcpy(t, restT, 16);
  }
  t[3] = 0;
  if (o)
    for (frAnimBoneTarget* target : n->boneTargets)
      if (target->bone == bone) o->PushBack(target);
}

void ClipScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimClipNode*>(node);
  DefaultScale(s, o);
  if (!n->source || bone >= Bones(n)) return;
  uint32_t ch = ClipChannel(n, bone, 2);
  if (ch == kAnimNoBone) return;
  frAnimReadScale(n->source->reader, ch, o, s);
}

void ClipVisibility(frAnimNode* node, uint8_t* v) {
  auto* n = static_cast<frAnimClipNode*>(node);
  if (n->source) WriteSourceVisibility(*n->source, v);
}

void ClipTracks(frAnimNode* node, float* f) {
  auto* n = static_cast<frAnimClipNode*>(node);
  if (n->source) WriteSourceFloatTracks(*n->source, f, n->root->lockedFloats);
}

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

// ---- kind 5: pass ----

void PassBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
              frAnimOverrideList* o, bool force) {
  ForwardBone(w, n, q, t, bone, c, o, force);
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

// ---- links ----

frAnimNodeLink* const* Links(frAnimNode* n, uint32_t& count) {
  auto* l = static_cast<frAnimLinkNode*>(n);
  count = l->links.Count();
  return l->links.Items();
}

bool LinkActive(const frAnimNodeLink* l) {
  return l->poseWeight > kNodeNoWeight || l->motionWeight > kNodeNoWeight || l->floatWeight > kNodeNoWeight;
}

void LinkTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (!Stamp(n, a, active)) return;
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  for (uint32_t i = 0; i < count; ++i) Touch(links[i]->input, a, LinkActive(links[i]));
}

// Running blend of weighted link results (the flat walk's arithmetic).
struct Running {
  float q[4] = {0, 0, 0, 1};
  float t[4] = {0, 0, 0, 0};
  float total = 0;
  bool started = false;
  void Add(const float lq[4], const float lt[4], float w) {
    total += w;
    if (!started) std::memcpy(q, lq, 16), started = true;
    else frAnimBlendStep(q, lq, w / total);
    for (int k = 0; k < 3; ++k) t[k] += w * lt[k];
  }
  void AddRest(const frAnimNode* n, uint32_t bone, float share) {
    float rq[4], rt[4];
    Rest(n, bone, rq, rt);
    frAnimBlendStep(q, rq, share);
    for (int k = 0; k < 3; ++k) t[k] += share * rt[k];
  }
};

struct LinkWeights {
  explicit LinkWeights(uint32_t n) : items(n <= 16 ? local : new float[n]) {}
  ~LinkWeights() {
    if (items != local) delete[] items;
  }
  float local[16];
  float* items;
};

// Every link above the threshold evaluated with its weight and blended in
// order; sum and layer nodes also merge the targets one link handed up.
Running BlendLinks(frAnimNode* n, const float* weights, float threshold, float w, uint32_t bone,
                   frAnimEvalContext& c, frAnimOverrideList* o, bool force) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const bool merge = n->kind == kNodeSum || n->kind == kNodeLayer;
  Running run;
  for (uint32_t i = 0; i < count; ++i) {
    if (weights[i] <= threshold) continue;
    float lq[4], lt[4];
    const uint32_t before = o ? o->Count() : 0;
    Evaluate(links[i]->input, w * weights[i], lq, lt, bone, c, o, force, n);
    if (merge) static_cast<frAnimLinkNode*>(n)->MergeTargets(o, before);
    run.Add(lq, lt, weights[i]);
  }
  return run;
}

void Answer(const Running& run, float q[4], float t[4]) {
  std::memcpy(q, run.q, 16);
  std::memcpy(t, run.t, 16);
}

void SumBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
             frAnimOverrideList* o, bool force) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  LinkWeights weights(count);
  for (uint32_t i = 0; i < count; ++i) weights.items[i] = links[i]->BoneWeight(bone);
  Running run = BlendLinks(n, weights.items, kNodeNoWeight, w, bone, c, o, force);
  if (!run.started) return Rest(n, bone, q, t);
  float remainder = 1 - run.total;
  if (remainder > kNodeNoWeight) run.AddRest(n, bone, remainder);
  Answer(run, q, t);
}

// Scale blended like the bones: weighted scale vectors, running orientation.
void WeightedScale(frAnimNode* n, uint32_t bone, float s[4], float o[4], const float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  float total = 0, sum[4] = {0, 0, 0, 0}, orientation[4] = {0, 0, 0, 1};
  for (uint32_t i = 0; i < count; ++i) {
    float lw = weights ? weights[i] : links[i]->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    float ls[4], lo[4];
    Scale(links[i]->input, ls, lo, bone);
    total += lw;
    if (total == lw) std::memcpy(orientation, lo, 16);
    else frAnimBlendStep(orientation, lo, lw / total);
    for (int k = 0; k < 4; ++k) sum[k] += lw * ls[k];
  }
  float remainder = total < 1 ? 1 - total : 0;
  for (int k = 0; k < 4; ++k) s[k] = total > 1 ? sum[k] / total : sum[k] + remainder;
  std::memcpy(o, orientation, 16);
}

void LinkScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) { WeightedScale(n, bone, s, o, nullptr); }

void LinkVisibility(frAnimNode* n, uint8_t* v) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  for (uint32_t i = 0; i < count; ++i)
    if (links[i]->poseWeight > kNodeNoWeight) Visibility(links[i]->input, v);
}

// Each link's tracks into a zeroed scratch, added with the link's weight.
void LinkTracks(frAnimNode* n, float* f) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const uint32_t nt = Tracks(n);
  float scratch[kMaxTracks];
  for (uint32_t i = 0; i < count; ++i) {
    if (links[i]->floatWeight <= kNodeNoWeight) continue;
    std::memset(scratch, 0, sizeof scratch);
    FloatTracks(links[i]->input, scratch);
    for (uint32_t k = 0; k < nt; ++k) f[k] += links[i]->TrackWeight(k) * scratch[k];
  }
}

// ---- kind 8: additive ----

void AdditiveBone(float w, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                  frAnimOverrideList* o, bool force) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  float b[4] = {0, 0, 0, 1}, t0[4] = {0, 0, 0, 0};
  if (n->base) Evaluate(n->base->input, w, b, t0, bone, c, o, force, n);
  Running add;
  for (frAnimNodeLink* l : n->links) {
    if (l == n->base) continue;
    float lw = l->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    float lq[4], lt[4];
    Evaluate(l->input, w * lw, lq, lt, bone, c, o, force, n);
    add.Add(lq, lt, lw);
  }
  float partial[4] = {0, 0, 0, 1};
  if (add.started) frAnimBlendStep(partial, add.q, add.total);
  frAnimQuatMultiply(b, partial, q);
  for (int k = 0; k < 3; ++k) t[k] = t0[k] + add.t[k];
  t[3] = 0;
}

void AdditiveScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  Scale(n->base ? n->base->input : nullptr, s, o, bone);
}

void AdditiveTracks(frAnimNode* node, float* f) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  const uint32_t nt = Tracks(n);
  float scratch[kMaxTracks];
  for (frAnimNodeLink* l : n->links) {
    if (l != n->base && l->floatWeight <= kNodeNoWeight) continue;
    std::memset(scratch, 0, sizeof scratch);
    FloatTracks(l->input, scratch);
    for (uint32_t k = 0; k < nt; ++k) f[k] += (l == n->base ? 1.0f : l->TrackWeight(k)) * scratch[k];
  }
}

// ---- kind 9: select ----

// Weights of the highest-priority group that passes for the bone (0 elsewhere).
uint32_t SelectGroup(frAnimNode* n, uint32_t bone, float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  bool found = false;
  uint16_t priority = 0;
  uint32_t members = 0;
  for (uint32_t i = 0; i < count; ++i) {
    weights[i] = 0;
    const frAnimNodeLink* l = links[i];
    if (found && l->priority < priority) {
      for (uint32_t j = i + 1; j < count; ++j) weights[j] = 0;
      break;
    }
    float lw = l->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    if (!found) found = true, priority = l->priority;
    if (l->priority == priority) weights[i] = lw, ++members;
  }
  float sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += weights[i];
  for (uint32_t i = 0; i < count && sum > 0; ++i) weights[i] /= sum;
  return members;
}

void SelectBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                frAnimOverrideList* o, bool force) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  if (!SelectGroup(n, bone, weights.items)) return Rest(n, bone, q, t);
  Answer(BlendLinks(n, weights.items, 0, w, bone, c, o, force), q, t);  // every collected member
}

void SelectScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  if (!SelectGroup(n, bone, weights.items)) return DefaultScale(s, o);
  WeightedScale(n, bone, s, o, weights.items);
}

// Per track: the highest priority group with a track weight that passes.
void SelectTracks(frAnimNode* n, float* f) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const uint32_t nt = Tracks(n);
  if (!count || !nt) return;
  float* values = new (std::nothrow) float[size_t(count) * kMaxTracks];
  if (!values) return;
  for (uint32_t i = 0; i < count; ++i) {
    float* v = values + size_t(i) * kMaxTracks;
    std::memset(v, 0, kMaxTracks * sizeof(float));
    if (links[i]->floatWeight > kNodeNoWeight) FloatTracks(links[i]->input, v);
  }
  for (uint32_t k = 0; k < nt; ++k) {
    bool found = false;
    uint16_t priority = 0;
    float sum = 0, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const frAnimNodeLink* l = links[i];
      if (found && l->priority < priority) break;
      float lw = l->TrackWeight(k);
      if (lw <= kNodeNoWeight) continue;
      if (!found) found = true, priority = l->priority;
      sum += lw * values[size_t(i) * kMaxTracks + k];
      total += lw;
    }
    if (total > 0) f[k] += sum / total;
  }
  delete[] values;
}

// ---- kind 10: layer ----

// Effective weights by priority group against a budget of 1; returns what is
// left for the rest pose.
float LayerWeights(frAnimNode* n, uint32_t bone, float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  float remaining = 1;
  uint32_t i = 0;
  for (; i < count;) {
    uint32_t end = i;
    while (end < count && links[end]->priority == links[i]->priority) ++end;
    if (remaining < 0.00001f) break;
    float sum = 0;
    for (uint32_t j = i; j < end; ++j) sum += links[j]->BoneWeight(bone);
    float scale = sum > 1 ? 1 / sum : 1;
    float taken = 0;
    for (uint32_t j = i; j < end; ++j) {
      weights[j] = links[j]->BoneWeight(bone) * scale * remaining;
      taken += weights[j];
    }
    remaining -= taken;
    i = end;
  }
  for (; i < count; ++i) weights[i] = 0;
  return remaining;
}

void LayerBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
               frAnimOverrideList* o, bool force) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  const float remaining = LayerWeights(n, bone, weights.items);
  Running run = BlendLinks(n, weights.items, kNodeNoWeight, w, bone, c, o, force);
  if (!run.started) return Rest(n, bone, q, t);
  if (remaining > 0.00001f) run.AddRest(n, bone, remaining);
  Answer(run, q, t);
}

void LayerScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  LayerWeights(n, bone, weights.items);
  WeightedScale(n, bone, s, o, weights.items);
}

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

const frAnimNodeOps kOps[13] = {
    {},
    {PoseAdvance, ForwardTouch, PoseBone, PoseScale, ForwardVisibility, ForwardTracks, NoOperation},
    {CacheAdvance, ForwardTouch, CacheBone, CacheScale, ForwardVisibility, ForwardTracks, NoOperation},
    {ClipAdvance, ClipTouch, ClipBone, ClipScale, ClipVisibility, ClipTracks, NoOperation},
    {OverrideAdvance, ForwardTouch, OverrideBone, ForwardScale, ForwardVisibility, ForwardTracks, NoOperation},
    {NoAdvance, ForwardTouch, PassBone, ForwardScale, ForwardVisibility, ForwardTracks, NoOperation},
    {ExternalAdvance, ForwardTouch, ExternalBone, ExternalScale, ForwardVisibility, ForwardTracks, NoOperation},
    {NoAdvance, LinkTouch, SumBone, LinkScale, LinkVisibility, LinkTracks, NoOperation},
    {NoAdvance, LinkTouch, AdditiveBone, AdditiveScale, LinkVisibility, AdditiveTracks, NoOperation},
    {NoAdvance, LinkTouch, SelectBone, SelectScale, LinkVisibility, SelectTracks, NoOperation},
    {NoAdvance, LinkTouch, LayerBone, LayerScale, LinkVisibility, LinkTracks, NoOperation},
    {NoAdvance, SplitTouch, SplitBone, SplitScale, SplitVisibility, SplitTracks, NoOperation},
    {NoAdvance, ForwardTouch, TargetBone, ForwardScale, ForwardVisibility, ForwardTracks, NoOperation},
};

}  // namespace

const frAnimNodeOps& frAnimNodeOpsOf(int32_t kind) { return kOps[kind >= 1 && kind <= kNodeKindCount ? kind : 5]; }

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

// ---- clip ----

frAnimClipNode::frAnimClipNode(frAnimManagerRoot* r) : frAnimNode(kNodeClip, r) {}

frAnimClipNode::~frAnimClipNode() { Reset(true); }

frAnimClock* frAnimClipNode::Clock() const { return root ? root->GetClock(clock) : nullptr; }
bool frAnimClipNode::Additive() const { return source && source->clip && (source->clip->flags & kClipAdditive); }

bool frAnimClipNode::Bind(AnimationClip* clip, uint32_t clockIndex, uint32_t playFlags) {
  frAnimClock* c = root ? root->GetClock(clockIndex) : nullptr;
  if (!clip || !c || !Hierarchy(this)) return false;
  Reset(true);
  AnimChannelMapping* mapping = MatchClipToSkeleton(*clip, *root->hierarchy);
  const frAnimPlayParams params{playFlags, 0, 1, 0, 1, 0};
  source = new (std::nothrow) frAnimPlaybackNode(nullptr, clip, params, Hierarchy(this), mapping, nullptr);
  if (!source) {
    AnimChannelMappingRelease(mapping);
    return false;
  }
  reversed = (source->cursor.flags & kPlayReversed) ? 1 : 0;
  mirrorAxis = uint32_t(source->mirrorPivot);
  clock = clockIndex;
  ++c->users;
  if (!(c->flags & kClockLengthKnown)) {
    c->length = clip->duration;
    c->flags |= kClockLengthKnown;
  }
  if (!(playFlags & 0x1)) c->flags |= kClockOnce;
  return true;
}

bool frAnimClipNode::AddTarget(const frAnimBoneTarget& target) {
  auto* copy = new (std::nothrow) frAnimBoneTarget(target);
  if (!copy) return false;
  if (!boneTargets.PushBack(copy)) {
    delete copy;
    return false;
  }
  return true;
}

void frAnimClipNode::Reset(bool) {
  if (frAnimClock* c = Clock()) --c->users;
  clock = 0;
  delete source;  // its key reader and channel mapping go with it
  source = nullptr;
  for (frAnimBoneTarget* t : boneTargets) delete t;
  boneTargets.Clear();
}

void frAnimClipNode::SetRate(float rate, bool) {
  if (frAnimClock* c = Clock()) c->rate = rate;
}

void frAnimClipNode::SetPosition(float position, bool) {
  frAnimClock* c = Clock();
  if (!c) return;
  c->position = reversed ? 1 - position : position;
  c->flags |= kClockPositionSet;
}

void frAnimClipNode::AccumulateMotion(float weight, float motion[4]) {
  if (!source) return;
  for (int k = 0; k < 4; ++k) motion[k] += weight * source->cursor.delta[k];
}

// A marker's first A entry holds its place in the clip (0..1); it is crossed
// when the cursor's step this frame passed over it.
void frAnimClipNode::CollectEvents(frAnimEventList& events) {
  if (!source || !source->clip || !(source->clip->flags & kClipMarkers) || !source->clip->markerTable) return;
  const AnimMarkerTable& table = *source->clip->markerTable;
  const float from = previous, to = source->cursor.position;
  const bool back = reversed;
  for (uint32_t i = 0; i < table.count && table.markers; ++i) {
    const AnimMarker& m = table.markers.Get()[i];
    if (!m.countA || !m.entriesA) continue;
    float at;
    std::memcpy(&at, m.entriesA.Get(), 4);
    bool crossed;
    if (previousWraps == 0) crossed = back ? (at < from && at >= to) : (at > from && at <= to);
    else crossed = back ? (at < from || at >= to) : (at > from || at <= to);
    if (crossed && from != to) events.PushBack(frAnimEvent{name, m.name, m.secondName, at});
  }
}

bool frAnimClipNode::SaveState(frAnimStateStore& store) {
  frAnimClock* c = Clock();
  if (!name || !c || !source) return true;
  return store.Put(frAnimStateRecord{name, 0, source->cursor.position, c->rate, 0, 0});
}

bool frAnimClipNode::RestoreState(const frAnimStateStore& store, bool) {
  if (!name || !Clock() || !source) return true;
  const frAnimStateRecord* r = store.Find(name, 0);
  if (!r) return false;
  SetPosition(r->pose, false);
  SetRate(r->motion, false);
  return true;
}

bool frAnimClipNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!source || !source->clip) return true;
  frAnimClipCursor probe;
  frAnimCursorInit(probe, source->clip, source->cursor.flags & (kCursorPlayOnce | kCursorReversed | kCursorMirrored));
  float length = source->clip->duration;
  frAnimCursorSetPosition(probe, length > 0 ? time / length : 0);
  std::memcpy(out, probe.motion, 16);
  return true;
}

void frAnimClipNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  const frAnimHierarchyData* h = Hierarchy(this);
  if (source && source->clip && h) {
    frAnimBitSet b, t, v;
    frAnimAnimatedChannels(*source->clip, *h, source->mapping, b, t, v);
    // A mirror-set bone is driven by its partner's channels.
    if (source->cursor.flags & kPlayMirrored) {
      frAnimBitSet mirrored = frAnimBitSet::Empty(h->boneCount);
      for (uint32_t i = 0; i < h->boneCount; ++i)
        if (b.Test(MirrorsBone(this, i) ? h->mirrorPartners[i] : i)) mirrored.Set(i);
      b = mirrored;
    }
    bones = bones | b;
    tracks = tracks | t;
  }
  StoreMasks(bones, tracks, cache);
}

// ---- links ----

frAnimLinkNode::~frAnimLinkNode() {
  DetachInputs();
  for (frAnimBoneTarget* t : merged) delete t;
}

void frAnimLinkNode::MergeTargets(frAnimOverrideList* list, uint32_t before) {
  if (!list || list->Count() < before + 2) return;
  if (mergedFrame != root->frame) mergedUsed = 0, mergedFrame = root->frame;
  frAnimBoneTarget* r = mergedUsed < merged.Count() ? merged[mergedUsed] : new (std::nothrow) frAnimBoneTarget;
  if (!r) return;
  if (mergedUsed == merged.Count() && !merged.PushBack(r)) {
    delete r;
    return;
  }
  ++mergedUsed;
  const uint32_t n = list->Count();
  const frAnimBoneTarget& a = *(*list)[n - 2];
  const frAnimBoneTarget& b = *(*list)[n - 1];
  *r = a;
  r->weight = a.weight + b.weight;
  const float wa = r->weight > 0 ? a.weight / r->weight : 0.5f, wb = 1 - wa;
  float* p = &r->position.x;
  for (int k = 0; k < 3; ++k) p[k] = wa * (&a.position.x)[k] + wb * (&b.position.x)[k];
  if ((a.flags & kTargetOrientation) && (b.flags & kTargetOrientation)) {
    const float* qa = &a.orientation.x;
    const float* qb = &b.orientation.x;
    float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    float sign = dot < 0 ? -1.0f : 1.0f, length = 0;
    float* q = &r->orientation.x;
    for (int k = 0; k < 4; ++k) q[k] = wa * qa[k] + wb * sign * qb[k], length += q[k] * q[k];
    length = std::sqrt(length);
    for (int k = 0; k < 4; ++k) q[k] = length > 0 ? q[k] / length : (k == 3 ? 1.0f : 0.0f);
  }
  list->SetCount(n - 1);
  (*list)[n - 2] = r;
}

frAnimNodeLink* frAnimLinkNode::NewLink(frAnimNode* node) {
  fPool* pool = frAnimGetLinkPool();
  void* memory = pool ? pool->Alloc() : nullptr;
  if (!memory) return nullptr;
  auto* link = new (memory) frAnimNodeLink{node, 1, 1, 1, 0xFFFF, 1, {}, frAnimBitSet::Empty(Bones(this)),
                                           frAnimBitSet::Empty(Tracks(this))};
  link->handles.Reset();
  return link;
}

void frAnimLinkNode::DropLink(uint32_t index) {
  frAnimNodeLink* link = links[index];
  links.EraseRange(&links[index], &links[index] + 1);
  while (!link->handles.Empty()) {
    auto* h = static_cast<frAnimLinkHandle*>(link->handles.next);
    h->Unlink();
    h->link = nullptr;
  }
  if (link->input) link->input->RemoveOwner(this);
  link->~frAnimNodeLink();
  if (fPool* pool = frAnimGetLinkPool()) pool->Free(link);
}

bool frAnimLinkNode::IsReady() {
  for (frAnimNodeLink* l : links)
    if (l->input && !l->input->IsReady()) return false;
  return true;
}

bool frAnimSumNode::IsReady() {
  return !links.Count() || !links[0]->input || links[0]->input->IsReady();
}

void frAnimLinkNode::AccumulateMotion(float weight, float motion[4]) {
  for (frAnimNodeLink* l : links) {
    float w = weight * l->motionWeight;
    if (w > kNodeNoWeight && l->input) l->input->AccumulateMotion(w, motion);
  }
}

void frAnimLinkNode::ReleaseInputs() {
  while (links.Count()) {
    frAnimNode* n = links[0]->input;
    if (!RemoveInput(n)) DropLink(0);
    OrphanIfUnowned(n);
  }
}

bool frAnimLinkNode::RemoveInput(frAnimNode* node) {
  if (!node) return false;
  for (uint32_t i = 0; i < links.Count(); ++i) {
    if (links[i]->input != node) continue;
    DropLink(i);
    return true;
  }
  return false;
}

bool frAnimLinkNode::AddInput(frAnimNode* node) { return frAnimLinkNode::InsertInput(node, links.Count()); }

bool frAnimLinkNode::InsertInput(frAnimNode* node, uint32_t index) {
  if (!node) return false;
  if (FindLink(node)) return true;
  if (node->Reaches(this) || node->root != root) return false;
  if (index > links.Count()) index = links.Count();
  frAnimNodeLink* link = NewLink(node);
  if (!link) return false;
  if (!links.Insert(index, link) || !node->AddOwner(this)) {
    for (uint32_t i = 0; i < links.Count(); ++i)
      if (links[i] == link) links.EraseRange(&links[i], &links[i] + 1);
    link->~frAnimNodeLink();
    frAnimGetLinkPool()->Free(link);
    return false;
  }
  return true;
}

void frAnimLinkNode::ReplaceInput(frAnimNode* old, frAnimNode* replacement) {
  frAnimNodeLink* link = FindLink(old);
  if (!link || !replacement || replacement->Reaches(this) || !replacement->AddOwner(this)) return;
  old->RemoveOwner(this);
  link->input = replacement;
}

frAnimNode* frAnimLinkNode::GetInput(uint32_t index) const {
  frAnimNodeLink* l = GetLink(index);
  return l ? l->input : nullptr;
}

frAnimNodeLink* frAnimLinkNode::GetLink(uint32_t index) const { return index < links.Count() ? links[index] : nullptr; }

frAnimNodeLink* frAnimLinkNode::FindLink(frAnimNode* node) const {
  for (frAnimNodeLink* l : links)
    if (node && l->input == node) return l;
  return nullptr;
}

void frAnimLinkNode::AttachLinkHandle(frAnimLinkHandle& handle, frAnimNode* node) {
  handle.Detach();
  if (frAnimNodeLink* l = FindLink(node)) {
    l->handles.Append(&handle);
    handle.link = l;
  }
}

void frAnimLinkNode::AttachLinkHandleByName(frAnimLinkHandle& handle, fName n) {
  handle.Detach();
  for (frAnimNodeLink* l : links)
    if (n && l->input && l->input->name == n) {
      l->handles.Append(&handle);
      handle.link = l;
      return;
    }
}

bool frAnimLinkNode::SaveState(frAnimStateStore& store) {
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    if (name && l->input->name)
      ok = store.Put(frAnimStateRecord{name, l->input->name, l->active ? l->poseWeight : 0, l->motionWeight,
                                       l->floatWeight, l->priority}) && ok;
    ok = l->input->SaveState(store) && ok;
  }
  return ok;
}

bool frAnimLinkNode::RestoreState(const frAnimStateStore& store, bool flag) {
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    if (name && l->input->name) {
      if (const frAnimStateRecord* r = store.Find(name, l->input->name)) {
        l->poseWeight = r->pose, l->motionWeight = r->motion, l->floatWeight = r->tracks;
        l->priority = r->priority;
      } else {
        ok = false;
      }
      l->active = LinkActive(l) ? 1 : 0;
    }
    ok = l->input->RestoreState(store, flag) && ok;
  }
  return ok;
}

void frAnimLinkNode::PropagateBoneWeight(uint32_t bone, float weight) {
  for (frAnimNodeLink* l : links)
    if (l->input) l->input->PropagateBoneWeight(bone, weight * l->BoneWeight(bone));
}

void frAnimLayerNode::PropagateBoneWeight(uint32_t bone, float weight) {
  LinkWeights weights(links.Count());
  LayerWeights(this, bone, weights.items);
  for (uint32_t i = 0; i < links.Count(); ++i)
    if (links[i]->input) links[i]->input->PropagateBoneWeight(bone, weight * weights.items[i]);
}

bool frAnimLinkNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input || l->motionWeight <= kNodeNoWeight) continue;
    float v[4];
    ok = l->input->SampleMotion(v, time) && ok;
    for (int k = 0; k < 4; ++k) out[k] += l->motionWeight * v[k];
  }
  return ok;
}

void frAnimLinkNode::DetachInputs() {
  while (links.Count()) DropLink(links.Count() - 1);
}

void frAnimLinkNode::SortByPriority() {
  for (uint32_t i = 1; i < links.Count(); ++i) {
    frAnimNodeLink* l = links[i];
    uint32_t j = i;
    for (; j > 0 && links[j - 1]->priority < l->priority; --j) links[j] = links[j - 1];
    links[j] = l;
  }
}

// The union of the inputs' sets.
void frAnimLinkNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);
    bones = bones | b;
    tracks = tracks | t;
  }
  StoreMasks(bones, tracks, cache);
}

// Priority kinds: links sorted, and each link excludes what its input does not animate.
namespace {
void PriorityMasks(frAnimLinkNode* n, frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  n->EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : n->links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);
    l->excludedBones = ~b;
    l->excludedTracks = ~t;
    l->active = b.Any() ? 1 : 0;
    bones = bones | b;
    tracks = tracks | t;
  }
}
}  // namespace

void frAnimSelectNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  SortByPriority();
  PriorityMasks(this, bones, tracks, cache);
  StoreMasks(bones, tracks, cache);
}

void frAnimLayerNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  SortByPriority();
  PriorityMasks(this, bones, tracks, cache);
  StoreMasks(bones, tracks, cache);
}

// ---- additive ----

// Index 0 makes the new link the base; appending never does.
bool frAnimAdditiveNode::InsertInput(frAnimNode* node, uint32_t index) {
  const bool known = FindLink(node) != nullptr;
  if (!frAnimLinkNode::InsertInput(node, index)) return false;
  if (index == 0 && !known) base = FindLink(node);
  return true;
}

bool frAnimAdditiveNode::RemoveInput(frAnimNode* node) {
  frAnimNodeLink* l = FindLink(node);
  if (!l) return false;
  if (l == base) base = nullptr;
  return frAnimLinkNode::RemoveInput(node);
}

void frAnimAdditiveNode::DetachInputs() {
  base = nullptr;
  frAnimLinkNode::DetachInputs();
}

// The base link counts as index 0 and the others follow it.
frAnimNodeLink* frAnimAdditiveNode::GetLink(uint32_t index) const {
  if (index >= links.Count()) return nullptr;
  if (!base) return links[index];
  if (index == 0) return base;
  uint32_t seen = 0;
  for (frAnimNodeLink* l : links) {
    if (l == base) continue;
    if (++seen == index) return l;
  }
  return nullptr;
}

void frAnimAdditiveNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);  // every link, so their entries exist
    if (l == base) bones = b, tracks = t;
  }
  StoreMasks(bones, tracks, cache);
}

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
