// The game manager: the one owner of the game's per-process state between the
// application object and the Legacy game states, stepping all of it once a
// frame in a fixed order, and the keeper of the game's microsecond clock.
// At most one game state is current; a second creation is refused.
#pragma once
#include <cstdint>

#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/Legacy/ScriptKeyTable.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/Screen.h"
#include "Code/Game/ScreenFader.h"
#include "Code/Game/SoundPool.h"
#include "core/finput/ControllerManager.h"

class GameLuaEnvironment;
class LegacyGameMode;
class OverlayManager;

class GameManager {
 public:
  GameManager();
  virtual ~GameManager();
  GameManager(const GameManager&) = delete;
  GameManager& operator=(const GameManager&) = delete;

  virtual void Advance(float dt);

  static GameManager* Get();
  // The clock of the live game manager, 0 when there is none.
  static uint64_t GetClock();
  // framesPerSecond above 0: the clock counts Advance calls, each one frame
  // of that rate, instead of reading the real clock, so a fixed-step run reads
  // the same times on any machine; 0 puts the real clock back.
  void SetSteppedClock(uint32_t framesPerSecond) {
    m_stepRate = framesPerSecond;
    m_steps = 0;
  }

  int32_t IsPaused() const { return m_pauseKind; }
  bool SetPause(int32_t kind);

  bool CreateSubGameState(int32_t kind);
  bool CreateFrontEndState();
  bool CreateLogoState(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a, float b,
                       const char* overlay, bool loadFrontEnd);
  // Takes a made state as the current one; refused (false, nothing kept)
  // while a state exists or for null. The creators above end here, and so
  // can a test's own state.
  bool AdoptState(LegacyGameMode* state);
  void DeleteState();
  bool StateAllowsExit() const;

  LegacyGameMode* CurrentState() const { return m_state; }
  GameLuaEnvironment* LuaEnvironment() const { return m_luaEnvironment; }
  const FadeRequest* GetFadeRequest() const { return m_fadeRequest; }
  SoundPool& GetSoundPool() { return m_soundPool; }
  ControllerManager& GetControllers() { return m_controllers; }
  MusicPlayer& GetMusicPlayer() { return m_musicPlayer; }
  OverlayManager* GetOverlayManager() const { return m_overlayManager; }
  AppState* GetAppState() const { return m_appState; }
  ScreenFader* GetFades() const { return m_fades; }

 private:
  void UpdateControllers(float dt);
  void UpdateFades();

  ControllerManager m_controllers;
  int32_t m_pauseKind = 0;
  LegacyGameMode* m_state = nullptr;
  GameLuaEnvironment* m_luaEnvironment = nullptr;
  OverlayManager* m_overlayManager = nullptr;
  SaveGameBlock* m_saveData = nullptr;
  SoundPool m_soundPool;
  MusicPlayer m_musicPlayer;
  FadeRenderer* m_fadeRenderer = nullptr;
  ScreenFader* m_fades = nullptr;
  FadeRequest* m_fadeRequest = nullptr;
  uint64_t m_clock = 0;
  uint32_t m_stepRate = 0;
  uint64_t m_steps = 0;
  AppState* m_appState = nullptr;
  ScriptKeyTable* m_scriptKeys = nullptr;
  Screen* m_screen = nullptr;
};
