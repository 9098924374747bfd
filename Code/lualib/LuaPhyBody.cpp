// LuaPhyBody's 37 methods and the LuaPhyUserdata value class. Methods read
// self with the class's is-a test and remove it; a wrapper whose object is
// gone, or an object whose body was released, makes every method do nothing
// and answer nothing. Out-of-range numbers are left to the physics layer,
// which refuses non-finite values with a report and changes nothing.
#include "Code/lualib/LuaPhyBody.h"

#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaFlagset.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/PhysicsWorld.h"

namespace {

LuaPhyBody* g_liveBodies = nullptr;

const char* const kPhyBodyName = "LuaPhyBody";
const char* const kPhyUserdataName = "LuaPhyUserdata";

extern const frLuaClassDesc kPhyBodyClass;
extern const frLuaClassDesc kPhyUserdataClass;
using PhyBodyClass = frLuaClass<kPhyBodyClass>;
using PhyUserdataClass = frLuaClass<kPhyUserdataClass>;

PhysicsBody* Self(lua_State* L, const char* method) {
  LuaPhyBody* self = PhyBodyClass::SelfObject<LuaPhyBody>(L, method);
  return self ? self->Body() : nullptr;
}

float Number(lua_State* L, int index) { return float(frLuaReadNumber(L, index)); }

int PushFlags(lua_State* L, uint32_t flags) {
  frLuaPushFlagset(L, flags);
  return 1;
}

// The method's argument 1 (after self) as its one result.
int PushArgument(lua_State* L) {
  if (lua_gettop(L) >= 1)
    lua_pushvalue(L, 1);
  else
    lua_pushnil(L);
  return 1;
}

#define BODY_OR_NOTHING(method)                  \
  PhysicsBody* body = Self(L, method);           \
  if (!body) return 0

int MakeCircle(lua_State* L) {
  BODY_OR_NOTHING("MakeCircle");
  body->MakeCircle(Number(L, 1));
  return 0;
}

int MakeRectangle(lua_State* L) {
  BODY_OR_NOTHING("MakeRectangle");
  body->MakeRectangle(Number(L, 1), Number(L, 2));
  return 0;
}

// t[1], t[2], ... up to a nil entry or 8 vertices; a non-vector entry is
// (0, 0). The layer refuses too few, collinear or non-convex vertices.
int MakePolygon(lua_State* L) {
  BODY_OR_NOTHING("MakePolygon");
  float xy[2 * PhysicsBody::kMaxPolygonVertices];
  int count = 0;
  if (lua_istable(L, 1)) {
    for (; count < PhysicsBody::kMaxPolygonVertices; ++count) {
      lua_rawgeti(L, 1, count + 1);
      const bool end = lua_isnil(L, -1);
      const Vec4 v = frLuaReadVector(L, -1);
      lua_pop(L, 1);
      if (end) break;
      xy[2 * count] = v.x;
      xy[2 * count + 1] = v.y;
    }
  }
  body->MakePolygon(xy, count);
  return 0;
}

int ClearShapes(lua_State* L) {
  BODY_OR_NOTHING("ClearShapes");
  body->ClearShapes();
  return 0;
}

int SetPosition(lua_State* L) {
  BODY_OR_NOTHING("SetPosition");
  const Vec4 p = frLuaReadVector(L, 1);
  body->SetPosition(p.x, p.y);
  return 0;
}

int SetVelocity(lua_State* L) {
  BODY_OR_NOTHING("SetVelocity");
  const Vec4 v = frLuaReadVector(L, 1);
  body->SetVelocity(v.x, v.y);
  return 0;
}

int SetOrientation(lua_State* L) {
  BODY_OR_NOTHING("SetOrientation");
  body->SetOrientation(Number(L, 1));
  return 0;
}

int SetAngVelocity(lua_State* L) {
  BODY_OR_NOTHING("SetAngVelocity");
  body->SetAngVelocity(Number(L, 1));
  return 0;
}

int GetPosition(lua_State* L) {
  BODY_OR_NOTHING("GetPosition");
  float x, y;
  body->GetPosition(x, y);
  return frLuaPushVisitor::ForFunction(L).VisitVector2(Vec4{x, y, 0.0f, 0.0f});
}

int GetVelocity(lua_State* L) {
  BODY_OR_NOTHING("GetVelocity");
  float x, y;
  body->GetVelocity(x, y);
  return frLuaPushVisitor::ForFunction(L).VisitVector2(Vec4{x, y, 0.0f, 0.0f});
}

int GetOrientation(lua_State* L) {
  BODY_OR_NOTHING("GetOrientation");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetOrientation());
}

