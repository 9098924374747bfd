// The base of sub-games: while one exists it is "the current sub-game" that
// script libraries, cameras and sounds reach the running game through. It
// keeps four player views and fade requests and the active-slot mask over
// slots 0 (server) to 4 (players), whose iterators map script slots to
// players: slot 5 is the end of an iteration.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class GameController;
struct FadeRequest;
struct BloomSettings;
struct FogSettings;
struct WaterFogSettings;
struct DOFSettings;
struct ExtendedSettings;

// A player's view: the position row, then the right, up and forward rows.
struct PlayerView {
  Vec4 position;
  Vec4 basis[3];
};

// What the sub-game hands a view before the world is drawn: the projected
// shadows' direction, colour and fade-distance scalar.
class SubGameView {
 public:
  virtual ~SubGameView() = default;
  virtual void SetShadowDirection(const Vec4& direction) = 0;
  virtual void SetShadowColour(uint32_t argb) = 0;
  virtual void SetShadowFadeScalar(float scalar) = 0;
};

class SubGame {
 public:
  static constexpr int32_t kPlayers = 4;
  static constexpr int32_t kEndSlot = 5;

  SubGame();
  virtual ~SubGame();
  SubGame(const SubGame&) = delete;
  SubGame& operator=(const SubGame&) = delete;

  static SubGame* Current();

  virtual int32_t GetMaxPlayers() { return 4; }
  // Three operations nothing in this game calls; their behaviour is open.
  virtual void Unported3(int32_t, int32_t, int32_t, int32_t, int32_t);
  virtual void Unported4(int32_t, int32_t, int32_t);
  virtual void Unported5(int32_t);
  virtual fString GetName() { return fString(); }
  virtual void SetPaused(bool) {}
  virtual int32_t GetPlayerIndexForSlot(int32_t slot) { return slot - 1; }
  virtual int32_t GetSlotOfActivePlayer(int32_t activePlayer) { return activePlayer + 1; }
  virtual int32_t GetActivePlayerOrdinal(int32_t slot) { return slot - 1; }
  virtual void Init() {}
  virtual void Advance(float) {}
  virtual void PreRenderWorld(int32_t, SubGameView*) {}
  virtual void RenderWorldPostEffect(int32_t, int32_t) {}
  virtual void Render2D(int32_t, int32_t) {}
  virtual void RenderGui(int32_t, int32_t) {}
  virtual void RenderFullScreenGui(int32_t) {}
  virtual void HandleControlInput(int32_t, GameController*) {}
  virtual bool Shutdown() { return true; }
  virtual bool GetBloomOverride(BloomSettings*) { return false; }
  virtual bool GetExtendedOverride(ExtendedSettings*) { return false; }
  virtual bool GetFogOverride(FogSettings*) { return false; }
  virtual bool GetWaterFogOverride(WaterFogSettings*) { return false; }
  virtual bool GetDOFOverride(DOFSettings*) { return false; }
  virtual bool GetNameOverride(fString*) { return false; }
  virtual bool UsesFlag25() { return false; }
  virtual void SetInputWait() {}
  virtual bool UpdatesCameras() { return true; }
  virtual int32_t GetControllerType() { return 2; }
  virtual void RenderOverlay() {}

  // Iteration over the current sub-game's active slots 0-4; 5 is the end.
  static int32_t FirstActivePlayer(int32_t* state);
  static int32_t NextActivePlayer(int32_t* state);

  void SetSlotActive(int32_t slot, bool on);
  uint32_t ActiveMask() const { return m_activeMask; }
  int32_t PlayerCount() const { return m_playerCount; }
  int32_t SplitScreenMode() const { return m_splitScreenMode; }
  int32_t SinglePlayer() const { return m_singlePlayer; }
  bool IsValid() const { return m_valid; }
  uint8_t Status() const { return m_status; }
  void SetStatus(uint8_t status) { m_status = status; }
  FadeRequest* GetFadeRequest(int32_t player) const {
    return player >= 0 && player < kPlayers ? m_fadeRequests[player] : nullptr;
  }
  const PlayerView& View(int32_t player) const { return m_views[player]; }
  PlayerView& View(int32_t player) { return m_views[player]; }
  void SetSplitScreen(int32_t mode, int32_t playerCount) { m_splitScreenMode = mode, m_playerCount = playerCount; }

 protected:
  bool m_valid = true;
  uint8_t m_status = 0;
  uint8_t m_thirdByte = 0;
  int32_t m_playerCount = 1;
  uint32_t m_activeMask = 0;
  int32_t m_splitScreenMode = 7;
  int32_t m_singlePlayer = 0;
  FadeRequest* m_fadeRequests[kPlayers] = {};
  PlayerView m_views[kPlayers];
};
