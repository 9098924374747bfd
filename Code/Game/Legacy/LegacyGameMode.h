// What the game manager and the application object use of a Legacy game
// state: the mode interface that the game manager holds as its current state,
// and the sub-game it may run. The Legacy states themselves (AppState,
// GameStateMode, LogoGameMode) and the front-end state come with their own
// module; here only the operations their callers rely on are declared.
#pragma once
#include <cstdint>

#include "Code/Game/SubGame.h"

class GameController;
struct FadeRequest;

class LegacyGameMode {
 public:
  virtual ~LegacyGameMode() = default;
  virtual void Advance(float dt) = 0;
  virtual bool AdvancesWhilePaused() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual int32_t GetControllerType() = 0;
  virtual void HandleControlInput(int32_t index, GameController* controller) = 0;
  // Lets the state update its own fade request; null when it has none.
  virtual void SyncFades() = 0;
  virtual FadeRequest* GetFadeRequest() = 0;
  virtual bool AllowsExit() = 0;
  virtual SubGame* GetSubGame() = 0;
};

// Set by the Legacy game state the first time it advances its sub-game; the
// application object then drops its start-up blank.
extern uint8_t g_subGameAdvanced;
