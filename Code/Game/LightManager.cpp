// The light manager (see LightManager.h). Records are allocated once and
// reused, so the table holds pointers and a free record keeps its memory.
#include "Code/Game/LightManager.h"

#include <cstring>
#include <new>

#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fRegistry.h"
#include "res/frLandscape/fLandscape.h"
#include "res/frmodel/frModelInstance.h"

namespace {

LightManager* g_lightManager = nullptr;

constexpr int32_t kEnterIntensity = 8;
constexpr int32_t kFireEnterIntensity = 208;
constexpr int32_t kFlickerFrom = 208;  // intensities above 207 flicker
constexpr int32_t kFadeOut = 4;
constexpr int32_t kLeaveBelow = 5;
constexpr uint32_t kMaxIndex = 0x7FFF;

// The four light sets the point lights and sun lights go into.
constexpr LightManager::Client kLitClients[4] = {LightManager::kA0, LightManager::kB0, LightManager::kA1,
                                                 LightManager::kB1};

void AddPoint(fFragmentLightSet& set, fFragmentPointLight* light) {
  if (set.pointCount < fFragmentLightSet::kMaxLights) set.points[set.pointCount++] = light;
}

void AddDirectional(fFragmentLightSet& set, fFragmentDirectionalLight* light) {
  if (set.directionalCount < fFragmentLightSet::kMaxLights) set.directional[set.directionalCount++] = light;
}

}  // namespace

LightManager* LightManager::Get() { return g_lightManager; }

LightManager::LightManager(fFragmentRenderLayer* layer, frModelRenderer* modelStage,
                           fFragmentSceneStage* sceneStage2, fFragmentLandscapeStage* landscapeStage,
                           fFragmentSceneStage* sceneStage1, f3dDevice* device, uint16_t flags)
    : m_layer(layer),
      m_modelStage(modelStage),
      m_sceneStage2(sceneStage2),
      m_landscapeStage(landscapeStage),
      m_sceneStage1(sceneStage1),
      m_device(device),
      m_flags(flags) {
  // C: the kit's shadow pass, which the sun's shadow maps draw; a model
  // draws in a pass only through a client of it.
  static constexpr uint32_t kPasses[kClientCount] = {1, 1, 0, 0, 2, 5, 3};
  for (uint32_t c = kA0; c <= kD; ++c) m_clients[c] = new (std::nothrow) fFragmentLightSetClient(layer, kPasses[c]);
  if (flags & kShadows) {
    m_clients[kS] = new (std::nothrow) fFragmentLightSetClient(layer, kPasses[kS]);
    m_clients[kC] = new (std::nothrow) fFragmentLightSetClient(layer, kPasses[kC]);
  }
  // Row 0 lights the A0 and B0 sets, row 1 the A1 and B1 sets.
  for (Client c : {kA0, kB0})
    if (m_clients[c]) m_clients[c]->set.ambient = &m_ambient[0];
  for (Client c : {kA1, kB1})
    if (m_clients[c]) m_clients[c]->set.ambient = &m_ambient[1];
  if (layer) {
    layer->SetColourParameter(0.0f, 0.0f, 0.0f, 0.0f);
    f3dxEffect* globals = layer->GlobalsEffect();
    m_shParameter = globals ? EffectFindParameter(globals, nullptr, "gSHLighting_AmbientScale", true) : nullptr;
    const uint8_t* data = m_shParameter ? EffectParameterData(globals, m_shParameter) : nullptr;
    if (data) std::memcpy(&m_shDefault, data, 4);
  }
  m_shValue = m_shDefault;
  g_lightManager = this;
}

LightManager::~LightManager() {
  Clear();
  for (fFragmentLightSetClient*& c : m_clients) {
    if (c) c->Release();
    c = nullptr;
  }
  for (LightRecord* r : m_records) delete r;
  m_records.Clear();
  if (g_lightManager == this) g_lightManager = nullptr;
}

