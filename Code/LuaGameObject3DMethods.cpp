// The script class "LuaGameObject3D": the methods through which scripts place
// a 3D object, choose its model, play its animation slots, read its bones and
// set how it draws and casts shadows. Each method takes its object from
// argument 1; a wrapper whose object is gone answers nothing.
#include <cstring>
#include <string>

#include "Code/LuaGameObject3D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kObject3DName = "LuaGameObject3D";
extern const frLuaClassDesc kObject3DClass;
using Object3DClass = frLuaClass<kObject3DClass>;

const Matrix33 kIdentityRows{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
const Vec4 kZero{0, 0, 0, 0};

LuaGameObject3D* Self(lua_State* L, const char* method) { return Object3DClass::SelfObject<LuaGameObject3D>(L, method); }

// A name argument: only a string names anything.
const char* ReadName(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "";
}

int32_t AssetIndex(lua_State* L, int index, int32_t kind) {
  return ScriptAssetRegistry::FindCurrentIndexByName(ReadName(L, index), kind);
}

// x*R + y*U + z*F of the object's rows.
Vec4 Carry(const Matrix33& rows, const Vec4& p) {
  return Vec4{p.x * rows.R.x + p.y * rows.U.x + p.z * rows.F.x, p.x * rows.R.y + p.y * rows.U.y + p.z * rows.F.y,
              p.x * rows.R.z + p.y * rows.U.z + p.z * rows.F.z, 0.0f};
}
Vec4 Plus(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }

// Flag setters of the object's own word.
template <uint32_t Mask, const char* const* Name>
int FlagMethod(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, *Name)) o->SetObjectFlag(Mask, frLuaReadBoolean(L, 1));
  return 0;
}
const char* const kSetFrustumClipping = "SetFrustumClipping";
const char* const kSetPosAndOrientMirroring = "SetPosAndOrientMirroring";
const char* const kSetAnimMirroring = "SetAnimMirroring";
const char* const kBlockRender = "BlockRender";
const char* const kSetVerticalMirror = "SetVerticalMirror";
const char* const kEnableAnimOffScreen = "EnableAnimOffScreen";

