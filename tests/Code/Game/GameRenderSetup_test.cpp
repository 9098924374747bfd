// The game's render set-up: the graph it builds at full and reduced render
// scale, the fallback materials and globals it sets, the per-frame feeds of
// depth of field, fog and bloom, and one empty-scene frame through the whole
// graph on the software device, the final node's block before the GUI.
#include "Code/Game/GameRenderSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/SpriteEffect.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Winbox/Audio.h"
#include "Code/world/ObjectManager.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentCopyNode.h"
#include "core/fFragment/fFragmentDOF2.h"
#include "core/fFragment/fFragmentGlare.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentLightScatter.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResType.h"
#include "core/runtime/fFreeCamera.h"
#include "platform/d3d9/d3d9Test.h"
#include "res/frFont/fFontDrawShape.h"
#include "res/frLandscape/fFragmentLandscapeStage.h"
#include "res/frmodel/frModelRenderer.h"
#include "tests/Code/Game/render_work_dir.h"

namespace {

class RenderApp : public QuendrickApp {
 public:
  explicit RenderApp(float renderScale = 1.0f) {
    Audio_TestReset();  // the audio layer starts once a process; each application afresh
    m_renderScale = renderScale;
  }
};

void Collect(const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

// An application started in its folder, stopped at the end of the test.
class RenderSetup : public ::testing::Test {
 protected:
  void Start(int width, int height, float scale = 1.0f, bool spriteEffect = false) {
    RenderWorkOptions options;
    if (spriteEffect) options.looseEffects = {"Code/Game/qk2_sprite.fx"};
    dir = std::make_unique<RenderWorkDir>(width, height, options);
    ASSERT_EQ(dir->Error(), "");
    app = std::make_unique<RenderApp>(scale);
    app->Initialise();
    ASSERT_TRUE(app->Started());
    ASSERT_NE(app->RenderObjects().layer, nullptr);
  }
  void TearDown() override {
    SetGameStepSink(nullptr, nullptr);
    if (app) app->Shutdown();
    app.reset();
    dir.reset();
  }
  const GameRenderObjects& R() const { return app->RenderObjects(); }
  // One frame with its steps collected; the back buffer is first cleared to
  // the colour when one is given, and read back before the scene ends.
  void RenderFrame(std::vector<std::string>* steps, uint32_t clearColour, std::vector<uint8_t>& rgba, UINT& width,
                   UINT& height) {
    SetGameStepSink(Collect, steps);
    ASSERT_TRUE(app->BeginScene());
    if (clearColour) app->Device()->Clear(0x0F, clearColour, 1.0f, 0);
    app->Render();
    ASSERT_TRUE(d3d9ReadSurfaceRGBA(app->BackBufferSurface()->Surface(), rgba, width, height));
    app->EndScene();
    SetGameStepSink(nullptr, nullptr);
  }
  float GlobalFloat(const char* name) const {
    f3dxEffect* globals = R().layer->GlobalsEffect();
    const uint8_t* data = globals ? EffectParameterData(globals, EffectFindParameter(globals, nullptr, name, true))
                                  : nullptr;
    float v = -1.0f;
    if (data) std::memcpy(&v, data, 4);
    return v;
  }
  int32_t GlobalInt(const char* name) const {
    float f = GlobalFloat(name);
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
  }

  std::unique_ptr<RenderWorkDir> dir;
  std::unique_ptr<RenderApp> app;
};

fFragmentNode* Source(const fFragmentNode* node, uint32_t input) {
  return node && input < node->InputCount() ? node->Input(input).source : nullptr;
}

TEST_F(RenderSetup, FullScaleGraphFollowsTheTable) {
  Start(320, 256);
  fFragmentRenderLayer* layer = R().layer;

  // The shadow pass after the five standard ones.
  ASSERT_EQ(layer->PassCount(), 6u);
  fFragmentPass* shadow = layer->Pass(5);
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->BucketCapacity(), 22u);
  EXPECT_EQ(shadow->Kind(), 0u);
  ASSERT_GE(shadow->AliasCount(), 1u);
  EXPECT_STREQ(shadow->Alias(0).CStr(), "_QKWriteShadow");
  // The fog aliases in front of the main passes' own.
  EXPECT_STREQ(layer->Pass(0)->Alias(0).CStr(), "Fog");
  EXPECT_STREQ(layer->Pass(1)->Alias(0).CStr(), "HPTFog");

  // The four stages in slot order, filling the layer's table.
  const fFragmentStage* stages[4] = {R().sceneStage1, R().landscapeStage, R().modelStage, R().sceneStage2};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(stages[i], nullptr);
    EXPECT_EQ(layer->Stage(i), stages[i]);
  }
  EXPECT_EQ(layer->StageCapacity(), 4u);
  // The model stage keeps data for the view and every pass.
  ASSERT_NE(R().modelStage, nullptr);
  EXPECT_NE(R().modelStage->ViewData(R().view), nullptr);
  for (uint32_t p = 0; p < layer->PassCount(); ++p) EXPECT_NE(layer->Pass(p)->StageTable()[2], nullptr) << p;

