// Start-up and shut-down order, the per-frame hooks, movies and preferences
// of the game's application object. Every start-up and shut-down step is
// named in the game's step log as it runs. Initialise tests nothing past the
// base's start-up: each module reports its own failures; only a missing
// device stops it, and Shutdown then undoes just the base.
#include "Code/Game/QuendrickApp.h"

#include <cmath>
#include <new>
#include <string>

#include "Code/Game/Achievements.h"
#include "Code/Game/BlobShadowEffect.h"
#include "Code/Game/Camera.h"
#include "Code/Game/ControlMapFiles.h"
#include "Code/Game/GameControllerServices.h"
#include "Code/Game/GameDataResourceType.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/GameMoviePlayer.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/InstanceLock.h"
#include "Code/Game/Language.h"
#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/Level.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/Game/QuendrickAnimHandlerSet.h"
#include "Code/Game/SaveSystem.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SplitScreenViews.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGame.h"
#include "Code/Game/TestRun.h"
#include "Code/Game/TextLookup.h"
#include "Code/Game/TrailSystem.h"
#include "Code/LuaGameObject2D.h"
#include "Code/QkvLuaLib/LuaLibParticles.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/world/GameWorld.h"
#include "Code/world/Hitcheck2D.h"
#include "Code/world/ParticleRender.h"
#include "Code/world/ParticleSystem.h"
#include "Code/world/SpriteData.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentLightScatter.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fhttp/fHTTP.h"
#include "core/files/fFileSystem.h"
#include "core/finput/fInput.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryCheckpoint.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/window/wMessageBox.h"
#include "res/frFont/frFont.h"
#include "res/frLandscape/fLandscape.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/frlua/frLua.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelRenderer.h"

#ifndef QUENDRICK_TOUCH_HOST
#define QUENDRICK_TOUCH_HOST ""
#endif

uint8_t g_particleStartFlag = 0;
int32_t g_renderQualityLevel = 0;
PlatformServices* g_platformServices = nullptr;
uint8_t g_photoMode = 0;

namespace {

uint8_t g_suspended = 0;

fModuleCounter g_frLuaUsers;
fModuleCounter g_textTypeUsers;
fModuleCounter g_httpUsers;

constexpr const char* kControlMethodKey = "Quillmoor:ControlMethod";
constexpr const char* kSlowMotionKey = "Quillmoor:SlowMotion";
constexpr const char* kDPadPositionKey = "Quillmoor:DPadPosition";
constexpr float kWideAspect = 1.4142135f;
constexpr uint32_t kAnimBlockCacheBytes = 0x80000;
constexpr int32_t kRegionRecord = 408;

constexpr uint32_t kMovieColours[] = {
    0xFF000000, 0xFF404040, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF7F7F7F, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
    0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF, 0xFFFF7F00, 0xFF8F00FF, 0xFF7F3F00, 0x00000000, 0xFFC3C8CC,
};

void ValidateCurrentHeap() {
  if (fHeap* heap = MemCurrentHeap()) heap->Validate(true);
}

Vec4 Normalise(const Vec4& v) {
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length <= 0.0f) return v;
  return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
}

Vec4 Cross(const Vec4& a, const Vec4& b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

}  // namespace

bool HasBeenSuspended() {
  bool was = g_suspended != 0;
  g_suspended = 0;
  return was;
}

MovieFrameLayout LayOutMovieFrame(int32_t fitMode, float screenWidth, float screenHeight, float frameWidth,
                                  float frameHeight) {
  MovieFrameLayout layout{fitMode != 3 && fitMode != 4, 0.0f, 0.0f, screenWidth, screenHeight};
  if (fitMode == 4 || frameWidth <= 0.0f || frameHeight <= 0.0f) return layout;
  float widthAtFullHeight = frameWidth * screenHeight / frameHeight;
  // Covering takes full width when the frame would be narrower than the
  // screen; fitting takes it when the frame would be wider.
  bool fullWidth = fitMode == 3 ? widthAtFullHeight < screenWidth : widthAtFullHeight > screenWidth;
  float width = fullWidth ? screenWidth : widthAtFullHeight;
  float height = fullWidth ? frameHeight * screenWidth / frameWidth : screenHeight;
  layout.left = (screenWidth - width) * 0.5f;
  layout.top = (screenHeight - height) * 0.5f;
  layout.right = layout.left + width;
  layout.bottom = layout.top + height;
  return layout;
}

