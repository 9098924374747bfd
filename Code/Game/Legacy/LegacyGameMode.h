// The mode interface that the game manager holds as its current state, with
// the base answers of each operation, and the sub-game a mode may run. The
// modes themselves are GameStateMode (the sub-game's loading machine),
// LogoGameMode and the front-end state.
#pragma once
#include <cstdint>

#include "Code/Game/SubGame.h"

class GameController;
struct FadeRequest;

class LegacyGameMode {
 public:
  virtual ~LegacyGameMode() = default;
  virtual void Advance(float dt) = 0;
  virtual void PreRenderWorld(int32_t, SubGameView*) {}
  virtual void Draw() {}
  virtual void HandleControlInput(int32_t index, GameController* controller) = 0;
  virtual bool AdvancesWhilePaused() = 0;
  virtual bool CanPause(bool) { return false; }
  virtual bool HasLoadedState() { return true; }
  virtual void SetPaused(bool paused) = 0;
  virtual bool AllowsExit() = 0;
  virtual bool IsFinished() { return true; }
  virtual bool IsHoldingInput() { return false; }
  virtual void GetClearColour(float* rgb) { rgb[0] = rgb[1] = rgb[2] = 0.0f; }
  virtual int32_t GetControllerType() = 0;
  // Lets the state update its own fade request (base: the default fade-in).
  virtual void SyncFades() = 0;
  // Null when the mode has no fade request.
  virtual FadeRequest* GetFadeRequest() = 0;
  virtual SubGame* GetSubGame() = 0;
};

// Set by the Legacy game state the first time it advances its sub-game; the
// application object then drops its start-up blank.
extern uint8_t g_subGameAdvanced;

LegacyGameMode* CreateSubGameStateMode(int32_t value);
LegacyGameMode* CreateLogoGameMode(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a,
                                   float b, const char* overlay, bool loadFrontEnd);
// The front-end state's stand-in until the saves module builds it: its first
// Advance asks for the next application state.
LegacyGameMode* CreateFrontEndStateMode();
