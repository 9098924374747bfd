// The Lua sub-game's construction, phase order, hooks and settings. Objects
// of modules not built yet (level, cameras, GUI, screen) come back null from
// their getters and are skipped.
#include "Code/Game/LuaSubgame.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ScriptModule.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/lualib/SpriteLib.h"
#include "Code/lualib/VelmarshLib.h"
#include "core/device/f3dDevice.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResType.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fReport.h"
#include "res/frlua/frLua.h"

namespace {

LuaSubgame* g_current = nullptr;

void NeedsPorting(bool* once, int32_t line, const char* what) { ReportNeedsPorting(once, line, __FILE__, what); }

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The application directory followed by the resource folder.
fString ScriptBase() {
  AppIdentity* identity = AppIdentity::Get();
  fString base = identity ? identity->m_startupDirectory : fString();
  base += "..\\Resource\\";
  return base;
}

// Whether a LuaModule of the name is loaded in the overlay container.
bool ModuleLoaded(const fString& name) {
  OverlayManager* overlays = OverlayManager::Get();
  fResType* type = frLuaModuleType();
  if (!overlays || !overlays->GetContainer() || !type) return false;
  fString qualified = name;
  qualified += ':';
  qualified += type->Extension().CStr();
  fResHandle handle(qualified, overlays->GetContainer());
  uintptr_t data = handle.Record()->data;
  return data != 0 && (data & 3) == 0;
}

}  // namespace

LuaSubgame::LuaSubgame(SubGameDesc* description, WorldFactory makeWorld) : m_description(description) {
  g_current = this;
  m_assets = new (std::nothrow) ScriptAssetRegistry;
  m_timer.Clear();
  m_basis[0] = {1, 0, 0, 0};
  m_basis[1] = {0, 1, 0, 0};
  m_basis[2] = {0, 0, 1, 0};
  m_overrides = new Overrides;
  m_overrides->waterFog = {1, 231, 255, f3dColour::FromFloatRGBA(0.059f, 0.117f, 0.117f, 1.0f).argb};
  for (int32_t i = 0; i < kLights; ++i) {
    m_lighting.colours[0][i] = f3dColour::FromFloatRGBA(0.175f, 0.175f, 0.175f, 1.0f);
    m_lighting.colours[1][i] = f3dColour::FromFloatRGBA(0.42f, 0.395f, 0.38f, 1.0f);
    m_lighting.colours[2][i] = f3dColour::FromFloatRGBA(0.495f, 0.495f, 0.495f, 1.0f);
  }
  m_shadowColour = f3dColour::FromFloatRGBA(0.2f, 0.2f, 0.2f, 0.2f);
  m_exitMessage = "PM_ExitGame";
  if (GameManager* manager = GameManager::Get()) {
    manager->GetMusicPlayer().SetLevel(1.0f);
    manager->GetSoundPool().ApplyMinigameMusicLevel();
  }

  MessagePost::Create();
  m_timer.Start();

  if (m_description) {
    for (int32_t row = 0; row < 3; ++row) {
      const float* r = m_description->BasisRow(row);
      m_basis[row] = {r[0], r[1], r[2], 0.0f};
    }
    const float* p = m_description->StartPosition();
    m_origin = {p[0], p[1], p[2], 0.0f};
    for (PlayerView& view : m_views) {
      for (int32_t row = 0; row < 3; ++row) view.basis[row] = m_basis[row];
      view.position = {p[0], p[1], p[2], 0.0f};
    }
  }
  for (int32_t player = 0; player < kPlayers; ++player) {
    m_controllers[player] = nullptr;
    if (Camera* camera = GetPlayerCamera(player)) {
      camera->SetMode(1);
      camera->Update(0.0f);
    }
  }

  m_scriptList = BuildScriptSearchPath(m_description);

  SetSlotActive(0, true);
  SetSlotActive(1, true);
  for (int32_t slot = 2; slot <= 4; ++slot) SetSlotActive(slot, false);

  m_world = makeWorld ? makeWorld() : new (std::nothrow) GameWorld(f3dDevice::Current());
  if (m_world) m_world->CreateParticleSystem();

  MakeModule(0);
  MakeModule(1);
  MakeModule(5);

  if (GameManager* manager = GameManager::Get())
    for (int32_t player = 0; player < kPlayers; ++player)
      m_controllers[player] = manager->GetControllers().GetPlayerController(player);

  for (int32_t slot = 5; slot <= 8; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->GameStartup();
    m_currentSlot = slot;
    m_slots[slot]->MachineLocalStartup();
  }
  if (m_slots[0]) {
    m_currentSlot = 0;
    m_slots[0]->GameStartup();
    m_currentSlot = 0;
    m_slots[0]->ServerStartup();
  }
  for (int32_t slot = 1; slot <= 4; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->GameStartup();
    m_currentSlot = slot;
    m_slots[slot]->PlayerStartup(slot);
  }
}

