// Channel matching of loaded clips against relocated skeletons: the cached
// direct match, shared channel tables and their per-skeleton mappings, the
// generation moved by a released skeleton, and the 32,768-byte budget.
#include "res/franim/frAnimChannelMapping.h"

#include <algorithm>

#include "core/fres/fResHandle.h"
#include "core/runtime/fMemory.h"
#include "franim_fixture.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"

using namespace animwriter;

namespace {

fName Find(const char* text) {
  fNameTable* t = SharedNameTable();
  return t->Find(text, t->Hash(text));
}

// Names every set of these tests uses, by index.
enum : uint16_t { kRoot, kHip, kKnee, kTail, kHat, kCape, kFace, kBrow, kLip, kNeck };
const std::vector<std::string> kNames = {"root", "hip", "knee", "tail", "hat", "cape", "face", "brow", "lip", "neck"};

size_t TableCount() {
  size_t n = 0;
  for (AnimChannelTable* t = frAnimFirstChannelTable(); t; t = t->next) ++n;
  return n;
}

}  // namespace

class ChannelTest : public AnimTest {
 protected:
  void TearDown() override {
    for (AnimChannelMapping* m : m_held) AnimChannelMappingRelease(m);
    for (fResOverlay* o : m_overlays) Unload(o);
    for (frAnimHierarchyData* s : m_skeletons) {
      frAnimSkeletonReleased(*s);
      FreeSkeleton(s);
    }
    frAnimPurgeUnusedChannels();
    EXPECT_EQ(frAnimFirstChannelTable(), nullptr) << "every table is unreferenced once its sets are gone";
    EXPECT_EQ(frAnimChannelBudgetUsed(), 0u);
    AnimTest::TearDown();
  }

  frAnimHierarchyData* Skel(const Skeleton& s) {
    std::vector<std::string> names;
    m_skeletons.push_back(RelocateSkeleton(StoredSkeleton(s, names), names));
    return m_skeletons.back();
  }
  // A skeleton goes away: what the model-data listener does, then its memory.
  void Drop(frAnimHierarchyData* s) {
    // Its mappings go whatever their counts, so the test's references go first.
    std::erase_if(m_held, [&](AnimChannelMapping* m) { return m->skeleton == s; });
    frAnimSkeletonReleased(*s);
    std::erase(m_skeletons, s);
    FreeSkeleton(s);
  }
  std::vector<AnimationClip*> Set(const std::string& name, const std::vector<Clip>& clips) {
    fResOverlay* o = Load(ResourceOverlay("VRAX:AnimationSet:manis", 257, name, AnimationSet(kNames, clips)), name);
    m_overlays.push_back(o);
    fResHandle h((name + ":manis").c_str(), o);
    auto* d = static_cast<AnimationSetData*>(h.Data());
    std::vector<AnimationClip*> out;
    EXPECT_NE(d, nullptr) << Reports();
    for (uint32_t i = 0; d && i < d->ClipCount(); ++i) out.push_back(d->Clip(i));
    return out;
  }
  void UnloadSet(size_t index) {
    Unload(m_overlays[index]);
    m_overlays.erase(m_overlays.begin() + ptrdiff_t(index));
  }
  // Matches and keeps the caller's reference until the test ends.
  AnimChannelMapping* Match(AnimationClip& clip, frAnimHierarchyData& s) {
    AnimChannelMapping* m = MatchClipToSkeleton(clip, s);
    if (m) m_held.push_back(m);
    return m;
  }
  void Let(AnimChannelMapping* m) {
    AnimChannelMappingRelease(m);
    m_held.erase(std::find(m_held.begin(), m_held.end(), m));
  }

  std::vector<fResOverlay*> m_overlays;
  std::vector<frAnimHierarchyData*> m_skeletons;
  std::vector<AnimChannelMapping*> m_held;
};

