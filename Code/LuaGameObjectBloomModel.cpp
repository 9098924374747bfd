// The bloom model object and its script class "LuaGameObjectBloomModel". Its
// model instance is made by the first 3D pass after SetModel, and with it
// (once) its light; the pass then lights the light only while the model is
// in view and nearer than the light depth limit.
#include "Code/LuaGameObjectBloomModel.h"

#include <new>

#include "Code/Game/GameUtility.h"
#include "Code/Game/LightManager.h"
#include "Code/LuaGameObject3D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ModelObjectRender.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frlua/frLuaClass.h"
#include "res/frmodel/frModelData.h"

namespace {

LuaGameObjectBloomModel* g_firstLive = nullptr;

LightManager* LightsWithPointLights() {
  LightManager* lights = LightManager::Get();
  return lights && (lights->GetFlags() & LightManager::kPointLights) ? lights : nullptr;
}

}  // namespace

LuaGameObjectBloomModel::LuaGameObjectBloomModel(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed)
    : LuaGameObject(handle, kObjectKindBloom, type, mirrored, delayed) {
  m_listNode = ObjectListNode{nullptr, nullptr, this};
  m_nodeCell = new (std::nothrow) fPtr32<frAnimPlaybackNode>();
  m_nextLive = g_firstLive;
  if (g_firstLive) g_firstLive->m_previousLive = this;
  g_firstLive = this;
}

LuaGameObjectBloomModel::~LuaGameObjectBloomModel() {
  if (m_light)
    if (LightManager* lights = LightManager::Get()) lights->RemoveLight(m_light);
  if (m_instance) ModelObjectRender::Current().DeleteInstance(m_instance);
  if (m_block) m_block->Release();
  DeleteOwnedRoot();
  if (m_nodeCell) {
    if (frAnimPlaybackNode* node = m_nodeCell->Get()) node->RemoveHandle(m_nodeCell);
    delete m_nodeCell;
  }
  m_renderStyle.Clear();
  if (m_previousLive)
    m_previousLive->m_nextLive = m_nextLive;
  else
    g_firstLive = m_nextLive;
  if (m_nextLive) m_nextLive->m_previousLive = m_previousLive;
}

frAnimHierarchyData* LuaGameObjectBloomModel::Skeleton() const {
  return m_modelData ? m_modelData->skeleton.Get() : nullptr;
}

frAnimPlaybackNode* LuaGameObjectBloomModel::Node() const { return m_nodeCell ? m_nodeCell->Get() : nullptr; }

void LuaGameObjectBloomModel::DeleteOwnedRoot() {
  if (!m_root || !m_ownsRoot) return;
  // The cell leaves its node first, so the root's end cannot reach it.
  if (frAnimPlaybackNode* node = Node()) node->RemoveHandle(m_nodeCell);
  if (m_nodeCell) *m_nodeCell = nullptr;
  delete m_root;
  m_root = nullptr;
}

bool LuaGameObjectBloomModel::SetModel(int32_t assetIndex, const ScriptAssetRegistry* assets) {
  if (!assets) assets = ScriptAssetRegistry::Current();
  return SetModelHandle(assetIndex, assets ? assets->GetByIndex(assetIndex) : nullptr);
}

bool LuaGameObjectBloomModel::SetModelHandle(int32_t assetIndex, fResHandle* model) {
  DeleteOwnedRoot();
  if (m_instance) ModelObjectRender::Current().DeleteInstance(m_instance);
  m_instance = nullptr;
  if (m_block) m_block->Release();
  m_block = nullptr;
  m_alphaIndex = -1;
  m_root = nullptr;
  m_modelData = nullptr;
  m_ownsRoot = true;
  m_modelIndex = assetIndex;
  m_model = model;
  m_modelData = model ? static_cast<const frModelData*>(model->Data()) : nullptr;
  return true;  // the next 3D pass makes the instance
}

void LuaGameObjectBloomModel::ForgetDataOf(const OverlayResources& held) {
  if (held.Holds(m_modelData)) {
    SetModelHandle(0, nullptr);
    return;
  }
  // A borrowed root is its owner's to stop.
  if (m_ownsRoot && held.HoldsClipOf(m_root)) {
    if (m_instance) ModelObjectRender::Current().SetAnimRoot(m_instance, nullptr);
    DeleteOwnedRoot();
  }
}

void LuaGameObjectBloomModel::SetAnimation(int32_t assetIndex, bool loop, const ScriptAssetRegistry* assets) {
  if (!assets) assets = ScriptAssetRegistry::Current();
  if (m_root && !m_ownsRoot) return;
  SetAnimationHandle(assets ? assets->GetByIndex(assetIndex) : nullptr, loop);
}

