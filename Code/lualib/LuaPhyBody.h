// The script-visible handle of one physics body (LuaPhyBody) and the value
// the physics layer reports back for a body (LuaPhyUserdata: a copy of the
// script's object ID). A LuaPhyBody owns only its reference to the body; the
// physics library creates and frees it. Its PhysicsBody carries the address
// of the embedded LuaPhyUserdata as user data, so contact records and
// queries lead back to the script object.
#pragma once
#include <cstdint>

#include "lua/lua.h"

class PhysicsBody;
class PhysicsWorld;

struct LuaPhyUserdata {
  int32_t objectID = 0;
  void SetObjectID(int32_t id) { objectID = id; }
};

class LuaPhyBody {
 public:
  LuaPhyBody();
  // Nulls the game's script wrappers of this object, so that methods called
  // through them afterwards do nothing.
  ~LuaPhyBody();
  LuaPhyBody(const LuaPhyBody&) = delete;
  LuaPhyBody& operator=(const LuaPhyBody&) = delete;

  // Creates the body in the world (a missing category means 1); false when
  // there is no world or a body is already held.
  bool CreatePhysicsBody(PhysicsWorld* world, bool fixedRotation, const uint32_t* category);
  // Marks the body for removal at the next physics advance and forgets it;
  // its user data is cleared first, so that contact records and queries made
  // until then cannot lead to this object.
  void DestroyPhysicsBody();

  PhysicsBody* Body() const { return m_body; }
  LuaPhyUserdata& UserData() { return m_userData; }
  const LuaPhyUserdata& UserData() const { return m_userData; }

  // The world is about to be deleted with its bodies: every LuaPhyBody that
  // holds one of them forgets it.
  static void ForgetWorld(PhysicsWorld* world);

 private:
  PhysicsBody* m_body = nullptr;
  LuaPhyUserdata m_userData;
  // Every live LuaPhyBody, for ForgetWorld.
  LuaPhyBody* m_previous = nullptr;
  LuaPhyBody* m_next = nullptr;
};

// The object a LuaPhyBody wrapper holds; null for anything else.
LuaPhyBody* frLuaToLuaPhyBody(lua_State* L, int index);
// A new LuaPhyBody wrapper of the object (nil for null).
void frLuaPushPhyBody(lua_State* L, LuaPhyBody* body);
// The record a LuaPhyUserdata value holds; null for anything else.
LuaPhyUserdata* frLuaToPhyUserdata(lua_State* L, int index);
// A new LuaPhyUserdata value holding a copy (nil when the class cannot be had).
void frLuaPushPhyUserdata(lua_State* L, const LuaPhyUserdata& data);
