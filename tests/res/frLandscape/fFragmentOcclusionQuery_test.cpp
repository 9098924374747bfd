// Occlusion queries of landscape instances: the camera-in-region skip, the
// first frame drawn before any query was issued, a real device query that
// passed no pixels hiding the instance the frame after, the wide-angle
// ruling, and the visibility tree walk merging adjacent ranges, whatever
// the number of children.
#include "res/frLandscape/fFragmentOcclusionQuery.h"

#include <cstring>

#include "core/f3dx/f3dxCamera.h"
#include "core/runtime/fMemory.h"
#include "landscape_fixture.h"

using namespace landscapewriter;

namespace {

class OcclusionQuery : public LandscapeTest {
 protected:
  // Region 0 "box": x <= 1; region 1 "all": a leaf without planes.
  void SetUp() override {
    LandscapeTest::SetUp();
    Landscape l;
    l.regions = {{"box", true, {{1, 0, 0, 1}}}, {"all", true, {{}}}};
    land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr);
    instance = new fLandscapeInstance(nullptr, land);
    camera.nearDistance = 0.1f;
    camera.fieldOfView = 1.0f;
    camera.aspect = 1.5f;
  }
  void TearDown() override {
    delete instance;
    LandscapeTest::TearDown();
  }
  void PlaceCamera(float x) { camera.position.x = x, camera.position.y = 0, camera.position.z = 0; }
  // One frame of a guarded instance: whether it is drawn, and whether a
  // query went around its (empty) hull.
  bool Frame(fFragmentOcclusionQuery& q, bool* issued = nullptr) {
    q.Prepare(nullptr, camera);
    const fFragmentOcclusionQuery::Decision d = q.Draw();
    const bool drawn = fFragmentOcclusionQuery::Passed(d.gate);
    if (d.issue) {
      d.issue->Begin();  // nothing drawn between: no pixel passes
      d.issue->End();
    }
    if (issued) *issued = d.issue != nullptr;
    q.Resolve();
    return drawn;
  }

  fLandscape* land = nullptr;
  fLandscapeInstance* instance = nullptr;
  f3dxCamera camera;
};

TEST_F(OcclusionQuery, ACameraInsideTheRegionSkipsTheQueryAndDrawsEveryFrame) {
  PlaceCamera(0);
  fFragmentOcclusionQuery q(instance, device, 0, 0);
  for (int frame = 0; frame < 3; ++frame) {
    bool issued = true;
    EXPECT_TRUE(Frame(q, &issued)) << frame;
    EXPECT_FALSE(issued) << frame;
    EXPECT_EQ(q.Flags(), fFragmentOcclusionQuery::kVisible | fFragmentOcclusionQuery::kNoIssuedB) << frame;
  }
}

TEST_F(OcclusionQuery, AnEmptyQueryHidesTheInstanceFromTheFrameAfterIt) {
  PlaceCamera(100);
  fFragmentOcclusionQuery q(instance, device, 0, 0);
  bool issued = false;
  EXPECT_TRUE(Frame(q, &issued));  // made this frame: no query read yet
  EXPECT_TRUE(issued);
  EXPECT_TRUE(q.Flags() & fFragmentOcclusionQuery::kVisible);
  EXPECT_FALSE(Frame(q));  // last frame's query passed 0 pixels
  EXPECT_FALSE(q.Flags() & fFragmentOcclusionQuery::kVisible);
  // The camera walks into the region: drawn at once, without a query.
  PlaceCamera(0.5f);
  EXPECT_TRUE(Frame(q, &issued));
  EXPECT_FALSE(issued);
  // Out again: what is now B holds no issued query, so nothing gates the draw.
  PlaceCamera(100);
  EXPECT_TRUE(Frame(q));
}