  // The scene nodes' buckets and clears.
  struct Case {
    const char* name;
    fFragmentRenderNode* node;
    uint32_t first, count, flags, packed;
  } cases[] = {
      {"main", R().mainNode, 0, 14, 0x3F, 0x00000000u},
      {"scene texture", R().sceneTextureNode, 14, 5, 0, 0xFF323232u},
      {"glare", R().glareNode, 19, 1, 0, 0xFF323232u},
      {"late", R().lateNode, 20, 2, 0, 0xFF323232u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(c.node->View(), R().view);
    EXPECT_EQ(c.node->Pass(), layer->Pass(0));
    EXPECT_EQ(c.node->firstBucket, c.first);
    EXPECT_EQ(c.node->bucketCount, c.count);
    EXPECT_EQ(c.node->clearFlags, c.flags);
    EXPECT_EQ(c.node->clearPacked, c.packed);
    EXPECT_EQ(c.node->clearFloat, 0);
    EXPECT_EQ(c.node->clearDepth, 1.0f);
    EXPECT_EQ(c.node->clearStencil, 0);
    EXPECT_EQ(c.node->RequestedWidth(), 320u);
    EXPECT_EQ(c.node->RequestedHeight(), 256u);
  }

  // The chain, with no copy node.
  EXPECT_EQ(R().copyNode, nullptr);
  EXPECT_EQ(Source(R().sceneTextureNode, 1), R().mainNode);
  EXPECT_EQ(Source(R().sceneTextureNode, 0), R().mainNode);
  EXPECT_EQ(Source(R().cameraNode, 2), R().sceneTextureNode);
  EXPECT_EQ(Source(R().cameraNode, 3), R().sceneTextureNode);
  EXPECT_EQ(Source(R().glareNode, 2), R().cameraNode);
  EXPECT_EQ(Source(R().lateNode, 1), R().glareNode);
  EXPECT_EQ(Source(R().lateNode, 0), R().sceneTextureNode);
  EXPECT_EQ(Source(R().finalNode, 1), R().lateNode);
  EXPECT_EQ(layer->DefaultGraph()->FinalNode(), R().finalNode);
  EXPECT_EQ(R().finalNode->RequestedWidth(), 320u);

  // Fallback materials from the "Main" overlay, by slot.
  OverlayManager* overlays = OverlayManager::Get();
  ASSERT_NE(overlays, nullptr);
  ASSERT_NE(overlays->Overlay(6), nullptr);
  EXPECT_EQ(app->ResourceContainer(), overlays->GetContainer());
  EXPECT_TRUE(app->UseHighResGui());
  const char* slots[3] = {"NULL", "BADEFFECT", "UNLOADED"};
  for (uint32_t slot = 0; slot < 3; ++slot) {
    fResHandle expected((std::string(slots[slot]) + ":" + FragmentMaterialType()->Extension().CStr()).c_str(),
                        overlays->GetContainer());
    ASSERT_NE(expected.Data(), nullptr) << slots[slot];
    ASSERT_NE(layer->GetDefaultMaterial(slot), nullptr);
    EXPECT_EQ(layer->GetDefaultMaterial(slot)->Data(), expected.Data()) << slots[slot];
  }

  // Globals, the view camera and the fog record as the set-up leaves them.
  EXPECT_EQ(GlobalFloat("gPerPlatformBrightness"), 1.0f);
  EXPECT_EQ(GlobalInt("gHighEndGraphics"), 1);
  const f3dxCamera& camera = app->ViewCamera();
  EXPECT_FLOAT_EQ(camera.fieldOfView, 0.61f);
  EXPECT_FLOAT_EQ(camera.nearDistance, 0.2f);
  EXPECT_FLOAT_EQ(camera.farDistance, 1000.0f);
  EXPECT_FLOAT_EQ(camera.aspect, 320.0f / 256.0f);
  EXPECT_FLOAT_EQ(camera.position.x, 6.2f);
  EXPECT_FLOAT_EQ(camera.position.y, 1.63f);
  EXPECT_FLOAT_EQ(camera.position.z, -10.2f);
  EXPECT_EQ(camera.forward.z, 1.0f);
  ASSERT_NE(R().fog, nullptr);
  EXPECT_EQ(R().fog->enabled, 0);
  const float fogColour[4] = {0x3B / 255.0f, 0xAA / 255.0f, 0x8C / 255.0f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(R().fog->colour[i], fogColour[i]) << i;
  EXPECT_EQ(R().fog->nearDistance, 7.0f);
  EXPECT_EQ(R().fog->farDistance, 36.0f);
  EXPECT_NE(R().lightScatter, nullptr);
}

TEST_F(RenderSetup, LightsShadowMapsAndTheLevelListComeWithTheSetUp) {
  Start(320, 256);
  fFragmentRenderLayer* layer = R().layer;
  LightManager* lights = LightManager::Get();
  ASSERT_NE(lights, nullptr);
  EXPECT_EQ(lights->Layer(), layer);
  EXPECT_EQ(lights->GetFlags(), 7u);
  ASSERT_NE(lights->PassClient(LightManager::kS), nullptr);
  EXPECT_EQ(lights->PassClient(LightManager::kS)->Pass(), layer->Pass(5));
  EXPECT_EQ(lights->SunLightCount(), 3u);  // the application made the sun lights
  EXPECT_NE(LevelList::Get(), nullptr);
  // Four 128 x 128 maps drawing the shadow pass through their own shadow views.
  ASSERT_NE(R().shadows, nullptr);
  for (uint32_t i = 0; i < ProjectedShadowSet::kSlots; ++i) {
    const ShadowMapNode* node = R().shadows->Slot(i).node;
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(node->Pass(), layer->Pass(5));
    EXPECT_NE(node->View(), R().view);
    EXPECT_EQ(node->View()->KindFlags() & kViewKindShadow, uint32_t(kViewKindShadow));
    EXPECT_EQ(node->RequestedWidth(), 128u);
    EXPECT_EQ(node->RequestedHeight(), 128u);
    EXPECT_EQ(node->clearFlags, uint32_t(kClearAll));
    EXPECT_EQ(node->clearDepth, 0.0f);
    EXPECT_NE(R().shadows->Slot(i).transform, nullptr);
  }
  app->Shutdown();
  app.reset();
  EXPECT_EQ(LightManager::Get(), nullptr);
  EXPECT_EQ(LevelList::Get(), nullptr);
}

TEST_F(RenderSetup, TwoFontDrawersAndTheFreeCameraComeWithTheSetUp) {
  Start(320, 256);
  for (const fFontDrawShape* drawer : R().fontDrawers) {
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(drawer->Complete());
    EXPECT_EQ(drawer->Context(), app->EffectContext());
    EXPECT_EQ(drawer->TargetWidth(), 320u);
    EXPECT_EQ(drawer->TargetHeight(), 256u);
    // Batches 0-3 are the 3D ones, 4-8 the 2D ones.
    for (uint32_t b = 0; b < f3dxDrawShape::kBatchCount; ++b)
      EXPECT_EQ(const_cast<fFontDrawShape*>(drawer)->Batch(b).capacity, b < 4 ? 5120u : 15360u) << b;
  }
  EXPECT_NE(R().fontDrawers[0], R().fontDrawers[1]);
  const FreeCamera* camera = R().freeCamera;
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->m_angle1, 2.0943952f);
  EXPECT_EQ(camera->m_angle2, 2.0943952f);
  EXPECT_EQ(camera->m_speed, 5.0f);
  EXPECT_EQ(camera->m_fineSpeed, 0.3f);
  EXPECT_EQ(camera->m_rate1, 0.0025f);
  // Built where the view camera stands, looking along it.
  EXPECT_FLOAT_EQ(camera->m_matrix.row[3].x, 6.2f);
  EXPECT_FLOAT_EQ(camera->m_matrix.row[3].z, -10.2f);
  EXPECT_FLOAT_EQ(camera->m_yaw, 0.0f);
  EXPECT_FLOAT_EQ(camera->m_pitch, 0.0f);
  app->ReleaseRendering();
  EXPECT_EQ(R().fontDrawers[0], nullptr);
  EXPECT_EQ(R().fontDrawers[1], nullptr);
  EXPECT_EQ(R().freeCamera, nullptr);
}

TEST_F(RenderSetup, ScaledSceneTruncatesItsTargetsAndAddsACopyNode) {
  struct Case {
    int width, height;
    float scale;
    uint32_t sceneWidth, sceneHeight;
  } cases[] = {
      {1280, 720, 0.5f, 640, 360},
      {333, 257, 0.75f, 249, 192},  // 249.75 and 192.75 truncate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Start(c.width, c.height, c.scale);
    for (fFragmentNode* node : std::initializer_list<fFragmentNode*>{R().mainNode, R().sceneTextureNode,
                                                                      R().cameraNode, R().glareNode, R().lateNode}) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->RequestedWidth(), c.sceneWidth);
      EXPECT_EQ(node->RequestedHeight(), c.sceneHeight);
    }
    fFragmentCopyNode* copy = R().copyNode;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->clearFlags, 0x0Fu);
    EXPECT_EQ(copy->RequestedWidth(), uint32_t(c.width));
    EXPECT_EQ(copy->RequestedHeight(), uint32_t(c.height));
    EXPECT_EQ(Source(copy, fFragmentCopyNode::kSourceInput), R().lateNode);
    EXPECT_EQ(Source(R().finalNode, 1), copy);
    EXPECT_EQ(R().finalNode->RequestedWidth(), uint32_t(c.width));
    app->Shutdown();
    app.reset();
    dir.reset();
  }
}

