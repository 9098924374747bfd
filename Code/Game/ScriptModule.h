// One loaded game script bound to one slot of the Lua sub-game. The script
// defines the global game table "Quillmoor"; the module calls that table's
// phase functions by name, looking each up afresh on every call, so a script
// may replace one at run time. Calls are unprotected: a script error, a
// missing phase function or a missing game table ends the program through
// the script panic handler. Whatever a phase function returns is dropped, so
// the main stack stays at its level.
#pragma once
#include <cstdint>

#include "Code/Game/MessagePost.h"
#include "res/frlua/frLuaValue.h"

class GameLuaEnvironment;
class GameWorld;

// The message-post handler through which a module acts for its slot: script
// messages (kind 2) go to the sub-game's receiver, release messages (kind 3)
// drop one reference of a world object. Nothing in this game sends either.
class ScriptModuleTask : public MessagePostHandler {
 public:
  ScriptModuleTask(int32_t slot, GameWorld* world);
  void HandleMessage(uint8_t* message) override;
  int32_t Slot() const { return int32_t(Key() & 0xFF); }

 private:
  GameWorld* m_world;
};

class ScriptModule {
 public:
  // The name is the sub-game's script list; a leading "@" is skipped. The
  // module's task acts for the current Lua sub-game's current slot.
  ScriptModule(const char* moduleName, GameWorld* world);
  virtual ~ScriptModule();
  ScriptModule(const ScriptModule&) = delete;
  ScriptModule& operator=(const ScriptModule&) = delete;

  void GameStartup();
  void ServerStartup();
  void MachineLocalStartup();
  void PlayerStartup(int32_t slot);
  void GameInit();
  void ServerInit();
  void MachineLocalInit();
  void PlayerInit(int32_t slot);
  void PlayerAdvance(float dt, int32_t slot);
  void ServerAdvance(float dt);
  void MachineLocalAdvance(float dt);
  void PreRenderWorld();
  void RenderWorldPostEffect(int32_t slot);
  void RenderGui(int32_t slot);
  void RenderFullScreenGui();
  void HandleControlInput(int32_t slot);
  // The shutdown calls answer true; the sub-game combines them.
  bool GameShutdown();
  bool ServerShutdown();
  bool MachineLocalShutdown();
  bool PlayerShutdown(int32_t slot);

  GameWorld* World() const { return m_world; }
  bool InStartup() const { return m_inStartup; }
  bool IsMarkedForDeletion() const { return m_markedForDeletion; }
  void MarkForDeletion() { m_markedForDeletion = true; }
  const frLuaValue& ModuleTable() const { return m_moduleTable; }
  const frLuaValue& GameTable() const { return m_gameTable; }
  ScriptModuleTask* Task() const { return m_task; }

 private:
  enum class Arguments { kNone, kSlot, kDt, kDtSlot };
  void Call(const char* function, Arguments arguments, float dt = 0.0f, int32_t slot = 0);

  ScriptModuleTask* m_task = nullptr;
  GameWorld* m_world;
  bool m_inStartup = false;
  bool m_markedForDeletion = false;
  frLuaValue m_moduleTable;
  GameLuaEnvironment* m_environment = nullptr;
  frLuaValue m_gameTable;
};