LightRecord* LightManager::Valid(int32_t handle) const {
  if (!(m_flags & kPointLights) || handle <= 0) return nullptr;
  const uint32_t index = (uint32_t(handle) >> 16) & kMaxIndex;
  if (index >= m_records.Count()) return nullptr;
  LightRecord* r = m_records[index];
  return r->handle == handle ? r : nullptr;
}

const LightRecord* LightManager::Record(int32_t handle) const { return Valid(handle); }

int32_t LightManager::AddLight(const char* name, bool isFire) {
  if (!(m_flags & kPointLights)) return 0;
  uint32_t index = 0;
  while (index < m_records.Count() && (m_records[index]->light || m_records[index]->handle != -1)) ++index;
  if (index > kMaxIndex) return 0;
  fFragmentPointLight* light = new (std::nothrow) fFragmentPointLight;
  if (!light) return 0;
  if (index == m_records.Count()) {
    LightRecord* fresh = new (std::nothrow) LightRecord;
    if (!fresh || !m_records.PushBack(fresh)) {
      delete fresh;
      delete light;
      return 0;
    }
  }
  LightRecord* r = m_records[index];
  // A handle of 0 means "no fire light", so the serial never takes 0.
  r->handle = int32_t(index << 16 | m_serial);
  if (++m_serial == 0) m_serial = 1;
  r->name = fString(name ? name : "");
  r->light = light;
  r->active = 0;
  r->on = 0;
  r->intensity = 0;
  r->kind = isFire ? kFireKind : 0;
  return r->handle;
}

fFragmentPointLight* LightManager::FindLight(int32_t handle) {
  LightRecord* r = Valid(handle);
  return r ? r->light : nullptr;
}

bool LightManager::UpdateLight(int32_t handle, bool on, int32_t) {
  LightRecord* r = Valid(handle);
  return r ? SetLightOn(r, on) : false;
}

void LightManager::SetLightParam(int32_t handle, int32_t kind) {
  if (LightRecord* r = Valid(handle)) r->kind = kind;
}

void LightManager::FreeRecord(LightRecord* r) {
  SetLightOn(r, false);
  if (r->active) Deactivate(r);
  delete r->light;
  r->light = nullptr;
  r->handle = -1;
  r->active = 0;
  r->on = 0;
  r->name = fString();
}

void LightManager::RemoveLight(int32_t handle) {
  LightRecord* r = Valid(handle);
  if (!r) return;
  if (handle == m_fireLight) m_fireLight = 0;
  FreeRecord(r);
}

bool LightManager::SetLightOn(LightRecord* r, bool on) {
  if (on) {
    if (!r->on) {
      ++m_onCount;
      r->on = 1;
    }
    if (!r->active) {
      const uint32_t limit = r->kind < kFireKind ? 3 : 4;
      if (m_activeCount > limit && r->kind > 1) {
        for (LightRecord* other : m_records)
          if (other->active && other->on && other->kind < 2) SetLightOn(other, false);
      }
      if (m_activeCount < limit) Activate(r);
    }
  } else if (r->on) {
    --m_onCount;
    r->on = 0;
  }
  return r->active != 0;
}

void LightManager::Activate(LightRecord* r) {
  for (Client c : kLitClients)
    if (m_clients[c]) AddPoint(m_clients[c]->set, r->light);
  ++m_activeCount;
  r->active = 1;
  r->light->colour = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  r->intensity = r->kind < kFireKind ? kEnterIntensity : kFireEnterIntensity;
}

void LightManager::Deactivate(LightRecord* r) {
  for (Client c : kLitClients)
    if (m_clients[c]) m_clients[c]->set.RemovePointLight(r->light);
  --m_activeCount;
  r->active = 0;
}

void LightManager::UpdateFireLight(const Vec4& position, bool on) {
  LightRecord* fire = Valid(m_fireLight);
  if (!on) {
    if (fire) SetLightOn(fire, false);
    return;
  }
  if (!fire) {
    m_fireLight = AddLight("Fire", true);
    fire = Valid(m_fireLight);
    if (!fire) return;
    fire->light->colour = Vec4{1.0f, 0.75f, 0.0f, 1.0f};
    fire->light->range = 6.0f;
    fire->light->fullRadius = 3.0f;
  }
  fire->light->position = position;
  SetLightOn(fire, true);
}

