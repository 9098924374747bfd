// Shadow maps: cascade nodes over the atlas, the layout table, records and
// their removal, the light basis, cascade fitting, the fade, spot tiles and
// their chain, and the caster volume.
#include "core/fFragment/fFragmentShadowMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentDeferredShadows.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/post_fixture.h"

namespace {

using ShadowMaps = PostLayer;

bool HasChild(const fFragmentNode* owner, const fFragmentNode* child) {
  const auto& children = owner->Children();
  for (uint32_t i = 0; i < children.Count(); ++i)
    if (children[i] == child) return true;
  return false;
}

float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Row(const Vec4& r, const Vec4& p) { return Dot(r, p) + r.w; }

TEST_F(ShadowMaps, DefaultLayoutMakesFourCascadesOverOneAtlas) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  node->SetTargetDesc(64, 32, kBack, 0);
  fFragmentDirectionalLight light;
  ASSERT_TRUE(node->AddDirectionalShadow(&light, 0));
  ASSERT_EQ(node->DirectionalShadowCount(), 1u);
  const fFragmentShadowRecord* record = node->DirectionalShadow(0);
  const uint32_t origins[4][2] = {{0, 0}, {1024, 0}, {0, 1024}, {1024, 1024}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    fFragmentRenderNode* cascade = record->nodes[i];
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->RequestedWidth(), 2048u);
    EXPECT_EQ(cascade->RequestedHeight(), 2048u);
    EXPECT_EQ(cascade->RequestedFormat(), 16u);
    EXPECT_EQ(cascade->RequestedMultisample(), 0u);
    EXPECT_TRUE(cascade->HasViewport());
    EXPECT_EQ(cascade->ViewportX(), origins[i][0]);
    EXPECT_EQ(cascade->ViewportY(), origins[i][1]);
    EXPECT_EQ(cascade->ViewportWidth(), 1024u);
    EXPECT_EQ(cascade->ViewportHeight(), 1024u);
    EXPECT_EQ(cascade->clearFlags, uint32_t(kClearAll));
    EXPECT_EQ(cascade->clearColour[0], 10000.0f);
    EXPECT_EQ(cascade->Pass(), layer->Pass(kFragmentPassShadow));
    EXPECT_TRUE(cascade->View()->KindFlags() & (1u << (4 + i)));
    EXPECT_EQ(cascade->shadowKind, uint32_t(kShadowDirectional));
    EXPECT_EQ(cascade->shadowRecord, 0u);
    EXPECT_EQ(cascade->shadowCascade, i);
    // Each cascade continues in the one before it.
    if (i > 0) {
      EXPECT_EQ(cascade->Input(0).source, record->nodes[i - 1]);
      EXPECT_EQ(cascade->Input(0).row, 0u);
      EXPECT_EQ(cascade->Input(1).source, record->nodes[i - 1]);
      EXPECT_EQ(cascade->Input(1).row, 1u);
    }
    EXPECT_EQ(HasChild(node, cascade), i == 3);
  }
  // The first directional record brings the hook and the depth sub-node.
  EXPECT_NE(node->DeferredShadowHook(), nullptr);
  EXPECT_NE(node->DepthNode(), nullptr);

  node->RemoveDirectionalShadow(&light);
  EXPECT_EQ(node->DirectionalShadowCount(), 0u);
  EXPECT_EQ(node->DeferredShadowHook(), nullptr);
  EXPECT_EQ(node->DepthNode(), nullptr);
  EXPECT_EQ(node->Children().Count(), 0u);
}

