// Lights and light sets: removal from a set's lists, and light sets written
// into the scene globals by the draw context (directional, spot and point
// arrays with their shadows, ambient, environment, box shadow, fog, the
// hook, ambient maps and light-index textures), also from the draw loop.
#include "core/fFragment/fFragmentLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-4f) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

TEST(LightSet, RemovalMovesTheLastEntryIntoThePlaceAndReportsIt) {
  fFragmentDirectionalLight a, b, c, stranger;
  struct Case {
    const char* what;
    const fFragmentDirectionalLight* removed;
    uint32_t index;
    std::vector<const fFragmentDirectionalLight*> left;
  } cases[] = {
      {"first", &a, 0, {&c, &b}},
      {"middle", &b, 1, {&a, &c}},
      {"last", &c, 2, {&a, &b}},
      {"absent", &stranger, 3, {&a, &b, &c}},
  };
  for (const Case& k : cases) {
    fFragmentLightSet set;
    set.directional[0] = &a;
    set.directional[1] = &b;
    set.directional[2] = &c;
    set.directionalCount = 3;
    EXPECT_EQ(set.RemoveDirectionalLight(k.removed), k.index) << k.what;
    ASSERT_EQ(set.directionalCount, k.left.size()) << k.what;
    for (size_t i = 0; i < k.left.size(); ++i) EXPECT_EQ(set.directional[i], k.left[i]) << k.what << " " << i;
  }
  // The other two lists by the same rule.
  fFragmentSpotLight s0, s1;
  fFragmentPointLight p0, p1, p2;
  fFragmentLightSet set;
  set.spots[0] = &s0;
  set.spots[1] = &s1;
  set.spotCount = 2;
  set.points[0] = &p0;
  set.points[1] = &p1;
  set.points[2] = &p2;
  set.pointCount = 3;
  EXPECT_EQ(set.RemovePointLight(&p0), 0u);
  EXPECT_EQ(set.points[0], &p2);
  EXPECT_EQ(set.RemoveSpotLight(&s1), 1u);
  EXPECT_EQ(set.spotCount, 1);
  EXPECT_EQ(set.RemoveSpotLight(&s1), 1u);  // gone already: the count, nothing changed
  EXPECT_EQ(set.spotCount, 1);
  EXPECT_EQ(set.spots[0], &s0);
}

TEST(LightSet, RecordsStartWithTheirDefaults) {
  fFragmentDirectionalLight d;
  EXPECT_EQ(d.direction.y, 1.0f);
  EXPECT_EQ(d.cascadeEnd[3], 350.0f);
  EXPECT_EQ(d.layoutMode, 3u);
  EXPECT_EQ(d.layoutTile, 1024u);
  EXPECT_EQ(d.clipPlane.y, -1.0f);
  // Solid fill, no culling.
  EXPECT_EQ(d.cascadeRaster[2].fillMode, 2u);
  EXPECT_EQ(d.cascadeRaster[2].cullMode, 0u);
  fFragmentPointLight p;
  EXPECT_EQ(p.range, 1.0f);
  EXPECT_EQ(p.fullRadius, 0.5f);
  EXPECT_EQ(p.colour.w, 1.0f);
}

