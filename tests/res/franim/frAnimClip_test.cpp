// AnimationSet loading through a real overlay: clips bound to their symbols,
// names remapped to the set's handles, key arrays by the clip's counts, and
// a set whose channel names point past its name count refused whole (its
// overlay loads without it).
#include "res/franim/frAnimClip.h"

#include <cmath>
#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResType.h"
#include "core/fres/fResOverlayFinalise.h"
#include "franim_fixture.h"
#include "tests/support/HandLaid.h"
#include "res/franim/frAnimBlockCache.h"
#include "tools/animwriter/AnimBlockEncoder.h"

using namespace animwriter;

namespace {
fName Find(const char* text) {
  fNameTable* t = SharedNameTable();
  return t->Find(text, t->Hash(text));
}
}  // namespace

TEST_F(AnimTest, SetBindsItsClipsAndRemapsTheirNames) {
  Clip walk;
  walk.keyCount = 0;
  walk.translation = {0, 1};
  walk.translationBones = {0, 1};
  walk.lookupFirst[0] = 0, walk.lookupLast[0] = 1;
  walk.lookupFirst[1] = 255, walk.lookupLast[1] = 200;  // no lookup, whatever the last holds
  Clip run;
  run.keyCount = 3;
  run.rotation = {1};
  run.rotationBones = {1};
  run.visibility = {2};
  run.visibilityFlags = {0};
  run.flags = 8;  // block-compressed: no raw arrays
  Resource r = AnimationSet({"hip", "knee", "hat"}, {walk, run});
  fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"walk", "run"}), "set");
  fResHandle hw("walk:mani", o), hr("run:mani", o);
  auto* w = static_cast<AnimationClip*>(hw.Data());
  auto* q = static_cast<AnimationClip*>(hr.Data());
  ASSERT_NE(w, nullptr) << Reports();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(uintptr_t(w) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(q), reinterpret_cast<uint8_t*>(w) + kClipStride);
  EXPECT_TRUE(w->flags & kClipFixedUp);
  EXPECT_EQ(w->translationNames.Get()[0], Find("hip")) << "index 0 is the set's first name";
  EXPECT_EQ(w->translationNames.Get()[1], Find("knee"));
  EXPECT_EQ(w->translationKeys.Word(), 0u) << "K = 0: no key arrays";
  EXPECT_NE(w->translationBones.Get(), nullptr) << "but the index arrays stay";
  EXPECT_EQ(w->rotationLookup.Word(), 0u);
  EXPECT_EQ(w->translationLookup.Get()[1], 1);
  EXPECT_EQ(q->rotationKeys.Word(), 0u) << "compressed: no raw rotation keys";
  EXPECT_NE(q->visibilityKeys.Get(), nullptr) << "visibility keys are laid out in both cases";
  EXPECT_NE(q->blockTable.Get(), nullptr);
  EXPECT_EQ(q->visibilityNames.Get()[0], Find("hat"));
  Unload(o);
  for (const char* n : {"hip", "knee", "hat"}) EXPECT_EQ(Find(n), 0) << n;
}

