// Construction, destruction and the ten per-frame steps of the game manager.
// Each step is named in the game's step log as it runs, also when the module
// behind it is not there yet (its pointer is null and the step does nothing).
#include "Code/Game/GameManager.h"

#include <new>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/Legacy/LegacyAudio.h"
#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/NamedEventList.h"
#include "Code/Winbox/Audio.h"
#include "core/runtime/fReport.h"
#include "platform/os/osClock.h"

namespace {

GameManager* g_gameManager = nullptr;

constexpr int32_t kScreenshotController = 4;
constexpr int32_t kScreenshotButton = 32;
constexpr int32_t kPlayerControllers = 4;

// The Legacy states reach the live manager's sound pool and music player
// through this sink; a sink already installed (a test's) is left in place.
class ManagerAudio final : public LegacyAudio {
 public:
  void StopAllSounds() override {
    if (GameManager* m = GameManager::Get()) m->GetSoundPool().StopAll();
  }
  void PauseSounds(bool paused) override {
    if (GameManager* m = GameManager::Get()) m->GetSoundPool().SetPaused(paused);
  }
  void PauseMusic(bool paused, int32_t mode, float time) override {
    if (GameManager* m = GameManager::Get()) m->GetMusicPlayer().SetPaused(paused, mode, time);
  }
};
ManagerAudio g_managerAudio;

}  // namespace

GameManager::GameManager() {
  // The controller manager, the pause kind, the state, the sound pool and the
  // music player are members, made in that order before this body.
  GameStep("ControllerManager::ControllerManager");
  GameStep("SoundPool::SoundPool");
  GameStep("MusicPlayer::MusicPlayer");
  g_gameManager = this;
  if (!GetLegacyAudio()) SetLegacyAudio(&g_managerAudio);
  GameStep("SaveGameBlock::SaveGameBlock");
  m_saveData = new SaveGameBlock;
  GameStep("GameOptions::GameOptions");
  g_gameOptions = CreateGameOptions();
  GameStep("GameOptions::Load");
  if (g_gameOptions) g_gameOptions->Load();
  GameStep("ScriptKeyTable::Create");
  m_scriptKeys = CreateScriptKeyTable();
  GameStep("OverlayManager::OverlayManager");
  m_overlayManager = new (std::nothrow) OverlayManager;
  GameStep("FadeRenderer::FadeRenderer");
  m_fadeRenderer = CreateFadeRenderer();
  GameStep("ScreenFader::ScreenFader");
  m_fades = CreateScreenFader(m_fadeRenderer);
  GameStep("FadeRequest::FadeRequest");
  m_fadeRequest = new (std::nothrow) FadeRequest;
  GameStep("GameLuaEnvironment::GameLuaEnvironment");
  m_luaEnvironment = new (std::nothrow) GameLuaEnvironment(m_overlayManager ? m_overlayManager->GetContainer() : nullptr);
  GameStep("AppState::AppState");
  m_appState = CreateAppState(1);
  GameStep("Screen::Create");
  m_screen = CreateScreen();
  GameStep("ControllerManager::CreateMousePointer");
  m_controllers.CreateMousePointer();
}

GameManager::~GameManager() {
  GameStepDelete("Screen::Destroy", m_screen);
  GameStepDelete("AppState::~AppState", m_appState);
  // The application state's last step deletes the current mode; a mode it
  // left (or one made while there was no application state) is not lost.
  DeleteState();
  GameStepDelete("GameLuaEnvironment::~GameLuaEnvironment", m_luaEnvironment);
  GameStepDelete("ScreenFader::~ScreenFader", m_fades);
  // Nothing reads the renderer or the request once the fades are gone.
  GameStepDelete("FadeRenderer::~FadeRenderer", m_fadeRenderer);
  GameStepDelete("FadeRequest::~FadeRequest", m_fadeRequest);
  GameStepDelete("OverlayManager::~OverlayManager", m_overlayManager);
  GameStepDelete("ScriptKeyTable::Destroy", m_scriptKeys);
  GameStepDelete("GameOptions::~GameOptions", g_gameOptions);
  GameStepDelete("SaveGameBlock::~SaveGameBlock", m_saveData);
  if (g_gameManager == this) g_gameManager = nullptr;
  if (GetLegacyAudio() == &g_managerAudio) SetLegacyAudio(nullptr);
  // The members go after this body, in reverse order of their making.
  GameStep("MusicPlayer::~MusicPlayer");
  GameStep("SoundPool::~SoundPool");
  GameStep("ControllerManager::~ControllerManager");
}

GameManager* GameManager::Get() { return g_gameManager; }

