#include "Code/Game/GameControllerServices.h"

#include "Code/Game/GameOptions.h"
#include "Code/Game/Language.h"
#include "Code/Game/Legacy/GameState.h"
#include "Code/Game/Screen.h"
#include "core/finput/ControllerServices.h"

namespace {

class GameServices final : public ControllerServices {
 public:
  bool RumbleEnabled() override { return g_gameOptions && g_gameOptions->m_enableControllerRumble; }
  bool GetScreenSize(float* width, float* height, float* aspect) override {
    Screen* screen = GetScreen();
    if (!screen) return false;
    *width = screen->widthF;
    *height = screen->heightF;
    *aspect = screen->aspect;
    return true;
  }
  bool IdleTimeCounts() override {
    GameState* state = GameState::Get();
    return state && !state->ModeAllowsExit();
  }
  int32_t CurrentLanguageId() override { return GetCurrentLanguage().id; }
};

GameServices s_services;

}  // namespace

ControllerServices* GetGameControllerServices() { return &s_services; }
void RegisterGameControllerServices() { SetControllerServices(&s_services); }