uint32_t MovieBackgroundColour(int32_t index) {
  if (index < 1 || index >= int32_t(sizeof kMovieColours / sizeof kMovieColours[0])) return 0xFF000000u;
  return kMovieColours[index];
}

fString ChooseMovieFile(const fString& name, float aspectRatio) {
  fString base("Videos/");
  base.Append(name);
  fString path = base.ConcatCString(aspectRatio < kWideAspect ? "_43.wmv" : "_32.wmv");
  if (!FileExists(path)) path = base.ConcatCString(".wmv");
  return path;
}

fString TouchHost() {
  const StartupRequestSettings& settings = GetStartupRequestSettings();
  return settings.host.IsEmpty() ? fString(QUENDRICK_TOUCH_HOST) : settings.host;
}

bool TouchRequest(HttpConnection* connection, const fString& path, const fString& body) {
  DynArray<uint8_t> bytes;
  for (uint32_t i = 0; i < body.Length(); ++i) bytes.PushBack(uint8_t(body[i]));
  return connection->SendRequest(nullptr, kHttpPost, path, &bytes, nullptr, 0, 60.0f);
}

void CopyGameCameraToView(const Camera& camera, f3dxCamera& view) {
  Vec4 forward = Normalise(camera.forward);
  Vec4 right = Normalise(Cross(camera.up, forward));
  view.forward = forward;
  view.right = right;
  view.up = Cross(forward, right);
  view.position = camera.position;
  view.fieldOfView = camera.fieldOfView;
  view.dirty = f3dxCamera::kDirtyAll;
}

QuendrickApp::QuendrickApp() : fApplication("Quendrick", false, false, nullptr) {}

QuendrickApp::~QuendrickApp() {}