TEST_F(ShadowMaps, LayoutTable) {
  const struct {
    uint32_t mode, tile, cascades, width, height;
    Vec4 size;
    float hu, hv;
    float centres[4][2];  // before the half-texel shift
  } cases[] = {
      {0, 256, 1, 256, 256, {256, 256, 256, 256}, 0.5f, 0.5f, {{0.5f, 0.5f}}},
      {1, 512, 2, 1024, 512, {1024, 512, 0, 0}, 0.25f, 0.5f, {{0.25f, 0.5f}, {0.75f, 0.5f}}},
      {2, 100, 3, 300, 100, {300, 100, 0, 0}, 1 / 6.0f, 0.5f, {{1 / 6.0f, 0.5f}, {0.5f, 0.5f}, {5 / 6.0f, 0.5f}}},
      {3,
       1024,
       4,
       2048,
       2048,
       {2048, 2048, 2048, 2048},
       0.25f,
       0.25f,
       {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}},
      {4, 1024, 0, 0, 0, {0, 0, 0, 0}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fFragmentShadowLayout layout{c.mode, c.tile};
    EXPECT_EQ(ShadowLayoutCascades(layout), c.cascades);
    uint32_t w = 1, h = 1;
    ShadowLayoutAtlas(layout, w, h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    const Vec4 size = ShadowLayoutSize(layout);
    EXPECT_EQ(std::vector<float>({size.x, size.y, size.z, size.w}),
              std::vector<float>({c.size.x, c.size.y, c.size.z, c.size.w}));
    for (uint32_t i = 0; i < 4; ++i) {
      float hu, hv, mu, mv;
      ShadowLayoutTileExtent(layout, i, hu, hv, mu, mv);
      if (i >= c.cascades) {
        EXPECT_EQ(mu, FLT_MAX);
        EXPECT_EQ(mv, FLT_MAX);
        continue;
      }
      EXPECT_FLOAT_EQ(hu, c.hu);
      EXPECT_FLOAT_EQ(hv, c.hv);
      EXPECT_FLOAT_EQ(mu, c.centres[i][0] + 0.5f / float(c.width));
      EXPECT_FLOAT_EQ(mv, c.centres[i][1] + 0.5f / float(c.height));
      uint32_t x, y;
      ASSERT_TRUE(ShadowLayoutTileOrigin(layout, i, x, y));
      // The tile's texel origin is the centre less the half extent.
      EXPECT_FLOAT_EQ(float(x), (c.centres[i][0] - c.hu) * float(c.width));
      EXPECT_FLOAT_EQ(float(y), (c.centres[i][1] - c.hv) * float(c.height));
    }
  }
}

TEST_F(ShadowMaps, RefusesLayoutsWithoutUsableTiles) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  fFragmentDirectionalLight light;
  for (const fFragmentShadowLayout layout :
       {fFragmentShadowLayout{3, 22}, fFragmentShadowLayout{0, 8}, fFragmentShadowLayout{4, 1024}}) {
    ReportCapture reports;
    EXPECT_FALSE(node->AddDirectionalShadowWithLayout(&light, layout, 0));
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("no usable cascades"), std::string::npos);
    EXPECT_EQ(node->DirectionalShadowCount(), 0u);
    EXPECT_EQ(node->DeferredShadowHook(), nullptr);
  }
  EXPECT_TRUE(node->AddDirectionalShadowWithLayout(&light, {0, 23}, 0));
}

TEST_F(ShadowMaps, RemovingTheMiddleRecordMovesTheLastIntoItsSlot) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  fFragmentDirectionalLight a, b, c, stranger;
  ASSERT_TRUE(node->AddDirectionalShadowWithLayout(&a, {1, 256}, 0));
  ASSERT_TRUE(node->AddDirectionalShadowWithLayout(&b, {3, 256}, 0));
  ASSERT_TRUE(node->AddDirectionalShadowWithLayout(&c, {2, 256}, 0));
  fFragmentRenderHook* hook = node->DeferredShadowHook();
  node->RemoveDirectionalShadow(&stranger);
  EXPECT_EQ(node->DirectionalShadowCount(), 3u);

  node->RemoveDirectionalShadow(&b);
  ASSERT_EQ(node->DirectionalShadowCount(), 2u);
  EXPECT_EQ(node->DirectionalShadow(0)->light, &a);
  const fFragmentShadowRecord* moved = node->DirectionalShadow(1);
  EXPECT_EQ(moved->light, &c);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(moved->nodes[i]->shadowRecord, 1u) << i;
  EXPECT_EQ(moved->nodes[3], nullptr);
  // The hook stays while a record is left.
  EXPECT_EQ(node->DeferredShadowHook(), hook);
  EXPECT_TRUE(HasChild(node, moved->nodes[2]));
  EXPECT_TRUE(HasChild(node, node->DirectionalShadow(0)->nodes[1]));
}

