// Bit-set operations, the two-bone solve, aiming a bone, and overrides
// applied by a root after blending.
#include "res/franim/frAnimBoneOverride.h"

#include <cmath>

#include "res/franim/frAnimHierarchyData.h"
#include "root_fixture.h"

namespace {

void ExpectVecNear(const Vec4& a, const Vec4& e, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, e.x, tol) << what;
  EXPECT_NEAR(a.y, e.y, tol) << what;
  EXPECT_NEAR(a.z, e.z, tol) << what;
}

frAnimBitSet Bits(uint32_t count, std::initializer_list<uint32_t> bits) {
  frAnimBitSet s = frAnimBitSet::Empty(count);
  for (uint32_t b : bits) s.Set(b);
  return s;
}

// Three bones straight up Y, one unit apart, unturned.
frAnimHierarchyData* Straight(std::vector<frAnimHierarchyData*>& owned) {
  std::vector<frAnimRestPose> rest = {{{0, 0, 0, 0}, {0, 0, 0, 1}}, {{0, 1, 0, 0}, {0, 0, 0, 1}},
                                      {{0, 1, 0, 0}, {0, 0, 0, 1}}};
  owned.push_back(MakeTestSkeleton({255, 0, 1}, 255, 0, 0, rest));
  return owned.back();
}

}  // namespace

TEST(frAnimBitSetOps, OperationsKeepTheFirstCountAndAnyLooksOnlyBelowIt) {
  const frAnimBitSet a = Bits(40, {0, 5, 33}), b = Bits(40, {5, 39});
  EXPECT_EQ((a & b).words[0], 1u << 5);
  EXPECT_EQ((a | b).words[1], (1u << 1) | (1u << 7));
  EXPECT_EQ((a ^ b).words[0], 1u);
  const frAnimBitSet n = ~a;
  EXPECT_EQ(n.count, 40u);
  EXPECT_EQ(n.words[1], 0xFFu & ~(1u << 1));  // nothing past bit 39
  EXPECT_EQ(n.words[2], 0u);
  struct Case {
    frAnimBitSet set;
    bool any;
  };
  frAnimBitSet stray = Bits(33, {});
  stray.words[1] = 0x2;  // bit 33, past a count of 33
  const Case cases[] = {{Bits(40, {}), false}, {Bits(40, {39}), true}, {stray, false},
                        {Bits(160, {159}), true}, {frAnimBitSet::Full(0), false}};
  for (const Case& c : cases) EXPECT_EQ(c.set.Any(), c.any) << c.set.count;
  // The new bones of a second request: (requested AND set) XOR set.
  const frAnimBitSet requested = Bits(40, {0, 1, 2}), asked = Bits(40, {1, 2, 34});
  EXPECT_EQ(((requested & asked) ^ asked).words[1], 1u << 2);
  EXPECT_FALSE(((requested & Bits(40, {1})) ^ Bits(40, {1})).Any());
}

