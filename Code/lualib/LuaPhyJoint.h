// The script-visible handle of a physics joint. One native type serves the
// three classes: a revolute joint's object is wrapped under
// LuaPhyJoint_Revolute and a prismatic joint's under LuaPhyJoint_Prismatic,
// both derived from LuaPhyJoint. The physics library creates and frees it.
#pragma once
#include "core/runtime/fMaths.h"
#include "lua/lua.h"

class PhysicsBody;
class PhysicsJoint;
class PhysicsWorld;

class LuaPhyJoint {
 public:
  LuaPhyJoint() = default;
  // Nulls the game's script wrappers of this object.
  virtual ~LuaPhyJoint();
  LuaPhyJoint(const LuaPhyJoint&) = delete;
  LuaPhyJoint& operator=(const LuaPhyJoint&) = delete;

  // A missing body is the world's ground. False when there is no world, a
  // joint is already held, or the world refuses the joint.
  bool CreateRevolute(PhysicsWorld* world, PhysicsBody* a, PhysicsBody* b, const Vec4& anchor);
  bool CreatePrismatic(PhysicsWorld* world, PhysicsBody* a, PhysicsBody* b, const Vec4& anchor, const Vec4& axis,
                       bool collideConnected);
  // Destroys the held joint in its world and forgets it.
  void DestroyPhysicsJoint(PhysicsWorld* world);

  PhysicsJoint* Joint() const { return m_joint; }

 private:
  PhysicsJoint* m_joint = nullptr;
};

// The object a wrapper of any of the three classes holds; null otherwise.
LuaPhyJoint* frLuaToLuaPhyJoint(lua_State* L, int index);
// New wrappers under the revolute or prismatic class (nil for null).
void frLuaPushPhyJointRevolute(lua_State* L, LuaPhyJoint* joint);
void frLuaPushPhyJointPrismatic(lua_State* L, LuaPhyJoint* joint);
