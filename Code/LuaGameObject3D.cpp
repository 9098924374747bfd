// The 3D model object: data, transform, animation root, model instance and
// drawing. Everything it asks of the renderer goes through the model-object
// render table, so its decisions can be watched without a device.
#include "Code/LuaGameObject3D.h"

#include <cstring>
#include <new>
#include <string>

#include "Code/Game/GameUtility.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ModelObjectRender.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/device/f3dObject.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fres/fResHandle.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frmodel/frModelData.h"
#include "res/franim/frAnimClip.h"
#include "res/frlua/frLuaClass.h"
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

// Scripts count a node's proportion through in its playing direction: a node
// playing backward counts from the end, so it reaches 1 where it stops.
float PropThrough(const frAnimPlaybackNode& node) {
  return (node.Flags() & kPlayReversed) ? 1.0f - node.cursor.position : node.cursor.position;
}
void SetPropThrough(frAnimPlaybackNode& node, float through) {
  node.SetPropThrough((node.Flags() & kPlayReversed) ? 1.0f - through : through);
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

const char* const kSHNames[LuaGameObject3D::kSHVectors] = {
    "pSHLightingData0", "pSHLightingData1", "pSHLightingData2", "pSHLightingData3",
    "pSHLightingData4", "pSHLightingData5", "pSHLightingData6"};
// Which sample entries fill the lanes of each SH vector: three groups of
// nine coefficients, each giving its first four and next four to two
// vectors, the three ninth ones (and the 28th entry) going into the last.
const uint8_t kSHLanes[LuaGameObject3D::kSHVectors][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {9, 10, 11, 12}, {13, 14, 15, 16}, {18, 19, 20, 21}, {22, 23, 24, 25}, {8, 17, 26, 27}};

}  // namespace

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
  if (!assets) {
    LuaSubgame* subgame = LuaSubgame::Current();
    assets = subgame ? subgame->Assets() : nullptr;
  }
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

frAnimHierarchyData* LuaGameObject3D::Skeleton() const {
  return m_modelData ? m_modelData->skeleton.Get() : nullptr;
}

void LuaGameObject3D::FreeSlots() {
  for (int32_t i = 0; m_slotCells && i < m_slotCount; ++i) {
    if (!m_slotCells[i]) continue;
    if (frAnimPlaybackNode* node = m_slotCells[i]->Get()) node->RemoveHandle(m_slotCells[i]);
    delete m_slotCells[i];
  }
  delete[] m_slotCells;
  delete[] m_slotAnimations;
  delete[] m_slotAutoStop;
  delete[] m_slotAssets;
  m_slotCells = nullptr;
  m_slotAnimations = nullptr;
  m_slotAutoStop = nullptr;
  m_slotAssets = nullptr;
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
  frAnimBitSet all;
  all.count = skeleton->boneCount;
  for (uint32_t bone = 0; bone < skeleton->boneCount; ++bone) all.Set(bone);
  m_root->SetBoneMask(all);
  FreeSlots();
  if (slotCount <= 0) return;
  m_slotCells = new (std::nothrow) frAnimNodeSlot*[slotCount]();
  m_slotAnimations = new (std::nothrow) fResHandle*[slotCount]();
  m_slotAutoStop = new (std::nothrow) uint8_t[slotCount]();
  m_slotAssets = new (std::nothrow) int32_t[slotCount]();
  if (!m_slotCells || !m_slotAnimations || !m_slotAutoStop || !m_slotAssets) {
    FreeSlots();
    return;
  }
  m_slotCount = slotCount;
  for (int32_t i = 0; i < slotCount; ++i) m_slotCells[i] = new (std::nothrow) frAnimNodeSlot();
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
  if (!assets) {
    LuaSubgame* subgame = LuaSubgame::Current();
    assets = subgame ? subgame->Assets() : nullptr;
  }
  return SetAnimSlotHandle(slot, assetIndex, assets ? assets->GetByIndex(assetIndex) : nullptr);
}

bool LuaGameObject3D::SetAnimSlotHandle(int32_t slot, int32_t assetIndex, fResHandle* animation) {
  if (!SlotValid(slot)) return false;
  m_slotAssets[slot] = assetIndex;
  m_slotAnimations[slot] = animation;
  return animation && animation->IsLoaded();
}

