// The draw context on the software device: archive effects by name, the
// globals effect and its handles, scene constants at BeginView, the setters,
// default textures, per-pass technique lookup and the Geometry stage's draw
// loop.
#include "core/fFragment/fFragmentDrawContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

// A material effect whose first pass has variants for keys 1 and 2 and whose
// second pass only for key 1: key 3 fails the first pass, key 2 the second.
const char kPassEffect[] = R"(int c_key = 1
technique first
  variant c_key
  case 1
  alpharef 1
  case 2
  alpharef 2
end
technique second
  variant c_key
  case 1
  alpharef 3
end
)";

const char kSmallEffect[] = R"(float4 c_colour = 1 0 0 1
technique main
  alpharef 4
end
)";

class DrawContext : public DeviceLayer {
 protected:
  void SetUp() override {
    DeviceLayer::SetUp();
    MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
    ASSERT_NE(layer->GlobalsEffect(), nullptr);
  }
  f3dxEffectParameter* G(uint32_t global) { return layer->Global(global); }
  f3dxEffectParameter* D(uint32_t global) { return layer->DrawGlobal(global); }
};

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-5f) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// A camera at (1, 2, 3) turned about y, near 0.5, far 1000.
void AimCamera(f3dxCamera& camera, float angle) {
  Matrix33 basis;
  basis.R = {std::cos(angle), 0.0f, -std::sin(angle), 0.0f};
  basis.U = {0.0f, 1.0f, 0.0f, 0.0f};
  basis.F = {std::sin(angle), 0.0f, std::cos(angle), 0.0f};
  camera.SetBasisFromForwardUp(basis);
  camera.position = {1.0f, 2.0f, 3.0f, 1.0f};
  camera.nearDistance = 0.5f;
  camera.farDistance = 1000.0f;
  camera.aspect = 2.0f;
  camera.dirty = f3dxCamera::kDirtyAll;
  camera.UpdateViewProjection();
  camera.UpdateView();
}

TEST_F(DrawContext, ConstructionResolvesEveryGlobalAndWritesTheDefaults) {
  for (uint32_t g = 0; g < kSceneGlobalCount; ++g) EXPECT_NE(G(g), nullptr) << fSceneGlobalName(g);
  for (uint32_t g = 0; g < kDrawGlobalCount; ++g) EXPECT_NE(D(g), nullptr) << fDrawGlobalName(g);
  EXPECT_EQ(layer->DirectionalLightCapacity(), 4);
  EXPECT_EQ(layer->SpotLightCapacity(), 8);
  EXPECT_TRUE(layer->GroundFogAvailable());
  EXPECT_TRUE(layer->DistanceFogAvailable());
  EXPECT_TRUE(layer->LightMappingUsed());
  EXPECT_EQ(layer->UseGammaWrites(), 0);
  ExpectNear(Floats(G(kGShadowBiasParams), 2), {0.01f, 0.01f});
  ExpectNear(Floats(G(kGEnvmapParams), 3), {0.0f, 1.0f, 3.0f});
  ExpectNear(Floats(G(kGPixelScale), 2), {1.0f, 1.0f});
  ExpectNear(Floats(D(kGLidlSetOffset), 1), {0.5f / 33.0f});
  ExpectNear(Floats(D(kGLightMappingExteriorAOParams), 4), {1.0f, 0.0f, 1.0f, 1.0f});
  // Default textures: the cube, the white deferred shadow, black light-index textures.
  EXPECT_EQ(Object(G(kGEnvmapTexture)), layer->DefaultEnvironment());
  EXPECT_EQ(Object(G(kGDeferredShadowTexture)), layer->WhiteTexture());
  EXPECT_EQ(Object(D(kGLidlLightPosTexture)), layer->BlackBinding());
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), layer->BlackBinding());
  EXPECT_EQ(Object(D(kGAmbientMapTexture)), layer->WhiteTexture());
  EXPECT_EQ(layer->CurrentLightIndexTexture(), layer->BlackBinding());
  EXPECT_EQ(layer->DefaultEnvironment()->Faces(), 6u);
}


