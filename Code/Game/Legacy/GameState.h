// The sub-game's loading machine, states 0-13: pause the sound, load the
// variant's overlay, make the sub-game, wait six frames, resume the sound and
// start the game, fade in, run; a request for another id fades out first
// (when it asks for a fade) and then loads anew. -1 is the state between a
// request and its load. Requests carry an owned sub-game description.
#pragma once
#include <cstdint>

#include "Code/Game/ScreenFader.h"
#include "core/runtime/fString.h"

class GameStateMode;
class SubGame;
class SubGameDesc;

class GameState {
 public:
  static constexpr int32_t kNoId = -1;

  GameState();
  virtual ~GameState();
  GameState(const GameState&) = delete;
  GameState& operator=(const GameState&) = delete;

  // The live loading machine, null when there is none.
  static GameState* Get();

  // The mode whose sub-game this machine makes and unloads; null leaves the
  // machine without a sub-game.
  void SetMode(GameStateMode* mode) { m_mode = mode; }

  virtual void Advance(float dt);
  // Refused (false) while a request is pending; the description is then
  // deleted, otherwise it belongs to the machine.
  bool Request(int32_t id, SubGameDesc* description, float fadeTime);

  // In states 7 and 8: fade out, state 11, true; 9 and 10 false; other
  // states true, and states 2 and -1 false without a change.
  bool ConsumeFadeSwitch();
  bool IsFadeBusy() const;
  void FadeInNow() { m_fadeRequest.SetFadeInNow(); }
  bool CancelRequest();
  bool IsLoaded21() const { return m_loadedId == 21; }
  bool ModeAllowsExit() const;
  bool IsState11() const { return m_state == 11; }
  bool IsState12() const { return m_state == 12; }
  bool IsIdle() const { return !m_requestPending; }
  bool IsLoaded16Or7() const { return m_loadedId == 16 || m_loadedId == 7; }
  bool IsLoadedInSet() const;
  bool Prepare(int32_t id);
  bool Unload(int32_t id);

  int32_t LoadedId() const { return m_loadedId; }
  int32_t RequestedId() const { return m_requestedId; }
  int32_t State() const { return m_state; }
  bool RequestPending() const { return m_requestPending; }
  bool FadeOnChange() const { return m_fadeOnChange; }
  float FadeTime() const { return m_fadeTime; }
  int32_t FrameCounter() const { return m_frameCounter; }
  SubGameDesc* CurrentDescription() const { return m_currentDescription; }
  FadeRequest& GetFadeRequest() { return m_fadeRequest; }
  SubGame* CurrentSubGame() const;
  // Sets the machine's state directly, for states that only a caller outside
  // the frame path enters (2 and 9-13).
  void SetState(int32_t state) { m_state = state; }

 protected:
  void BeginLoad();
  void RunMachine(float dt);
  void CreateSubGame();
  void OnSubGameReady();
  bool UnloadSubGame();
  int32_t FadeState() const;

  int32_t m_loadedId = kNoId;
  int32_t m_requestedId = kNoId;
  int32_t m_state = 9;
  bool m_requestPending = false;
  bool m_fadeOnChange = false;
  float m_fadeTime = 0.0f;
  SubGameDesc* m_currentDescription = nullptr;
  SubGameDesc* m_pendingDescription = nullptr;
  int32_t m_frameCounter = 0;
  FadeRequest m_fadeRequest;  // channel 0
  GameStateMode* m_mode = nullptr;
};

// The machine of one application state (5 or 7): its first load takes the
// description it was built with.
class SubGameState : public GameState {
 public:
  SubGameState(SubGameDesc* description, int32_t appStateId);
  ~SubGameState() override;

  void Advance(float dt) override;
  // Asks for a resume and for this machine's own application state again.
  bool Restart();
  // Restart, then drops the one reference of the counted text block it was given.
  bool RestartWithCount(fStringBlock* counted);
  int32_t AppStateId() const { return m_appStateId; }

 private:
  SubGameDesc* m_description;
  int32_t m_appStateId;
};