TEST(frAnimBoneOverrideSolve, TheMiddleOfATwoBoneChain) {
  const Vec4 s{0, 0, 0, 0}, reach{2, 0, 0, 0};
  const float u = std::sqrt(2.0f);
  const Vec4 up{0, 0, 1, 0}, down{0, 0, -1, 0}, along{1, 0, 0, 0};
  struct Case {
    const char* name;
    Vec4 target;
    const Vec4* pole;
    Vec4 current;
    Vec4 middle;
  };
  const Case cases[] = {
      {"out of reach: stretched straight at the target", Vec4{5, 0, 0, 0}, nullptr, Vec4{0, 1, 0, 0},
       Vec4{5, 0, 0, 0}},
      {"no pole: the circle point nearest the current middle", reach, nullptr, Vec4{1, 3, 0, 0}, Vec4{1, 1, 0, 0}},
      {"a hinge about +z bends towards +y", reach, &up, Vec4{1, -3, 0, 0}, Vec4{1, 1, 0, 0}},
      {"a hinge about -z bends towards -y", reach, &down, Vec4{1, 3, 0, 0}, Vec4{1, -1, 0, 0}},
      {"a hinge along the chain gives no answer: nearest point", reach, &along, Vec4{1, 0, 3, 0},
       Vec4{1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    Vec4 m = frAnimSolveTwoBone(s, c.target, u, u, c.pole, c.current);
    ExpectVecNear(m, c.middle, 1e-4f, c.name);
  }
}

TEST(frAnimBoneOverrideAim, ABoneTurnsItsChildDirectionTowardsTheTarget) {
  std::vector<frAnimHierarchyData*> owned;
  frAnimHierarchyData* h = Straight(owned);
  const Matrix44 start{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{2, 3, 4, 1}}};
  Matrix44 m = start;
  frAnimAim(h, 0, m, Vec4{2, 9, 4, 0}, 1);  // already along +y
  ExpectMatrixNear(m, start, 0, "unchanged");
  frAnimAim(h, 0, m, Vec4{2.0005f, 9, 4, 0}, 1);  // within 0.001 rad
  ExpectMatrixNear(m, start, 0, "still unchanged");
  struct Case {
    Vec4 target;
    float weight;
    Vec4 direction;
  };
  const float h2 = std::sqrt(0.5f);
  const Case cases[] = {{Vec4{7, 3, 4, 0}, 1, Vec4{1, 0, 0, 0}},
                        {Vec4{2, 3, -1, 0}, 1, Vec4{0, 0, -1, 0}},
                        {Vec4{7, 3, 4, 0}, 0.5f, Vec4{h2, h2, 0, 0}}};
  for (const Case& c : cases) {
    m = start;
    frAnimAim(h, 0, m, c.target, c.weight);
    ExpectVecNear(m.row[1], c.direction, 2e-3f, "direction");
    ExpectVecNear(m.row[3], start.row[3], 0, "the translation stays");
    EXPECT_EQ(m.row[3].w, 1.0f);
    EXPECT_NEAR(m.row[0].x * m.row[1].x + m.row[0].y * m.row[1].y + m.row[0].z * m.row[1].z, 0, 2e-3f);
  }
  for (auto* s : owned) FreeTestSkeleton(s);
}

TEST_F(RootTest, OverridesTurnTheBonesAfterBlending) {
  std::vector<frAnimHierarchyData*> owned;
  frAnimHierarchyData* h = Straight(owned);
  {
    frAnimManagerRoot root(h);
    ASSERT_FALSE(root.overrides->Pending());
    frAnimSetChainTarget(*root.overrides, 0, Vec4{0, 0, 0, 0}, 2, Vec4{0, 1, 0, 0}, Vec4{5, 0, 0, 0}, nullptr, 1);
    EXPECT_TRUE(root.overrides->Pending());
    Frame(root);
    // Out of reach: the chain points straight at the target.
    ExpectVecNear(root.currentBones[0].row[1], Vec4{1, 0, 0, 0}, 2e-3f, "start");
    ExpectVecNear(root.currentBones[1].row[3], Vec4{1, 0, 0, 0}, 2e-3f, "middle");
    ExpectVecNear(root.currentBones[2].row[3], Vec4{2, 0, 0, 0}, 4e-3f, "end");
    frAnimClearTargets(*root.overrides);
    frAnimSetPositionTarget(*root.overrides, 1, Vec4{0, 1, 4, 0}, Vec4{0, 0, 0, 1}, 1);
    Frame(root);
    ExpectVecNear(root.currentBones[0].row[1], Vec4{0, 1, 0, 0}, 1e-6f, "start back at rest");
    ExpectVecNear(root.currentBones[1].row[1], Vec4{0, 0, 1, 0}, 2e-3f, "aimed at the point");
    ExpectVecNear(root.currentBones[2].row[3], Vec4{0, 1, 1, 0}, 2e-3f, "the child follows");
  }
  for (auto* s : owned) FreeTestSkeleton(s);
}