// A set laid down field by field from the layout, not by the animation
// writer: one clip "wave" of two raw keys with a translation channel, two
// rotation channels, a visibility channel and a float track, and the
// translation and rotation lookups. Block 2's offsets are in the comments.
TEST_F(AnimTest, ASetLaidOutByHandIsFixedUpWhereTheLayoutSays) {
  Resource r;
  HandLaid record;
  record.U32(0xF | 1u << 4 | 5u << 18);  // bits 0-3 not read; one clip, five names
  record.U32(0).U32(0);                  // header allocation, block 2 (run time)
  r.record = record.Data();

  HandLaid clip;
  clip.F32(2.0f).U32(2).U32(0);          // 0 duration, key count, flags: raw keys
  clip.U32(0xEEEEEEEE).U32(0);           // 12 not read; 16 symbol word (run time)
  clip.U16(0);                           // 20 data size (run time)
  clip.U16(1).U16(2).U16(0).U16(1).U16(1).U16(0).U16(0);  // 22 NT, NR, NB, NV, NF, NP, NS
  clip.Zeros(10);                        // 36 not read
  clip.U8(1).U8(0);                      // 46 root-motion bones
  clip.U16(2).U16(1).U16(0).U16(1);      // 48 bone, visibility slots; not read; float slots
  clip.Zeros(8 + 4 + 12);                // 56 matched pair, 64 channel table, 68 not read
  clip.Zeros(96);                        // 80 .. 172 array words (run time)
  clip.U8(1).U8(1).U8(0).U8(1).U8(255).U8(7);  // 176 lookups: translation 1..1, rotation 0..1, no scale
  clip.Zeros(2 + 8);                     // 182 padding; 184 up to the next record
  r.blocks.push_back(clip.Data());

  HandLaid names;
  for (uint32_t h : {0x7C9D79A9u, 0x0B885EA5u, 0x7C96A7F4u, 0x105D945Fu, 0x0F2967B5u}) names.U32(h);  // djb2
  names.Text("root").Text("arm").Text("face").Text("smile").Text("blink");
  r.blocks.push_back(names.Data());

  HandLaid data;
  data.U16(1);                           // 0 translation names: arm
  data.U16(0).U16(1);                    // 2 rotation names: root, arm
  data.U16(4);                           // 6 visibility names: blink
  data.U16(2).U16(3);                    // 8 float-track names: face, smile
  data.U8(1);                            // 12 translation bones
  data.U8(0).U8(1);                      // 13 rotation bones
  data.U8(0);                            // 15 visibility flags
  data.U8(0).U8(0);                      // 16 float-track indices {group, track}
  data.U8(0);                            // 18 translation lookup over bone 1
  data.U8(0).U8(1);                      // 19 rotation lookup over bones 0..1
  data.Zeros(3);                         // 21 to 24
  data.F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);  // 24 translation keys, key by key
  for (int16_t v : {0, 0, 0, 16384, 16384, 0, 0, 0, 0, 16384, 0, 0, 0, 0, 16384, 0})
    data.U16(uint16_t(v));               // 48 rotation keys: key 0 root, arm; key 1 root, arm
  data.F32(0.5f).F32(0.75f);             // 80 float-track keys
  data.U8(1).U8(0);                      // 88 visibility keys
  data.Zeros(6);                         // 90 to the 16-byte boundary
  r.blocks.push_back(data.Data());

  fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"wave"}), "set");
  fResHandle hw("wave:mani", o);
  auto* w = static_cast<AnimationClip*>(hw.Data());
  ASSERT_NE(w, nullptr) << Reports();
  fResHandle hs("set:manis", o);
  const auto* set = static_cast<const AnimationSetData*>(hs.Data());
  ASSERT_NE(set, nullptr);
  const uint8_t* block2 = set->data.Get();
  auto at = [&](const void* p) { return static_cast<const uint8_t*>(p) - block2; };
  EXPECT_EQ(w->duration, 2.0f);
  EXPECT_TRUE(w->flags & kClipFixedUp);
  EXPECT_EQ(w->dataUnits, 6);
  EXPECT_EQ(w->motionTranslationBone, 1);
  EXPECT_EQ(at(w->translationNames.Get()), 0);
  EXPECT_EQ(at(w->rotationNames.Get()), 2);
  EXPECT_EQ(at(w->visibilityNames.Get()), 6);
  EXPECT_EQ(at(w->floatTrackNames.Get()), 8);
  EXPECT_EQ(at(w->translationBones.Get()), 12);
  EXPECT_EQ(at(w->rotationBones.Get()), 13);
  EXPECT_EQ(w->scaleBones.Word(), 0u);
  EXPECT_EQ(at(w->visibilityFlags.Get()), 15);
  EXPECT_EQ(at(w->floatTrackIndices.Get()), 16);
  EXPECT_EQ(at(w->translationLookup.Get()), 18);
  EXPECT_EQ(at(w->rotationLookup.Get()), 19);
  EXPECT_EQ(w->scaleLookup.Word(), 0u);
  EXPECT_EQ(at(w->translationKeys.Get()), 24);
  EXPECT_EQ(at(w->rotationKeys.Get()), 48);
  EXPECT_EQ(at(w->floatTrackKeys.Get()), 80);
  EXPECT_EQ(w->scaleKeys.Word(), 0u);
  EXPECT_EQ(at(w->visibilityKeys.Get()), 88);
  EXPECT_EQ(w->translationNames.Get()[0], Find("arm"));
  EXPECT_EQ(w->rotationNames.Get()[0], Find("root"));
  EXPECT_EQ(w->visibilityNames.Get()[0], Find("blink"));
  EXPECT_EQ(w->floatTrackNames.Get()[1], Find("smile"));
  EXPECT_EQ(w->translationKeys.Get()[4], 5.0f);
  EXPECT_EQ(w->rotationKeys.Get()[14], 16384);
  EXPECT_EQ(w->floatTrackKeys.Get()[1], 0.75f);
  Unload(o);
}