void LightManager::DeactivateFireLight() {
  LightRecord* fire = Valid(m_fireLight);
  if (!fire) return;
  SetLightOn(fire, false);
  fire->intensity = 0;
}

void LightManager::SetSHLightingData(float value) {
  if (value < 0.0f) value = m_shDefault;
  if (value == m_shValue) return;
  m_shValue = value;
  m_shDirty |= 1;
}

void LightManager::FlushSHLighting() {
  if (!(m_shDirty & 1)) return;
  f3dxEffect* globals = m_layer ? m_layer->GlobalsEffect() : nullptr;
  if (globals && m_shParameter) {
    const float value[4] = {m_shValue, 0.0f, 0.0f, 0.0f};
    EffectSetParameterValue(globals, m_shParameter, value);
  }
  m_shDirty &= ~1u;
}

void LightManager::Advance(float dt, float, int32_t) {
  m_time += dt;
  if (m_flags & kPointLights) UpdatePointLights();
}

void LightManager::UpdatePointLights() {
  if (!Valid(m_fireLight)) UpdateFireLight(Vec4{0.0f, 0.0f, 0.0f, 0.0f}, true);
  const LightRecord* fire = Valid(m_fireLight);
  const uint32_t limit = fire && fire->on ? 4 : 3;
  for (LightRecord* r : m_records) {
    if (!r->light) continue;
    if (r->active && r->on) {
      if (r->intensity >= kFlickerFrom)
        r->intensity ^= 1 << RandomIntRange(1, 5);
      else
        r->intensity += kEnterIntensity;
    } else if (r->active) {
      if (r->intensity >= kLeaveBelow)
        r->intensity -= kFadeOut;
      else if (r->kind < kFireKind)
        Deactivate(r);
      else
        r->intensity = 0;
    }
    if (r->active) {
      const float x = float(r->intensity) / 255.0f * 0.75f;
      r->light->colour = Vec4{x, 0.75f * x, 0.25f * x, 0.0f};
    } else if (r->on && r->kind > 1 && m_activeCount < limit) {
      Activate(r);
    }
  }
}

void LightManager::SetAmbient(const float colour[4], uint32_t row) {
  std::memcpy(&m_ambient[row & 1], colour, sizeof(Vec4));
}

void LightManager::AddDirectionalLight(const char* name, fFragmentDirectionalLight* light, uint32_t row) {
  if (!light) return;
  SunRecord sun{new (std::nothrow) fString(name ? name : ""), light};
  if (!m_suns.PushBack(sun)) {
    delete sun.name;
    delete light;
    return;
  }
  const Client pair[2] = {row == 0 ? kA0 : kA1, row == 0 ? kB0 : kB1};
  for (Client c : pair)
    if (m_clients[c]) AddDirectional(m_clients[c]->set, light);
  if (light->castsShadow)
    for (fFragmentRenderNode* node : m_shadowNodes) node->AddDirectionalShadowWithLayout(light, m_shadowLayout, 0);
}

bool LightManager::HasShadowNode(const fFragmentRenderNode* node) const {
  for (const fFragmentRenderNode* n : m_shadowNodes)
    if (n == node) return true;
  return false;
}

void LightManager::AddShadowNode(fFragmentRenderNode* node) {
  if (!node || HasShadowNode(node) || !m_shadowNodes.PushBack(node)) return;
  for (const SunRecord& s : m_suns)
    if (s.light->castsShadow) node->AddDirectionalShadowWithLayout(s.light, m_shadowLayout, 0);
}

