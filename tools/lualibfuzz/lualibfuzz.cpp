// Fuzz target of the LuaLib table: each input is a run of steps, every one
// a call of a LuaLib function or of the touch and debug-draw modules with up
// to five arguments of any type (numbers from raw bit patterns, live and
// dead game-object wrappers,
// tables, vectors, the library itself), or a change of the sub-game's
// current slot, its cancel suppression or a pad button's bytes. Script
// errors are expected; a sanitizer report, a hang or a crash is the fault.
// The sub-game, its world and the script module are made once; each input
// starts from an empty object manager.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/LuaGameObject2D.h"
#include "Code/QkvLuaLib/LuaLibFamilies.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "core/finput/GameController.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tests/Code/QkvLuaLib/script_module_overlay.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace {

const char* const kStrings[] = {"", "box", "x", "LuaLib", "1", "3.9"};
constexpr int kHeld = 4;  // wrappers kept from CreateGameObject2D results

struct World {
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<GameLuaEnvironment> environment;
  std::unique_ptr<SubGameDesc> description;
  std::unique_ptr<LuaSubgame> game;
  GameController controller;
  // The callable entries: the global table each is read from, and its name.
  std::vector<std::pair<const char*, std::string>> names;
  lua_State* L = nullptr;
};

// The script module's overlay is written to a folder of the target's own,
// which becomes the working folder and goes at exit.
World* MakeWorld() {
  auto* world = new World;
  EnterFuzzWorkFolder("lualibfuzz", "_Win32/production");

  using namespace overlaywriter;
  const Overlay o = BlockOverlay({"VRAX:LuaModule:lua", 3}, {{"_quillmoorModule", LuaModuleBlock(kQuietPhases)}});
  std::string error;
  Write(o, "_Win32/production/quillmoor", &error);

  RegisterLuaGameObject2DKind();
  frLuaInitialise();
  world->overlays = std::make_unique<OverlayManager>();
  world->overlays->SetOverlaySlot(3, "Production\\Quillmoor");
  world->environment = std::make_unique<GameLuaEnvironment>(world->overlays->GetContainer());
  world->L = world->environment->GetState();
  world->description.reset(SubGameDesc::Make());
  world->game = std::make_unique<LuaSubgame>(world->description.get(), [] { return new GameWorld(nullptr); });
  world->game->HandleControlInput(0, &world->controller);
  for (const luaL_Reg* const* family = kLuaLibFamilies; *family; ++family)
    for (const luaL_Reg* entry = *family; entry->name; ++entry) world->names.push_back({"LuaLib", entry->name});
  // The touch and debug-draw modules are called the same way, from globals of their names.
  for (const char* module : {"ControllerExLib", "gl_debugrenderutils"}) {
    lua_getglobal(world->L, "require");
    lua_pushstring(world->L, module);
    if (lua_pcall(world->L, 1, 1, 0) != 0 || !lua_istable(world->L, -1)) std::abort();
    lua_pushnil(world->L);
    while (lua_next(world->L, -2)) {
      if (lua_type(world->L, -2) == LUA_TSTRING && lua_isfunction(world->L, -1))
        world->names.push_back({module, lua_tostring(world->L, -2)});
      lua_pop(world->L, 1);
    }
    lua_setglobal(world->L, module);
  }
  return world;
}

std::string HeldKey(int k) { return "lualibfuzz.o" + std::to_string(k); }

void PushArgument(lua_State* L, FuzzReader& r) {
  switch (r.Byte() % 11) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, float(int(r.Byte()) - 4) * 0.5f); return;
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, kStrings[r.Byte() % (sizeof(kStrings) / sizeof(kStrings[0]))]); return;
    case 5: lua_getfield(L, LUA_REGISTRYINDEX, HeldKey(r.Byte() % kHeld).c_str()); return;
    case 6: lua_newtable(L); return;
    case 7: lua_pushvector2(L, r.Float(), r.Float()); return;
    case 8: lua_getglobal(L, "LuaLib"); return;
    case 9: lua_pushlightuserdata(L, nullptr); return;
    default: lua_getglobal(L, "print"); return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  LuaSubgame& game = *world->game;
  ObjectManager* objects = game.World() ? game.World()->Objects() : nullptr;
  if (!objects) return 0;
  // Wrappers from earlier inputs stay with the registry and go dead here.
  objects->DestroyAll();
  game.SetCurrentSlot(1);
  FuzzReader r{data, size};
  for (int step = 0; step < 64 && r.More(); ++step) {
    lua_settop(L, 0);
    if (!lua_checkstack(L, 16)) break;
    const uint8_t which = r.Byte();
    if (which == 0xFF) {
      game.SetCurrentSlot(r.Byte() % 10);  // 9: no slot at all
      continue;
    }
    if (which == 0xFE) {
      game.SetInputWait();
      continue;
    }
    if (which == 0xFD) {
      // Cancel's state clears the suppression as the sub-game's input hook does.
      game.HandleControlInput(r.Byte() % 5, r.Byte() & 1 ? &world->controller : nullptr);
      continue;
    }
    if (which == 0xFC) {
      GameButtonRecord& button = world->controller.m_buttons[r.Byte() % kButtonSlotCount];
      button.down = r.Byte() & 1;
      button.pressed = r.Byte() & 1;
      world->controller.m_sticks[r.Byte() % 4] = r.Float();
      continue;
    }
    const auto& [table, name] = world->names[which % world->names.size()];
    lua_getglobal(L, table);
    lua_getfield(L, -1, name.c_str());
    lua_remove(L, -2);
    const int count = r.Byte() % 6;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    if (lua_pcall(L, count, 1, 0) == 0 && lua_type(L, -1) == LUA_TUSERDATA)
      lua_setfield(L, LUA_REGISTRYINDEX, HeldKey(r.Byte() % kHeld).c_str());
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