class Lights : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    Build(GlobalIncludeSource());
  }
  void TearDown() override {
    delete client;
    client = nullptr;
    delete view;
    view = nullptr;
    delete layer;  // its globals let go of the textures first
    layer = nullptr;
    for (f3dTexture* t : textures) t->Release();
    DeviceLayer::TearDown();
  }
  // A layer over the given globals source, a view with its camera at
  // (1, 2, 3) begun, and a light-set client of the main pass.
  void Build(const std::string& globals) {
    delete client;
    delete view;
    MakeLayer({{"GlobalInclude", globals}});
    ASSERT_NE(layer->GlobalsEffect(), nullptr);
    view = new fFragmentView(layer->DefaultGraph());
    view->camera.position = {1.0f, 2.0f, 3.0f, 1.0f};
    view->camera.dirty = f3dxCamera::kDirtyAll;
    layer->BeginViewSized(view, kWidth, kHeight);
    client = new fFragmentLightSetClient(layer, kFragmentPassMain);
  }
  // A layer over a globals effect of other shapes needs a context of its own:
  // a context's globals keep the shape they were first declared with.
  void Rebuild(const std::string& globals) {
    delete client;
    client = nullptr;
    delete view;
    view = nullptr;
    delete layer;
    layer = nullptr;
    context->Release();
    context = f3dxContext::Create(device, 65536);
    ASSERT_NE(context, nullptr);
    Build(globals);
  }
  f3dTexture* Texture() {
    textures.push_back(device->CreateTexture(kF3dFormatA8R8G8B8, 1, 1, 1, 0));
    return textures.back();
  }
  f3dxEffectParameter* G(uint32_t g) { return layer->Global(g); }
  f3dxEffectParameter* D(uint32_t g) { return layer->DrawGlobal(g); }
  std::vector<float> Element(uint32_t g, uint32_t i, uint32_t n = 4) {
    return Floats(EffectGetParameterElement(G(g), i), n);
  }
  void* ObjectElement(uint32_t g, uint32_t i) { return Object(EffectGetParameterElement(G(g), i)); }
  void Poke(uint32_t g, uint32_t i, float v) {
    const float values[16] = {v, v, v, v};
    EffectSetParameterValue(layer->GlobalsEffect(), EffectGetParameterElement(G(g), i), values);
  }
  fFragmentLightSet& Set() { return client->set; }

  fFragmentView* view = nullptr;
  fFragmentLightSetClient* client = nullptr;
  std::vector<f3dTexture*> textures;
};

TEST_F(Lights, ShadowRasterStatesAreMadeOnceSharedAndReleasedWithTheirRecords) {
  f3dRasterState* state = nullptr;
  uint16_t held = 0;
  {
    fFragmentDirectionalLight light;
    fFragmentSpotLight spot;
    fFragmentShadowBox box;
    state = light.GetCascadeRasterState(device, 1);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(light.GetCascadeRasterState(device, 1), state);
    EXPECT_EQ(spot.GetRasterState(device), state);  // equal descriptions share one state
    EXPECT_EQ(box.GetRasterState(nullptr), nullptr);
    EXPECT_EQ(light.GetCascadeRasterState(device, 4), nullptr);
    EXPECT_EQ(state->Key().modes, 2u);  // solid fill, no culling
    state->AddRef();
    held = state->RefCount();
  }
  EXPECT_EQ(state->RefCount(), held - 2);  // the light's and the spot's references went with them
  state->Release();
}