frAnimPlaybackNode* LuaGameObject3D::SlotNode(int32_t slot) const {
  return SlotValid(slot) && m_slotCells[slot] ? m_slotCells[slot]->Get() : nullptr;
}

void LuaGameObject3D::PlayAnimSlot(int32_t slot, const PlaybackRecord& record) {
  if (!m_root || !SlotValid(slot) || !m_slotAssets[slot] || !m_slotCells[slot]) return;
  m_root->BeginEdit();
  fResHandle* animation = m_slotAnimations[slot];
  if (animation && animation->IsLoaded()) {
    if (frAnimPlaybackNode* node = m_slotCells[slot]->Get()) node->Kill();
    const frAnimPlayParams params{record.flags, record.start, record.rate, record.priority, record.weight,
                                  record.fadeIn};
    m_root->AddSource(m_slotCells[slot], static_cast<AnimationClip*>(animation->Data()), params,
                      animation->Name().CStr());
    m_slotAutoStop[slot] = (record.flags & 0x3) ? 0 : 1;
  }
  m_root->EndEdit(1);
}

void LuaGameObject3D::StopAnimSlot(int32_t slot, float fade, bool now) {
  if (!m_root || !SlotValid(slot) || !m_slotAssets[slot] || !m_slotCells[slot]) return;
  if (frAnimPlaybackNode* node = m_slotCells[slot]->Get()) {
    if (fade > 0.0f)
      node->SetWeight(0.0f, fade, true);
    else
      node->Kill();
  }
  m_slotAutoStop[slot] = 0;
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
    if (!m_slotAutoStop[i] || !m_slotCells[i]) continue;
    frAnimPlaybackNode* node = m_slotCells[i]->Get();
    if (node && PropThrough(*node) >= 1.0f) {
      node->Kill();
      m_slotAutoStop[i] = 0;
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
  frAnimBitSet all;
  all.count = skeleton->boneCount;
  for (uint32_t bone = 0; bone < skeleton->boneCount; ++bone) all.Set(bone);
  m_root->SetBoneMask(all);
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

// ---- model instance, lighting and drawing ------------------------------------

void LuaGameObject3D::CreateModelInstance() {
  if (!m_modelData || m_instance) return;
  BuildLightingBlock();
  ModelObjectRender& render = ModelObjectRender::Current();
  m_instance = render.CreateInstance(const_cast<frModelData*>(m_modelData), m_root, m_lighting.block, MaterialMap());
  if (m_instance) render.SetTransform(m_instance, InstanceTransform());
}

void LuaGameObject3D::BuildLightingBlock() {
  ReleaseBlock();
  const uint32_t flags = m_lighting.flags;
  if (!(flags & (kLightSH | kLightAlpha | kLightTexture))) return;
  static const float kZero[4] = {};
  fFragmentParameterSource sources[2 + kSHVectors];
  uint32_t count = 0;
  if (flags & kLightAlpha) sources[count++] = {"gAlpha", kParamFloat, &m_alpha};
  if (flags & kLightTexture)
    sources[count++] = {m_lighting.textureParameter.CStr(), kParamTexture, m_lighting.texture};
  if (flags & kLightSH)
    for (const char* name : kSHNames) sources[count++] = {name, kParamVector4, kZero};
  auto* block = new (std::nothrow) fFragmentParameterBlock;
  if (!block) return;
  if (!block->Build(sources, count)) {  // the builder has reported why
    block->Release();
    return;
  }
  m_lighting.block = block;
  m_blockFlags = flags & (kLightSH | kLightAlpha | kLightTexture);
}

void LuaGameObject3D::UpdateLighting() {
  fFragmentParameterBlock* block = m_lighting.block;
  if (!block) return;
  // Only parameters the block was built with have entries to write.
  if (m_blockFlags & kLightAlpha) block->SetFloat(0, m_alpha);
  if (m_blockFlags & kLightTexture) block->SetTexture(0, m_lighting.texture);
  if (!(m_blockFlags & kLightSH) || !(m_lighting.flags & kLightSH)) return;
  const Vec4& p = (m_lighting.flags & kLightSamplingPoint) ? m_lighting.samplingPoint : m_position;
  // The volume is baked turned half a turn about Y.
  const float point[3] = {-p.x, p.y, -p.z};
  IrradianceVolume::Lighting sample;
  std::memset(&sample, 0, sizeof sample);
  if (!ModelObjectRender::Current().SampleIrradiance(point, &sample)) return;
  for (uint32_t v = 0; v < kSHVectors; ++v) {
    const float lanes[4] = {sample.v[kSHLanes[v][0]][0], sample.v[kSHLanes[v][1]][0], sample.v[kSHLanes[v][2]][0],
                            sample.v[kSHLanes[v][3]][0]};
    block->SetVector(v, lanes);
  }
}

Vec4 LuaGameObject3D::GetBoundingSphere(float* radius) const {
  if (radius) *radius = m_modelData ? m_modelData->radius : 0.0f;
  if (!m_modelData) return Vec4{0, 0, 0, 0};
  return Vec4{m_modelData->centre[0], m_modelData->centre[1], m_modelData->centre[2], 0.0f};
}

bool LuaGameObject3D::Render(fFragmentView* view) {
  if (!m_instance || !m_modelData || (m_objectFlags & kRenderBlocked) || !Visible()) return false;
  ModelObjectRender& render = ModelObjectRender::Current();
  if (m_objectFlags & kFrustumClipping) {
    float radius = 0.0f;
    const Vec4 c = GetBoundingSphere(&radius);
    const Matrix44 m = InstanceTransform();
    const Vec4 centre{c.x * m.row[0].x + c.y * m.row[1].x + c.z * m.row[2].x + m.row[3].x,
                      c.x * m.row[0].y + c.y * m.row[1].y + c.z * m.row[2].y + m.row[3].y,
                      c.x * m.row[0].z + c.y * m.row[1].z + c.z * m.row[2].z + m.row[3].z, 1.0f};
    const f3dxFrustum* frustum = render.Frustum(view);
    if (frustum && frustum->TestSphere(centre, radius) < 0) {
      m_objectFlags &= ~kDrawnLastPass;
      return false;
    }
  }
  UpdateLighting();
  render.Queue(m_instance, view);
  m_objectFlags |= kDrawnLastPass;
  return true;
}

void LuaGameObject3D::Draw(fFragmentView* view) {
  if (!m_instance) return;
  UpdateLighting();
  ModelObjectRender::Current().Queue(m_instance, view);
}

void LuaGameObject3D::BindVariableTexture(const char* name) {
  f3dRefCounted* texture = name ? ModelObjectRender::Current().FindTexture(name) : nullptr;
  if (texture) texture->AddRef();
  if (m_lighting.texture) m_lighting.texture->Release();
  m_lighting.texture = texture;
}

void LuaGameObject3D::SetVariableTexture(const char* parameter, const char* texture) {
  if (parameter && StricmpCompare(parameter, "") != 0) {
    m_lighting.textureParameter = fString(parameter);
    m_lighting.flags |= kLightTexture;
  } else {
    m_lighting.textureParameter = fString("");
    m_lighting.flags &= ~kLightTexture;
  }
  BindVariableTexture(texture);
}

void LuaGameObject3D::SetIrradianceSamplingPoint(const Vec4& point) {
  m_lighting.samplingPoint = Vec4{point.x, point.y, point.z, 0.0f};
  m_lighting.flags |= kLightSamplingPoint;
}

Vec4 LuaGameObject3D::GetBonePosition(uint8_t bone) const {
  const Vec4 p = GetBoneMatrix(bone);
  return Vec4{p.x, p.y, p.z, 1.0f};
}

void LuaGameObject3D::GetBoundingSphere(Vec4* centreOffset, float* radius) const {
  float r = 0.0f;
  const Vec4 c = GetBoundingSphere(&r);
  // the model's centre turned with the object; the pass adds the tracked point
  if (centreOffset)
    *centreOffset = Vec4{c.x * m_orientation.R.x + c.y * m_orientation.U.x + c.z * m_orientation.F.x,
                         c.x * m_orientation.R.y + c.y * m_orientation.U.y + c.z * m_orientation.F.y,
                         c.x * m_orientation.R.z + c.y * m_orientation.U.z + c.z * m_orientation.F.z, 0.0f};
  if (radius) *radius = r;
}

bool LuaGameObject3D::ProjectsShadow() const {
  return m_modelData && (m_objectFlags & kProjectsShadow) && !(m_objectFlags & (kCastsNoShadow | kRenderBlocked)) &&
         Visible();
}

// ---- the script class ------------------------------------------------------------

namespace {

const char* const kObject3DName = "LuaGameObject3D";
extern const frLuaClassDesc kObject3DClass;
using Object3DClass = frLuaClass<kObject3DClass>;

const Matrix33 kIdentityRows{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

LuaGameObject3D* Self(lua_State* L, const char* method) { return Object3DClass::SelfObject<LuaGameObject3D>(L, method); }

// A name argument: only a string names anything.
const char* ReadName(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "";
}

int32_t AssetIndex(lua_State* L, int index, int32_t kind) {
  LuaSubgame* subgame = LuaSubgame::Current();
  ScriptAssetRegistry* assets = subgame ? subgame->Assets() : nullptr;
  return assets ? assets->FindIndexByName(ReadName(L, index), kind) : 0;
}

// x*R + y*U + z*F of the object's rows.
Vec4 Carry(const Matrix33& rows, const Vec4& p) {
  return Vec4{p.x * rows.R.x + p.y * rows.U.x + p.z * rows.F.x, p.x * rows.R.y + p.y * rows.U.y + p.z * rows.F.y,
              p.x * rows.R.z + p.y * rows.U.z + p.z * rows.F.z, 0.0f};
}
Vec4 Plus(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }

int PushVector(lua_State* L, const Vec4& v) {
  lua_pushvector3(L, v.x, v.y, v.z);
  return 1;
}
int PushRows(lua_State* L, const Matrix33& rows) {
  frLuaNewOrientation(L, rows);
  return 1;
}
int PushBoolean(lua_State* L, bool value) {
  lua_pushboolean(L, value);
  return 1;
}
int PushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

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
  return o ? PushVector(L, o->Position()) : 0;
}
int SetOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SetOrientation");
  if (const Matrix33* rows = o ? frLuaToOrientation(L, 1) : nullptr) o->SetOrientation(*rows);
  return 0;
}
int GetOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetOrientation");
  return o ? PushRows(L, o->Orientation()) : 0;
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
  if (!o) return 0;
  PushVector(L, o->Position());
  return 1 + PushRows(L, o->Orientation());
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
  return o ? PushBoolean(L, o->SlotNode(frLuaReadInteger(L, 1)) != nullptr) : 0;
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
  return o ? PushBoolean(L, o->SetAnimSlot(frLuaReadInteger(L, 1), AssetIndex(L, 2, kAssetAnimation))) : 0;
}

// Slot queries: `beyond` for a slot outside the slots, `none` for a slot
// without a node, else the node's value.
template <class F>
int SlotQuery(lua_State* L, const char* method, double beyond, double none, F value) {
  LuaGameObject3D* o = Self(L, method);
  if (!o) return 0;
  const int32_t slot = frLuaReadInteger(L, 1);
  if (slot < 0 || slot >= o->SlotCount()) return PushNumber(L, beyond);
  const frAnimPlaybackNode* node = o->SlotNode(slot);
  return PushNumber(L, node ? value(node) : none);
}
frAnimPlaybackNode* SlotNodeArg(lua_State* L, const char* method) {
  LuaGameObject3D* o = Self(L, method);
  return o ? o->SlotNode(frLuaReadInteger(L, 1)) : nullptr;
}

int GetAnimWeight(lua_State* L) {
  return SlotQuery(L, "GetAnimWeight", 1, 0, [](const frAnimPlaybackNode* n) { return double(n->weight); });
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
                   [](const frAnimPlaybackNode* n) { return n->clip ? double(n->clip->duration) : 0.0; });
}
int GetAnimPriority(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimPriority");
  if (!o) return 0;
  const frAnimPlaybackNode* node = o->SlotNode(frLuaReadInteger(L, 1));
  return frLuaPushVisitor::ForFunction(L).VisitInteger(node ? node->layer : 0);
}
int GetAnimPropThrough(lua_State* L) {
  return SlotQuery(L, "GetAnimPropThrough", 0, 0, [](const frAnimPlaybackNode* n) { return double(PropThrough(*n)); });
}
int SetAnimPropThrough(lua_State* L) {
  if (frAnimPlaybackNode* node = SlotNodeArg(L, "SetAnimPropThrough")) SetPropThrough(*node, float(frLuaReadNumber(L, 2)));
  return 0;
}
int GetAnimPlaybackRate(lua_State* L) {
  return SlotQuery(L, "GetAnimPlaybackRate", 1, 0, [](const frAnimPlaybackNode* n) { return double(n->rate); });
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
  return PushVector(L, o->GetBoneMatrix(bone));
}
int GetAnimBonePositionFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBonePositionFromIdx");
  return o ? PushVector(L, o->GetBoneMatrix(BoneArg(L, 1))) : 0;
}
int GetAnimBoneWorldPositionFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneWorldPositionFromIdx");
  if (!o) return 0;
  Vec4 p = o->GetBoneMatrix(BoneArg(L, 1));
  if (o->ObjectFlags() & LuaGameObject3D::kVerticalMirror) p.x = -p.x;
  return PushVector(L, Plus(Carry(o->Orientation(), p), o->Position()));
}
int GetAnimBoneOrientation(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneOrientation");
  return o ? PushRows(L, kIdentityRows) : 0;
}
int GetAnimBoneOrientationFromIdx(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetAnimBoneOrientationFromIdx");
  return o ? PushRows(L, o->GetBoneOrientation(BoneArg(L, 1))) : 0;
}
int GetBonePosOrient(lua_State* L) {
  LuaGameObject3D* o = Self(L, "GetBonePosOrient");
  if (!o) return 0;
  const Matrix44 m = o->GetBonePosOrient(BoneArg(L, 1));
  const Matrix33& rows = o->Orientation();
  Vec4 t = Carry(rows, m.row[3]);
  if (frLuaReadBoolean(L, 2)) t = Plus(t, o->Position());
  PushVector(L, t);
  return 1 + PushRows(L, Matrix33{Carry(rows, m.row[0]), Carry(rows, m.row[1]), Carry(rows, m.row[2])});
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
  return PushVector(L, t);
}
int RayHitCheck(lua_State* L) {
  LuaGameObject3D* o = Self(L, "RayHitCheck");
  if (!o) return 0;
  const bool withNormal = frLuaReadBoolean(L, 4);
  lua_pushboolean(L, 0);
  lua_pushstring(L, "");
  lua_pushvector3(L, 0, 0, 0);
  if (!withNormal) return 3;
  lua_pushvector3(L, 0, 0, 0);
  return 4;
}
int RayHitCheckID(lua_State* L) {
  LuaGameObject3D* o = Self(L, "RayHitCheckID");
  if (!o) return 0;
  // A 3D object is never hit.
  const bool withNormal = frLuaReadBoolean(L, 4);
  lua_pushboolean(L, 0);
  lua_pushinteger(L, 0);
  lua_pushvector3(L, 0, 0, 0);
  if (!withNormal) return 3;
  lua_pushvector3(L, 0, 0, 0);
  return 4;
}
int SphereSweepObject(lua_State* L) {
  LuaGameObject3D* o = Self(L, "SphereSweepObject");
  return o ? PushNumber(L, frLuaReadNumber(L, 4)) : 0;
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
  return o ? PushBoolean(L, true) : 0;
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
  const Vec4 third = frLuaReadVector(L, 3);
  lua_pushboolean(L, 0);
  lua_pushvector3(L, third.x, third.y, third.z);
  lua_pushnumber(L, 0);
  lua_pushstring(L, "");
  return 4;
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
  return o ? PushVector(L, o->Lighting().samplingPoint) : 0;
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
      {"DestroyAnimManager", DestroyAnimManager},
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