void QuendrickApp::Initialise() {
  GameStep("QuendrickApp::SetProcessFlags");
  if (TestRun* run = GetTestRun(); run && run->FixedStep()) SetFixedFrameRate(kTestFrameRate);
  g_particleStartFlag = 1;
  g_renderQualityLevel = 5;

  GameStep("fApplication::Initialise");
  fApplication::Initialise();
  if (!m_device) return;  // no window or device: nothing below can run
  m_started = 1;

  GameStep("fApplication::ApplyDisplaySettings");
  ApplyDisplaySettings(2);

  GameStep("QuendrickApp::ReadRegistrySettings");
  ReadRegistrySettings();

  GameStep("QuendrickApp::StartupBlank");
  m_startupBlank = new (std::nothrow) StartupBlank{m_device};
  if (m_device->BeginScene()) {
    ClearToBlank();
    m_device->EndScene();
  }
  m_device->Present();

  GameStep("Audio_InternalInitialise");
  if (TestRun* run = GetTestRun()) run->NoteAudioStarting();
  Audio_InternalInitialise();
  if (TestRun* run = GetTestRun()) run->NoteAudioStarted(!Audio_IsOff());

  GameStep("AppIdentity::Init");
  AppIdentity::Init();

  GameStep("fResInitialise");
  ModuleStart(g_fResModuleCount, fResInitialise);
  GameStep("InputSystemStartup");
  StartInputModule();
  RegisterControlMapFiles();
  RegisterGameControllerServices();

  GameStep("frModelInit");
  frModelInit(m_device);
  GameStep("RegisterTextureType");
  RegisterTextureType(m_device);
  GameStep("RegisterLandscapeType");
  RegisterLandscapeType(m_device);
  GameStep("RegisterFontType");
  RegisterFontType(m_device, 0, 1216, 512, 1);
  GameStep("QuendrickAnimHandlerSet::QuendrickAnimHandlerSet");
  m_animHandlers = new QuendrickAnimHandlerSet;
  GameStep("frAnimInit");
  frAnimInit(m_animHandlers);
  GameStep("RegisterHitcheck2DType");
  RegisterHitcheck2DType();
  GameStep("InitParticleVertexDecl");
  InitParticleVertexDecl(m_device);
  GameStep("InitParticleIndexBuffer");
  InitParticleIndexBuffer(m_device);
  GameStep("RegisterTextType");
  ModuleStart(g_textTypeUsers, RegisterTextType);
  GameStep("frLuaInitialise");
  ModuleStart(g_frLuaUsers, frLuaInitialise);
  GameStep("TextureRegionType::Start");
  TextureRegionType::Start();
  GameStep("FontAuthoredType::Start");
  FontAuthoredType::Start();
  GameStep("RegisterSpriteType");
  RegisterSpriteType();
  RegisterLuaGameObject2DKind();
  GameStep("QKAudioTypeInit");
  QKAudioTypeInit();
  GameStep("SoundEffectDescTypeInit");
  SoundEffectDescTypeInit();
  GameStep("RegisterIrradianceVolumeType");
  RegisterIrradianceVolumeType();

  GameStep("SaveSystemInit");
  SaveSystemInit();

  GameStep("HttpSystemCreate");
  ModuleStart(g_httpUsers, [] { HttpSystemCreate(); });

  GameStep("QuendrickApp::HoldBackBuffer");
  for (f3dSurface*& held : m_backBufferRefs) {
    held = m_device->BackBuffer();
    if (held) held->AddRef();
  }

  GameStep("GameManager::GameManager");
  m_gameManager = new (std::nothrow) GameManager;
  // A fixed-step run's script time, timers and message refresh follow the
  // steps, as its frame times do, not the machine's speed.
  if (TestRun* run = GetTestRun(); m_gameManager && run && run->FixedStep())
    m_gameManager->SetSteppedClock(kTestFrameRate);

  GameStep("SelectRegion");
  SelectRegion(kRegionRecord);
  GameStep("SetupLanguageTable");
  SetupLanguageTable();
  GameStep("SelectLanguage");
  SelectLanguage();

  GameStep("frAnimBlockCacheCreate");
  if (frAnimBlockCache* cache = frAnimBlockCacheCreate()) {
    GameStep("frAnimBlockCache::Init");
    cache->Init(kAnimBlockCacheBytes);
  }

  GameStep("QuendrickApp::SetupRendering");
  SetupRendering();
  GameStep("TrailSystemInitialise");
  TrailSystemInitialise(m_device, m_resourceContainer);
  TrailSystem::SetStage(m_render.sceneStage1);
  SetParticleRenderStage(m_render.sceneStage1);
  GameStep("BlobShadowEffect::BlobShadowEffect");
  m_blobShadow = new (std::nothrow) BlobShadowEffect(m_device, m_effectContext, &m_viewCamera, nullptr);
  GameStep("QuendrickApp::CreateSunLights");
  CreateSunLights(m_lightManager);

  GameStep("ShowAppCursor");
  ShowAppCursor(false);
  GameStep("fHeapCore::Validate");
  ValidateCurrentHeap();

  GameStep("PlatformServices::PlatformServices");
  m_platform = new PlatformServices();
  g_platformServices = m_platform;
  if (m_platform) m_platform->SetListener(this);

  GameStep("GameOptions::GetGameUUID");
  fString uuid = ReadGameUuid();

  // With no host no connection is made and nothing is sent; with one the
  // request goes out and is never awaited.
  GameStep("HttpSystem::CreateConnection");
  fString host = TouchHost();
  HttpSystem* http = GetHttpSystem();
  if (!host.IsEmpty() && http) {
    int32_t port = GetStartupRequestSettings().host.IsEmpty() ? kTouchPort : GetStartupRequestSettings().port;
    m_httpConnection = http->CreateConnection(host, port, false, kTouchMaxResponse);
  }
  GameStep("TouchRequest");
  if (m_httpConnection) {
    fString path;
    path.Printf("2.0/touch?uuid=%s&gameId=%d", uuid.CStr(), kGameId);
    TouchRequest(m_httpConnection, path, fString());
  }
}