TEST_F(Lights, ADirectionalShadowCountsOnlyWhileItsNodeDraws) {
  fFragmentDirectionalLight plain, shadowed;
  plain.direction = {1.0f, 0.0f, 0.0f, 0.0f};
  plain.colour = {0.5f, 0.25f, 1.0f, 2.0f};
  shadowed.direction = {0.0f, -1.0f, 0.0f, 0.0f};
  shadowed.castsShadow = 1;
  shadowed.shadowTexture = Texture();
  for (uint32_t c = 0; c < 4; ++c) {
    shadowed.shadowU[c] = {1.0f, 0.0f, 0.0f, float(c)};
    shadowed.shadowV[c] = {0.0f, 1.0f, 0.0f, 0.0f};
    shadowed.shadowDepth[c] = {0.0f, 0.0f, 1.0f, 0.5f};
  }
  shadowed.fadeData = {0.25f, 1.0f, 7.0f, 7.0f};
  shadowed.mapSizes = {2048.0f, 2048.0f, 1.0f / 2048, 1.0f / 2048};
  shadowed.frustumSelect = {0.0f, 0.0f, 0.0f, 1.0f};
  Set().directional[0] = &plain;
  Set().directional[1] = &shadowed;
  Set().directionalCount = 2;
  Poke(kGDirectionalShadowUs, 0, 42.0f);
  // Its node is not drawing: no shadows, the shadow arrays as they were.
  layer->ApplyLightSet(client);
  EXPECT_EQ(Int(G(kGNumDirectionalShadows)), 0);
  EXPECT_EQ(Int(G(kGNumDirectionalLights)), 2);
  EXPECT_EQ(Int(G(kGHasDirectionalLights)), 1);
  ExpectNear(Element(kGDirectionalShadowUs, 0), {42, 42, 42, 42});
  EXPECT_EQ(ObjectElement(kGDirectionalShadowMapTexture, 0), nullptr);
  ExpectNear(Element(kGDirectionalLightDir, 0), {1, 0, 0, 0});
  ExpectNear(Element(kGDirectionalLightSpecular, 0), {1.0f, 0.5f, 2.0f, 0});
  // Shadow-ready: the shadowed light goes first, with camera-relative rows.
  shadowed.shadowReady = 1;
  layer->ApplyLightSet(client);
  EXPECT_EQ(Int(G(kGNumDirectionalShadows)), 1);
  ExpectNear(Element(kGDirectionalLightDir, 0), {0, -1, 0, 0});
  ExpectNear(Element(kGDirectionalLightDir, 1), {1, 0, 0, 0});
  ExpectNear(Element(kGDirectionalLightDiffuse, 1), {0.5f, 0.25f, 1.0f, 0});
  for (uint32_t c = 0; c < 4; ++c) ExpectNear(Element(kGDirectionalShadowUs, c), {1, 0, 0, float(c) + 1.0f});
  ExpectNear(Element(kGDirectionalShadowVs, 2), {0, 1, 0, 2});
  ExpectNear(Element(kGDirectionalShadowDepths, 3), {0, 0, 1, 3.5f});
  ExpectNear(Element(kGDirectionalShadowEndDistances, 0), {15, 50, 150, 350});
  ExpectNear(Element(kGDirectionalShadowFadeData, 0), {0.25f, 1.0f, 0, 0});
  ExpectNear(Element(kGDirectionalShadowMapSizes, 0), {2048.0f, 2048.0f, 1.0f / 2048, 1.0f / 2048});
  ExpectNear(Element(kGDirectionalShadowFrustumSelect, 0), {0, 0, 0, 1});
  EXPECT_EQ(ObjectElement(kGDirectionalShadowMapTexture, 0), shadowed.shadowTexture);
  EXPECT_EQ(ObjectElement(kGDirectionalShadowMapTexture, 1), nullptr);
}

TEST_F(Lights, DirectionalLightsStopAtTheArrayCapacity) {
  std::string source = GlobalIncludeSource();
  source.replace(source.find("gDirectionalLightDir[4]"), 23, "gDirectionalLightDir[2]");
  Rebuild(source);
  EXPECT_EQ(layer->DirectionalLightCapacity(), 2);
  fFragmentDirectionalLight lights[3];
  for (int i = 0; i < 3; ++i) {
    lights[i].direction = {float(i + 1), 0, 0, 0};
    Set().directional[i] = &lights[i];
  }
  Set().directionalCount = 3;
  Poke(kGDirectionalLightDiffuse, 2, 9.0f);
  layer->ApplyLightSet(client);
  EXPECT_EQ(Int(G(kGNumDirectionalLights)), 3);
  ExpectNear(Element(kGDirectionalLightDir, 1), {2, 0, 0, 0});
  EXPECT_EQ(EffectGetParameterElement(G(kGDirectionalLightDir), 2), nullptr);
  ExpectNear(Element(kGDirectionalLightDiffuse, 2), {9, 9, 9, 9});  // the other arrays stop there too
}

