// Hierarchy data: the BlendHierarchy resource (a record of named items and
// member lists over two blocks: the names, then the arrays the record keeps)
// and frAnimHierarchyData, the skeleton record embedded in model data, with
// its name lookups and rest pose. Both are read in place, so every address
// field is a 32-bit word and every record keeps its size assert.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "res/franim/frAnimTypes.h"

// ---- BlendHierarchy ----

struct frAnimHierarchyItem {
  uint32_t unread0;
  fName name;  // written by the loader
  uint8_t unread6[6];
};
static_assert(sizeof(frAnimHierarchyItem) == 12);

struct frAnimHierarchyList {
  uint32_t unread0;
  uint32_t memberCount;
  fPtr32<uint32_t> members;  // left as stored when the count is 0
  uint32_t unread12;
  uint16_t named;  // non-zero: the list takes the next name
  fName name;
};
static_assert(sizeof(frAnimHierarchyList) == 20);

struct frAnimHierarchyPair {
  uint32_t words[2];
};
static_assert(sizeof(frAnimHierarchyPair) == 8);

struct BlendHierarchyData {
  uint32_t flags;  // bit 0: the name block is loaded and not yet consumed
  uint32_t unread4;
  uint32_t itemCount;
  fPtr32<frAnimHierarchyItem> items;  // the start of block 1, which the record owns
  uint32_t listCount;
  fPtr32<frAnimHierarchyList> lists;
  uint32_t pairCount;
  fPtr32<frAnimHierarchyPair> pairs;
  uint32_t unread32;
  fPtr32<uint8_t> trailing;
};
static_assert(sizeof(BlendHierarchyData) == 40);

class frAnimHierarchyDataLoader : public frAnimTwoBlockLoader {
 public:
  frAnimHierarchyDataLoader(BlendHierarchyData* record, const char* resourceName);
  void FinaliseRequest(uint32_t blockID, fResMember* symbols, uint32_t symbolCount) override;
  void ReleaseData(uint32_t kind) override;

  BlendHierarchyData* m_record;

 private:
  bool CheckBlocks() override;
};

// ---- frAnimHierarchyData ----

struct frAnimRestPose {
  float translation[4];  // the fourth is not read
  float rotation[4];     // x, y, z, w
};
static_assert(sizeof(frAnimRestPose) == 32);

struct frAnimMemberRange {
  uint16_t start, end;  // end exclusive, into the float-track names
};
static_assert(sizeof(frAnimMemberRange) == 4);

struct frAnimHierarchyTable {
  uint32_t count;
  fPtr32<uint8_t> items;  // count records of 36 bytes, 8 bytes on
};
static_assert(sizeof(frAnimHierarchyTable) == 8);

constexpr uint16_t kAnimMatchedBit = 0x8000;  // in the group word: clips were matched against it

struct frAnimHierarchyData {
  uint16_t boneCount;
  uint16_t groupWord;  // bits 0-14 the group count; bit 15 kAnimMatchedBit
  uint16_t floatTrackCount;
  uint16_t visibilityCount;
  uint16_t motionRootBone;
  uint16_t unread10;
  fPtr32<fName> boneNames;
  fPtr32<fName> groupNames;
  fPtr32<fName> floatTrackNames;
  fPtr32<fName> visibilityNames;
  fPtr32<Matrix44> matrices;
  fPtr32<frAnimRestPose> restPose;
  fPtr32<uint8_t> parents;
  fPtr32<frAnimMemberRange> groupRanges;
  fPtr32<uint8_t> mirrorPartners;
  fPtr32<uint32_t> mirrorBones;
  fPtr32<uint16_t> bendSpread;
  fPtr32<uint32_t> bendBones;
  fPtr32<frAnimHierarchyTable> table;
  fPtr32<uint8_t> further;
  // The model side's cached remaps that name this hierarchy; null until the
  // first one is made.
  fPtr32<struct frModelRemapList> remaps;

  uint16_t GroupCount() const { return groupWord & 0x7FFF; }

  uint8_t FindBone(fName name) const;
  uint16_t FindVisibilityFlag(fName name) const;
  uint16_t FindGroup(fName name) const;
  uint16_t FindGroupMember(uint16_t group, fName name) const;
  // Text lookups through the shared name table; they never intern.
  uint8_t FindBoneByName(const char* text) const;
  uint16_t FindVisibilityFlagByName(const char* text) const;
  // The bone's world matrix in the rest pose: L(root) x ... x L(parent) x L(bone).
  void ComputeRestPoseMatrix(uint8_t bone, Matrix44& out) const;
  // The local rest matrix of a bone from its quaternion as stored.
  void LocalRestMatrix(uint8_t bone, Matrix44& out) const;
  // A bone's rest rotation and translation (fourth float 0); identity where
  // the skeleton has no rest pose or no such bone.
  void GetRestPose(uint32_t bone, float rotation[4], float translation[4]) const;
};
static_assert(sizeof(frAnimHierarchyData) == 72);
