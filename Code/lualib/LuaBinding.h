// The one pattern every script library and class follows: a class is a constant
// frLuaClassDesc, and frLuaClass<desc> stamps out its opener, registrar, registration,
// require, is-a, reader and push operations (frLuaRequire/Is/To<Name> are its Require,
// Is and To, given a name of their own only where other modules call them). A wrapper
// is a full userdata of one native pointer: the object, or a value block from the Lua
// context's allocator that the wrapper owns and its __gc returns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "core/runtime/fMaths.h"
#include "lua/lua.h"
#include "res/frlua/frLuaClass.h"

struct LuaPhyUserdata;
struct TextureRegion;
class DrawnCircleDetector;

struct frLuaClassDesc {
  const char* const* name;                  // the static holding the Lua name; its address is the class key
  void (*preload)(lua_State* L);            // puts the opener into package.preload
  const frLuaClassDesc* base = nullptr;     // the base class, or none
  lua_CFunction gc = nullptr;               // __gc, or none
  lua_CFunction eq = nullptr;               // __eq, or none
  void (*functions)(lua_State* L) = nullptr;  // sets the script functions on the table on top

  const char* Name() const { return *name; }
  const void* ClassKey() const { return name; }
};

// Registrar: registers the class, then sets its functions; leaves the class
// table on top.
void frLuaRegistrar(lua_State* L, const frLuaClassDesc& desc);
// Class registration: the base's table (or nil) and the class table pushed;
// the first registration of a class is held in the registry for good.
void frLuaRegisterClassTable(lua_State* L, const frLuaClassDesc& desc);
// Pushes the class table the registry holds; a class never registered is
// preloaded and required (nil when that fails). No script function runs
// for a registered class, whatever scripts did to package.loaded or require.
void frLuaRequire(lua_State* L, const frLuaClassDesc& desc);
// Whether the value is an instance of the class or a derived one. The stack is unchanged.
bool frLuaIs(lua_State* L, int index, const frLuaClassDesc& desc);
// The pointer an instance holds; null for anything else.
void* frLuaTo(lua_State* L, int index, const frLuaClassDesc& desc);

// A block of the size from the context's allocator, with one full collection
// and a second try when the first fails; null when both fail.
void* frLuaAllocValueBlock(lua_State* L, size_t bytes);
// Pushes a one-pointer userdata holding the block.
void frLuaPushBlockUserdata(lua_State* L, void* block);

// frLuaNew: a copy of the value in a new block, pushed as a one-pointer
// userdata holding it (null when no block could be had); returns the block.
template <class T>
T* frLuaNew(lua_State* L, const T& value) {
  static_assert(alignof(T) <= 16, "the Lua allocator aligns blocks to 16 bytes");
  void* block = frLuaAllocValueBlock(L, sizeof(T));
  T* copy = block ? new (block) T(value) : nullptr;
  frLuaPushBlockUserdata(L, copy);
  return copy;
}

// A new value wrapper holding a copy of the value; nil when the class table
// cannot be had (no block is taken then, so none leaks).
template <class T>
void frLuaPushValue(lua_State* L, const frLuaClassDesc& desc, const T& value) {
  frLuaRequire(L, desc);
  if (lua_isnil(L, -1)) return;
  lua_pushnil(L);
  T* block = frLuaNew(L, value);
  frLuaNewWrapper(L, block);
}
// A new wrapper of a native object on every push (frLuaEq finds them
// equal). Native pushes give nil for a null object or a class that cannot be had.
void frLuaPushObject(lua_State* L, const frLuaClassDesc& desc, void* object);
// The one wrapper of a native object while scripts hold it (raw-equal pushes).
void frLuaPushTrackedObject(lua_State* L, const frLuaClassDesc& desc, void* object);
// Nulls every wrapper of the object in the game's script world (when there is one).
void frLuaForgetGameObject(void* object);

// __gc of value classes: the block goes back to the context's allocator.
int frLuaFreeValue(lua_State* L);
// __gc of value classes whose value has a destructor to run first.
template <class T>
int frLuaDestroyAndFreeValue(lua_State* L) {
  if (T* value = static_cast<T*>(frLuaGetObjectPointer(L, 1))) value->~T();
  return frLuaFreeValue(L);
}

// Method self: argument 1 must be a wrapper (full userdata) of the class or
// a derived class, else "<name>.<method>: self is not a <name>." is raised.
// Answers the pointer it holds, null for a dead object or a failed block.
// frLuaSelfObject also removes argument 1, as methods of native objects do.
void* frLuaSelfValue(lua_State* L, const frLuaClassDesc& desc, const char* method);
void* frLuaSelfObject(lua_State* L, const frLuaClassDesc& desc, const char* method);

