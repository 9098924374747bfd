// Classes and instances: registration, is-a along the base chain, both
// wrapper forms and their equality, and the weak instance map.
#include "res/frlua/frLuaClass.h"

#include <gtest/gtest.h>

#include "frlua_fixture.h"
#include "lua/stdlib/lualibs.h"

namespace {

const char* const kBaseName = "Base";
const char* const kDerivedName = "Derived";
const char* const kOtherName = "Other";
const void* const kBaseKey = &kBaseName;
const void* const kDerivedKey = &kDerivedName;
const void* const kOtherKey = &kOtherName;

int BaseKind(lua_State* L) {
  lua_pushstring(L, "base");
  return 1;
}

int OpenBase(lua_State* L) {
  lua_pushnil(L);
  frLuaRegisterClass({L}, kBaseName, kBaseKey, nullptr, frLuaEq);
  frLuaSetFunction({L}, "Kind", BaseKind, -1);
  return 1;
}

int OpenDerived(lua_State* L) {
  lua_getglobal(L, "require");
  lua_pushstring(L, kBaseName);
  lua_call(L, 1, 1);
  frLuaRegisterClass({L}, kDerivedName, kDerivedKey, nullptr, frLuaEq);
  return 1;
}

int OpenOther(lua_State* L) {
  lua_pushnil(L);
  frLuaRegisterClass({L}, kOtherName, kOtherKey, nullptr, frLuaEq);
  return 1;
}

}  // namespace

class FrLuaClasses : public FrLuaTest {
 protected:
  void SetUp() override {
    FrLuaTest::SetUp();
    GameLuaPreload(L, kBaseName, OpenBase);
    GameLuaPreload(L, kDerivedName, OpenDerived);
    GameLuaPreload(L, kOtherName, OpenOther);
    m_context->SetGlobal(kDerivedName, m_context->Require(kDerivedName));
    m_context->SetGlobal(kOtherName, m_context->Require(kOtherName));
  }
  // The tracked userdata wrapper of the object, on top of the stack.
  void PushWrapper(const char* className, void* object) {
    lua_getglobal(L, className);
    lua_pushnil(L);
    frLuaPushNewTrackedWrapper(L, object);
  }
  // An instance table holding a userdata of the object, on top of the stack.
  void PushInstanceTable(const char* className, void* object) {
    lua_newtable(L);
    lua_pushlightuserdata(L, frLuaHeavyUserdataKey());
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = object;
    lua_rawset(L, -3);
    lua_getglobal(L, className);
    lua_setmetatable(L, -2);
  }
  int a = 0, b = 0;
};

TEST_F(FrLuaClasses, TheClassTableIsTheModuleTableAndItsOwnIndex) {
  EXPECT_EQ(Run("assert(package.loaded.Derived == Derived and Derived.__index == Derived) "
                "assert(getmetatable(Derived) == package.loaded.Base and Derived.__gc == nil) "
                "assert(Derived.__eq ~= nil and Derived._NAME == 'Derived')"),
            "");
  lua_getglobal(L, kDerivedName);
  lua_pushlightuserdata(L, const_cast<void*>(kDerivedKey));
  lua_rawget(L, -2);
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 2);
}

TEST_F(FrLuaClasses, IsAFollowsTheBaseChainAndLeavesTheStack) {
  PushWrapper(kDerivedName, &a);
  PushWrapper(kBaseName, &b);
  int top = lua_gettop(L);
  struct Case {
    int index;
    const void* key;
    bool is;
  } cases[] = {
      {-2, kDerivedKey, true}, {-2, kBaseKey, true},  {-1, kBaseKey, true},
      {-1, kDerivedKey, false}, {-2, kOtherKey, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frLuaIsInstance(L, c.index, c.key), c.is) << c.index;
    EXPECT_EQ(lua_gettop(L), top);
  }
  lua_pushnumber(L, 1);
  lua_newtable(L);
  EXPECT_FALSE(frLuaIsInstance(L, -2, kBaseKey));
  EXPECT_FALSE(frLuaIsInstance(L, -1, kBaseKey));
  // A light userdata is never an instance, not even with a class table as
  // its type's metatable: that one metatable serves every light userdata, so
  // any pointer at all would pass as the class.
  lua_pushlightuserdata(L, &a);
  EXPECT_FALSE(frLuaIsInstance(L, -1, kBaseKey));
  lua_getglobal(L, kDerivedName);
  lua_setmetatable(L, -2);
  EXPECT_FALSE(frLuaIsInstance(L, -1, kBaseKey));
  EXPECT_FALSE(frLuaIsInstance(L, -1, kDerivedKey));
  lua_pushnil(L);
  lua_setmetatable(L, -2);
  lua_settop(L, top);
  // methods of the base are found through the derived wrapper
  lua_pushvalue(L, -2);
  lua_setglobal(L, "w");
  EXPECT_EQ(Run("assert(w:Kind() == 'base')"), "");
  lua_settop(L, 0);
}

