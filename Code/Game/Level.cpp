// Levels and the level list (see Level.h).
#include "Code/Game/Level.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/Camera.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/PhysicsWorld.h"
#include "Code/Game/ShadowWorld.h"
#include "Code/world/GameWorld.h"
#include "Code/world/Hitcheck2D.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResType.h"
#include "core/runtime/fReport.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"
#include "res/frLandscape/fLandscape.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"

namespace {

constexpr int32_t kLevelSlot = kLevelOverlaySlot;
constexpr int32_t kExtraSlot = 5;
constexpr uint32_t kFolderLength = 5;

LevelList* g_levelList = nullptr;
// Two cascades of 512 texels: the sample levels are small, and every texel
// of a map is drawn and read by the software device each frame.
const fFragmentShadowLayout kSunShadowLayout{1, 512};
PhysicsWorldMaker g_physicsMaker = nullptr;

// "name:extension" with the registered type's extension, else the descriptor's.
fString Qualified(const fString& name, fResKitType kind) {
  fString out(name);
  out += ':';
  if (fResType* type = fResKitTypeGet(kind))
    out += type->Extension().CStr();
  else
    out += g_fResKitTypes[kind].extension;
  return out;
}

// Unit rows at a place: the backdrop instance scales the rows it is given.
Matrix44 UnitAt(const Vec4& position) { return Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, position}}; }

fString Prefix(const fString& text, uint32_t n) {
  fString out;
  const char* s = text.CStr();
  for (uint32_t i = 0; i < n && s[i]; ++i) out += s[i];
  return out;
}

}  // namespace

fString LevelOverlayName(const fString& name) {
  fString path(kLevelOverlayFolder);
  path += '\\';
  path += Prefix(name, kFolderLength).CStr();
  path += '\\';
  path += name.CStr();
  return path;
}

void SetPhysicsWorldMaker(PhysicsWorldMaker maker) { g_physicsMaker = maker; }
PhysicsWorld* CreatePhysicsWorld() { return g_physicsMaker ? g_physicsMaker() : new (std::nothrow) PhysicsWorld; }

uint32_t MapHitCategory(uint32_t category) {
  uint32_t c = category;
  if (category & 0xA) c |= 1u << 6;
  if (category & 1) c |= 1u << 5;
  return c & SeasonCategoryMask();
}

// ---- backdrop model ------------------------------------------------------------

LevelBackdropModel::LevelBackdropModel(const char* name, fResSymbolSource* container)
    : m_model(Qualified(fString(name ? name : ""), kResTypeModel2), container) {
  m_transform = {{{kScale, 0, 0, 0}, {0, kScale, 0, 0}, {0, 0, kScale, 0}, {0, 0, 0, 1}}};
  const LightManager* lights = LightManager::Get();
  frModelRenderer* stage = lights ? lights->ModelStage() : nullptr;
  frModelData* data = static_cast<frModelData*>(m_model.Data());
  if (!stage || !data) return;
  m_instance = new (std::nothrow) frModelInstance(stage, container, data, nullptr, 0);
  if (!m_instance) return;
  m_instance->scale = kScale;
  m_instance->SetTransform(UnitAt(m_transform.row[3]));
}

LevelBackdropModel::~LevelBackdropModel() { delete m_instance; }

void LevelBackdropModel::Place(const Vec4& position, const Vec4& forward) {
  m_transform.row[3] = Vec4{position.x + 2.0f * forward.x, position.y + 2.0f * forward.y,
                            position.z + 2.0f * forward.z, 1.0f};
  if (m_instance) m_instance->SetTransform(UnitAt(m_transform.row[3]));
}

void LevelBackdropModel::AddToDrawList(fFragmentView* view) {
  // Two units ahead of the camera: the finest LOD, in every pass.
  if (m_instance && view) frModelInstance::AddToDrawList(m_instance->renderer, view, m_instance, 0, 0xFFFFFFFFu);
}

// ---- level ---------------------------------------------------------------------

