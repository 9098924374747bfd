// The physics and fpsLib script queries as a script calls them, on one core:
// a level whose Hitcheck2D geometry has 2,000 edges (500 boxes on a 100 x 100
// field), and each frame a script function that makes 1,000 RayHitCheck
// calls (rays of length 10 across the field) and 100 AdvanceQuillmoor calls
// (circles of radius 0.5 moving 1.5 with sliding and the ground probe).
// Target: at most 2 ms per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/VelmarshLib.h"
#include "core/fres/fResKitTypes.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

constexpr float kFieldMin = -50.0f, kFieldMax = 50.0f;
constexpr int kColumns = 25, kRows = 20;  // 500 boxes of 4 edges

uint16_t Quantise(float v) { return uint16_t((v - kFieldMin) / (kFieldMax - kFieldMin) * 65535.0f + 0.5f); }

Hitcheck2DDesc Field() {
  Hitcheck2DDesc d;
  d.name = "G01";
  d.minX = d.minY = kFieldMin;
  d.maxX = d.maxY = kFieldMax;
  for (int i = 0; i < kColumns; ++i)
    for (int j = 0; j < kRows; ++j) {
      const float x = kFieldMin + 2.0f + 4.0f * float(i), y = kFieldMin + 2.0f + 5.0f * float(j);
      const auto first = int16_t(d.vertices.size());
      d.vertices.push_back({Quantise(x), Quantise(y)});
      d.vertices.push_back({Quantise(x + 1.5f), Quantise(y)});
      d.vertices.push_back({Quantise(x + 1.5f), Quantise(y + 1.5f)});
      d.vertices.push_back({Quantise(x), Quantise(y + 1.5f)});
      d.polygons.push_back({0, {first, int16_t(first + 1), int16_t(first + 2), int16_t(first + 3)}});
    }
  return d;
}

int MakeVector2(lua_State* L) {
  lua_pushvector2(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)));
  return 1;
}

int MakeVector3(lua_State* L) {
  lua_pushvector3(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)));
  return 1;
}

const char kFrame[] = R"(
local P, F = physics, fpsLib
VelmarshLib.Create('G01_Ground', '')
-- Script numbers are 32-bit floats: a golden-ratio walk spreads the points.
local u = 0
local function next()
  u = (u + 0.6180339) % 1
  return u * 90 - 45
end
function frame()
  local hits = 0
  for i = 1, 1000 do
    local x, y = next(), next()
    if P.RayHitCheck(vector3(x, y, 0), vector3(x + 6, y - 8, 0)) then hits = hits + 1 end
  end
  for i = 1, 100 do
    local x, y = next(), next()
    if F.AdvanceQuillmoor(v(x + 1.5, y), v(x, y), v(3, 0), 0.5) then hits = hits + 1 end
  end
  return hits
end
)";

void BM_PhysicsScriptQueries(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench_physics_queries_" + std::to_string(getpid()));
  fs::create_directories(dir / "_Win32/production/levels/g01_g");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::string error;
  if (!Write(Hitcheck2DOverlay({Field()}), "_Win32/production/levels/g01_g/g01_ground", &error))
    state.SkipWithError(error.c_str());
  fResKitTypeStart(kResTypeHitcheck2D);
  {
    OverlayManager overlays;
    frLuaInitialise();
    {
      GameLuaEnvironment environment(nullptr);
      lua_State* L = environment.GetState();
      lua_register(L, "v", MakeVector2);
      lua_register(L, "vector3", MakeVector3);
      if (luaL_loadbuffer(L, kFrame, sizeof(kFrame) - 1, "=frame") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        state.SkipWithError(lua_tostring(L, -1));
      double hits = 0;
      for (auto _ : state) {
        lua_getglobal(L, "frame");
        if (lua_pcall(L, 0, 1, 0) != 0) {
          state.SkipWithError(lua_tostring(L, -1));
          break;
        }
        hits = lua_tonumber(L, -1);
        lua_pop(L, 1);
      }
      state.counters["hits/frame"] = hits;
      DestroySharedLevelState();
    }
    frLuaShutdown();
  }
  fResKitTypeStop(kResTypeHitcheck2D);
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_PhysicsScriptQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