TEST_F(DrawContext, BeginViewWritesTheCameraGlobals) {
  fFragmentView view(layer->DefaultGraph());
  AimCamera(view.camera, 0.5f);
  layer->BeginViewSized(&view, 320, 200);
  const f3dxCamera& c = view.camera;
  ExpectNear(Floats(G(kGCameraDistance), 3), Floats(G(kGCameraForward), 3), 0.0f);
  ExpectNear(Floats(G(kGCameraForward), 3), {c.forward.x, c.forward.y, c.forward.z});
  ExpectNear(Floats(G(kGCameraRight), 3), {c.right.x, c.right.y, c.right.z});
  ExpectNear(Floats(G(kGCameraPos), 3), {1.0f, 2.0f, 3.0f});
  ExpectNear(Floats(G(kGCameraClipData), 4), {1.0f / 999.5f, 0.5f, -999.5f / 500.0f, 2.0f});
  ExpectNear(Floats(G(kGScreenSize), 4), {320.0f, 200.0f, 1.0f / 320.0f, 1.0f / 200.0f});
  // World to clip: the transposed view-projection; lighting to clip: the same
  // for camera-relative positions, so it takes (p - camera) to the same place.
  const std::vector<float> world = Floats(G(kGWorldToClipMatrix), 16);
  const std::vector<float> lighting = Floats(G(kGLightingToClipMatrix), 16);
  const float* vp = &c.viewProjection.row[0].x;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(world[4 * r + k], vp[4 * k + r]);
  const float p[4] = {7.0f, -3.0f, 11.0f, 1.0f}, rel[4] = {6.0f, -5.0f, 8.0f, 1.0f};
  for (int r = 0; r < 4; ++r) {
    float a = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
      a += world[4 * r + k] * p[k];
      b += lighting[4 * r + k] * rel[k];
    }
    EXPECT_NEAR(a, b, 1e-3f * (1.0f + std::fabs(a))) << "row " << r;
  }
  EXPECT_FLOAT_EQ(layer->CameraOffset()[2].w, -3.0f);
}

