// Script values held by native code, and calls into scripts. A handle keeps
// its value alive without a stack slot: a collectable value is a key of the
// registry's strong value map, whose entry points at the one shared holder
// of that value; the holder's count is the number of handles on it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fString.h"
#include "res/frlua/frLua.h"

struct f3dColour;

class frLuaValueImpl {
 public:
  // The holder of the value at the index (shared for collectable values);
  // null when the pool has no room.
  static frLuaValueImpl* FromStack(lua_State* L, int index);
  virtual ~frLuaValueImpl();  // drops the map entry; the holder goes back to the pool

  static void* operator new(size_t size) noexcept;  // null when the pool is out
  static void operator delete(void* p);

  int32_t m_refCount = 0;
  lua_State* m_state;             // the main state of the owning context; null once it is closed
  alignas(void*) uint8_t m_value[16];  // a copy of the whole value slot, tag included

 private:
  frLuaValueImpl(lua_State* mainState, const void* slot);
};

class frLuaTableIterator;
struct frLuaStackSlot;

// Before a state closes: every holder of a collectable value forgets the
// state and its value, so handles that outlive the context read as nil and
// release without touching freed memory.
void frLuaDetachHolders(lua_State* L);

class frLuaValue {
 public:
  frLuaValue() = default;
  explicit frLuaValue(frLuaValueImpl* holder) : m_impl(holder) {
    if (m_impl) ++m_impl->m_refCount;
  }
  frLuaValue(const frLuaValue& other) : frLuaValue(other.m_impl) {}
  frLuaValue& operator=(const frLuaValue& other) {
    Assign(other);
    return *this;
  }
  ~frLuaValue() { Reset(); }

  static frLuaValue FromStack(lua_State* L, int index) { return frLuaValue(frLuaValueImpl::FromStack(L, index)); }

  void Assign(const frLuaValue& other);
  void Reset();
  bool IsEmpty() const { return m_impl == nullptr; }
  frLuaValueImpl* Holder() const { return m_impl; }

  lua_State* GetState() const { return m_impl ? m_impl->m_state : nullptr; }
  // A copy of the value onto L, or onto the holder's state when L is null.
  void Push(lua_State* L = nullptr) const;

  // An empty handle is none.
  int Type() const;
  bool IsNil() const;
  bool IsNoneOrNil() const { return Type() <= 0; }
  bool IsBoolean() const { return Type() == LUA_TBOOLEAN; }
  bool IsNumber() const;  // a number, or a string that converts
  bool IsString() const;  // a string or a number
  bool IsVector2() const { return Type() == LUA_TVECTOR2; }
  bool IsVector3() const { return Type() == LUA_TVECTOR3; }
  bool IsTable() const { return Type() == LUA_TTABLE; }
  bool IsFunction() const { return Type() == LUA_TFUNCTION; }

  bool ToBoolean() const;
  // The readers below need a non-empty handle.
  lua_Number ToNumber() const;
  lua_Integer ToInteger() const;
  // The text of a string or number ("%.14g" for a number); false otherwise.
  bool ToString(fString& out) const;
  void ToVector2(float out[2]) const;
  void ToVector3(float out[3]) const;
  frLuaValue GetMetatable() const;
  // table[key] through lua_gettable (metamethods included) for the table
  // this handle holds; nil for any other value. The stack is restored.
  frLuaValue GetField(const frLuaStackSlot& key) const;
  // The packed colour held by a colour value; null for anything else.
  f3dColour* ToColour() const;

  frLuaTableIterator Begin() const;
  frLuaTableIterator End() const;

 private:
  frLuaValueImpl* m_impl = nullptr;
};

// A reference to one argument slot from which a handle can be made.
struct frLuaStackSlot {
  lua_State* L;
  int index;
  frLuaValue ToValue() const { return frLuaValue::FromStack(L, index); }
};

// {table, current key, current value}; the end has nil key and value.
class frLuaTableIterator {
 public:
  frLuaTableIterator(const frLuaValue& table, const frLuaValue& key, const frLuaValue& value)
      : m_table(table), m_key(key), m_value(value) {}
  ~frLuaTableIterator();

  const frLuaValue& Key() const { return m_key; }
  const frLuaValue& Value() const { return m_value; }
  frLuaTableIterator& operator++();
  bool operator==(const frLuaTableIterator& other) const;
  bool operator!=(const frLuaTableIterator& other) const { return !(*this == other); }

 private:
  friend class frLuaValue;
  void StepFromStart();
  // Pushes the table and the key, then steps with lua_next.
  void StepFrom(const frLuaValue& key);

  frLuaValue m_table;
  frLuaValue m_key;
  frLuaValue m_value;
};

// Calls the value below the n arguments with r results (r = LUA_MULTRET for
// all). A function gets an unprotected lua_call: its error goes to the
// caller's protected call, or to the panic handler. A coroutine is resumed
// with the arguments and its yielded or returned values are the results,
// cut to r or padded with nil; a coroutine that fails raises its error in
// the caller. True when the call returns.
bool frLuaCall(frLuaState state, int n, int r);