namespace {

// root, hip (child of root), knee (child of hip); group face {brow, lip}; flag hat.
Skeleton Rig() {
  Skeleton s;
  s.bones = {{"root"}, {"hip", 0}, {"knee", 1}};
  s.groups = {{"face", {"brow", "lip"}}};
  s.visibility = {"hat"};
  return s;
}

// A clip made for Rig(): every channel's index names the same thing there.
Clip RigClip() {
  Clip q;
  q.translation = {kRoot, kHip};
  q.translationBones = {0, 1};
  q.rotation = {kKnee};
  q.rotationBones = {2};
  q.visibility = {kHat};
  q.visibilityFlags = {0};
  q.floatTracks = {{kFace, kLip}};
  q.floatTrackIndices = {{0, 1}};
  q.lookupFirst[0] = 0, q.lookupLast[0] = 1;
  q.lookupFirst[1] = 2, q.lookupLast[1] = 2;
  q.boneSlots = 3, q.visibilitySlots = 1, q.floatSlots = 2;
  return q;
}

}  // namespace

TEST_F(ChannelTest, ClipForTheSameSkeletonUsesItsIndicesAndCachesThePair) {
  frAnimHierarchyData* s = Skel(Rig());
  AnimationClip& q = *Set("set", {RigClip()})[0];
  EXPECT_EQ(Match(q, *s), nullptr);
  EXPECT_EQ(q.channelTable.Get(), nullptr);
  EXPECT_EQ(frAnimFirstChannelTable(), nullptr) << "a direct match creates no table";
  EXPECT_EQ(frAnimChannelBudgetUsed(), 0u);
  EXPECT_TRUE(s->groupWord & kAnimMatchedBit);
  EXPECT_EQ(s->GroupCount(), 1);
  EXPECT_EQ(q.matchedPair, uint64_t(fAddressWord(s)) | uint64_t(frAnimMappingGeneration()) << 32);
  // With the cached pair current the names are not compared again: a
  // skeleton whose bone 0 no longer matches still answers at once.
  fName saved = s->boneNames.Get()[0];
  s->boneNames.Get()[0] = Find("tail");
  EXPECT_FALSE(frAnimDirectMatch(q, *s));
  EXPECT_EQ(Match(q, *s), nullptr);
  EXPECT_EQ(frAnimFirstChannelTable(), nullptr);
  s->boneNames.Get()[0] = saved;
  // Channel lookups without a mapping use the clip's own ranges.
  EXPECT_EQ(LookupTranslationChannel(1, q, nullptr), 1);
  EXPECT_EQ(LookupTranslationChannel(2, q, nullptr), 255);
  EXPECT_EQ(LookupRotationChannel(2, q, nullptr), 0);
  EXPECT_EQ(LookupScaleChannel(0, q, nullptr), 255) << "no scale lookup";
}

// Every rule of the direct match test, one fault each: the clip then gets a table and a mapping.
TEST_F(ChannelTest, EachDirectMatchFaultSendsTheClipThroughATable) {
  struct Case {
    const char* what;
    void (*spoil)(Clip&);
  } cases[] = {
      {"translation name differs", [](Clip& q) { q.translation[0] = kTail; }},
      {"rotation index past the bones", [](Clip& q) { q.rotationBones[0] = 3; }},
      {"lookup's last bone past the bones", [](Clip& q) { q.lookupLast[1] = 3; }},
      {"visibility index past the flags", [](Clip& q) { q.visibilityFlags[0] = 1; }},
      {"visibility name differs", [](Clip& q) { q.visibility[0] = kCape; }},
      {"float member differs", [](Clip& q) { q.floatTracks[0].second = kBrow; }},
      {"float group differs", [](Clip& q) { q.floatTracks[0].first = kHat; }},
      {"float track past the tracks", [](Clip& q) { q.floatTrackIndices[0].second = 2; }},
      {"group past the groups", [](Clip& q) { q.floatTrackIndices[0].first = 1; }},
  };
  std::vector<Clip> clips;
  for (const Case& c : cases) {
    clips.push_back(RigClip());
    clips.back().boneSlots = 4, clips.back().visibilitySlots = 2, clips.back().floatSlots = 3;
    c.spoil(clips.back());
  }
  clips.push_back(RigClip());  // the unspoilt clip still matches directly
  frAnimHierarchyData* s = Skel(Rig());
  std::vector<AnimationClip*> q = Set("set", clips);
  ASSERT_EQ(q.size(), clips.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(frAnimDirectMatch(*q[i], *s));
    AnimChannelMapping* m = Match(*q[i], *s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->skeleton, s);
    EXPECT_EQ(m->table, q[i]->channelTable.Get());
    EXPECT_EQ(q[i]->matchedPair, 0u) << "no pair is cached for a mapped clip";
  }
  EXPECT_EQ(Match(*q.back(), *s), nullptr);
}

