// The loading machine's frame step, its requests, loads and unloads.
#include "Code/Game/Legacy/GameState.h"

#include <cstdio>

#include "Code/Game/GameManager.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/Legacy/LegacyAudio.h"
#include "Code/Game/NamedEventList.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SubGameDesc.h"
#include "core/runtime/fReport.h"

namespace {

GameState* g_gameState = nullptr;

constexpr int32_t kResumeFrame = 6;
constexpr int32_t kVariantOverlaySlot = 3;

void ReportUnloadStub() {
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__,
                     "Needs Writing:GameState::UnloadSubGameResources is trying to unload an overlay.");
}

}  // namespace

GameState::GameState() {
  g_gameState = this;
  // Starts faded out towards the empty id 0, so the first load begins on a
  // black screen.
  m_fadeRequest.SetFadeOut(0.0f);
  m_requestedId = 0;
  m_requestPending = true;
  m_fadeOnChange = true;
  m_fadeTime = 0.0f;
}

GameState::~GameState() {
  if ((m_loadedId == kNoId && CurrentSubGame()) || m_loadedId != 0) UnloadSubGame();
  delete m_currentDescription;
  delete m_pendingDescription;
  if (g_gameState == this) g_gameState = nullptr;
}

GameState* GameState::Get() { return g_gameState; }

SubGame* GameState::CurrentSubGame() const { return m_mode ? m_mode->GetSubGame() : nullptr; }

int32_t GameState::FadeState() const {
  ScreenFader* fader = ScreenFader::Get();
  return fader ? fader->GetState(m_fadeRequest.channel) : ScreenFader::kIdle;
}

bool GameState::IsFadeBusy() const { return FadeState() != ScreenFader::kIdle; }

bool GameState::Request(int32_t id, SubGameDesc* description, float fadeTime) {
  if (description && description->GetControllerType() == 5) fadeTime = 2.0f;
  if (m_requestPending) {
    delete description;
    return false;
  }
  m_requestedId = id;
  m_requestPending = true;
  m_fadeTime = fadeTime;
  m_fadeOnChange = fadeTime >= 0.0f;
  if (m_pendingDescription != description) delete m_pendingDescription;
  m_pendingDescription = description;
  return true;
}

bool GameState::CancelRequest() {
  m_requestPending = false;
  delete m_pendingDescription;
  m_pendingDescription = nullptr;
  return true;
}

bool GameState::ConsumeFadeSwitch() {
  switch (m_state) {
    case 7:
    case 8:
      m_fadeRequest.SetFadeOut(m_fadeTime);
      m_state = 11;
      return true;
    case 9:
    case 10:
    case 2:   // no caller asks in 2 or -1: answered false, nothing changes
    case -1:
      return false;
    default:
      return true;
  }
}

bool GameState::ModeAllowsExit() const {
  GameManager* manager = GameManager::Get();
  return manager ? manager->StateAllowsExit() : true;
}

bool GameState::IsLoadedInSet() const {
  switch (m_loadedId) {
    case 6: case 7: case 9: case 11: case 13: case 15: case 16: return true;
    default: return false;
  }
}

void GameState::Advance(float dt) {
  if (!m_requestPending) {
    RunMachine(dt);
    return;
  }
  switch (m_state) {
    case 2:
    case 3:
      return;  // the request waits
    case 4:
    case 5:
    case 6:
    case 13:
      m_state = 10;
      BeginLoad();
      return;
    case 7:
    case 8:
      if (!m_fadeOnChange) {
        BeginLoad();
        return;
      }
      m_state = 9;
      m_fadeRequest.SetFadeOut(m_fadeTime);
      if (FadeState() == ScreenFader::kFadedOut) BeginLoad();
      return;
    case 9:
    case 11:
    case 12:
      if (!m_fadeOnChange || FadeState() == ScreenFader::kFadedOut) BeginLoad();
      return;
    default:  // -1, 0, 1, 10
      BeginLoad();
      return;
  }
}

