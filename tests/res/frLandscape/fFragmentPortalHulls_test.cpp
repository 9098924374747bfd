// Hulls drawn around occlusion queries on the software device: a hull in
// front of the depth passes pixels, one behind an occluder passes none, and
// the guarded instance stops drawing the frame after that query.
#include "res/frLandscape/fFragmentPortalHulls.h"

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/f3dx/f3dxContext.h"
#include "landscape_fixture.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"

using namespace landscapewriter;

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class PortalHulls : public LandscapeTest {
 protected:
  // Group 0: a quad over all of clip space at depth 0.5, as a strip.
  void SetUp() override {
    LandscapeTest::SetUp();
    context = f3dxContext::Create(device, 65536);
    ASSERT_NE(context, nullptr);
    Landscape l;
    l.regions = {{"far", true, {{1, 0, 0, -1000}}}};  // x <= -1000: the camera is never inside
    l.groups = {{"hull", true, 0, 2}};
    l.indices0 = {0, 1, 2, 3};
    l.vertices0 = {-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1};
    land = Load(LandscapeOverlay(Write(l), "land"));
    ASSERT_NE(land, nullptr);
    ASSERT_NE(land->main.Get(), nullptr) << Reports();
    target = device->CreateSurface(kF3dFormatA8R8G8B8, 0, 16, 16, kF3dUsageRenderTarget);
    depth = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, 16, 16, kF3dUsageDepthStencil);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    hulls = new fFragmentPortalHulls(device, context);
  }
  void TearDown() override {
    delete hulls;
    if (target) target->Release();
    if (depth) depth->Release();
    Unload();
    if (context) context->Release();
    LandscapeTest::TearDown();
  }
  // One scene: depth cleared to `occluder` (1 is nothing in the way), then
  // the hull drawn around the query.
  bool DrawHull(f3dQuery* query, float occluder) {
    if (!device->BeginScene()) return false;
    device->SetRenderTarget(0, target);
    device->SetDepthStencilSurface(depth);
    device->Clear(0x01 | 0x10, 0, occluder, 0);  // colour target 0 and depth
    const bool drawn = hulls->DrawQuery(query, land, 0, kIdentity);
    device->EndScene();
    return drawn;
  }

  f3dxContext* context = nullptr;
  fLandscape* land = nullptr;
  f3dSurface* target = nullptr;
  f3dSurface* depth = nullptr;
  fFragmentPortalHulls* hulls = nullptr;
};

TEST_F(PortalHulls, TheEffectHasItsThreeTechniques) {
  ASSERT_TRUE(hulls->Ready());
  EXPECT_EQ(hulls->TechniqueIndex(fFragmentPortalHulls::kPortal), 0);
  EXPECT_EQ(hulls->TechniqueIndex(fFragmentPortalHulls::kPortalDebug), 1);
  EXPECT_EQ(hulls->TechniqueIndex(fFragmentPortalHulls::kExtrudedHullDebug), 2);
}

TEST_F(PortalHulls, AHullBehindAnOccluderPassesNoPixels) {
  ASSERT_TRUE(hulls->Ready());
  struct Case {
    float occluder;
    bool passed;
  } cases[] = {{1.0f, true}, {0.25f, false}};
  for (const Case& c : cases) {
    f3dQuery* query = device->CreateQuery(kF3dQueryOcclusion);
    ASSERT_NE(query, nullptr);
    ASSERT_TRUE(DrawHull(query, c.occluder));
    uint64_t pixels = 0;
    uint32_t answer;
    while ((answer = query->GetResult(&pixels, true)) == 1) {
    }
    EXPECT_EQ(answer, 0u) << c.occluder;
    EXPECT_EQ(pixels != 0, c.passed) << c.occluder << ": " << pixels;
    EXPECT_EQ(fFragmentOcclusionQuery::Passed(query), c.passed);
    query->Release();
  }
  EXPECT_FALSE(hulls->DrawQuery(nullptr, land, 0, kIdentity));
  f3dQuery* query = device->CreateQuery(kF3dQueryOcclusion);
  EXPECT_FALSE(hulls->DrawQuery(query, land, 5, kIdentity));  // no such group
  query->Release();
}

TEST_F(PortalHulls, TheGuardedInstanceStopsDrawingTheFrameAfterAHiddenQuery) {
  ASSERT_TRUE(hulls->Ready());
  fLandscapeInstance instance(nullptr, land);
  fFragmentOcclusionQuery q(&instance, device, 0, 0);
  f3dxCamera camera;
  camera.nearDistance = 0.1f, camera.fieldOfView = 1.0f, camera.aspect = 1.0f;
  std::vector<bool> drawn;
  for (int frame = 0; frame < 3; ++frame) {
    q.Prepare(nullptr, camera);
    const fFragmentOcclusionQuery::Decision d = q.Draw();
    drawn.push_back(fFragmentOcclusionQuery::Passed(d.gate));
    ASSERT_NE(d.issue, nullptr);
    // Frame 0's hull is hidden, the next ones are in plain view.
    ASSERT_TRUE(DrawHull(d.issue, frame == 0 ? 0.25f : 1.0f));
    q.Resolve();
  }
  EXPECT_EQ(drawn, (std::vector<bool>{true, false, true}));
}

}  // namespace