void QuendrickApp::Shutdown() {
  if (!m_started) {
    GameStep("fApplication::Shutdown");
    fApplication::Shutdown();
    return;
  }
  // Before anything goes: the frame is still on the device and the key
  // receivers still linked to the input system.
  if (TestRun* run = GetTestRun()) run->Finish(m_device);

  GameStepDelete("PlatformServices::~PlatformServices", m_platform);
  g_platformServices = nullptr;
  GameStep("fHeapCore::Validate");
  ValidateCurrentHeap();
  GameStep("UnloadOverlaySlot");
  UnloadOverlaySlot(0, 0, 1);

  GameStepDelete("GameManager::~GameManager", m_gameManager);
  GameStepDelete("BlobShadowEffect::~BlobShadowEffect", m_blobShadow);
  GameStep("TrailSystemShutdown");
  TrailSystemShutdown();
  GameStep("QuendrickApp::ReleaseRendering");
  ReleaseRendering();
  GameStep("QuendrickApp::ReleaseBackBuffer");
  if (m_splitComposite) m_splitComposite->Release();
  m_splitComposite = nullptr;
  for (f3dSurface*& held : m_backBufferRefs) {
    if (held) held->Release();
    held = nullptr;
  }

  // The application owns the start-up request's connection; deleting it
  // cancels a request still on its way.
  GameStepDelete("HttpSystemDestroy", m_httpConnection);
  ModuleStop(g_httpUsers, HttpSystemDestroy);
  GameStep("SaveSystemShutdown");
  SaveSystemShutdown();

  GameStep("UnregisterIrradianceVolumeType");
  UnregisterIrradianceVolumeType();
  GameStep("frAnimBlockCacheDestroy");
  frAnimBlockCacheDestroy();
  GameStep("SoundEffectDescTypeShutdown");
  SoundEffectDescTypeShutdown();
  GameStep("QKAudioTypeShutdown");
  QKAudioTypeShutdown();
  GameStep("GameGUI::~GameGUI");
  delete GetGameGUI();

  GameStep("UnregisterSpriteType");
  UnregisterSpriteType();
  GameStep("FontAuthoredType::Stop");
  FontAuthoredType::Stop();
  GameStep("TextureRegionType::Stop");
  TextureRegionType::Stop();
  GameStep("ShutdownParticleIndexBuffer");
  ShutdownParticleIndexBuffer();
  GameStep("ShutdownParticleVertexDecl");
  ShutdownParticleVertexDecl();
  GameStep("ReleaseParticleDescriptionCache");
  ReleaseParticleDescriptionCache();

  GameStep("frLuaShutdown");
  ModuleStop(g_frLuaUsers, frLuaShutdown);
  GameStep("UnregisterTextType");
  ModuleStop(g_textTypeUsers, UnregisterTextType);

  GameStep("UnregisterHitcheck2DType");
  UnregisterHitcheck2DType();
  GameStep("UnregisterFontType");
  UnregisterFontType();
  GameStep("frAnimShutdown");
  frAnimShutdown();
  GameStep("UnregisterFragmentMaterialType");
  UnregisterFragmentMaterialType();
  GameStep("UnregisterLandscapeType");
  UnregisterLandscapeType();
  GameStep("frModelShutdown");
  frModelShutdown();
  GameStep("UnregisterTextureType");
  UnregisterTextureType();

  GameStep("InputSystemShutdown");
  StopInputModule();
  GameStep("fResShutdown");
  ModuleStop(g_fResModuleCount, fResShutdown);
  GameStep("AppIdentity::Shutdown");
  AppIdentity::Shutdown();
  GameStepDelete("QuendrickAnimHandlerSet::~QuendrickAnimHandlerSet", m_animHandlers);

  // Not in the order above: the blank and a movie still playing at exit.
  delete m_startupBlank;
  m_startupBlank = nullptr;
  if (m_movie) {
    m_movie->Close();
    delete m_movie;
    m_movie = nullptr;
  }

  GameStep("fApplication::Shutdown");
  fApplication::Shutdown();
}

fString QuendrickApp::ReadGameUuid() { return g_gameOptions ? g_gameOptions->m_gameUUID : fString(); }

void QuendrickApp::ReadRegistrySettings() {
  m_slowMotionLevel = 1;
  m_dpadPosition = 1;
  m_controlMethod = 0;
  uint32_t value;
  if (ReadRegistrySetting(kControlMethodKey, &value)) m_controlMethod = int32_t(value);
  if (ReadRegistrySetting(kSlowMotionKey, &value)) m_slowMotionLevel = int32_t(value);
  if (ReadRegistrySetting(kDPadPositionKey, &value)) m_dpadPosition = int32_t(value);
}

void QuendrickApp::SetControlMethodSetting(int32_t value) {
  m_controlMethod = value;
  WriteRegistrySetting(kControlMethodKey, uint32_t(value));
}

void QuendrickApp::SetSlowMotionLevelSetting(int32_t value) {
  m_slowMotionLevel = value;
  WriteRegistrySetting(kSlowMotionKey, uint32_t(value));
}

void QuendrickApp::SetDPadPositionSetting(int32_t value) {
  m_dpadPosition = value;
  WriteRegistrySetting(kDPadPositionKey, uint32_t(value));
}

