#include "tests/Code/lualib/script_fixture.h"

#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"

namespace {

int MakeVector2(lua_State* L) {
  lua_pushvector2(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)));
  return 1;
}

int MakeVector3(lua_State* L) {
  lua_pushvector3(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)));
  return 1;
}

int VectorIndex(lua_State* L) {
  const float* v = lua_tovector(L, 1);
  const char* key = lua_tostring(L, 2);
  if (!v || !key || key[0] < 'x' || key[0] > 'z' || key[1]) return 0;
  if (key[0] == 'z' && lua_isvector2(L, 1)) return 0;
  lua_pushnumber(L, v[key[0] - 'x']);
  return 1;
}

}  // namespace

void ScriptTest::SetUp() {
  frLuaInitialise();
  m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
  m_allocator.reset(new GameLuaAllocator(m_heap.get()));
  m_context = frLuaCreate(m_allocator.get());
  ASSERT_TRUE(m_context);
  L = m_context->GetState();
  luaL_openlibs(L);
  lua_register(L, "v", MakeVector2);
  lua_register(L, "vector3", MakeVector3);
  // Vectors share one metatable per type.
  lua_pushvector2(L, 0, 0);
  lua_pushvector3(L, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    lua_newtable(L);
    lua_pushcfunction(L, VectorIndex);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
  }
}

void ScriptTest::TearDown() {
  m_context = frLuaContextRef();
  m_allocator.reset();
  m_heap.reset();
  frLuaShutdown();
}

void ScriptTest::Load(void (*preload)(lua_State*), const char* name) {
  preload(L);
  m_context->SetGlobal(name, m_context->Require(name));
}

std::string ScriptTest::Run(const std::string& code) {
  return RunLuaChunk(L, code);
}

bool ScriptTest::Check(const std::string& code) {
  EXPECT_EQ(Run("result = nil\n" + code), "") << code;
  lua_getglobal(L, "result");
  const bool ok = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return ok;
}

double ScriptTest::Number(const char* global) {
  lua_getglobal(L, global);
  const double n = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return n;
}