TEST_F(RenderSetup, DepthOfFieldSwitchesEachBlurByItsRange) {
  Start(320, 256);
  fFragmentCameraNode* node = R().cameraNode;
  ASSERT_NE(node, nullptr);
  auto settings = [](bool on, float nearStart, float value6, float farStart, float value7) {
    DOFSettings s(on);
    s.nearStart = nearStart, s.value6 = value6, s.farStart = farStart, s.value7 = value7;
    return s;
  };
  struct Case {
    const char* what;
    DOFSettings settings;
    bool nearOn, farOn;
  } cases[] = {
      {"defaults", DOFSettings(), false, false},
      {"on", settings(true, 24, 0.2f, 32, 800), true, true},
      {"off with the same ranges", settings(false, 24, 0.2f, 32, 800), false, false},
      {"value 6 not below near start", settings(true, 24, 24, 32, 800), false, true},
      {"far start not below value 7", settings(true, 24, 0.2f, 800, 800), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node->nearEnabled = node->farEnabled = 2;  // neither value the feed writes
    ApplyDepthOfField(c.settings, node);
    EXPECT_EQ(node->nearEnabled, c.nearOn ? 1 : 0);
    EXPECT_EQ(node->farEnabled, c.farOn ? 1 : 0);
  }
  // The ranges the switched-on case sets: (24, 0.2) near and (32, 800) far.
  ApplyDepthOfField(settings(true, 24, 0.2f, 32, 800), node);
  float got[4];
  node->ScaleOffsets(got);
  fFragmentCameraNode reference(R().layer->DefaultGraph(), R().dof);
  reference.SetNearBlurRange(24, 0.2f);
  reference.SetFarBlurRange(32, 800);
  float want[4];
  reference.ScaleOffsets(want);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  EXPECT_NE(want[0], 0.0f);
}

TEST(GameRenderFeeds, FogIsOnOnlyWithAValueOneAboveZeroAndAMode) {
  struct Case {
    float value1;
    int32_t mode;
    bool on;
  } cases[] = {{0.0f, 0, false}, {0.0f, 3, false}, {-1.0f, 3, false}, {0.9f, 0, false}, {0.9f, 3, true}};
  for (const Case& c : cases) {
    FogSettings settings;
    settings.Set(0x80102030u, c.value1, 0.5f, 2.0f, 0.25f, 1.0f, 0.0f, c.mode);
    fFragmentFogSettings fog;
    fog.enabled = c.on ? 0 : 1;  // the feed must write it either way
    ApplyFog(settings, &fog);
    EXPECT_EQ(fog.enabled, c.on ? 1 : 0) << c.value1 << " " << c.mode;
    EXPECT_FLOAT_EQ(fog.colour[0], 0x10 / 255.0f);
    EXPECT_FLOAT_EQ(fog.colour[1], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(fog.colour[2], 0x30 / 255.0f);
    EXPECT_EQ(fog.colour[3], 0.25f);  // end, in place of the colour's alpha
    EXPECT_EQ(fog.nearDistance, 0.5f);
    EXPECT_EQ(fog.farDistance, c.value1);
  }
}

TEST_F(RenderSetup, BloomFillsTheGlareBlockInItsOrder) {
  Start(320, 256);
  fFragmentSceneNode* node = R().glareNode;
  ASSERT_NE(node, nullptr);
  BloomSettings bloom;
  const float floats[10] = {1, 2, 3.5f, 4, 5, 6, 7, 8, 9, 10};
  bloom.Set(0.45f, 0.2f, 1.99f, -1, -1, true, 0xFF102030u, 3, 3, 4, floats);
  ApplyBloom(bloom, node);
  EXPECT_EQ(node->enabled, 1);
  EXPECT_EQ(node->useColour, 1);
  EXPECT_EQ(node->sourceThreshold, 0.45f);
  EXPECT_EQ(node->brightness, 0.2f);
  EXPECT_EQ(node->bloomModelBlend, 3.5f);  // float 8
  EXPECT_EQ(node->fullBrightness, 1.99f);
  EXPECT_EQ(node->glareColour.argb, 0xFF102030u);

  // Off: only the block's switch changes.
  BloomSettings off;
  off.float1 = 9.0f;
  ApplyBloom(off, node);
  EXPECT_EQ(node->enabled, 0);
  EXPECT_EQ(node->sourceThreshold, 0.45f);
}

// With the sub-game mode current, its settings reach the frame: depth of
// field (on by the mode's defaults) at the render test, bloom (on, with the
// record's flagged defaults) and fog (off: mode 0) in Render.
TEST_F(RenderSetup, TheCurrentStateFeedsDepthOfFieldBloomAndFog) {
  Start(320, 256);
  SubGame subGame;
  GameStateMode* mode = nullptr;
  struct Case {
    bool withState;
    uint8_t blurs, glare;
  } cases[] = {{false, 0, 0}, {true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withState);
    if (c.withState) {
      mode = new GameStateMode(nullptr);
      mode->SetSubGame(&subGame);
      ASSERT_TRUE(app->GetGameManager()->AdoptState(mode));
    }
    R().fog->enabled = 1;
    ASSERT_TRUE(app->BeginScene());
    app->Render();
    app->EndScene();
    EXPECT_EQ(R().cameraNode->nearEnabled, c.blurs);
    EXPECT_EQ(R().cameraNode->farEnabled, c.blurs);
    EXPECT_EQ(R().glareNode->enabled, c.glare);
    EXPECT_EQ(R().fog->enabled, c.withState ? 0 : 1);  // untouched without a state
    if (c.withState) {
      EXPECT_EQ(R().glareNode->sourceThreshold, 0.45f);
      EXPECT_EQ(R().glareNode->brightness, 0.2f);
    }
  }
  mode->SetSubGame(nullptr);  // the mode outlives this sub-game
}

// A GUI draw context that notes each draw and whether it went into the back
// buffer.
class NotingDraw final : public GuiDrawContext {
 public:
  NotingDraw(f3dDevice* device, f3dxContext* context, std::vector<std::string>* steps)
      : GuiDrawContext(device, context, "no_such_gui_effect.fxb"), m_device(device), m_steps(steps) {}
  void Draw() override {
    if (m_vertexCount)
      m_steps->push_back(m_device->RenderTarget(0) == m_device->BackBuffer() ? "GUI draw into the back buffer"
                                                                             : "GUI draw elsewhere");
    GuiDrawContext::Draw();
  }

 private:
  f3dDevice* m_device;
  std::vector<std::string>* m_steps;
};

TEST_F(RenderSetup, AnEmptySceneFrameRunsTheWholeGraphThenTheGui) {
  Start(320, 256);
  std::vector<std::string> steps;
  new GameGUI(app->Device(), app->EffectContext(), new NotingDraw(app->Device(), app->EffectContext(), &steps));
  ASSERT_NE(GetGameGUI(), nullptr);
  GetGameGUI()->DrawBegin();
  GetGameGUI()->DrawQuadAlpha(0.0f, 0.0f, 16.0f, 16.0f, 0xFFFFFFFFu);
  GetGameGUI()->DrawEnd();

  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  RenderFrame(&steps, 0xFFFF0000u, rgba, width, height);  // red, for the scene's black to replace

  // The main node's black clear came through every post effect into the
  // back buffer, away from the GUI quad (whose draw context has no effect).
  ASSERT_EQ(width * height, 320u * 256u);
  for (uint32_t y : {40u, 128u, 255u})
    for (uint32_t x : {40u, 160u, 319u}) {
      const uint8_t* p = &rgba[(y * width + x) * 4];
      EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
    }

  // Every node ran, in the graph's order, the final node last.
  fFragmentRenderGraph* graph = R().layer->DefaultGraph();
  const auto& ordered = graph->Ordered();
  for (fFragmentNode* node : std::initializer_list<fFragmentNode*>{R().mainNode, R().sceneTextureNode, R().cameraNode,
                                                                    R().glareNode, R().lateNode, R().finalNode})
    EXPECT_NE(std::find(ordered.begin(), ordered.end(), node), ordered.end());
  ASSERT_GT(ordered.Count(), 0u);
  EXPECT_EQ(ordered[ordered.Count() - 1], R().finalNode);
  EXPECT_GT(R().cameraNode->Passes().Count(), 0u);  // depth of field drew its passes
  // The model stage went through its frame: prepared, then reset to the next.
  EXPECT_TRUE(R().modelStage->Enabled());
  EXPECT_EQ(R().modelStage->PreviousFrameNumber() + 1, R().modelStage->FrameNumber());
  EXPECT_GE(R().modelStage->PreviousFrameNumber(), 2u);

  // The frame's order: cameras, submission, the graph's run with the final
  // node's block, then the GUI into the back buffer.
  std::vector<std::string> frame;
  for (const std::string& s : steps)
    if (s == "QuendrickApp::SetupSceneCameras" || s == "fFragmentRenderLayer::EndFrame" ||
        s == "QuendrickApp::RenderView" || s == "fFragmentRenderLayer::RunFrame" ||
        s == "QuendrickApp::OnNodeRendered" || s == "GameFinalNode::RunBlock" || s == "GuiBatch::Flush" ||
        s.rfind("GUI draw", 0) == 0)
      frame.push_back(s);
  EXPECT_EQ(frame, (std::vector<std::string>{"QuendrickApp::SetupSceneCameras", "fFragmentRenderLayer::EndFrame",
                                             "QuendrickApp::RenderView", "fFragmentRenderLayer::RunFrame",
                                             "QuendrickApp::OnNodeRendered", "GameFinalNode::RunBlock",
                                             "GuiBatch::Flush", "GUI draw into the back buffer"}));

  // The fog record reached the light scatter's globals: switched off, so
  // the far defaults.
  EXPECT_EQ(GlobalFloat("gDistanceFogData0"), 2000.0f);

  // The view camera reached the scene nodes' view and the camera node.
  EXPECT_EQ(R().view->camera.position.x, app->ViewCamera().position.x);
  EXPECT_EQ(R().view->cullingCamera.position.z, app->ViewCamera().position.z);
  EXPECT_EQ(R().cameraNode->camera.fieldOfView, app->ViewCamera().fieldOfView);
}

// The main node's clear colour reaches the back buffer through depth of
// field and glare as a sub-game's default settings switch them on, also
// when the scene's last draw left alpha blending on. The colour is even, so
// blurring keeps it, darker than the glare threshold, so glare adds nothing,
// and transparent like the game's own clear.
TEST_F(RenderSetup, TheMainNodesClearReachesTheBackBufferThroughThePostEffects) {
  Start(320, 256);
  SubGame subGame;
  GameStateMode* mode = nullptr;
  const uint8_t want[3] = {0x10, 0x40, 0x70};
  const float colour[4] = {want[0] / 255.0f, want[1] / 255.0f, want[2] / 255.0f, 0.0f};
  f3dBlendDesc alpha = f3dDefaultBlendDesc();
  alpha.blendEnable[0] = 1;
  alpha.srcColour = 4;   // source alpha
  alpha.destColour = 5;  // inverse source alpha
  f3dBlendState* leftOn = app->Device()->GetBlendState(alpha);
  ASSERT_NE(leftOn, nullptr);
  struct Case {
    const char* what;
    bool withState, blendLeftOn;
  } cases[] = {{"no game state: post effects off", false, false},
               {"post effects off, blending left on", false, true},
               {"a sub-game's default settings", true, false},
               {"a sub-game's default settings, blending left on", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.withState && !mode) {
      mode = new GameStateMode(nullptr);
      mode->SetSubGame(&subGame);
      ASSERT_TRUE(app->GetGameManager()->AdoptState(mode));
    }
    R().mainNode->SetClear(kClearAll, colour, 1.0f, 0);
    app->Device()->SetBlendState(c.blendLeftOn ? leftOn : app->Device()->DefaultBlendState());
    std::vector<std::string> steps;
    std::vector<uint8_t> rgba;
    UINT width = 0, height = 0;
    RenderFrame(&steps, 0xFFFF0000u, rgba, width, height);  // red where nothing lands
    ASSERT_EQ(width * height, 320u * 256u);
    EXPECT_EQ(R().glareNode->enabled, c.withState ? 1 : 0);
    EXPECT_EQ(R().cameraNode->nearEnabled, c.withState ? 1 : 0);
    EXPECT_EQ(R().cameraNode->farEnabled, c.withState ? 1 : 0);
    for (uint32_t y : {0u, 128u, 255u})
      for (uint32_t x : {0u, 160u, 319u}) {
        const uint8_t* p = &rgba[(y * width + x) * 4];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], want[i], 1) << x << "," << y << " channel " << i;
      }
  }
  app->Device()->SetBlendState(app->Device()->DefaultBlendState());
  leftOn->Release();
  mode->SetSubGame(nullptr);  // the mode outlives this sub-game
}