// Scripts choose the names, and each new one is kept in the user's
// registry file for good: names are short and their number is bounded.
void QuendrickApp::SetNamedPreference(const fString& name, int32_t value) {
  const char* refusal = nullptr;
  if (name.Length() > kMaxPreferenceNameLength)
    refusal = "its name is longer than 64 characters";
  else if (!ReadRegistrySetting(name.CStr(), nullptr) && CountRegistrySettings() >= kMaxPreferences)
    refusal = "the preferences already hold 64 values";
  if (refusal) {
    ReportMessage(kReportError, nullptr, TempFormat("SetNamedPreference: not kept: %s", refusal), "Game", 0,
                  __FILE__, __LINE__, __func__);
    return;
  }
  WriteRegistrySetting(name.CStr(), uint32_t(value));
}

bool QuendrickApp::GetNamedPreference(const fString& name, int32_t* value) {
  uint32_t stored;
  if (!ReadRegistrySetting(name.CStr(), &stored)) return false;
  *value = int32_t(stored);
  return true;
}

void QuendrickApp::NotifySuspended() { g_suspended = 1; }

void QuendrickApp::Update(float dt) {
  CopyPlayerCamera();
  GameStep("GameManager::Advance");
  if (m_gameManager) m_gameManager->Advance(dt);
  GameStep("LightManager::Advance");
  if (m_lightManager) m_lightManager->Advance(dt, 1.0f, 0);
  GameStep("PlatformServices::Update");
  if (m_platform) m_platform->Update(dt);
  // Cloth steps at its own fixed rate from the frame's time.
  if (m_render.modelStage) m_render.modelStage->SetFrameTime(dt);
}

void QuendrickApp::CopyPlayerCamera() {
  LegacyGameMode* state = m_gameManager ? m_gameManager->CurrentState() : nullptr;
  SubGame* subGame = state ? state->GetSubGame() : nullptr;
  if (!subGame) return;
  int32_t slot = subGame->GetSlotOfActivePlayer(0);
  Camera* camera = GetPlayerCamera(subGame->GetPlayerIndexForSlot(slot));
  if (!camera) return;
  GameStep("QuendrickApp::CopyPlayerCamera");
  CopyGameCameraToView(*camera, m_viewCamera);
}

bool QuendrickApp::BeginScene() {
  if (!fApplication::BeginScene()) return false;
  GameStep("QuendrickApp::SetupSceneCameras");
  SetupSceneCameras(m_gameManager ? m_gameManager->CurrentState() : nullptr);
  if (m_render.shadows) {
    GameStep("ProjectedShadowSet::Update");
    m_render.shadows->Update(m_render.layer);
  }
  return true;
}

void QuendrickApp::Render() {
  LegacyGameMode* state = m_gameManager ? m_gameManager->CurrentState() : nullptr;
  SubGame* subGame = state ? state->GetSubGame() : nullptr;
  if (subGame) {
    GameStep("LuaSubgame::RenderOverlay");
    subGame->RenderOverlay();
    GameStep("QuendrickApp::ApplyFogSettings");
    ApplyFogSettings(state);
    GameStep("QuendrickApp::ApplyBloomSettings");
    ApplyBloomSettings(state);
  }
  GameStep("fFragmentLightScatter::Apply");
  if (m_render.lightScatter) {
    if (m_render.fog) m_render.lightScatter->fog.Assign(*m_render.fog);
    m_render.lightScatter->Apply();
  }
  GameStep("LightManager::FlushSHLighting");
  if (m_lightManager) m_lightManager->FlushSHLighting();
  GameStep("LevelList::PrepareFrame");
  if (m_levelList) m_levelList->PrepareFrame(m_render.mainNode);
  // The layer's frame: the views' submissions, then the graph's run, which
  // ends in the final node's trails and GUI.
  SplitScreenCell cells[SubGame::kPlayers];
  const f3dSurface* backBuffer = m_backBufferRefs[0];
  const uint32_t cellCount =
      subGame && backBuffer ? SplitScreenCells(subGame->SplitScreenMode(), subGame->PlayerCount(),
                                               int32_t(backBuffer->Width()), int32_t(backBuffer->Height()), cells)
                            : 0;
  if (m_render.layer && !(cellCount && RenderSplitScreen(state, cells, cellCount))) {
    GameStep("fFragmentRenderLayer::EndFrame");
    m_render.layer->EndFrame();
    GameStep("fFragmentRenderLayer::RunFrame");
    m_render.layer->RunFrame();
  }
  // Sprites the final node did not draw (no graph ran) go with the frame.
  if (m_render.spriteRenderer) m_render.spriteRenderer->EndFrame();
  GameStep("BlobShadowEffect::Update");
  if (m_blobShadow) m_blobShadow->Update(m_render.shadows);
  GameStep("frAnimEndFrame");
  frAnimEndFrame();
  RenderMovie();
  GameStep("LevelList::EndFrame");
  if (m_levelList) m_levelList->EndFrame();
}