TEST_F(AnimTest, SetWithANameIndexPastItsNamesFailsAndKeepsNoName) {
  Clip bad;
  bad.translation = {5};  // three names only
  Resource r = AnimationSet({"hip", "knee", "hat"}, {bad});
  fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"bad"}), "set");
  EXPECT_TRUE(LoadedWithout(o, "set:manis"));
  EXPECT_TRUE(LoadedWithout(o, "bad:mani")) << "no clip of a refused set";
  EXPECT_NE(Reports().find("a channel name index is past the name count"), std::string::npos) << Reports();
  for (const char* n : {"hip", "knee", "hat"}) EXPECT_EQ(Find(n), 0) << n;
  Unload(o);
}

// A set without clips succeeds for every block it carries, ids past 2 too.
TEST_F(AnimTest, EmptySetReadsNothingAndSucceeds) {
  const std::vector<Bytes> extra[] = {{}, {Bytes{1, 2, 3}}, {Bytes{1, 2, 3}, Bytes(40, 7), Bytes{}}};
  for (const std::vector<Bytes>& more : extra) {
    SCOPED_TRACE(more.size());
    Resource r = AnimationSet({}, {});
    r.blocks.insert(r.blocks.end(), more.begin(), more.end());
    fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r), "set");
    EXPECT_EQ(o->State(), kOverlayLoaded) << Reports();
    fResHandle h("set:manis", o);
    auto* d = static_cast<AnimationSetData*>(h.Data());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->header.Word(), 0u);
    EXPECT_EQ(d->data.Word(), 0u);
    h = fResHandle();
    Unload(o);
  }
  // Handed a stream shorter than the block's size, the empty set still
  // answers every block as read.
  AnimationSetData record{};
  AnimationSetLoader loader(&record, "short");
  const uint8_t bytes[3] = {1, 2, 3};
  for (uint32_t id : {0u, 1u, 2u, 7u}) {
    fResBytesStream stream(bytes, sizeof bytes);
    EXPECT_TRUE(loader.ReadBlock(stream, 40, id)) << id;
    EXPECT_EQ(record.header.Word(), 0u);
  }
}