TEST_F(Lights, AShadowedSpotGoesFirstWithItsShadow) {
  fFragmentSpotLight first, second;
  first.position = {11.0f, 2.0f, 3.0f, 1.0f};
  first.castsShadow = 1;  // but no shadow texture this frame
  second.position = {1.0f, 5.0f, 3.0f, 1.0f};
  second.direction = {0.0f, 0.0f, 1.0f, 0.0f};
  second.castsShadow = 1;
  second.shadowTexture = Texture();
  second.shadowData = 0.125f;
  second.atlasViewport = {0.25f, -0.25f, 0.25f, 0.25f};
  second.shadowMatrix = {};
  second.shadowMatrix.row[0] = {2.0f, 0.0f, 0.0f, 0.0f};
  second.shadowMatrix.row[1] = {0.0f, 3.0f, 0.0f, 0.0f};
  second.shadowMatrix.row[2] = {0.0f, 0.0f, 4.0f, 1.0f};
  second.shadowMatrix.row[3] = {5.0f, 6.0f, 7.0f, 0.0f};
  Set().spots[0] = &first;
  Set().spots[1] = &second;
  Set().spotCount = 2;
  layer->ApplyLightSet(client);
  EXPECT_EQ(Int(G(kGNumSpotShadows)), 1);
  EXPECT_EQ(Int(G(kGNumSpotLights)), 2);
  ExpectNear(Element(kGSpotLightPos, 0), {0, 3, 0, 1});
  ExpectNear(Element(kGSpotLightDir, 0), {0, 0, 1, 0});
  ExpectNear(Element(kGSpotLightPos, 1), {10, 0, 0, 1});
  ExpectNear(Element(kGSpotShadowViewport, 0), {0.25f, -0.25f, 0.25f, 0.25f});
  ExpectNear(Element(kGSpotShadowData, 0), {0.125f, 0, 0, 0});
  EXPECT_EQ(Object(G(kGSpotShadowMapTexture)), second.shadowTexture);
  // The transform takes camera-relative positions where the matrix takes
  // world positions: row r of the global dotted with (q - p, 1).
  const float q[3] = {4.0f, -2.0f, 6.0f}, p[3] = {1.0f, 2.0f, 3.0f};
  for (uint32_t r = 0; r < 4; ++r) {
    const std::vector<float> row = Element(kGSpotShadowTransform, r);
    float world = (&second.shadowMatrix.row[3].x)[r], relative = row[3];
    for (int k = 0; k < 3; ++k) {
      world += q[k] * (&second.shadowMatrix.row[k].x)[r];
      relative += (q[k] - p[k]) * row[k];
    }
    EXPECT_NEAR(relative, world, 1e-4f) << "row " << r;
  }
}

TEST_F(Lights, SpotAndPointDataFollowConeAndFalloff) {
  struct Case {
    const char* what;
    bool spot;
    float range, radius, outer, inner;
    std::vector<float> data;
  } cases[] = {
      // Equal cones: d is held at 0.0001.
      {"equal cones", true, 1.0f, 0.5f, 1.0f, 1.0f, {-10000.0f, -std::cos(0.5f) * 10000.0f, 1.0f, -1.0f}},
      {"open cone", true, 4.0f, 1.0f, 1.0f, 0.5f,
       {-1.0f / (std::cos(0.25f) - std::cos(0.5f)), -std::cos(0.5f) / (std::cos(0.25f) - std::cos(0.5f)),
        4.0f / 3.0f, -1.0f / 3.0f}},
      {"point", false, 1.0f, 0.5f, 0, 0, {0.0f, 1.0f, 1.0f, -1.0f}},
      // A full radius beyond the range stays finite: L is held below 1.
      {"radius beyond range", false, 1.0f, 2.0f, 0, 0, {0.0f, 1.0f, 9999.0f, -9999.0f}},
  };
  for (const Case& c : cases) {
    fFragmentLightSet& set = Set();
    set = fFragmentLightSet{};
    fFragmentSpotLight spot;
    fFragmentPointLight point;
    spot.range = point.range = c.range;
    spot.fullRadius = point.fullRadius = c.radius;
    spot.outerAngle = c.outer;
    spot.innerAngle = c.inner;
    if (c.spot) {
      set.spots[0] = &spot;
      set.spotCount = 1;
    } else {
      set.points[0] = &point;
      set.pointCount = 1;
    }
    layer->ApplyLightSet(client);
    const std::vector<float> got = Element(kGSpotLightData, 0);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(std::isfinite(got[i])) << c.what;
      EXPECT_NEAR(got[i], c.data[i], 2e-3f * (1.0f + std::fabs(c.data[i]))) << c.what << " " << i;
    }
  }
}

