// The application's render set-up and release, the game's final node and the
// per-frame feeds of depth of field, fog and bloom (see GameRenderSetup.h).
// Modules that do not exist yet leave their objects null; every use of one
// tests the pointer, as it must for a failed allocation anyway.
#include "Code/Game/GameRenderSetup.h"

#include <cstring>
#include <new>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/SpriteEffect.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/LuaGameObject3D.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/LuaTextureTrail2D.h"
#include "Code/world/GameShadowWorld.h"
#include "Code/world/ObjectManager.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentCopyNode.h"
#include "core/fFragment/fFragmentDOF2.h"
#include "core/fFragment/fFragmentGlare.h"
#include "core/fFragment/fFragmentHDR.h"
#include "core/fFragment/fFragmentLightScatter.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fres/fResType.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fFreeCamera.h"
#include "core/runtime/fReport.h"
#include "res/frFont/fFontDrawShape.h"
#include "core/runtime/fString.h"
#include "res/frLandscape/fFragmentLandscapeStage.h"
#include "res/frmodel/frModelRenderer.h"

namespace {

constexpr uint32_t kRenderLayerStages = 4;
constexpr uint32_t kGlareFactor = 2;  // quality 5
constexpr uint32_t kCopyClearFlags = 0x0F;

void SetUpSceneNode(fFragmentRenderNode* node, const GameSceneNodeSetup& setup) {
  node->SetBucketRange(setup.firstBucket, setup.bucketCount);
  float colour[4];
  f3dColour::ToFloatRGBA(f3dColour{setup.clearColour}, colour);
  node->SetClear(setup.clearFlags, colour, 1.0f, 0);
}

// One global of the render layer's effect set, written through the parameter
// store so its change counters move; a global the set lacks is skipped.
void WriteGlobal(fFragmentRenderLayer* layer, const char* name, const void* value) {
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  f3dxEffectParameter* p = globals ? EffectFindParameter(globals, nullptr, name, true) : nullptr;
  if (!p) return;
  float source[4] = {};
  std::memcpy(source, value, 4);
  EffectSetParameterValue(globals, p, source);
}

// The view camera into both camera records of the node's view, its culling
// frustum refreshed from it and its position mirrored in the view vectors.
void SetNodeCamera(fFragmentRenderNode* node, const f3dxCamera& camera) {
  fFragmentView* view = node ? node->View() : nullptr;
  if (!view) return;
  view->camera = camera;
  view->cullingCamera = camera;
  view->cullingCamera.UpdateFrustum();
  view->cullingFrustum.Assign(view->cullingCamera.frustum);
  view->vectors[0] = camera.position;
  view->vectors[1] = camera.position;
}

// The state's settings, or what a state without a sub-game would give.
GameStateMode* SettingsSource(LegacyGameMode* state) { return dynamic_cast<GameStateMode*>(state); }

template <typename T>
void Delete(T*& owned) {
  delete owned;
  owned = nullptr;
}

}  // namespace

fString PlatformPath(const char* name) { return OverlayManager::PlatformPath(fString(name)); }

void ApplyDepthOfField(const DOFSettings& settings, fFragmentCameraNode* node) {
  if (!node) return;
  node->nearEnabled = settings.on && settings.value6 < settings.nearStart;
  if (node->nearEnabled) node->SetNearBlurRange(settings.nearStart, settings.value6);
  node->farEnabled = settings.on && settings.farStart < settings.value7;
  if (node->farEnabled) node->SetFarBlurRange(settings.farStart, settings.value7);
}

void ApplyFog(const FogSettings& settings, fFragmentFogSettings* fog) {
  if (!fog) return;
  fog->enabled = settings.value1 > 0.0f ? 1 : 0;
  f3dColour::ToFloatRGBA(f3dColour{settings.colour}, fog->colour);
  fog->colour[3] = settings.end;
  fog->nearDistance = settings.value2;
  fog->farDistance = settings.value1;
  if (settings.mode == 0) fog->enabled = 0;
}

void ApplyBloom(const BloomSettings& settings, fFragmentSceneNode* node) {
  if (!node) return;
  node->enabled = settings.on ? 1 : 0;
  if (!settings.on) return;
  node->useColour = settings.hasColour;
  node->sourceThreshold = settings.float1;
  node->brightness = settings.float2;
  node->bloomModelBlend = settings.floats6to15[2];  // float 8
  node->fullBrightness = settings.float3;
  node->glareColour = f3dColour{settings.colour};
}

GameFinalNode::GameFinalNode(fFragmentRenderGraph* graph, QuendrickApp* app) : fFragmentNode(graph), m_app(app) {}