TEST_F(AnimTest, ReleasingKindZeroBeforeTwoStillFreesBlockTwo) {
  Clip c;
  c.translation = {0};
  Resource r = AnimationSet({"hip"}, {c});
  fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"c"}), "set");
  fResHandle h("set:manis", o);
  auto* d = static_cast<AnimationSetData*>(h.Data());
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->data.Word(), 0u);
  AnimationSetData copy = *d;
  AnimationSetLoader loader(&copy, "set");
  loader.ReleaseData(0);
  EXPECT_EQ(copy.header.Word(), 0u);
  EXPECT_NE(copy.data.Word(), 0u) << "kind 0 leaves the data pointer alone";
  loader.ReleaseData(2);
  EXPECT_EQ(copy.data.Word(), 0u);
  d->header = nullptr;  // already freed through the copy
  d->data = nullptr;
  Unload(o);
}

// The record's address words hold whatever the file stored until the loader
// reads the blocks: a set that loads writes them, one that fails frees none of them.
TEST_F(AnimTest, StoredAddressWordsOfTheSetRecordAreNeverFreed) {
  struct Case {
    const char* what;
    bool shortBlock0;
    bool loads;
  } cases[] = {{"loads", false, true}, {"block 0 too short", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clip clip;
    clip.translation = {0};
    Resource r = AnimationSet({"hip"}, {clip});
    for (int i = 4; i < 12; ++i) r.record[i] = 0x08;  // not a block of the kit heap
    if (c.shortBlock0) r.blocks[0].resize(100);
    fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"c"}), "set");
    EXPECT_EQ(o->State(), kOverlayLoaded) << Reports();
    EXPECT_EQ(fResHandle("set:manis", o).Data() != nullptr, c.loads) << Reports();
    if (c.loads) {
      fResHandle h("c:mani", o);
      ASSERT_NE(h.Data(), nullptr);
      EXPECT_EQ(static_cast<AnimationClip*>(h.Data())->translationNames.Get()[0], Find("hip"));
    } else {
      EXPECT_NE(Reports().find("block 0 is shorter than its clip records"), std::string::npos) << Reports();
    }
    Unload(o);
    EXPECT_EQ(Find("hip"), 0);
  }
}

TEST_F(AnimTest, CompressedClipFromTheEncoderLoadsAndDecodesThroughTheCache) {
  BlockKeys keys;
  keys.keyCount = 40, keys.rotationCount = 1, keys.vectorCount = 1;
  keys.indices = {0}, keys.biases = {{0, 0, 0}}, keys.scales = {{1, 1, 1}};
  for (uint32_t i = 0; i < 40; ++i) {
    keys.vectors.push_back({0.01f * float(i), 0, -0.5f});
    keys.rotations.push_back({0, 0, 0, 1});
  }
  Clip run;
  run.keyCount = 40;
  run.translation = {0}, run.translationBones = {0};
  run.rotation = {0}, run.rotationBones = {0};
  run.flags = 8;
  run.blockTable = EncodeBlockTable(keys);
  // Stored run-time words of the entries are not trusted: the fix-up clears them.
  // The entries follow the header, one index byte, aligned bias and scale vectors.
  const size_t entries = 96;
  std::fill(run.blockTable.begin() + entries, run.blockTable.begin() + entries + 28, uint8_t(0xAB));
  Resource r = AnimationSet({"hip"}, {run});
  fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"run"}), "set");
  fResHandle h("run:mani", o);
  auto* clip = static_cast<AnimationClip*>(h.Data());
  ASSERT_NE(clip, nullptr) << Reports();
  AnimBlockTable* t = clip->blockTable;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->blockCount, 2);
  EXPECT_EQ(t->entries[0].holders, 0);
  EXPECT_EQ(t->entries[0].state, 0u);
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_TRUE(cache->Init(0x80000));
  cache->Acquire(&t->entries[1]);
  cache->Collect();
  ASSERT_EQ(t->entries[1].state, uint32_t(kBlockReady));
  EXPECT_NEAR(t->entries[1].vectors[4 * 3] / 32767.0, 0.35, 1e-4);  // key 35, x
  // Releasing the set's data while the block is cached leaves the cache clean.
  cache->Release(&t->entries[1]);
  cache->Collect();
  EXPECT_EQ(cache->m_releasedHead, &t->entries[1]);
  h = fResHandle();
  Unload(o);
  EXPECT_EQ(cache->m_releasedHead, nullptr);
  frAnimBlockCacheDestroy();
}