TEST_F(Lights, PointLightsFillTheSpotArrayUpToItsCapacity) {
  std::string source = GlobalIncludeSource();
  for (const char* name : {"gSpotLightPos", "gSpotLightDir", "gSpotLightDiffuse", "gSpotLightSpecular", "gSpotLightData"}) {
    const std::string from = std::string(name) + "[8]";
    source.replace(source.find(from), from.size(), std::string(name) + "[4]");
  }
  Rebuild(source);
  EXPECT_EQ(layer->SpotLightCapacity(), 4);
  fFragmentSpotLight spots[3];
  fFragmentPointLight points[3];
  for (int i = 0; i < 3; ++i) {
    spots[i].position = {float(10 + i), 2.0f, 3.0f, 1.0f};
    points[i].position = {float(20 + i), 2.0f, 3.0f, 1.0f};
    points[i].colour = {0.5f, 0.5f, 0.5f, 2.0f};
    Set().spots[i] = &spots[i];
    Set().points[i] = &points[i];
  }
  Set().spotCount = Set().pointCount = 3;
  layer->ApplyLightSet(client);
  EXPECT_EQ(Int(G(kGNumSpotLights)), 6);
  EXPECT_EQ(Int(G(kGHasSpotLights)), 1);
  for (int i = 0; i < 3; ++i) ExpectNear(Element(kGSpotLightPos, i), {float(9 + i), 0, 0, 1});
  ExpectNear(Element(kGSpotLightPos, 3), {19, 0, 0, 1});
  ExpectNear(Element(kGSpotLightData, 3), {0, 1, 1, -1});
  ExpectNear(Element(kGSpotLightSpecular, 3), {1, 1, 1, 0});
  EXPECT_EQ(EffectGetParameterElement(G(kGSpotLightPos), 4), nullptr);
}

TEST_F(Lights, ElementsPastTheLightsAreEmpty) {
  fFragmentPointLight point;
  Set().points[0] = &point;
  Set().pointCount = 1;
  Poke(kGSpotLightData, 7, 5.0f);
  Poke(kGSpotLightPos, 1, 5.0f);
  layer->ApplyLightSet(client);
  ExpectNear(Element(kGSpotLightPos, 0), {-1, -2, -3, 1});
  ExpectNear(Element(kGSpotLightPos, 1), {0, 0, 0, 0});
  ExpectNear(Element(kGSpotLightData, 7), {0, 1, 0, 1});
  ExpectNear(Element(kGSpotLightDiffuse, 7), {0, 0, 0, 0});
}

class SetHook final : public fFragmentLightSetHook {
 public:
  void Applied(fFragmentRenderLayer* layer) override { seen.push_back(layer); }
  std::vector<fFragmentRenderLayer*> seen;
};