void LuaGameObjectBloomModel::SetAnimationHandle(fResHandle* animation, bool loop) {
  if (m_root && !m_ownsRoot) return;  // a borrowed root plays its owner's animations
  if (!m_root) {
    frAnimHierarchyData* skeleton = Skeleton();
    if (skeleton) m_root = new (std::nothrow) frAnimManagerRoot(skeleton, 0, 0);
    if (!m_root) return;
    m_ownsRoot = true;
    if (m_instance) ModelObjectRender::Current().SetAnimRoot(m_instance, m_root);
  }
  if (frAnimPlaybackNode* node = Node()) node->Kill();
  m_animation = animation;
  if (!animation || !animation->IsLoaded() || !m_nodeCell) return;
  // Loop forward, or play once forward and hold the last pose.
  const frAnimPlayParams params{loop ? 0x9u : 0xAu, 0.0f, 1.0f, 1, 1.0f, 0.0f};
  m_root->BeginEdit();
  m_root->AddSource(m_nodeCell, static_cast<AnimationClip*>(animation->Data()), params, animation->Name().CStr());
  m_root->EndEdit(1);
}

void LuaGameObjectBloomModel::UseAnimRootOf(frAnimManagerRoot* root) {
  if (m_root == root) return;
  DeleteOwnedRoot();
  // The instance follows the new root at once, so it never keeps a root
  // this object no longer tracks.
  if (m_instance) ModelObjectRender::Current().SetAnimRoot(m_instance, root);
  m_root = root;
  m_ownsRoot = root == nullptr;
}

void LuaGameObjectBloomModel::DropAnimRoot() {
  if (m_instance && m_root) ModelObjectRender::Current().SetAnimRoot(m_instance, nullptr);
  DeleteOwnedRoot();
  m_root = nullptr;
  m_ownsRoot = true;
}

void LuaGameObjectBloomModel::DropBorrowedRoot(frAnimManagerRoot* root) {
  if (!root) return;
  for (LuaGameObjectBloomModel* bloom = g_firstLive; bloom; bloom = bloom->m_nextLive)
    if (bloom->m_root == root && !bloom->m_ownsRoot) bloom->DropAnimRoot();
}

Matrix44 LuaGameObjectBloomModel::InstanceTransform() const {
  return Matrix44{{Vec4{m_orientation.R.x, m_orientation.R.y, m_orientation.R.z, 0.0f},
                   Vec4{m_orientation.U.x, m_orientation.U.y, m_orientation.U.z, 0.0f},
                   Vec4{m_orientation.F.x, m_orientation.F.y, m_orientation.F.z, 0.0f},
                   Vec4{m_position.x, m_position.y, m_position.z, 1.0f}}};
}

void LuaGameObjectBloomModel::SetPosition(const Vec4& position) {
  m_position = Vec4{position.x, position.y, position.z, 0.0f};
  if (m_instance) ModelObjectRender::Current().SetTransform(m_instance, InstanceTransform());
  if (m_light)
    if (LightManager* lights = LightManager::Get())
      if (fFragmentPointLight* light = lights->FindLight(m_light)) light->position = m_position;
}

void LuaGameObjectBloomModel::SetOrientation(const Matrix33& orientation) {
  m_orientation = Matrix33{Vec4{orientation.R.x, orientation.R.y, orientation.R.z, 0.0f},
                           Vec4{orientation.U.x, orientation.U.y, orientation.U.z, 0.0f},
                           Vec4{orientation.F.x, orientation.F.y, orientation.F.z, 0.0f}};
  if (m_instance) ModelObjectRender::Current().SetTransform(m_instance, InstanceTransform());
}

void LuaGameObjectBloomModel::Advance(float dt) {
  if (m_root && m_ownsRoot) m_root->AdvanceSources(dt);
}

void LuaGameObjectBloomModel::PostAdvance() {
  if (!m_root || !m_ownsRoot) return;
  float motion[4];
  m_root->PostAdvance(motion);
  m_root->GetRootMotion(motion);  // read as the frame's order asks; not used
}

void LuaGameObjectBloomModel::Animate() {
  if (m_root && m_root->hierarchy) LuaGameObject3D::SetFullBoneMask(m_root, *m_root->hierarchy);
}

float LuaGameObjectBloomModel::GetAnimPropThrough() const {
  const frAnimPlaybackNode* node = Node();
  return m_root && m_ownsRoot && node ? node->cursor.position : 0.0f;
}

StricmpStringMap* LuaGameObjectBloomModel::MaterialMap() {
  return m_renderStyle.Count() ? &m_renderStyle : &RenderStyleFallbacks::BloomModels();
}

