// The game's application object on the kit's application base: it starts
// every module of the program in one fixed order and stops them in the
// reverse one, fills the view camera and advances the game manager each
// frame, keeps the screen white until the first game state has run its
// sub-game, plays movies as an overlay, and keeps the registry preferences
// that scripts read and write. Scripts reach it through the application
// pointer; everything here runs on the main thread.
#pragma once
#include <cstdint>

#include "Code/Game/GameRenderSetup.h"
#include "Code/Game/PlatformServices.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/runtime/fApplication.h"
#include "core/runtime/fString.h"

class BlobShadowEffect;
class Camera;
class f3dSurface;
class GameManager;
class fMovie2Player;
class HttpConnection;
class LegacyGameMode;
class fResSymbolSource;
class LevelList;
class LightManager;
class QuendrickAnimHandlerSet;
struct SplitScreenCell;

// Process-wide values the application sets and scripts read.
extern uint8_t g_particleStartFlag;
extern int32_t g_renderQualityLevel;
extern PlatformServices* g_platformServices;
extern uint8_t g_photoMode;
// True once after each suspend notification.
bool HasBeenSuspended();

// Where a movie frame goes on the screen: fit mode 4 stretches it over the
// screen, 3 covers the screen keeping its aspect, any other mode fits it
// inside over a background quad; both kept-aspect modes centre it.
struct MovieFrameLayout {
  bool background;
  float left, top, right, bottom;
};
MovieFrameLayout LayOutMovieFrame(int32_t fitMode, float screenWidth, float screenHeight, float frameWidth,
                                  float frameHeight);
// The packed background colour of a colour index; 0xFF000000 off the table.
uint32_t MovieBackgroundColour(int32_t index);
// "Videos/<name>_43.wmv" below the aspect ratio sqrt(2), else "_32.wmv";
// "Videos/<name>.wmv" when that file is missing.
fString ChooseMovieFile(const fString& name, float aspectRatio);

// The view camera from a player's game camera: forward normalised, right
// from up x forward, up made square to both; position and field of view
// copied, every cached matrix marked stale.
void CopyGameCameraToView(const Camera& camera, f3dxCamera& view);

class QuendrickApp : public fApplication, public PlatformListener, public fFragmentRenderObserver {
 public:
  static constexpr int32_t kGameId = 7;
  static constexpr int32_t kTouchPort = 80;
  static constexpr uint32_t kTouchMaxResponse = 0x100000;
  static constexpr uint32_t kStartupBlankColour = 0xFFFFFFFFu;

  QuendrickApp();
  ~QuendrickApp() override;

  void Initialise() override;
  void Shutdown() override;
  void Update(float dt) override;
  void Render() override;
  bool BeginScene() override;
  void EndScene() override;
  void FrameBegin() override;
  void UpdateInput(float frameTime) override;
  void FrameEnd() override;
  void ToggleFullScreen() override {}  // Alt+Enter does nothing in the game
  virtual void NotifySuspended();
  virtual void Reserved() {}

  // Whether Initialise got past the base's start-up (a device exists).
  bool Started() const { return m_started != 0; }
  // Ends the frame loop after that many frames (0: never); the program's
  // headless runs use it.
  void SetFrameLimit(uint32_t frames) { m_frameLimit = frames; }

  // Registry preferences.
  void ReadRegistrySettings();
  void SetControlMethodSetting(int32_t value);
  void SetSlowMotionLevelSetting(int32_t value);
  void SetDPadPositionSetting(int32_t value);
  int32_t GetControlMethodSetting() const { return m_controlMethod; }
  int32_t GetSlowMotionLevelSetting() const { return m_slowMotionLevel; }
  int32_t GetDPadPositionSetting() const { return m_dpadPosition; }
  // Refused, with a report, for a name longer than kMaxPreferenceNameLength
  // or a new name once the preference key holds kMaxPreferences values.
  void SetNamedPreference(const fString& name, int32_t value);
  static constexpr uint32_t kMaxPreferenceNameLength = 64;
  static constexpr uint32_t kMaxPreferences = 64;
  // False, with *value untouched, when the preference is missing.
  bool GetNamedPreference(const fString& name, int32_t* value);

  // Movies.
  void PlayMovieFile(const fString& name, bool ignored, int32_t fitMode, int32_t colourIndex);
  bool CanPlayMovieFile(const fString& name);
  void StopMoviePlayback();
  bool IsMoviePlaybackDone() const { return m_movie == nullptr; }
  uint32_t MovieBackground() const { return m_movieBackground; }

