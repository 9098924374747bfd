// The one list of game and kit modules that the application object and the
// game manager call before those modules exist. Each entry has its final name
// and does nothing; a creator answers null, and every caller tests the
// pointer, as it must for a failed allocation anyway. The issue that builds a
// module deletes its entries here and includes the module's own header.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class f3dDevice;
class f3dxContext;
class fResSymbolSource;
class LegacyGameMode;
class QuendrickApp;

// ---- audio (sound pool, music) ----

class SoundPool {
 public:
  void UpdateListener(float) {}
  void SetPaused(bool) {}
};

class MusicPlayer {
 public:
  void Update(float) {}
  void SetPaused(bool, bool, bool) {}
};

// ---- controllers ----
class GameController;

class ControllerManager {
 public:
  void Update(float) {}
  void CreateMousePointer() {}
  void SetControllerType(int32_t, int32_t) {}
  GameController* GetController(int32_t) { return nullptr; }
  // Reads and clears a button's pressed flag.
  bool TakeButtonPressed(int32_t, int32_t) { return false; }
};

// ---- model start-up and the resource types of rendering, world and game ----
void frModelInit(f3dDevice* device);
void frModelShutdown();
void RegisterLandscapeType(f3dDevice* device);
void UnregisterLandscapeType();
void RegisterFontType(f3dDevice* device, int32_t a, int32_t b, int32_t c, int32_t d);
void UnregisterFontType();
void RegisterIrradianceVolumeType();
void UnregisterIrradianceVolumeType();
void RegisterHitcheck2DType();
void UnregisterHitcheck2DType();
void RegisterSpriteType();
void UnregisterSpriteType();
void InitParticleVertexDecl(f3dDevice* device);
void InitParticleIndexBuffer(f3dDevice* device);
void ShutdownParticleVertexDecl();
void ShutdownParticleIndexBuffer();
void ReleaseParticleDescriptionCache();
void RegisterTextType();
void UnregisterTextType();
struct TextureRegionType {
  static void Start() {}
  static void Stop() {}
};
struct FontAuthoredType {
  static void Start() {}
  static void Stop() {}
};

// ---- saves, region and language, trails ----
void SaveSystemInit();
void SaveSystemShutdown();
void SelectRegion(int32_t record);
void SetupLanguageTable();
void SelectLanguage();
// The name of the language overlay paired with an overlay of that name.
fString LocaliseOverlayName(const fString& name);
void TrailSystemInitialise(f3dDevice* device, fResSymbolSource* container);
void TrailSystemShutdown();

// ---- render set-up, shadows, lights, levels, objects ----
void SetupRendering(QuendrickApp* app);
void ReleaseRendering(QuendrickApp* app);
void ApplyFogSettings(QuendrickApp* app, LegacyGameMode* state);
void ApplyBloomSettings(QuendrickApp* app, LegacyGameMode* state);
void CreateSunLights(QuendrickApp* app);

class BlobShadowEffect {
 public:
  void Update(void*) {}
};
BlobShadowEffect* CreateBlobShadowEffect(f3dDevice* device, f3dxContext* context, void* camera, void* parent);

class LightManager {
 public:
  void Advance(float, float, int32_t) {}
  void FlushSHLighting() {}
  void SetSHLightingData(float) {}
};

class LevelList {
 public:
  void PrepareFrame(void*) {}
  void EndFrame() {}
};

// ---- platform services (Steam) ----
class PlatformServices {
 public:
  void Update(float) {}
  void* GetAchievementSet() { return nullptr; }
  void SignIn() {}
};
PlatformServices* CreatePlatformServices();

// ---- GUI and screen ----
class GameGUI {
 public:
  void DrawBegin() {}
  void DrawEnd() {}
  void DrawQuadAlpha(float, float, float, float, uint32_t) {}
  void DrawTexturedQuad(void*, float, float, float, float) {}
};
GameGUI* GetGameGUI();

class Screen {
 public:
  void GetRect(float*, float*, float*, float*) {}
};
Screen* CreateScreen();

// ---- options, saves, fades, Legacy states, named events ----
class GameOptions {
 public:
  void Load(float, float) {}
  fString GetString(const char*) { return fString(); }
};
GameOptions* CreateGameOptions();
extern GameOptions* g_gameOptions;

class SaveGameBlock {};
SaveGameBlock* CreateSaveGameBlock();

class ScriptKeyTable {
 public:
  void Update(float) {}
};
ScriptKeyTable* CreateScriptKeyTable();

class FadeRenderer {};
FadeRenderer* CreateFadeRenderer();

class ScreenFader {
 public:
  void FadeOut(float, int32_t) {}
  void FadeIn(float, int32_t) {}
  void Advance(float) {}
};
ScreenFader* CreateScreenFader(FadeRenderer* renderer);

class AppState {
 public:
  void Step() {}
};
AppState* CreateAppState(int32_t stateId);

LegacyGameMode* CreateSubGameStateMode(int32_t kind);
LegacyGameMode* CreateFrontEndStateMode();
LegacyGameMode* CreateLogoGameMode(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                                   int32_t h);

// ---- message post: the task through which a script module acts for its slot ----
class ScriptModuleTask {
 public:
  virtual ~ScriptModuleTask() = default;
};
// The task of the sub-game's current slot.
ScriptModuleTask* CreateScriptModuleTask();

struct NamedEventList {
  static void Advance(float) {}
  static void EndFrame() {}
};

// ---- the player's game camera (its up and forward rows, position and field of view) ----
class Camera {
 public:
  Vec4 up, forward, position;
  float fieldOfView;
};
Camera* GetPlayerCamera(int32_t playerIndex);