Level::Level(const char* name, StricmpStringMap* materialRenames, PhysicsWorld* sharedWorld,
             const float* frictionFactors, const char* irradianceVolume)
    : m_sharesPhysics(sharedWorld ? 1 : 0),
      m_physics(sharedWorld),
      m_name(name ? name : ""),
      m_materialRenames(materialRenames) {
  LightManager* lights = LightManager::Get();
  const bool highEnd = lights && (lights->GetFlags() & LightManager::kGlare);

  const fString path = LevelOverlayName(m_name);
  m_overlayName = path;
  OverlayManager* overlays = OverlayManager::Get();
  if (overlays) {
    overlays->SetOverlaySlot(kLevelSlot, path);
    if (highEnd) {
      fString extra(path);
      extra += "_Extra";
      if (OverlayManager::OverlayExists(extra)) {
        overlays->SetOverlaySlot(kExtraSlot, extra);
        m_extraOverlay = 1;
      }
    }
    m_container = overlays->GetContainer();
  }
  m_layer = lights ? lights->Layer() : nullptr;

  fString collisionName;
  for (const char* s = m_name.CStr(); *s && *s != '_'; ++s) collisionName += *s;
  fResHandle landscape(Qualified(m_name, kResTypeLandscape), m_container);
  m_collision = fResHandle(Qualified(collisionName, kResTypeHitcheck2D), m_container);
  // A damaged block is reported and then treated as missing.
  m_geometry = Hitcheck2DFromHandle(m_collision);
  if (!m_geometry) m_collision = fResHandle();

  if (m_geometry) {
    if (!m_physics) m_physics = CreatePhysicsWorld();
    if (m_physics) {
      m_groundPolygons = m_physics->LoadStaticGeometry(m_geometry, MapHitCategory);
      if (frictionFactors) m_physics->SetCategoryFrictionFactors(frictionFactors);
    }
  }

  NoteLost(landscape);
  if (!landscape.IsLoaded()) {
    m_seasonal = 1;
    fString summer(m_name), winter(m_name);
    summer += "_summer";
    winter += "_winter";
    MakeLandscape(0, summer);
    MakeLandscape(1, winter);
  } else {
    MakeLandscape(0, m_name);
  }

  if (highEnd && irradianceVolume) {
    m_irradianceHandle = fResHandle(Qualified(fString(irradianceVolume), kResTypeIrradianceVolume), m_container);
    m_irradiance = static_cast<const IrradianceVolume*>(m_irradianceHandle.Data());
  }

  m_effects = m_layer ? m_layer->GlobalsEffect() : nullptr;
  m_gameTimeParameter = m_effects ? EffectFindParameter(m_effects, nullptr, "gGameTime", true) : nullptr;
  if (LevelList* list = LevelList::Get()) list->Add(this);
}

void Level::NoteLost(const fResHandle& landscape) {
  if (landscape.Record() != &fResNullResource && !landscape.IsLoaded()) m_landscapeLost = 1;
}

void Level::MakeLandscape(uint32_t part, const fString& name) {
  fResHandle handle(Qualified(name, kResTypeLandscape), m_container);
  NoteLost(handle);
  fLandscape* data = static_cast<fLandscape*>(handle.Data());
  if (!data) return;
  RenderBindingBlock* block = MakeMaterialBindings(data);
  // Pieces of which none draws would leave the level over a void: the level
  // is damaged, as when its landscape is given up. The 2D levels'
  // landscapes have none.
  if (data->pieceCount && !KeepsGround(data, block, name)) {
    if (block) block->Release();
    m_landscapeLost = 1;
    return;
  }
  fLandscapeInstance* instance = new (std::nothrow) fLandscapeInstance(this, data);
  if (!instance) {
    if (block) block->Release();
    return;
  }
  if (block) {
    instance->SetBindingBlock(block);
    block->Release();  // the instance holds it now
  }
  if (LightManager* lights = LightManager::Get()) lights->BindLandscapeTextures(instance);
  // A half turn about the vertical axis, at the origin.
  const float c = std::cos(3.14159265358979f), s = std::sin(3.14159265358979f);
  const float rotation[3][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}};
  std::memcpy(instance->rotation, rotation, sizeof(rotation));
  std::memset(instance->position, 0, sizeof(instance->position));
  m_landscapes[part] = instance;
  m_landscapeHandles[part] = handle;
  const int32_t node = fLandscape::FindNodeByName(data, "Main");
  const int32_t group = fLandscape::FindGroupByName(data, "Main");
  LightManager* lights = LightManager::Get();
  if (node >= 0 && group >= 0)
    m_queries[part] = new (std::nothrow)
        fFragmentOcclusionQuery(instance, lights ? lights->Device() : nullptr, uint32_t(node), uint32_t(group));
}