TEST_F(FrLuaClasses, InstanceTablesGiveTheirObjectAtAnyIndex) {
  PushInstanceTable(kDerivedName, &a);
  lua_newtable(L);
  EXPECT_EQ(frLuaGetInstanceUserdata(L, 1), &a);
  EXPECT_EQ(frLuaGetInstanceUserdata(L, -2), &a);
  EXPECT_EQ(frLuaGetInstanceUserdata(L, -1), nullptr);
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, 0);
}

TEST_F(FrLuaClasses, EqualityComparesTheObjectPointerAcrossForms) {
  PushWrapper(kDerivedName, &a);          // 1
  PushInstanceTable(kDerivedName, &a);    // 2
  PushInstanceTable(kDerivedName, &b);    // 3
  PushInstanceTable(kDerivedName, &b);    // 4
  lua_getglobal(L, kDerivedName);         // 5, 6: tables of the class without userdata
  lua_pushnil(L);
  lua_newtable(L);
  frLuaNewWrapper(L, nullptr);
  lua_newtable(L);
  lua_getglobal(L, kDerivedName);
  lua_setmetatable(L, -2);
  lua_getglobal(L, kDerivedName);         // 7: another userdata of a
  lua_pushnil(L);
  lua_pushnil(L);
  frLuaNewWrapper(L, &a);
  // the script operator compares values of one type through __eq
  EXPECT_TRUE(lua_equal(L, 3, 4));
  EXPECT_FALSE(lua_equal(L, 2, 3));
  EXPECT_TRUE(lua_equal(L, 5, 6));
  EXPECT_TRUE(lua_equal(L, 1, 7));
  // __eq itself takes either form
  struct Case {
    int x, y;
    bool equal;
  } cases[] = {{1, 2, true}, {2, 1, true}, {1, 3, false}, {7, 2, true}, {5, 1, false}};
  for (const Case& c : cases) {
    lua_getfield(L, 1, "__eq");
    lua_pushvalue(L, c.x);
    lua_pushvalue(L, c.y);
    lua_call(L, 2, 1);
    EXPECT_EQ(lua_toboolean(L, -1) != 0, c.equal) << c.x << " " << c.y;
    lua_pop(L, 1);
  }
  EXPECT_EQ(frLuaGetInstanceUserdata(L, 2), &a);
  EXPECT_EQ(frLuaGetInstanceUserdata(L, 5), nullptr);
  lua_settop(L, 0);
}

TEST_F(FrLuaClasses, TheWeakMapGivesTheSameWrapperUntilItIsCollected) {
  PushWrapper(kDerivedName, &a);
  lua_setglobal(L, "keep");
  lua_getglobal(L, kDerivedName);
  ASSERT_TRUE(frLuaPushExistingWrapper(L, &a));
  lua_getglobal(L, "keep");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  // another class's table does not take the wrapper
  lua_getglobal(L, kOtherName);
  EXPECT_FALSE(frLuaPushExistingWrapper(L, &a));
  EXPECT_EQ(lua_gettop(L), 1);
  lua_getglobal(L, kOtherName);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  ASSERT_EQ(Run("keep = nil collectgarbage()"), "");
  lua_getglobal(L, kDerivedName);
  EXPECT_FALSE(frLuaPushExistingWrapper(L, &a));
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
}

TEST_F(FrLuaClasses, SetFunctionTakesRelativeIndicesBeforePushing) {
  lua_newtable(L);
  lua_pushnil(L);
  frLuaSetFunction({L}, "f", BaseKind, -2);
  lua_pop(L, 1);
  lua_getfield(L, -1, "f");
  EXPECT_EQ(lua_tocfunction(L, -1), BaseKind);
  lua_pop(L, 1);
  frLuaSetFunction({L}, "f", nullptr, -1);
  lua_getfield(L, -1, "f");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);
}
