// The 3D model object: data, transform, animation slots and root, bones and
// the kind's entry points. Its model instance, lighting and drawing live in
// LuaGameObject3DRender.cpp, its script methods in LuaGameObject3DMethods.cpp.
#include "Code/LuaGameObject3D.h"

#include <cstring>
#include <new>

#include "Code/Game/GameUtility.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ModelObjectRender.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/device/f3dObject.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fres/fResHandle.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frmodel/frModelData.h"
#include "res/franim/frAnimClip.h"
#include "res/frmodel/frModelInstance.h"

namespace {

Matrix44 IdentityMatrix() { return Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// q * r: the rotation r followed by q's frame, as the rest pose composes
// a bone's rotation with its parent's.
Vec4 QuatMul(const Vec4& a, const Vec4& b) {
  return Vec4{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Matrix33 QuatToRows(const Vec4& q) {
  const Vec4 b{2 * q.x, 2 * q.y, 2 * q.z, 2 * q.w};
  const Vec4 c{q.w * b.x, q.w * b.y, q.w * b.z, q.w * b.w - 1.0f};
  return Matrix33{{q.x * b.x + c.w, q.x * b.y + c.z, q.x * b.z - c.y, 0},
                  {q.y * b.x - c.z, q.y * b.y + c.w, q.y * b.z + c.x, 0},
                  {q.z * b.x + c.y, q.z * b.y - c.x, q.z * b.z + c.w, 0}};
}

Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  for (int i = 0; i < 4; ++i) out.row[i] = Mat44TransformVec4(a.row[i], b);
  return out;
}

LuaGameObject* Construct(const ObjectCreateRecord& record) {
  return new (std::nothrow) LuaGameObject3D(record.handle, record.type, record.mirrored, record.delayed);
}
void AdvanceEntry(LuaGameObject* object, float dt, float realDt) {
  static_cast<LuaGameObject3D*>(object)->Advance(dt, realDt);
}
void PostAdvanceEntry(LuaGameObject* object, float) { static_cast<LuaGameObject3D*>(object)->PostAdvance(); }
void RootMotionEntry(LuaGameObject* object) { static_cast<LuaGameObject3D*>(object)->ReadRootMotion(); }
void AnimateEntry(LuaGameObject* object) { static_cast<LuaGameObject3D*>(object)->Animate(); }
void Render3DEntry(LuaGameObject* object, fFragmentView* view, bool) {
  static_cast<LuaGameObject3D*>(object)->Render(view);
}

}  // namespace

float LuaGameObject3D::PropThrough(const frAnimPlaybackNode& node) {
  return (node.Flags() & kPlayReversed) ? 1.0f - node.cursor.position : node.cursor.position;
}
void LuaGameObject3D::SetPropThrough(frAnimPlaybackNode& node, float through) {
  node.SetPropThrough((node.Flags() & kPlayReversed) ? 1.0f - through : through);
}

LuaGameObject3D::LuaGameObject3D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed)
    : LuaGameObject(handle, kObjectKind3D, type, mirrored, delayed) {
  m_listNode = ObjectListNode{nullptr, nullptr, this};
  shadowPriority = 255;
  shadowTrackBone = kNoBone;
  shadowSize[0] = 0.3f;
}

LuaGameObject3D::~LuaGameObject3D() {
  DestroyAnimManager();
  FreeSlots();
  if (m_instance) ModelObjectRender::Current().DeleteInstance(m_instance);
  delete m_ownFallbacks;
  ReleaseBlock();
  if (m_lighting.texture) m_lighting.texture->Release();
  m_renderStyle.Clear();
}

bool LuaGameObject3D::Visible() const { return m_flags & kGameObjectVisible; }

void LuaGameObject3D::ReleaseBlock() {
  if (m_lighting.block) m_lighting.block->Release();
  m_lighting.block = nullptr;
  m_blockFlags = 0;
}

bool LuaGameObject3D::SetModel(int32_t assetIndex, const ScriptAssetRegistry* assets) {
  if (!assets) assets = ScriptAssetRegistry::Current();
  return SetModelHandle(assetIndex, assets ? assets->GetByIndex(assetIndex) : nullptr);
}

bool LuaGameObject3D::SetModelHandle(int32_t assetIndex, fResHandle* model) {
  m_modelIndex = assetIndex;
  m_model = model;
  m_modelData = m_model ? static_cast<const frModelData*>(m_model->Data()) : nullptr;
  if (!m_modelData) return false;
  if (m_instance) ModelObjectRender::Current().DeleteInstance(m_instance);  // the next advance builds one
  m_instance = nullptr;
  ReleaseBlock();
  if (m_modelData->partCount == 0) m_objectFlags |= kNoMeshes;
  return true;
}

void LuaGameObject3D::ForgetDataOf(const OverlayResources& held) {
  if (held.Holds(m_modelData)) {
    DestroyAnimManager();
    if (m_instance) ModelObjectRender::Current().DeleteInstance(m_instance);
    m_instance = nullptr;
    ReleaseBlock();
    m_model = nullptr;
    m_modelData = nullptr;
    return;
  }
  if (held.HoldsClipOf(m_root)) StopAllAnimSlots();
}

frAnimHierarchyData* LuaGameObject3D::Skeleton() const {
  return m_modelData ? m_modelData->skeleton.Get() : nullptr;
}

void LuaGameObject3D::FreeSlots() {
  for (int32_t i = 0; m_slots && i < m_slotCount; ++i) {
    frAnimNodeSlot* cell = m_slots[i].cell;
    if (!cell) continue;
    if (frAnimPlaybackNode* node = cell->Get()) node->RemoveHandle(cell);
    delete cell;
  }
  delete[] m_slots;
  m_slots = nullptr;
  m_slotCount = 0;
}

void LuaGameObject3D::CreateAnimManager(int32_t slotCount) {
  if (!m_modelData) return;
  // A second call replaces the root: the old one goes first, so none is
  // left running unreachable.
  DestroyAnimManager();
  frAnimHierarchyData* skeleton = Skeleton();
  if (!skeleton) {
    m_root = nullptr;
    return;
  }
  m_root = new (std::nothrow) frAnimManagerRoot(skeleton, 0, 0);
  if (!m_root) return;
  if (m_instance) ModelObjectRender::Current().SetAnimRoot(m_instance, m_root);
  if (!m_root->paused) m_root->AdvanceSources(0.0f);
  SetFullBoneMask(m_root, *skeleton);
  FreeSlots();
  if (slotCount <= 0) return;
  m_slots = new (std::nothrow) AnimSlot[slotCount]();
  if (!m_slots) return;
  m_slotCount = slotCount;
  for (int32_t i = 0; i < slotCount; ++i) m_slots[i].cell = new (std::nothrow) frAnimNodeSlot();
}

void LuaGameObject3D::DestroyAnimManager() {
  if (!m_root) return;
  m_root->BeginEdit();
  m_root->ClearSources();
  m_root->EndEdit(1);
  if (m_instance) ModelObjectRender::Current().SetAnimRoot(m_instance, nullptr);
  FreeSlots();
  // Bloom models that follow this root's pose let go of it before it dies.
  LuaGameObjectBloomModel::DropBorrowedRoot(m_root);
  delete m_root;
  m_root = nullptr;
}

bool LuaGameObject3D::SetAnimSlot(int32_t slot, int32_t assetIndex, const ScriptAssetRegistry* assets) {
  if (!assets) assets = ScriptAssetRegistry::Current();
  return SetAnimSlotHandle(slot, assetIndex, assets ? assets->GetByIndex(assetIndex) : nullptr);
}

bool LuaGameObject3D::SetAnimSlotHandle(int32_t slot, int32_t assetIndex, fResHandle* animation) {
  if (!SlotValid(slot)) return false;
  m_slots[slot].asset = assetIndex;
  m_slots[slot].animation = animation;
  return animation && animation->IsLoaded();
}

frAnimPlaybackNode* LuaGameObject3D::SlotNode(int32_t slot) const {
  return SlotValid(slot) && m_slots[slot].cell ? m_slots[slot].cell->Get() : nullptr;
}

void LuaGameObject3D::PlayAnimSlot(int32_t slot, const PlaybackRecord& record) {
  if (!m_root || !SlotValid(slot) || !m_slots[slot].asset || !m_slots[slot].cell) return;
  AnimSlot& s = m_slots[slot];
  m_root->BeginEdit();
  fResHandle* animation = s.animation;
  if (animation && animation->IsLoaded()) {
    if (frAnimPlaybackNode* node = s.cell->Get()) node->Kill();
    const frAnimPlayParams params{record.flags, record.start, record.rate, record.priority, record.weight,
                                  record.fadeIn};
    m_root->AddSource(s.cell, static_cast<AnimationClip*>(animation->Data()), params, animation->Name().CStr());
    s.autoStop = (record.flags & 0x3) ? 0 : 1;
  }
  m_root->EndEdit(1);
}

void LuaGameObject3D::StopAnimSlot(int32_t slot, float fade, bool now) {
  if (!m_root || !SlotValid(slot) || !m_slots[slot].asset || !m_slots[slot].cell) return;
  if (frAnimPlaybackNode* node = m_slots[slot].cell->Get()) {
    if (fade > 0.0f)
      node->SetWeight(0.0f, fade, true);
    else
      node->Kill();
  }
  m_slots[slot].autoStop = 0;
  if (now && !m_root->paused) m_root->AdvanceSources(0.0f);
}

void LuaGameObject3D::StopAllAnimSlots() {
  if (!m_root) return;
  m_root->BeginEdit();
  m_root->ClearSources();
  m_root->EndEdit(1);
}

void LuaGameObject3D::Advance(float dt, float realDt) {
  if (m_modelData && !m_instance) CreateModelInstance();
  const float step = m_advanceWhenPaused ? realDt : dt;
  if (!m_root) return;
  if ((m_objectFlags & (kDrawnLastPass | kAnimateAlways)) && !m_root->paused) m_root->AdvanceSources(step);
  for (int32_t i = 0; i < m_slotCount; ++i) {
    AnimSlot& s = m_slots[i];
    if (!s.autoStop || !s.cell) continue;
    frAnimPlaybackNode* node = s.cell->Get();
    if (node && PropThrough(*node) >= 1.0f) {
      node->Kill();
      s.autoStop = 0;
    }
  }
}

void LuaGameObject3D::PostAdvance() {
  float motion[4];
  if (m_root && (m_objectFlags & (kDrawnLastPass | kAnimateAlways))) m_root->PostAdvance(motion);
}

void LuaGameObject3D::ReadRootMotion() {
  float motion[4];  // read as the frame's order asks; the game does not use it
  if (m_root && (m_objectFlags & (kDrawnLastPass | kAnimateAlways))) m_root->GetRootMotion(motion);
}

void LuaGameObject3D::Animate() {
  frAnimHierarchyData* skeleton = Skeleton();
  if (!m_root || !skeleton || !(m_objectFlags & kDrawnLastPass)) return;
  SetFullBoneMask(m_root, *skeleton);
}

void LuaGameObject3D::SetFullBoneMask(frAnimManagerRoot* root, const frAnimHierarchyData& skeleton) {
  frAnimBitSet all;
  all.count = skeleton.boneCount;
  for (uint32_t bone = 0; bone < skeleton.boneCount; ++bone) all.Set(bone);
  root->SetBoneMask(all);
}

void LuaGameObject3D::SetPosition(const Vec4& position) {
  if (position.x == m_position.x && position.y == m_position.y && position.z == m_position.z) return;
  m_position = Vec4{position.x, position.y, position.z, 0.0f};
  if (m_instance) ModelObjectRender::Current().SetTransform(m_instance, InstanceTransform());
}

void LuaGameObject3D::SetOrientation(const Matrix33& orientation) {
  m_orientation = Matrix33{Vec4{orientation.R.x, orientation.R.y, orientation.R.z, 0.0f},
                           Vec4{orientation.U.x, orientation.U.y, orientation.U.z, 0.0f},
                           Vec4{orientation.F.x, orientation.F.y, orientation.F.z, 0.0f}};
  if (m_instance) ModelObjectRender::Current().SetTransform(m_instance, InstanceTransform());
}

// The instance's transform: the rotation rows and the position, never the
// object's scale (that only reaches GetScale and GetWorldMatrix).
Matrix44 LuaGameObject3D::InstanceTransform() const {
  return Matrix44{{Vec4{m_orientation.R.x, m_orientation.R.y, m_orientation.R.z, 0.0f},
                   Vec4{m_orientation.U.x, m_orientation.U.y, m_orientation.U.z, 0.0f},
                   Vec4{m_orientation.F.x, m_orientation.F.y, m_orientation.F.z, 0.0f},
                   Vec4{m_position.x, m_position.y, m_position.z, 1.0f}}};
}

Matrix44 LuaGameObject3D::GetWorldMatrix() const {
  Matrix44 m;
  const Vec4* rows[3] = {&m_orientation.R, &m_orientation.U, &m_orientation.F};
  for (int i = 0; i < 3; ++i) {
    const float s = m_scale != 1.0f ? m_scale : 1.0f;
    m.row[i] = Vec4{rows[i]->x * s, rows[i]->y * s, rows[i]->z * s, 0.0f};
  }
  m.row[3] = Vec4{m_position.x, m_position.y, m_position.z, 1.0f};
  return m;
}

void LuaGameObject3D::SetRenderStyle(const char* text) {
  m_renderStyle.Clear();
  if (!IsNormalRenderStyle(text)) {
    ParseKeyValueList(fString(text), m_renderStyle);
    if (m_renderStyle.Count()) RenderStyleFallbacks::Objects3D().ApplyFallbacks(m_renderStyle);
  }
  if (m_ownFallbacks) m_ownFallbacks->ApplyFallbacks(m_renderStyle);
  if (m_instance) ModelObjectRender::Current().BindMaterials(m_instance, m_lighting.block, MaterialMap());
}

StricmpStringMap* LuaGameObject3D::MaterialMap() {
  return m_renderStyle.Count() ? &m_renderStyle : &RenderStyleFallbacks::Objects3D();
}

void LuaGameObject3D::SetOwnFallbacks(StricmpStringMap* map) {
  if (m_ownFallbacks == map) return;
  delete m_ownFallbacks;
  m_ownFallbacks = map;
}

void LuaGameObject3D::ApplyRenderStyleFallbacks() {
  if (!m_ownFallbacks) return;
  if (m_renderStyle.Count() == 0) RenderStyleFallbacks::Objects3D().ApplyFallbacks(m_renderStyle);
  m_ownFallbacks->ApplyFallbacks(m_renderStyle);
}

void LuaGameObject3D::SetRenderStyleFallback(const char* material, const char* fallback) {
  ::SetRenderStyleFallback(RenderStyleFallbacks::Objects3D(), material, fallback);
}

void LuaGameObject3D::SetShadowTrackBone(const char* name) {
  m_shadowBoneName = fString(name ? name : "");
  shadowTrackBone = kNoBone;
}

void LuaGameObject3D::ResolveShadowTrackBone() {
  frAnimHierarchyData* skeleton = Skeleton();
  if (shadowTrackBone != kNoBone || m_shadowBoneName.Length() == 0 || !m_root || !skeleton) return;
  shadowTrackBone = skeleton->FindBoneByName(m_shadowBoneName.CStr());
}

// The bone's model-space matrix in the root's pose of this frame: the back
// buffer once evaluated. A hierarchical root holds local matrices; while its
// pose waits for no advance, the world matrices still pending are completed
// first, parents before children.
const Matrix44* LuaGameObject3D::CurrentBoneMatrix(uint32_t bone) const {
  if (!m_root || m_root->IsInert()) return nullptr;
  const Matrix44* pose = m_root->ReadableBoneMatrices();
  if (!pose) return nullptr;
  if (!m_root->hierarchical || !m_root->world) return &pose[bone];
  const frAnimHierarchyData* skeleton = m_root->hierarchy;
  if (!m_root->advancedThisFrame) {
    Matrix44* world = m_root->world;
    const uint8_t* parents = skeleton->parents.Get();
    for (uint32_t b = m_root->worldComplete; b < skeleton->boneCount; ++b, ++m_root->worldComplete) {
      const uint8_t parent = parents ? parents[b] : kNoBone;
      world[b] = parent < b ? frAnimComposeMatrix(pose[b], world[parent]) : pose[b];
    }
  }
  return &m_root->world[bone];
}

Vec4 LuaGameObject3D::GetBoneMatrix(uint32_t bone) const {
  const frAnimHierarchyData* skeleton = Skeleton();
  if (!skeleton || bone >= skeleton->boneCount) return Vec4{0, 0, 0, 0};
  if (const Matrix44* m = CurrentBoneMatrix(bone)) return Vec4{m->row[3].x, m->row[3].y, m->row[3].z, 0.0f};
  Vec4 sum{0, 0, 0, 0};
  const frAnimRestPose* rest = skeleton->restPose.Get();
  const uint8_t* parents = skeleton->parents.Get();
  for (uint32_t b = bone, steps = 0; b < skeleton->boneCount && steps < skeleton->boneCount; b = parents[b], ++steps) {
    sum.x += rest[b].translation[0];
    sum.y += rest[b].translation[1];
    sum.z += rest[b].translation[2];
  }
  return sum;
}

Matrix44 LuaGameObject3D::GetBonePosOrient(uint32_t bone) const {
  const frAnimHierarchyData* skeleton = Skeleton();
  if (!skeleton || bone >= skeleton->boneCount) return IdentityMatrix();
  Matrix44 out;
  if (const Matrix44* m = CurrentBoneMatrix(bone)) {
    out = *m;
  } else {
    const frAnimRestPose* rest = skeleton->restPose.Get();
    const uint8_t* parents = skeleton->parents.Get();
    out = IdentityMatrix();
    for (uint32_t b = bone, steps = 0; b < skeleton->boneCount && steps < skeleton->boneCount;
         b = parents[b], ++steps) {
      QuatPos qp;
      qp.quat = Vec4{rest[b].rotation[0], rest[b].rotation[1], rest[b].rotation[2], rest[b].rotation[3]};
      qp.position = Vec4{rest[b].translation[0], rest[b].translation[1], rest[b].translation[2], 1.0f};
      Matrix44 local;
      QuatPosToMat44(qp, local);
      out = Multiply(out, local);
    }
  }
  out.row[3].w = 1.0f;
  return out;
}

Matrix33 LuaGameObject3D::GetBoneOrientation(uint32_t bone) const {
  const frAnimHierarchyData* skeleton = Skeleton();
  const Matrix33 identity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  if (!skeleton || bone >= skeleton->boneCount) return identity;
  if (const Matrix44* m = CurrentBoneMatrix(bone)) return Matrix33{m->row[0], m->row[1], m->row[2]};
  const frAnimRestPose* rest = skeleton->restPose.Get();
  const uint8_t* parents = skeleton->parents.Get();
  Vec4 q{0, 0, 0, 1};
  for (uint32_t b = bone, steps = 0; b < skeleton->boneCount && steps < skeleton->boneCount; b = parents[b], ++steps)
    q = QuatMul(Vec4{rest[b].rotation[0], rest[b].rotation[1], rest[b].rotation[2], rest[b].rotation[3]}, q);
  return QuatToRows(q);
}

void LuaGameObject3D::RegisterKind() {
  static const ObjectKindEntry kEntry{.construct = Construct, .advance = AdvanceEntry,
                                      .postAdvance = PostAdvanceEntry,
                                      .rootMotion = RootMotionEntry,
                                      .animate = AnimateEntry,
                                      .render3D = Render3DEntry};
  ObjectManager::RegisterKind(kObjectKind3D, &kEntry);
}