TEST_F(ShadowMaps, LightBasis) {
  const struct {
    Vec4 direction, d, right, up;
  } cases[] = {
      {{0, -1, 0, 0}, {0, -1, 0, 0}, {-1, 0, 0, 0}, {0, 0, -1, 0}},
      {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}},
      {{2, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}},
  };
  for (const auto& c : cases) {
    Vec4 d, right, up;
    DirectionalShadowBasis(c.direction, d, right, up);
    auto v = [](const Vec4& x) { return std::vector<float>{x.x + 0.0f, x.y + 0.0f, x.z + 0.0f}; };
    EXPECT_EQ(v(d), v(c.d));
    EXPECT_EQ(v(right), v(c.right));
    EXPECT_EQ(v(up), v(c.up));
  }
}

TEST_F(ShadowMaps, CascadesFitTheirSlicesIntoTheirTiles) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  fFragmentDirectionalLight light;
  light.direction = {0.3f, -1.0f, 0.2f, 0.0f};
  ASSERT_TRUE(node->AddDirectionalShadowWithLayout(&light, {1, 512}, 0));
  f3dxCamera camera;
  camera.position = {10.0f, 5.0f, -3.0f, 0.0f};
  camera.nearDistance = 0.5f;
  camera.farDistance = 100.0f;
  camera.fieldOfView = 1.0f;
  camera.dirty = f3dxCamera::kDirtyAll;
  node->FitDirectionalCascades(0.5f, 100.0f, camera);

  const float ends[2] = {light.cascadeEnd[0], light.cascadeEnd[1]};
  float start = 0.5f;
  for (uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    f3dxCamera slice(camera);
    slice.nearDistance = start;
    slice.farDistance = ends[c];
    slice.dirty = f3dxCamera::kDirtyAll;
    slice.UpdateFrustum();
    float hu, hv, mu, mv;
    ShadowLayoutTileExtent({1, 512}, c, hu, hv, mu, mv);
    for (const Vec4& p : slice.framePoints) {
      const float u = Row(light.shadowU[c], p), v = Row(light.shadowV[c], p), z = Row(light.shadowDepth[c], p);
      EXPECT_GT(u, mu - hu);
      EXPECT_LT(u, mu + hu);
      EXPECT_GT(v, mv - hv);
      EXPECT_LT(v, mv + hv);
      EXPECT_GT(z, 0.0f);
      EXPECT_LT(z, 1.0f);
    }
    EXPECT_GT(light.texelSize[c], 0.0f);
    // The cascade's view looks from the shadow camera.
    fFragmentView* view = node->DirectionalShadow(0)->nodes[c]->View();
    EXPECT_EQ(view->camera.projectionMode, int32_t(f3dxCamera::kOrthographic));
    EXPECT_GT(view->cullingFrustum.planeCount, 0u);
    start = ends[c];
  }
  for (uint32_t c = 2; c < 4; ++c) {
    EXPECT_EQ(light.texelSize[c], 0.0f);
    EXPECT_EQ(std::vector<float>(
                  {light.shadowDepth[c].x, light.shadowDepth[c].y, light.shadowDepth[c].z, light.shadowDepth[c].w}),
              std::vector<float>({1.0f, 0.0f, 0.0f, -9999.0f}));
    EXPECT_EQ(light.shadowU[c].w, 0.0f);
  }
  // Snapped to an 8-texel grid: a small move of the view keeps the rows.
  const Vec4 u0 = light.shadowU[0];
  camera.position.x += 0.001f;
  camera.dirty = f3dxCamera::kDirtyAll;
  node->FitDirectionalCascades(0.5f, 100.0f, camera);
  EXPECT_EQ(std::vector<float>({u0.x, u0.y, u0.z, u0.w}),
            std::vector<float>({light.shadowU[0].x, light.shadowU[0].y, light.shadowU[0].z, light.shadowU[0].w}));
  node->directionalFlag = 0;
  node->FitDirectionalCascades(0.5f, 100.0f, camera);
  EXPECT_NE(light.shadowU[0].w, u0.w);
  // The kernel radius continues across the cascade boundary in world units.
  EXPECT_FLOAT_EQ(light.endJitter[0] * light.texelSize[0], light.startJitter[1] * light.texelSize[1]);
  EXPECT_EQ(light.endJitter[1], light.startJitter[1]);
}