TEST_F(ChannelTest, ReleasingAMatchedSkeletonMovesTheGenerationAndRemovesItsMappings) {
  frAnimHierarchyData* rig = Skel(Rig());
  Skeleton swapped = Rig();
  std::swap(swapped.bones[0].name, swapped.bones[1].name);  // hip, root, knee
  frAnimHierarchyData* other = Skel(swapped);
  Skeleton plain;
  plain.bones = {{"neck"}};
  frAnimHierarchyData* unmatched = Skel(plain);

  std::vector<AnimationClip*> q = Set("set", {RigClip()});
  EXPECT_EQ(Match(*q[0], *rig), nullptr);
  AnimChannelMapping* m = Match(*q[0], *other);
  ASSERT_NE(m, nullptr);
  AnimChannelTable* t = q[0]->channelTable;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(m->BoneMap()[0], 1) << "slot 0 (root) is bone 1 of the swapped skeleton";
  EXPECT_EQ(m->InverseBoneMap()[0], 1);
  EXPECT_EQ(LookupTranslationChannel(0, *q[0], m), 1) << "bone 0 (hip) is slot 1, the clip's channel 1";
  EXPECT_TRUE(other->groupWord & kAnimMatchedBit) << "building a mapping marks the skeleton";
  uint32_t budget = frAnimChannelBudgetUsed();
  EXPECT_EQ(budget, MemSize(t) + MemSize(m));

  uint32_t generation = frAnimMappingGeneration();
  Drop(unmatched);
  EXPECT_EQ(frAnimMappingGeneration(), generation) << "a skeleton never matched leaves the generation";

  uint64_t cached = q[0]->matchedPair;
  Drop(other);
  EXPECT_EQ(frAnimMappingGeneration(), generation + 1);
  EXPECT_EQ(t->mappings, nullptr);
  EXPECT_EQ(frAnimChannelBudgetUsed(), MemSize(t));
  EXPECT_EQ(q[0]->matchedPair, cached) << "the pair is stale, not rewritten";
  // The clip matches again: its table stays, the direct match is cached anew.
  EXPECT_EQ(Match(*q[0], *rig), nullptr);
  EXPECT_EQ(q[0]->matchedPair >> 32, generation + 1);
  EXPECT_EQ(q[0]->channelTable.Get(), t);
}

TEST_F(ChannelTest, DifferentBoneSlotNamesGiveDifferentTables) {
  auto slots = [](std::vector<std::pair<uint16_t, uint8_t>> channels) {
    Clip q;
    for (auto [name, slot] : channels) q.translation.push_back(name), q.translationBones.push_back(slot);
    q.boneSlots = 8;
    return q;
  };
  // Bone slot 3 carries hip in a and c, knee in b; c adds knee at the free slot 4.
  std::vector<AnimationClip*> q =
      Set("set", {slots({{kHip, 3}}), slots({{kKnee, 3}}), slots({{kHip, 3}, {kKnee, 4}}), slots({{kKnee, 5}})});
  Skeleton s;
  s.bones = {{"knee"}, {"hip", 0}};
  frAnimHierarchyData* rig = Skel(s);
  AnimChannelMapping* ma = Match(*q[0], *rig);
  AnimChannelMapping* mb = Match(*q[1], *rig);
  ASSERT_NE(ma, nullptr);
  ASSERT_NE(mb, nullptr);
  AnimChannelTable* ta = q[0]->channelTable;
  EXPECT_NE(q[1]->channelTable.Get(), ta);
  EXPECT_EQ(TableCount(), 2u);
  EXPECT_EQ(ma->BoneMap()[3], 1);
  EXPECT_EQ(mb->BoneMap()[3], 0);

  // c: the walk starts at the list head, b's table, whose slot 3 holds knee;
  // a's table takes it, merging knee into its free slot 4 and updating the
  // mapping a already has.
  AnimChannelMapping* mc = Match(*q[2], *rig);
  EXPECT_EQ(q[2]->channelTable.Get(), ta);
  EXPECT_EQ(mc, ma) << "one mapping per table and skeleton";
  EXPECT_EQ(ma->refCount, 2u);
  EXPECT_EQ(ta->refCount, 2u);
  EXPECT_EQ(ta->BoneNames()[4], Find("knee"));
  EXPECT_EQ(ma->BoneMap()[4], 0);
  EXPECT_EQ(ma->InverseBoneMap()[0], 4);

  // d puts knee at slot 5: a's table has knee at 4 already and b's at 3, so
  // a free slot may not take a name held elsewhere; it gets a third table.
  AnimChannelMapping* md = Match(*q[3], *rig);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(TableCount(), 3u);
  EXPECT_NE(q[3]->channelTable.Get(), ta);
  EXPECT_NE(q[3]->channelTable.Get(), q[1]->channelTable.Get());
}

