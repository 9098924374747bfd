// Animation set loading and the clip fix-up. Block 2 is walked twice with
// the same rules: once when it is read, to check that every clip's arrays
// lie inside it and every name index is below the set's name count, and once
// when it is finalised, to write the pointers.
#include "res/franim/frAnimClip.h"

#include <cstddef>
#include <cstring>

#include "core/fres/fResRecordReader.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimChannelMapping.h"

AnimationSetLoader::AnimationSetLoader(AnimationSetData* record, const char* resourceName)
    : frAnimBlockLoader("AnimationSet", resourceName, record, sizeof(AnimationSetData)), m_record(record) {}

AnimationSetLoader::~AnimationSetLoader() {
  MemFree(m_names);
  m_names = nullptr;
}

bool AnimationSetLoader::ReadBlock(fResEntryStream& file, uint32_t size, uint32_t blockID) {
  AnimationSetData& r = *m_record;
  uint32_t clips = r.ClipCount();
  // An empty set keeps nothing of any block, whatever its id, and reads them
  // all as done; the bytes are passed over so the entries after it read from
  // their own place (a stream too short to pass over has nothing after it).
  if (clips == 0) {
    file.Skip(size);
    return true;
  }
  if (blockID > 2) return false;  // ignored: left out (LoadsWithout)
  ReleaseBlock(blockID);
  if (blockID == 0) {
    if (uint64_t(size) < uint64_t(kClipStride) * (clips - 1) + sizeof(AnimationClip))
      return Bad("block 0 is shorter than its clip records");
    uint8_t* header = ReadBuffer(file, size, r.NameSpace());
    if (!header) return false;
    std::memset(header, 0, r.NameSpace());
    r.header = header;
    m_read[0] = true;
    // Run-time fields start empty whatever the file holds there.
    for (uint32_t i = 0; i < clips; ++i) {
      AnimationClip& clip = *r.Clip(i);
      clip.matchedPair = 0;
      clip.channelTable = nullptr;
      clip.flags &= ~uint32_t(kClipFixedUp);
    }
    return true;
  }
  if (blockID == 1) {
    // The names go into the handles that block 0's allocation holds.
    if (!Came(0)) return Bad("block 1 comes before block 0, whose allocation holds the name handles");
    m_names = ReadBuffer(file, size);
    if (!m_names) return false;
    m_namesSize = size;
    if (!CheckNames()) {
      ReleaseBlock(1);
      return false;
    }
    return true;
  }
  // The fix-up turns the clips' name indices into the handles block 1 made.
  if (!Came(1)) return Bad("block 2 comes before block 1, whose names its clips take");
  uint8_t* data = ReadBuffer(file, size);
  if (!data) return false;
  r.data = data;
  m_read[2] = true;
  m_dataSize = size;
  if (!(m_checked = CheckClips())) {
    ReleaseBlock(2);
    return false;
  }
  return true;
}

const char* AnimationSetLoader::Missing() {
  if (!RecordInside()) return "its record runs past its block";
  if (m_record->ClipCount() == 0) return nullptr;
  if (!Came(0)) return "it has no clip records (block 0)";
  if (!Came(1)) return "it has no names (block 1)";
  if (!Came(2)) return "it has no key data (block 2)";
  return nullptr;
}

bool AnimationSetLoader::CheckNames() {
  uint32_t count = m_record->NameCount();
  fNameTable* table = SharedNameTable();
  uint64_t at = uint64_t(count) * 4;
  if (at > m_namesSize) return Bad("the name hashes run past block 1");
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t length = 0;
    if (!frAnimStringAt(m_names, m_namesSize, at, &length)) return Bad("a name runs past block 1");
    uint32_t hash;
    std::memcpy(&hash, m_names + uint64_t(i) * 4, 4);
    if (table && hash != table->Hash(reinterpret_cast<const char*>(m_names + at)))
      return Bad("a name's stored hash is not the name table's hash of it");
    at += length + 1;
  }
  return true;
}

bool AnimationSetLoader::CheckClips() {
  AnimationSetData& r = *m_record;
  if (!m_read[0]) return Bad("block 2 came without the clip records");
  uint64_t cursor = 0;
  const char* what = nullptr;
  for (uint32_t i = 0; i < r.ClipCount(); ++i) {
    AnimationClip copy = *r.Clip(i);
    if (!frAnimLayOutClip(copy, r.data, m_dataSize, cursor, r.NameCount(), false, &what)) return Bad(what);
  }
  return true;
}