int SetPosition(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetPosition")) o->SetPosition(frLuaReadVector(L, 1));
  return 0;
}
int GetPosition(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetPosition");
  return o ? frLuaPushVisitor::ForFunction(L).VisitVector3(o->Position()) : 0;
}
int SetOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetOrientation");
  if (const Matrix33* rows = o ? frLuaToOrientation(L, 1) : nullptr) o->SetOrientation(*rows);
  return 0;
}
int GetOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetOrientation");
  return o ? frLuaPushVisitor::ForFunction(L).VisitOrientation(o->Orientation()) : 0;
}
int SetPositionAndOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetPositionAndOrientation");
  if (!o) return 0;
  o->SetPosition(frLuaReadVector(L, 1));
  if (const Matrix33* rows = frLuaToOrientation(L, 2)) o->SetOrientation(*rows);
  return 0;
}
int GetPositionAndOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetPositionAndOrientation");
  return o ? frLuaPushVisitor::ForFunction(L).VisitVector3AndOrientation(o->Position(), o->Orientation()) : 0;
}
int SetLayer(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetLayer")) o->SetLayer(frLuaReadInteger(L, 1));
  return 0;
}
int GetLayer(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetLayer");
  return o ? frLuaPushVisitor::ForFunction(L).VisitInteger(o->Visible() ? o->Layer() : -1) : 0;
}
int SetModel(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetModel");
  if (!o || o->SetModel(AssetIndex(L, 1, kAssetModel))) return 0;
  {  // formatted to any length (the name comes from the script), and gone before the raise
    const std::string message = std::string("SetModel(") + ReadName(L, 1) + ") failed! Check model has been registered.";
    lua_pushlstring(L, message.data(), message.size());
  }
  return lua_error(L);
}
int SetRenderStyle(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetRenderStyle")) o->SetRenderStyle(frLuaReadString(L, 1));
  return 0;
}
int PlayAnimation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "PlayAnimation");
  if (!o) return 0;
  const int count = lua_gettop(L);
  bool loop = false, forward = true, hold = false, passThrough = false;
  LuaGameObject3D::PlaybackRecord record;
  record.priority = 1;
  if (count >= 2) loop = frLuaReadBoolean(L, 2);
  if (count >= 3) record.priority = frLuaReadInteger(L, 3);
  if (count >= 4) forward = frLuaReadBoolean(L, 4);
  if (count >= 5) record.fadeIn = float(frLuaReadNumber(L, 5));
  if (count >= 6) record.start = float(frLuaReadNumber(L, 6));
  if (count >= 7) record.rate = float(frLuaReadNumber(L, 7));
  if (count >= 8) hold = frLuaReadBoolean(L, 8);
  if (count >= 9) record.weight = float(frLuaReadNumber(L, 9));
  if (count >= 10) passThrough = frLuaReadBoolean(L, 10);
  record.flags = (loop ? 0x1u : 0u) | (hold ? 0x2u : 0u) | (passThrough ? 0x4u : 0u) | (forward ? 0x8u : 0u);
  o->PlayAnimSlot(frLuaReadInteger(L, 1), record);
  return 0;
}
int StopAnimation(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "StopAnimation"))
    o->StopAnimSlot(frLuaReadInteger(L, 1), float(frLuaReadNumber(L, 2)), frLuaReadBoolean(L, 3));
  return 0;
}
int IsAnimPlaying(lua_State* L) {
  LuaGameObject3D* o = Self(L, "IsAnimPlaying");
  return o ? frLuaPushVisitor::ForFunction(L).VisitBoolean(o->SlotNode(frLuaReadInteger(L, 1)) != nullptr) : 0;
}
int CreateAnimManager(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "CreateAnimManager")) o->CreateAnimManager(frLuaReadInteger(L, 1));
  return 0;
}
int DestroyAnimManager(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "DestroyAnimManager")) o->DestroyAnimManager();
  return 0;
}
int SetAnimation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetAnimation");
  if (!o) return 0;
  const bool set = o->SetAnimSlot(frLuaReadInteger(L, 1), AssetIndex(L, 2, kAssetAnimation));
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(set);
}

// Slot queries: `beyond` for a slot outside the slots, `none` for a slot
// without a node, else the node's value.
template <class F>
int SlotQuery(lua_State* L, const char* method, float beyond, float none, F value) {
  LuaGameObject3D* o = Self(L, method);
  if (!o) return 0;
  const int32_t slot = frLuaReadInteger(L, 1);
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  if (slot < 0 || slot >= o->SlotCount()) return visitor.VisitNumber(beyond);
  const frAnimPlaybackNode* node = o->SlotNode(slot);
  return visitor.VisitNumber(node ? value(node) : none);
}
frAnimPlaybackNode* SlotNodeArg(lua_State* L, const char* method) {
  LuaGameObject3D* o = Self(L, method);
  return o ? o->SlotNode(frLuaReadInteger(L, 1)) : nullptr;
}

