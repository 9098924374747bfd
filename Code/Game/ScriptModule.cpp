// Loading a game script through require and calling its phase functions:
// each call makes the module's own table the environment's current module,
// looks the function up in the game table by name, pushes its arguments
// (the slot as an integer, dt as a number) and calls or resumes it without
// protection, then drops whatever it returned.
#include "Code/Game/ScriptModule.h"

#include <cstring>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/world/ObjectManager.h"
#include "core/runtime/fReport.h"

namespace {
constexpr const char* kGameTableName = "Quillmoor";
}

ScriptModule::ScriptModule(const char* moduleName, GameWorld* world) : m_world(world) {
  m_environment = GameLuaEnvironment::Get();
  if (!m_environment || !m_environment->Context()) {
    ReportMessage(kReportError, nullptr, TempFormat("No Lua environment to load script module %s", moduleName),
                  "Game", 0, __FILE__, __LINE__, __func__);
    m_environment = nullptr;
    return;
  }
  const char* name = moduleName[0] == '@' ? moduleName + 1 : moduleName;
  frLuaContextRef context(m_environment->Context());
  context->Require(name);
  m_gameTable = context->GetGlobal(kGameTableName);
  m_moduleTable = context->NewTable();
  LuaSubgame* subGame = LuaSubgame::Current();
  m_task = new ScriptModuleTask(subGame ? subGame->CurrentSlot() : 0, world);
}

ScriptModule::~ScriptModule() {
  delete m_task;
  m_gameTable.Reset();
  m_moduleTable.Reset();
}

void ScriptModule::Call(const char* function, Arguments arguments, float dt, int32_t slot) {
  if (!m_environment) return;
  m_environment->m_currentModule.Assign(m_moduleTable);
  lua_State* L = m_environment->GetState();
  int level = lua_gettop(L);
  // An empty handle (no holder to be had) indexes nil like a missing table.
  if (m_gameTable.IsEmpty())
    lua_pushnil(L);
  else
    m_gameTable.Push(L);
  lua_getfield(L, -1, function);
  lua_remove(L, -2);
  int count = 0;
  if (arguments == Arguments::kDt || arguments == Arguments::kDtSlot) {
    lua_pushnumber(L, dt);
    ++count;
  }
  if (arguments == Arguments::kSlot || arguments == Arguments::kDtSlot) {
    lua_pushinteger(L, slot);
    ++count;
  }
  frLuaCall({L}, count, LUA_MULTRET);
  lua_settop(L, level);
}

void ScriptModule::GameStartup() {
  m_inStartup = true;
  Call("GameStartup", Arguments::kNone);
  m_inStartup = false;
}

void ScriptModule::ServerStartup() { Call("ServerStartup", Arguments::kNone); }
void ScriptModule::MachineLocalStartup() { Call("MachineLocalStartup", Arguments::kNone); }
void ScriptModule::PlayerStartup(int32_t slot) { Call("PlayerStartup", Arguments::kSlot, 0.0f, slot); }
void ScriptModule::GameInit() { Call("GameInit", Arguments::kNone); }
void ScriptModule::ServerInit() { Call("ServerInit", Arguments::kNone); }
void ScriptModule::MachineLocalInit() { Call("MachineLocalInit", Arguments::kNone); }
void ScriptModule::PlayerInit(int32_t slot) { Call("PlayerInit", Arguments::kSlot, 0.0f, slot); }
void ScriptModule::PlayerAdvance(float dt, int32_t slot) { Call("PlayerAdvance", Arguments::kDtSlot, dt, slot); }
void ScriptModule::ServerAdvance(float dt) { Call("ServerAdvance", Arguments::kDt, dt); }
void ScriptModule::MachineLocalAdvance(float dt) { Call("MachineLocalAdvance", Arguments::kDt, dt); }
void ScriptModule::PreRenderWorld() { Call("PreRenderWorld", Arguments::kNone); }
void ScriptModule::RenderWorldPostEffect(int32_t slot) { Call("RenderWorldPostEffect", Arguments::kSlot, 0.0f, slot); }
void ScriptModule::RenderGui(int32_t slot) { Call("RenderGui", Arguments::kSlot, 0.0f, slot); }
void ScriptModule::RenderFullScreenGui() { Call("RenderFullScreenGui", Arguments::kNone); }
void ScriptModule::HandleControlInput(int32_t slot) { Call("HandleControlInput", Arguments::kSlot, 0.0f, slot); }

bool ScriptModule::GameShutdown() {
  Call("GameShutdown", Arguments::kNone);
  return true;
}

bool ScriptModule::ServerShutdown() {
  Call("ServerShutdown", Arguments::kNone);
  return true;
}

bool ScriptModule::MachineLocalShutdown() {
  Call("MachineLocalShutdown", Arguments::kNone);
  return true;
}

bool ScriptModule::PlayerShutdown(int32_t slot) {
  Call("PlayerShutdown", Arguments::kSlot, 0.0f, slot);
  return true;
}

ScriptModuleTask::ScriptModuleTask(int32_t slot, GameWorld* world)
    : MessagePostHandler(SlotHandlerKey(slot)), m_world(world) {}

void ScriptModuleTask::HandleMessage(uint8_t* message) {
  constexpr uint32_t kPayload = 40;
  // A block too short for the header and the payload's size word is not a
  // message of either kind; it is left to its sender.
  if (!message || MessagePost::BlockSize(message) < kPayload + 4) return;
  LuaSubgame* subGame = LuaSubgame::Current();
  int32_t saved = subGame ? subGame->CurrentSlot() : 0;
  if (subGame) subGame->SetCurrentSlot(Slot());
  uint32_t value, word, tag;
  std::memcpy(&value, message + 24, 4);
  std::memcpy(&word, message + 28, 4);
  std::memcpy(&tag, message + 36, 4);
  switch (message[20]) {
    case 2: {
      uint32_t size = MessagePost::BlockSize(message + kPayload);
      if (size != 4 && size >= 4 && size <= MessagePost::BlockSize(message) - kPayload) {
        uint8_t* copy = MessagePost::AllocBlock(size);
        if (copy) {
          std::memcpy(copy, message + kPayload, size);
          MessageHolder* holder = MessagePost::MakeHolder(tag, copy);
          if (holder && subGame)
            subGame->ReceiveScriptMessage(value, message[32], word, holder);
          else
            MessagePost::ReleaseHolder(holder);
        }
      }
      MessagePost::FreeBlock(message);
      break;
    }
    case 3:
      // The sub-game releases through its current slot, which is this task's.
      if (subGame) {
        subGame->ReleaseObjectByHandle(value & 0xFFFFFF00u);
      } else if (m_world) {
        ObjectManager* objects = m_world->Objects();
        objects->ReleaseObject(objects->FindObject(value & 0xFFFFFF00u));
      }
      MessagePost::FreeBlock(message);
      break;
    default:
      break;
  }
  if (subGame) subGame->SetCurrentSlot(saved);
}