void AnimationSetLoader::ReleaseBlock(uint32_t blockID) {
  // Only what this loader read goes: until it reads a block the record's
  // words are the file's (or the record was refused), and are not touched.
  if (blockID == 0 && m_read[0]) {
    MemFree(m_record->header.Get());
    m_record->header = nullptr;
  } else if (blockID == 1) {
    MemFree(m_names);
    m_names = nullptr;
    m_namesSize = 0;
  } else if (blockID == 2 && m_read[2]) {
    MemFree(m_record->data.Get());
    m_record->data = nullptr;
    m_dataSize = 0;
    m_checked = false;
  }
  if (blockID <= 2) m_read[blockID] = false;
}

void AnimationSetLoader::FinaliseRequest(uint32_t blockID, fResMember* symbols, uint32_t symbolCount) {
  AnimationSetData& r = *m_record;
  uint32_t clips = r.ClipCount();
  // Without block 0 read here the header word is still the file's.
  if (clips == 0 || !m_read[0]) return;
  if (blockID == 0) {
    for (uint32_t i = 0; i < clips && i < symbolCount; ++i) {
      AnimationClip* clip = r.Clip(i);
      clip->symbolWord = HashDjb2(symbols[i].name);
      fResBindSymbolData(symbols[i], uintptr_t(clip));
    }
  } else if (blockID == 1) {
    if (!m_names) return;
    fName* names = r.Names();
    const uint8_t* text = m_names + uint64_t(r.NameCount()) * 4;
    for (uint32_t i = 0; i < r.NameCount(); ++i) {
      uint32_t hash;
      std::memcpy(&hash, m_names + uint64_t(i) * 4, 4);
      frAnimReleaseName(names[i]);
      names[i] = frAnimInternHashed(reinterpret_cast<const char*>(text), hash);
      text += std::strlen(reinterpret_cast<const char*>(text)) + 1;
    }
    ReleaseBlock(1);
  } else if (blockID == 2) {
    if (!m_checked) return;
    uint64_t cursor = 0;
    for (uint32_t i = 0; i < clips; ++i) {
      AnimationClip& clip = *r.Clip(i);
      frAnimLayOutClip(clip, r.data, m_dataSize, cursor, r.NameCount(), true, nullptr);
      frAnimRemapClipNames(clip, r.Names());
      clip.flags |= kClipFixedUp;
    }
    m_checked = false;
  }
}

namespace {
void ForgetBlocks(AnimationClip& clip) {
  frAnimBlockCache* cache = frAnimGetBlockCache();
  if (!cache || !(clip.flags & kClipFixedUp) || !(clip.flags & kClipCompressed) || !clip.blockTable) return;
  cache->ForgetTable(clip.blockTable);
}
}  // namespace

void AnimationSetLoader::ReleaseData(uint32_t kind) {
  AnimationSetData& r = *m_record;
  uint32_t clips = r.ClipCount();
  if (clips == 0) return;
  if (kind == 0 && r.header) {
    for (uint32_t i = 0; i < clips; ++i) {
      AnimationClip& clip = *r.Clip(i);
      // Block 2 may outlive the header; the cache must let go of its blocks
      // while the clips still lead to them.
      ForgetBlocks(clip);
      if (clip.channelTable) AnimChannelTableRelease(clip.channelTable);
      clip.channelTable = nullptr;
    }
    fName* names = r.Names();
    for (uint32_t i = 0; i < r.NameCount(); ++i) frAnimReleaseName(names[i]);
    MemFree(r.header.Get());
    r.header = nullptr;
  } else if (kind == 2) {
    // The clips may already be gone with the header; block 2 is freed either way.
    if (r.header)
      for (uint32_t i = 0; i < clips; ++i) {
        ForgetBlocks(*r.Clip(i));
        r.Clip(i)->flags &= ~uint32_t(kClipFixedUp);
      }
    MemFree(r.data.Get());
    r.data = nullptr;
  }
}

// ---- clip layout ----

namespace {

struct Layout {
  uint8_t* block;
  fResCursor cursor;
  bool apply;
  const char* what = nullptr;

  bool Fail(const char* text) {
    what = text;
    return false;
  }
  template <typename T>
  bool Place(fPtr32<T>& field, uint64_t bytes, uint64_t alignment, const char* text) {
    uint64_t at = 0;
    if ((alignment > 1 && !cursor.Align(alignment)) || !cursor.Take(bytes, &at)) return Fail(text);
    if (apply) field = reinterpret_cast<T*>(block + at);
    return true;
  }
  template <typename T>
  T Read(uint64_t at) const {
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
  }
};

bool NamesBelow(const uint8_t* block, uint64_t at, uint64_t count, uint32_t nameCount) {
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t index;
    std::memcpy(&index, block + at + 2 * i, 2);
    if (index >= nameCount) return false;
  }
  return true;
}

bool PlaceLookup(Layout& l, fPtr32<uint8_t>& field, uint8_t first, uint8_t last) {
  if (first == kAnimNoBone) return true;
  if (last < first) return l.Fail("a lookup's last bone is below its first");
  return l.Place(field, uint64_t(last - first) + 1, 1, "a lookup runs past block 2");
}