int GetAnimWeight(lua_State* L) {
  return SlotQuery(L, "GetAnimWeight", 1, 0, [](const frAnimPlaybackNode* n) { return n->weight; });
}
int SetAnimWeight(lua_State* L) {
  if (frAnimPlaybackNode* node = SlotNodeArg(L, "SetAnimWeight")) node->SetWeight(float(frLuaReadNumber(L, 2)), 0, false);
  return 0;
}
int DoAnimFade(lua_State* L) {
  frAnimPlaybackNode* node = SlotNodeArg(L, "DoAnimFade");
  if (!node) return 0;
  const bool stop = lua_gettop(L) >= 4 && frLuaReadBoolean(L, 4);
  node->SetWeight(float(frLuaReadNumber(L, 2)), float(frLuaReadNumber(L, 3)), stop);
  return 0;
}
int GetDuration(lua_State* L) {
  return SlotQuery(L, "GetDuration", 0, 0,
                   [](const frAnimPlaybackNode* n) { return n->clip ? float(n->clip->duration) : 0.0f; });
}
int GetAnimPriority(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimPriority");
  if (!o) return 0;
  const frAnimPlaybackNode* node = o->SlotNode(frLuaReadInteger(L, 1));
  return frLuaPushVisitor::ForFunction(L).VisitInteger(node ? node->layer : 0);
}
int GetAnimPropThrough(lua_State* L) {
  return SlotQuery(L, "GetAnimPropThrough", 0, 0, [](const frAnimPlaybackNode* n) { return LuaGameObject3D::PropThrough(*n); });
}
int SetAnimPropThrough(lua_State* L) {
  if (frAnimPlaybackNode* node = SlotNodeArg(L, "SetAnimPropThrough")) LuaGameObject3D::SetPropThrough(*node, float(frLuaReadNumber(L, 2)));
  return 0;
}
int GetAnimPlaybackRate(lua_State* L) {
  return SlotQuery(L, "GetAnimPlaybackRate", 1, 0, [](const frAnimPlaybackNode* n) { return n->rate; });
}
int SetAnimPlaybackRate(lua_State* L) {
  if (frAnimPlaybackNode* node = SlotNodeArg(L, "SetAnimPlaybackRate")) node->rate = float(frLuaReadNumber(L, 2));
  return 0;
}

// A bone index argument; anything past the skeleton answers like 255.
uint32_t BoneArg(lua_State* L, int index) { return frLuaReadUnsigned(L, index); }

