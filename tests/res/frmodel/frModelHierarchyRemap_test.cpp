// Skeleton-to-root remaps: when a pair of hierarchies needs one, what its maps
// and flags hold, the LOD bone counts they give, the cache on both
// hierarchies, and freeing a skeleton's remaps.
#include "res/frmodel/frModelHierarchyRemap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimHierarchyData.h"
#include "tools/animwriter/AnimWriter.h"

namespace {

class RemapTest : public ::testing::Test {
 protected:
  void SetUp() override { InitSharedNameTable(); }
  void TearDown() override {
    for (frAnimHierarchyData* h : m_made) frModelFreeHierarchyRemaps(h);
    for (frAnimHierarchyData* h : m_made) animwriter::FreeSkeleton(h);
    ReleaseSharedNameTable();
  }
  frAnimHierarchyData* Make(const animwriter::Skeleton& s) {
    std::vector<std::string> names;
    m_made.push_back(animwriter::RelocateSkeleton(animwriter::StoredSkeleton(s, names), names));
    return m_made.back();
  }
  static animwriter::Skeleton Bones(uint32_t n) {
    animwriter::Skeleton s;
    for (uint32_t i = 0; i < n; ++i) s.bones.push_back({"bone" + std::to_string(i)});
    return s;
  }
  static animwriter::Skeleton Full() {
    animwriter::Skeleton s = Bones(3);
    s.groups = {{"face", {"smile", "blink"}}};
    s.visibility = {"hat", "cape"};
    return s;
  }
  std::vector<frAnimHierarchyData*> m_made;
};

TEST_F(RemapTest, IdenticalHierarchiesNeedNoRemap) {
  frAnimHierarchyData* a = Make(Full());
  frAnimHierarchyData* b = Make(Full());
  EXPECT_EQ(frModelGetHierarchyRemap(a, a), nullptr);
  EXPECT_EQ(frModelGetHierarchyRemap(a, b), nullptr);
  const uint16_t counts[] = {3, 2};
  EXPECT_EQ(frModelRemapLodBoneCounts(nullptr, counts, 2), nullptr);
  EXPECT_EQ(a->remaps.Get(), nullptr);
}

TEST_F(RemapTest, MissingFlagsOrKeysStillGiveARemap) {
  struct Case {
    const char* what;
    bool flags, keys;
  };
  for (const Case c : {Case{"no visibility flags", false, true}, Case{"no member keys", true, false}}) {
    SCOPED_TRACE(c.what);
    animwriter::Skeleton s = Full();
    if (!c.flags) s.visibility.clear();
    if (!c.keys) s.groups.clear();
    frAnimHierarchyData* source = Make(s);
    frAnimHierarchyData* target = Make(s);
    frModelHierarchyRemap* r = frModelGetHierarchyRemap(source, target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, (c.flags ? kRemapFlagsFound : 0) | (c.keys ? kRemapMemberKeysFound : 0));
    EXPECT_EQ(r->boneMap, nullptr);  // every bone keeps its index
    EXPECT_EQ(r->visibilityMap, nullptr);
    EXPECT_EQ(r->memberKeyMap, nullptr);
    EXPECT_EQ(frModelGetHierarchyRemap(source, target), r);  // cached
  }
}

TEST_F(RemapTest, MapsFollowNamesAcrossOrdersAndGroups) {
  animwriter::Skeleton s = Full();
  animwriter::Skeleton t;
  t.bones = {{"bone2"}, {"other"}, {"bone0"}};
  t.groups = {{"body", {"smile"}}, {"face", {"wink", "blink", "smile"}}};
  t.visibility = {"cape"};
  frModelHierarchyRemap* r = frModelGetHierarchyRemap(Make(s), Make(t));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->boneMap, nullptr);
  EXPECT_EQ(std::vector<int>(r->boneMap, r->boneMap + 3), (std::vector<int>{2, 255, 0}));
  ASSERT_NE(r->visibilityMap, nullptr);
  EXPECT_EQ(std::vector<int>(r->visibilityMap, r->visibilityMap + 2), (std::vector<int>{0xFFFF, 0}));
  // Keys are searched in the target group of the same name only: "smile" of
  // "face" is index 3, not the "body" one.
  ASSERT_NE(r->memberKeyMap, nullptr);
  EXPECT_EQ(std::vector<int>(r->memberKeyMap, r->memberKeyMap + 2), (std::vector<int>{3, 2}));
  EXPECT_EQ(r->flags, kRemapFlagsFound | kRemapMemberKeysFound);
}

TEST_F(RemapTest, LodBoneCountsFollowTheBoneMap) {
  animwriter::Skeleton s = Bones(40);
  s.visibility = {"hat"};  // flags and keys found: a one-to-one map is the identity
  s.groups = {{"face", {"smile"}}};
  animwriter::Skeleton t = s;
  const uint16_t counts[] = {40, 20};
  {
    frModelHierarchyRemap* r = frModelGetHierarchyRemap(Make(s), Make(t));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(frModelRemapLodBoneCounts(r, counts, 2), nullptr);
  }
  {
    std::swap(t.bones[5], t.bones[30]);  // bone 5 maps to 30
    frModelHierarchyRemap* r = frModelGetHierarchyRemap(Make(s), Make(t));
    ASSERT_NE(r, nullptr);
    uint8_t* lods = frModelRemapLodBoneCounts(r, counts, 2);
    ASSERT_NE(lods, nullptr);
    EXPECT_EQ(lods[0], 40);
    EXPECT_EQ(lods[1], 31);
    MemFree(lods);
  }
  {
    animwriter::Skeleton missing = s;
    missing.bones.resize(19);  // source bones 19 and up map to 255
    frModelHierarchyRemap* r = frModelGetHierarchyRemap(Make(s), Make(missing));
    ASSERT_NE(r, nullptr);
    uint8_t* lods = frModelRemapLodBoneCounts(r, counts, 2);
    ASSERT_NE(lods, nullptr);
    EXPECT_EQ(lods[0], 19);
    EXPECT_EQ(lods[1], 19);
    MemFree(lods);
  }
}

TEST_F(RemapTest, FreeingASkeletonsRemapsUnlinksThemFromTheirTargets) {
  frAnimHierarchyData* source = Make(Bones(2));
  frAnimHierarchyData* other = Make(Bones(2));
  frAnimHierarchyData* target = Make(Bones(3));
  ASSERT_NE(frModelGetHierarchyRemap(source, target), nullptr);
  ASSERT_NE(frModelGetHierarchyRemap(other, target), nullptr);
  frModelFreeHierarchyRemaps(source);
  EXPECT_EQ(source->remaps.Get(), nullptr);
  // The target keeps only the other skeleton's remap.
  frModelRemapList* list = target->remaps.Get();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->head.next, &list->head);
  EXPECT_EQ(list->head.next->remap->source, other);
  EXPECT_EQ(list->head.next->next, &list->head);
}

}  // namespace
