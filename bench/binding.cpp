// Script binding cost of one frame in the game's script world: 500 pushes of
// game objects that already have tracked wrappers, and 500 script calls of a
// method that answers two numbers through the result visitor (target 0.1 ms
// a frame on one core).
#include <benchmark/benchmark.h>

#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaBinding.h"
#include "lua/stdlib/lualibs.h"

namespace {

constexpr int kObjects = 500;

struct Object {
  float x, y;
};

extern const frLuaClassDesc kObjectClass;
using ObjectClass = frLuaClass<kObjectClass>;

int ObjectPosition(lua_State* L) {
  Object* object = ObjectClass::SelfObject<Object>(L, "Position");
  if (!object) return 0;
  frLuaPushVisitor results = frLuaPushVisitor::ForFunction(L);
  results.VisitNumber(object->x);
  return results.VisitNumber(object->y);
}

void ObjectFunctions(lua_State* L) { frLuaSetFunction({L}, "Position", ObjectPosition, -1); }

const char* const kObjectName = "BenchObject";
const frLuaClassDesc kObjectClass{.name = &kObjectName, .preload = ObjectClass::Preload, .functions = ObjectFunctions};

const char kFrameScript[] =
    "local objects = ... "
    "return function() local sum = 0 "
    "for i = 1, #objects do local x, y = objects[i]:Position() sum = sum + x + y end "
    "return sum end";

void BM_BindingFrame(benchmark::State& state) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    std::vector<Object> objects(kObjects);
    lua_createtable(L, kObjects, 0);
    for (int i = 0; i < kObjects; ++i) {
      objects[i] = {float(i), 1.0f};
      ObjectClass::PushTracked(L, &objects[i]);
      lua_rawseti(L, -2, i + 1);
    }
    if (luaL_loadbuffer(L, kFrameScript, sizeof kFrameScript - 1, "=frame") != 0) state.SkipWithError("load");
    lua_insert(L, -2);
    lua_call(L, 1, 1);  // the frame function, holding the wrappers
    int frame = lua_gettop(L);
    for (auto _ : state) {
      for (Object& object : objects) {
        ObjectClass::PushTracked(L, &object);
        lua_settop(L, frame);
      }
      lua_pushvalue(L, frame);
      lua_call(L, 0, 1);
      benchmark::DoNotOptimize(lua_tonumber(L, -1));
      lua_settop(L, frame);
    }
    state.counters["target_ms"] = 0.1;
    lua_settop(L, 0);
  }
  frLuaShutdown();
}
BENCHMARK(BM_BindingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
