// Blob shadows over a stand-in world: the alpha and size rules at a ground
// hit and under a raised tracking bone, the per-frame alpha step, the second
// blob under the winter mask, the objects that get none, and the per-frame
// update's sources of camera and light direction.
#include "Code/Game/BlobShadowEffect.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Code/Game/Camera.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/Game/CameraViewVolume.h"
#include "tests/Code/Game/shadow_fixture.h"

namespace {

const Vec4 kDown = {0.0f, -1.0f, 0.0f, 0.0f};

float Alpha(const BlobShadowVertex& v) { return float(v.colour >> 24) / 255.0f; }

// The quad's half size: the largest corner offset along x or z from its centre.
float HalfSize(const BlobShadowEffect& blobs, uint32_t first) {
  const BlobShadowVertex* v = blobs.Vertices().Items() + first;
  float minX = v[0].x, maxX = v[0].x;
  for (int i = 0; i < 6; ++i) {
    minX = std::min(minX, v[i].x);
    maxX = std::max(maxX, v[i].x);
  }
  return (maxX - minX) / 2.0f;
}

class BlobShadowTest : public ::testing::Test {
 protected:
  void SetUp() override { world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}}; }
  void TearDown() override { SetSeasonCategoryMask(kSummerCategoryMask); }
  void Build() { blobs.Build(&world, volume, kDown, nullptr); }

  BlobShadowEffect blobs{nullptr, nullptr, nullptr, nullptr};
  FakeShadowWorld world;
  CameraViewVolume volume;
};

TEST_F(BlobShadowTest, AlphaAndSizeFollowTheHeightAndTheHitDistance) {
  struct Case {
    const char* what;
    float boneHeight;  // above the origin; 0: no tracking bone
    float alpha, halfFactor;
  } cases[] = {
      {"standing on the ground: hit at 1/11", 0.0f, 1.25f * (0.4f - (1.0f / 11 - 0.08f)), 1.0f},
      {"bone 0.6 above the origin", 0.6f, 0.0f, 0.15f},
      {"bone 0.4 above: counts as on the ground, hit nearer", 0.4f, 1.25f * (0.4f - (1.4f / 11 - 0.08f)),
       std::max(2.0f * std::min(0.5f, 0.5f - (1.4f / 11 - 0.11f)), 0.15f)},
  };
  for (const Case& c : cases) {
    FakeCaster object;
    object.shadowSize[0] = 0.5f;
    object.shadowSize[1] = 0.25f;  // radius 0.75
    if (c.boneHeight > 0.0f) {
      object.shadowTrackBone = 3;
      object.bone = Vec4{0.0f, c.boneHeight, 0.0f, 1.0f};
    }
    world.objects = {&object};
    Build();
    ASSERT_EQ(blobs.Vertices().Count(), 6u) << c.what;
    EXPECT_NEAR(object.blobAlpha, c.alpha, 1e-5f) << c.what;
    EXPECT_NEAR(Alpha(blobs.Vertices()[0]), c.alpha, 1.0f / 255) << c.what;
    EXPECT_NEAR(HalfSize(blobs, 0), 0.75f * c.halfFactor, 1e-5f) << c.what;
    for (const BlobShadowVertex& v : blobs.Vertices()) EXPECT_NEAR(v.y, 0.03f, 1e-6f) << c.what;
  }
  EXPECT_NEAR(1.25f * (0.4f - (1.0f / 11 - 0.08f)), 0.486f, 0.001f);
}

TEST_F(BlobShadowTest, TheQuadIsTwoTrianglesCoveringTheTextureOnce) {
  FakeCaster object(2.0f, 0.0f, -1.0f);
  object.shadowSize[0] = 1.0f;
  world.objects = {&object};
  Build();
  ASSERT_EQ(blobs.Vertices().Count(), 6u);
  float u0 = 1, u1 = 0, v0 = 1, v1 = 0, cx = 0, cz = 0;
  for (const BlobShadowVertex& v : blobs.Vertices()) {
    u0 = std::min(u0, v.u), u1 = std::max(u1, v.u), v0 = std::min(v0, v.v), v1 = std::max(v1, v.v);
    cx += v.x / 6, cz += v.z / 6;
    // Each corner lies one half size out along both tangents.
    EXPECT_NEAR(std::fabs(v.x - 2.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(v.z + 1.0f), 1.0f, 1e-5f);
  }
  EXPECT_EQ(u0, 0.0f);
  EXPECT_EQ(u1, 1.0f);
  EXPECT_EQ(v0, 0.0f);
  EXPECT_EQ(v1, 1.0f);
  EXPECT_NEAR(cx, 2.0f, 1e-5f);
  EXPECT_NEAR(cz, -1.0f, 1e-5f);
}

TEST_F(BlobShadowTest, AlphaMovesAtMostOneHundredthAFrame) {
  FakeCaster object;
  object.shadowSize[0] = 1.0f;
  object.blobAlpha = 0.0f;  // smoothing on, far from the target
  world.objects = {&object};
  const float target = 1.25f * (0.4f - (1.0f / 11 - 0.08f));
  float previous = 0.0f;
  int frames = 0;
  while (object.blobAlpha != target && frames < 100) {
    Build();
    EXPECT_LE(object.blobAlpha - previous, 0.01f + 1e-6f);
    previous = object.blobAlpha;
    ++frames;
  }
  EXPECT_EQ(frames, 49);  // 0.486 in steps of 0.01, the last one short
  // The object jumps: the blob fades out over frames, not at once.
  object.world.row[3].y = 2.0f;
  Build();
  EXPECT_NEAR(object.blobAlpha, target - 0.01f, 1e-6f);
}

TEST_F(BlobShadowTest, TheWinterMaskAddsASecondBlobOnlyAtANearerHit) {
  FakeCaster object;
  object.shadowSize[0] = 1.0f;
  world.objects = {&object};
  struct Case {
    uint32_t mask;
    float winterHeight;
    uint32_t vertices;
  } cases[] = {{kWinterCategoryMask, 0.2f, 12}, {kWinterCategoryMask, -0.2f, 6}, {kSummerCategoryMask, 0.2f, 6}};
  for (const Case& c : cases) {
    SetSeasonCategoryMask(c.mask);
    world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}, {BlobShadowEffect::kWinterGroundMask, c.winterHeight}};
    Build();
    ASSERT_EQ(blobs.Vertices().Count(), c.vertices) << c.winterHeight;
    if (c.vertices == 12) { EXPECT_NEAR(blobs.Vertices()[6].y, 0.23f, 1e-5f); }
  }
}

