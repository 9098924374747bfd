// Animation sets and their clips. A set's block 0 holds its clip records
// (read behind the set's name handles, so each record is 16-aligned), block
// 1 the name hashes and strings (interned, then freed) and block 2 the
// clips' channel and key data back to back; the fix-up points every clip
// into block 2 and turns its name indices into the set's name handles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "res/franim/frAnimTypes.h"

struct AnimChannelTable;

struct AnimBlockTable;
// One compressed block of up to 32 keys. The first 28 bytes and the link are
// the block cache's run-time state (zeroed at fix-up); the decoded arrays are
// one cache allocation, kept as address words like every pointer here.
struct AnimBlockEntry {
  int32_t holders;  // changed atomically
  uint32_t state;   // kBlock* flags, changed atomically
  fPtr32<int16_t> vectors;
  fPtr32<int16_t> rotations;
  fPtr32<int16_t> scaleVectors;
  fPtr32<int16_t> scaleOrientations;
  fPtr32<int16_t> scalars;
  fPtr32<AnimBlockTable> table;
  uint32_t dataSize;  // packed data in 8-byte units
  fPtr32<uint8_t> data;
  fPtr32<AnimBlockEntry> next;  // released list or pending stack
  uint32_t unread44;

  // Empties the cache's state, whatever the file holds there.
  void ClearCacheState() {
    holders = 0;
    state = 0;
    vectors = rotations = scaleVectors = scaleOrientations = scalars = nullptr;
    next = nullptr;
  }
};
static_assert(sizeof(AnimBlockEntry) == 48);
static_assert(offsetof(AnimBlockEntry, table) == 28, "ClearCacheState covers every word before the table");

struct AnimBlockTable {
  uint32_t keyCount;
  uint16_t rotationCount;
  uint16_t vectorCount;  // translation channels
  uint32_t indexCount;
  uint16_t scalarCount;  // float tracks
  uint8_t scaleCount;
  uint8_t quality;  // finest rotation and scalar step: 128 << min(quality, 7) steps per unit
  float floatScale;
  fPtr32<uint8_t> indices;
  fPtr32<float> biases;
  fPtr32<float> scales;
  float scaleBias[3];
  float scaleScale[3];
  fPtr32<AnimBlockEntry> entries;
  uint16_t blockCount;
  uint16_t reported;  // run-time: a bad block of this clip was reported
};
static_assert(sizeof(AnimBlockTable) == 64);

struct AnimMarker {
  fName name;
  fName secondName;
  uint16_t unread4;
  uint16_t countA;
  uint16_t countB;
  uint16_t unread10;
  fPtr32<uint8_t> entriesA;  // 8 bytes each
  fPtr32<uint8_t> entriesB;  // 24 bytes each
};
static_assert(sizeof(AnimMarker) == 20);

struct AnimMarkerTable {
  uint32_t count;
  fPtr32<AnimMarker> markers;
};
static_assert(sizeof(AnimMarkerTable) == 8);

enum AnimClipFlags : uint32_t {
  kClipAdditive = 1u << 0,
  kClipMarkers = 1u << 2,
  kClipCompressed = 1u << 3,
  kClipFixedUp = 1u << 4,
};