bool Level::KeepsGround(const fLandscape* landscape, RenderBindingBlock* block, const fString& name) const {
  fString lost;
  uint32_t kept = 0;
  for (uint32_t p = 0; p < landscape->pieceCount; ++p) {
    fString why;
    if (!fLandscape::PieceDraws(landscape, landscape->pieces.Get()[p])) {
      why = "no triangle to draw";
    } else if (m_layer) {
      // The stage draws a piece with the material of its binding entry, in
      // the passes where that material has a bucket; the main passes are the
      // ones seen.
      auto* material = block && p < (block->Header() >> 16 & 0x3FFF)
                           ? static_cast<fFragmentMaterialInstance*>(block->Entries()[p])
                           : nullptr;
      const fFragmentPassBinding* main = material ? material->Binding(kFragmentPassMain) : nullptr;
      const fFragmentPassBinding* precise = material ? material->Binding(kFragmentPassMainHighPrecision) : nullptr;
      if (!(main && main->Bucket()) && !(precise && precise->Bucket())) {
        const char* named = fLandscape::MaterialName(landscape, p);
        why = named ? TempFormat("its material \"%s\" draws nothing", named) : "the default material draws nothing";
      }
    }
    if (why.IsEmpty()) {
      ++kept;
      continue;
    }
    if (!lost.IsEmpty()) lost += ", ";
    lost += TempFormat("%u (", p);
    lost += why;
    lost += ')';
  }
  if (!lost.IsEmpty())
    fMESSAGE("Level", "Level %s: landscape %s: pieces %s draw nothing; %s", m_name.CStr(), name.CStr(), lost.CStr(),
             kept ? "the rest is drawn" : "the level has no ground");
  return kept != 0;
}

RenderBindingBlock* Level::MakeMaterialBindings(const fLandscape* landscape) const {
  const uint32_t count = fLandscape::BindingEntryCount(landscape);
  if (!m_layer || count == 0) return nullptr;
  RenderBindingBlock* block = RenderBindingBlock::Create(count);
  if (!block) return nullptr;
  // A piece without a name of its own still draws, with the default material.
  fFragmentMaterialInstance* fallback = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    fFragmentMaterialInstance* material = nullptr;
    if (const char* name = fLandscape::MaterialName(landscape, i)) {
      material = m_layer->GetMaterialInstanceByName(name, m_container, nullptr, nullptr, nullptr, nullptr,
                                                    m_materialRenames, false);
    } else {
      if (!fallback) fallback = m_layer->GetMaterialInstance(fResHandle(), nullptr, nullptr, false, 0);
      if (fallback) fallback->AddRef();
      material = fallback;
    }
    if (!material) continue;
    block->Set(i, material);
    material->Release();
  }
  if (fallback) fallback->Release();
  return block;
}

Level::~Level() {
  if (LevelList* list = LevelList::Get()) list->Remove(this);
  for (uint32_t part = 0; part < (m_seasonal ? 2u : 1u); ++part) {
    delete m_queries[part];
    m_queries[part] = nullptr;
    delete m_landscapes[part];
    m_landscapes[part] = nullptr;
    m_landscapeHandles[part] = fResHandle();
  }
  if (!m_sharesPhysics) delete m_physics;
  m_physics = nullptr;
  delete m_backdrop;
  m_backdrop = nullptr;
  m_irradiance = nullptr;
  m_irradianceHandle = fResHandle();
  m_geometry = nullptr;
  m_collision = fResHandle();
  if (OverlayManager* overlays = OverlayManager::Get()) {
    // What scripts placed while the level stood goes before the data it
    // draws, as the game's own unload takes it down.
    for (int32_t slot : {kExtraSlot, kLevelSlot}) {
      if (slot == kExtraSlot && !m_extraOverlay) continue;
      LetGoOfOverlayData(overlays->Overlay(slot));
      LetGoOfOverlayData(overlays->LanguageOverlay(slot));
    }
    if (m_extraOverlay) overlays->UnloadOverlaySlot(kExtraSlot, 0, 1);
    overlays->UnloadOverlaySlot(kLevelSlot, 0, 1);
  }
  if (GameLuaEnvironment* lua = GameLuaEnvironment::Get()) lua->FullCollect();
}

PhysicsWorld* Level::ReleaseOwnWorld() {
  if (m_sharesPhysics) return nullptr;
  m_sharesPhysics = 1;
  return m_physics;
}

void Level::SetWinter(bool on) {
  m_winter = on ? 1 : 0;
  if (m_seasonal) m_season = on ? 1 : 0;
  if (m_physics && m_geometry) m_physics->LoadStaticGeometry(m_geometry, MapHitCategory);
}

void Level::ReplaceModel(const char* name, uint32_t) {
  delete m_backdrop;
  m_backdrop = new (std::nothrow) LevelBackdropModel(name, m_container);
}

