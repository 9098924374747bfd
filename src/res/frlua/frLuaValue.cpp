// Value holders and handles, table iteration, the context's value
// operations and frLuaCall. Holders come from one process-wide pool of
// elements of four pointers and 16 bytes; a collectable value's holder is
// found again through the strong value map, so two handles on one table
// share one holder.
#include "res/frlua/frLuaValue.h"

#include <cstring>

#include "core/runtime/fPool.h"
#include "lua/lapi.h"
#include "lua/lobject.h"
#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaClass.h"
#include "res/frlua/frLuaColour.h"

namespace {

static_assert(sizeof(TValue) == sizeof(frLuaValueImpl::m_value), "a holder keeps one whole value slot");
static_assert(alignof(TValue) <= alignof(void*), "the slot copy is aligned as a slot");
constexpr uint32_t kHolderBytes = 4 * sizeof(void*) + 16;
constexpr uint32_t kHoldersPerBlock = 64;

fPool& HolderPool() {
  // 64 holders and the pool's 16-byte block header per block
  static fPool pool(GetDefaultAllocator(), kHolderBytes, kHoldersPerBlock * kHolderBytes + 16);
  return pool;
}

const TValue* Slot(const frLuaValueImpl* holder) { return reinterpret_cast<const TValue*>(holder->m_value); }

void PushStrongMap(lua_State* L) {
  lua_pushlightuserdata(L, frLuaStrongValueMapKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

static_assert(sizeof(frLuaValueImpl) <= kHolderBytes, "holders fit their pool elements");

void* frLuaValueImpl::operator new(size_t) noexcept { return HolderPool().Alloc(); }
void frLuaValueImpl::operator delete(void* p) {
  if (p) HolderPool().Free(p);
}

frLuaValueImpl::frLuaValueImpl(lua_State* mainState, const void* slot) : m_state(mainState) {
  std::memcpy(m_value, slot, sizeof m_value);
}

frLuaValueImpl* frLuaValueImpl::FromStack(lua_State* L, int index) {
  lua_pushvalue(L, index);
  const TValue* value = L->top - 1;
  lua_State* mainState = G(L)->mainthread;
  if (!iscollectable(value)) {
    frLuaValueImpl* holder = new frLuaValueImpl(mainState, value);
    lua_pop(L, 1);
    return holder;
  }
  PushStrongMap(L);
  lua_pushvalue(L, -2);
  lua_rawget(L, -2);
  frLuaValueImpl* holder = static_cast<frLuaValueImpl*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!holder) {
    holder = new frLuaValueImpl(mainState, L->top - 2);
    if (holder) {
      lua_pushvalue(L, -2);
      lua_pushlightuserdata(L, holder);
      lua_rawset(L, -3);
    }
  }
  lua_pop(L, 2);
  return holder;
}

frLuaValueImpl::~frLuaValueImpl() {
  TValue* value = reinterpret_cast<TValue*>(m_value);
  if (!iscollectable(value) || !m_state) return;
  lua_State* L = m_state;
  PushStrongMap(L);
  luaA_pushobject(L, value);
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  setnilvalue(value);
}

void frLuaDetachHolders(lua_State* L) {
  PushStrongMap(L);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    frLuaValueImpl* holder = static_cast<frLuaValueImpl*>(lua_touserdata(L, -1));
    if (holder) {
      holder->m_state = nullptr;
      setnilvalue(reinterpret_cast<TValue*>(holder->m_value));
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void frLuaValue::Assign(const frLuaValue& other) {
  if (other.m_impl == m_impl) return;
  if (other.m_impl) ++other.m_impl->m_refCount;
  Reset();
  m_impl = other.m_impl;
}

void frLuaValue::Reset() {
  frLuaValueImpl* holder = m_impl;
  m_impl = nullptr;
  if (holder && --holder->m_refCount == 0) delete holder;
}

void frLuaValue::Push(lua_State* L) const {
  luaA_pushobject(L ? L : m_impl->m_state, Slot(m_impl));
}

int frLuaValue::Type() const { return m_impl ? ttype(Slot(m_impl)) : LUA_TNONE; }

bool frLuaValue::IsNil() const { return !m_impl || Type() == LUA_TNIL; }

bool frLuaValue::IsNumber() const {
  if (Type() != LUA_TSTRING) return Type() == LUA_TNUMBER;
  Push();
  bool is = lua_isnumber(m_impl->m_state, -1) != 0;
  lua_pop(m_impl->m_state, 1);
  return is;
}

bool frLuaValue::IsString() const { return Type() == LUA_TSTRING || Type() == LUA_TNUMBER; }

bool frLuaValue::ToBoolean() const { return m_impl && !l_isfalse(Slot(m_impl)); }

lua_Number frLuaValue::ToNumber() const {
  Push();
  lua_Number n = lua_tonumber(m_impl->m_state, -1);
  lua_pop(m_impl->m_state, 1);
  return n;
}

lua_Integer frLuaValue::ToInteger() const {
  Push();
  lua_Integer n = lua_tointeger(m_impl->m_state, -1);
  lua_pop(m_impl->m_state, 1);
  return n;
}

bool frLuaValue::ToString(fString& out) const {
  lua_State* L = m_impl->m_state;
  Push();
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  if (text) out = fString(text, uint32_t(length));  // copied before the pop frees a converted text
  lua_pop(L, 1);
  return text != nullptr;
}

void frLuaValue::ToVector2(float out[2]) const { std::memcpy(out, Slot(m_impl)->value.v, 2 * sizeof(float)); }

void frLuaValue::ToVector3(float out[3]) const { std::memcpy(out, Slot(m_impl)->value.v, 3 * sizeof(float)); }

frLuaValue frLuaValue::GetMetatable() const {
  lua_State* L = m_impl->m_state;
  Push();
  if (!lua_getmetatable(L, -1)) lua_pushnil(L);
  frLuaValue result = FromStack(L, -1);
  lua_pop(L, 2);
  return result;
}

frLuaValue frLuaValue::GetField(const frLuaStackSlot& key) const {
  lua_State* L = key.L;
  int keyIndex = key.index < 0 && key.index > LUA_REGISTRYINDEX ? lua_gettop(L) + 1 + key.index : key.index;
  if (m_impl)
    Push(L);
  else
    lua_pushnil(L);
  // A field of anything but a table is nil, never a script error from a
  // missing __index.
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, keyIndex);
    lua_gettable(L, -2);
  } else {
    lua_pushnil(L);
  }
  frLuaValue result = FromStack(L, -1);
  lua_pop(L, 2);
  return result;
}

f3dColour* frLuaValue::ToColour() const {
  if (IsNil()) return nullptr;
  lua_State* L = m_impl->m_state;
  Push();
  f3dColour* colour = frLuaToColour(L, -1);
  lua_pop(L, 1);
  return colour;
}

frLuaTableIterator frLuaValue::Begin() const {
  frLuaTableIterator it(*this, frLuaValue(), frLuaValue());
  it.StepFromStart();
  return it;
}

frLuaTableIterator frLuaValue::End() const {
  lua_State* L = m_impl->m_state;
  lua_pushnil(L);
  frLuaValue nil = FromStack(L, -1);
  lua_pop(L, 1);
  return frLuaTableIterator(*this, nil, nil);
}

frLuaTableIterator::~frLuaTableIterator() {
  m_value.Reset();
  m_key.Reset();
  m_table.Reset();
}

void frLuaTableIterator::StepFromStart() {
  lua_State* L = m_table.GetState();
  lua_pushnil(L);
  frLuaValue start = frLuaValue::FromStack(L, -1);
  lua_pop(L, 1);
  StepFrom(start);
}

void frLuaTableIterator::StepFrom(const frLuaValue& key) {
  lua_State* L = m_table.GetState();
  m_table.Push();
  key.Push();
  if (lua_next(L, -2)) {
    m_key = frLuaValue::FromStack(L, -2);
    m_value = frLuaValue::FromStack(L, -1);
    lua_pop(L, 3);
  } else {
    lua_pushnil(L);
    m_key = frLuaValue::FromStack(L, -1);
    m_value = m_key;
    lua_pop(L, 2);
  }
}

frLuaTableIterator& frLuaTableIterator::operator++() {
  frLuaValue key = m_key;
  StepFrom(key);
  return *this;
}

bool frLuaTableIterator::operator==(const frLuaTableIterator& other) const {
  auto same = [](const frLuaValue& a, const frLuaValue& b) {
    return a.Holder() == b.Holder() || (a.IsNil() && b.IsNil());
  };
  return m_table.Holder() == other.m_table.Holder() && same(m_key, other.m_key) && same(m_value, other.m_value);
}

frLuaValue frLuaContext::GetGlobal(const char* name) {
  lua_getglobal(m_state, name);
  frLuaValue value = frLuaValue::FromStack(m_state, -1);
  lua_pop(m_state, 1);
  return value;
}

void frLuaContext::SetGlobal(const char* name, const frLuaValue& value) {
  value.Push(m_state);
  lua_setglobal(m_state, name);
}

frLuaValue frLuaContext::Require(const char* name) {
  lua_getglobal(m_state, "require");
  lua_pushstring(m_state, name);
  frLuaCall({m_state}, 1, 1);
  frLuaValue value = frLuaValue::FromStack(m_state, -1);
  lua_pop(m_state, 1);
  return value;
}

frLuaValue frLuaContext::NewNil() {
  lua_pushnil(m_state);
  frLuaValue value = frLuaValue::FromStack(m_state, -1);
  lua_pop(m_state, 1);
  return value;
}

frLuaValue frLuaContext::NewTable() {
  lua_newtable(m_state);
  frLuaValue value = frLuaValue::FromStack(m_state, -1);
  lua_pop(m_state, 1);
  return value;
}

bool frLuaCall(frLuaState state, int n, int r) {
  lua_State* L = state.L;
  if (lua_type(L, -n - 1) != LUA_TTHREAD) {
    lua_call(L, n, r);
    return true;
  }
  lua_State* co = lua_tothread(L, -n - 1);
  if (!lua_checkstack(co, n)) luaL_error(L, "too many arguments to resume");
  lua_xmove(L, co, n);
  int status = lua_resume(co, n);
  lua_pop(L, 1);  // the thread
  if (status != 0 && status != LUA_YIELD) {
    lua_xmove(co, L, 1);  // the error value
    lua_error(L);
  }
  int count = lua_gettop(co);
  if (r != LUA_MULTRET && count > r) {
    lua_settop(co, r);
    count = r;
  }
  if (!lua_checkstack(L, (r == LUA_MULTRET ? count : r) + LUA_MINSTACK)) luaL_error(L, "too many results to resume");
  lua_xmove(co, L, count);
  for (int i = count; i < r; i++) lua_pushnil(L);
  return true;
}