TEST_F(DrawContext, AStillCameraThatTurnedGivesTheRotationOnlyMotionCorrection) {
  fFragmentView view(layer->DefaultGraph());
  AimCamera(view.camera, 0.25f);
  layer->RunFrame();  // keeps this view matrix and position as the previous frame's
  AimCamera(view.camera, 0.75f);
  layer->BeginViewSized(&view, 8, 8);
  // P x inverse(V) with rotation-only matrices is P x transpose(V); the global is its transpose.
  const Matrix44& P = view.previousView;
  const Matrix44& V = view.camera.view;
  auto X = [&](int r, int c) {
    float v = 0.0f;
    for (int k = 0; k < 3; ++k) v += (&P.row[r].x)[k] * (&V.row[c].x)[k];
    return v;
  };
  const std::vector<float> got = Floats(G(kGViewMotionCorrectionLS), 16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const float want = r < 3 && c < 3 ? X(r, c) : r == 3 && c == 3 ? 1.0f : 0.0f;
      EXPECT_NEAR(got[4 * c + r], want, 1e-5f) << r << "," << c;
    }
  EXPECT_GT(std::fabs(X(0, 2)), 0.1f);  // the turn shows
  // A camera that moved by d = (1, 0, 2) gets d x (P x transpose(V)) as its translation row.
  view.camera.position = {2.0f, 2.0f, 5.0f, 1.0f};
  view.camera.dirty = f3dxCamera::kDirtyAll;
  layer->BeginViewSized(&view, 8, 8);
  const std::vector<float> moved = Floats(G(kGViewMotionCorrectionLS), 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(moved[4 * c + 3], 1.0f * X(0, c) + 2.0f * X(2, c), 1e-5f) << c;
  EXPECT_NEAR(moved[15], 1.0f, 1e-6f);
}

TEST_F(DrawContext, SettersWriteTheirGlobals) {
  layer->SetColourParameter(2.0f, -1.0f, 0.25f, 9.0f);
  ExpectNear(Floats(G(kGShadowTint), 4), {0.0f, -1.0f, -0.75f, 1.0f});
  layer->SetLidlSetOffset(32);
  ExpectNear(Floats(D(kGLidlSetOffset), 1), {32.5f / 33.0f});
  layer->SetEnvmapParams(5.0f, 6.0f, 7.0f);
  ExpectNear(Floats(G(kGEnvmapParams), 3), {5.0f, 7.0f, 6.0f});
  layer->SetPixelScale(4.0f);
  ExpectNear(Floats(G(kGPixelScale), 2), {4.0f, 0.25f});
  layer->SetShadowBiasParams(0.5f, 0.25f);
  ExpectNear(Floats(G(kGShadowBiasParams), 2), {0.5f, 0.25f});
  layer->SetHardSkinningEnabled(0x101);
  EXPECT_EQ(Int(G(kGEnableHardSkinning)), 1);
  EXPECT_EQ(layer->HardSkinningValue(), 0x101u);
  layer->SetInstancingMode(3);
  EXPECT_EQ(Int(G(kGInstancingMode)), 3);
  layer->SetDeferredShadowTexture(layer->BlackTexture());
  EXPECT_EQ(Object(G(kGDeferredShadowTexture)), layer->BlackTexture());
  layer->SetDeferredShadowTexture(nullptr);
  EXPECT_EQ(Object(G(kGDeferredShadowTexture)), layer->WhiteTexture());
}

TEST_F(DrawContext, TheFrameEndPutsTheDefaultTexturesBack) {
  layer->SetDeferredShadowTexture(layer->BlackTexture());
  layer->SetLightIndexTexture(layer->WhiteBinding(), true);
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), layer->WhiteBinding());
  const uint32_t whiteCount = layer->WhiteBinding()->RefCount();
  layer->RunFrame();
  EXPECT_EQ(Object(G(kGDeferredShadowTexture)), layer->WhiteTexture());
  EXPECT_EQ(Object(D(kGLidlLightIndexTexture)), layer->BlackBinding());
  EXPECT_EQ(layer->CurrentLightIndexTexture(), layer->BlackBinding());
  EXPECT_EQ(layer->WhiteBinding()->RefCount(), whiteCount - 2);  // neither the context nor the slot holds it
}

TEST_F(DrawContext, MaxBonesPerBatchFollowsTheViewAtTheNextBeginView) {
  fFragmentView plain(layer->DefaultGraph()), velocity(layer->DefaultGraph());
  AimCamera(plain.camera, 0.0f);
  AimCamera(velocity.camera, 0.0f);
  EXPECT_EQ(layer->GetMaxBonesPerBatch(), 17u);
  velocity.AddKindFlags(4);
  EXPECT_EQ(layer->GetMaxBonesPerBatch(), 17u);  // not before its BeginView
  layer->BeginViewSized(&velocity, 8, 8);
  EXPECT_EQ(layer->GetMaxBonesPerBatch(), 8u);
  EXPECT_TRUE(layer->PreviousFrameBones());
  layer->BeginViewSized(&plain, 8, 8);
  EXPECT_EQ(layer->GetMaxBonesPerBatch(), 17u);
}