void GameFinalNode::Execute() {
  GameStep("GameFinalNode::RunBlock");
  f3dSurface* target = Graph()->RunBlock(this, nullptr);
  if (!m_app->FinishSplitScreenCell(target)) return;
  const GameRenderObjects& r = m_app->RenderObjects();
  if (r.spriteEffect) {
    GameStep("SpriteEffect::DrawSprites");
    r.spriteEffect->DrawSprites(r.spriteRenderer);
    GameStep("SpriteEffect::Flush");
    r.spriteEffect->Flush();
  }
  if (GameGUI* gui = GetGameGUI()) {
    GameStep("GuiBatch::Flush");
    if (gui->Batch()) gui->Batch()->Flush();
  }
}

void QuendrickApp::SetupRendering() {
  GameRenderObjects& r = m_render;

  // 1. The view camera.
  m_viewCamera.right = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  m_viewCamera.up = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  m_viewCamera.forward = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  m_viewCamera.fieldOfView = 0.61f;
  m_viewCamera.nearDistance = 0.2f;
  m_viewCamera.farDistance = 1000.0f;
  m_viewCamera.aspect = m_aspectRatio;
  m_viewCamera.position = Vec4{6.2f, 1.63f, -10.2f, 1.0f};
  m_viewCamera.dirty = f3dxCamera::kDirtyAll;

  // 2. The render layer, with one extra pass at quality 5.
  fString folder = PlatformPath("EffectsBinary\\");
  fString archive = PlatformPath("EffectsBinary\\Effects.arc");
  r.layer = new (std::nothrow)
      fFragmentRenderLayer(this, m_device, m_effectContext, folder.CStr(), archive.CStr(), 1, kRenderLayerStages, 0);
  if (!r.layer) return;

  // 3. The shadow pass the projected shadows draw.
  const char* const shadowAlias[1] = {kShadowPassTechnique};
  r.layer->AddPass(kShadowPassBuckets, shadowAlias, 1);

  // 4. Materials count the passes at registration, so after the last one.
  RegisterFragmentMaterialType(r.layer);
  SetPerPlatformBrightness();

  // 5. Technique aliases of the fogged main passes.
  const char* const hptAliases[2] = {"HPTFog", ""};
  const char* const mainAliases[2] = {"Fog", ""};
  r.layer->AddTechniqueNames(kFragmentPassMainHighPrecision, hptAliases, 2, true);
  r.layer->AddTechniqueNames(kFragmentPassMain, mainAliases, 2, true);

  // 6. Stages in slot order.
  r.sceneStage1 = new (std::nothrow) fFragmentSceneStage(r.layer);
  r.landscapeStage = new (std::nothrow) fFragmentLandscapeStage(r.layer);
  r.modelStage = new (std::nothrow) frModelRenderer(r.layer);
  r.sceneStage2 = new (std::nothrow) fFragmentSceneStage(r.layer);

  // 7. Overlay slots; the combined container is the game's resource container.
  OverlayManager* overlays = OverlayManager::Get();
  if (overlays) {
    overlays->SetOverlaySlot(6, fString("Main"));
    m_highResGui = 1;
    overlays->SetOverlaySlot(7, fString("production/gui/gui_highres"));
    overlays->SetOverlaySlot(8, fString("Main_Audio"));
    // Without these the game's texts, pictures or sounds are gone, and every
    // later report is about what they held: the first names the file.
    for (const char* name : {"Main", "production/gui/gui_highres", "Main_Audio"})
      if (!OverlayManager::OverlayExists(fString(name)))
        ReportMessage(kReportError, nullptr,
                      TempFormat("The game's data is incomplete: the file %s cannot be opened",
                                 OverlayManager::OverlayHostPath(fString(name)).CStr()),
                      "Game", 0, __FILE__, __LINE__, "SetupRendering");
    m_resourceContainer = overlays->GetContainer();
  }

  // 8. Fallback materials; a missing one leaves its slot unbound.
  if (fResType* type = FragmentMaterialType(); type && m_resourceContainer) {
    struct Fallback {
      uint32_t slot;
      const char* name;
    };
    for (const Fallback& f : {Fallback{0, "NULL"}, Fallback{2, "UNLOADED"}, Fallback{1, "BADEFFECT"}}) {
      fString qualified(f.name);
      qualified += ':';
      qualified += type->Extension().CStr();
      fResHandle handle(qualified, m_resourceContainer);
      r.layer->SetDefaultMaterial(f.slot, handle);
    }
  }

  // 9. Post-effect bindings.
  fFragmentRenderGraph* graph = r.layer->DefaultGraph();
  r.hdr = new (std::nothrow) fFragmentHDR(r.layer);
  r.dof = new (std::nothrow) fFragmentDOF2(r.layer);
  r.cameraNode = graph ? new (std::nothrow) fFragmentCameraNode(graph, r.dof) : nullptr;
  r.glare = new (std::nothrow) fFragmentGlare(r.layer);
  if (!graph) return;

  // 10-13. The view and the first two scene nodes.
  r.view = new (std::nothrow) fFragmentView(graph);
  if (!r.view) return;
  r.mainNode = new (std::nothrow) fFragmentRenderNode(graph, r.view, kFragmentPassMain);
  if (r.mainNode) SetUpSceneNode(r.mainNode, kMainNodeSetup);
  r.shadows = new (std::nothrow) ProjectedShadowSet(graph, r.mainNode);
  r.sceneTextureNode = new (std::nothrow) fFragmentSceneTextureNode(graph, r.view, kFragmentPassMain);
  if (r.sceneTextureNode) SetUpSceneNode(r.sceneTextureNode, kSceneTextureNodeSetup);

  // 14. Target sizes: the scene scaled from the back buffer, truncated.
  f3dSurface* backBuffer = m_backBufferRefs[0];
  const uint32_t width = backBuffer ? backBuffer->Width() : 0;
  const uint32_t height = backBuffer ? backBuffer->Height() : 0;
  const uint32_t format = backBuffer ? backBuffer->Format() : 0;
  const uint32_t sceneWidth = uint32_t(float(width) * m_renderScale);
  const uint32_t sceneHeight = uint32_t(float(height) * m_renderScale);

  // 15-16. The scene-texture node continues the main node's targets; the
  // camera node reads its colour and depth.
  if (r.mainNode) r.mainNode->SetTargetDesc(sceneWidth, sceneHeight, format, 0);
  if (r.sceneTextureNode && r.mainNode) r.sceneTextureNode->AttachToNode(r.mainNode, nullptr);
  if (r.cameraNode) r.cameraNode->SetTargetDesc(sceneWidth, sceneHeight, format, 0);
  if (r.sceneTextureNode && r.cameraNode) {
    graph->Connect(r.sceneTextureNode, 1, r.cameraNode, fFragmentCameraNode::kColourInput);
    graph->Connect(r.sceneTextureNode, 0, r.cameraNode, fFragmentCameraNode::kDepthInput);
  }

  // 17. The glare node glares the depth-of-field image.
  r.glareNode = r.glare ? fFragmentSceneNode::Create(r.glare, graph, r.view, kFragmentPassMain, kGlareFactor) : nullptr;
  if (r.glareNode) {
    SetUpSceneNode(r.glareNode, kGlareNodeSetup);
    r.glareNode->SetTargetDesc(sceneWidth, sceneHeight, format, 0);
    if (r.cameraNode) graph->Connect(r.cameraNode, 1, r.glareNode, fFragmentSceneNode::kImageInput);
  }

  // 18. The late node draws on over the glare colour and the scene's depth.
  r.lateNode = new (std::nothrow) fFragmentRenderNode(graph, r.view, kFragmentPassMain);
  if (r.lateNode) {
    SetUpSceneNode(r.lateNode, kLateNodeSetup);
    r.lateNode->SetTargetDesc(sceneWidth, sceneHeight, format, 0);
    if (r.glareNode) graph->Connect(r.glareNode, 1, r.lateNode, 1);
    if (r.sceneTextureNode) graph->Connect(r.sceneTextureNode, 0, r.lateNode, 0);
  }

  // 19. A scaled scene is copied up to the back buffer's size first.
  fFragmentNode* last = r.lateNode;
  if (m_renderScale != 1.0f) {
    r.copyNode = new (std::nothrow) fFragmentCopyNode(graph, r.layer);
    if (r.copyNode) {
      r.copyNode->clearFlags = kCopyClearFlags;
      r.copyNode->SetTargetDesc(width, height, format, 0);
      if (r.lateNode) graph->Connect(r.lateNode, 1, r.copyNode, fFragmentCopyNode::kSourceInput);
      last = r.copyNode;
    }
  }

  // 20. The final node writes the back buffer.
  r.finalNode = new (std::nothrow) GameFinalNode(graph, this);
  if (r.finalNode) {
    r.finalNode->SetTargetDesc(width, height, format, 0);
    if (last) graph->Connect(last, 1, r.finalNode, 1);
    graph->SetFinalNode(r.finalNode, backBuffer);
  }

  // 21. Light scatter and the fog record.
  CreateLightScatter();

  // 22. Flags 7: glare, shadows, point lights.
  m_lightManager = new (std::nothrow) LightManager(r.layer, r.modelStage, r.sceneStage2, r.landscapeStage,
                                                   r.sceneStage1, m_device, 7);

  // 23.
  const int32_t highEnd = 1;
  WriteGlobal(r.layer, "gHighEndGraphics", &highEnd);

  // 24. The one object manager, which every sub-game's world uses; the 2D
  // trail renderer, the sprite batcher whose batches it draws, and the
  // level list.
  LuaTextureTrail2D::RegisterKind();
  // Kind 3 is the 3D model object unless an entry was put in place already.
  if (!ObjectManager::KindEntry(kObjectKind3D)) LuaGameObject3D::RegisterKind();
  if (!ObjectManager::KindEntry(kObjectKindBloom)) LuaGameObjectBloomModel::RegisterKind();
  r.objects = new (std::nothrow) ObjectManager;
  SetShadowWorld(&GameShadowWorld::Instance());  // the shadow passes walk its 3D objects
  r.spriteEffect = new (std::nothrow) SpriteEffect(m_device, m_effectContext);
  r.spriteRenderer = new (std::nothrow) SpriteRenderer;
  m_levelList = new (std::nothrow) LevelList;

  // The two font drawers, on the context the effects use, and the free
  // camera, built where the view camera stands without taking the controls.
  for (fFontDrawShape*& drawer : r.fontDrawers)
    drawer = new (std::nothrow) fFontDrawShape(m_effectContext, kFontDrawerCapacity2D, kFontDrawerCapacity3D);
  Matrix44 placement;
  placement.row[0] = m_viewCamera.right, placement.row[1] = m_viewCamera.up;
  placement.row[2] = m_viewCamera.forward, placement.row[3] = m_viewCamera.position;
  r.freeCamera = new (std::nothrow) FreeCamera(placement, false);
  if (r.freeCamera) {
    r.freeCamera->m_angle1 = r.freeCamera->m_angle2 = kFreeCameraAngle;
    r.freeCamera->m_speed = kFreeCameraSpeed;
    r.freeCamera->m_fineSpeed = kFreeCameraFineSpeed;
  }
}