bool PlaceBlockTable(Layout& l, AnimationClip& clip) {
  uint64_t at = 0;
  if (!l.cursor.Align(16) || !l.cursor.Take(sizeof(AnimBlockTable), &at)) return l.Fail("a block table runs past block 2");
  AnimBlockTable header = l.Read<AnimBlockTable>(at);
  AnimBlockTable* table = reinterpret_cast<AnimBlockTable*>(l.block + at);
  if (l.apply) clip.blockTable = table;
  fPtr32<uint8_t> indices;
  fPtr32<float> biases, scales;
  fPtr32<AnimBlockEntry> entries;
  if (header.indexCount) {
    uint64_t first = 0;
    if (!l.cursor.Take(header.indexCount, &first)) return l.Fail("block table indices run past block 2");
    uint8_t most = 0;
    for (uint64_t i = 0; i < header.indexCount; ++i) most = l.block[first + i] > most ? l.block[first + i] : most;
    indices = fPtr32<uint8_t>::FromWord(0);
    if (l.apply) indices = l.block + first;
    uint64_t vectors = (uint64_t(most) + 1) * 12;
    if (!l.Place(biases, vectors, 4, "block table biases run past block 2") ||
        !l.Place(scales, vectors, 1, "block table scales run past block 2"))
      return false;
  }
  uint64_t entryAt = 0;
  if (!l.cursor.Align(16) || !l.cursor.Take(uint64_t(header.blockCount) * sizeof(AnimBlockEntry), &entryAt))
    return l.Fail("block entries run past block 2");
  if (l.apply) entries = reinterpret_cast<AnimBlockEntry*>(l.block + entryAt);
  for (uint32_t b = 0; b < header.blockCount; ++b) {
    uint64_t entry = entryAt + uint64_t(b) * sizeof(AnimBlockEntry);
    AnimBlockEntry e = l.Read<AnimBlockEntry>(entry);
    uint64_t data = 0;
    if (!l.cursor.Align(16) || !l.cursor.Take(uint64_t(e.dataSize) * 8, &data))
      return l.Fail("a packed block runs past block 2");
    if (l.apply) {
      auto* live = reinterpret_cast<AnimBlockEntry*>(l.block + entry);
      live->ClearCacheState();
      live->table = table;
      live->data = l.block + data;
    }
  }
  if (l.apply) {
    table->indices = indices;
    if (header.indexCount) {
      table->biases = biases;
      table->scales = scales;
    }
    table->entries = entries;
    table->reported = 0;
  }
  return true;
}

bool PlaceMarkers(Layout& l, AnimationClip& clip, uint32_t nameCount) {
  uint64_t at = 0;
  if (!l.cursor.Align(4) || !l.cursor.Take(sizeof(AnimMarkerTable), &at)) return l.Fail("a marker table runs past block 2");
  uint32_t count = l.Read<uint32_t>(at);
  auto* table = reinterpret_cast<AnimMarkerTable*>(l.block + at);
  uint64_t markers = 0;
  if (!l.cursor.Take(uint64_t(count) * sizeof(AnimMarker), &markers)) return l.Fail("markers run past block 2");
  if (l.apply) {
    clip.markerTable = table;
    table->markers = reinterpret_cast<AnimMarker*>(l.block + markers);
  }
  for (uint32_t m = 0; m < count; ++m) {
    uint64_t mat = markers + uint64_t(m) * sizeof(AnimMarker);
    AnimMarker marker = l.Read<AnimMarker>(mat);
    if (marker.name >= nameCount || marker.secondName >= nameCount) return l.Fail("a marker name index is past the name count");
    auto* live = reinterpret_cast<AnimMarker*>(l.block + mat);
    fPtr32<uint8_t> a, b;
    if (marker.countA && !l.Place(a, uint64_t(marker.countA) * 8, 1, "marker entries run past block 2")) return false;
    if (marker.countB && !l.Place(b, uint64_t(marker.countB) * 24, 1, "marker entries run past block 2")) return false;
    if (l.apply) {
      if (marker.countA) live->entriesA = a;
      if (marker.countB) live->entriesB = b;
    }
  }
  return true;
}

}  // namespace