uint64_t GameManager::GetClock() { return g_gameManager ? g_gameManager->m_clock : 0; }

void GameManager::Advance(float dt) {
  GameStep("GameManager::Clock");
  // From the count, not by adding a rounded step, so no rounding adds up.
  if (m_stepRate)
    m_clock = ++m_steps * 1000000ull / m_stepRate;
  else
    m_clock = uint64_t(os::QueryPerformanceCounter()) * 1000000ull / uint64_t(os::QueryPerformanceFrequency());

  GameStep("AppState::Step");
  if (m_appState) m_appState->Step();

  GameStep("NamedEventList::Advance");
  if (NamedEventList* events = GetNamedEventList()) events->Advance(dt);

  if (m_state) {
    GameStep("LegacyGameMode::Advance");
    m_state->Advance(dt);
  }

  GameStep("GameLuaEnvironment::Step");
  if (m_luaEnvironment && m_luaEnvironment->GetState()) m_luaEnvironment->Step(dt, m_pauseKind != 0);

  GameStep("SoundPool::UpdateListener");
  m_soundPool.UpdateListener(dt);
  GameStep("MusicPlayer::Update");
  m_musicPlayer.Update(dt);
  GameStep("Audio_Update");
  Audio_Update(dt);

  UpdateControllers(dt);

  UpdateFades();
  GameStep("ScreenFader::Advance");
  if (m_fades) m_fades->Advance(dt);

  GameStep("NamedEventList::EndFrame");
  if (NamedEventList* events = GetNamedEventList()) events->EndFrame();
}

void GameManager::UpdateControllers(float dt) {
  GameStep("ScriptKeyTable::Update");
  if (m_scriptKeys) m_scriptKeys->Update(dt);
  GameStep("ControllerManager::Update");
  m_controllers.Update(dt);
  uint8_t* screenshot = m_controllers.GetController(kScreenshotController)->GetButton(kScreenshotButton).pressed;
  if (*screenshot) {
    *screenshot = 0;
    static bool once1 = false, once2 = false;
    ReportNeedsPorting(&once1, __LINE__, __FILE__, "Needs Writing:Only the class header has been ported");
    ReportNeedsPorting(&once2, __LINE__, __FILE__, "Needs Writing:Only the class header has been ported");
  }
  if (!m_state) return;
  GameStep("ControllerManager::SetControllerType");
  m_controllers.SetControllerType(m_state->GetControllerType(), false);
  for (int32_t i = 0; i < kPlayerControllers; ++i)
    if (GameController* controller = m_controllers.GetPlayerController(i)) m_state->HandleControlInput(i, controller);
}

void GameManager::UpdateFades() {
  if (!m_fadeRequest) return;
  m_fadeRequest->SetNone();
  if (m_state) {
    m_state->SyncFades();
    if (const FadeRequest* theirs = m_state->GetFadeRequest())
      m_fadeRequest->Merge(*theirs);
    else
      m_fadeRequest->SetFadeInDefault();
  }
  GameStepF("ScreenFader::FadeOut %g", double(m_fadeRequest->fadeOut));
  if (m_fades) m_fades->FadeOut(m_fadeRequest->fadeOut, 0);
  GameStepF("ScreenFader::FadeIn %g", double(m_fadeRequest->fadeIn));
  if (m_fades) m_fades->FadeIn(m_fadeRequest->fadeIn, 0);
}

bool GameManager::SetPause(int32_t kind) {
  m_pauseKind = kind;
  // Only kind 0 is ever asked for; what another kind would pause is open.
  if (kind == 0 && m_state && !m_state->AdvancesWhilePaused()) m_state->SetPaused(false);
  return true;
}

bool GameManager::CreateSubGameState(int32_t kind) {
  if (m_state) return false;
  return AdoptState(CreateSubGameStateMode(kind));
}

bool GameManager::CreateFrontEndState() {
  if (m_state) return false;
  return AdoptState(CreateFrontEndStateMode());
}

bool GameManager::CreateLogoState(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a,
                                  float b, const char* overlay, bool loadFrontEnd) {
  if (m_state) return false;
  return AdoptState(CreateLogoGameMode(kind, name, duration, skippableAtOnce, a, b, overlay, loadFrontEnd));
}

bool GameManager::AdoptState(LegacyGameMode* state) {
  if (m_state || !state) return false;
  m_state = state;
  return true;
}

void GameManager::DeleteState() {
  delete m_state;
  m_state = nullptr;
}

bool GameManager::StateAllowsExit() const { return m_state ? m_state->AllowsExit() : true; }