TEST_F(ShadowMaps, FinishingTheLastCascadeSetsSizesSelectAndFade) {
  fFragmentDirectionalLight light;
  fFragmentShadowRecord record;
  record.light = &light;
  record.layout = {3, 1024};
  const struct {
    float fraction;
    Vec4 fade;
  } cases[] = {{0.0f, {0, 0, 0, 0}}, {0.5f, {0.01f, 1, 0, 1}}};
  for (const auto& c : cases) {
    light.lastCascadeFade = c.fraction;
    fFragmentRenderNode::FinishDirectionalCascade(record);
    EXPECT_FLOAT_EQ(light.fadeData.x, c.fade.x);
    EXPECT_EQ(light.fadeData.y, c.fade.y);
    EXPECT_EQ(light.fadeData.w, c.fade.w);
  }
  EXPECT_EQ(light.lastCascade, 3u);
  EXPECT_EQ(std::vector<float>({light.mapSizes.x, light.mapSizes.y, light.mapSizes.z}),
            std::vector<float>({2048.0f, 2048.0f, 1.0f / 2048.0f}));
  EXPECT_EQ(
      std::vector<float>({light.frustumSelect.x, light.frustumSelect.y, light.frustumSelect.z, light.frustumSelect.w}),
      std::vector<float>({0, 0, 0, 1}));
}