TEST_F(Lights, AmbientEnvironmentBoxFogAndHook) {
  const Vec4 ambient = {0.1f, 0.2f, 0.3f, 9.0f};
  fFragmentShadowBox box;
  box.depthRange = 50.0f;
  box.opacity = 0.25f;
  box.mapSize = {256.0f, 256.0f, 1.0f / 256, 1.0f / 256};
  box.shadowTexture = Texture();
  box.shadowMatrix.row[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  box.shadowMatrix.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  box.shadowMatrix.row[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  box.shadowMatrix.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
  fFragmentGroundFog ground = {{0.5f, 0.6f, 0.7f, 0.0f}, 12.0f, 3.0f, 4.0f};
  fFragmentDistanceFog distance = {{0.1f, 0.1f, 0.2f, 0.0f}, {100.0f, 200.0f, 0.5f}, 1};
  SetHook hook;
  f3dTexture* environment = Texture();
  client->SetEnvironment(environment);
  Set().ambient = &ambient;
  Set().box = &box;
  Set().groundFog = &ground;
  Set().distanceFog = &distance;
  Set().hook = &hook;
  layer->ApplyLightSet(client);
  ExpectNear(Floats(G(kGAmbientColour), 3), {0.1f, 0.2f, 0.3f});
  EXPECT_EQ(Object(G(kGEnvmapTexture)), environment);
  EXPECT_EQ(Int(G(kGShadowBoxEnabled)), 1);
  ExpectNear(Floats(G(kGShadowBoxData), 4), {1.0f / 4.5f, -10.0f, 0.75f, 0.0f});
  ExpectNear(Floats(G(kGShadowBoxMapSize), 4), {256.0f, 256.0f, 1.0f / 256, 1.0f / 256});
  EXPECT_EQ(Object(G(kGShadowBoxMapTexture)), box.shadowTexture);
  // Transposed: the camera position's translation ends each row.
  ExpectNear(Element(kGShadowBoxTransform, 0), {1, 0, 0, 1});
  ExpectNear(Element(kGShadowBoxTransform, 2), {0, 0, 1, 3});
  ExpectNear(Floats(G(kGGroundFogColour), 3), {0.5f, 0.6f, 0.7f});
  ExpectNear(Floats(G(kGGroundFogData0), 3), {10.0f, 3.0f, 4.0f});
  EXPECT_EQ(Int(G(kGFogEnabled)), 1);
  ExpectNear(Floats(G(kGDistanceFogData0), 3), {100.0f, 200.0f, 0.5f});
  ASSERT_EQ(hook.seen.size(), 1u);
  EXPECT_EQ(hook.seen[0], layer);
  // A set without them: box off, ground fog cleared, distance fog off,
  // the default environment back.
  fFragmentLightSetClient other(layer, kFragmentPassMain);
  layer->ApplyLightSet(&other);
  EXPECT_EQ(Int(G(kGShadowBoxEnabled)), 0);
  ExpectNear(Floats(G(kGGroundFogData0), 3), {0, 0, 0});
  EXPECT_EQ(Int(G(kGFogEnabled)), 0);
  EXPECT_EQ(Object(G(kGEnvmapTexture)), layer->DefaultEnvironment());
  ExpectNear(Floats(G(kGAmbientColour), 3), {0, 0, 0});
  EXPECT_EQ(hook.seen.size(), 1u);
}

TEST_F(Lights, NoSetClearsTheLightsAndLeavesTheDistanceFog) {
  fFragmentDirectionalLight sun;
  fFragmentSpotLight spot;
  fFragmentDistanceFog distance = {{0.1f, 0.1f, 0.2f, 0.0f}, {100.0f, 200.0f, 0.5f}, 1};
  const Vec4 ambient = {0.1f, 0.2f, 0.3f, 0.0f};
  Set().directional[0] = &sun;
  Set().directionalCount = 1;
  Set().spots[0] = &spot;
  Set().spotCount = 1;
  Set().distanceFog = &distance;
  Set().ambient = &ambient;
  layer->ApplyLightSet(client);
  ASSERT_EQ(Int(G(kGNumSpotLights)), 1);
  for (fFragmentPassClient* none : {static_cast<fFragmentPassClient*>(nullptr),
                                    static_cast<fFragmentPassClient*>(new fFragmentPassClient(layer, 0))}) {
    layer->ApplyLightSet(none);
    EXPECT_EQ(Int(G(kGNumDirectionalLights)), 0);
    EXPECT_EQ(Int(G(kGHasDirectionalLights)), 0);
    EXPECT_EQ(Int(G(kGNumSpotLights)), 0);
    EXPECT_EQ(Int(G(kGHasSpotLights)), 0);
    EXPECT_EQ(Int(G(kGNumSpotShadows)), 0);
    ExpectNear(Floats(G(kGAmbientColour), 3), {0, 0, 0});
    EXPECT_EQ(Int(G(kGFogEnabled)), 1);
    ExpectNear(Element(kGSpotLightPos, 0), {-1, -2, -3, 1});  // arrays left as they were
    if (none) none->Release();
  }
}

TEST_F(Lights, AmbientMapAndLightIndexTextures) {
  ASSERT_TRUE(layer->LightMappingUsed());
  f3dTexture* map = Texture();
  fFragmentAmbientMap ambientMap = {{2.0f, 3.0f, 0.5f, 0.25f}, map};
  f3dTextureBinding* binding = device->GetTextureBinding(Texture(), layer->DefaultSampler());
  fFragmentLightIndexHolder holder = {binding};
  Set().ambientMap = &ambientMap;
  Set().lightIndex = &holder;
  Set().lightIndexRow = 5;
  layer->ApplyLightSetTextures(client);
  ExpectNear(Floats(D(kGLightMappingAutoUVScaleOffset), 4), {2.0f, 3.0f, 0.5f, 0.25f});
  EXPECT_EQ(Object(D(kGAmbientMapTexture)), map);
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), binding);
  ExpectNear(Floats(D(kGLidlSetOffset), 1), {5.5f / 33.0f});
  // Without them: the whole white map, the current light-index texture, the row kept.
  fFragmentLightSetClient bare(layer, kFragmentPassMain);
  layer->ApplyLightSetTextures(&bare);
  ExpectNear(Floats(D(kGLightMappingAutoUVScaleOffset), 4), {1, 1, 0, 0});
  EXPECT_EQ(Object(D(kGAmbientMapTexture)), layer->WhiteTexture());
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), layer->CurrentLightIndexTexture());
  ExpectNear(Floats(D(kGLidlSetOffset), 1), {5.5f / 33.0f});
  // No set at all: white map and the current light-index texture.
  layer->ApplyLightSetTextures(client);
  layer->ApplyLightSetTextures(nullptr);
  EXPECT_EQ(Object(D(kGAmbientMapTexture)), layer->WhiteTexture());
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), layer->CurrentLightIndexTexture());
  device->ReleaseTextureBinding(binding);
}