bool QuendrickApp::RenderSplitScreen(LegacyGameMode* state, const SplitScreenCell* cells, uint32_t count) {
  f3dSurface* backBuffer = m_backBufferRefs[0];
  if (!backBuffer || !m_render.finalNode) return false;
  if (m_splitComposite && (m_splitComposite->Width() != backBuffer->Width() ||
                           m_splitComposite->Height() != backBuffer->Height())) {
    m_splitComposite->Release();
    m_splitComposite = nullptr;
  }
  if (!m_splitComposite)
    m_splitComposite =
        m_device->CreateSurface(backBuffer->Format(), 0, backBuffer->Width(), backBuffer->Height(), kF3dUsageRenderTarget);
  if (!m_splitComposite) return false;
  // Each cell's scene fills the whole target, drawn with the cell's shape,
  // and is squeezed into its cell afterwards.
  const f3dxCamera whole = m_viewCamera;
  m_splitCells = cells;
  m_splitCellCount = count;
  for (m_splitCell = 0; m_splitCell < count; ++m_splitCell) {
    if (const Camera* camera = GetPlayerCamera(cells[m_splitCell].player)) CopyGameCameraToView(*camera, m_viewCamera);
    m_viewCamera.aspect = cells[m_splitCell].aspect;
    m_viewCamera.dirty = f3dxCamera::kDirtyAll;
    SetupSceneCameras(state);
    GameStep("fFragmentRenderLayer::EndFrame");
    m_render.layer->EndFrame();
    GameStep("fFragmentRenderLayer::RunFrame");
    m_render.layer->RunFrame();
  }
  m_splitCells = nullptr;
  m_splitCellCount = m_splitCell = 0;
  m_viewCamera = whole;
  return true;
}

bool QuendrickApp::FinishSplitScreenCell(f3dSurface* target) {
  if (!m_splitCells || !target || !m_splitComposite) return true;
  const SplitScreenCell& cell = m_splitCells[m_splitCell];
  const RECT into = {cell.left, cell.top, cell.right, cell.bottom};
  GameStep("QuendrickApp::FinishSplitScreenCell");
  m_device->CopySurface(target, nullptr, m_splitComposite, &into);
  if (m_splitCell + 1 < m_splitCellCount) return false;
  m_device->CopySurface(m_splitComposite, nullptr, target, nullptr);
  return true;
}

void QuendrickApp::RenderView(fFragmentView* view) {
  // The projected shadows' views take their casters alone; photo mode draws
  // the 3D objects alone; otherwise the level's landscape, the objects and,
  // for the main view, scenery, volume bodies, water and particles. The views
  // of the sun's shadow maps (shadow views too) take the objects and the
  // scenery: the ground only receives the sun's shadow. The world's parts
  // join with their modules.
  const bool shadowView = view && (view->KindFlags() & kViewKindShadow) != 0;
  GameStep(shadowView ? "QuendrickApp::RenderView shadow" : "QuendrickApp::RenderView");
  if (shadowView && m_render.shadows && m_render.shadows->OwnsView(view)) {
    m_render.shadows->DrawCaster(view);
    return;
  }
  if (!g_photoMode && !shadowView && m_levelList) m_levelList->RenderView(view, view == m_render.view);
  RenderWorldView(view, view == m_render.view, g_photoMode != 0, shadowView);
}

void QuendrickApp::OnNodeRendered(fFragmentNode* node) {
  // The blob shadows land on the scene before the post effects: after the
  // scene-texture node, or the main node when there is none.
  fFragmentNode* shadowNode = m_render.sceneTextureNode ? static_cast<fFragmentNode*>(m_render.sceneTextureNode)
                                                        : static_cast<fFragmentNode*>(m_render.mainNode);
  if (!node || node != shadowNode) return;
  GameStep("QuendrickApp::OnNodeRendered");
  if (m_blobShadow) m_blobShadow->Draw();
}

