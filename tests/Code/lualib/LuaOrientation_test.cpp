// The orientation class driven from Lua in a script world of its own with the
// colour class beside it (a foreign value wrapper for the is-a rulings).
#include "Code/lualib/LuaOrientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaColour.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"

namespace {

extern const frLuaClassDesc kColourClass;
using ColourClass = frLuaClass<kColourClass>;
void NoFunctions(lua_State*) {}

// The scripts' vector3 constructor, which the game's environment provides.
int MakeVector3(lua_State* L) {
  lua_pushvector3(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)));
  return 1;
}

// v.x, v.y and v.z of a vector, as the game's environment gives scripts.
int VectorIndex(lua_State* L) {
  const float* v = lua_tovector(L, 1);
  const char* key = lua_tostring(L, 2);
  if (!v || !key || key[0] < 'x' || key[0] > 'z' || key[1]) return 0;
  lua_pushnumber(L, v[key[0] - 'x']);
  return 1;
}
const frLuaClassDesc kColourClass{.name = &g_colourClassName,
                                  .preload = ColourClass::Preload,
                                  .gc = frLuaFreeValue,
                                  .eq = frLuaEq,
                                  .functions = NoFunctions};

}  // namespace

class LuaOrientation : public ::testing::Test {
 protected:
  void SetUp() override {
    frLuaInitialise();
    m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
    m_allocator.reset(new GameLuaAllocator(m_heap.get()));
    m_context = frLuaCreate(m_allocator.get());
    ASSERT_TRUE(m_context);
    L = m_context->GetState();
    luaL_openlibs(L);
    lua_register(L, "vector3", MakeVector3);
    lua_pushvector3(L, 0, 0, 0);
    lua_newtable(L);
    lua_pushcfunction(L, VectorIndex);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    for (const frLuaClassDesc* desc : {&kOrientationClass, &kColourClass}) {
      desc->preload(L);
      m_context->SetGlobal(desc->Name(), m_context->Require(desc->Name()));
    }
    ASSERT_EQ(Run("function near(a, b) return math.abs(a - b) < 2e-3 end\n"
                  "function rows(o, r, u, f)\n"
                  "  local ok = true\n"
                  "  for i, want in ipairs({r, u, f}) do\n"
                  "    local got = ({o:getR(), o:getU(), o:getF()})[i]\n"
                  "    ok = ok and near(got.x, want[1]) and near(got.y, want[2]) and near(got.z, want[3])\n"
                  "  end\n"
                  "  return ok\n"
                  "end\n"),
              "");
  }
  void TearDown() override {
    m_context = frLuaContextRef();
    m_allocator.reset();
    m_heap.reset();
    frLuaShutdown();
  }
  // The error text of the chunk, or "" when it ran through.
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  // Runs the chunk and reads the global `result` as a boolean.
  bool Check(const std::string& code) {
    EXPECT_EQ(Run("result = nil\n" + code), "") << code;
    lua_getglobal(L, "result");
    const bool ok = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return ok;
  }

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<GameLuaAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};

TEST_F(LuaOrientation, NewCopiesAndChangesStayApart) {
  EXPECT_TRUE(Check("local o = orientation.new() result = rows(o, {1,0,0}, {0,1,0}, {0,0,1})"));
  EXPECT_TRUE(Check("local a = orientation.new() local b = orientation.new(a) b:rotateX(1)\n"
                    "result = rows(a, {1,0,0}, {0,1,0}, {0,0,1}) and a ~= b"));
  // three rows are taken unchanged, without normalising
  EXPECT_TRUE(Check("local o = orientation.new(vector3(2,0,0), vector3(0,3,0), vector3(1,1,1))\n"
                    "result = rows(o, {2,0,0}, {0,3,0}, {1,1,1})"));
  // two arguments, or one that is no orientation, make nothing
  EXPECT_TRUE(Check("result = orientation.new(vector3(1,0,0), vector3(0,1,0)) == nil and orientation.new(5) == nil"));
  EXPECT_EQ(Run("orientation.new(1, 2, 3, 4)"), "orientation.new() - invalid params\n");
}

