// Application-state ids: what entering each makes and which id follows it.
// Ids 3, 5, 6, 7, 9 and 16 belong to modes this game never ported; their
// entry reports the porting hook and fails.
#include "Code/Game/Legacy/AppState.h"

#include <cstdio>
#include <new>

#include "Code/Game/GameManager.h"
#include "Code/Game/Legacy/LegacyAudio.h"
#include "core/runtime/fReport.h"
#include "res/frlua/frLua.h"

namespace {

AppState* g_appState = nullptr;

constexpr int32_t kLastId = 18;
constexpr int32_t kSuccessors[kLastId + 1] = {1, 13, 5, -1, 5, 5, -1, -1, 6, 6, 12, 5, 7, 11, 7, 16, -1, 5, 5};

// The unported modes' reports name the game manager's header, as the modes
// were declared there.
constexpr char kGameManagerHeader[] = "Code/Game/GameManager.h";

bool Unported(int32_t id) {
  static bool once[kLastId + 1] = {};
  if (id == 16) {
    ReportNeedsPorting(&once[id], __LINE__, __FILE__, "Needs Porting:AppState 16");
  } else {
    char text[48];
    std::snprintf(text, sizeof(text), "Needs Porting:AppState %d", int(id));
    ReportNeedsPorting(&once[id], 0, kGameManagerHeader, text);
  }
  return false;
}

}  // namespace

AppState::AppState(int32_t requestedId) {
  g_appState = this;
  m_requestedId = requestedId;
  m_requestPending = true;
}

AppState::~AppState() {
  // One last step deletes the current mode (id -1 always counts as entered).
  m_requestedId = kNoId;
  m_requestPending = true;
  m_pauseRequest = -1;
  Step();
  DumpLuaFuncCallCounts();
  if (LegacyAudio* audio = GetLegacyAudio()) audio->StopAllSounds();
  if (g_appState == this) g_appState = nullptr;
}

AppState* AppState::Get() { return g_appState; }

bool AppState::Request(int32_t id) {
  if (m_requestPending) return false;
  m_requestedId = id;
  m_requestPending = true;
  return true;
}

bool AppState::RequestWith(int32_t value, int32_t id) {
  if (!Request(id)) return false;
  m_extraValue = value;
  return true;
}

bool AppState::RequestPause(int32_t value) {
  if (m_pauseRequest != -1) return false;
  m_pauseRequest = value;
  return true;
}

int32_t AppState::Successor(int32_t id) { return id >= 0 && id <= kLastId ? kSuccessors[id] : -1; }

bool AppState::AdvanceToNext() {
  int32_t next = Successor(m_currentId);
  return next >= 0 && Request(next);
}

int32_t AppState::IsPaused() const {
  GameManager* manager = GameManager::Get();
  return manager ? manager->IsPaused() : 0;
}

void AppState::Step() {
  GameManager* manager = GameManager::Get();
  if (m_pauseRequest != -1 && manager && manager->SetPause(m_pauseRequest)) m_pauseRequest = -1;
  if (!m_requestPending) return;
  if (LegacyAudio* audio = GetLegacyAudio()) audio->StopAllSounds();
  if (m_currentId != kNoId && manager) manager->DeleteState();
  m_currentId = kNoId;
  if (!EnterState(m_requestedId)) return;
  m_currentId = m_requestedId;
  m_requestPending = false;
}

bool AppState::EnterState(int32_t id) {
  GameManager* manager = GameManager::Get();
  switch (id) {
    case 0:
    case 1:
    case 2:
      return manager && manager->CreateFrontEndState();
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 16:
      return Unported(id);
    case 4:
    case 8:
    case 10:
    case 14:
    case 18:
      return false;
    case 11:
      return manager && manager->CreateSubGameState(5);
    case 12:
      return manager && manager->CreateSubGameState(7);
    case 13:
      return manager && manager->CreateLogoState(2, "", 0.0f, true, 0.0f, 0.0f, nullptr, false);
    default:  // 15, 17, and ids outside the table: entered without a mode
      return true;
  }
}

AppState* CreateAppState(int32_t requestedId) { return new (std::nothrow) AppState(requestedId); }