TEST_F(ShadowMaps, SpotTilesByLevelAndTheirChain) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  fFragmentSpotLight spots[5];
  for (auto& s : spots) {
    s.position = {0.0f, 10.0f, 0.0f, 1.0f};
    s.direction = {0.0f, -1.0f, 0.0f, 0.0f};
    s.range = 10.0f;
    s.outerAngle = 1.0f;
  }
  // s = distance / (range sin(outer / 2)) - 1 = 1.6 gives level 2.
  const float radius = 10.0f * std::sin(0.5f);
  spots[1].position = {2.6f * radius, 10.0f, 0.0f, 1.0f};
  for (auto& s : spots) ASSERT_TRUE(node->AddSpotShadow(&s));
  f3dxCamera camera;
  camera.position = {0.0f, 5.0f, 0.0f, 0.0f};
  node->LayOutSpotShadows(camera);
  EXPECT_EQ(node->SpotShadow(1)->level, 2u);
  const struct {
    uint32_t spot;
    float u, v, z;
  } cases[] = {
      {0, 0, 0, 0.5f}, {2, 0, 0.5f, 0.5f}, {3, 0.5f, 0, 0.5f}, {4, 0.5f, 0.5f, 0.25f}, {1, 0.75f, 0.75f, 0.125f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spot);
    const Vec4& vp = spots[c.spot].atlasViewport;
    EXPECT_FLOAT_EQ(vp.x, c.z / 2);
    EXPECT_FLOAT_EQ(vp.y, -c.z / 2);
    EXPECT_FLOAT_EQ(vp.z, c.u + c.z / 2);
    EXPECT_FLOAT_EQ(vp.w, c.v + c.z / 2);
    fFragmentRenderNode* shadow = node->SpotShadow(c.spot)->nodes[0];
    EXPECT_EQ(shadow->ViewportX(), uint32_t(c.u * 1024));
    EXPECT_EQ(shadow->ViewportY(), uint32_t(c.v * 1024));
    EXPECT_EQ(shadow->ViewportWidth(), uint32_t(c.z * 1024));
  }

  // Removing the first of the chain moves the last into its place; the
  // chain runs in record order and only its end is the node's child.
  node->RemoveSpotShadow(&spots[0]);
  ASSERT_EQ(node->SpotShadowCount(), 4u);
  const fFragmentSpotLight* order[4] = {&spots[4], &spots[1], &spots[2], &spots[3]};
  for (uint32_t i = 0; i < 4; ++i) {
    const fFragmentShadowRecord* record = node->SpotShadow(i);
    EXPECT_EQ(record->light, order[i]);
    EXPECT_EQ(record->nodes[0]->shadowRecord, i);
    EXPECT_EQ(record->nodes[0]->Input(0).source, i ? node->SpotShadow(i - 1)->nodes[0] : nullptr);
    EXPECT_EQ(HasChild(node, record->nodes[0]), i == 3);
  }
  node->RemoveSpotShadow(&spots[3]);
  EXPECT_TRUE(HasChild(node, node->SpotShadow(2)->nodes[0]));
  EXPECT_EQ(node->Children().Count(), 1u);
}

// A slice looking along +z from the origin, near 1, far 10.
void MakeSlice(f3dxCamera& slice) {
  slice.nearDistance = 1.0f;
  slice.farDistance = 10.0f;
  slice.aspect = 1.0f;
  slice.fieldOfView = 1.0f;
  slice.dirty = f3dxCamera::kDirtyAll;
}