// A block entry's size word counts 8-byte units: each block's data starts
// 16-aligned after the previous block's units, and units that run past
// block 2 refuse the set.
TEST_F(AnimTest, PackedBlockSizesCountEightByteUnits) {
  BlockKeys keys;
  keys.keyCount = 70, keys.rotationCount = 1, keys.vectorCount = 1;
  keys.indices = {0}, keys.biases = {{0, 0, 0}}, keys.scales = {{1, 1, 1}};
  for (uint32_t i = 0; i < 70; ++i) {
    keys.vectors.push_back({0.01f * float(i), 0.5f - 0.01f * float(i), -0.5f});
    keys.rotations.push_back({0, 0.01f * float(i), 0, std::sqrt(1 - 0.0001f * float(i * i))});
  }
  const Bytes table = EncodeBlockTable(keys);
  ASSERT_FALSE(table.empty());
  const size_t lastWord = 96 + 2 * 48 + 32;  // after the header, one index byte, a bias and a scale
  uint32_t units;
  std::memcpy(&units, &table[lastWord], 4);
  const struct {
    const char* what;
    uint32_t lastUnits;
    bool loads;
  } cases[] = {{"as written", units, true}, {"two units past the end of block 2", units + 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clip run;
    run.keyCount = 70;
    run.translation = {0}, run.translationBones = {0};
    run.rotation = {0}, run.rotationBones = {0};
    run.flags = 8;
    run.blockTable = table;
    std::memcpy(&run.blockTable[lastWord], &c.lastUnits, 4);
    Resource r = AnimationSet({"hip"}, {run});
    fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"run"}), "set");
    EXPECT_EQ(o->State(), kOverlayLoaded) << Reports();
    EXPECT_EQ(fResHandle("set:manis", o).Data() != nullptr, c.loads) << Reports();
    if (c.loads) {
      fResHandle h("run:mani", o);
      auto* clip = static_cast<AnimationClip*>(h.Data());
      ASSERT_NE(clip, nullptr) << Reports();
      const AnimBlockTable* t = clip->blockTable;
      ASSERT_EQ(t->blockCount, 3);
      for (uint32_t b = 1; b < 3; ++b) {
        const AnimBlockEntry& before = t->entries[b - 1];
        EXPECT_EQ(t->entries[b].data.Get() - before.data.Get(), (before.dataSize * 8 + 15) / 16 * 16) << b;
      }
      h = fResHandle();
    } else {
      EXPECT_NE(Reports().find("a packed block runs past block 2"), std::string::npos) << Reports();
    }
    Unload(o);
  }
}

// Blocks past 2 are ignored wherever they stand: the set loads from blocks
// 0-2, its clip bound and fixed up, with nothing said.
TEST_F(AnimTest, BlocksPastTwoAreIgnoredWhereverTheyStand) {
  Clip walk;
  walk.translation = {0}, walk.translationBones = {0};
  walk.lookupFirst[0] = 0, walk.lookupLast[0] = 0;
  const Resource r = AnimationSet({"hip"}, {walk});
  const std::vector<uint32_t> orders[] = {{3, 0, 1, 2}, {0, 1, 2, 3}, {0, 0xFFFFFFFFu, 1, 7, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    overlaywriter::Overlay o = ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"walk"});
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.clear();
    for (uint32_t id : order) entries.push_back({id, id <= 2 ? r.blocks[id] : Bytes(24, 0xEE)});
    const size_t before = Reports().size();
    fResOverlay* loaded = Load(o, "set");
    EXPECT_EQ(loaded->State(), kOverlayLoaded);
    EXPECT_EQ(Reports().substr(before), "");
    {
      fResHandle h("walk:mani", loaded);
      auto* clip = static_cast<AnimationClip*>(h.Data());
      ASSERT_NE(clip, nullptr);
      EXPECT_TRUE(clip->flags & kClipFixedUp);
      EXPECT_EQ(clip->translationNames.Get()[0], Find("hip"));
    }
    Unload(loaded);
    EXPECT_EQ(Find("hip"), 0);
  }
}