  // Achievements overlay and platform listener.
  void OpenAchievementsGui();
  void OnAchievementsGuiClosed() override;
  void OnPlatformUserChanged(bool changed) override;
  void OnSplashMovieFinished();
  bool UseHighResGui() const { return m_highResGui != 0; }
  // Forwarded to the light manager when there is one.
  void SetSHLightingData(float value);

  // The render set-up (GameRenderSetup.cpp).
  void SetupRendering();
  void ReleaseRendering();
  void ApplyFogSettings(LegacyGameMode* state);
  void ApplyBloomSettings(LegacyGameMode* state);
  // "gPerPlatformBrightness" of the render layer's effect set = 1.0.
  void SetPerPlatformBrightness();
  const GameRenderObjects& RenderObjects() const { return m_render; }
  fResSymbolSource* ResourceContainer() const { return m_resourceContainer; }

  // The render layer's observer: the views it draws and the nodes it ran.
  void ViewDrawn(fFragmentView* view) override { RenderView(view); }
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode* node) override { OnNodeRendered(node); }
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
  void RenderView(fFragmentView* view);
  void OnNodeRendered(fFragmentNode* node);
  // The final node's scene of a split-screen cell is in target: it goes into
  // the cell of the composite, and the last cell's run puts the composite
  // back in place. True when the overlays are to be drawn now (always
  // outside a split-screen frame).
  bool FinishSplitScreenCell(f3dSurface* target);

  GameManager* GetGameManager() const { return m_gameManager; }
  const f3dxCamera& ViewCamera() const { return m_viewCamera; }
  HttpConnection* TouchConnection() const { return m_httpConnection; }
  bool HasStartupBlank() const { return m_startupBlank != nullptr; }

 protected:
  // The option "GameUUID"; empty while the options hold none.
  virtual fString ReadGameUuid();

  // Scale of the scene's targets against the back buffer; the render set-up
  // reads it once.
  float m_renderScale = 1.0f;

 private:
  struct StartupBlank {
    f3dDevice* device;
  };

  void ClearToBlank();
  void CopyPlayerCamera();
  void RenderMovie();
  void DrawMovieFrame();
  void CreateLightScatter();
  // Depth of field from the state's settings, the view camera into the scene
  // nodes and the camera node.
  void SetupSceneCameras(LegacyGameMode* state);
  // The layer's frame once per player's cell, each through that player's
  // camera; false (nothing drawn) when the composite cannot be had.
  bool RenderSplitScreen(LegacyGameMode* state, const SplitScreenCell* cells, uint32_t count);

  f3dxCamera m_viewCamera;
  fResSymbolSource* m_resourceContainer = nullptr;
  GameRenderObjects m_render;
  f3dSurface* m_backBufferRefs[2] = {};
  // The split-screen frame: the cells' scenes gather in the composite.
  f3dSurface* m_splitComposite = nullptr;
  const SplitScreenCell* m_splitCells = nullptr;
  uint32_t m_splitCellCount = 0;
  uint32_t m_splitCell = 0;
  GameManager* m_gameManager = nullptr;
  LightManager* m_lightManager = nullptr;
  LevelList* m_levelList = nullptr;
  QuendrickAnimHandlerSet* m_animHandlers = nullptr;
  PlatformServices* m_platform = nullptr;
  BlobShadowEffect* m_blobShadow = nullptr;
  fMovie2Player* m_movie = nullptr;
  uint8_t m_movieStopRequested = 0;
  int32_t m_movieFitMode = 0;
  uint32_t m_movieBackground = 0xFF000000u;
  uint8_t m_highResGui = 0;
  HttpConnection* m_httpConnection = nullptr;
  int32_t m_controlMethod = 0;
  int32_t m_slowMotionLevel = 1;
  int32_t m_dpadPosition = 1;
  StartupBlank* m_startupBlank = nullptr;
  uint8_t m_started = 0;
  uint32_t m_frameLimit = 0;
  uint32_t m_frames = 0;
};

// The host of the start-up request: the kit's start-up request setting, else
// the build's QUENDRICK_TOUCH_HOST, else none.
fString TouchHost();
// POSTs path with body on the connection: no headers, 60-second timeout, the
// answer never read. The connection's send result.
bool TouchRequest(HttpConnection* connection, const fString& path, const fString& body);

// Constructs, runs and destroys the application, with a memory checkpoint
// before and after the construction: 0 for a run that started, 1 when the
// window or the device could not be made.
int RunApplication(uint32_t frameLimit = 0);