TEST_F(ShadowMaps, CasterVolumeOfALightAlongTheView) {
  f3dxCamera slice, caster;
  MakeSlice(slice);
  caster.position = {0.0f, 0.0f, -100.0f, 0.0f};
  caster.forward = {0.0f, 0.0f, 1.0f, 0.0f};
  Vec4 planes[kCasterPlanes], points[kCasterPoints];
  f3dxFrustum volume;
  volume.planes = planes;
  volume.points = points;
  BuildCasterFrustum(slice, caster, {0, 0, 1, 0}, false, volume);
  // The far plane, then one plane through each far edge along the light.
  ASSERT_EQ(volume.planeCount, 5u);
  EXPECT_FLOAT_EQ(planes[0].z, 1.0f);
  EXPECT_FLOAT_EQ(planes[0].w, 10.0f);
  const Vec4 inside = {0.0f, 0.0f, 5.0f, 0.0f}, behind = {0.0f, 0.0f, -50.0f, 0.0f};
  for (uint32_t i = 1; i < 5; ++i) {
    EXPECT_NEAR(planes[i].z, 0.0f, 1e-6f) << i;
    EXPECT_LT(Dot(planes[i], inside) - planes[i].w, 0.0f) << i;
    EXPECT_LT(Dot(planes[i], behind) - planes[i].w, 0.0f) << i;
  }
  // The four far corners, then each moved onto the caster's plane.
  ASSERT_EQ(volume.pointCount, 8u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(points[i].z, 10.0f, 1e-4f);
  for (uint32_t i = 4; i < 8; ++i) EXPECT_NEAR(points[i].z, -100.0f, 1e-3f);
  EXPECT_EQ(volume.flags, 3u);
  EXPECT_NEAR(volume.boxMin.z, -100.0f, 1e-3f);
  EXPECT_NEAR(volume.boxMax.z, 10.0f, 1e-4f);

  // A clip plane through the middle cuts the slice: the cut face replaces
  // the far plane and the cut points the far corners.
  BuildCasterFrustum(slice, caster, {0, 0, 1, 5}, true, volume);
  ASSERT_EQ(volume.planeCount, 5u);
  EXPECT_FLOAT_EQ(planes[0].w, 5.0f);
  ASSERT_EQ(volume.pointCount, 8u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(points[i].z, 5.0f, 1e-4f);
  // A plane that keeps every corner changes nothing.
  BuildCasterFrustum(slice, caster, {0, 0, 1, 50}, true, volume);
  EXPECT_EQ(volume.planeCount, 5u);
  EXPECT_FLOAT_EQ(planes[0].w, 10.0f);
}

TEST_F(ShadowMaps, BoxShadowFollowsTheViewInsideItsBox) {
  auto* node = Keep(new fFragmentRenderNode(graph, kFragmentPassMain));
  fFragmentShadowBox box;
  box.boxMin = {-100.0f, 0.0f, -100.0f, 0.0f};
  box.boxMax = {100.0f, 20.0f, 100.0f, 0.0f};
  box.depthRange = 50.0f;
  ASSERT_TRUE(node->AddShadowBox(&box, 64));
  EXPECT_FALSE(node->AddShadowBox(&box, 0));
  const fFragmentShadowRecord* record = node->ShadowBox(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->nodes[0]->RequestedWidth(), 64u);
  EXPECT_EQ(record->nodes[0]->shadowKind, uint32_t(kShadowBox));
  EXPECT_TRUE(HasChild(node, record->nodes[0]));
  f3dxCamera camera;
  camera.position = {10.0f, 5.0f, 10.0f, 0.0f};
  camera.dirty = f3dxCamera::kDirtyAll;
  node->FitShadowBoxes(camera);
  // The matrix maps the box's top to depth 0 and the camera's ground point
  // into the map; texel-snapped centres keep the map inside 0..1.
  const Matrix44& m = box.shadowMatrix;
  auto project = [&m](const Vec4& p) { return Mat44TransformPoint(p, m); };
  const Vec4 top = project({10.0f, 20.0f, 10.0f, 1.0f});
  EXPECT_NEAR(top.z / top.w, 0.0f, 0.01f);
  const Vec4 under = project({10.0f, 0.0f, 10.0f, 1.0f});
  EXPECT_GT(under.x / under.w, 0.0f);
  EXPECT_LT(under.x / under.w, 1.0f);
  EXPECT_GT(under.y / under.w, 0.0f);
  EXPECT_LT(under.y / under.w, 1.0f);
  EXPECT_EQ(record->nodes[0]->View()->camera.projectionMode, int32_t(f3dxCamera::kOrthographic));

  fFragmentRenderNode::FinishShadowBox(*record);
  EXPECT_EQ(std::vector<float>({box.mapSize.x, box.mapSize.y, box.mapSize.z}),
            std::vector<float>({64.0f, 64.0f, 1.0f / 64.0f}));
  node->RemoveShadowBox(&box);
  EXPECT_EQ(node->ShadowBoxCount(), 0u);
  EXPECT_EQ(node->Children().Count(), 0u);
}

// Writes each pixel's depth in the current view's camera: position x
// c_viewProjection (packed), z / w into the colour.
const char kDepthEffect[] = R"(float4x4 c_viewProjection
vertexshader VS
vs_2_0
dcl_position v0
dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
rcp r1.x, r0.w
mul r0.x, r0.z, r1.x
mov oT0, r0.x
end
pixelshader PS
ps_2_0
dcl t0
mov oC0, t0
end
technique main
  shaders VS PS
  vsfloat 0 c_viewProjection
end
)";

// Draws a ground quad (y = 0, both windings) in the first bucket of the
// Shadow pass through the current view's camera.
class GroundStage final : public fFragmentStage {
 public:
  GroundStage(fFragmentRenderLayer* layer, f3dxEffect* effect) : fFragmentStage(layer, "ground"), m_effect(effect) {}
  void SubmissionOpen() override {}
  void SubmissionClose() override {}
  void FrameClose() override {}
  void PassBegin(fFragmentView*, fFragmentPass*) override {}
  void PassEnd(fFragmentView*, fFragmentPass*) override {}
  void DrawBucket(fFragmentView*, fFragmentPass* pass, fFragmentBucket* bucket) override {
    if (pass->Index() != kFragmentPassShadow || bucket->Index() != 0) return;
    fFragmentRenderLayer* layer = pass->Layer();
    fFragmentView* view = layer->CurrentRenderView();
    ASSERT_NE(view, nullptr);
    view->camera.UpdateViewProjection();
    EffectSetParameterPacked(m_effect, EffectFindParameter(m_effect, nullptr, "c_viewProjection", false),
                             &view->camera.viewProjection.row[0].x);
    m_effect->Context()->SetCurrent(m_effect, 0);
    ASSERT_TRUE(EffectApplyPass(m_effect, 0));
    f3dDevice* device = layer->Device();
    const f3dVertexElement elements[1] = {{kF3dFormatR32G32B32f_In32, "position", 0}};
    f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 1, 0, -1);
    ASSERT_NE(declaration, nullptr);
    const float quads[2][12] = {{-1000, 0, -1000, 1000, 0, -1000, -1000, 0, 1000, 1000, 0, 1000},
                                {-1000, 0, -1000, -1000, 0, 1000, 1000, 0, -1000, 1000, 0, 1000}};
    for (const auto& quad : quads) {
      auto* v = static_cast<float*>(device->LockDynamicVertices(0, declaration, 4));
      ASSERT_NE(v, nullptr);
      std::memcpy(v, quad, sizeof quad);
      device->UnlockDynamicVertices(0);
      device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    }
    declaration->Release();
    ++drawn;
  }
  uint32_t drawn = 0;

 private:
  f3dxEffect* m_effect;
};