// Block 2 cut short anywhere in a clip's arrays refuses the set, naming the
// array that ran out, and loads nothing of it; the block as written (80
// bytes, the last four the padding to 16) loads.
TEST_F(AnimTest, ABlockTwoCutShortOfAClipsArraysRefusesTheSet) {
  Clip walk;
  walk.keyCount = 2;
  walk.translation = {0}, walk.translationBones = {0};
  walk.rotation = {0}, walk.rotationBones = {0};
  walk.lookupFirst[1] = 0, walk.lookupLast[1] = 0;
  walk.markers = {{0, 0}};
  const Resource full = AnimationSet({"hip"}, {walk});
  ASSERT_EQ(full.blocks[2].size(), 80u);
  const struct {
    size_t size;
    const char* report;  // null: loads
  } cases[] = {{0, "name arrays run past block 2"},    {3, "name arrays run past block 2"},
               {5, "index arrays run past block 2"},   {6, "a lookup runs past block 2"},
               {7, "key arrays run past block 2"},     {47, "key arrays run past block 2"},
               {48, "a marker table runs past block 2"}, {55, "a marker table runs past block 2"},
               {56, "markers run past block 2"},       {75, "markers run past block 2"},
               {76, nullptr},                          {80, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Resource r = full;
    r.blocks[2].resize(c.size);
    const size_t before = Reports().size();
    fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"walk"}), "set");
    const std::string reports = Reports().substr(before);
    if (c.report) {
      EXPECT_TRUE(LoadedWithout(o, "set:manis"));
      EXPECT_TRUE(LoadedWithout(o, "walk:mani"));
      EXPECT_NE(reports.find(std::string("AnimationSet set: ") + c.report), std::string::npos) << reports;
      EXPECT_EQ(Find("hip"), 0);
    } else {
      EXPECT_EQ(o->State(), kOverlayLoaded) << reports;
      fResHandle h("walk:mani", o);
      auto* clip = static_cast<AnimationClip*>(h.Data());
      ASSERT_NE(clip, nullptr);
      ASSERT_NE(clip->markerTable.Get(), nullptr);
      EXPECT_EQ(clip->markerTable.Get()->count, 1u);
      h = fResHandle();
    }
    Unload(o);
  }
}