// Plays the scene's stages for a test: fills a strip of the screen in a
// bucket of the main pass with the full-screen drawer's fill technique, and
// for an alpha-blended strip leaves alpha blending on after its draw, as a
// particle material's technique does.
class StripStage final : public fFragmentStage {
 public:
  struct Strip {
    uint32_t bucket;
    float x0, x1;  // clip space, full height
    float colour[4];
    bool alphaBlended;
  };
  StripStage(fFragmentRenderLayer* layer, std::vector<Strip> strips)
      : fFragmentStage(layer, "strips"), m_strips(std::move(strips)) {
    f3dDevice* device = layer->Device();
    const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = device->GetVertexDeclaration(elements, 2, 0, -1);
    f3dBlendDesc alpha = f3dDefaultBlendDesc();
    alpha.blendEnable[0] = 1;
    alpha.srcColour = 4;   // source alpha
    alpha.destColour = 5;  // inverse source alpha
    m_alpha = device->GetBlendState(alpha);
  }
  ~StripStage() override {
    Layer()->Device()->SetBlendState(Layer()->Device()->DefaultBlendState());
    if (m_alpha) m_alpha->Release();
    if (m_declaration) m_declaration->Release();
  }
  void SubmissionOpen() override {}
  void SubmissionClose() override {}
  void FrameClose() override {}
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket* bucket) override {
    if (bucket->Pass()->Index() != kFragmentPassMain) return;
    fFragmentUtils* utils = Layer()->Utils();
    f3dDevice* device = Layer()->Device();
    for (const Strip& strip : m_strips) {
      if (strip.bucket != bucket->Index()) continue;
      EffectSetParameterValue(utils->Effect(), utils->Parameter(kUtilsClearColour), strip.colour);
      utils->Effect()->Context()->SetCurrent(utils->Effect(), kUtilsFill);
      ASSERT_TRUE(EffectApplyPass(utils->Effect(), 0));
      if (strip.alphaBlended) device->SetBlendState(m_alpha);
      const float v[4][5] = {{strip.x0, 1, 0.5f, 0, 0}, {strip.x1, 1, 0.5f, 1, 0},
                             {strip.x0, -1, 0.5f, 0, 1}, {strip.x1, -1, 0.5f, 1, 1}};
      void* room = device->LockDynamicVertices(0, m_declaration, 4);
      ASSERT_NE(room, nullptr);
      std::memcpy(room, v, sizeof v);
      device->UnlockDynamicVertices(0);
      device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
      ++drawn[bucket->Index()];
    }
  }
  std::map<uint32_t, int> drawn;

 private:
  std::vector<Strip> m_strips;
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dBlendState* m_alpha = nullptr;
};

