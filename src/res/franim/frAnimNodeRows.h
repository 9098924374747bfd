// Rows shared by the node kinds' files: forwarding a call to an input (or
// the rest pose where there is none), the frame stamp, and model-space
// conversions. Each kind's file keeps its own rows and exports one
// frAnimNodeOps record; frAnimNodeKinds.cpp gathers them into the table.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/runtime/fMaths.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimNode.h"
#include "res/franim/frAnimNodeKinds.h"

namespace frAnimRows {

constexpr uint32_t kMaxTracks = frAnimBitSet::kMaxBits;

inline const frAnimHierarchyData* Hierarchy(const frAnimNode* n) { return n->root ? n->root->hierarchy : nullptr; }
inline uint32_t Bones(const frAnimNode* n) { return Hierarchy(n) ? Hierarchy(n)->boneCount : 0; }
inline uint32_t Tracks(const frAnimNode* n) { return Hierarchy(n) ? Hierarchy(n)->floatTrackCount : 0; }

// The bone's parent, or kAnimNoBone for a root or a parent entry out of order.
inline uint32_t ParentBone(const frAnimHierarchyData* h, uint32_t bone) {
  if (!h || !h->parents || bone >= h->boneCount) return kAnimNoBone;
  uint32_t p = h->parents[bone];
  return p < bone ? p : kAnimNoBone;  // parents come first; anything else is a root
}

inline void Rest(const frAnimNode* n, uint32_t bone, float q[4], float t[4]) {
  if (const frAnimHierarchyData* h = Hierarchy(n)) return h->GetRestPose(bone, q, t);
  QuatSetIdentity(q);
  t[0] = t[1] = t[2] = t[3] = 0;
}

inline void DefaultScale(float s[4], float o[4]) {
  s[0] = s[1] = s[2] = s[3] = 1;
  o[0] = o[1] = o[2] = 0, o[3] = 1;
}

inline const frAnimNodeOps& Ops(const frAnimNode* n) { return frAnimNodeOpsOf(n->kind); }

inline void Evaluate(frAnimNode* n, float weight, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
              frAnimOverrideList* o, bool force, const frAnimNode* self) {
  if (!n) return Rest(self, bone, q, t);
  Ops(n).EvaluateBone(weight, n, q, t, bone, c, o, force);
  t[3] = 0;
}
inline void Scale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  if (!n) return DefaultScale(s, o);
  Ops(n).EvaluateScale(n, s, o, bone);
}
inline void Visibility(frAnimNode* n, uint8_t* v) {
  if (n) Ops(n).EvaluateVisibility(n, v);
}
inline void FloatTracks(frAnimNode* n, float* f) {
  if (n) Ops(n).EvaluateFloatTracks(n, f);
}
inline void Touch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (n) Ops(n).Touch(n, a, active);
}

// Takes the frame's stamp on an active touch; false when there is nothing to pass on.
inline bool Stamp(frAnimNode* n, frAnimActivity& a, bool active) {
  if (!active || n->stamp == int32_t(a.frame)) return false;
  n->stamp = int32_t(a.frame);
  return true;
}

// Rows of a model-space matrix back to a local rotation and translation
// under the parent's model matrix (identity for a root bone).
inline void ToLocal(const Matrix44& model, const Matrix44* parent, float q[4], float t[4]) {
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

inline Vec4 Transform(const Vec4& p, const Matrix44& m) {
  Vec4 r;
  for (int c = 0; c < 4; ++c)
    (&r.x)[c] = p.x * (&m.row[0].x)[c] + p.y * (&m.row[1].x)[c] + p.z * (&m.row[2].x)[c] + (&m.row[3].x)[c];
  r.w = 1;
  return r;
}

// ---- shared rows ----

inline void NoAdvance(frAnimNode*, float) {}
inline void NoOperation() {}

inline void ForwardTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (Stamp(n, a, active)) Touch(static_cast<frAnimSingleInputNode*>(n)->input, a, true);
}
inline void ForwardBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                 frAnimOverrideList* o, bool force) {
  Evaluate(static_cast<frAnimSingleInputNode*>(n)->input, w, q, t, bone, c, o, force, n);
}
inline void ForwardScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  Scale(static_cast<frAnimSingleInputNode*>(n)->input, s, o, bone);
}
inline void ForwardVisibility(frAnimNode* n, uint8_t* v) {
  Visibility(static_cast<frAnimSingleInputNode*>(n)->input, v);
}
inline void ForwardTracks(frAnimNode* n, float* f) { FloatTracks(static_cast<frAnimSingleInputNode*>(n)->input, f); }

}  // namespace frAnimRows

// One record per kind (pass is the table's own).
extern const frAnimNodeOps frAnimPoseOps, frAnimCacheOps, frAnimClipOps, frAnimOverrideOps, frAnimExternalOps,
    frAnimSumOps, frAnimAdditiveOps, frAnimSelectOps, frAnimLayerOps, frAnimSplitOps, frAnimTargetOps;