LuaSubgame::~LuaSubgame() {
  DestroySharedLevelState();
  if (m_world) {
    m_currentSlot = 5;
    m_world->Shutdown();
    delete m_world;
    m_world = nullptr;
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    delete m_slots[slot];
    m_slots[slot] = nullptr;
  }
  MessagePost::Destroy();
  for (int32_t player = 1; player <= 4; ++player) {
    SetGlobalSpriteColourForPlayer(player, 1.0f, 1.0f, 1.0f, 1.0f);
    if (Camera2D* camera = GetPlayerCamera2D(player - 1)) camera->Reset(0.0f, 0.5f, 1.0f, 0.0f);
  }
  if (GameManager* manager = GameManager::Get()) {
    manager->GetSoundPool().SetListenerCount(1);
    manager->GetSoundPool().RemoveMinigameMusicLevel();
  }
  delete m_overrides;
  m_overrides = nullptr;
  delete m_assets;
  m_assets = nullptr;
  if (g_current == this) g_current = nullptr;
}

LuaSubgame* LuaSubgame::Current() { return g_current; }

ScriptModule* LuaSubgame::GetCurrentScriptModule() {
  return g_current ? g_current->Module(g_current->m_currentSlot) : nullptr;
}

void LuaSubgame::ReleaseObjectByHandle(uint32_t handle) {
  ScriptModule* module = Module(m_currentSlot);
  GameWorld* world = module ? module->World() : nullptr;
  if (!world) return;
  ObjectManager* objects = world->Objects();
  if (!objects) return;
  // A handle that names nothing finds null, which the release ignores.
  objects->ReleaseObject(objects->FindObject(handle));
}

void LuaSubgame::MakeModule(int32_t slot) {
  if (MessagePost* post = MessagePost::Get()) post->MarkSlotActive(slot);
  m_currentSlot = slot;
  m_slots[slot] = new ScriptModule(m_scriptList.CStr(), m_world);
}

fString LuaSubgame::BuildScriptSearchPath(const SubGameDesc* description) {
  fString base = ScriptBase();
  const SubGameDescRecord* record = description ? description->Record() : nullptr;
  fString entries = record && record->firstScript ? record->firstScript : "";
  entries += ";";
  entries += record && record->secondScript ? record->secondScript : "";

  fString list;
  const char* rest = entries.CStr();
  for (bool first = true;; first = false) {
    const char* start = rest;
    while (*rest && !IsBlankOrTab(*rest) && *rest != ';') ++rest;
    fString word(start, uint32_t(rest - start));
    while (*rest && (IsBlankOrTab(*rest) || *rest == ';')) ++rest;
    if (word.IsEmpty()) break;
    if (!first) list += ";";
    if (word[0] == '#') {
      const char* path = word.CStr() + 1;
      const char* slash = std::strrchr(path, '/');
      fString name(slash ? slash + 1 : path);
      if (ModuleLoaded(name)) {
        list += "@";
        list += name;
      } else {
        list += base;
        list += path;
      }
    } else {
      list += base;
      list += word;
      list += ".lua";
    }
  }
  return list;
}

void LuaSubgame::SetPaused(bool paused) { m_timer.PauseResume(paused); }

int32_t LuaSubgame::FirstActivePlayerSlot() const {
  int32_t state;
  SubGame::FirstActivePlayer(&state);
  return SubGame::NextActivePlayer(&state);
}

int32_t LuaSubgame::GetPlayerIndexForSlot(int32_t slot) {
  if (slot != 0) return slot - 1;
  return FirstActivePlayerSlot() - 1;
}

int32_t LuaSubgame::GetSlotOfActivePlayer(int32_t activePlayer) {
  int32_t state;
  int32_t slot = SubGame::FirstActivePlayer(&state);
  if (slot == 0) slot = SubGame::NextActivePlayer(&state);
  for (int32_t i = 0; i < activePlayer && slot <= 4; ++i) slot = SubGame::NextActivePlayer(&state);
  return slot;
}