void QuendrickApp::ClearToBlank() {
  f3dSurface* target = m_device->RenderTarget(0);
  if (target) target->AddRef();
  m_device->Clear(kClearAll, kStartupBlankColour, 1.0f, 0);
  if (target) target->Release();
}

void QuendrickApp::EndScene() {
  if (m_startupBlank) {
    if (g_subGameAdvanced) {
      GameStepDelete("QuendrickApp::FreeStartupBlank", m_startupBlank);
    } else {
      ClearToBlank();
    }
  }
  // A level made in this frame's advance was drawn before its first own
  // advance: through the camera copied before its script placed the level's,
  // and without the objects it made. The player first sees the next frame.
  if (const Level* level = GetCurrentLevel(); level && !level->HasAdvanced()) {
    GameStep("QuendrickApp::HoldBackFrame");
    HoldBackFrame();
  }
  fApplication::EndScene();
}

// Nothing reads the input devices while the start-up blank is up: what is
// pressed then stays with them for the first frame that shows the game, so an
// Escape tapped while the game starts skips the splash as one tapped during
// it does.
void QuendrickApp::UpdateInput(float frameTime) {
  if (!m_startupBlank) fApplication::UpdateInput(frameTime);
}

void QuendrickApp::FrameBegin() {
  if (TestRun* run = GetTestRun()) run->BeginFrame();
}

void QuendrickApp::FrameEnd() {
  // Render ran it already when it drew; a second run flips nothing, and in a
  // frame that drew nothing it is the only one.
  GameStep("frAnimEndFrame");
  frAnimEndFrame();
  if (m_frameLimit && ++m_frames >= m_frameLimit) m_running = 0;
}

void QuendrickApp::PlayMovieFile(const fString& name, bool, int32_t fitMode, int32_t colourIndex) {
  if (m_movie) return;
  m_movie = CreateGameMoviePlayer(ChooseMovieFile(name, m_aspectRatio), m_device, nullptr, m_effectContext);
  if (!m_movie) return;
  m_movieStopRequested = 0;
  m_movieFitMode = fitMode;
  m_movieBackground = MovieBackgroundColour(colourIndex);
  if (m_movie->GetState() == kMovie2Closed) m_movie->Open();
  if (m_movie->GetState() == kMovie2Opened) m_movie->CreateResources();
}

bool QuendrickApp::CanPlayMovieFile(const fString& name) { return FileExists(ChooseMovieFile(name, m_aspectRatio)); }

void QuendrickApp::StopMoviePlayback() {
  if (m_movie) m_movie->Pause();
}

void QuendrickApp::RenderMovie() {
  if (!m_movie) return;
  if (m_movieStopRequested) {
    uint32_t state = m_movie->GetState();
    if (state >= kMovie2Ready && state <= 5) m_movie->Stop();
    // Only Close gives back the player's textures and surfaces, so a player
    // that failed or never opened is closed too before it goes.
    if (m_movie->GetState() != kMovie2Closed) m_movie->Close();
    GameStepDelete("fMovie2Player::~fMovie2Player", m_movie);
    m_movieStopRequested = 0;
    return;
  }
  if (m_movie->GetState() == kMovie2Ready) m_movie->Play();
  if (m_movie->GetState() == kMovie2Playing) DrawMovieFrame();
  if (m_movie->GetState() != kMovie2Playing) m_movieStopRequested = 1;
}

