// BlendHierarchy and HierarchyMapping loading through real overlays, the
// corrupted-fixture table, the unknown block id's fatal report, and the
// skeleton lookups and rest pose.
#include "res/franim/frAnimHierarchyData.h"

#include <cmath>
#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "franim_fixture.h"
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

// Outside input: each fault fails the load with a report and leaves no name behind.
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
  {
    // Its counts lie past the block too: the refused record is neither read
    // nor cleared on the way out.
    Resource r = AnimationSet({"hip"}, {Clip{}});
    overlaywriter::Overlay o = ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", r);
    o.parts[0].definitions[0].offset = uint32_t(r.record.size());
    cases.push_back({"a record at its block's very end", o, "AnimationSet set: the record runs past its block"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fResOverlay* o = Load(c.overlay, "bad");
    EXPECT_NE(o->State(), kOverlayLoaded);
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