void GameState::RunMachine(float) {
  LegacyAudio* audio = GetLegacyAudio();
  switch (m_state) {
    case 0:
      if (audio) {
        audio->PauseSounds(true);
        audio->PauseMusic(true, 1, 0.0f);
      }
      m_state = 1;
      return;
    case 1: {
      const char* variant = m_currentDescription ? m_currentDescription->SelectVariant() : nullptr;
      OverlayManager* overlays = OverlayManager::Get();
      if (variant && *variant && overlays) overlays->SetOverlaySlot(kVariantOverlaySlot, variant);
      CreateSubGame();
      return;
    }
    case 3:
      CreateSubGame();
      return;
    case 4:
      if (++m_frameCounter != kResumeFrame) return;
      if (audio) {
        audio->PauseSounds(false);
        audio->PauseMusic(false, 1, 0.0f);
      }
      OnSubGameReady();
      return;
    case 5:
      m_state = 6;
      return;
    case 6:
      OnSubGameReady();
      return;
    case 7:
      if (!IsFadeBusy()) m_state = 8;
      return;
    case 11:
      if (m_fadeOnChange && FadeState() == ScreenFader::kFadedOut) m_state = 12;
      return;
    case 12:
      m_state = 13;
      return;
    case 13: {
      char text[512];
      std::snprintf(text, sizeof(text),
                    "***Code has been called that has been cut because it was apparently unused. So if you hit this "
                    "error, you'll need to refer to the original code base.  line %1d of %s",
                    454, __FILE__);
      ReportMessage(kReportFatalErrorAlt, nullptr, text, "\"GameState\"", 0, __FILE__, __LINE__,
                    "GameState::Advance");
      return;
    }
    default:  // 2, 8, 9, 10 and -1: nothing
      return;
  }
}

void GameState::CreateSubGame() {
  SubGame* subGame = m_currentDescription ? m_currentDescription->CreateSubGameWithStatus(0) : nullptr;
  if (subGame && subGame->IsValid() && m_mode) {
    for (int32_t p = 0; p < GameStateMode::kPlayers; ++p)
      if (Camera* camera = m_mode->GetCamera(p)) camera->Update(0.0f);
    m_mode->SetSubGame(subGame);
    m_state = 4;
    return;
  }
  delete subGame;
  ReportUnloadStub();
  m_state = 10;
}

void GameState::OnSubGameReady() {
  if (SubGame* subGame = CurrentSubGame()) subGame->Init();
  if (NamedEventList* events = GetNamedEventList()) events->Raise(kEventOnSubGameReady);
  m_fadeRequest.SetFadeIn(m_fadeTime);
  m_state = 7;
}

void GameState::BeginLoad() {
  m_loadedId = kNoId;
  m_state = -1;
  if (m_pendingDescription) {
    if (m_currentDescription && m_currentDescription != m_pendingDescription) {
      m_currentDescription->Assign(*m_pendingDescription);
      delete m_pendingDescription;
    } else {
      m_currentDescription = m_pendingDescription;
    }
    m_pendingDescription = nullptr;
  }
  if (!Prepare(m_requestedId)) return;
  m_loadedId = m_requestedId;
  m_requestPending = false;
  m_state = 0;
}

bool GameState::Prepare(int32_t id) {
  m_frameCounter = 0;
  if (id == kNoId || id == 0) return true;
  if (CurrentSubGame()) return false;  // waits until the sub-game is gone
  if (LegacyAudio* audio = GetLegacyAudio()) audio->StopAllSounds();
  if (GameManager* manager = GameManager::Get())
    for (int32_t c : {0, 1, 2, 3, ControllerManager::kPlaceholder}) manager->GetControllers().GetController(c)->ResetIdleTime();
  m_state = 0;
  return true;
}

bool GameState::Unload(int32_t id) {
  if (id == 0) return true;
  if (id == kNoId) {
    if (CurrentSubGame()) UnloadSubGame();
    return true;
  }
  return UnloadSubGame();
}

bool GameState::UnloadSubGame() {
  SubGame* subGame = CurrentSubGame();
  if (!subGame) return true;
  if (!subGame->Shutdown()) return false;  // asked again later
  if (LegacyAudio* audio = GetLegacyAudio()) audio->StopAllSounds();
  delete subGame;
  ReportUnloadStub();
  m_mode->SetSubGame(nullptr);
  if (NamedEventList* events = GetNamedEventList()) events->Lower(kEventOnSubGameReady);
  if (Camera* camera = m_mode->GetCamera(0)) {
    camera->fieldOfView = 1.0f;
    camera->fovVertical = 0;
  }
  if (GetGameGUI()) {
    static bool once = false;
    ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs port of:GUIWrapper");
  }
  return true;
}

SubGameState::SubGameState(SubGameDesc* description, int32_t appStateId)
    : m_description(description), m_appStateId(appStateId) {}

SubGameState::~SubGameState() { delete m_description; }

void SubGameState::Advance(float dt) {
  if (m_description && m_loadedId == 0) {
    SubGameDesc* description = m_description;
    m_description = nullptr;  // the machine owns it now, or a refusal deleted it
    Request(20, description, 0.5f);
  }
  GameState::Advance(dt);
}

bool SubGameState::Restart() {
  if (AppState* app = AppState::Get()) {
    app->RequestPause(0);
    app->Request(m_appStateId);
  }
  return true;
}

bool SubGameState::RestartWithCount(fStringBlock* counted) {
  Restart();
  text_block::Release(counted);
  return true;
}
