// Writes animation resources for tests and the fuzz corpus: the blocks of a
// BlendHierarchy, a HierarchyMapping and an AnimationSet as the loaders read
// them, each wrapped in a one-part overlay (the record in a plain block, the
// blocks as the type group's entries), and skeleton records laid out as the
// model data stores them, then relocated into kit memory.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

struct frAnimHierarchyData;

namespace animwriter {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v);
void Put32(Bytes& b, uint32_t v);
void PutString(Bytes& b, const std::string& s);  // with its NUL

// A resource's record and its blocks (entry i is block i).
struct Resource {
  Bytes record;
  std::vector<Bytes> blocks;
};

struct HierarchyList {
  uint32_t memberCount = 0;
  std::string name;  // empty: unnamed (name flag 0)
  uint32_t storedMembers = 0;  // the member pointer as stored
};
Resource BlendHierarchy(const std::vector<std::string>& items, const std::vector<HierarchyList>& lists,
                        uint32_t pairCount, uint32_t trailingBytes);

// A mapping with one record of each group: group 1 and 2 name pairs, one
// group-3 list with one entry (with an item), one group-4 list with one
// entry, one group-5 record with both names.
Resource HierarchyMapping(const std::string& ownName);

// One clip of a set: channel names by the set's name index.
struct Clip {
  float duration = 1.0f;  // seconds
  uint32_t keyCount = 0;
  uint32_t flags = 0;
  std::vector<uint16_t> translation, rotation, scale, visibility;  // name indices
  std::vector<uint8_t> translationBones, rotationBones, scaleBones, visibilityFlags;
  std::vector<std::pair<uint16_t, uint16_t>> floatTracks;  // {group, member} name indices
  std::vector<std::pair<uint8_t, uint8_t>> floatTrackIndices;
  std::vector<uint16_t> namedFloats;
  // The bone-to-channel lookups of translation, rotation and scale, over
  // bones lookupFirst..lookupLast (first 255: none). An empty table gives
  // bone b channel b - first; a given one holds each bone's channel (255: no
  // channel), one entry a bone of the range.
  uint8_t lookupFirst[3] = {255, 255, 255}, lookupLast[3] = {0, 0, 0};
  std::vector<uint8_t> lookups[3];
  uint16_t boneSlots = 0, visibilitySlots = 0, floatSlots = 0;
  std::vector<std::pair<uint16_t, uint16_t>> markers;  // flag bit 2: names of markers without entries
  Bytes blockTable;  // flag bit 3: the block table (EncodeBlockTable); empty: one with no blocks
  // Raw keys (flag bit 3 clear), key-major; when empty the arrays are zeros.
  std::vector<float> translationKeys;    // x, y, z a key
  std::vector<int16_t> rotationKeys;     // x, y, z, w x 16384 a key
};
// The set record and blocks 0-2; block 2 laid out by the clip rules.
Resource AnimationSet(const std::vector<std::string>& names, const std::vector<Clip>& clips);

// A one-part overlay with the resource `name` of type `typeText` ("VRAX:BlendHierarchy:hier")
// and version; `members` become Animation symbols bound through the set's
// symbol list.
overlaywriter::Overlay ResourceOverlay(const std::string& typeText, uint16_t version, const std::string& name,
                                       const Resource& resource, const std::vector<std::string>& members = {});

// A skeleton: bones (name, parent, rest translation, rest quaternion),
// groups (name, member names), visibility flags.
struct Bone {
  std::string name;
  uint8_t parent = 255;
  float translation[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  std::optional<std::array<float, 16>> bind;  // the bind matrix (rows); zeros when not given
};
struct Group {
  std::string name;
  std::vector<std::string> members;
};
struct Skeleton {
  std::vector<Bone> bones;
  std::vector<Group> groups;
  std::vector<std::string> visibility;
};
// The stored form: the 72-byte header with present-flags, then the arrays in
// the model data's order; names are indices into `names` (filled here).
Bytes StoredSkeleton(const Skeleton& skeleton, std::vector<std::string>& names);
// Relocates a stored skeleton into kit memory and interns its names (one
// reference each) in the shared name table; FreeSkeleton drops them.
frAnimHierarchyData* RelocateSkeleton(const Bytes& stored, const std::vector<std::string>& names);
void FreeSkeleton(frAnimHierarchyData* skeleton);

}  // namespace animwriter
