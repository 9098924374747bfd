// The mode that runs a sub-game: it owns the loading machine, advances the
// sub-game while the machine says it runs (states 7, 8, 9, 11 and 12 of a
// loaded id other than -1 and 0), hands controller input to it in state 8
// and gathers the fade requests of the machine and of the players.
#pragma once
#include <cstdint>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/ScreenFader.h"

class GameState;

class GameStateMode : public LegacyGameMode {
 public:
  static constexpr int32_t kPlayers = 4;

  // Takes the machine; null leaves a mode that does nothing.
  explicit GameStateMode(GameState* state);
  ~GameStateMode() override;

  // The live mode, null when there is none.
  static GameStateMode* Get();

  void Advance(float dt) override;
  void PreRenderWorld(int32_t view, SubGameView* arg) override;
  void HandleControlInput(int32_t player, GameController* controller) override;
  bool AdvancesWhilePaused() override;
  bool CanPause(bool) override;
  bool HasLoadedState() override;
  void SetPaused(bool paused) override;
  bool AllowsExit() override { return false; }
  int32_t GetControllerType() override;
  void SyncFades() override;
  FadeRequest* GetFadeRequest() override { return m_fadeRequest; }
  SubGame* GetSubGame() override { return m_subGame; }

  // The sub-game's settings over this mode's defaults. Fog and bloom need a
  // sub-game; depth of field has its own defaults without one.
  void GetFogSettings(FogSettings* out);
  void GetBloomSettings(BloomSettings* out);
  void GetDOFSettings(DOFSettings* out);

  void SetSubGame(SubGame* subGame) { m_subGame = subGame; }
  GameState* GetGameState() const { return m_gameState; }
  bool IsRunning() const;
  Camera* GetCamera(int32_t player) const { return player >= 0 && player < kPlayers ? m_cameras[player] : nullptr; }

 private:
  FadeRequest* m_fadeRequest;
  float m_lastFadeIn[kPlayers] = {-1.0f, -1.0f, -1.0f, -1.0f};
  GameState* m_gameState;
  SubGame* m_subGame = nullptr;
  // Their start position would come from a save-block vector that nothing
  // fills, so the origin.
  Camera* m_cameras[kPlayers] = {};
  Camera2D* m_cameras2D[kPlayers] = {};
  GameGUI* m_gui;
  bool m_dofChanged = false;
};

class SubGameStateMode : public GameStateMode {
 public:
  // value: the application state it belongs to (5 or 7).
  explicit SubGameStateMode(int32_t value);
  bool AllowsExit() override { return true; }
};