int GetAngVelocity(lua_State* L) {
  BODY_OR_NOTHING("GetAngVelocity");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetAngVelocity());
}

int SetBullet(lua_State* L) {
  BODY_OR_NOTHING("SetBullet");
  body->SetBullet(frLuaReadBoolean(L, 1));
  return 0;
}

// A number, not a boolean: scripts test it against 0.
int IsBullet(lua_State* L) {
  BODY_OR_NOTHING("IsBullet");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->IsBullet() ? 1.0f : 0.0f);
}

int SetLinearDamping(lua_State* L) {
  BODY_OR_NOTHING("SetLinearDamping");
  body->SetLinearDamping(Number(L, 1));
  return 0;
}

int SetAngularDamping(lua_State* L) {
  BODY_OR_NOTHING("SetAngularDamping");
  body->SetAngularDamping(Number(L, 1));
  return 0;
}

int GetLinearDamping(lua_State* L) {
  BODY_OR_NOTHING("GetLinearDamping");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetLinearDamping());
}

int GetAngularDamping(lua_State* L) {
  BODY_OR_NOTHING("GetAngularDamping");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetAngularDamping());
}

int SetPositionAlsoSmoothed(lua_State* L) {
  BODY_OR_NOTHING("SetPositionAlsoSmoothed");
  const Vec4 p = frLuaReadVector(L, 1);
  body->SetPositionAlsoSmoothed(p.x, p.y);
  return 0;
}

int SetOrientationAlsoSmoothed(lua_State* L) {
  BODY_OR_NOTHING("SetOrientationAlsoSmoothed");
  body->SetOrientationAlsoSmoothed(Number(L, 1));
  return 0;
}

int GetSmoothedPosition(lua_State* L) {
  BODY_OR_NOTHING("GetSmoothedPosition");
  float x, y;
  body->GetSmoothedPosition(x, y);
  return frLuaPushVisitor::ForFunction(L).VisitVector2(Vec4{x, y, 0.0f, 0.0f});
}

int GetSmoothedOrientation(lua_State* L) {
  BODY_OR_NOTHING("GetSmoothedOrientation");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetSmoothedOrientation());
}

int SetFilterCategory(lua_State* L) {
  BODY_OR_NOTHING("SetFilterCategory");
  body->SetFilterCategory(frLuaReadFlagset(L, 1));
  return 0;
}

int SetFilterMask(lua_State* L) {
  BODY_OR_NOTHING("SetFilterMask");
  body->SetFilterMask(frLuaReadFlagset(L, 1));
  return 0;
}

int SetFilterExclude(lua_State* L) {
  BODY_OR_NOTHING("SetFilterExclude");
  body->SetFilterExclude(frLuaReadFlagset(L, 1));
  return 0;
}

int GetFilterCategory(lua_State* L) {
  BODY_OR_NOTHING("GetFilterCategory");
  return PushFlags(L, body->GetFilterCategory());
}

int GetFilterMask(lua_State* L) {
  BODY_OR_NOTHING("GetFilterMask");
  return PushFlags(L, body->GetFilterMask());
}

int GetFilterExclude(lua_State* L) {
  BODY_OR_NOTHING("GetFilterExclude");
  return PushFlags(L, body->GetFilterExclude());
}

int SetSensor(lua_State* L) {
  BODY_OR_NOTHING("SetSensor");
  body->SetSensor(frLuaReadBoolean(L, 1));
  return 0;
}