TEST_F(BlobShadowTest, HiddenObjectsProjectedCastersAndMissedRaysGetNoBlob) {
  FakeCaster hidden, projected, overVoid(100.0f, 20.0f, 0.0f), plain(5.0f, 0.0f, 0.0f);
  hidden.visible = false;
  world.objects = {&hidden, &projected, &overVoid, &plain};
  ProjectedShadowSet set(nullptr, nullptr);
  FakeShadowWorld only;
  only.objects = {&projected};
  set.Setup(&only, volume, ProjectedShadowSettings{kDown, 1.0f, 0x80000000u});
  ASSERT_TRUE(set.HasSlot(&projected));
  blobs.Build(&world, volume, kDown, &set);
  ASSERT_EQ(blobs.Vertices().Count(), 6u);
  EXPECT_NEAR(blobs.Vertices()[0].x, 5.0f, 1.0f);
  EXPECT_LT(hidden.blobAlpha, 0.0f);
  EXPECT_LT(overVoid.blobAlpha, 0.0f);  // ray of length 11 from 21 m up hits nothing
}

TEST(BlobShadowUpdate, NeedsPlayerZerosCameraAndALightDirection) {
  FakeShadowWorld world;
  world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}};
  FakeCaster object;
  world.objects = {&object};
  SetShadowWorld(&world);
  BlobShadowEffect blobs(nullptr, nullptr, nullptr, nullptr);
  LightManager lights(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 7);
  CreateSunLights(&lights);
  blobs.Update(nullptr);
  EXPECT_EQ(blobs.Vertices().Count(), 0u);  // no camera
  {
    Camera camera(0);
    blobs.Update(nullptr);
    EXPECT_EQ(blobs.Vertices().Count(), 6u);  // along the sun
    lights.Clear();
    blobs.Update(nullptr);
    EXPECT_EQ(blobs.Vertices().Count(), 0u);  // no direction
  }
  SetShadowWorld(nullptr);
}

}  // namespace

// ---- drawing on the software device ----

#include <filesystem>
#include <fstream>

#include "Code/Game/OverlayManager.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fTextureResource.h"
#include "core/files/fFileSystem.h"
#include "effects/qk2_blobshadow.fxb.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/Game/layer_fixture.h"
#include "tests/Code/Game/level_fixture.h"
#include "tests/Code/Game/overlay_fixture.h"

namespace {

TEST(BlobShadowDraw, TheQueuedBlobDarkensTheSceneWhereItLies) {
  GameWorkDir work;
  GameLayer g({}, 32, 32);
  ASSERT_TRUE(g.Ready());
  ASSERT_TRUE(RegisterTextureType(g.device));
  FileSystemStart();
  std::filesystem::create_directories("effects/binaries/win32");
  std::ofstream("effects/binaries/win32/qk2_blobshadow.fxb", std::ios::binary)
      .write(reinterpret_cast<const char*>(kEffect_qk2_blobshadow), std::streamsize(kEffect_qk2_blobshadowSize));
  WriteOverlay(BlobShadowTexture(), "_Win32/blobs");
  {
    OverlayManager overlays;
    ASSERT_TRUE(overlays.SetOverlaySlot(6, fString("blobs")));
    // x to screen x and z to screen y, halved: a blob of half size 1 at the
    // origin covers the middle half of the screen.
    f3dxCamera camera;
    camera.viewProjection = {{{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 1}}};
    camera.dirty = 0;  // the matrix as given
    BlobShadowEffect blobs(g.device, g.context, &camera, nullptr);
    ASSERT_TRUE(blobs.Ready());
    FakeShadowWorld world;
    world.planes = {{BlobShadowEffect::kGroundMask, 0.0f}};
    FakeCaster object;
    object.shadowSize[0] = 1.0f;
    world.objects = {&object};
    CameraViewVolume volume;
    blobs.Build(&world, volume, kDown, nullptr);
    ASSERT_TRUE(g.device->BeginScene());
    g.device->Clear(0x11, 0xFFFFFFFFu, 1.0f, 0);
    blobs.Draw();
    g.device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    ASSERT_TRUE(d3d9ReadSurfaceRGBA(g.device->BackBuffer()->Surface(), rgba, w, h));
    ASSERT_EQ(w, 32u);
    const auto red = [&](int x, int y) { return int(rgba[4 * (size_t(y) * w + size_t(x))]); };
    // 1 - 0.486 of white in the middle; the border untouched.
    EXPECT_NEAR(red(16, 16), 255 * (1 - 0.486), 3);
    EXPECT_EQ(red(1, 1), 255);
    EXPECT_EQ(red(30, 16), 255);
    EXPECT_EQ(red(16, 2), 255);
  }
  UnregisterTextureType();
  FileSystemStop();
}

}  // namespace