int32_t LuaSubgame::GetActivePlayerOrdinal(int32_t slot) {
  int32_t count = 0;
  for (int32_t s = 1; s < slot && s <= 4; ++s)
    if (m_activeMask & (1u << s)) ++count;
  return count;
}

void LuaSubgame::SetWorldFrame(const Vec4& origin, const Vec4 rows[3]) {
  m_origin = origin;
  for (int32_t row = 0; row < 3; ++row) m_basis[row] = rows[row];
}

Vec4 LuaSubgame::WorldDirection(const Vec4& v) const {
  const Vec4 &R = m_basis[0], &U = m_basis[1], &F = m_basis[2];
  return {v.x * R.x + v.y * U.x + v.z * F.x, v.x * R.y + v.y * U.y + v.z * F.y, v.x * R.z + v.y * U.z + v.z * F.z,
          0.0f};
}

Vec4 LuaSubgame::WorldPoint(const Vec4& v) const {
  const Vec4 d = WorldDirection(v);
  return {m_origin.x + d.x, m_origin.y + d.y, m_origin.z + d.z, 0.0f};
}

int32_t LuaSubgame::GetCurrentPlayerIndex() {
  int32_t slot = m_currentSlot > 4 ? FirstActivePlayerSlot() : m_currentSlot;
  return GetPlayerIndexForSlot(slot);
}

void LuaSubgame::Init() {
  m_timer.Update();
  for (int32_t slot = 8; slot >= 5; --slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->MachineLocalInit();
    m_currentSlot = slot;
    m_slots[slot]->GameInit();
  }
  if (m_slots[0]) {
    m_currentSlot = 0;
    m_slots[0]->ServerInit();
    m_currentSlot = 0;
    m_slots[0]->GameInit();
  }
  for (int32_t slot = 4; slot >= 1; --slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->PlayerInit(slot);
    m_currentSlot = slot;
    m_slots[slot]->GameInit();
  }
}

void LuaSubgame::DeleteMarkedModules() {
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    if (!m_slots[slot]->IsMarkedForDeletion()) continue;
    delete m_slots[slot];
    m_slots[slot] = nullptr;
    m_playerCount = 1;
    SetSlotActive(slot < 5 ? slot : 5, false);
    if (MessagePost* post = MessagePost::Get()) post->MarkSlotInactive(slot);
  }
}

int32_t LuaSubgame::HighestOccupiedSlot() const {
  for (int32_t slot = kSlots - 1; slot >= 0; --slot)
    if (m_slots[slot]) return slot;
  return m_currentSlot;
}

void LuaSubgame::Advance(float dt) {
  float scriptDt = dt * m_scriptTimeFactor;
  float worldDt = dt * m_worldTimeFactor;
  m_timer.Update();
  if (Level* level = GetCurrentLevel()) level->Advance(worldDt);

  DeleteMarkedModules();

  float worldStep = m_description && !m_description->AdvancesWorld() ? 0.0f : worldDt;
  if (m_world) {
    // Volume bodies have no per-frame work.
    ObjectManager* objects = m_world->Objects();
    SceneryManager* scenery = m_world->Scenery();
    if (objects) objects->Advance(worldStep, dt);
    if (scenery) scenery->Advance(worldStep);
    if (WaterManager* water = m_world->Water()) water->Advance(worldStep);
    if (objects) objects->AnimateModels();
    if (scenery) scenery->AnimateModels();
  }

  for (int32_t slot = 1; slot <= 4; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->PlayerAdvance(scriptDt, slot);
  }
  if (m_slots[0]) {
    m_currentSlot = 0;
    m_slots[0]->ServerAdvance(scriptDt);
  }
  m_currentSlot = HighestOccupiedSlot();
  for (int32_t slot = 5; slot <= 8; ++slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    m_slots[slot]->MachineLocalAdvance(scriptDt);
  }

  if (m_world) {
    // The particles' step is the world dt even while the world flag holds the world still.
    if (LuaParticleManager* particles = m_world->Particles()) particles->Advance(2.0f * worldDt);
    MessagePost::RefreshChannels(m_world->Channels());
  }
  m_currentSlot = HighestOccupiedSlot();
  m_axesA.Update(dt);
  m_axesB.Update(dt);
}