int SetDensity(lua_State* L) {
  BODY_OR_NOTHING("SetDensity");
  body->SetDensity(Number(L, 1));
  return 0;
}

int GetDensity(lua_State* L) {
  BODY_OR_NOTHING("GetDensity");
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->GetDensity());
}

int EnableRotation(lua_State* L) {
  BODY_OR_NOTHING("EnableRotation");
  body->EnableRotation(frLuaReadBoolean(L, 1));
  return PushArgument(L);
}

int EnableFriction(lua_State* L) {
  BODY_OR_NOTHING("EnableFriction");
  body->EnableFriction(frLuaReadBoolean(L, 1));
  return PushArgument(L);
}

int SetPhysicsParams(lua_State* L) {
  BODY_OR_NOTHING("SetPhysicsParams");
  body->SetPhysicsParams(Number(L, 1), Number(L, 2));
  return 0;
}

int SetCollisionRecording(lua_State* L) {
  BODY_OR_NOTHING("SetCollisionRecording");
  body->SetCollisionRecording(frLuaReadBoolean(L, 1));
  return 0;
}

// One table per held record: vVel, vNormal and, when the partner body still
// has a script object, cUserdata (a fresh copy of its object ID). The
// records are cleared.
int PullRecentCollisions(lua_State* L) {
  BODY_OR_NOTHING("PullRecentCollisions");
  lua_newtable(L);
  const int count = body->GetNumRecentCollisions();
  for (int i = 0; i < count; ++i) {
    const PhysicsContactRecord* record = body->GetRecentCollision(i);
    if (!record) continue;
    lua_createtable(L, 0, 3);
    lua_pushvector2(L, record->velocity[0], record->velocity[1]);
    lua_setfield(L, -2, "vVel");
    lua_pushvector2(L, record->normal[0], record->normal[1]);
    lua_setfield(L, -2, "vNormal");
    if (record->partner)
      if (const auto* data = static_cast<const LuaPhyUserdata*>(record->partner->GetUserData())) {
        frLuaPushVisitor::ForMethod(L).VisitLuaPhyUserdata(data);
        lua_setfield(L, -2, "cUserdata");
      }
    lua_rawseti(L, -2, i + 1);
  }
  body->ClearRecentCollisions();
  return 1;
}

// Truncated toward zero; numbers beyond the 32-bit range saturate.
int SetObjectID(lua_State* L) {
  LuaPhyBody* self = PhyBodyClass::SelfObject<LuaPhyBody>(L, "SetObjectID");
  if (self) self->UserData().SetObjectID(frLuaReadInteger(L, 1));
  return 0;
}

#undef BODY_OR_NOTHING

void BodyFunctions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kMethods[] = {
      {"MakeCircle", MakeCircle},
      {"MakeRectangle", MakeRectangle},
      {"MakePolygon", MakePolygon},
      {"ClearShapes", frLuaDeferrable<ClearShapes>},
      {"SetPosition", SetPosition},
      {"SetVelocity", SetVelocity},
      {"SetOrientation", SetOrientation},
      {"SetAngVelocity", SetAngVelocity},
      {"GetPosition", GetPosition},
      {"GetVelocity", GetVelocity},
      {"GetOrientation", GetOrientation},
      {"GetAngVelocity", GetAngVelocity},
      {"SetBullet", SetBullet},
      {"IsBullet", IsBullet},
      {"SetLinearDamping", SetLinearDamping},
      {"SetAngularDamping", SetAngularDamping},
      {"GetLinearDamping", GetLinearDamping},
      {"GetAngularDamping", GetAngularDamping},
      {"SetPositionAlsoSmoothed", SetPositionAlsoSmoothed},
      {"SetOrientationAlsoSmoothed", SetOrientationAlsoSmoothed},
      {"GetSmoothedPosition", GetSmoothedPosition},
      {"GetSmoothedOrientation", GetSmoothedOrientation},
      {"SetFilterCategory", SetFilterCategory},
      {"SetFilterMask", SetFilterMask},
      {"SetFilterExclude", SetFilterExclude},
      {"GetFilterCategory", GetFilterCategory},
      {"GetFilterMask", GetFilterMask},
      {"GetFilterExclude", GetFilterExclude},
      {"SetSensor", SetSensor},
      {"SetDensity", SetDensity},
      {"GetDensity", GetDensity},
      {"EnableRotation", EnableRotation},
      {"EnableFriction", EnableFriction},
      {"SetPhysicsParams", SetPhysicsParams},
      {"SetCollisionRecording", SetCollisionRecording},
      {"PullRecentCollisions", PullRecentCollisions},
      {"SetObjectID", SetObjectID},
  };
  for (const auto& m : kMethods) frLuaSetFunction({L}, m.name, m.function, -1);
}

