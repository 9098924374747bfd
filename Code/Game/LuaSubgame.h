// The sub-game that runs the game: its logic lives in script modules held in
// nine slots (0 server, 1-4 players, 5-8 machine-local). Every script call
// sets the current slot first, so library functions find "their" module
// through it. Each frame advances time, the level and the world, then the
// phase functions in a fixed order: players 1-4, the server, machine-local
// 5-8. Modules leave a slot only through their deletion mark, honoured at
// the start of the next Advance.
#pragma once
#include <cstdint>

#include "Code/Game/GameClock.h"
#include "Code/Game/MessagePost.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/SubGame.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/finput/VirtualAxis.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fString.h"

class ScriptModule;
class SubGameDesc;

class LuaSubgame : public SubGame, public MessageSink {
 public:
  static constexpr int32_t kLights = 4;
  // The scripts' lighting: a mode, and per light a direction and colours A, B and C.
  struct LightingBlock {
    int32_t type = 4;
    Vec4 directions[kLights] = {{-0.0025128601f, -0.530806f, 0.8474897f, 0.0f},
                                {-0.0025128601f, -0.530806f, 0.8474897f, 0.0f},
                                {-0.0025128601f, -0.530806f, 0.8474897f, 0.0f},
                                {-0.0025128601f, -0.530806f, 0.8474897f, 0.0f}};
    f3dColour colours[3][kLights];
  };
  static constexpr int32_t kSlots = 9;
  static constexpr int32_t kServerSlot = 0;
  static constexpr int32_t kFirstMachineLocalSlot = 5;
  // Makes the sub-game's world; null for the game's own on the current device.
  using WorldFactory = GameWorld* (*)();

  explicit LuaSubgame(SubGameDesc* description, WorldFactory makeWorld = nullptr);
  ~LuaSubgame() override;

  // The live Lua sub-game, null when there is none.
  static LuaSubgame* Current();
  // The module of the current sub-game's current slot (may be null).
  static ScriptModule* GetCurrentScriptModule();

  void SetPaused(bool paused) override;
  int32_t GetPlayerIndexForSlot(int32_t slot) override;
  int32_t GetSlotOfActivePlayer(int32_t activePlayer) override;
  int32_t GetActivePlayerOrdinal(int32_t slot) override;
  void Init() override;
  void Advance(float dt) override;
  void PreRenderWorld(int32_t, SubGameView* view) override;
  void RenderWorldPostEffect(int32_t, int32_t activePlayer) override;
  void Render2D(int32_t, int32_t activePlayer) override;
  void RenderGui(int32_t, int32_t activePlayer) override;
  void RenderFullScreenGui(int32_t) override;
  void HandleControlInput(int32_t player, GameController* controller) override;
  bool Shutdown() override;
  bool GetBloomOverride(BloomSettings* out) override;
  bool GetExtendedOverride(ExtendedSettings* out) override;
  bool GetFogOverride(FogSettings* out) override;
  bool GetWaterFogOverride(WaterFogSettings* out) override;
  bool GetDOFOverride(DOFSettings* out) override;
  bool GetNameOverride(fString* out) override;
  bool UsesFlag25() override;
  void SetInputWait() override { m_inputWait = true; }
  int32_t GetControllerType() override;
  void RenderOverlay() override;

  // The sink operation: a message handed here is freed.
  void Send(uint8_t* message) override;
  // A release message: one reference of the object under the handle, found
  // in the world of the current slot's module, is dropped.
  void ReleaseObjectByHandle(uint32_t handle);
  // Script messages: this game has no receiver, so the holder is let go.
  void ReceiveScriptMessage(uint32_t value, uint8_t byte, uint32_t word, MessageHolder* holder);

  void SetBloomOverride(bool on, const BloomSettings& record);
  void SetFogOverride(bool on, const FogSettings& record);
  void SetWaterFogOverride(bool on, const WaterFogSettings& record);
  void SetDOFOverride(bool on, const DOFSettings& record);
  void SetNameOverride(bool on, const fString& name);
  void SetExtendedOverride(bool on, const ExtendedSettings& record);
  // A null direction means (-1, -1, -1); a zero one becomes (0, 0, 1).
  void SetProjectedShadowDir(bool set, const Vec4* direction);
  // The script factor follows the world factor when absent (-1).
  void SetTimeFactor(float world, float script = -1.0f);