// ---- the draw loop ----

const char kPlainEffect[] = R"(float4 c_colour = 1 0 0 1
technique main
  alpharef 1
end
)";

class CountingObject final : public fFragmentObject {
 public:
  using fFragmentObject::fFragmentObject;
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override {}
};

TEST_F(Lights, TheDrawLoopAppliesASetWhenTheClientChanges) {
  delete client;
  delete view;
  client = nullptr;
  view = nullptr;
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"plain", kPlainEffect}});
  fNameTable* names = SharedNameTable();
  const fName name = names->Intern("plain", names->Hash("plain"), false);
  f3dxEffect* effect = layer->FindEffect(name);
  names->Release(name);
  ASSERT_NE(effect, nullptr);
  fFragmentGeometryStage stage(layer, device);
  view = new fFragmentView(layer->DefaultGraph());
  fFragmentPass* pass = layer->Pass(kFragmentPassMain);
  auto* instance = new fFragmentMaterialInstance(layer);
  auto* binding = new fFragmentPassBinding(pass->Bucket(kBucketOpaque));
  binding->SetEffect(effect);
  binding->SetEffectPassCount(1);
  instance->SetBinding(kFragmentPassMain, binding);
  auto* first = new fFragmentLightSetClient(layer, kFragmentPassMain);
  auto* second = new fFragmentLightSetClient(layer, kFragmentPassMain);
  SetHook hook;
  first->set.hook = second->set.hook = &hook;
  first->set.lightIndexRow = 1;
  second->set.lightIndexRow = 2;
  CountingObject a(&stage), b(&stage), c(&stage);
  a.SetPassClient(kFragmentPassMain, first);
  b.SetPassClient(kFragmentPassMain, first);
  c.SetPassClient(kFragmentPassMain, second);
  for (CountingObject* o : {&a, &b, &c}) o->SetMaterialInstance(instance);
  instance->Release();
  fFragmentGeometryRecord records[3] = {};
  fFragmentObject* objects[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    records[i].object = objects[i];
    records[i].bucketOrder = 3;
    records[i].next = i < 2 ? &records[i + 1] : nullptr;
  }
  layer->BeginPassDraw(view, pass);
  EXPECT_EQ(layer->DrawItemRun(&records[0]), nullptr);
  layer->EndPassDraw();
  EXPECT_EQ(hook.seen.size(), 2u);  // once for a and b, once for c
  ExpectNear(Floats(D(kGLidlSetOffset), 1), {2.5f / 33.0f});
  // The run started from identity worlds.
  EXPECT_EQ(std::vector<float>(device->m_vsFloat[17], device->m_vsFloat[17] + 4), (std::vector<float>{1, 0, 0, 0}));
  first->Release();
  second->Release();
}

}  // namespace