TEST_F(ShadowMaps, ARenderedCascadeHoldsTheGroundDepth) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"shadowdepth", kDepthEffect}});
  graph = layer->DefaultGraph();
  fNameTable* names = SharedNameTable();
  const fName name = names->Intern("shadowdepth", names->Hash("shadowdepth"), false);
  f3dxEffect* effect = layer->FindEffect(name);
  ASSERT_NE(effect, nullptr);
  {
    GroundStage stage(layer, effect);
    fFragmentView view(graph);
    view.camera.position = {0.0f, 10.0f, -20.0f, 0.0f};
    view.camera.dirty = f3dxCamera::kDirtyAll;
    fFragmentRenderNode node(graph, &view, kFragmentPassMain);
    node.SetTargetDesc(16, 8, kBack, 0);
    fFragmentDirectionalLight light;
    light.direction = {0.0f, -1.0f, 0.0f, 0.0f};
    ASSERT_TRUE(node.AddDirectionalShadowWithLayout(&light, {0, 32}, 0));
    graph->SetFinalNode(&node, nullptr);
    RunFrame();
    EXPECT_EQ(stage.drawn, 1u);
    // The ground lies level under a light shining straight down: one depth.
    const float expected = Row(light.shadowDepth[0], Vec4{3.0f, 0.0f, 7.0f, 0.0f});
    EXPECT_GT(expected, 0.0f);
    EXPECT_LT(expected, 1.0f);
    EXPECT_NEAR(Row(light.shadowDepth[0], Vec4{-5.0f, 0.0f, 40.0f, 0.0f}), expected, 1e-5f);
    f3dTexture* atlas = node.DirectionalShadow(0)->nodes[0]->ColourTexture();
    ASSERT_NE(atlas, nullptr);
    f3dSurface* level = atlas->GetSurface(0, 0);
    std::vector<d3d9Colour> depths;
    UINT w = 0, h = 0;
    ASSERT_TRUE(d3d9ReadSurfaceColours(level->Surface(), depths, w, h));
    level->Release();
    ASSERT_EQ(w * h, 32u * 32u);
    for (const d3d9Colour& d : depths) ASSERT_NEAR(d.r, expected, 1e-4f);
    // The node drew its deferred shadow with the default kernel and blur.
    auto* hook = static_cast<fFragmentDeferredShadowHook*>(node.DeferredShadowHook());
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->Shadows().LastTechnique(), int32_t(kDSBlur));
    // The light dropped its map at the end of the node's frame.
    EXPECT_EQ(light.shadowTexture, nullptr);
    EXPECT_EQ(light.shadowReady, 0u);
    graph->SetFinalNode(nullptr, nullptr);
  }
  names->Release(name);
}