bool frAnimLayOutClip(AnimationClip& clip, uint8_t* block, uint64_t size, uint64_t& cursor, uint32_t nameCount,
                      bool apply, const char** what) {
  const fResSpan span{block, size};
  Layout l{block, fResCursor(span, cursor), apply};
  auto fail = [&]() {
    if (what) *what = l.what;
    return false;
  };
  const uint64_t K = clip.keyCount, NT = clip.translationCount, NR = clip.rotationCount, NB = clip.scaleCount,
                 NV = clip.visibilityCount, NF = clip.floatTrackCount, NP = clip.namePairCount,
                 NS = clip.namedFloatCount;
  if (!span.Holds(cursor, 0)) {
    l.what = "clip data starts past block 2";
    return fail();
  }
  uint64_t start = l.cursor.At();
  const char* names = "name arrays run past block 2";
  if (!l.Place(clip.translationNames, NT * 2, 1, names) || !l.Place(clip.rotationNames, NR * 2, 1, names) ||
      !l.Place(clip.scaleNames, NB * 2, 1, names) || !l.Place(clip.visibilityNames, NV * 2, 1, names) ||
      !l.Place(clip.floatTrackNames, NF * 4, 1, names) || !l.Place(clip.namePairs, NP * 4, 1, names) ||
      !l.Place(clip.namedFloatNames, NS * 2, 1, names))
    return fail();
  if (!NamesBelow(block, start, NT + NR + NB + NV + 2 * NF + 2 * NP + NS, nameCount)) {
    l.what = "a channel name index is past the name count";
    return fail();
  }
  const char* indices = "index arrays run past block 2";
  if ((NT && !l.Place(clip.translationBones, NT, 1, indices)) || (NR && !l.Place(clip.rotationBones, NR, 1, indices)) ||
      (NB && !l.Place(clip.scaleBones, NB, 1, indices)) || (NV && !l.Place(clip.visibilityFlags, NV, 1, indices)) ||
      (NF && !l.Place(clip.floatTrackIndices, NF * 2, 1, indices)))
    return fail();
  if (!PlaceLookup(l, clip.translationLookup, clip.translationFirst, clip.translationLast) ||
      !PlaceLookup(l, clip.rotationLookup, clip.rotationFirst, clip.rotationLast) ||
      !PlaceLookup(l, clip.scaleLookup, clip.scaleFirst, clip.scaleLast))
    return fail();
  const char* keys = "key arrays run past block 2";
  bool compressed = (clip.flags & kClipCompressed) != 0;
  if (!compressed) {
    if ((K && NT && !l.Place(clip.translationKeys, K * NT * 12, 4, keys)) ||
        (K && NR && !l.Place(clip.rotationKeys, K * NR * 8, 4, keys)) ||
        (K && NF && !l.Place(clip.floatTrackKeys, K * NF * 4, 4, keys)))
      return fail();
    if (K && NB && (!l.Place(clip.scaleOrientationKeys, K * NB * 8, 4, keys) ||
                   !l.Place(clip.scaleKeys, K * NB * 12, 1, keys)))
      return fail();
  }
  if ((K && NV && !l.Place(clip.visibilityKeys, K * NV, 1, keys)) ||
      (K && NS && !l.Place(clip.namedFloatKeys, K * NS * 4, 4, keys)))
    return fail();
  if (compressed && !PlaceBlockTable(l, clip)) return fail();
  if ((clip.flags & kClipMarkers) && !PlaceMarkers(l, clip, nameCount)) return fail();
  uint64_t end = (l.cursor.At() + 15) & ~uint64_t(15);
  if ((end - start) / 16 > 0xFFFF) {
    l.what = "a clip's data is larger than its size field holds";
    return fail();
  }
  if (apply) clip.dataUnits = uint16_t((end - start) / 16);
  cursor = end;
  return true;
}

void frAnimRemapClipNames(AnimationClip& clip, const fName* names) {
  uint64_t count = uint64_t(clip.translationCount) + clip.rotationCount + clip.scaleCount + clip.visibilityCount +
                   2 * uint64_t(clip.floatTrackCount) + 2 * uint64_t(clip.namePairCount) + clip.namedFloatCount;
  fName* entry = clip.translationNames;
  for (uint64_t i = 0; i < count; ++i) entry[i] = names[entry[i]];
  if (!(clip.flags & kClipMarkers) || !clip.markerTable) return;
  AnimMarkerTable& table = *clip.markerTable;
  for (uint32_t m = 0; m < table.count; ++m) {
    AnimMarker& marker = table.markers.Get()[m];
    marker.name = names[marker.name];
    marker.secondName = names[marker.secondName];
  }
}

frAnimMotionTracks frAnimScanMotionTracks(const AnimationClip& clip, const fName motionNames[4]) {
  frAnimMotionTracks result{kAnimNoIndex, 0};
  const fName* names = clip.namedFloatNames;
  for (uint32_t i = 0; names && i < clip.namedFloatCount; ++i)
    for (uint32_t k = 0; k < 4; ++k)
      if (motionNames[k] && names[i] == motionNames[k]) {
        if (result.first == kAnimNoIndex) result.first = uint16_t(i);
        result.mask |= uint8_t(1u << k);
      }
  return result;
}
