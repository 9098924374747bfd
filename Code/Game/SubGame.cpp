// The current-sub-game pointer, the base behaviour of sub-games and the
// active-slot iterators, which read the current sub-game's mask.
#include "Code/Game/SubGame.h"

#include "Code/Game/GameManager.h"
#include "core/runtime/fReport.h"

namespace {
SubGame* g_current = nullptr;

int32_t SkipInactive(int32_t* state) {
  uint32_t mask = g_current ? g_current->ActiveMask() : 0;
  while (*state <= 4 && !(mask & (1u << *state))) ++*state;
  return *state;
}
}  // namespace

SubGame::SubGame() {
  g_current = this;
  for (int32_t p = 0; p < kPlayers; ++p) {
    m_views[p].position = {0, 0, 0, 0};
    m_views[p].basis[0] = {1, 0, 0, 0};
    m_views[p].basis[1] = {0, 1, 0, 0};
    m_views[p].basis[2] = {0, 0, 1, 0};
    m_fadeRequests[p] = new FadeRequest();
    if (m_fadeRequests[p]) m_fadeRequests[p]->channel = p + 1;
  }
  m_activeMask = 0x3;
}

SubGame::~SubGame() {
  for (FadeRequest*& request : m_fadeRequests) {
    delete request;
    request = nullptr;
  }
  if (g_current == this) g_current = nullptr;
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs Porting:SubGame::~SubGame");
}

SubGame* SubGame::Current() { return g_current; }

void SubGame::Unported3(int32_t, int32_t, int32_t, int32_t, int32_t) {
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs Porting:SubGame operation 3");
}

void SubGame::Unported4(int32_t, int32_t, int32_t) {
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs Porting:SubGame operation 4");
}

void SubGame::Unported5(int32_t) {
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs Porting:SubGame operation 5");
}

int32_t SubGame::FirstActivePlayer(int32_t* state) {
  *state = 0;
  return SkipInactive(state);
}

int32_t SubGame::NextActivePlayer(int32_t* state) {
  if (*state <= 4) ++*state;
  return SkipInactive(state);
}

void SubGame::SetSlotActive(int32_t slot, bool on) {
  if (slot < 0 || slot > 31) return;
  if (on)
    m_activeMask |= 1u << slot;
  else
    m_activeMask &= ~(1u << slot);
}