TEST_F(LuaOrientation, InPlaceTurnsReturnAnEqualCopy) {
  EXPECT_TRUE(Check("local o = orientation.new() local c = o:rotateX(0.7)\n"
                    "result = c == o and rawequal(c, o) == false and not rows(o, {1,0,0}, {0,1,0}, {0,0,1})\n"
                    "c:rotateY(1) result = result and c ~= o"));
  const char* kHalfPi = "local h = math.pi / 2\n";
  EXPECT_TRUE(Check(std::string(kHalfPi) +
                    "local o = orientation.new() o:rotateR(h) result = rows(o, {1,0,0}, {0,0,1}, {0,-1,0})"));
  EXPECT_TRUE(Check(std::string(kHalfPi) +
                    "local o = orientation.new() o:rotateX(h) result = rows(o, {1,0,0}, {0,0,-1}, {0,1,0})"));
  EXPECT_TRUE(Check(std::string(kHalfPi) +
                    "local o = orientation.new() o:rotateU(h) result = rows(o, {0,0,-1}, {0,1,0}, {1,0,0})"));
  EXPECT_TRUE(Check(std::string(kHalfPi) +
                    "local o = orientation.new() o:rotateF(h) result = rows(o, {0,1,0}, {-1,0,0}, {0,0,1})"));
  // rotate turns every row about the axis by +angle; the one-vector form
  // takes the angle from the vector's length
  EXPECT_TRUE(Check("local c, s = math.cos(0.5), math.sin(0.5)\n"
                    "local a = orientation.new() a:rotate(vector3(0, 0.5, 0))\n"
                    "local b = orientation.new() b:rotate(vector3(0, 1, 0), 0.5)\n"
                    "result = rows(a, {c, 0, -s}, {0,1,0}, {s, 0, c}) and rows(b, {c, 0, -s}, {0,1,0}, {s, 0, c})"));
  EXPECT_TRUE(Check("local o = orientation.new() o:rotateY(0.3) local before = orientation.new(o)\n"
                    "local c = o:rotate(vector3(0,0,0)) result = o == before and c == o"));
}

TEST_F(LuaOrientation, SlerpClampsAndLeavesSelf) {
  EXPECT_TRUE(Check("local a = orientation.new() local b = orientation.new() b:rotateU(1.2)\n"
                    "local keep = orientation.new(a)\n"
                    "local s0, s1, s2 = a:slerp(b, 0), a:slerp(b, 1), a:slerp(b, 2)\n"
                    "local function same(x, y) return rows(x, {y:getR().x, y:getR().y, y:getR().z},\n"
                    "  {y:getU().x, y:getU().y, y:getU().z}, {y:getF().x, y:getF().y, y:getF().z}) end\n"
                    "result = same(s0, a) and same(s1, b) and same(s2, b) and a == keep\n"
                    "local half = a:slerp(b, 0.5) local d = half:decomposeToVector3()\n"
                    "result = result and near(d.y, 0.6) and near(d.x, 0) and near(d.z, 0)"));
}

TEST_F(LuaOrientation, DecomposeGivesTheRotationVector) {
  EXPECT_TRUE(Check("local d = orientation.new():decomposeToVector3() result = d.x == 0 and d.y == 0 and d.z == 0"));
  EXPECT_TRUE(Check("local o = orientation.new() o:rotateU(0.5) local d = o:decomposeToVector3()\n"
                    "result = near(d.x, 0) and near(d.y, 0.5) and near(d.z, 0)"));
  // a half turn takes the branch without a positive trace
  EXPECT_TRUE(Check("local o = orientation.new() o:rotateR(math.pi) local d = o:decomposeToVector3()\n"
                    "result = near(math.abs(d.x), math.pi) and near(d.y, 0) and near(d.z, 0)"));
}

TEST_F(LuaOrientation, ProductsVectorsAndInverses) {
  EXPECT_TRUE(Check("local a = orientation.new() a:rotateX(0.4) local b = orientation.new() b:rotateY(0.9)\n"
                    "local p = a * b local v = vector3(0.3, -1, 2)\n"
                    "local w = p:mulVecOr(v) local w2 = b:mulVecOr(a:mulVecOr(v))\n"
                    "result = near(w.x, w2.x) and near(w.y, w2.y) and near(w.z, w2.z)\n"
                    "local back = p:mulOrVec(w) result = result and near(back.x, 0.3) and near(back.y, -1) and near(back.z, 2)\n"
                    "local t = orientation.new(p) t:transpose() local i = orientation.new(p) i:invert()\n"
                    "local id = p * t result = result and rows(id, {1,0,0}, {0,1,0}, {0,0,1})\n"
                    "  and rows(i, {t:getR().x, t:getR().y, t:getR().z}, {t:getU().x, t:getU().y, t:getU().z},\n"
                    "           {t:getF().x, t:getF().y, t:getF().z})"));
  EXPECT_TRUE(Check("local o = orientation.new(vector3(5,5,5), vector3(0,2,0), vector3(0,0.1,3)) o:forceNormalisation()\n"
                    "local r, u, f = o:getR(), o:getU(), o:getF()\n"
                    "result = near(r.x*r.x+r.y*r.y+r.z*r.z, 1) and near(u.x*u.x+u.y*u.y+u.z*u.z, 1)\n"
                    "  and near(r.x*u.x+r.y*u.y+r.z*u.z, 0) and near(u.x*f.x+u.y*f.y+u.z*f.z, 0)"));
  EXPECT_TRUE(Check("local o = orientation.new() o:orientF(vector3(0, 0, 5)) result = rows(o, {1,0,0}, {0,1,0}, {0,0,1})"));
  EXPECT_EQ(Run("local x = orientation.new() * 2"), "orientation.__mul : Bad parameters.");
  EXPECT_EQ(Run("local x = 2 * orientation.new()"), "orientation.__mul : Bad parameters.");
}

