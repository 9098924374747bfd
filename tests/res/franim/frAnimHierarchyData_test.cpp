// BlendHierarchy and HierarchyMapping loading through real overlays, the
// corrupted-fixture table (unknown block ids among them), the unknown block
// id's fatal report at finalise, and the skeleton lookups and rest pose.
#include "res/franim/frAnimHierarchyData.h"

#include <cmath>
#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "franim_fixture.h"
#include "tests/support/HandLaid.h"
#include "res/franim/frAnimMappingData.h"

using namespace animwriter;

namespace {

fName Find(const char* text) {
  fNameTable* t = SharedNameTable();
  return t->Find(text, t->Hash(text));
}

overlaywriter::Overlay Hier(const Resource& r) { return ResourceOverlay("VRAX:BlendHierarchy:hier", 14, "rig", r); }

}  // namespace

TEST_F(AnimTest, TypesRegisterWithTheirVersionsAndExtensions) {
  struct Case {
    fResKitType kind;
    const char* name;
    uint32_t version;
    const char* extension;
  } cases[] = {{kResTypeAnimation, "Animation", 267, "mani"},
               {kResTypeAnimationSet, "AnimationSet", 257, "manis"},
               {kResTypeBlendHierarchy, "BlendHierarchy", 14, "hier"},
               {kResTypeHierarchyMapping, "HierarchyMapping", 11, "amxml"}};
  for (const Case& c : cases) {
    fResType* t = fResKitTypeGet(c.kind);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->Name().CStr(), c.name);
    EXPECT_EQ(t->Version(), c.version);
    EXPECT_STREQ(t->Extension().CStr(), c.extension);
    EXPECT_EQ(fResFindType(fString("VRAX"), fString(c.name), c.version, fString(c.extension)), t);
  }
  fResMemoryUsage usage{7, 9};
  EXPECT_TRUE(fResKitTypeGet(kResTypeAnimation)->GetMemoryUsage(usage, nullptr));
  EXPECT_EQ(usage.first, 7u) << "Animation writes nothing";
  EXPECT_EQ(usage.second, 9u);
}

TEST_F(AnimTest, BlendHierarchyLoadsPointsIntoBlockOneAndInternsItsNames) {
  Resource r = BlendHierarchy({"hip", "knee"}, {{2, "legs", 0}, {0, "", 0x1234}, {1, "arms", 0}}, 2, 8);
  fResOverlay* o = Load(Hier(r), "rig");
  ASSERT_EQ(o->State(), kOverlayLoaded) << Reports();
  fResHandle h("rig:hier", o);
  auto* d = static_cast<BlendHierarchyData*>(h.Data());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags & 1, 0u);
  uint8_t* block = reinterpret_cast<uint8_t*>(d->items.Get());
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->lists.Get()), block + 24);
  EXPECT_EQ(d->lists.Get()[0].members.Get(), reinterpret_cast<uint32_t*>(block + 84));
  EXPECT_EQ(d->lists.Get()[1].members.Word(), 0x1234u) << "a list of 0 members keeps its stored pointer";
  EXPECT_EQ(d->lists.Get()[2].members.Get(), reinterpret_cast<uint32_t*>(block + 92));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->pairs.Get()), block + 96);
  EXPECT_EQ(d->trailing.Get(), block + 112);
  EXPECT_EQ(d->items.Get()[0].name, Find("hip"));
  EXPECT_EQ(d->items.Get()[1].name, Find("knee"));
  EXPECT_EQ(d->lists.Get()[0].name, Find("legs"));
  EXPECT_EQ(d->lists.Get()[2].name, Find("arms")) << "an unnamed list consumes no string";
  EXPECT_EQ(d->lists.Get()[1].name, 0);
  fResMemoryUsage usage;
  ASSERT_TRUE(fResKitTypeGet(kResTypeBlendHierarchy)->GetMemoryUsage(usage, d));
  EXPECT_EQ(usage.second, 40 + MemSize(block));
  Unload(o);
  for (const char* n : {"hip", "knee", "legs", "arms"}) EXPECT_EQ(Find(n), 0) << n << " is released with the data";
}

TEST_F(AnimTest, EmptyBlendHierarchyPointsItsItemsAtBlockOne) {
  fResOverlay* o = Load(Hier(BlendHierarchy({}, {}, 0, 0)), "rig");
  fResHandle h("rig:hier", o);
  auto* d = static_cast<BlendHierarchyData*>(h.Data());
  ASSERT_NE(d, nullptr) << Reports();
  ASSERT_NE(d->items.Get(), nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->pairs.Get()), reinterpret_cast<uint8_t*>(d->items.Get()));
  fResMemoryUsage usage;
  fResKitTypeGet(kResTypeBlendHierarchy)->GetMemoryUsage(usage, d);
  EXPECT_EQ(usage.second, 40 + MemSize(d->items.Get()));
  Unload(o);
}