void Level::Advance(float dt) {
  if (m_physics) {
    m_physics->EnableDebugDraw(false);
    m_physics->Advance(dt);
  }
  if (m_backdrop) {
    if (Camera* camera = GetPlayerCamera(0)) m_backdrop->Place(camera->position, camera->forward);
  }
  m_gameTime += dt;
  m_advanced = 1;
  if (m_effects && m_gameTimeParameter) {
    const float value[4] = {m_gameTime, 0.0f, 0.0f, 0.0f};
    EffectSetParameterValue(m_effects, m_gameTimeParameter, value);
  }
}

void Level::RenderView(fFragmentView* view, bool isMainView) {
  if (m_backdrop) m_backdrop->AddToDrawList(view);
  fLandscapeInstance* instance = m_landscapes[m_season & 1];
  fFragmentOcclusionQuery* query = m_queries[m_season & 1];
  if (!instance) return;
  if (query) {
    if (isMainView) instance->SubmitToView(view, query, 0);
    return;
  }
  instance->SubmitToView(view, nullptr, 0);
}

void Level::PrepareFrame(fFragmentRenderNode* mainNode) {
  fFragmentOcclusionQuery* query = m_queries[m_season & 1];
  fFragmentView* view = mainNode ? mainNode->View() : nullptr;
  if (query && view) query->Prepare(view, view->camera);
}

bool Level::DrawsGround(uint32_t part) const {
  const fLandscapeInstance* instance = m_landscapes[part & 1];
  return instance && instance->Landscape() && instance->Landscape()->pieceCount > 0;
}

bool Level::HasGround() const {
  return !m_landscapeLost && (DrawsGround(0) || DrawsGround(1) || m_groundPolygons > 0);
}

bool Level::WantsSunShadows() const { return DrawsGround(m_season); }

void Level::EndFrame() {
  if (fFragmentOcclusionQuery* query = m_queries[m_season & 1]) query->Resolve();
}

// ---- level list ----------------------------------------------------------------

LevelList::LevelList() { g_levelList = this; }

LevelList::~LevelList() {
  if (g_levelList == this) g_levelList = nullptr;
}

LevelList* LevelList::Get() { return g_levelList; }

void LevelList::Add(Level* level) { m_levels.PushBack(level); }

void LevelList::Remove(Level* level) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_levels.Count(); ++i)
    if (m_levels[i] != level) m_levels[kept++] = m_levels[i];
  m_levels.SetCount(kept);
}

void LevelList::PrepareFrame(fFragmentRenderNode* mainNode) {
  bool shadows = false;
  for (Level* level : m_levels) {
    level->PrepareFrame(mainNode);
    shadows = shadows || level->WantsSunShadows();
  }
  LightManager* lights = LightManager::Get();
  if (!lights || !mainNode || shadows == lights->HasShadowNode(mainNode)) return;
  if (shadows) {
    lights->SetShadowLayout(kSunShadowLayout);
    lights->AddShadowNode(mainNode);
  } else {
    lights->RemoveShadowNode(mainNode);
  }
}

void LevelList::EndFrame() {
  for (Level* level : m_levels) level->EndFrame();
}

void LevelList::RenderView(fFragmentView* view, bool isMainView) {
  GameStep("LevelList::RenderView");
  for (Level* level : m_levels) level->RenderView(view, isMainView);
}

// ---- the current level ----------------------------------------------------------

namespace {
Level* g_currentLevel = nullptr;
}

Level* GetCurrentLevel() { return g_currentLevel; }
void SetCurrentLevel(Level* level) { g_currentLevel = level; }

bool LevelRayQuery(const Vec4& from, const Vec4& to, uint32_t include, LevelRayHit* hit) {
  constexpr uint32_t kExcluded = 8;  // category bit 3
  constexpr float kMaxFraction = 1.0001f;
  Level* level = GetCurrentLevel();
  if (!level || !hit) return false;
  const Vec4 along{to.x - from.x, to.y - from.y, to.z - from.z, 0.0f};
  float fraction = 0.0f;
  Vec4 normal{};
  if (!PhysicsRayCast(level->World(), from, along, include, &fraction, &normal, nullptr, nullptr, 0.0f, kExcluded) ||
      !(fraction <= kMaxFraction))
    return false;
  hit->point = {from.x + fraction * along.x, from.y + fraction * along.y, from.z + fraction * along.z, 1.0f};
  hit->normal = normal;
  hit->fraction = fraction;
  return true;
}