TEST_F(DrawContext, AnArchiveWithoutSomeGlobalsReportsTheWrittenOnesOnceAndSkipsWrites) {
  ReportCapture reports;
  MakeLayer({{"GlobalInclude", GlobalIncludeSource({"gEnvmapParams", "gShadowTint", "gCameraPos", "gGroundFogColour",
                                                     "gSpotLightPos"})}});
  ASSERT_NE(layer->GlobalsEffect(), nullptr);
  ASSERT_EQ(reports.texts.size(), 1u);
  const std::string& text = reports.texts[0];
  EXPECT_NE(text.find("gShadowTint"), std::string::npos) << text;
  EXPECT_NE(text.find("gCameraPos"), std::string::npos) << text;
  EXPECT_NE(text.find("gSpotLightPos"), std::string::npos) << text;
  // Globals the context may do without are not reported.
  EXPECT_EQ(text.find("gEnvmapParams"), std::string::npos) << text;
  EXPECT_EQ(text.find("gGroundFogColour"), std::string::npos) << text;
  EXPECT_EQ(G(kGEnvmapParams), nullptr);
  EXPECT_FALSE(layer->GroundFogAvailable());
  EXPECT_TRUE(layer->DistanceFogAvailable());
  EXPECT_EQ(layer->SpotLightCapacity(), 0);
  // Writes to missing globals are skipped; the others still land.
  fFragmentView view(layer->DefaultGraph());
  AimCamera(view.camera, 0.0f);
  layer->SetEnvmapParams(1.0f, 2.0f, 3.0f);
  layer->SetColourParameter(0.5f, 0.5f, 0.5f, 0.0f);
  layer->BeginViewSized(&view, 4, 2);
  ExpectNear(Floats(G(kGScreenSize), 2), {4.0f, 2.0f});
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST_F(DrawContext, AnArchiveThatCannotBeReadLeavesAContextWithoutGlobals) {
  ReportCapture reports;
  delete layer;
  layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", "C:\\no\\such\\Effects.arc", 0, 4, 0);
  EXPECT_EQ(layer->GlobalsEffect(), nullptr);
  EXPECT_EQ(layer->EffectCount(), 0u);
  EXPECT_FALSE(reports.texts.empty());
  fFragmentView view(layer->DefaultGraph());
  layer->BeginViewSized(&view, 4, 4);  // writes nothing, breaks nothing
  layer->SetColourParameter(1, 1, 1, 1);
  layer->RunFrame();
}

class TechniqueLookup : public DrawContext {
 protected:
  fName Intern(const char* text) {
    fNameTable* names = SharedNameTable();
    const fName id = names->Intern(text, names->Hash(text), false);
    held.push_back(id);
    return id;
  }
  void TearDown() override {
    for (fName id : held) SharedNameTable()->Release(id);
    DrawContext::TearDown();
  }
  std::vector<fName> held;
};

TEST_F(TechniqueLookup, AliasesAreTriedInOrderAndAMemberWithoutAnEffectIsMissing) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()},
             {"water", kSmallEffect},
             {"waterHPTP", kSmallEffect},
             {"stoneHPT", ""},
             {"stone", kSmallEffect}});
  EXPECT_EQ(layer->EffectCount(), 5u);
  // The high-precision main pass looks for "HPT", then "HPTP", ...
  fFragmentPass* pass = layer->Pass(kFragmentPassMainHighPrecision);
  ASSERT_NE(pass, nullptr);
  ASSERT_GE(pass->AliasCount(), 2u);
  ASSERT_EQ(std::string(pass->Alias(0).CStr()), "HPT");
  bool missing = true;
  // "waterHPT" is no member, "waterHPTP" is.
  f3dxEffect* water = layer->FindPassTechnique(kFragmentPassMainHighPrecision, Intern("water"), &missing);
  EXPECT_FALSE(missing);
  EXPECT_EQ(water, layer->FindEffect(Intern("waterHPTP")));
  EXPECT_NE(water, nullptr);
  // "stoneHPT" is a member without an effect: missing, even though "stone" exists.
  EXPECT_EQ(layer->FindPassTechnique(kFragmentPassMainHighPrecision, Intern("stone"), &missing), nullptr);
  EXPECT_TRUE(missing);
  // No alias matches: none, not missing.
  EXPECT_EQ(layer->FindPassTechnique(kFragmentPassMainHighPrecision, Intern("glass"), &missing), nullptr);
  EXPECT_FALSE(missing);
  // The plain main pass's empty alias is the name itself.
  EXPECT_EQ(layer->FindPassTechnique(kFragmentPassMain, Intern("water"), &missing), layer->FindEffect(Intern("water")));
  // A pass without aliases finds nothing.
  const int32_t bare = layer->AddPass(4, nullptr, 0);
  ASSERT_GE(bare, 0);
  missing = true;
  EXPECT_EQ(layer->FindPassTechnique(uint32_t(bare), Intern("water"), &missing), nullptr);
  EXPECT_FALSE(missing);
}