void LightManager::RemoveShadowNode(fFragmentRenderNode* node) {
  for (uint32_t i = 0; i < m_shadowNodes.Count(); ++i) {
    if (m_shadowNodes[i] != node) continue;
    for (const SunRecord& s : m_suns)
      if (s.light->castsShadow) node->RemoveDirectionalShadow(s.light);
    m_shadowNodes[i] = m_shadowNodes[m_shadowNodes.Count() - 1];
    m_shadowNodes.SetCount(m_shadowNodes.Count() - 1);
    return;
  }
}

const fFragmentDirectionalLight* LightManager::ShadowSun() const {
  for (const SunRecord& s : m_suns)
    if (s.light->castsShadow) return s.light;
  return nullptr;
}

void LightManager::BindLightingTextures(frModelInstance* instance) {
  if (!instance) return;
  for (Client c : {kA0, kB0, kD, kS, kC})
    if (m_clients[c] && m_clients[c]->Pass()) instance->SetTextureOverride(m_clients[c]->Pass()->Index(), m_clients[c]);
}

void LightManager::BindLandscapeTextures(fLandscapeInstance* instance) {
  if (!instance) return;
  for (Client c : {kA1, kB1, kD})
    if (m_clients[c] && m_clients[c]->Pass()) instance->SetPassClient(m_layer, m_clients[c]->Pass()->Index(), m_clients[c]);
}

void LightManager::Clear() {
  for (SimpleArray<SunRecord>* list : {&m_suns, &m_spots}) {
    for (SunRecord& s : *list) {
      for (Client c : kLitClients)
        if (m_clients[c]) m_clients[c]->set.RemoveDirectionalLight(s.light);
      for (fFragmentRenderNode* node : m_shadowNodes) node->RemoveDirectionalShadow(s.light);
      delete s.light;
      delete s.name;
    }
    list->Clear();
  }
  for (LightRecord* r : m_records) {
    if (r->light) FreeRecord(r);
    delete r;
  }
  m_records.Clear();
  m_fireLight = 0;
}

void CreateSunLights(LightManager* manager) {
  if (!manager) return;
  float ambient[4];
  f3dColour::ToFloatRGBA(f3dColour{0xFF565656u}, ambient);
  manager->SetAmbient(ambient, 0);
  AddSunLight(manager, "Sun", Vec4{-0.10294837f, -0.88310385f, 0.45774361f, 0.0f}, 0xA8998E6Bu, true, 0);
  f3dColour::ToFloatRGBA(f3dColour{0xFF666666u}, ambient);
  manager->SetAmbient(ambient, 1);
  AddSunLight(manager, "Sun01", Vec4{0.39506704f, -0.87228727f, -0.28816131f, 0.0f}, 0xA8191711u, false, 1);
  AddSunLight(manager, "Sun02", Vec4{-0.102948f, -0.67467582f, 0.73089951f, 0.0f}, 0xA8191711u, false, 1);
}

void AddSunLight(LightManager* manager, const char* name, const Vec4& direction, uint32_t colour, bool castsShadows,
                 uint32_t row) {
  fFragmentDirectionalLight* light = new (std::nothrow) fFragmentDirectionalLight;
  if (!light) return;
  light->direction = direction;
  f3dColour::ToFloatRGBA(f3dColour{colour}, &light->colour.x);
  light->castsShadow = castsShadows ? 1 : 0;
  // The light's three shadow values: how far its shadow camera pulls back,
  // and the depth and slope biases of every cascade.
  for (uint32_t c = 0; c < fFragmentDirectionalLight::kCascades; ++c) {
    light->pullBack[c] = 45.0f;
    light->depthBias[c] = 0.001f;
    light->slopeBias[c] = 0.0075f;
  }
  manager->AddDirectionalLight(name, light, row);
}

void BindMaterialTextures3(fFragmentRenderable* renderable) {
  const LightManager* lights = LightManager::Get();
  if (!renderable || !lights) return;
  for (LightManager::Client c : {LightManager::kA0, LightManager::kB0, LightManager::kD}) {
    fFragmentLightSetClient* client = lights->PassClient(c);
    if (client && client->Pass()) renderable->SetPassClient(client->Pass()->Index(), client);
  }
}