void QuendrickApp::DrawMovieFrame() {
  f3dTexture* frame = m_movie->Draw();
  if (!frame) return;
  float width = float(frame->Width()), height = float(frame->Height());
  GameGUI* gui = GetGameGUI();
  GameStep("GameGUI::DrawBegin");
  if (gui) gui->DrawBegin();
  float screenWidth = 0.0f, screenHeight = 0.0f;
  if (m_backBuffer) {
    screenWidth = float(m_backBuffer->Width());
    screenHeight = float(m_backBuffer->Height());
  }
  MovieFrameLayout layout = LayOutMovieFrame(m_movieFitMode, screenWidth, screenHeight, width, height);
  // The layout is worked out in pixels, where the frame keeps its shape, and
  // drawn in the GUI's coordinate area, the screen rectangle: its units may
  // differ across and down, and its y runs up the screen. The GUI's textured
  // quad takes texture rows upwards, so the frame's first row goes in as the
  // quad's lower edge.
  fRect area;
  if (!GetCurrentCellAreaRect(area)) area = {{0.0f, 0.0f, 0.0f, 0.0f}, {screenWidth, screenHeight, 0.0f, 0.0f}};
  // Pixel centres lie half a pixel into each pixel: the quads are moved half
  // a pixel up and left, so that their edges fall between pixels, where
  // every device's fill rule agrees, and each texel centre on a pixel centre.
  const float sx = screenWidth > 0.0f ? (area.max.x - area.min.x) / screenWidth : 0.0f;
  const float sy = screenHeight > 0.0f ? (area.max.y - area.min.y) / screenHeight : 0.0f;
  const float shiftX = -0.5f * sx, shiftY = 0.5f * sy;
  const float x0 = area.min.x + layout.left * sx + shiftX, x1 = area.min.x + layout.right * sx + shiftX;
  const float y0 = area.max.y - layout.top * sy + shiftY, y1 = area.max.y - layout.bottom * sy + shiftY;
  if (layout.background) {
    GameStepF("GameGUI::DrawQuadAlpha %08X", m_movieBackground);
    if (gui)
      gui->DrawQuadAlpha(area.min.x + shiftX, area.min.y + shiftY, area.max.x + shiftX, area.max.y + shiftY,
                         m_movieBackground);
  }
  GameStepF("GameGUI::DrawTexturedQuad %g %g %g %g", double(x0), double(y0), double(x1), double(y1));
  if (gui) gui->DrawTexturedQuad(frame, x0, y0, x1, y1);
  fFrameCountAdd(kCountMovieFramesShown);
  GameStep("GameGUI::DrawEnd");
  if (gui) gui->DrawEnd();
}

void QuendrickApp::OpenAchievementsGui() {
  if (!m_platform || !m_platform->GetAchievementSet() || !m_gameManager) return;
  m_gameManager->GetMusicPlayer().SetPaused(true, 1, 0.0f);
  m_gameManager->GetSoundPool().SetPaused(true);
  GameStep("Achievements::OpenOverlay");
  m_platform->GetAchievementSet()->OpenOverlay();
}

void QuendrickApp::OnAchievementsGuiClosed() {
  if (!m_gameManager) return;
  m_gameManager->GetMusicPlayer().SetPaused(false, 1, 0.0f);
  m_gameManager->GetSoundPool().SetPaused(false);
}

void QuendrickApp::OnPlatformUserChanged(bool changed) {
  if (!changed || !m_platform) return;
  GameStep("PlatformServices::GetUserNames");
  PlatformUserNames names;
  m_platform->GetUserNames(&names);
  if (Achievements* set = m_platform->GetAchievementSet()) {
    GameStep("Achievements::RequestStats");
    set->RequestStats();
  }
}

void QuendrickApp::SetSHLightingData(float value) {
  if (m_lightManager) m_lightManager->SetSHLightingData(value);
}

void QuendrickApp::OnSplashMovieFinished() {
  if (m_platform) m_platform->SignIn();
}

namespace {

// The game's message boxes, each also a step ("MessageBox caption: text", on
// one line), so that a run's log holds what the player was told.
int32_t ShowMessageBox(const char* caption, const char* text, uint32_t type) {
  std::string line(text ? text : "");
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  GameStepF("MessageBox %s: %s", caption ? caption : "", line.c_str());
  return AppMessageBox(caption, text, type);
}

}  // namespace

int RunApplication(uint32_t frameLimit) {
  // The game's reports show the window's box (none in full screen); the kit's
  // default display answers on stderr without loading the window library.
  ReportSetDisplay({&AppWindowIsFullScreen, &ShowMessageBox});
  if (!TakeInstanceLock()) {
    ShowMessageBox("Quillmoor", kAnotherGameRunsText, wnd::MB_OK | wnd::MB_ICONINFORMATION);
    return 1;
  }
  MemoryCheckpoint(__FILE__, __LINE__);
  alignas(16) QuendrickApp app;
  MemoryCheckpoint(__FILE__, __LINE__);
  app.SetFrameLimit(frameLimit);
  app.Run();
  ReleaseInstanceLock();
  return app.Started() ? 0 : 1;
}