void LuaGameObjectBloomModel::CreateModelInstance() {
  ModelObjectRender& render = ModelObjectRender::Current();
  if (m_modelData && !m_instance) {
    if (m_alphaParameter && !m_block) {
      const fFragmentParameterSource alpha{"gBloomAlpha", kParamFloat, &m_alpha};
      auto* block = new (std::nothrow) fFragmentParameterBlock;
      if (block && block->Build(&alpha, 1)) {
        m_block = block;
        fNameTable* names = SharedNameTable();
        m_alphaIndex = names ? int32_t(block->FindParameter(names->Find("gBloomAlpha", names->Hash("gBloomAlpha"))))
                             : -1;
      } else if (block) {
        block->Release();
      }
    }
    m_instance = render.CreateInstance(const_cast<frModelData*>(m_modelData), m_root, m_block, MaterialMap());
    if (m_instance) render.SetTransform(m_instance, InstanceTransform());
  }
  if (m_light || !m_dynamicLight) return;
  LightManager* lights = LightsWithPointLights();
  if (!lights) {
    m_dynamicLight = false;
    return;
  }
  m_light = lights->AddLight("Bloom", false);
  if (fFragmentPointLight* light = lights->FindLight(m_light)) {
    light->colour = Vec4{1.0f, 0.75f, 0.0f, 1.0f};
    light->position = m_position;
    light->range = 4.0f;
    light->fullRadius = 2.0f;
  }
}

void LuaGameObjectBloomModel::Render(fFragmentView* view) {
  if (!m_instance) CreateModelInstance();
  if (!m_instance || !m_visible || !m_modelData) return;
  ModelObjectRender& render = ModelObjectRender::Current();
  const Matrix44 m = InstanceTransform();
  const float* c = m_modelData->centre;
  const Vec4 centre{c[0] * m.row[0].x + c[1] * m.row[1].x + c[2] * m.row[2].x + m.row[3].x,
                    c[0] * m.row[0].y + c[1] * m.row[1].y + c[2] * m.row[2].y + m.row[3].y,
                    c[0] * m.row[0].z + c[1] * m.row[1].z + c[2] * m.row[2].z + m.row[3].z, 1.0f};
  const f3dxFrustum* frustum = render.Frustum(view);
  const int inside = frustum ? frustum->TestSphere(centre, m_modelData->radius) : 1;
  LightManager* lights = LightManager::Get();
  if (inside < 0) {
    if (m_lightOn && lights) lights->UpdateLight(m_light, false, 0);
    m_lightOn = false;
    return;
  }
  if (m_block && m_alphaIndex >= 0 && uint32_t(m_alphaIndex) < m_block->Count())
    m_block->SetFloat(uint32_t(m_alphaIndex) - m_block->TypeStart(kParamFloat), m_alpha);
  if (m_renderEnabled) render.Queue(m_instance, view), fFrameCountAdd(kCountBloomModelDraws);
  if (!m_dynamicLight || !m_light || !lights || !(m_position.z < kLightDepthLimit)) return;
  const int32_t priority = inside > 0 ? 2 : 1;
  if (m_lightOn)
    lights->SetLightParam(m_light, priority);
  else
    m_lightOn = lights->UpdateLight(m_light, true, priority);
}

bool LuaGameObjectBloomModel::SetRenderStyle(const char* text) {
  m_renderStyle.Clear();
  ParseKeyValueList(fString(text ? text : ""), m_renderStyle);
  if (m_renderStyle.Count()) RenderStyleFallbacks::BloomModels().ApplyFallbacks(m_renderStyle);
  if (m_instance) ModelObjectRender::Current().BindMaterials(m_instance, m_block, MaterialMap());
  return true;
}

void LuaGameObjectBloomModel::SetRenderStyleFallback(const char* material, const char* fallback) {
  ::SetRenderStyleFallback(RenderStyleFallbacks::BloomModels(), material, fallback);
}

void LuaGameObjectBloomModel::SetVisible(bool visible) {
  m_visible = visible;
  if (visible || !m_lightOn) return;
  if (LightManager* lights = LightManager::Get()) lights->UpdateLight(m_light, false);
  m_lightOn = false;
}

// ---- object manager entry ------------------------------------------------------

namespace {

LuaGameObject* Construct(const ObjectCreateRecord& record) {
  return new (std::nothrow) LuaGameObjectBloomModel(record.handle, record.type, record.mirrored, record.delayed);
}
LuaGameObjectBloomModel* AsBloom(LuaGameObject* object) { return static_cast<LuaGameObjectBloomModel*>(object); }
void AdvanceEntry(LuaGameObject* object, float dt, float) { AsBloom(object)->Advance(dt); }
void PostAdvanceEntry(LuaGameObject* object, float) { AsBloom(object)->PostAdvance(); }
void AnimateEntry(LuaGameObject* object) { AsBloom(object)->Animate(); }
void Render3DEntry(LuaGameObject* object, fFragmentView* view, bool) { AsBloom(object)->Render(view); }

}  // namespace