TEST_F(ChannelTest, VisibilityChannelInAFreeSlotIsIncompatible) {
  auto flags = [](std::vector<std::pair<uint16_t, uint8_t>> channels) {
    Clip q;
    for (auto [name, slot] : channels) q.visibility.push_back(name), q.visibilityFlags.push_back(slot);
    q.visibilitySlots = 2;
    q.boneSlots = 1;  // a table is shared only when the clip's last bone bytes (0 here) are below its bone slots
    return q;
  };
  std::vector<AnimationClip*> q = Set("set", {flags({{kHat, 0}}), flags({{kHat, 0}}), flags({{kHat, 0}, {kCape, 1}}),
                                              flags({{kCape, 0}})});
  Skeleton s = Rig();
  s.visibility = {"neck", "cape", "hat"};  // no clip's flag index fits directly
  frAnimHierarchyData* rig = Skel(s);
  AnimChannelMapping* m0 = Match(*q[0], *rig);
  ASSERT_NE(m0, nullptr);
  EXPECT_EQ(m0->VisibilityMap()[0], 2);
  EXPECT_EQ(m0->VisibilityMap()[1], kAnimNoIndex);
  AnimChannelTable* t = q[0]->channelTable;
  EXPECT_EQ(Match(*q[1], *rig), m0);
  EXPECT_EQ(q[1]->channelTable.Get(), t) << "the same flag at the same slot shares the table";
  ASSERT_NE(Match(*q[2], *rig), nullptr);
  EXPECT_NE(q[2]->channelTable.Get(), t) << "cape at slot 1, free in the first table, is refused";
  EXPECT_EQ(t->VisibilityNames()[1], 0) << "and the refused clip merged nothing into it";
  ASSERT_NE(Match(*q[3], *rig), nullptr);
  EXPECT_NE(q[3]->channelTable.Get(), t);
  EXPECT_NE(q[3]->channelTable.Get(), q[2]->channelTable.Get());
}

TEST_F(ChannelTest, FloatTrackSlotsShareATableOnlyWhenBothNamesAgree) {
  auto tracks = [](uint16_t group, uint16_t member, uint8_t slot) {
    Clip q;
    q.floatTracks = {{group, member}};
    q.floatTrackIndices = {{0, slot}};
    q.floatSlots = 3;
    q.boneSlots = 1;
    return q;
  };
  std::vector<AnimationClip*> q = Set("set", {tracks(kFace, kLip, 1), tracks(kFace, kLip, 1), tracks(kFace, kBrow, 1),
                                              tracks(kNeck, kLip, 1), tracks(kFace, kLip, 2)});
  Skeleton s = Rig();
  s.groups = {{"neck", {"lip"}}, {"face", {"brow", "lip"}}};
  frAnimHierarchyData* rig = Skel(s);
  AnimChannelMapping* m = Match(*q[0], *rig);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FloatMap()[1], 2) << "face's lip is global track 2";
  EXPECT_EQ(m->FloatMap()[0], kAnimNoIndex);
  AnimChannelTable* t = q[0]->channelTable;
  EXPECT_EQ(Match(*q[1], *rig), m);
  // Another member or another group at an occupied slot is refused; so is
  // the same pair at a free slot while the table holds it elsewhere.
  for (size_t i = 2; i < q.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(Match(*q[i], *rig), nullptr);
    EXPECT_NE(q[i]->channelTable.Get(), t);
  }
  EXPECT_EQ(q[4]->channelTable.Get(), q[3]->channelTable.Get()) << "(face, lip) at the free slot 2 beside (neck, lip)";
  EXPECT_EQ(q[3]->channelTable.Get()->FloatNames()[4], Find("face"));
}

