// Bone overrides: after blending, a bone can be aimed at a point or solved as
// the start of a two-bone chain whose end should reach a target. The record
// keeps per-bone targets (taken from two module-wide pools on a bone's first
// use and kept for the record's life) and two bit sets naming the bones that
// have a target of each kind; a non-empty set is a pending change.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "res/franim/frAnimBitSet.h"

struct frAnimHierarchyData;

// A two-bone chain in model space: start, middle and the target of its end.
struct frAnimChainTarget {
  Vec4 start, middle, end;
  Vec4 upper, lower;  // start -> middle, middle -> end bone
  Vec4 pole;
  uint32_t hasPole;
  uint32_t endBone;
  float weight;
};

struct frAnimBoneOverride {
  frAnimBitSet positionTargets;
  frAnimBitSet chainTargets;
  const frAnimHierarchyData* hierarchy;
  uint32_t boneCount;
  // One allocation of four per-bone arrays, all null at creation.
  Vec4** orientations;
  Vec4** positions;
  frAnimChainTarget** chains;
  float* weights;

  bool Pending() const { return positionTargets.Any() || chainTargets.Any(); }
  bool Marks(uint32_t bone) const { return positionTargets.Test(bone) || chainTargets.Test(bone); }
};

// Null when memory runs out.
frAnimBoneOverride* frAnimBoneOverrideCreate(const frAnimHierarchyData* hierarchy);
void frAnimBoneOverrideDestroy(frAnimBoneOverride* record);

void frAnimSetPositionTarget(frAnimBoneOverride& record, uint32_t bone, const Vec4& position, const Vec4& orientation,
                             float weight);
// start and middle are the chain's current positions, end the target of its
// end bone, all in model space; pole may be null.
void frAnimSetChainTarget(frAnimBoneOverride& record, uint32_t bone, const Vec4& start, uint32_t endBone,
                          const Vec4& middle, const Vec4& end, const Vec4* pole, float weight);
// Clears both sets (the targets stay allocated for the bones' next use).
void frAnimClearTargets(frAnimBoneOverride& record);

// Applies the bone's target to its model-space matrix.
void frAnimApplyOverride(const frAnimBoneOverride& record, uint32_t bone, Matrix44& model);

// Where the middle of a chain from start to target goes, with segment lengths
// upper and lower. The pole (may be null) is the hinge: the middle stays in
// the plane through the start across it, on the side that bends positively
// about it. Without a pole, or when that plane misses the circle of possible
// middles, the circle point nearest currentMiddle is taken.
Vec4 frAnimSolveTwoBone(const Vec4& start, const Vec4& target, float upper, float lower, const Vec4* pole,
                        const Vec4& currentMiddle);
// Turns the matrix's rows about its translation so that the bone's direction
// (the offset of its first child through the rows, (0, 0, 1) without one)
// points at target, by weight of the angle; nothing at 0.001 rad or less.
void frAnimAim(const frAnimHierarchyData* hierarchy, uint32_t bone, Matrix44& model, const Vec4& target, float weight);
