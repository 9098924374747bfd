// The joint classes' methods: GetBody on the base, limits, motors and state
// on the revolute and prismatic classes. A method reached through the wrong
// class raises the bad-self message; a joint whose engine joint is gone
// (a body or the world went first) does nothing and answers nothing.
#include "Code/lualib/LuaPhyJoint.h"

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/PhysicsWorld.h"

namespace {

const char* const kJointName = "LuaPhyJoint";
const char* const kRevoluteName = "LuaPhyJoint_Revolute";
const char* const kPrismaticName = "LuaPhyJoint_Prismatic";

extern const frLuaClassDesc kJointClass;
extern const frLuaClassDesc kRevoluteClass;
extern const frLuaClassDesc kPrismaticClass;
using JointClass = frLuaClass<kJointClass>;
using RevoluteClass = frLuaClass<kRevoluteClass>;
using PrismaticClass = frLuaClass<kPrismaticClass>;

// The live engine joint of the wrapper's object, when it is of kind J.
template <class J, class C>
J* Self(lua_State* L, const char* method) {
  LuaPhyJoint* self = C::template SelfObject<LuaPhyJoint>(L, method);
  PhysicsJoint* joint = self ? self->Joint() : nullptr;
  if (!joint || !joint->IsAlive()) return nullptr;
  return dynamic_cast<J*>(joint);
}

float Number(lua_State* L, int index) { return float(frLuaReadNumber(L, index)); }

int PushTriple(lua_State* L, bool flag, float a, float b) {
  lua_pushboolean(L, flag);
  lua_pushnumber(L, a);
  lua_pushnumber(L, b);
  return 3;
}

// Looks the body up and gives the script nothing.
int GetBody(lua_State* L) {
  if (PhysicsJoint* joint = Self<PhysicsJoint, JointClass>(L, "GetBody")) joint->GetBody(frLuaReadInteger(L, 1) != 0);
  return 0;
}

using Revolute = PhysicsRevoluteJoint;
using Prismatic = PhysicsPrismaticJoint;

int RevoluteSetLimits(lua_State* L) {
  if (Revolute* j = Self<Revolute, RevoluteClass>(L, "SetLimits"))
    j->SetLimits(frLuaReadBoolean(L, 1), Number(L, 2), Number(L, 3));
  return 0;
}

int RevoluteGetLimits(lua_State* L) {
  Revolute* j = Self<Revolute, RevoluteClass>(L, "GetLimits");
  if (!j) return 0;
  bool on = false;
  float lower = 0, upper = 0;
  j->GetLimits(&on, &lower, &upper);
  return PushTriple(L, on, lower, upper);
}

int RevoluteSetMotorParams(lua_State* L) {
  if (Revolute* j = Self<Revolute, RevoluteClass>(L, "SetMotorParams"))
    j->SetMotorParams(frLuaReadBoolean(L, 1), Number(L, 2), Number(L, 3));
  return 0;
}

int RevoluteGetMotorParams(lua_State* L) {
  Revolute* j = Self<Revolute, RevoluteClass>(L, "GetMotorParams");
  if (!j) return 0;
  bool on = false;
  float speed = 0, torque = 0;
  j->GetMotorParams(&on, &speed, &torque);
  return PushTriple(L, on, speed, torque);
}

int GetAngle(lua_State* L) {
  Revolute* j = Self<Revolute, RevoluteClass>(L, "GetAngle");
  return j ? frLuaPushVisitor::ForFunction(L).VisitNumber(j->GetAngle()) : 0;
}

int GetAngularVelocity(lua_State* L) {
  Revolute* j = Self<Revolute, RevoluteClass>(L, "GetAngularVelocity");
  return j ? frLuaPushVisitor::ForFunction(L).VisitNumber(j->GetAngularVelocity()) : 0;
}

int PrismaticSetLimits(lua_State* L) {
  if (Prismatic* j = Self<Prismatic, PrismaticClass>(L, "SetLimits"))
    j->SetLimits(frLuaReadBoolean(L, 1), Number(L, 2), Number(L, 3));
  return 0;
}

int PrismaticGetLimits(lua_State* L) {
  Prismatic* j = Self<Prismatic, PrismaticClass>(L, "GetLimits");
  if (!j) return 0;
  bool on = false;
  float lower = 0, upper = 0;
  j->GetLimits(&on, &lower, &upper);
  return PushTriple(L, on, lower, upper);
}

int PrismaticSetMotorParams(lua_State* L) {
  if (Prismatic* j = Self<Prismatic, PrismaticClass>(L, "SetMotorParams"))
    j->SetMotorParams(frLuaReadBoolean(L, 1), Number(L, 2), Number(L, 3));
  return 0;
}

int PrismaticGetMotorParams(lua_State* L) {
  Prismatic* j = Self<Prismatic, PrismaticClass>(L, "GetMotorParams");
  if (!j) return 0;
  bool on = false;
  float speed = 0, force = 0;
  j->GetMotorParams(&on, &speed, &force);
  return PushTriple(L, on, speed, force);
}

int GetJointTranslation(lua_State* L) {
  Prismatic* j = Self<Prismatic, PrismaticClass>(L, "GetJointTranslation");
  return j ? frLuaPushVisitor::ForFunction(L).VisitNumber(j->GetJointTranslation()) : 0;
}

int GetJointSpeed(lua_State* L) {
  Prismatic* j = Self<Prismatic, PrismaticClass>(L, "GetJointSpeed");
  return j ? frLuaPushVisitor::ForFunction(L).VisitNumber(j->GetJointSpeed()) : 0;
}

void JointFunctions(lua_State* L) { frLuaSetFunction({L}, "GetBody", GetBody, -1); }

void RevoluteFunctions(lua_State* L) {
  frLuaSetFunction({L}, "SetLimits", RevoluteSetLimits, -1);
  frLuaSetFunction({L}, "GetLimits", RevoluteGetLimits, -1);
  frLuaSetFunction({L}, "SetMotorParams", RevoluteSetMotorParams, -1);
  frLuaSetFunction({L}, "GetMotorParams", RevoluteGetMotorParams, -1);
  frLuaSetFunction({L}, "GetAngle", GetAngle, -1);
  frLuaSetFunction({L}, "GetAngularVelocity", GetAngularVelocity, -1);
}

void PrismaticFunctions(lua_State* L) {
  frLuaSetFunction({L}, "SetLimits", PrismaticSetLimits, -1);
  frLuaSetFunction({L}, "GetLimits", PrismaticGetLimits, -1);
  frLuaSetFunction({L}, "SetMotorParams", PrismaticSetMotorParams, -1);
  frLuaSetFunction({L}, "GetMotorParams", PrismaticGetMotorParams, -1);
  frLuaSetFunction({L}, "GetJointTranslation", GetJointTranslation, -1);
  frLuaSetFunction({L}, "GetJointSpeed", GetJointSpeed, -1);
}

// No __gc: the physics library frees the object.
const frLuaClassDesc kJointClass{
    .name = &kJointName, .preload = JointClass::Preload, .eq = frLuaEq, .functions = JointFunctions};
const frLuaClassDesc kRevoluteClass{.name = &kRevoluteName,
                                    .preload = RevoluteClass::Preload,
                                    .base = &kJointClass,
                                    .eq = frLuaEq,
                                    .functions = RevoluteFunctions};
const frLuaClassDesc kPrismaticClass{.name = &kPrismaticName,
                                     .preload = PrismaticClass::Preload,
                                     .base = &kJointClass,
                                     .eq = frLuaEq,
                                     .functions = PrismaticFunctions};

}  // namespace

