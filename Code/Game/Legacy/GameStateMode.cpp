// The sub-game mode's frame, input, pause, fades and settings getters.
#include "Code/Game/Legacy/GameStateMode.h"

#include <new>

#include "Code/Game/Legacy/GameState.h"
#include "Code/Game/Legacy/LegacyAudio.h"
#include "Code/Game/SubGameDesc.h"

uint8_t g_subGameAdvanced = 0;

namespace {
GameStateMode* g_mode = nullptr;
constexpr int32_t kDefaultControllerType = 2;
constexpr int32_t kRunningState = 8;
}  // namespace

GameStateMode::GameStateMode(GameState* state)
    : m_fadeRequest(new (std::nothrow) FadeRequest()), m_gameState(state), m_gui(GetGameGUI()) {
  if (m_gameState) m_gameState->SetMode(this);
  for (int32_t p = 0; p < kPlayers; ++p) {
    m_cameras[p] = new (std::nothrow) Camera(p);
    m_cameras2D[p] = new (std::nothrow) Camera2D(p);
  }
  g_mode = this;
}

GameStateMode::~GameStateMode() {
  if (m_gameState) {
    // Leave towards no id at once, without a fade, so the machine lets go.
    if (m_gameState->IsIdle()) m_gameState->Request(GameState::kNoId, nullptr, -1.0f);
    m_gameState->Advance(0.0f);
    delete m_gameState;
  }
  for (int32_t p = 0; p < kPlayers; ++p) {
    delete m_cameras[p];
    delete m_cameras2D[p];
  }
  delete m_fadeRequest;
  if (g_mode == this) g_mode = nullptr;
}

GameStateMode* GameStateMode::Get() { return g_mode; }

bool GameStateMode::IsRunning() const {
  if (!m_gameState || !m_subGame) return false;
  int32_t loaded = m_gameState->LoadedId();
  if (loaded == GameState::kNoId || loaded == 0) return false;
  switch (m_gameState->State()) {
    case 7: case 8: case 9: case 11: case 12: return true;
    default: return false;
  }
}

void GameStateMode::Advance(float dt) {
  if (!m_gameState) return;
  m_gameState->Advance(dt);
  if (IsRunning()) {
    g_subGameAdvanced = 1;
    m_subGame->Advance(dt);
  }
  if (m_subGame && !m_subGame->UpdatesCameras()) return;
  Camera::ResetFrameCounter();
  for (Camera* camera : m_cameras)
    if (camera) camera->Update(dt);
}

void GameStateMode::PreRenderWorld(int32_t view, SubGameView* arg) {
  if (IsRunning()) m_subGame->PreRenderWorld(view, arg);
}

void GameStateMode::HandleControlInput(int32_t player, GameController* controller) {
  if (Camera* camera = GetCamera(player)) camera->HandleInput(controller);
  if (!m_gameState || !m_subGame) return;
  int32_t loaded = m_gameState->LoadedId();
  if (loaded != GameState::kNoId && loaded != 0 && m_gameState->State() == kRunningState)
    m_subGame->HandleControlInput(player, controller);
}

// Every description of this game answers that its sub-game stops while paused.
bool GameStateMode::AdvancesWhilePaused() { return false; }

bool GameStateMode::CanPause(bool) { return m_gameState && m_gameState->LoadedId() != 0; }

bool GameStateMode::HasLoadedState() { return m_gameState && m_gameState->LoadedId() != GameState::kNoId; }

void GameStateMode::SetPaused(bool paused) {
  if (LegacyAudio* audio = GetLegacyAudio()) {
    audio->PauseMusic(paused, 1, 0.0f);
    audio->PauseSounds(paused);
  }
  if (m_subGame) m_subGame->SetPaused(paused);
}

int32_t GameStateMode::GetControllerType() {
  if (m_gameState && m_gameState->State() == kRunningState && m_subGame) {
    int32_t type = m_subGame->GetControllerType();
    if (type != 0) return type;
  }
  return kDefaultControllerType;
}

void GameStateMode::SyncFades() {
  if (!m_fadeRequest) return;
  m_fadeRequest->SetNone();
  if (m_gameState) m_fadeRequest->Merge(m_gameState->GetFadeRequest());
  if (!m_subGame) return;
  for (int32_t p = 0; p < kPlayers; ++p) {
    FadeRequest* request = m_subGame->GetFadeRequest(p);
    if (!request) continue;
    if (request->IsFadingInWithoutRequest()) request->SetFadeIn(m_lastFadeIn[p]);
    m_lastFadeIn[p] = request->fadeIn;
  }
  ScreenFader* fader = ScreenFader::Get();
  if (!fader) return;
  int32_t first = m_subGame->SplitScreenMode() != 0 ? 0 : m_subGame->SinglePlayer();
  int32_t last = m_subGame->SplitScreenMode() != 0 ? m_subGame->PlayerCount() : first + 1;
  for (int32_t p = first; p < last && p < kPlayers; ++p) {
    if (FadeRequest* request = m_subGame->GetFadeRequest(p)) {
      fader->FadeOut(request->fadeOut, p + 1);
      fader->FadeIn(request->fadeIn, p + 1);
    }
  }
}

void GameStateMode::GetFogSettings(FogSettings* out) {
  *out = FogSettings{};
  if (m_subGame) m_subGame->GetFogOverride(out);
}

void GameStateMode::GetBloomSettings(BloomSettings* out) {
  *out = BloomSettings(true);
  if (m_subGame) m_subGame->GetBloomOverride(out);
}

void GameStateMode::GetDOFSettings(DOFSettings* out) {
  // Flag 2 stays clear unless the sub-game's answer changed since the last frame.
  out->Set(true, false, 24.0f, 32.0f, 80, 32, 200.0f, 0.2f, 800.0f, 1);
  if (!m_subGame) return;
  bool on = m_subGame->GetDOFOverride(out);
  if (on != m_dofChanged) out->flag2 = 1;
  m_dofChanged = on;
}

SubGameStateMode::SubGameStateMode(int32_t value)
    : GameStateMode(new (std::nothrow) SubGameState(SubGameDesc::Make(), value)) {}

LegacyGameMode* CreateSubGameStateMode(int32_t value) { return new (std::nothrow) SubGameStateMode(value); }