// What the game draws in the main node's buckets (an alpha-blended strip in
// the Alpha bucket, as the sparks) and in the glare node's bucket reaches
// the back buffer: the first as drawn, through depth of field and glare,
// the second as drawn while glare is off and as added glare while it is on.
// The scene's last alpha blending is left on into the next frame.
TEST_F(RenderSetup, WhatTheScenesBucketsDrawReachesTheBackBuffer) {
  Start(320, 256);
  fFragmentRenderLayer* layer = R().layer;
  layer->RemoveStage(R().sceneStage1);  // its slot, for the strips
  const uint8_t clear[3] = {0x10, 0x40, 0x70};
  const float clearColour[4] = {clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, 0.0f};
  const uint8_t grey = 0x80;
  {
    StripStage stage(layer, {{kBucketAlpha, -1.0f, -0.5f, {1, 1, 1, 1}, true},
                             {19, 0.5f, 1.0f, {grey / 255.0f, grey / 255.0f, grey / 255.0f, 1}, false}});
    SubGame subGame;
    GameStateMode* mode = nullptr;
    struct Case {
      const char* what;
      bool withState;
    } cases[] = {{"no game state: post effects off", false}, {"a sub-game's default settings", true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.withState) {
        mode = new GameStateMode(nullptr);
        mode->SetSubGame(&subGame);
        ASSERT_TRUE(app->GetGameManager()->AdoptState(mode));
      }
      R().mainNode->SetClear(kClearAll, clearColour, 1.0f, 0);
      for (int frame = 0; frame < 2; ++frame) {  // the second starts with the first's blending
        SCOPED_TRACE(frame);
        stage.drawn.clear();
        std::vector<std::string> steps;
        std::vector<uint8_t> rgba;
        UINT width = 0, height = 0;
        RenderFrame(&steps, 0xFFFF0000u, rgba, width, height);
        ASSERT_EQ(width * height, 320u * 256u);
        EXPECT_EQ(stage.drawn, (std::map<uint32_t, int>{{kBucketAlpha, 1}, {19, 1}}));
        EXPECT_EQ(R().glareNode->enabled, c.withState ? 1 : 0);
        EXPECT_EQ(R().cameraNode->farEnabled, c.withState ? 1 : 0);
        const auto at = [&](uint32_t x, uint32_t y) { return &rgba[(y * width + x) * 4]; };
        for (uint32_t y : {40u, 128u, 215u}) {
          // The white strip over x 0..79, the clear in the middle, the grey strip over x 240..319.
          for (int i = 0; i < 3; ++i) {
            EXPECT_GE(at(40, y)[i], 250) << "white strip, row " << y << " channel " << i;
            EXPECT_NEAR(at(160, y)[i], clear[i], 1) << "clear, row " << y << " channel " << i;
            if (c.withState)  // glare brightness 0.2, white glare colour
              EXPECT_NEAR(at(290, y)[i], clear[i] + grey / 5, 2) << "glared strip, row " << y << " channel " << i;
            else
              EXPECT_NEAR(at(290, y)[i], grey, 1) << "grey strip, row " << y << " channel " << i;
          }
        }
      }
    }
    mode->SetSubGame(nullptr);
  }
  layer->AddStage(R().sceneStage1);
}