LuaPhyJoint::~LuaPhyJoint() { frLuaForgetGameObject(this); }

bool LuaPhyJoint::CreateRevolute(PhysicsWorld* world, PhysicsBody* a, PhysicsBody* b, const Vec4& anchor) {
  if (!world || m_joint) return false;
  m_joint = world->CreateRevoluteJoint(a, b, anchor.x, anchor.y);
  return m_joint != nullptr;
}

bool LuaPhyJoint::CreatePrismatic(PhysicsWorld* world, PhysicsBody* a, PhysicsBody* b, const Vec4& anchor,
                                  const Vec4& axis, bool collideConnected) {
  if (!world || m_joint) return false;
  m_joint = world->CreatePrismaticJoint(a, b, anchor.x, anchor.y, axis.x, axis.y, collideConnected);
  return m_joint != nullptr;
}

void LuaPhyJoint::DestroyPhysicsJoint(PhysicsWorld* world) {
  if (!world || !m_joint) return;
  world->DestroyJoint(m_joint);
  m_joint = nullptr;
}

LuaPhyJoint* frLuaToLuaPhyJoint(lua_State* L, int index) { return JointClass::To<LuaPhyJoint>(L, index); }

void frLuaPushPhyJointRevolute(lua_State* L, LuaPhyJoint* joint) { RevoluteClass::PushObject(L, joint); }
void frLuaPushPhyJointPrismatic(lua_State* L, LuaPhyJoint* joint) { PrismaticClass::PushObject(L, joint); }

void LuaPreload_LuaPhyJoint(lua_State* L) { JointClass::Preload(L); }
void LuaPreload_LuaPhyJoint_Revolute(lua_State* L) { RevoluteClass::Preload(L); }
void LuaPreload_LuaPhyJoint_Prismatic(lua_State* L) { PrismaticClass::Preload(L); }