int GetAnimBonePosition(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBonePosition");
  if (!o) return 0;
  const frAnimHierarchyData* skeleton = o->Skeleton();
  const uint32_t bone = skeleton ? skeleton->FindBoneByName(ReadName(L, 1)) : LuaGameObject3D::kNoBone;
  return frLuaPushVisitor::ForFunction(L).VisitVector3(o->GetBoneMatrix(bone));
}
int GetAnimBonePositionFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBonePositionFromIdx");
  return o ? frLuaPushVisitor::ForFunction(L).VisitVector3(o->GetBoneMatrix(BoneArg(L, 1))) : 0;
}
int GetAnimBoneWorldPositionFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneWorldPositionFromIdx");
  if (!o) return 0;
  Vec4 p = o->GetBoneMatrix(BoneArg(L, 1));
  if (o->ObjectFlags() & LuaGameObject3D::kVerticalMirror) p.x = -p.x;
  return frLuaPushVisitor::ForFunction(L).VisitVector3(Plus(Carry(o->Orientation(), p), o->Position()));
}
int GetAnimBoneOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneOrientation");
  return o ? frLuaPushVisitor::ForFunction(L).VisitOrientation(kIdentityRows) : 0;
}
int GetAnimBoneOrientationFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneOrientationFromIdx");
  return o ? frLuaPushVisitor::ForFunction(L).VisitOrientation(o->GetBoneOrientation(BoneArg(L, 1))) : 0;
}
int GetBonePosOrient(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetBonePosOrient");
  if (!o) return 0;
  const Matrix44 m = o->GetBonePosOrient(BoneArg(L, 1));
  const Matrix33& rows = o->Orientation();
  Vec4 t = Carry(rows, m.row[3]);
  if (frLuaReadBoolean(L, 2)) t = Plus(t, o->Position());
  return frLuaPushVisitor::ForFunction(L).VisitVector3AndOrientation(
      t, Matrix33{Carry(rows, m.row[0]), Carry(rows, m.row[1]), Carry(rows, m.row[2])});
}
int GetBonePosFromSkeleton(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetBonePosFromSkeleton");
  if (!o) return 0;
  const frAnimHierarchyData* skeleton = o->Skeleton();
  const uint32_t bone = BoneArg(L, 1);
  Vec4 local{0, 0, 0, 0};
  if (skeleton && bone < skeleton->boneCount && skeleton->matrices) {
    Matrix44 inverse;
    Mat44Inverse(inverse, skeleton->matrices.Get()[bone]);
    local = inverse.row[3];
  }
  Vec4 t = Carry(o->Orientation(), local);
  if (frLuaReadBoolean(L, 2)) t = Plus(t, o->Position());
  return frLuaPushVisitor::ForFunction(L).VisitVector3(t);
}
int RayHitCheck(lua_State* L) {
  LuaGameObject3D* o = Self(L, "RayHitCheck");
  if (!o) return 0;
  const bool withNormal = frLuaReadBoolean(L, 4);
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  visitor.VisitRayHitResult(false, "", kZero);
  return withNormal ? visitor.VisitVector3(kZero) : visitor.resultCount;
}
int RayHitCheckID(lua_State* L) {
  LuaGameObject3D* o = Self(L, "RayHitCheckID");
  if (!o) return 0;
  // A 3D object is never hit.
  const bool withNormal = frLuaReadBoolean(L, 4);
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  visitor.VisitRayHitIdResult(false, 0, kZero);
  return withNormal ? visitor.VisitVector3(kZero) : visitor.resultCount;
}
int SphereSweepObject(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SphereSweepObject");
  return o ? frLuaPushVisitor::ForFunction(L).VisitNumber(frLuaReadNumber(L, 4)) : 0;
}
int GetBoneName(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetBoneName");
  if (!o) return 0;
  lua_pushstring(L, "");
  return 1;
}
int ResetVisibilityFlags(lua_State* L) {
  LuaGameObject3D* o = Self(L, "ResetVisibilityFlags");
  if (frAnimManagerRoot* root = o ? o->AnimRoot() : nullptr)
    for (uint32_t& word : root->overrideSet.words) word = 0;
  return 0;
}
int SetOverrideVisibilityFlags(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetOverrideVisibilityFlags");
  frAnimManagerRoot* root = o ? o->AnimRoot() : nullptr;
  const frAnimHierarchyData* skeleton = o ? o->Skeleton() : nullptr;
  const uint32_t flag = frLuaReadUnsigned(L, 1);
  if (!root || !skeleton || flag >= skeleton->visibilityCount) return 0;
  root->overrideSet.Set(flag);
  if (frLuaReadBoolean(L, 2))
    root->overrideValues.Set(flag);
  else
    root->overrideValues.Clear(flag);
  return 0;
}
int FindVisibilityFlagByName(lua_State* L) {
  LuaGameObject3D* o = Self(L, "FindVisibilityFlagByName");
  if (!o) return 0;
  const frAnimHierarchyData* skeleton = o->Skeleton();
  return frLuaPushVisitor::ForFunction(L).VisitInteger(skeleton ? skeleton->FindVisibilityFlagByName(ReadName(L, 1))
                                                                 : 0xFFFF);
}
int StopAllAnimations(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "StopAllAnimations")) o->StopAllAnimSlots();
  return 0;
}
int SetPlayDirection(lua_State* L) {
  frAnimPlaybackNode* node = SlotNodeArg(L, "SetPlayDirection");
  if (!node) return 0;
  if (frLuaReadBoolean(L, 2))
    node->cursor.flags &= ~uint32_t(kPlayReversed);
  else
    node->cursor.flags |= kPlayReversed;
  return 0;
}
int GetPlayDirection(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetPlayDirection");
  return o ? frLuaPushVisitor::ForFunction(L).VisitBoolean(true) : 0;
}
int ClearHitPrimDisabledFlags(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "ClearHitPrimDisabledFlags")) o->ClearHitPrimDisabledFlags();
  return 0;
}
int FindBoneByName(lua_State* L) {
  LuaGameObject3D* o = Self(L, "FindBoneByName");
  if (!o) return 0;
  const frAnimHierarchyData* skeleton = o->Skeleton();
  if (!skeleton) {
    lua_pushstring(L, "`GameObject3D:Lua_FindBoneByName': no model to work on!");
    return lua_error(L);
  }
  return frLuaPushVisitor::ForFunction(L).VisitInteger(skeleton->FindBoneByName(ReadName(L, 1)));
}
int SphereHitCheck(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SphereHitCheck");
  if (!o) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitSphereHitResult(false, frLuaReadVector(L, 3), 0.0f, "");
}
int SetAdvanceWhenPaused(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetAdvanceWhenPaused")) o->SetAdvanceWhenPaused(frLuaReadBoolean(L, 1));
  return 0;
}
int SetScale(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetScale")) o->SetScale(float(frLuaReadNumber(L, 1)));
  return 0;
}
int GetScale(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetScale");
  return o ? frLuaPushVisitor::ForFunction(L).VisitNumber(o->Scale()) : 0;
}
int SetProjectsShadow(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetProjectsShadow");
  if (!o) return 0;
  o->SetObjectFlag(LuaGameObject3D::kProjectsShadow, frLuaReadBoolean(L, 1));
  o->SetBlobShadowSize(lua_gettop(L) >= 2 ? float(frLuaReadNumber(L, 2)) : 0.3f);
  return 0;
}
int SetShadowPriority(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetShadowPriority")) o->SetShadowPriority(frLuaReadInteger(L, 1));
  return 0;
}
int SetShadowRadiusExtension(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetShadowRadiusExtension")) o->SetShadowRadiusExtension(float(frLuaReadNumber(L, 1)));
  return 0;
}
int SetShadowTrackBone(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetShadowTrackBone")) o->SetShadowTrackBone(ReadName(L, 1));
  return 0;
}
int SetAlpha(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetAlpha")) o->SetAlpha(float(frLuaReadNumber(L, 1)));
  return 0;
}
int SetVariableTexture(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetVariableTexture")) o->SetVariableTexture(ReadName(L, 1), ReadName(L, 2));
  return 0;
}
int SetTexture(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetTexture")) o->BindVariableTexture(ReadName(L, 1));
  return 0;
}
int SetIrradVolSamplingPos(lua_State* L) {
  if (LuaGameObject3D* o = Self(L, "SetIrradVolSamplingPos")) o->SetIrradianceSamplingPoint(frLuaReadVector(L, 1));
  return 0;
}
int GetIrradVolSamplingPos(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetIrradVolSamplingPos");
  return o ? frLuaPushVisitor::ForFunction(L).VisitVector3(o->Lighting().samplingPoint) : 0;
}
// Methods that take anything and do nothing still check their self.
template <const char* const* Name>
int Ignore(lua_State* L) {
  Self(L, *Name);
  return 0;
}
const char* const kSetShadowCaster = "SetShadowCaster";
const char* const kSetDebugRenderHitCheck = "SetDebugRenderHitCheck";