// Argument readers: a wrong type reads as 0, false, "", zeros or null.
// Integers truncate toward zero and saturate: NaN reads as 0, values out of
// range as the nearest end.
template <class I>
I frLuaSaturate(lua_Number n) {
  using Limits = std::numeric_limits<I>;
  double d = n;
  if (d != d) return I(0);
  if (d <= double(Limits::min())) return Limits::min();
  if (d >= double(Limits::max())) return Limits::max();
  return I(d);
}
lua_Number frLuaReadNumber(lua_State* L, int index);
int32_t frLuaReadInteger(lua_State* L, int index);
uint32_t frLuaReadUnsigned(lua_State* L, int index);
bool frLuaReadBoolean(lua_State* L, int index);
// The text of a string or number, else ""; the length when asked for.
const char* frLuaReadString(lua_State* L, int index, size_t* length = nullptr);
// A vector2 (z = 0) or vector3; zeros for anything else.
Vec4 frLuaReadVector(lua_State* L, int index);
// lua_touserdata of a full or light userdata or a vector; null otherwise.
void* frLuaToUserdata(lua_State* L, int index);

struct f3dColourF;

// The call record of a callback: arguments counted without a method's
// object, and the results pushed so far. Each visit pushes and returns the
// new result count, which the callback returns to Lua.
struct frLuaPushVisitor {
  int argCount;
  lua_State* in;
  int argOffset;  // 1 when argument 1 is the object a method runs on
  int resultCount = 0;
  lua_State* out;

  static frLuaPushVisitor ForFunction(lua_State* L) { return {lua_gettop(L), L, 0, 0, L}; }
  static frLuaPushVisitor ForMethod(lua_State* L) { return {lua_gettop(L) - 1, L, 1, 0, L}; }

  int VisitInteger(int32_t value);
  int VisitBoolean(uint8_t value);
  int VisitNumber(float value);
  int VisitVector2(const Vec4& value);
  int VisitVector3(const Vec4& value);
  int VisitFloatPair(const Vec4& first, const Vec4& second);
  // A new value wrapper holding a copy (each defined beside its class).
  int VisitOrientation(const Matrix33& rotation);
  int VisitRect(const fRect& rect);
  int VisitTextureRegion(const TextureRegion& region);
  // The detector's state after a point: detected, centre, box area, duration, increasing.
  int VisitCircleResult(const DrawnCircleDetector& detector);
  // A new LuaPhyUserdata value holding a copy; nil for null (defined beside that class).
  int VisitLuaPhyUserdata(const LuaPhyUserdata* data);
  // A vector3, then a new orientation wrapper (defined beside that class).
  int VisitVector3AndOrientation(const Vec4& position, const Matrix33& orientation);
  // A new f3dColourF value holding a copy of the four floats (defined beside that class).
  int VisitColourF(const f3dColourF& colour);
  // The hit checks' answers: {hit, point, distance, name}, {hit, name, point}
  // and {hit, id, point}.
  int VisitSphereHitResult(bool hit, const Vec4& point, float distance, const char* name);
  int VisitRayHitResult(bool hit, const char* name, const Vec4& point);
  int VisitRayHitIdResult(bool hit, int32_t id, const Vec4& point);
};

// Shared stubs for names that mean nothing on this platform.
int frLuaNoResult(lua_State* L);
int frLuaNoResultMethod(lua_State* L);

// table[name] = value on the table on top: a library's constant fields.
void frLuaSetIntegerField(lua_State* L, const char* name, int32_t value);

// The generated family of one class.
template <const frLuaClassDesc& D>
struct frLuaClass {
  static int Open(lua_State* L) {
    frLuaRegistrar(L, D);
    return 1;
  }
  static void Preload(lua_State* L);
  static void Require(lua_State* L) { frLuaRequire(L, D); }
  static bool Is(lua_State* L, int index) { return frLuaIs(L, index, D); }
  template <class T = void>
  static T* To(lua_State* L, int index) {
    return static_cast<T*>(frLuaTo(L, index, D));
  }
  template <class T>
  static void PushValue(lua_State* L, const T& value) {
    frLuaPushValue(L, D, value);
  }
  static void PushObject(lua_State* L, void* object) { frLuaPushObject(L, D, object); }
  // A script-owned object's first wrapper (one result). Without a class
  // table nil is pushed and, as no script could reach it, the object deleted.
  template <class T>
  static int PushCreated(lua_State* L, T* object) {
    PushObject(L, object);
    if (object && lua_isnil(L, -1)) delete object;
    return 1;
  }
  // Deletes the object that argument 1, a wrapper of the class, holds; its
  // wrappers are forgotten first. Anything else is left alone.
  template <class T>
  static int DeleteHeld(lua_State* L) {
    if (T* object = To<T>(L, 1)) {
      frLuaForgetObject(L, object);
      delete object;
    }
    return 0;
  }
  static void PushTracked(lua_State* L, void* object) { frLuaPushTrackedObject(L, D, object); }
  template <class T>
  static T* SelfValue(lua_State* L, const char* method) {
    return static_cast<T*>(frLuaSelfValue(L, D, method));
  }
  template <class T>
  static T* SelfObject(lua_State* L, const char* method) {
    return static_cast<T*>(frLuaSelfObject(L, D, method));
  }
};

// package.preload[name] = the class's opener (GameLuaEnvironment's step).
void frLuaPreloadOpener(lua_State* L, const char* name, lua_CFunction opener);

template <const frLuaClassDesc& D>
void frLuaClass<D>::Preload(lua_State* L) {
  frLuaPreloadOpener(L, D.Name(), Open);
}