// The final node draws the frame's sprite batches, then the 2D trails over
// them, then the GUI; the frame's batches are gone afterwards.
TEST_F(RenderSetup, TheFinalNodeDrawsSpritesThenTrailsThenTheGui) {
  Start(320, 256, 1.0f, true);
  ASSERT_NE(R().spriteEffect, nullptr);
  ASSERT_TRUE(R().spriteEffect->HasEffect());
  ASSERT_EQ(SpriteEffect::Get(), R().spriteEffect);
  ASSERT_EQ(GetSpriteRenderer(), R().spriteRenderer);

  f3dTexture* red = app->Device()->CreateTexture(kF3dFormatA8R8G8B8, 1, 1, 1, 0);
  ASSERT_NE(red, nullptr);
  f3dSurface* level = red->GetSurface(0, 0);
  ASSERT_NE(level, nullptr);
  const f3dLockResult lock = level->Lock(nullptr, 3);
  ASSERT_NE(lock.data, nullptr);
  const uint32_t redTexel = 0xFFFF0000u;
  std::memcpy(lock.data, &redTexel, 4);
  level->Unlock();
  level->Release();
  fTextureResource data{};
  data.width = data.height = 1;
  data.texture = red;

  // A red sprite over clip x -1..0.5 and a green trail over -0.5..1.
  const Matrix44 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  SpriteRenderer* sprites = R().spriteRenderer;
  sprites->BeginPass(identity);
  sprites->AddSprite(Vec4{-1, -1, 0, 0}, Vec4{0.5f, -1, 0, 0}, Vec4{-1, 1, 0, 0}, Vec4{0.5f, 1, 0, 0}, 0xFFFFFFFFu,
                     &data, 0, 0, 1, 1);
  sprites->EndPass();
  TrailDrawRecord* trail = TextureTrail2D::AddNode(nullptr);
  ASSERT_NE(trail, nullptr);
  TextureTrail2D::BuildStrip(trail, Vec4{-0.5f, 1, 0, 0}, Vec4{1, 1, 0, 0}, Vec4{-0.5f, -1, 0, 0},
                             Vec4{1, -1, 0, 0}, 0xFF00FF00u, 0, 0, 1, 1);
  new GameGUI(app->Device(), app->EffectContext());

  std::vector<std::string> steps;
  std::vector<uint8_t> rgba;
  UINT width = 0, height = 0;
  RenderFrame(&steps, 0, rgba, width, height);

  ASSERT_EQ(width, 320u);
  struct Probe {
    uint32_t x;
    uint8_t r, g;
  } probes[] = {{40, 255, 0}, {160, 0, 255}, {280, 0, 255}};  // the trail covers the sprite where both lie
  for (const Probe& p : probes) {
    const uint8_t* px = &rgba[(128 * width + p.x) * 4];
    EXPECT_EQ(px[0], p.r) << p.x;
    EXPECT_EQ(px[1], p.g) << p.x;
    EXPECT_EQ(px[2], 0) << p.x;
  }
  std::vector<std::string> order;
  for (const std::string& s : steps)
    if (s == "GameFinalNode::RunBlock" || s.rfind("SpriteEffect::", 0) == 0 || s == "GuiBatch::Flush")
      order.push_back(s);
  EXPECT_EQ(order, (std::vector<std::string>{"GameFinalNode::RunBlock", "SpriteEffect::DrawSprites",
                                             "SpriteEffect::Flush", "GuiBatch::Flush"}));
  EXPECT_EQ(sprites->Batches().Count(), 0u);
  TextureTrail2D::ReleaseNode(trail);
  red->Release();
}

TEST_F(RenderSetup, TheSharedObjectManagerDrawsInTheMainViewAndIsEmptiedAtShutdown) {
  static std::vector<std::string> drawn;
  static int deleted;
  drawn.clear();
  deleted = 0;
  struct Counted : LuaGameObject {
    using LuaGameObject::LuaGameObject;
    ~Counted() override { ++deleted; }
  };
  const ObjectKindEntry kind{
      .construct = [](const ObjectCreateRecord& r) -> LuaGameObject* {
        return new Counted(r.handle, r.kind, r.type, r.mirrored, r.delayed);
      },
      .render3D = [](LuaGameObject*, fFragmentView*, bool mainView) { drawn.push_back(mainView ? "main" : "other"); },
  };
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind3D, &kind));
  Start(320, 256);
  ObjectManager* objects = R().objects;
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(ObjectManager::Current(), objects);
  ASSERT_NE(objects->CreateObject(kObjectKind3D, 0, false, false), nullptr);

  ASSERT_TRUE(app->BeginScene());
  app->Render();
  app->EndScene();
  EXPECT_EQ(drawn, (std::vector<std::string>{"main"}));

  app->Shutdown();
  app.reset();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(ObjectManager::Current(), nullptr);
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}

}  // namespace
