// Clips built in kit memory for the sampling tests: key arrays laid out as a
// loaded clip holds them, motion tracks among the named floats.
#pragma once
#include <cstdint>
#include <vector>

#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"

struct MemClip {
  // keyCount keys; each array is key-major and may be empty.
  uint32_t keys = 0;
  float duration = 1;
  uint32_t translations = 0, rotations = 0, floats = 0, visibilities = 0;
  std::vector<float> translationKeys;  // 3 per element
  std::vector<int16_t> rotationKeys;   // 4 per element, times 16384
  std::vector<float> floatKeys;
  std::vector<uint8_t> visibilityKeys;
  std::vector<uint8_t> floatTrackIndices;  // pairs {group, track}
  std::vector<uint8_t> visibilityFlags;
  std::vector<uint8_t> rotationBones, translationBones;  // channel -> bone or slot
  // bone -> channel (255 none) for bones 0.. size - 1; empty: no lookup.
  std::vector<uint8_t> rotationLookup, translationLookup;
  uint32_t flags = 0;  // AnimClipFlags to add
  // Motion tracks by lane (X, Y, Z, RotY): the lanes present and their keys.
  std::vector<int> motionLanes;
  std::vector<std::vector<float>> motionKeys;
  uint8_t motionTranslationBone = 255, motionYawBone = 255;
  AnimBlockTable* blockTable = nullptr;

  AnimationClip* Build();  // kit memory; FreeClip gives it back
};
void FreeClip(AnimationClip* clip);
// Sets the module's motion-track handles to fixed test values.
void UseTestMotionNames();

// A skeleton of `parents.size()` bones with rest poses and counts of tracks and flags.
struct frAnimHierarchyData;
frAnimHierarchyData* MakeTestSkeleton(const std::vector<uint8_t>& parents, uint16_t motionRoot, uint16_t floatTracks,
                                  uint16_t visibilities, const std::vector<frAnimRestPose>& rest = {});
void FreeTestSkeleton(frAnimHierarchyData* h);