TEST_F(AnimTest, HierarchyMappingLoadsEveryGroupAndReleasesEveryName) {
  Resource r = HierarchyMapping("map");
  fResOverlay* o = Load(ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", r), "map");
  fResHandle h("map:amxml", o);
  auto* d = static_cast<frAnimMappingData*>(h.Data());
  ASSERT_NE(d, nullptr) << Reports();
  EXPECT_EQ(d->flags, 2u);
  uint8_t* b = d->block.Get();
  EXPECT_EQ(d->ownName, Find("map"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->group2.Get()), b + 16);
  EXPECT_EQ(d->group2.Get()->nameA3, Find("g2c"));
  const frAnimMappingEntry3& e3 = d->group3.Get()->entries.Get()[0];
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&e3), b + 80);
  EXPECT_EQ(e3.item.Get(), reinterpret_cast<frAnimMappingItem*>(b + 140));
  EXPECT_EQ(e3.nameB, Find("e3b"));
  EXPECT_EQ(d->group4.Get()->entries.Get()->name, Find("e4"));
  EXPECT_EQ(d->group5.Get()->nameB, Find("g5b"));
  fResMemoryUsage usage;
  fResKitTypeGet(kResTypeHierarchyMapping)->GetMemoryUsage(usage, d);
  EXPECT_EQ(usage.second, 52 + MemSize(b));
  Unload(o);
  for (const char* n : {"map", "g1a", "g2c", "list3", "e3c", "e4", "g5b"}) EXPECT_EQ(Find(n), 0) << n;
}