// A set's blocks are consumed in id order: block 1's names go into handles
// that block 0's allocation holds, block 2's clips take block 1's names. A
// set of ignored blocks only, a block before one it needs, or a set without
// a block its clips need cannot be read right: it is given up with a report
// that says which, no clip of it is usable and no name stays interned.
TEST_F(AnimTest, ASetOfBlocksOutOfOrderOrWithoutOneItNeedsIsGivenUp) {
  Clip walk;
  walk.translation = {0}, walk.translationBones = {0};
  const Resource r = AnimationSet({"hip"}, {walk});
  const struct {
    std::vector<uint32_t> ids;
    const char* report;
  } cases[] = {
      {{3}, "Resource set: given up: it has no clip records (block 0)"},
      {{1, 3}, "AnimationSet set: block 1 comes before block 0"},
      {{1, 0, 2}, "AnimationSet set: block 1 comes before block 0"},
      {{0, 2, 1}, "AnimationSet set: block 2 comes before block 1"},
      {{0, 1}, "Resource set: given up: it has no key data (block 2)"},
      {{0, 1, 3}, "Resource set: given up: it has no key data (block 2)"},
      {{0, 3, 2}, "AnimationSet set: block 2 comes before block 1"},
      {{0}, "Resource set: given up: it has no names (block 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    overlaywriter::Overlay o = ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r, {"walk"});
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.clear();
    for (uint32_t id : c.ids) entries.push_back({id, id <= 2 ? r.blocks[id] : Bytes(24, 0xEE)});
    const size_t before = Reports().size();
    fResOverlay* loaded = Load(o, "set");
    const std::string reports = Reports().substr(before);
    EXPECT_TRUE(LoadedWithout(loaded, "set:manis")) << reports;
    EXPECT_TRUE(LoadedWithout(loaded, "walk:mani"));
    EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    EXPECT_EQ(Find("hip"), 0);
    Unload(loaded);
  }
}

// A set without clips reads no block: with no entries at all, with its
// three blocks or with an ignored one it loads, and nothing is reported. A
// set with clips and no entries lacks its clip records and is given up.
TEST_F(AnimTest, ASetWithoutClipsLoadsWithOrWithoutEntries) {
  Clip walk;
  walk.translation = {0}, walk.translationBones = {0};
  const Resource empty = AnimationSet({}, {}), full = AnimationSet({"hip"}, {walk});
  const struct {
    const char* what;
    const Resource& r;
    std::vector<uint32_t> ids;
    const char* report;  // null: loads without a report
  } cases[] = {
      {"no clips, no entries", empty, {}, nullptr},
      {"no clips, its three blocks", empty, {0, 1, 2}, nullptr},
      {"no clips, an ignored block", empty, {3}, nullptr},
      {"clips, no entries", full, {}, "Resource set: given up: it has no clip records (block 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    overlaywriter::Overlay o = ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", c.r);
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.clear();
    for (uint32_t id : c.ids) entries.push_back({id, id <= 2 ? c.r.blocks[id] : Bytes(24, 0xEE)});
    const size_t before = Reports().size();
    fResOverlay* loaded = Load(o, "set");
    const std::string reports = Reports().substr(before);
    ASSERT_EQ(loaded->State(), kOverlayLoaded) << reports;
    if (c.report) {
      EXPECT_TRUE(LoadedWithout(loaded, "set:manis")) << reports;
      EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    } else {
      fResHandle set("set:manis", loaded);
      ASSERT_TRUE(set.IsLoaded()) << reports;
      EXPECT_EQ(static_cast<const AnimationSetData*>(set.Data())->ClipCount(), 0u);
      EXPECT_EQ(reports, "");
    }
    Unload(loaded);
  }
}

// The memory query counts block 2 only once the set's load record marks it
// built: before, the record's word is what the file stored, here the address
// of another live block, which is not the set's to count.
TEST_F(AnimTest, TheMemoryQueryCountsBlockTwoOnlyOnceItWasBuilt) {
  Clip walk;
  walk.translation = {0}, walk.translationBones = {0};
  static void* other = nullptr;
  other = MemAlloc(4000);
  const struct {
    const char* what;
    Resource r;
    std::vector<uint32_t> ids;
  } cases[] = {{"without block 2", AnimationSet({"hip"}, {walk}), {0, 1}},
               {"a set without clips", AnimationSet({}, {}), {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AloneLoad<AnimationSetData, AnimationSetLoader> set(c.r, c.ids, [](AnimationSetData& d) { d.data = static_cast<uint8_t*>(other); });
    ASSERT_NE(set.load, nullptr);
    fResMemoryUsage usage{7, 0};
    EXPECT_TRUE(fResKitTypeGet(kResTypeAnimationSet)->GetMemoryUsage(usage, set.record));
    EXPECT_EQ(usage.second, sizeof(AnimationSetData));
    EXPECT_EQ(usage.first, 7u) << "the offset word is the caller's";
    EXPECT_EQ(set.record->data.Get(), other) << "a word the set did not write is left alone";
  }
  MemFree(other);
  EXPECT_EQ(Find("hip"), 0);
}