TEST_F(LuaOrientation, SetCopyAndIdentity) {
  EXPECT_TRUE(Check("local o = orientation.new() local t = orientation.new() t:rotateZ(1)\n"
                    "o:set(t) local a = o == t\n"
                    "o:set(vector3(1,0,0), vector3(0,0,1), vector3(0,-1,0)) local b = rows(o, {1,0,0}, {0,0,1}, {0,-1,0})\n"
                    "o:set(vector3(1,1,1), vector3(2,2,2)) o:set(7) local c = rows(o, {1,0,0}, {0,0,1}, {0,-1,0})\n"
                    "o:copyto(t) o:setToIdentity()\n"
                    "result = a and b and c and rows(t, {1,0,0}, {0,0,1}, {0,-1,0}) and rows(o, {1,0,0}, {0,1,0}, {0,0,1})"));
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"orientation.new():set()",
       "orientation.set() - Need four params: orientation, x, y, z.\nor two params: orientation, orientation"},
      {"orientation.new():setToIdentity(1)", "orientation.setToIdentity() : Bad parameters."},
      {"orientation.setToIdentity(colour)", "orientation.setToIdentity() : Bad parameters."},
      {"orientation.new():copyto(vector3(1,2,3))", "orientation.copy() - bad parameters.\n"},
      {"orientation.new():setRow2(5)", "orientation.setRow2() : Bad parameters."},
      {"orientation.new():rotate(1)", "orientation.rotate() : Bad parameter."},
      {"orientation.new():rotate(vector3(1,0,0), 1, 2)", "orientation.rotate() : invalid number of parameters"},
      {"orientation.new():orientRU(vector3(1,0,0))", "orientation.orientRU() : Bad parameters."},
      {"orientation.new():slerp(5, 0.5)", "orientation.slerp() : Bad parameter(s)."},
  };
  lua_pushnil(L);
  ColourClass::PushValue(L, f3dColour{0xFF00FF00});
  lua_setglobal(L, "c");
  lua_pop(L, 1);
  ASSERT_EQ(Run("colour.c = c"), "");
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
}

TEST_F(LuaOrientation, AForeignSelfRaisesAndIsNeverWritten) {
  // colour wrappers, vectors and nil given as self with a dot call
  lua_pushnil(L);
  ColourClass::PushValue(L, f3dColour{0x12345678});
  const f3dColour* block = frLuaToColour(L, -1);
  ASSERT_NE(block, nullptr);
  lua_setglobal(L, "c");
  lua_pop(L, 1);
  const char* kCalls[][2] = {
      {"orientation.rotateX(c, 1)", "orientation.rotateX() : Bad parameter."},
      {"orientation.rotateR(c, 1)", "orientation.rotateR() : Bad parameter."},
      {"orientation.getU(vector3(1,2,3))", "orientation.getU() : Bad parameter."},
      {"orientation.setRow1(c, vector3(1,2,3))", "orientation.setRow1() : Bad parameters."},
      {"orientation.transpose(c)", "orientation.transpose() : Bad parameters."},
      {"orientation.invert(nil)", "orientation.invert() : Bad parameters."},
      {"orientation.forceNormalisation(c)", "orientation.forceNormalisation() : Bad parameters."},
      {"orientation.orientF(c, vector3(0,0,1))", "orientation.orientF() : Bad parameters."},
      {"orientation.mulVecOr(c, vector3(0,0,1))", "orientation.libMulVecOr() : Bad parameters."},
      {"orientation.mulOrVec(c, vector3(0,0,1))", "orientation.libMulOrVec() : Bad parameters."},
      {"orientation.decomposeToVector3(c)", "orientation.libDecomposeToVector3() : Bad parameters."},
      {"orientation.copyto(c, orientation.new())", "orientation.copy() - bad parameters.\n"},
  };
  for (const auto& call : kCalls) EXPECT_EQ(Run(call[0]), call[1]) << call[0];
  // set does nothing with a foreign self, whatever follows
  EXPECT_EQ(Run("orientation.set(c, orientation.new()) orientation.set(c, vector3(1,1,1), vector3(1,1,1), vector3(1,1,1))"
                " orientation.set(c)"),
            "");
  EXPECT_EQ(block->argb, 0x12345678u);
}
