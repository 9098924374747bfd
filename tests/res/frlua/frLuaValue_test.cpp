// Value handles, table iteration, the context's value operations and
// frLuaCall on functions and coroutines.
#include "res/frlua/frLuaValue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/runtime/f3dColour.h"
#include "frlua_fixture.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaClass.h"
#include "res/frlua/frLuaColour.h"

class FrLuaValues : public FrLuaTest {
 protected:
  frLuaValue Eval1(const std::string& code) {
    EXPECT_EQ(Eval(code, 1), "");
    frLuaValue v = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
  }
  int MapEntries() {
    lua_pushlightuserdata(L, frLuaStrongValueMapKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      ++n;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return n;
  }
};

TEST_F(FrLuaValues, HandlesOfOneTableShareAHolderThatKeepsItAlive) {
  int entries = MapEntries();
  {
    ASSERT_EQ(Run("t = {} weak = setmetatable({t}, {__mode = 'v'})"), "");
    frLuaValue first = m_context->GetGlobal("t");
    frLuaValue second = m_context->GetGlobal("t");
    EXPECT_EQ(first.Holder(), second.Holder());
    EXPECT_EQ(first.Holder()->m_refCount, 2);
    EXPECT_EQ(MapEntries(), entries + 1);
    ASSERT_EQ(Run("t = nil collectgarbage() assert(weak[1] ~= nil)"), "");  // the handles hold it
    frLuaValue copy;
    copy = first;
    frLuaValue& same = copy;
    copy = same;  // self-assignment keeps the one reference
    EXPECT_EQ(first.Holder()->m_refCount, 3);
  }
  EXPECT_EQ(MapEntries(), entries);
  EXPECT_EQ(Run("collectgarbage() assert(weak[1] == nil)"), "");
}

TEST_F(FrLuaValues, TypeTestsAndReaders) {
  struct Case {
    const char* code;
    int type;
    bool isNumber, isString, truth;
    const char* text;  // null: no text
  } cases[] = {
      {"return nil", LUA_TNIL, false, false, false, nullptr},
      {"return false", LUA_TBOOLEAN, false, false, false, nullptr},
      {"return 0.1", LUA_TNUMBER, true, true, true, "0.10000000149012"},
      {"return ' 12 '", LUA_TSTRING, true, true, true, " 12 "},
      {"return 'x'", LUA_TSTRING, false, true, true, "x"},
      {"return fv2_const(1, 2)", LUA_TVECTOR2, false, false, true, nullptr},
      {"return {}", LUA_TTABLE, false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    frLuaValue v = Eval1(c.code);
    EXPECT_EQ(v.Type(), c.type) << c.code;
    EXPECT_EQ(v.IsNumber(), c.isNumber) << c.code;
    EXPECT_EQ(v.IsString(), c.isString) << c.code;
    EXPECT_EQ(v.ToBoolean(), c.truth) << c.code;
    EXPECT_EQ(v.IsNoneOrNil(), c.type == LUA_TNIL) << c.code;
    fString text;
    EXPECT_EQ(v.ToString(text), c.text != nullptr) << c.code;
    if (c.text) {
      EXPECT_STREQ(text.CStr(), c.text);
    }
  }
  frLuaValue empty;
  EXPECT_TRUE(empty.IsNil() && empty.IsNoneOrNil() && !empty.ToBoolean() && !empty.IsNumber());
  EXPECT_EQ(empty.Type(), LUA_TNONE);
  EXPECT_EQ(Eval1("return 2.5").ToInteger(), 2);  // nearest, ties to even
  EXPECT_FLOAT_EQ(Eval1("return '4.25'").ToNumber(), 4.25f);
  float v3[3];
  Eval1("return fv3_const(1, 2, 3)").ToVector3(v3);
  EXPECT_EQ(v3[2], 3.0f);
  EXPECT_TRUE(Eval1("return setmetatable({}, {tag = 1})").GetMetatable().IsTable());
  EXPECT_TRUE(Eval1("return {}").GetMetatable().IsNil());
}

TEST_F(FrLuaValues, IterationVisitsEveryPairOnce) {
  frLuaValue empty = m_context->NewTable();
  EXPECT_TRUE(empty.Begin() == empty.End());
  frLuaValue t = Eval1("return {10, 20, x = 30}");
  std::set<int> seen;
  int top = lua_gettop(L);
  for (frLuaTableIterator it = t.Begin(); it != t.End(); ++it) seen.insert(int(it.Value().ToInteger()));
  EXPECT_EQ(seen, (std::set<int>{10, 20, 30}));
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(FrLuaValues, GetFieldReadsThroughIndexAndGivesNilForNonTables) {
  frLuaValue t = Eval1("return setmetatable({x = 3, [2] = 'two'}, {__index = function(t, k) return k .. '!' end})");
  frLuaValue number = Eval1("return 5");
  lua_pushstring(L, "x");
  lua_pushnumber(L, 2);
  lua_pushstring(L, "y");
  int top = lua_gettop(L);
  EXPECT_EQ(t.GetField({L, 1}).ToInteger(), 3);
  EXPECT_EQ(lua_gettop(L), top);
  fString text;
  ASSERT_TRUE(t.GetField({L, -2}).ToString(text));
  EXPECT_STREQ(text.CStr(), "two");
  ASSERT_TRUE(t.GetField({L, -1}).ToString(text));  // the metatable's __index answers
  EXPECT_STREQ(text.CStr(), "y!");
  EXPECT_TRUE(number.GetField({L, 1}).IsNil());
  EXPECT_TRUE(frLuaValue().GetField({L, 1}).IsNil());
  EXPECT_EQ(lua_gettop(L), top);
  lua_settop(L, 0);
}

TEST_F(FrLuaValues, ContextOperationsLeaveTheStack) {
  int top = lua_gettop(L);
  m_context->SetGlobal("g", m_context->NewTable());
  EXPECT_TRUE(m_context->GetGlobal("g").IsTable());
  m_context->SetGlobal("g", m_context->NewNil());
  EXPECT_TRUE(m_context->GetGlobal("g").IsNil());
  ASSERT_EQ(Run("package.preload.lib = function(name) return {name = name} end"), "");
  frLuaValue lib = m_context->Require("lib");
  EXPECT_TRUE(lib.IsTable());
  EXPECT_EQ(m_context->Require("lib").Holder(), lib.Holder());
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(FrLuaValues, ColourValuesGiveTheirPackedColour) {
  f3dColour colour{0xFF102030};
  lua_pushnil(L);
  frLuaRegisterClass({L}, "colour", frLuaColourClassKey(), nullptr, frLuaEq);
  lua_pushnil(L);
  lua_pushnil(L);
  frLuaNewWrapper(L, &colour);
  frLuaValue wrapper = frLuaValue::FromStack(L, -1);
  lua_settop(L, 0);
  EXPECT_EQ(wrapper.ToColour(), &colour);
  EXPECT_EQ(m_context->NewTable().ToColour(), nullptr);
  EXPECT_EQ(frLuaValue().ToColour(), nullptr);
}

TEST_F(FrLuaValues, PhaseFunctionsAreCalledByNameWithAFloatAndAnInteger) {
  ASSERT_EQ(Run("Quillmoor = {PlayerAdvance = function(dt, slot) got = {dt, slot} "
                "return dt * slot end}"),
            "");
  frLuaValue game = m_context->GetGlobal("Quillmoor");
  lua_State* S = game.GetState();
  game.Push();
  lua_getfield(S, -1, "PlayerAdvance");
  lua_remove(S, -2);
  lua_pushnumber(S, 0.25f);
  lua_pushinteger(S, 3);
  EXPECT_TRUE(frLuaCall({S}, 2, LUA_MULTRET));
  ASSERT_EQ(lua_gettop(S), 1);
  EXPECT_FLOAT_EQ(lua_tonumber(S, -1), 0.75f);
  lua_pop(S, 1);
  EXPECT_EQ(Run("assert(got[1] == 0.25 and got[2] == 3)"), "");
}

TEST_F(FrLuaValues, CoroutineResultsArePaddedAndCut) {
  ASSERT_EQ(Run("co = function() return coroutine.create(function(a) coroutine.yield(a, a + 1) return 'done' end) end"),
            "");
  struct Case {
    int r;
    int count;
  } cases[] = {{3, 3}, {1, 1}, {LUA_MULTRET, 2}, {0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Eval("return co()", 1), "");
    lua_pushinteger(L, 10);
    EXPECT_TRUE(frLuaCall({L}, 1, c.r));
    ASSERT_EQ(lua_gettop(L), c.count) << c.r;
    if (c.count >= 1) {
      EXPECT_EQ(lua_tointeger(L, 1), 10);
    }
    if (c.count >= 2) {
      EXPECT_EQ(lua_tointeger(L, 2), 11);
    }
    if (c.count >= 3) {
      EXPECT_TRUE(lua_isnil(L, 3));
    }
    lua_settop(L, 0);
  }
  // a second resume runs on to the end
  ASSERT_EQ(Eval("c = co() return c", 1), "");
  lua_pushinteger(L, 1);
  frLuaCall({L}, 1, 0);
  lua_getglobal(L, "c");
  frLuaCall({L}, 0, 1);
  EXPECT_STREQ(lua_tostring(L, -1), "done");
  lua_settop(L, 0);
}

TEST_F(FrLuaValues, AFailingCoroutineRaisesItsErrorInTheCaller) {
  ASSERT_EQ(Run("c = coroutine.create(function() error('inside', 0) end)"), "");
  lua_pushcfunction(L, [](lua_State* S) {
    lua_getglobal(S, "c");
    frLuaCall({S}, 0, 1);
    lua_pushliteral(S, "returned");
    return 1;
  });
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "inside");
  lua_settop(L, 0);
  // the dead coroutine cannot be resumed again: that is an error too
  lua_pushcfunction(L, [](lua_State* S) {
    lua_getglobal(S, "c");
    frLuaCall({S}, 0, 1);
    return 1;
  });
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "cannot resume non-suspended coroutine");
  lua_settop(L, 0);
}

TEST_F(FrLuaValues, HandlesThatOutliveTheirContextReadAsNil) {
  frLuaValue table = m_context->NewTable();
  frLuaValue text = Eval1("return 'gone'");
  m_context = frLuaContextRef();  // closes the state
  EXPECT_TRUE(table.IsNil());
  EXPECT_TRUE(text.IsNil());
  EXPECT_FALSE(text.IsNumber());
  EXPECT_EQ(table.GetState(), nullptr);
}