void QuendrickApp::CreateLightScatter() {
  GameRenderObjects& r = m_render;
  r.lightScatter = new (std::nothrow) fFragmentLightScatter(r.layer ? r.layer->GlobalsEffect() : nullptr);
  r.fog = new (std::nothrow) fFragmentFogSettings;
  if (!r.fog) return;
  r.fog->enabled = 0;
  f3dColour::ToFloatRGBA(f3dColour{kGameFogColour}, r.fog->colour);
  r.fog->nearDistance = kFogFirstDistance;
  r.fog->farDistance = kFogSecondDistance;
}

void QuendrickApp::SetPerPlatformBrightness() {
  const float brightness = 1.0f;
  WriteGlobal(m_render.layer, "gPerPlatformBrightness", &brightness);
}

void QuendrickApp::ReleaseRendering() {
  GameRenderObjects& r = m_render;
  // Game objects and the object manager go first.
  if (r.objects) r.objects->DestroyAll();
  Delete(r.objects);
  Delete(r.spriteEffect);
  Delete(r.spriteRenderer);
  Delete(m_levelList);
  // The drawers go while the context and the device they hold still run.
  Delete(r.freeCamera);
  for (fFontDrawShape*& drawer : r.fontDrawers) Delete(drawer);
  Delete(r.dof);
  Delete(r.cameraNode);
  Delete(r.hdr);
  Delete(m_lightManager);
  Delete(r.finalNode);
  if (r.glareNode) fFragmentSceneNode::Destroy(r.glare, r.glareNode);
  r.glareNode = nullptr;
  Delete(r.glare);
  Delete(r.fog);
  Delete(r.lightScatter);
  Delete(r.copyNode);
  // The shadow-map nodes hang under the main node, so they go before it.
  if (r.shadows) r.shadows->ReleaseSlots();
  Delete(r.sceneTextureNode);
  Delete(r.mainNode);
  Delete(r.lateNode);
  Delete(r.view);
  Delete(r.modelStage);
  Delete(r.sceneStage2);
  Delete(r.landscapeStage);
  Delete(r.sceneStage1);
  Delete(r.shadows);
  Delete(r.layer);
}

void QuendrickApp::ApplyFogSettings(LegacyGameMode* state) {
  GameStateMode* source = SettingsSource(state);
  FogSettings settings;
  if (source) source->GetFogSettings(&settings);
  ApplyFog(settings, m_render.fog);
}

void QuendrickApp::ApplyBloomSettings(LegacyGameMode* state) {
  GameStateMode* source = SettingsSource(state);
  BloomSettings settings(true);
  if (source) source->GetBloomSettings(&settings);
  ApplyBloom(settings, m_render.glareNode);
}

void QuendrickApp::SetupSceneCameras(LegacyGameMode* state) {
  GameRenderObjects& r = m_render;
  DOFSettings settings;  // switched off
  if (GameStateMode* source = SettingsSource(state)) source->GetDOFSettings(&settings);
  ApplyDepthOfField(settings, r.cameraNode);
  SetNodeCamera(r.mainNode, m_viewCamera);
  SetNodeCamera(r.lateNode, m_viewCamera);
  if (r.cameraNode) r.cameraNode->camera.Assign(m_viewCamera);
}