void LuaSubgame::PreRenderWorld(int32_t, SubGameView* view) {
  int32_t s = FirstActivePlayerSlot();
  m_currentSlot = SlotIndex(s);
  if (ScriptModule* module = m_slots[m_currentSlot]) module->PreRenderWorld();
  if (!view) return;
  if (m_shadowDirectionSet) {
    view->SetShadowDirection(m_shadowDirection);
  } else {
    static bool once = false;
    NeedsPorting(&once, __LINE__, "Needs Porting:LuaSubgame::PreRenderWorld without a shadow direction");
  }
  view->SetShadowColour(m_shadowColour.argb);
  view->SetShadowFadeScalar(m_shadowFadeScalar);
}

void LuaSubgame::RenderWorldPostEffect(int32_t, int32_t activePlayer) {
  int32_t s = GetSlotOfActivePlayer(activePlayer);
  if (ScriptModule* module = m_slots[SlotIndex(s)]) module->RenderWorldPostEffect(s);
}

void LuaSubgame::Render2D(int32_t, int32_t activePlayer) {
  int32_t saved = m_currentSlot;
  int32_t s = GetSlotOfActivePlayer(activePlayer);
  m_currentSlot = SlotIndex(s);

  Matrix44 matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Matrix44 identity = matrix;
  GameGUI* gui = GetGameGUI();
  if (Camera2D* camera = GetPlayerCamera2D(GetCurrentPlayerIndex())) {
    int32_t ordinal = GetActivePlayerOrdinal(m_currentSlot < 5 ? m_currentSlot : 5);
    matrix = camera->GetViewMatrix(m_splitScreenMode, m_playerCount, ordinal);
    if (gui) gui->SetViewMatrix2D(matrix);
  }
  if (gui) gui->DrawBegin();
  // The objects' sprites go into a pass of the sprite batcher, drawn by the
  // final node; the pass ends (and drains) before the GUI's draw ends.
  SpriteRenderer* sprites = GetSpriteRenderer();
  if (sprites) sprites->BeginPass(SpritePassMatrix(matrix));
  if (ScriptModule* module = m_slots[m_currentSlot])
    if (GameWorld* world = module->World())
      if (ObjectManager* objects = world->Objects()) objects->Render2D(matrix, activePlayer, sprites);
  if (sprites) sprites->EndPass();
  if (gui) {
    gui->DrawEnd();
    gui->SetViewMatrix2D(identity);
  }
  m_currentSlot = saved;
}

void LuaSubgame::RenderGui(int32_t, int32_t activePlayer) {
  int32_t s = GetSlotOfActivePlayer(activePlayer);
  m_currentSlot = SlotIndex(s);
  if (ScriptModule* module = m_slots[m_currentSlot]) module->RenderGui(s);
}

void LuaSubgame::RenderFullScreenGui(int32_t) {
  m_currentSlot = SlotIndex(FirstActivePlayerSlot());
  if (ScriptModule* module = m_slots[m_currentSlot]) module->RenderFullScreenGui();
}

void LuaSubgame::RenderOverlay() {
  if (Screen* screen = GetScreen()) screen->SetAreaMode(2);
  Render2D(0, 0);
  RenderFullScreenGui(0);
}

void LuaSubgame::HandleControlInput(int32_t player, GameController* controller) {
  constexpr int32_t kButtonUp = 0, kButtonDown = 1, kButtonLeft = 2, kButtonRight = 3, kButtonTriangle = 7;
  if (m_inputWait && player == 0 && !(controller && controller->IsButtonDown(kButtonTriangle))) m_inputWait = false;
  if (player < 0 || player >= kPlayers) return;
  int32_t slot = player + 1;
  int32_t index = SlotIndex(slot);
  m_controllers[player] = controller;
  if (controller) {
    m_axesA.SetInput(player, controller->LeftStickX(), controller->IsButtonDown(kButtonRight),
                     controller->IsButtonDown(kButtonLeft));
    m_axesB.SetInput(player, controller->LeftStickY(), controller->IsButtonDown(kButtonDown),
                     controller->IsButtonDown(kButtonUp));
  }
  if (ScriptModule* module = m_slots[index]) {
    m_currentSlot = index;
    module->HandleControlInput(slot);
  }
}