struct AnimationClip {
  float duration;
  uint32_t keyCount;
  uint32_t flags;
  uint32_t unread12;
  uint32_t symbolWord;
  uint16_t dataUnits;  // size of the clip's data in 16-byte units
  uint16_t translationCount;
  uint16_t rotationCount;
  uint16_t scaleCount;
  uint16_t visibilityCount;
  uint16_t floatTrackCount;
  uint16_t namePairCount;
  uint16_t namedFloatCount;
  uint8_t unread36[10];
  uint8_t motionTranslationBone;
  uint8_t motionYawBone;
  uint16_t boneSlots;
  uint16_t visibilitySlots;
  uint16_t unread52;
  uint16_t floatSlots;
  uint64_t matchedPair;  // {skeleton address word, generation}, one atomic value
  fPtr32<AnimChannelTable> channelTable;
  uint8_t unread68[12];
  fPtr32<fName> translationNames;
  fPtr32<fName> rotationNames;
  fPtr32<fName> scaleNames;
  fPtr32<fName> visibilityNames;
  fPtr32<fName> floatTrackNames;  // pairs {group, member}
  fPtr32<fName> namePairs;
  fPtr32<fName> namedFloatNames;
  fPtr32<float> translationKeys;
  fPtr32<int16_t> rotationKeys;
  fPtr32<int16_t> scaleOrientationKeys;
  fPtr32<float> scaleKeys;
  fPtr32<uint8_t> visibilityKeys;
  fPtr32<float> floatTrackKeys;
  fPtr32<float> namedFloatKeys;
  fPtr32<AnimBlockTable> blockTable;
  fPtr32<AnimMarkerTable> markerTable;
  fPtr32<uint8_t> translationBones;
  fPtr32<uint8_t> rotationBones;
  fPtr32<uint8_t> scaleBones;
  fPtr32<uint8_t> visibilityFlags;
  fPtr32<uint8_t> floatTrackIndices;  // pairs {group, track}
  fPtr32<uint8_t> translationLookup;
  fPtr32<uint8_t> rotationLookup;
  fPtr32<uint8_t> scaleLookup;
  uint8_t translationFirst, translationLast;
  uint8_t rotationFirst, rotationLast;
  uint8_t scaleFirst, scaleLast;
  uint8_t pad182[2];
};
static_assert(sizeof(AnimationClip) == 184);
constexpr uint32_t kClipStride = 192;

struct AnimationSetData {
  uint32_t counts;  // bits 4-17 clip count, bits 18-31 name count
  fPtr32<uint8_t> header;  // name handles, padding to 16, then block 0
  fPtr32<uint8_t> data;    // block 2
  uint32_t ClipCount() const { return (counts >> 4) & 0x3FFF; }
  uint32_t NameCount() const { return (counts >> 18) & 0x3FFF; }
  uint32_t NameSpace() const { return (NameCount() * 2 + 15) & ~15u; }
  fName* Names() const { return reinterpret_cast<fName*>(header.Get()); }
  AnimationClip* Clip(uint32_t i) const {
    return reinterpret_cast<AnimationClip*>(header.Get() + NameSpace() + uint64_t(kClipStride) * i);
  }
};
static_assert(sizeof(AnimationSetData) == 12);

class AnimationSetLoader : public frAnimBlockLoader {
 public:
  AnimationSetLoader(AnimationSetData* record, const char* resourceName);
  ~AnimationSetLoader() override;

  bool ReadBlock(fResEntryStream& file, uint32_t size, uint32_t blockID) override;
  // Blocks past 2 are ignored: the set loads without them.
  bool LoadsWithout(uint32_t blockID) override { return blockID > 2; }
  // A set with clips needs its three blocks; the reads keep them in order.
  const char* Missing() override;
  // A set without clips reads no block: with no entries it is whole.
  bool WholeWithoutEntries() override { return RecordInside() && m_record->ClipCount() == 0; }
  void ReleaseBlock(uint32_t blockID) override;
  void FinaliseRequest(uint32_t blockID, fResMember* symbols, uint32_t symbolCount) override;
  void ReleaseData(uint32_t kind) override;

  AnimationSetData* m_record;
  uint8_t* m_names = nullptr;  // block 1 while it is loaded
  uint32_t m_namesSize = 0;
  uint32_t m_dataSize = 0;
  bool m_checked = false;  // block 2 fits every clip
  bool m_read[3] = {};     // blocks this loader read and has not given back

 private:
  bool CheckNames();
  bool CheckClips();
};

// Clip data laid out from a cursor over block 2: false, with the reason, when
// an array runs past the block or an index or name is out of range. With
// `apply`, the clip's pointers are written (the walk is the same both times).
bool frAnimLayOutClip(AnimationClip& clip, uint8_t* block, uint64_t size, uint64_t& cursor, uint32_t nameCount,
                      bool apply, const char** what);
// Replaces the clip's name indices by the set's handles (after the layout).
void frAnimRemapClipNames(AnimationClip& clip, const fName* names);

// Motion tracks among a clip's named float channels: the lowest matching
// channel (0xFFFF when none) and a mask (bit 0 X, 1 Y, 2 Z, 3 RotY).
struct frAnimMotionTracks {
  uint16_t first;
  uint8_t mask;
};
frAnimMotionTracks frAnimScanMotionTracks(const AnimationClip& clip, const fName motionNames[4]);