void LuaGameObjectBloomModel::RegisterKind() {
  static const ObjectKindEntry kEntry{.construct = Construct, .advance = AdvanceEntry,
                                      .postAdvance = PostAdvanceEntry, .animate = AnimateEntry,
                                      .render3D = Render3DEntry};
  ObjectManager::RegisterKind(kObjectKindBloom, &kEntry);
}

// ---- the script class ------------------------------------------------------------

namespace {

const char* const kBloomName = "LuaGameObjectBloomModel";
extern const frLuaClassDesc kBloomClass;
using BloomClass = frLuaClass<kBloomClass>;

LuaGameObjectBloomModel* Self(lua_State* L, const char* method) {
  return BloomClass::SelfObject<LuaGameObjectBloomModel>(L, method);
}

// A name argument: only a string names anything.
const char* ReadName(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "";
}

int32_t AssetIndex(lua_State* L, int index, int32_t kind) {
  return ScriptAssetRegistry::FindCurrentIndexByName(ReadName(L, index), kind);
}

int SetModel(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "SetModel")) b->SetModel(AssetIndex(L, 1, kAssetModel));
  return 0;
}

int SetRenderStyle(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "SetRenderStyle")) b->SetRenderStyle(frLuaReadString(L, 1));
  return 0;
}

int SetVisible(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "SetVisible")) b->SetVisible(frLuaReadBoolean(L, 1));
  return 0;
}

int SetPosition(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "SetPosition")) b->SetPosition(frLuaReadVector(L, 1));
  return 0;
}

int SetOrientation(lua_State* L) {
  LuaGameObjectBloomModel* b = Self(L, "SetOrientation");
  if (const Matrix33* rows = b ? frLuaToOrientation(L, 1) : nullptr) b->SetOrientation(*rows);
  return 0;
}

int SetAnimation(lua_State* L) {
  LuaGameObjectBloomModel* b = Self(L, "SetAnimation");
  if (b && lua_type(L, 1) == LUA_TSTRING) b->SetAnimation(AssetIndex(L, 1, kAssetAnimation), frLuaReadBoolean(L, 2));
  return 0;
}

int SetAlpha(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "SetAlpha")) b->SetAlpha(float(frLuaReadNumber(L, 1)));
  return 0;
}

int GetAnimPropThrough(lua_State* L) {
  LuaGameObjectBloomModel* b = Self(L, "GetAnimPropThrough");
  return b ? frLuaPushVisitor::ForFunction(L).VisitNumber(b->GetAnimPropThrough()) : 0;
}

int UseLGO3DAnimManager(lua_State* L) {
  LuaGameObjectBloomModel* b = Self(L, "UseLGO3DAnimManager");
  if (!b) return 0;
  if (lua_isnoneornil(L, 1)) {
    b->DropAnimRoot();
    return 0;
  }
  LuaGameObject3D* owner = frLuaToLuaGameObject3D(L, 1);
  b->UseAnimRootOf(owner ? owner->AnimRoot() : nullptr);
  return 0;
}

int EnableDynamicLight(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "EnableDynamicLight")) b->EnableDynamicLight(frLuaReadBoolean(L, 1));
  return 0;
}

int EnableBloomModelRender(lua_State* L) {
  if (LuaGameObjectBloomModel* b = Self(L, "EnableBloomModelRender")) b->EnableRender(frLuaReadBoolean(L, 1));
  return 0;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kMethods[] = {
      {"SetModel", SetModel},
      {"SetRenderStyle", SetRenderStyle},
      {"SetVisible", SetVisible},
      {"SetPosition", SetPosition},
      {"SetOrientation", SetOrientation},
      {"SetAnimation", SetAnimation},
      {"SetAlpha", SetAlpha},
      {"GetAnimPropThrough", GetAnimPropThrough},
      {"UseLGO3DAnimManager", UseLGO3DAnimManager},
      {"EnableDynamicLight", EnableDynamicLight},
      {"EnableBloomModelRender", EnableBloomModelRender},
  };
  for (const auto& method : kMethods) frLuaSetFunction({L}, method.name, method.function, -1);
}

const frLuaClassDesc kBloomClass{
    .name = &kBloomName, .preload = BloomClass::Preload, .base = &kLuaGameObjectClass, .functions = Functions};

}  // namespace

const frLuaClassDesc& LuaGameObjectBloomModel::ScriptClass() { return kBloomClass; }
void LuaGameObjectBloomModel::PushTracked(lua_State* L) { BloomClass::PushTracked(L, this); }

void LuaPreload_LuaGameObjectBloomModel(lua_State* L) { BloomClass::Preload(L); }
