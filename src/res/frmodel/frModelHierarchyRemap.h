// Remaps from a model's skeleton to the hierarchy an animation root animates:
// bone, visibility-flag and member-key maps found by name, built once per
// pair of hierarchies and cached on both (each keeps a list of the remaps
// that name it). A model's skeleton releasing frees every remap on it.
#pragma once
#include <cstdint>

struct frAnimHierarchyData;
struct frModelHierarchyRemap;

struct frModelRemapLink {
  frModelRemapLink* next;
  frModelRemapLink* previous;
  frModelHierarchyRemap* remap;  // null for a list's own sentinel
};

// A hierarchy's list: a circular list of links through its sentinel.
struct frModelRemapList {
  frModelRemapLink head;
};

constexpr uint8_t kRemapFlagsFound = 0x1;    // some visibility flag exists in the target
constexpr uint8_t kRemapMemberKeysFound = 0x2;  // some member key exists in the target

struct frModelHierarchyRemap {
  frModelRemapLink targetLink;  // in the target's list
  frModelRemapLink sourceLink;  // in the source's list
  frAnimHierarchyData* source;  // the model's skeleton
  frAnimHierarchyData* target;  // the root's hierarchy
  uint16_t* memberKeyMap;       // null: every mapped key keeps its index
  uint16_t* visibilityMap;      // null: every mapped flag keeps its index
  uint8_t* boneMap;             // null: every bone keeps its index
  uint8_t flags;
};

// Null for source == target or when the pair maps as the identity with some
// flag and some member key found; otherwise the cached remap or a new one
// (null when memory runs out).
frModelHierarchyRemap* frModelGetHierarchyRemap(frAnimHierarchyData* source, frAnimHierarchyData* target);
// The root bones each LOD needs (counts[0..lodCount) from most to fewest
// bones): a new 16-aligned array (free with MemFree), or null without a remap
// or when it equals `counts`.
uint8_t* frModelRemapLodBoneCounts(const frModelHierarchyRemap* remap, const uint16_t* counts, uint32_t lodCount);
// Unlinks every remap of the hierarchy's list from both its lists, frees it,
// then frees the list.
void frModelFreeHierarchyRemaps(frAnimHierarchyData* hierarchy);
