// Channel matching of clips to skeletons. A clip whose channel indices fit a
// skeleton by name is used directly (the clip caches {skeleton, generation});
// otherwise it joins a shared channel table (one per family of clips whose
// slots agree) and gets the table's per-skeleton mapping. Tables and mappings
// count against a 32,768-byte budget; going past it first purges what no one
// references. Releasing a matched skeleton moves the generation on, which
// makes every cached direct match stale, and removes its mappings.
#pragma once
#include <cstdint>

#include "core/runtime/fName.h"

struct AnimationClip;
struct frAnimHierarchyData;
struct AnimChannelMapping;

// Run-time records (native pointers); the name arrays follow each header.
struct AnimChannelTable {
  uint32_t refCount;
  uint32_t boneSlotCount;
  uint32_t visibilitySlotCount;
  uint32_t floatSlotCount;
  AnimChannelMapping* mappings;
  AnimChannelTable* next;

  fName* BoneNames() { return reinterpret_cast<fName*>(this + 1); }
  fName* VisibilityNames() { return BoneNames() + boneSlotCount; }
  fName* FloatNames() { return VisibilityNames() + visibilitySlotCount; }  // pairs {group, member}
};
static_assert(sizeof(AnimChannelTable) == 16 + 2 * sizeof(void*));

struct AnimChannelMapping {
  AnimChannelTable* table;
  const frAnimHierarchyData* skeleton;
  AnimChannelMapping* next;
  uint32_t refCount;
  uint32_t boneCount;  // NBs
  uint32_t visibilityCount;
  uint32_t floatCount;
  uint32_t inverseCount;  // the skeleton's bone count

  uint16_t* BoneMap() { return reinterpret_cast<uint16_t*>(this + 1); }  // slot -> bone, 255 unmapped
  uint16_t* VisibilityMap() { return BoneMap() + boneCount; }          // 0xFFFF unmapped
  uint16_t* FloatMap() { return VisibilityMap() + visibilityCount; }   // 0xFFFF unmapped
  uint16_t* InverseBoneMap() { return FloatMap() + floatCount; }       // bone -> slot, 255 none
};
static_assert(sizeof(AnimChannelMapping) == 3 * sizeof(void*) + 20 + (sizeof(void*) == 8 ? 4 : 0));

constexpr uint32_t kAnimChannelBudget = 32768;

// Null when the clip's indices apply directly; else the mapping, with one
// reference for the caller (dropped with AnimChannelMappingRelease).
AnimChannelMapping* MatchClipToSkeleton(AnimationClip& clip, frAnimHierarchyData& skeleton);
bool frAnimDirectMatch(const AnimationClip& clip, const frAnimHierarchyData& skeleton);

// Clip channel of a skeleton bone (through the mapping's inverse map when
// there is one); 255 when none.
uint8_t LookupTranslationChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping);
uint8_t LookupRotationChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping);
uint8_t LookupScaleChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping);

void AnimChannelTableRelease(AnimChannelTable* table);
void AnimChannelMappingRelease(AnimChannelMapping* mapping);

// What the model-data listener does when a skeleton goes away.
void frAnimSkeletonReleased(const frAnimHierarchyData& skeleton);
// Frees every unreferenced mapping, then every table left without mappings
// and references (the budget check does the same; so does the module's stop).
void frAnimPurgeUnusedChannels();

// Diagnostics for tests and tools.
uint32_t frAnimChannelBudgetUsed();
uint32_t frAnimMappingGeneration();
AnimChannelTable* frAnimFirstChannelTable();