// The two block-loaded records laid down field by field from the layout, not
// by the animation writer. Offsets in block 1 are in the comments.
TEST_F(AnimTest, RecordsLaidOutByHandArePointedIntoBlockOneAndNamed) {
  Resource hier;
  HandLaid record;
  record.U32(0).U32(0xEEEEEEEE);             // 0 flags, 4 not read
  record.U32(2).U32(0).U32(3).U32(0).U32(1).U32(0);  // 8 items, lists, pairs (arrays at run time)
  record.U32(0xEEEEEEEE).U32(0);             // 32 not read, 36 trailing data
  hier.record = record.Data();
  HandLaid names;
  names.Text("hip").Text("knee").Text("legs").Text("arms");
  hier.blocks.push_back(names.Data());
  HandLaid block;
  block.U32(0).U16(0).Zeros(6);              // 0 item 0 (name written at 4)
  block.U32(0).U16(0).Zeros(6);              // 12 item 1
  block.U32(0).U32(2).U32(0).U32(0).U16(1).U16(0);       // 24 list 0: 2 members, named
  block.U32(0).U32(0).U32(0x1234).U32(0).U16(0).U16(0);  // 44 list 1: no members, stored pointer kept, unnamed
  block.U32(0).U32(1).U32(0).U32(0).U16(1).U16(0);       // 64 list 2: 1 member, named
  block.U32(10).U32(11);                     // 84 members of list 0
  block.U32(20);                             // 92 member of list 2
  block.Zeros(8);                            // 96 pair
  block.Chars("tail");                       // 104 trailing data
  hier.blocks.push_back(block.Data());
  fResOverlay* o = Load(Hier(hier), "rig");
  fResHandle h("rig:hier", o);
  auto* d = static_cast<BlendHierarchyData*>(h.Data());
  ASSERT_NE(d, nullptr) << Reports();
  const uint8_t* b = reinterpret_cast<uint8_t*>(d->items.Get());
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->lists.Get()), b + 24);
  EXPECT_EQ(d->lists.Get()[0].members.Get()[1], 11u);
  EXPECT_EQ(d->lists.Get()[1].members.Word(), 0x1234u);
  EXPECT_EQ(d->lists.Get()[2].members.Get()[0], 20u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d->pairs.Get()), b + 96);
  EXPECT_EQ(std::memcmp(d->trailing.Get(), "tail", 4), 0);
  EXPECT_EQ(d->items.Get()[1].name, Find("knee"));
  EXPECT_EQ(d->lists.Get()[0].name, Find("legs"));
  EXPECT_EQ(d->lists.Get()[2].name, Find("arms"));

  Resource map;
  HandLaid m;
  m.U32(0).U16(0).U16(0).U32(0);             // 0 flags, own name, not read, block 1
  for (int g = 0; g < 5; ++g) m.U32(1).U32(0);  // 12 one record or list of each group
  map.record = m.Data();
  HandLaid pool;                             // block 0: the own name first
  pool.Text("map").Text("ga").Text("gb").Text("l3").Text("ea").Text("eb").Text("ec").Text("l4").Text("e4").Text(
      "fa").Text("fb");                      // at 0, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31
  map.blocks.push_back(pool.Data());
  HandLaid g;
  g.U32(4).U16(0).U16(0).U32(7).U16(0).U16(0);                   // 0 group 1: ga, gb
  g.U32(7).U16(0).U16(0).U32(4).U16(0).Zeros(30).U32(28).U16(0).U16(0);  // 16 group 2: gb, ga, fa
  g.U32(10).U16(0).U16(2).U32(0);                                // 68 group-3 list "l3" of 2 entries
  g.U16(0).U16(0).U32(13).U32(16).U32(19).U16(0).Zeros(38).U32(1);  // 80 entry: ea, eb, ec, with an item
  g.U16(0).U16(0).U32(16).U32(13).U32(19).U16(0).Zeros(38).U32(0);  // 140 entry: eb, ea, ec, no item
  g.Zeros(16);                                                   // 200 the first entry's item
  g.U32(22).U16(0).U16(1).U32(0);                                // 216 group-4 list "l4" of 1 entry
  g.U32(25).U16(0).Zeros(14);                                    // 228 entry: e4
  g.U32(28).U16(0).Zeros(26).U32(31).U16(0).U16(1);              // 248 group 5: fa, fb
  map.blocks.push_back(g.Data());
  fResOverlay* mo = Load(ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", map), "map");
  fResHandle mh("map:amxml", mo);
  auto* md = static_cast<frAnimMappingData*>(mh.Data());
  ASSERT_NE(md, nullptr) << Reports();
  const uint8_t* mb = md->block.Get();
  EXPECT_EQ(md->ownName, Find("map"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(md->group1.Get()), mb);
  EXPECT_EQ(md->group1.Get()->nameB, Find("gb"));
  EXPECT_EQ(md->group2.Get()->nameA3, Find("fa"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(md->group3.Get()), mb + 68);
  const frAnimMappingEntry3* e3 = md->group3.Get()->entries.Get();
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(e3), mb + 80);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(e3[0].item.Get()), mb + 200);
  EXPECT_EQ(e3[1].item.Word(), 0u);
  EXPECT_EQ(e3[1].nameA, Find("eb"));
  EXPECT_EQ(e3[0].nameA3, Find("ec"));
  EXPECT_EQ(md->group3.Get()->name, Find("l3"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(md->group4.Get()), mb + 216);
  EXPECT_EQ(md->group4.Get()->entries.Get()->name, Find("e4"));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(md->group5.Get()), mb + 248);
  EXPECT_EQ(md->group5.Get()->nameB, Find("fb"));
  Unload(mo);
  Unload(o);
  for (const char* n : {"hip", "legs", "map", "ec", "e4", "fb"}) EXPECT_EQ(Find(n), 0) << n;
}