int GetObjectID(lua_State* L) {
  const LuaPhyUserdata* data = PhyUserdataClass::SelfValue<LuaPhyUserdata>(L, "GetObjectID");
  lua_pushnumber(L, lua_Number(data ? data->objectID : 0));
  return 1;
}

void UserdataFunctions(lua_State* L) { frLuaSetFunction({L}, "GetObjectID", GetObjectID, -1); }

// No __gc: the physics library frees the object.
const frLuaClassDesc kPhyBodyClass{
    .name = &kPhyBodyName, .preload = PhyBodyClass::Preload, .eq = frLuaEq, .functions = BodyFunctions};
const frLuaClassDesc kPhyUserdataClass{.name = &kPhyUserdataName,
                                       .preload = PhyUserdataClass::Preload,
                                       .gc = frLuaFreeValue,
                                       .eq = frLuaEq,
                                       .functions = UserdataFunctions};

}  // namespace

LuaPhyBody::LuaPhyBody() {
  m_next = g_liveBodies;
  if (m_next) m_next->m_previous = this;
  g_liveBodies = this;
}

LuaPhyBody::~LuaPhyBody() {
  if (m_previous)
    m_previous->m_next = m_next;
  else
    g_liveBodies = m_next;
  if (m_next) m_next->m_previous = m_previous;
  frLuaForgetGameObject(this);
}

bool LuaPhyBody::CreatePhysicsBody(PhysicsWorld* world, bool fixedRotation, const uint32_t* category) {
  if (!world || m_body) return false;
  m_body = world->CreateBody(fixedRotation, category);
  if (!m_body) return false;
  m_body->SetUserData(&m_userData);
  return true;
}

void LuaPhyBody::DestroyPhysicsBody() {
  if (!m_body) return;
  m_body->SetUserData(nullptr);
  m_body->MarkForDestruction();
  m_body = nullptr;
}

void LuaPhyBody::ForgetWorld(PhysicsWorld* world) {
  if (!world) return;
  for (LuaPhyBody* b = g_liveBodies; b; b = b->m_next)
    if (b->m_body && b->m_body->GetWorld() == world) b->m_body = nullptr;
}

LuaPhyBody* frLuaToLuaPhyBody(lua_State* L, int index) { return PhyBodyClass::To<LuaPhyBody>(L, index); }

void frLuaPushPhyBody(lua_State* L, LuaPhyBody* body) { PhyBodyClass::PushObject(L, body); }

LuaPhyUserdata* frLuaToPhyUserdata(lua_State* L, int index) {
  return PhyUserdataClass::To<LuaPhyUserdata>(L, index);
}

void frLuaPushPhyUserdata(lua_State* L, const LuaPhyUserdata& data) { PhyUserdataClass::PushValue(L, data); }

int frLuaPushVisitor::VisitLuaPhyUserdata(const LuaPhyUserdata* data) {
  if (data)
    frLuaPushPhyUserdata(out, *data);
  else
    lua_pushnil(out);
  return ++resultCount;
}

void LuaPreload_LuaPhyBody(lua_State* L) { PhyBodyClass::Preload(L); }
void LuaPreload_LuaPhyUserdata(lua_State* L) { PhyUserdataClass::Preload(L); }