TEST_F(TechniqueLookup, MembersAreInternedAndTheGlobalsEffectIsNot) {
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"a", kSmallEffect}, {"b", ""}});
  f3dxEffect* a = layer->FindEffect(Intern("a"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Interned());
  EXPECT_TRUE(layer->HasEffect(Intern("b")));
  EXPECT_EQ(layer->FindEffect(Intern("b")), nullptr);
  EXPECT_FALSE(layer->GlobalsEffect()->Interned());
  EXPECT_EQ(layer->GlobalsEffect(), layer->FindEffect(Intern("GlobalInclude")));
}

// An object that logs its draw hooks as "<id><S|D|F>".
class LoggingObject final : public fFragmentObject {
 public:
  LoggingObject(fFragmentStage* stage, char id, std::string& log) : fFragmentObject(stage), m_id(id), m_log(log) {}
  void Setup(f3dDevice*) override { m_log += std::string(1, m_id) + "S "; }
  void Draw(f3dDevice*) override { m_log += std::string(1, m_id) + "D "; }
  void Finish(f3dDevice*) override { m_log += std::string(1, m_id) + "F "; }

 private:
  char m_id;
  std::string& m_log;
};

TEST_F(TechniqueLookup, DrawItemRunSkipsItemsAndPassesThatFailToApply) {
  auto source = [](int key) {
    std::string text = kPassEffect;
    text[text.find("= 1") + 2] = char('0' + key);
    return text;
  };
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"key1", source(1)}, {"key2", source(2)}, {"key3", source(3)}});
  fFragmentGeometryStage stage(layer, device);
  fFragmentView view(layer->DefaultGraph());
  fFragmentPass* pass = layer->Pass(kFragmentPassMain);
  fFragmentBucket* bucket = pass->Bucket(kBucketOpaque);
  // One instance per key, each with a two-pass binding over its effect.
  fFragmentMaterialInstance* instances[3];
  for (int k = 0; k < 3; ++k) {
    instances[k] = new fFragmentMaterialInstance(layer);
    auto* binding = new fFragmentPassBinding(bucket);
    f3dxEffect* effect = layer->FindEffect(Intern(("key" + std::to_string(k + 1)).c_str()));
    ASSERT_NE(effect, nullptr);
    binding->SetEffect(effect);
    binding->SetEffectPassCount(2);
    instances[k]->SetBinding(kFragmentPassMain, binding);
  }
  std::string log;
  LoggingObject a(&stage, 'a', log), b(&stage, 'b', log), c(&stage, 'c', log), d(&stage, 'd', log), e(&stage, 'e', log);
  a.SetMaterialInstance(instances[0]);
  b.SetMaterialInstance(instances[2]);  // first pass fails
  c.SetMaterialInstance(instances[1]);  // second pass fails
  d.SetMaterialInstance(instances[1]);  // same binding as c
  e.SetMaterialInstance(instances[0]);  // another sort group
  for (fFragmentMaterialInstance* i : instances) i->Release();
  fFragmentGeometryRecord records[5] = {};
  fFragmentObject* objects[5] = {&a, &b, &c, &d, &e};
  for (int i = 0; i < 5; ++i) {
    records[i].object = objects[i];
    records[i].bucketOrder = i < 4 ? 3 : 4;
    records[i].next = i < 4 ? &records[i + 1] : nullptr;
  }
  layer->BeginPassDraw(&view, pass);
  fFragmentGeometryRecord* after = layer->DrawItemRun(&records[0]);
  EXPECT_EQ(after, &records[4]);
  EXPECT_EQ(log, "aS aD aD aF cS cD cF dS dD dF ");
  EXPECT_EQ(layer->CurrentBinding(), instances[1]->Binding(kFragmentPassMain));
  log.clear();
  EXPECT_EQ(layer->DrawItemRun(after), nullptr);
  EXPECT_EQ(log, "eS eD eD eF ");
  layer->EndPassDraw();
}

}  // namespace