TEST_F(OcclusionQuery, TheRegionSphereReachesTheNearPlanesCorners) {
  struct Case {
    float x, fov, aspect;
    bool inside;
  } cases[] = {
      {0.5f, 1.0f, 1.5f, true},
      {1.05f, 1.0f, 1.5f, true},    // within the sphere's radius of the plane
      {1.5f, 1.0f, 1.5f, false},
      {100, 2.0f, 1.6f, true},      // v x a >= pi: the tangent wraps, so inside
  };
  for (const Case& c : cases) {
    PlaceCamera(c.x);
    camera.fieldOfView = c.fov, camera.aspect = c.aspect;
    EXPECT_EQ(fLandscapeCameraInRegion(*instance, 0, camera), c.inside) << c.x << " " << c.fov;
  }
  // The instance's transform places the region: moved by 10 on x, a camera
  // at 10.5 is inside.
  camera.fieldOfView = 1.0f, camera.aspect = 1.5f;
  instance->position[0] = 10;
  PlaceCamera(10.5f);
  EXPECT_TRUE(fLandscapeCameraInRegion(*instance, 0, camera));
}

// A root crossing the view with three children; the test answers by node.
// The nodes and the index list lie at 2 mod 4, as a geometry block's trees
// may after a leading area of any length.
TEST(LandscapeTreeWalk, AdjacentRangesOfConsecutiveNodesMerge) {
  fLandscapeTreeNode nodes[5] = {};
  nodes[0].first = 0, nodes[0].endCrossing = 0, nodes[0].childFirst = 0, nodes[0].childEnd = 4;
  nodes[1].first = 0, nodes[1].endInside = 4;
  nodes[2].first = 4, nodes[2].endInside = 10;   // starts where node 1 ended: merged
  nodes[3].first = 12, nodes[3].endInside = 14;  // a gap: a new range
  nodes[4].first = 14, nodes[4].endInside = 20;  // outside: skipped
  fLandscapeTree tree{};
  auto* stored = static_cast<uint8_t*>(MemAllocAligned(16, sizeof nodes + 32));
  uint8_t* storedNodes = stored + 2;
  uint8_t* storedIndices = storedNodes + sizeof nodes;
  std::memcpy(storedNodes, nodes, sizeof nodes);
  const uint32_t children[4] = {1, 2, 3, 4};
  std::memcpy(storedIndices, children, 16);
  tree.nodes = reinterpret_cast<fLandscapeTreeNode*>(storedNodes);
  tree.indices = reinterpret_cast<uint32_t*>(storedIndices);
  tree.nodeCount = 5, tree.indexCount = 4;
  uint16_t ranges[8][2];
  const uint32_t n = fLandscapeWalkTree(
      tree, [&](const fLandscapeTreeNode& node) { return node.childEnd == 4 ? 0 : node.first == 14 ? -1 : 1; }, ranges,
      8);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ranges[0][0], 0u);
  EXPECT_EQ(ranges[0][1], 10u);
  EXPECT_EQ(ranges[1][0], 12u);
  EXPECT_EQ(ranges[1][1], 14u);
  MemFree(stored);
}

// The tree's counts set no bound on a node's children: a root crossing the
// view with 600 children inside it draws every child, in one merged range.
TEST(LandscapeTreeWalk, EveryChildOfAWideRootIsWalked) {
  constexpr uint32_t kChildren = 600;
  auto* nodes = static_cast<fLandscapeTreeNode*>(MemAlloc(sizeof(fLandscapeTreeNode) * (kChildren + 1)));
  auto* indices = static_cast<uint32_t*>(MemAlloc(4 * kChildren));
  std::memset(nodes, 0, sizeof(fLandscapeTreeNode) * (kChildren + 1));
  nodes[0].childFirst = 0, nodes[0].childEnd = kChildren;
  for (uint32_t i = 0; i < kChildren; ++i) {
    nodes[i + 1].first = uint16_t(3 * i), nodes[i + 1].endInside = uint16_t(3 * i + 3);
    indices[i] = i + 1;
  }
  fLandscapeTree tree{};
  tree.nodes = nodes, tree.indices = indices;
  tree.nodeCount = kChildren + 1, tree.indexCount = kChildren;
  uint16_t ranges[4][2];
  const uint32_t n = fLandscapeWalkTree(
      tree, [](const fLandscapeTreeNode& node) { return node.childEnd ? 0 : 1; }, ranges, 4);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ranges[0][0], 0u);
  EXPECT_EQ(ranges[0][1], 3 * kChildren);
  MemFree(nodes);
  MemFree(indices);
}

}  // namespace