bool LuaSubgame::Shutdown() {
  bool result = true;
  for (int32_t slot = 4; slot >= 1; --slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    result = m_slots[slot]->PlayerShutdown(slot) && result;
    m_currentSlot = slot;
    result = m_slots[slot]->GameShutdown() && result;
  }
  if (m_slots[0]) {
    m_currentSlot = 0;
    result = m_slots[0]->ServerShutdown() && result;
    m_currentSlot = 0;
    result = m_slots[0]->GameShutdown() && result;
  }
  for (int32_t slot = 8; slot >= 5; --slot) {
    if (!m_slots[slot]) continue;
    m_currentSlot = slot;
    result = m_slots[slot]->MachineLocalShutdown() && result;
    m_currentSlot = slot;
    result = m_slots[slot]->GameShutdown() && result;
  }
  return result;
}

bool LuaSubgame::GetBloomOverride(BloomSettings* out) {
  if (!m_overrides->bloomOn) return false;
  *out = m_overrides->bloom;
  return true;
}

bool LuaSubgame::GetExtendedOverride(ExtendedSettings* out) {
  if (!m_overrides->extendedOn) return false;
  *out = m_overrides->extended;
  return true;
}

bool LuaSubgame::GetFogOverride(FogSettings* out) {
  if (!m_overrides->fogOn) return false;
  *out = m_overrides->fog;
  return true;
}

bool LuaSubgame::GetWaterFogOverride(WaterFogSettings* out) {
  if (!m_overrides->waterFogOn) return false;
  *out = m_overrides->waterFog;
  return true;
}

bool LuaSubgame::GetDOFOverride(DOFSettings* out) {
  if (!m_overrides->dofOn) return false;
  *out = m_overrides->dof;
  // The renderer takes a changed record once.
  m_overrides->dof.flag2 = 0;
  return true;
}

bool LuaSubgame::GetNameOverride(fString* out) {
  if (!m_overrides->nameOn) return false;
  *out = m_overrides->name;
  return true;
}

void LuaSubgame::SetBloomOverride(bool on, const BloomSettings& record) {
  m_overrides->bloomOn = on;
  m_overrides->bloom = record;
}

void LuaSubgame::SetFogOverride(bool on, const FogSettings& record) {
  m_overrides->fogOn = on;
  m_overrides->fog = record;
}

void LuaSubgame::SetWaterFogOverride(bool on, const WaterFogSettings& record) {
  m_overrides->waterFogOn = on;
  m_overrides->waterFog = record;
}

void LuaSubgame::SetDOFOverride(bool on, const DOFSettings& record) {
  m_overrides->dofOn = on;
  m_overrides->dof = record;
}

void LuaSubgame::SetNameOverride(bool on, const fString& name) {
  m_overrides->nameOn = on;
  m_overrides->name = name;
}

void LuaSubgame::SetExtendedOverride(bool on, const ExtendedSettings& record) {
  m_overrides->extendedOn = on;
  m_overrides->extended = record;
}

bool LuaSubgame::UsesFlag25() {
  const SubGameDescRecord* record = m_description ? m_description->Record() : nullptr;
  return record && (record->flags & SubGameDesc::kFlag25);
}

int32_t LuaSubgame::GetControllerType() {
  const SubGameDescRecord* record = m_description ? m_description->Record() : nullptr;
  return record ? record->controllerType : SubGame::GetControllerType();
}

void LuaSubgame::Send(uint8_t* message) { MessagePost::FreeBlock(message); }

void LuaSubgame::ReceiveScriptMessage(uint32_t, uint8_t, uint32_t, MessageHolder* holder) {
  MessagePost::ReleaseHolder(holder);
}

void LuaSubgame::SetProjectedShadowDir(bool set, const Vec4* direction) {
  static const Vec4 kDefault = {-1, -1, -1, 0};
  const Vec4& d = direction ? *direction : kDefault;
  m_shadowDirectionSet = set;
  float scale = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float in[4] = {d.x * scale, d.y * scale, d.z * scale, d.w * scale};
  const float fallback[4] = {0, 0, 1, 0};
  float out[4];
  for (int32_t i = 0; i < 4; ++i) out[i] = std::isnan(in[i]) ? fallback[i] : in[i];
  m_shadowDirection = {out[0], out[1], out[2], out[3]};
}

void LuaSubgame::SetTimeFactor(float world, float script) {
  m_worldTimeFactor = world;
  m_scriptTimeFactor = script == -1.0f ? world : script;
}
