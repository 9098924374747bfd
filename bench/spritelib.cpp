// SpriteLib's queries as a script calls them, on one core: 500 collidable 2D
// objects scattered over a 40 x 40 field (grid cells of 1), and each frame a
// script function that asks 100 GetCollidingObjectAtPoint and 20
// GetObjectsOnLine questions across the field.
// Target: at most 0.5 ms per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/LuaGameObject2D.h"
#include "Code/world/ObjectManager.h"
#include "core/fres/fResHandle.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

SpriteDesc Box() {
  SpriteDesc s;
  s.name = "box";
  SpriteFrameDesc f;
  f.width = f.height = 0.8f;
  f.hitboxes = {{1.0f, 1.0f, -0.4f, -0.4f, 0.4f, 0.4f}};
  s.frames = {f};
  return s;
}

const char kFrame[] = R"(
local lib = require 'CSpriteLib'
-- Script numbers are 32-bit floats: a golden-ratio walk spreads the points.
local u = 0
local function next()
  u = (u + 0.6180339) % 1
  return u * 40 - 20
end
function frame()
  local found = 0
  for i = 1, 100 do
    if lib.GetCollidingObjectAtPoint(next(), next()) then found = found + 1 end
  end
  for i = 1, 20 do
    found = found + #lib.GetObjectsOnLine(-20, next(), 1, next() / 40, 0, 45)
  end
  return found
end
)";

void BM_SpriteLibQueries(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench_spritelib_" + std::to_string(getpid()));
  fs::create_directories(dir / "_Win32");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  RegisterSpriteType();
  RegisterLuaGameObject2DKind();
  std::string error;
  if (!Write(SpriteOverlay({Box()}), "_Win32/bench", &error)) state.SkipWithError(error.c_str());
  {
    OverlayManager overlays;
    overlays.SetOverlaySlot(3, "bench");
    fResHandle sprite(fString("box:sprite"), overlays.GetContainer());
    // The sub-game before the script world, so it loads no script modules.
    LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
    frLuaInitialise();
    {
      GameLuaEnvironment environment(nullptr);
      lua_State* L = environment.GetState();
      ObjectManager manager;
      manager.Grid()->SetCellSize(1.0f);
      std::mt19937 random(500);
      std::uniform_real_distribution<float> place(-20.0f, 20.0f), depth(0.0f, 1.0f);
      for (int i = 0; i < 500; ++i) {
        auto* o = static_cast<LuaGameObject2D*>(manager.CreateObject(kObjectKind2D, 0, false, false));
        o->SetFlags(0x1F);
        o->SetSpriteHandle(&sprite);
        o->SetPosition(place(random), place(random));
        o->m_depth = depth(random);
        manager.Sort2D(o);
      }
      if (luaL_loadbuffer(L, kFrame, sizeof(kFrame) - 1, "=frame") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        state.SkipWithError(lua_tostring(L, -1));
      double found = 0;
      for (auto _ : state) {
        lua_getglobal(L, "frame");
        if (lua_pcall(L, 0, 1, 0) != 0) {
          state.SkipWithError(lua_tostring(L, -1));
          break;
        }
        found = lua_tonumber(L, -1);
        lua_pop(L, 1);
      }
      state.counters["answers/frame"] = found;
      manager.DestroyAll();
    }
    frLuaShutdown();
  }
  ObjectManager::RegisterKind(kObjectKind2D, nullptr);
  UnregisterSpriteType();
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_SpriteLibQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