  int32_t GetCurrentPlayerIndex();
  // The slot index a hook works on for slot value s: s up to 5, then 8.
  static int32_t SlotIndex(int32_t s) { return s <= 5 ? s : 8; }

  int32_t CurrentSlot() const { return m_currentSlot; }
  void SetCurrentSlot(int32_t slot) { m_currentSlot = slot; }
  ScriptModule* Module(int32_t slot) const { return slot >= 0 && slot < kSlots ? m_slots[slot] : nullptr; }
  GameWorld* World() const { return m_world; }
  const fString& ScriptList() const { return m_scriptList; }
  float WorldTimeFactor() const { return m_worldTimeFactor; }
  float ScriptTimeFactor() const { return m_scriptTimeFactor; }
  const ElapsedTimer& Timer() const { return m_timer; }
  ScriptAssetRegistry* Assets() const { return m_assets; }
  // The world frame scripts' positions are local to: origin T and axis rows
  // R, U, F, from the description (identity at the origin without one).
  const Vec4& WorldOrigin() const { return m_origin; }
  const Vec4* WorldAxes() const { return m_basis; }
  const Vec4& WorldAxis(int32_t row) const { return m_basis[row]; }
  void SetWorldFrame(const Vec4& origin, const Vec4 rows[3]);
  // Local to world: T + p.x R + p.y U + p.z F; axes leave T out.
  Vec4 WorldPoint(const Vec4& local) const;
  Vec4 WorldDirection(const Vec4& local) const;
  const Vec4& ShadowDirection() const { return m_shadowDirection; }
  bool ShadowDirectionSet() const { return m_shadowDirectionSet; }
  float ShadowFadeScalar() const { return m_shadowFadeScalar; }
  uint32_t ShadowColour() const { return m_shadowColour.argb; }
  void SetShadowFadeScalar(float scale) { m_shadowFadeScalar = scale; }
  void SetShadowColour(uint32_t argb) { m_shadowColour.argb = argb; }
  LightingBlock& Lighting() { return m_lighting; }
  const LightingBlock& Lighting() const { return m_lighting; }
  // The cancel suppression flag: set by SetInputWait, cleared once player 1's Cancel is up.
  bool InputWait() const { return m_inputWait; }
  // The controller of player 0-3 (slot player + 1), null when there is none.
  GameController* PlayerController(int32_t player) const {
    return player >= 0 && player < kPlayers ? m_controllers[player] : nullptr;
  }

  // The script list for a description: module names, ";"-separated.
  static fString BuildScriptSearchPath(const SubGameDesc* description);

 private:
  struct Overrides {
    bool bloomOn = false;
    BloomSettings bloom;
    bool fogOn = false;
    FogSettings fog;
    bool waterFogOn = true;
    WaterFogSettings waterFog;
    bool dofOn = false;
    DOFSettings dof;
    bool nameOn = false;
    fString name;
    bool extendedOn = false;
    ExtendedSettings extended;
  };

  void MakeModule(int32_t slot);
  void DeleteMarkedModules();
  int32_t HighestOccupiedSlot() const;
  int32_t FirstActivePlayerSlot() const;

  SubGameDesc* m_description;
  fString m_scriptList;
  ScriptModule* m_slots[kSlots] = {};
  int32_t m_currentSlot = 0;
  GameWorld* m_world = nullptr;
  GameController* m_controllers[kPlayers] = {};
  VirtualAxisSet m_axesA{true};
  VirtualAxisSet m_axesB{true};
  ScriptAssetRegistry* m_assets = nullptr;
  ElapsedTimer m_timer;
  Vec4 m_origin = {0, 0, 0, 0};
  Vec4 m_basis[3];
  Overrides* m_overrides = nullptr;
  LightingBlock m_lighting;
  Vec4 m_shadowDirection = {-1, -1, -1, 0};
  bool m_shadowDirectionSet = false;
  float m_shadowFadeScalar = 1.0f;
  f3dColour m_shadowColour;
  fString m_exitMessage;
  bool m_inputWait = false;
  float m_worldTimeFactor = 1.0f;
  float m_scriptTimeFactor = 1.0f;
};