void Functions(lua_State* L) {
  using O = LuaGameObject3D;
  static const struct {
    const char* name;
    lua_CFunction function;
  } kMethods[] = {
      {"SetPosition", SetPosition},
      {"GetPosition", GetPosition},
      {"SetOrientation", SetOrientation},
      {"GetOrientation", GetOrientation},
      {"SetPositionAndOrientation", SetPositionAndOrientation},
      {"GetPositionAndOrientation", GetPositionAndOrientation},
      {"SetLayer", SetLayer},
      {"GetLayer", GetLayer},
      {"SetModel", SetModel},
      {"SetRenderStyle", SetRenderStyle},
      {"PlayAnimation", PlayAnimation},
      {"StopAnimation", StopAnimation},
      {"IsAnimPlaying", IsAnimPlaying},
      {"CreateAnimManager", CreateAnimManager},
      {"DestroyAnimManager", frLuaDeferrable<DestroyAnimManager>},
      {"SetAnimation", SetAnimation},
      {"GetAnimWeight", GetAnimWeight},
      {"SetAnimWeight", SetAnimWeight},
      {"DoAnimFade", DoAnimFade},
      {"GetDuration", GetDuration},
      {"GetAnimPriority", GetAnimPriority},
      {"GetAnimPropThrough", GetAnimPropThrough},
      {"SetAnimPropThrough", SetAnimPropThrough},
      {"GetAnimPlaybackRate", GetAnimPlaybackRate},
      {"SetAnimPlaybackRate", SetAnimPlaybackRate},
      {"GetAnimBonePosition", GetAnimBonePosition},
      {"GetAnimBonePositionFromIdx", GetAnimBonePositionFromIdx},
      {"GetAnimBoneWorldPositionFromIdx", GetAnimBoneWorldPositionFromIdx},
      {"GetAnimBoneOrientation", GetAnimBoneOrientation},
      {"GetAnimBoneOrientationFromIdx", GetAnimBoneOrientationFromIdx},
      {"GetBonePosOrient", GetBonePosOrient},
      {"GetBonePosFromSkeleton", GetBonePosFromSkeleton},
      {"SetFrustumClipping", FlagMethod<O::kFrustumClipping, &kSetFrustumClipping>},
      {"SetShadowCaster", Ignore<&kSetShadowCaster>},
      {"RayHitCheck", RayHitCheck},
      {"RayHitCheckID", RayHitCheckID},
      {"SphereSweepObject", SphereSweepObject},
      {"GetBoneName", GetBoneName},
      {"SetDebugRenderHitCheck", Ignore<&kSetDebugRenderHitCheck>},
      {"SetPosAndOrientMirroring", FlagMethod<O::kPosOrientMirroring, &kSetPosAndOrientMirroring>},
      {"SetAnimMirroring", FlagMethod<O::kAnimMirroring, &kSetAnimMirroring>},
      {"ResetVisibilityFlags", ResetVisibilityFlags},
      {"SetOverrideVisibilityFlags", SetOverrideVisibilityFlags},
      {"FindVisibilityFlagByName", FindVisibilityFlagByName},
      {"StopAllAnimations", StopAllAnimations},
      {"FindHitcheckWalls", frLuaNoResultMethod},
      {"FindHitcheckCushions", frLuaNoResultMethod},
      {"FindHitcheckPockets", frLuaNoResultMethod},
      {"SetPlayDirection", SetPlayDirection},
      {"GetPlayDirection", GetPlayDirection},
      {"SetHitPrimDisabledFlag", frLuaNoResultMethod},
      {"ClearHitPrimDisabledFlags", ClearHitPrimDisabledFlags},
      {"FindBoneByName", FindBoneByName},
      {"BlockRender", FlagMethod<O::kRenderBlocked, &kBlockRender>},
      {"SphereHitCheck", SphereHitCheck},
      {"SetVerticalMirror", FlagMethod<O::kVerticalMirror, &kSetVerticalMirror>},
      {"SetAdvanceWhenPaused", SetAdvanceWhenPaused},
      {"SetScale", SetScale},
      {"GetScale", GetScale},
      {"SetProjectsShadow", SetProjectsShadow},
      {"SetShadowPriority", SetShadowPriority},
      {"SetShadowRadiusExtension", SetShadowRadiusExtension},
      {"SetShadowTrackBone", SetShadowTrackBone},
      {"SetAlpha", SetAlpha},
      {"SetVariableTexture", SetVariableTexture},
      {"SetTexture", SetTexture},
      {"EnableAnimOffScreen", FlagMethod<O::kAnimateAlways, &kEnableAnimOffScreen>},
      {"SetIrradVolSamplingPos", SetIrradVolSamplingPos},
      {"GetIrradVolSamplingPos", GetIrradVolSamplingPos},
  };
  static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 69, "the class's 69 methods");
  for (const auto& method : kMethods) frLuaSetFunction({L}, method.name, method.function, -1);
}

const frLuaClassDesc kObject3DClass{
    .name = &kObject3DName, .preload = Object3DClass::Preload, .base = &kLuaGameObjectClass, .functions = Functions};

}  // namespace

const frLuaClassDesc& LuaGameObject3D::ScriptClass() { return kObject3DClass; }
void LuaGameObject3D::PushTracked(lua_State* L) { Object3DClass::PushTracked(L, this); }
LuaGameObject3D* LuaGameObject3D::FromLuaValue(lua_State* L, int index) {
  return Object3DClass::To<LuaGameObject3D>(L, index);
}

bool frLuaIsLuaGameObject3D(lua_State* L, int index) { return Object3DClass::Is(L, index); }
LuaGameObject3D* frLuaToLuaGameObject3D(lua_State* L, int index) { return LuaGameObject3D::FromLuaValue(L, index); }

void LuaPreload_LuaGameObject3D(lua_State* L) { Object3DClass::Preload(L); }