// Tables of 6,000 bone slots weigh about 12 KB, and so do their mappings.
TEST_F(ChannelTest, PastTheBudgetUnreferencedEntriesArePurgedFirst) {
  auto big = [](uint16_t name) {
    Clip q;
    q.translation = {name};
    q.translationBones = {0};
    q.boneSlots = 6000;
    return q;
  };
  Skeleton s;
  s.bones = {{"root"}, {"hip", 0}, {"knee", 0}, {"neck", 0}};
  frAnimHierarchyData* rig = Skel(s);
  AnimationClip& a = *Set("one", {big(kHip)})[0];
  std::vector<AnimationClip*> bc = Set("two", {big(kKnee), big(kNeck)});

  AnimChannelMapping* ma = Match(a, *rig);
  ASSERT_NE(ma, nullptr);
  EXPECT_EQ(frAnimChannelBudgetUsed(), MemSize(a.channelTable.Get()) + MemSize(ma));
  EXPECT_LT(frAnimChannelBudgetUsed(), kAnimChannelBudget);
  Let(ma);
  UnloadSet(0);  // the clip's table reference goes with its set
  EXPECT_EQ(TableCount(), 1u) << "unreferenced entries stay until the budget needs room";

  AnimChannelMapping* mb = Match(*bc[0], *rig);
  ASSERT_NE(mb, nullptr);
  AnimChannelTable* tb = bc[0]->channelTable;
  EXPECT_EQ(TableCount(), 1u) << "the unreferenced table and its mapping were purged";
  EXPECT_EQ(frAnimFirstChannelTable(), tb);
  EXPECT_EQ(frAnimChannelBudgetUsed(), MemSize(tb) + MemSize(mb));

  // Everything alive is referenced now: the purge frees nothing and the
  // budget goes past its limit.
  AnimChannelMapping* mc = Match(*bc[1], *rig);
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(TableCount(), 2u);
  EXPECT_EQ(tb->mappings, mb);
  EXPECT_EQ(frAnimChannelBudgetUsed(), MemSize(tb) + MemSize(mb) + MemSize(bc[1]->channelTable.Get()) + MemSize(mc));
  EXPECT_GT(frAnimChannelBudgetUsed(), kAnimChannelBudget);
}

TEST_F(ChannelTest, AbsentNamesMapToNone) {
  Clip q;
  q.translation = {kHip, kTail};
  q.translationBones = {0, 1};
  q.lookupFirst[0] = 0, q.lookupLast[0] = 1;
  q.visibility = {kCape};
  q.visibilityFlags = {0};
  q.floatTracks = {{kNeck, kLip}, {kFace, kBrow}};
  q.floatTrackIndices = {{0, 0}, {0, 1}};
  q.boneSlots = 2, q.visibilitySlots = 1, q.floatSlots = 2;
  AnimationClip& clip = *Set("set", {q})[0];
  Skeleton s = Rig();
  s.bones = {{"knee"}, {"hip", 0}};
  frAnimHierarchyData* rig = Skel(s);
  AnimChannelMapping* m = Match(clip, *rig);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->boneCount, 2u);
  ASSERT_EQ(m->inverseCount, 2u);
  EXPECT_EQ(m->BoneMap()[0], 1);
  EXPECT_EQ(m->BoneMap()[1], 255) << "tail is not a bone of the skeleton";
  EXPECT_EQ(m->InverseBoneMap()[1], 0);
  EXPECT_EQ(m->InverseBoneMap()[0], 255) << "and leaves no inverse entry";
  EXPECT_EQ(m->VisibilityMap()[0], kAnimNoIndex);
  EXPECT_EQ(m->FloatMap()[0], kAnimNoIndex) << "group neck is absent";
  EXPECT_EQ(m->FloatMap()[1], 0) << "face's brow is track 0";
  EXPECT_EQ(LookupTranslationChannel(1, clip, m), 0);
  EXPECT_EQ(LookupTranslationChannel(0, clip, m), 255);
  EXPECT_EQ(LookupTranslationChannel(7, clip, m), 255) << "a bone past the skeleton";
}