// Outside input: each fault fails the resource's load with a report and
// leaves no name behind; the overlay loads without the resource.
TEST_F(AnimTest, CorruptedFixturesFailTheirLoadWithAReport) {
  struct Case {
    const char* what;
    overlaywriter::Overlay overlay;
    const char* report;
  };
  std::vector<Case> cases;
  {
    Resource r = BlendHierarchy({"hip"}, {{2, "legs", 0}}, 0, 0);
    r.record[8] = 9;  // nine items in a block with room for one
    cases.push_back({"item count past block 1", Hier(r), "item or list count runs past block 1"});
  }
  {
    Resource r = BlendHierarchy({"hip"}, {{2, "legs", 0}}, 0, 0);
    r.blocks[1][12 + 4] = 200;  // the list claims 200 members
    cases.push_back({"member count past block 1", Hier(r), "a list's members run past block 1"});
  }
  {
    Resource r = BlendHierarchy({"hip"}, {{2, "legs", 0}}, 0, 0);
    r.blocks[0].pop_back();  // the last string has no NUL
    cases.push_back({"unterminated name", Hier(r), "a name runs past the name block"});
  }
  {
    Resource r = HierarchyMapping("map");
    r.blocks[1][0] = 0xF0;  // a group 1 name offset far outside the pool
    cases.push_back({"mapping name offset", ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", r),
                     "a group 1 name lies outside the name block"});
  }
  {
    Resource r = HierarchyMapping("map");
    r.record[44] = 3;  // three group-5 records
    cases.push_back({"mapping group 5 count", ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", r),
                     "group 5 runs past block 1"});
  }
  // Records shorter than their type's record, at the end of their block.
  {
    Resource r = BlendHierarchy({"hip"}, {{2, "legs", 0}}, 0, 0);
    r.record.resize(20);
    cases.push_back({"a 40-byte record cut to 20", Hier(r), "BlendHierarchy rig: the record runs past its block"});
  }
  {
    Resource r = HierarchyMapping("map");
    r.record.resize(40);
    cases.push_back({"a 52-byte record cut to 40", ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", r),
                     "HierarchyMapping map: the record runs past its block"});
  }
  {
    Resource r = AnimationSet({"hip"}, {Clip{}});
    r.record.resize(8);
    cases.push_back({"a 12-byte record cut to 8", ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r),
                     "AnimationSet set: the record runs past its block"});
  }
  // (A record at its block's very end is refused with its part before any
  // loader is made: the overlay linking tests show it.)
  // Blocks 0 and 1 are all these resources have: another id is bad data,
  // wherever it stands, and gives up what was built before it.
  {
    overlaywriter::Overlay o = Hier(BlendHierarchy({"hip"}, {{2, "legs", 0}}, 0, 0));
    o.parts[0].typeGroups[0].entries.push_back({2, Bytes(8, 0)});
    cases.push_back({"a block 2 after the hierarchy's", o, "BlendHierarchy rig: an unknown block id 0x2"});
  }
  {
    overlaywriter::Overlay o = ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", HierarchyMapping("map"));
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.insert(entries.begin(), {0x10000, Bytes(8, 0)});
    cases.push_back({"a block 0x10000 before the mapping's", o, "HierarchyMapping map: an unknown block id 0x10000"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fResOverlay* o = Load(c.overlay, "bad");
    for (const char* handle : {"rig:hier", "map:amxml", "set:manis"}) EXPECT_TRUE(LoadedWithout(o, handle)) << handle;
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    for (const char* n : {"hip", "legs", "map", "g1a"}) EXPECT_EQ(Find(n), 0) << n;
    Unload(o);
  }
}

TEST(AnimLoaderDeathTest, UnknownBlockIdIsAFatalError) {
  BlendHierarchyData record = {};
  frAnimMappingData mapping = {};
  EXPECT_EXIT(frAnimHierarchyDataLoader(&record, "rig").FinaliseRequest(2, nullptr, 0),
              ::testing::ExitedWithCode(kReportFatalExitCode),
              "\\[frAnim\\] Fatal Error: frAnimHierarchyDataLoader::FinaliseRequest encountered unknown _blockID\\.  "
              "The application will now terminate\\.");
  EXPECT_EXIT(frAnimMappingDataLoader(&mapping, "map").FinaliseRequest(7, nullptr, 0),
              ::testing::ExitedWithCode(kReportFatalExitCode),
              "frAnimMappingDataLoader::FinaliseRequest encountered unknown _blockID");
}

// ---- skeleton lookups ----

class SkeletonTest : public AnimTest {
 protected:
  frAnimHierarchyData* Make(const Skeleton& s) {
    std::vector<std::string> names;
    m_skeleton = RelocateSkeleton(StoredSkeleton(s, names), names);
    return m_skeleton;
  }
  void TearDown() override {
    FreeSkeleton(m_skeleton);
    AnimTest::TearDown();
  }
  frAnimHierarchyData* m_skeleton = nullptr;
};

TEST_F(SkeletonTest, LookupsAnswerFirstIndicesAndGlobalTrackIndices) {
  Skeleton s;
  s.bones = {{"root"}, {"arm", 0}, {"arm", 1}};
  s.groups = {{"face", {"brow", "lip", "jaw"}}, {"hand", {"grip", "lip"}}};
  s.visibility = {"hat", "hat"};
  frAnimHierarchyData& h = *Make(s);
  EXPECT_EQ(h.FindBone(Find("arm")), 1) << "a duplicated name gives the first index";
  EXPECT_EQ(h.FindBone(Find("hat")), 255);
  EXPECT_EQ(h.FindVisibilityFlag(Find("hat")), 0);
  EXPECT_EQ(h.FindGroupMember(1, Find("lip")), 4) << "member 1 of group [3,5) is global track 4";
  EXPECT_EQ(h.FindGroupMember(0, Find("lip")), 1);
  EXPECT_EQ(h.FindGroupMember(2, Find("lip")), kAnimNoIndex);
  h.groupWord |= kAnimMatchedBit;
  EXPECT_EQ(h.FindGroup(Find("hand")), 1) << "bit 15 is not part of the group count";
  EXPECT_EQ(h.FindBoneByName("root"), 0);
  EXPECT_EQ(h.FindBoneByName("never-interned-bone"), 255);
  EXPECT_EQ(Find("never-interned-bone"), 0) << "a text lookup interns nothing";
  EXPECT_EQ(h.FindVisibilityFlagByName("never-interned-flag"), kAnimNoIndex);
}

TEST_F(SkeletonTest, RestPoseComposesTheChainParentFirst) {
  const float h = std::sqrt(0.5f);
  Skeleton s;
  s.bones = {{"root", 255, {1, 2, 3}, {0, 0, h, h}}, {"child", 0, {0, 5, 0}, {0, 0, 0, 1}}};
  frAnimHierarchyData& k = *Make(s);
  Matrix44 root, child, local;
  k.ComputeRestPoseMatrix(0, root);
  k.LocalRestMatrix(0, local);
  EXPECT_EQ(std::memcmp(&root, &local, sizeof root), 0) << "a root's rest matrix is its local matrix";
  EXPECT_NEAR(root.row[0].y, 1.0f, 1e-6f) << "90 degrees about z: x goes to y";
  k.ComputeRestPoseMatrix(1, child);
  // L(root) x L(child): each row of the root's matrix goes through the child's,
  // so the root's translation row picks up the child's offset unturned.
  EXPECT_NEAR(child.row[3].x, 1, 1e-5f);
  EXPECT_NEAR(child.row[3].y, 7, 1e-5f);
  EXPECT_NEAR(child.row[3].z, 3, 1e-5f);
  EXPECT_NEAR(child.row[0].y, 1.0f, 1e-6f) << "the child adds no turn of its own";
}

// A BlendHierarchy or HierarchyMapping of its name block alone has no
// arrays, and its record's words are what the file stored: it is given up
// with a report that says so, and the memory query does not take the stored
// array word (here another live block's address) for a block of its own.
TEST_F(AnimTest, ARecordWithoutItsArrayBlockIsGivenUpAndNotCounted) {
  static void* other = nullptr;
  other = MemAlloc(4000);
  const Resource hier = BlendHierarchy({"hip"}, {{0, "legs", 0}}, 0, 0);
  const Resource map = HierarchyMapping("map");
  const struct {
    const char* handle;
    overlaywriter::Overlay overlay;
  } cases[] = {{"rig:hier", Hier(hier)}, {"map:amxml", ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", map)}};
  for (auto c : cases) {
    SCOPED_TRACE(c.handle);
    c.overlay.parts[0].typeGroups[0].entries.resize(1);  // block 0, the names
    const size_t before = Reports().size();
    const std::string name = std::string(c.handle).substr(0, 3);
    fResOverlay* o = Load(c.overlay, name);
    const std::string reports = Reports().substr(before);
    EXPECT_TRUE(LoadedWithout(o, c.handle)) << reports;
    EXPECT_NE(reports.find("Resource " + name + ": given up: it has no arrays (block 1)"), std::string::npos) << reports;
    Unload(o);
  }
  {
    AloneLoad<BlendHierarchyData, frAnimHierarchyDataLoader> rig(hier, {0}, [](BlendHierarchyData& d) {
      d.items = static_cast<frAnimHierarchyItem*>(other);
    });
    fResMemoryUsage usage;
    EXPECT_TRUE(fResKitTypeGet(kResTypeBlendHierarchy)->GetMemoryUsage(usage, rig.record));
    EXPECT_EQ(usage.second, 40u);
  }
  {
    AloneLoad<frAnimMappingData, frAnimMappingDataLoader> mapping(map, {0}, [](frAnimMappingData& d) {
      d.block = static_cast<uint8_t*>(other);
    });
    fResMemoryUsage usage;
    EXPECT_TRUE(fResKitTypeGet(kResTypeHierarchyMapping)->GetMemoryUsage(usage, mapping.record));
    EXPECT_EQ(usage.second, 52u);
  }
  MemFree(other);
  for (const char* n : {"hip", "legs", "map"}) EXPECT_EQ(Find(n), 0) << n;
}