// Records, per main-pass bucket, the node drawing and the light's shadow
// texture and ready flag as the lighting would read them.
class ShadowWatchStage final : public fFragmentStage {
 public:
  ShadowWatchStage(fFragmentRenderLayer* layer, const fFragmentDirectionalLight& light)
      : fFragmentStage(layer, "watch"), m_light(light) {}
  void SubmissionOpen() override {}
  void SubmissionClose() override {}
  void FrameClose() override {}
  void PassBegin(fFragmentView*, fFragmentPass*) override {}
  void PassEnd(fFragmentView*, fFragmentPass*) override {}
  void DrawBucket(fFragmentView*, fFragmentPass* pass, fFragmentBucket*) override {
    if (pass->Index() != kFragmentPassMain) return;
    seen.push_back({pass->Layer()->CurrentRenderNode(), m_light.shadowTexture, m_light.shadowReady});
  }
  struct Seen {
    fFragmentNode* node;
    f3dTexture* texture;
    uint32_t ready;
  };
  std::vector<Seen> seen;

 private:
  const fFragmentDirectionalLight& m_light;
};

// The scene texture node borrows the main node's bindings and draws after
// it: the light's map, dropped at the end of the main node's drawing, is
// back while the borrower draws and gone after it.
TEST_F(ShadowMaps, ABorrowingNodeDrawsWithTheLendersShadowMaps) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
  graph = layer->DefaultGraph();
  fFragmentDirectionalLight light;
  light.direction = {0.0f, -1.0f, 0.0f, 0.0f};
  ShadowWatchStage stage(layer, light);
  fFragmentView view(graph);
  view.camera.position = {0.0f, 10.0f, -20.0f, 0.0f};
  view.camera.dirty = f3dxCamera::kDirtyAll;
  {
    fFragmentRenderNode main(graph, &view, kFragmentPassMain);
    main.SetTargetDesc(16, 8, kBack, 0);
    main.SetBucketRange(0, 14);
    fFragmentSceneTextureNode borrower(graph, &view, kFragmentPassMain);
    borrower.SetBucketRange(14, 8);
    ASSERT_TRUE(main.AddDirectionalShadowWithLayout(&light, {0, 32}, 0));
    borrower.AttachToNode(&main, nullptr);
    graph->SetFinalNode(&borrower, nullptr);
    RunFrame();
    f3dTexture* atlas = main.DirectionalShadow(0)->nodes[0]->ColourTexture();
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(stage.seen.size(), 22u);
    for (uint32_t b = 0; b < 22; ++b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(stage.seen[b].node, b < 14 ? static_cast<fFragmentNode*>(&main) : &borrower);
      EXPECT_EQ(stage.seen[b].texture, atlas);
      EXPECT_EQ(stage.seen[b].ready, 1u);
    }
    EXPECT_EQ(light.shadowTexture, nullptr);
    EXPECT_EQ(light.shadowReady, 0u);
    graph->SetFinalNode(nullptr, nullptr);
    borrower.Detach();
  }
}

}  // namespace
