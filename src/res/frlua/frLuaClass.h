// Native classes as script class tables, and native objects as wrappers.
// A class table is its own __index, holds true under its class key and has
// its base's class table as metatable, so methods are found along the chain.
// What a value is comes from the registry, never from those tables (scripts
// can write them): the class table each class key was first registered with,
// that table's key, and each class's base key. A wrapper is a
// one-pointer full userdata holding the object pointer, or an instance table
// that holds such a userdata under the heavy userdata key.
#pragma once
#include "res/frlua/frLua.h"

// The caller has pushed the base class table or nil. Leaves the class table
// (the table the global module returns for the name) above it.
void frLuaRegisterClass(frLuaState state, const char* className, const void* classKey, lua_CFunction gc,
                        lua_CFunction eq);

// table[name] = a native closure, or nil for a null function (with metamethods).
void frLuaSetFunction(frLuaState state, const char* name, lua_CFunction function, int tableIndex);

// The object pointer of the instance table at the index; null without one.
void* frLuaGetInstanceUserdata(lua_State* L, int index);
// The object pointer of a wrapper in either form; null for anything else.
void* frLuaGetObjectPointer(lua_State* L, int index);

// __eq of registered classes: whether both operands hold the same object pointer.
int frLuaEq(lua_State* L);

// Whether the value is a table or userdata whose metatable is the registered
// table of the class or of a class derived from it. Raw reads only: no
// script code runs. The stack is unchanged.
bool frLuaIsInstance(lua_State* L, int index, const void* classKey);
// The class key of the value's metatable when that is a registered class
// table; null otherwise. The stack is unchanged.
const void* frLuaExactClass(lua_State* L, int index);
// Pushes the class table the key was first registered with; false (nothing
// pushed) when the class was never registered.
bool frLuaPushClassTable(lua_State* L, const void* classKey);

// With the class table on top: replaces it with the tracked wrapper of the
// object when the weak instance map holds one of this class; else false.
bool frLuaPushExistingWrapper(lua_State* L, void* object);

// With the class table, a nil placeholder and a ready wrapper or nil pushed:
// leaves one wrapper (a new one-pointer userdata holding the object when nil)
// whose metatable is the class table.
void frLuaNewWrapper(lua_State* L, void* object);
// With the class table and a nil placeholder pushed: a new wrapper entered
// in the weak instance map under the object pointer.
void frLuaPushNewTrackedWrapper(lua_State* L, void* object);

// The pointer held by a full userdata wrapper of at least one pointer's
// length; null for anything else (instance tables included).
void* frLuaWrapperPointer(lua_State* L, int index);

// As frLuaPushNewTrackedWrapper, for a class without tracking: every push
// makes a new wrapper, which is entered in a weak set of the object's
// wrappers so that frLuaForgetObject can reach it.
void frLuaPushNewUntrackedWrapper(lua_State* L, void* object);

// The object is gone: every wrapper of it (tracked or not) now holds null
// and the weak instance map forgets it, so a new object at the same address
// gets a wrapper of its own. Classes whose objects can die while scripts
// hold them call this before the object's memory is freed.
void frLuaForgetObject(lua_State* L, void* object);

// frLuaGetObjectPointer, and the wrapper holds null from now on (a value
// block being freed is never reached through it again).
void* frLuaTakeObjectPointer(lua_State* L, int index);
