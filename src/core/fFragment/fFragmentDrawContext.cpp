// The draw context (see the header). Every write goes through a handle
// resolved at construction; a null handle (a global the globals effect does
// not declare, reported once) makes the write a no-op, so an archive the
// project did not write can never be written through a null descriptor.
#include "core/fFragment/fFragmentDrawContext.h"

#include <cstring>
#include <string>

#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectArchive.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fRotation.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}

const char* const kSceneGlobalNames[kSceneGlobalCount] = {
    "gUseHardwareGammaWrites", "gEnableHardSkinning", "gCameraDistance", "gCameraPos", "gCameraRight", "gCameraUp",
    "gCameraForward", "gCameraClipData", "gWorldToClipMatrix", "gLightingToClipMatrix", "gViewMotionCorrectionLS",
    "gScreenSize", "gAmbientColour", "gHasDirectionalLights", "gNumDirectionalLights", "gDirectionalLightDir",
    "gDirectionalLightDiffuse", "gDirectionalLightSpecular", "gNumDirectionalShadows", "gDirectionalShadowUs",
    "gDirectionalShadowVs", "gDirectionalShadowDepths", "gDirectionalShadowEndDistances",
    "gDirectionalShadowFadeData", "gDirectionalShadowMapSizes", "gDirectionalShadowFrustumSelect",
    "gDirectionalShadowMapTexture", "gHasSpotLights", "gNumSpotLights", "gSpotLightPos", "gSpotLightDir",
    "gSpotLightDiffuse", "gSpotLightSpecular", "gSpotLightData", "gNumSpotShadows", "gSpotShadowTransform",
    "gSpotShadowViewport", "gSpotShadowData", "gSpotShadowMapTexture", "gGlobalShadowMapTexture",
    "gGlobalShadowTransform", "gGlobalShadowScaleOffset", "gGlobalShadowOpacity", "gShadowBoxTransform",
    "gShadowBoxData", "gShadowBoxMapSize", "gShadowBoxEnabled", "gShadowBoxMapTexture", "gGroundFogColour",
    "gGroundFogData0", "gFogEnabled", "gDistanceFogData0", "gDistanceFogColour", "gInstancingMode",
    "gDeferredShadowTexture", "gShadowTint", "gShadowBiasParams", "gEnvmapTexture", "gEnvmapParams", "gPixelScale"};

const char* const kDrawGlobalNames[kDrawGlobalCount] = {
    "gLidlLightPosTexture", "gLidlLightPosTextureXY", "gLidlLightPosTextureZW", "gLidlLightSpotTexture",
    "gLidlLightColourTexture", "gLidlLightIndexTexture", "gLidlTransform", "gLidlSetOffset", "gLidlIntensity",
    "gLidlMode", "gFurShellData", "gAmbientMapTexture", "gAmbientMapInteriorTexture",
    "gLightMappingAutoUVScaleOffset", "gLightMappingExteriorOcclusionColour", "gLightMappingExteriorAOParams",
    "gLightMappingInteriorOcclusionColour", "gLightMappingInteriorAOParams"};

// Globals whose absence is allowed: read once, guarded by a flag, or only
// looked up. A missing one is not reported.
bool SceneGlobalOptional(uint32_t g) {
  return g == kGUseHardwareGammaWrites || g == kGEnvmapParams || (g >= kGGlobalShadowMapTexture && g <= kGGlobalShadowOpacity) ||
         (g >= kGGroundFogColour && g <= kGDistanceFogColour);
}
bool DrawGlobalOptional(uint32_t g) { return g == kGLidlMode || g == kGFurShellData || g >= kGAmbientMapTexture; }

Matrix44 Transpose(const Matrix44& m) {
  Matrix44 t;
  const float* s = &m.row[0].x;
  float* d = &t.row[0].x;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) d[4 * r + c] = s[4 * c + r];
  return t;
}

// Row-vector product a x b.
Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  const float* x = &a.row[0].x;
  const float* y = &b.row[0].x;
  float* o = &out.row[0].x;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += x[4 * r + k] * y[4 * k + c];
      o[4 * r + c] = s;
    }
  return out;
}

void FillLevel(f3dTexture* texture, uint32_t face, uint8_t byte) {
  f3dSurface* level = texture->GetSurface(face, 0);
  if (!level) return;
  f3dLockResult lock = level->Lock(nullptr, 3);
  if (lock.data) {
    for (uint32_t y = 0; y < texture->Height(); ++y)
      std::memset(static_cast<uint8_t*>(lock.data) + y * lock.pitch, byte, 4 * texture->Width());
    level->Unlock();
  }
  level->Release();
}

class AddEffectVisitor final : public f3dxEffectArchiveVisitor {
 public:
  explicit AddEffectVisitor(OrderedMap<uint16_t, f3dxEffect*>& map) : m_map(map) {}
  // Interns the member name with one reference for the map; an id already
  // in the map keeps its first effect (the later one is released).
  void Visit(const char* name, f3dxEffect* effect) override {
    fNameTable* names = SharedNameTable();
    const fName id = names && name ? names->Intern(name, names->Hash(name), false) : 0;
    if (id && !m_map.FindValue(id) && m_map.Insert(id, effect)) return;
    if (id) names->Release(id);
    if (effect) effect->Release();
  }

 private:
  OrderedMap<uint16_t, f3dxEffect*>& m_map;
};

}  // namespace

const char* fSceneGlobalName(uint32_t global) { return global < kSceneGlobalCount ? kSceneGlobalNames[global] : nullptr; }
const char* fDrawGlobalName(uint32_t global) { return global < kDrawGlobalCount ? kDrawGlobalNames[global] : nullptr; }

// ---- the binder ----

SceneConstantBinder::SceneConstantBinder(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context,
                                         const char* effectFolder, const char* archivePath)
    : m_layer(layer), m_device(device), m_effectFolder(effectFolder ? effectFolder : ""), m_context(context) {
  const Matrix44 identity = Mat44Identity();
  for (int i = 0; i < 4; ++i) m_viewProjection[i] = identity.row[i];
  for (Vec4& row : m_cameraOffset) row = {0.0f, 0.0f, 0.0f, 0.0f};
  m_objectRegisters[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  m_objectRegisters[1] = {16.0f, 16.0f, 0.0f, 0.0f};
  m_objectRegisters[2] = {16.0f, 16.0f, 0.0f, 0.0f};
  m_objectRegisters[3] = {1.0f, 1.0f, 0.0f, 0.0f};
  m_objectRegisters[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  InitSharedNameTable();

  if (m_device) {
    f3dSamplerDesc desc = f3dDefaultSamplerDesc();
    desc.filter = 0;                          // point
    desc.addressU = desc.addressV = 2;        // clamp
    m_defaultSampler = m_device->GetSamplerState(desc);
  }
  if (m_context && archivePath) LoadEffects(archivePath);

  std::string missing;
  for (uint32_t g = 0; g < kSceneGlobalCount; ++g) {
    m_handles[g] = Lookup(kSceneGlobalNames[g]);
    if (!m_handles[g] && m_globals && !SceneGlobalOptional(g)) missing += std::string(missing.empty() ? "" : ", ") + kSceneGlobalNames[g];
  }
  if (!missing.empty())
    Report(TempFormat("the globals effect \"GlobalInclude\" does not declare %s; writes to them are skipped",
                      missing.c_str()));
  if (const f3dxEffectParameter* p = m_handles[kGUseHardwareGammaWrites]) {
    if (const uint8_t* data = EffectParameterData(m_globals, p)) m_useGammaWrites = data[0];
  }
  auto capacity = [](const f3dxEffectParameter* p) -> uint8_t {
    return p && (p->flags & 1) && !(p->flags & 2) ? uint8_t(p->flags >> 2) : 0;
  };
  m_directionalCapacity = capacity(m_handles[kGDirectionalLightDir]);
  m_spotCapacity = capacity(m_handles[kGSpotLightPos]);
  m_groundFog = m_handles[kGGroundFogColour] && m_handles[kGGroundFogData0];
  m_distanceFog = m_handles[kGFogEnabled] && m_handles[kGDistanceFogData0] && m_handles[kGDistanceFogColour];

  WriteInt(m_handles[kGEnableHardSkinning], 0);
  WriteInt(m_handles[kGInstancingMode], 0);
  const float bias[4] = {0.01f, 0.01f, 0.0f, 0.0f};
  WriteFloats(m_handles[kGShadowBiasParams], bias, 2);
  const float envmap[4] = {0.0f, 1.0f, 3.0f, 0.0f};  // SetEnvmapParams(0, 3, 1)
  if (m_handles[kGEnvmapParams]) WriteFloats(m_handles[kGEnvmapParams], envmap, 3);
  const float pixelScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  WriteFloats(m_handles[kGPixelScale], pixelScale, 2);

  if (m_device) {
    m_defaultEnvironment = m_device->CreateCubeTexture(kF3dFormatA8R8G8B8, 1, 1, 0);
    if (m_defaultEnvironment)
      for (uint32_t face = 0; face < 6; ++face) FillLevel(m_defaultEnvironment, face, 0);
    m_black = m_device->CreateTexture(kF3dFormatA8R8G8B8, 1, 1, 1, 0);
    m_white = m_device->CreateTexture(kF3dFormatA8R8G8B8, 1, 1, 1, 0);
    if (m_black) FillLevel(m_black, 0, 0x00);
    if (m_white) FillLevel(m_white, 0, 0xFF);
    if (m_black && m_defaultSampler) m_blackBinding = m_device->GetTextureBinding(m_black, m_defaultSampler);
    if (m_white && m_defaultSampler) m_whiteBinding = m_device->GetTextureBinding(m_white, m_defaultSampler);
  }
  BindDefaultTextures();
}

SceneConstantBinder::~SceneConstantBinder() {
  BindDefaultTextures();
  if (m_device) {
    m_device->ReleaseTextureBinding(m_blackBinding);
    m_device->ReleaseTextureBinding(m_whiteBinding);
  }
  if (m_black) m_black->Release();
  if (m_white) m_white->Release();
  if (m_defaultEnvironment) m_defaultEnvironment->Release();
  fNameTable* names = SharedNameTable();
  for (auto it = m_effects.begin(); it != m_effects.end(); ++it) {
    if (it->value) it->value->Release();
    if (names) names->Release(it->key);
  }
  m_effects.Clear();
  m_globals = nullptr;
  if (m_defaultSampler) m_defaultSampler->Release();
  ReleaseSharedNameTable();
}

bool SceneConstantBinder::LoadEffects(const char* archivePath) {
  AddEffectVisitor visitor(m_effects);
  if (!EffectArchiveLoad(m_context, archivePath, &visitor)) return false;
  fNameTable* names = SharedNameTable();
  const fName globalsId = names ? names->Find("GlobalInclude", names->Hash("GlobalInclude")) : 0;
  for (auto it = m_effects.begin(); it != m_effects.end(); ++it) {
    f3dxEffect*& effect = it->value;
    if (!effect) continue;
    if (globalsId && it->key == globalsId)
      m_globals = effect;
    else
      effect = m_context->InternEffect(effect);
  }
  if (!m_globals)
    Report(TempFormat("effect archive \"%s\" has no \"GlobalInclude\" member; scene globals are not written",
                      archivePath));
  return true;
}

f3dxEffect* SceneConstantBinder::FindEffect(uint16_t nameId) const {
  f3dxEffect* const* value = const_cast<OrderedMap<uint16_t, f3dxEffect*>&>(m_effects).FindValue(nameId);
  return value ? *value : nullptr;
}

bool SceneConstantBinder::HasEffect(uint16_t nameId) const {
  return const_cast<OrderedMap<uint16_t, f3dxEffect*>&>(m_effects).FindValue(nameId) != nullptr;
}

f3dxEffectParameter* SceneConstantBinder::Lookup(const char* name) {
  return m_globals ? EffectFindParameter(m_globals, nullptr, name, true) : nullptr;
}

void SceneConstantBinder::WriteFloats(const f3dxEffectParameter* p, const float* values, uint32_t count) {
  if (!p || !m_globals) return;
  float source[16] = {};
  std::memcpy(source, values, 4 * (count < 16 ? count : 16));
  EffectSetParameterValue(m_globals, p, source);
}

void SceneConstantBinder::WriteInt(const f3dxEffectParameter* p, int32_t value) {
  float source[4] = {};
  std::memcpy(source, &value, 4);
  WriteFloats(p, source, 4);
}

void SceneConstantBinder::WriteMatrixRows(const f3dxEffectParameter* p, const Vec4* rows) {
  if (!p || !m_globals) return;
  EffectSetParameterValue(m_globals, p, &rows[0].x);
}

void SceneConstantBinder::WriteObject(const f3dxEffectParameter* p, void* object) {
  if (!p || !m_globals) return;
  // The same object already held changes nothing, not even a generation.
  if (const uint8_t* data = EffectParameterData(m_globals, p)) {
    uint32_t word;
    std::memcpy(&word, data, 4);
    if (fAddressOf(word) == object) return;
  }
  EffectSetParameterObject(m_globals, p, static_cast<f3dRefCounted*>(object));
}

void SceneConstantBinder::BindDefaultTextures() {
  if (!m_globals) return;
  WriteObject(m_handles[kGEnvmapTexture], static_cast<f3dRefCounted*>(m_defaultEnvironment));
  if (m_handles[kGDirectionalShadowMapTexture])
    EffectSetParameterObjects(m_globals, m_handles[kGDirectionalShadowMapTexture], nullptr, 0);
  WriteObject(m_handles[kGSpotShadowMapTexture], nullptr);
  WriteObject(m_handles[kGShadowBoxMapTexture], nullptr);
  WriteObject(m_handles[kGDeferredShadowTexture], static_cast<f3dRefCounted*>(m_white));
}

// ---- the draw context ----

fFragmentDrawContext::fFragmentDrawContext(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context,
                                           const char* effectFolder, const char* archivePath)
    : SceneConstantBinder(layer, device, context, effectFolder, archivePath) {
  std::string missing;
  for (uint32_t g = 0; g < kDrawGlobalCount; ++g) {
    m_drawHandles[g] = Lookup(kDrawGlobalNames[g]);
    if (!m_drawHandles[g] && m_globals && !DrawGlobalOptional(g))
      missing += std::string(missing.empty() ? "" : ", ") + kDrawGlobalNames[g];
  }
  if (!missing.empty())
    Report(TempFormat("the globals effect \"GlobalInclude\" does not declare %s; writes to them are skipped",
                      missing.c_str()));
  SetLidlSetOffset(0);
  SetLidlTextures(nullptr, nullptr, nullptr, nullptr, nullptr, Mat44Identity(), 0.0f);
  for (uint32_t g = kGAmbientMapTexture; g <= kGLightMappingInteriorAOParams; ++g) m_lightMapping |= m_drawHandles[g] != nullptr;
  if (m_lightMapping) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    SetLightMappingExteriorOcclusionColour(zero);
    SetLightMappingExteriorAOParams(1.0f, 0.0f, 1.0f, 1.0f);
    SetLightMappingInteriorOcclusionColour(zero);
    SetLightMappingInteriorAOParams(1.0f, 0.0f, 1.0f);
  }
  ResetLidlTextures();
}

fFragmentDrawContext::~fFragmentDrawContext() {
  ResetLidlTextures();
  if (m_lightIndex) m_lightIndex->Release();
  m_lightIndex = nullptr;
}

f3dxEffect* fFragmentDrawContext::FindPassTechnique(uint32_t passIndex, uint16_t effectNameId, bool* missing) {
  if (missing) *missing = false;
  fNameTable* names = SharedNameTable();
  fFragmentPass* pass = m_layer ? m_layer->Pass(passIndex) : nullptr;
  const char* name = names && effectNameId ? names->GetText(effectNameId) : nullptr;
  if (!pass || !name || !pass->AliasCount()) return nullptr;
  const uint32_t nameLength = uint32_t(std::strlen(name));
  if (m_candidate.Capacity() < nameLength + 1026 && !m_candidate.MakeRoom(0, nameLength + 1026)) return nullptr;
  for (uint32_t i = 0; i < pass->AliasCount(); ++i) {
    const fString& alias = pass->Alias(i);
    const uint32_t aliasLength = alias.Length();
    const uint32_t need = nameLength + aliasLength + 1;
    if (m_candidate.Capacity() < need && !m_candidate.MakeRoom(m_candidate.Count(), need - m_candidate.Count()))
      return nullptr;
    char* text = m_candidate.Items();
    std::memcpy(text, name, nameLength);
    std::memcpy(text + nameLength, alias.CStr(), aliasLength);
    text[nameLength + aliasLength] = '\0';
    const fName id = names->Find(text, names->Hash(text));
    if (!id || !HasEffect(id)) continue;
    f3dxEffect* effect = FindEffect(id);
    if (missing) *missing = effect == nullptr;
    return effect;
  }
  return nullptr;
}

void fFragmentDrawContext::BeginView(fFragmentNode* node, fFragmentView* view) {
  BeginViewSized(view, node ? node->ResolvedWidth() : 0, node ? node->ResolvedHeight() : 0);
}

void fFragmentDrawContext::BeginViewSized(fFragmentView* view, uint32_t width, uint32_t height) {
  f3dxCamera& camera = view->camera;
  m_previousFrameBones = (view->KindFlags() >> 2) & 1;
  if (camera.dirty & f3dxCamera::kDirtyViewProjection) camera.UpdateViewProjection();
  const Matrix44 vp = Transpose(camera.viewProjection);
  for (int i = 0; i < 4; ++i) m_viewProjection[i] = vp.row[i];
  const Vec4 p = camera.position;
  m_cameraOffset[0] = {0.0f, 0.0f, 0.0f, -p.x};
  m_cameraOffset[1] = {0.0f, 0.0f, 0.0f, -p.y};
  m_cameraOffset[2] = {0.0f, 0.0f, 0.0f, -p.z};

  WriteFloats(m_handles[kGCameraDistance], &camera.forward.x, 4);
  WriteFloats(m_handles[kGCameraRight], &camera.right.x, 4);
  WriteFloats(m_handles[kGCameraUp], &camera.up.x, 4);
  WriteFloats(m_handles[kGCameraForward], &camera.forward.x, 4);
  WriteFloats(m_handles[kGCameraPos], &camera.position.x, 4);
  const float n = camera.nearDistance, f = camera.farDistance;
  const float clip[4] = {1.0f / (f - n), n, (n - f) / (n * f), 1.0f / n};
  WriteFloats(m_handles[kGCameraClipData], clip, 4);
  WriteMatrixRows(m_handles[kGWorldToClipMatrix], m_viewProjection);

  Vec4 lighting[4];
  for (int i = 0; i < 4; ++i) {
    lighting[i] = m_viewProjection[i];
    lighting[i].w += lighting[i].x * p.x + lighting[i].y * p.y + lighting[i].z * p.z;
  }
  WriteMatrixRows(m_handles[kGLightingToClipMatrix], lighting);

  if (camera.dirty & f3dxCamera::kDirtyView) camera.UpdateView();
  const Vec4 q = view->previousPosition;
  Matrix44 d = Mat44Identity();
  d.row[3] = {p.x - q.x, p.y - q.y, p.z - q.z, 1.0f};
  Matrix44 previous = view->previousView;
  previous.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
  Matrix44 current = camera.view;
  current.row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
  Matrix44 inverse;
  Mat44Inverse(inverse, current);
  const Matrix44 correction = Transpose(Multiply(Multiply(d, previous), inverse));
  WriteMatrixRows(m_handles[kGViewMotionCorrectionLS], correction.row);

  const float w = float(width), h = float(height);
  const float size[4] = {w, h, 1.0f / w, 1.0f / h};
  WriteFloats(m_handles[kGScreenSize], size, 4);
}

void fFragmentDrawContext::SetHardSkinningEnabled(uint32_t value) {
  WriteInt(m_handles[kGEnableHardSkinning], int32_t(value & 0xFF));
  m_hardSkinning = value;
}

void fFragmentDrawContext::SetInstancingMode(int32_t value) { WriteInt(m_handles[kGInstancingMode], value); }

void fFragmentDrawContext::SetColourParameter(float r, float g, float b, float) {
  auto tint = [](float v) { return (v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) - 1.0f; };
  const float value[4] = {tint(r), tint(g), tint(b), 1.0f};
  WriteFloats(m_handles[kGShadowTint], value, 4);
}

void fFragmentDrawContext::SetDeferredShadowTexture(f3dTexture* texture) {
  WriteObject(m_handles[kGDeferredShadowTexture], static_cast<f3dRefCounted*>(texture ? texture : m_white));
}

void fFragmentDrawContext::SetEnvmapParams(float a, float b, float c) {
  if (!m_handles[kGEnvmapParams]) return;
  const float value[4] = {a, c, b, 0.0f};
  WriteFloats(m_handles[kGEnvmapParams], value, 3);
}

void fFragmentDrawContext::SetPixelScale(float x) {
  const float value[4] = {x, 1.0f / x, 0.0f, 0.0f};
  WriteFloats(m_handles[kGPixelScale], value, 2);
}

void fFragmentDrawContext::SetShadowBiasParams(float a, float b) {
  const float value[4] = {a, b, 0.0f, 0.0f};
  WriteFloats(m_handles[kGShadowBiasParams], value, 2);
}

void fFragmentDrawContext::SetLidlSetOffset(uint32_t row) {
  const float value[4] = {(float(row) + 0.5f) / 33.0f, 0.0f, 0.0f, 0.0f};
  WriteFloats(m_drawHandles[kGLidlSetOffset], value, 1);
}

void fFragmentDrawContext::SetLidlTextures(f3dTexture* position, f3dTexture* positionXY, f3dTexture* positionZW,
                                           f3dTexture* spot, f3dTexture* colour, const Matrix44& transform,
                                           float intensity) {
  f3dTexture* const textures[5] = {position, positionXY, positionZW, spot, colour};
  for (uint32_t i = 0; i < 5; ++i)
    WriteObject(m_drawHandles[kGLidlLightPosTexture + i], static_cast<f3dRefCounted*>(textures[i]));
  if (m_drawHandles[kGLidlTransform] && m_globals)
    EffectSetParameterPacked(m_globals, m_drawHandles[kGLidlTransform], &transform.row[0].x);
  const float value[4] = {intensity, 0.0f, 0.0f, 0.0f};
  WriteFloats(m_drawHandles[kGLidlIntensity], value, 1);
}

void fFragmentDrawContext::SetLightIndexTexture(f3dTextureBinding* binding, bool bindNow) {
  f3dTextureBinding* chosen = binding ? binding : m_blackBinding;
  if (chosen) chosen->AddRef();
  if (m_lightIndex) m_lightIndex->Release();
  m_lightIndex = chosen;
  if (bindNow) WriteObject(m_drawHandles[kGLidlLightIndexTexture], static_cast<f3dRefCounted*>(chosen));
}

void fFragmentDrawContext::SetLightMappingExteriorOcclusionColour(const float rgb[3]) {
  WriteFloats(m_drawHandles[kGLightMappingExteriorOcclusionColour], rgb, 3);
}

void fFragmentDrawContext::SetLightMappingExteriorAOParams(float x, float y, float z, float w) {
  const float value[4] = {x, y, z, w};
  WriteFloats(m_drawHandles[kGLightMappingExteriorAOParams], value, 4);
}

void fFragmentDrawContext::SetLightMappingInteriorOcclusionColour(const float rgb[3]) {
  WriteFloats(m_drawHandles[kGLightMappingInteriorOcclusionColour], rgb, 3);
}

void fFragmentDrawContext::SetLightMappingInteriorAOParams(float x, float y, float z) {
  const float value[4] = {x, y, z, 0.0f};
  WriteFloats(m_drawHandles[kGLightMappingInteriorAOParams], value, 3);
}

void fFragmentDrawContext::ResetLidlTextures() {
  if (m_lightMapping) {
    WriteObject(m_drawHandles[kGAmbientMapTexture], static_cast<f3dRefCounted*>(m_white));
    WriteObject(m_drawHandles[kGAmbientMapInteriorTexture], static_cast<f3dRefCounted*>(m_white));
  }
  for (uint32_t g = kGLidlLightPosTexture; g <= kGLidlLightColourTexture; ++g)
    WriteObject(m_drawHandles[g], static_cast<f3dRefCounted*>(m_blackBinding));
  SetLightIndexTexture(nullptr, true);
}

fFragmentGeometryRecord* fFragmentDrawContext::DrawItemRun(fFragmentGeometryRecord* first) {
  if (!first) return nullptr;
  fFragmentGeometryRecord* end = fFragmentGeometryStage::RunEnd(first);
  const uint32_t passIndex = m_layer && m_layer->CurrentPass() ? m_layer->CurrentPass()->Index() : 0;
  fFragmentPassClient* client = nullptr;
  fFragmentPassBinding* binding = nullptr;
  bool firstItem = true, applied = false;
  const Matrix44 identity = Mat44Identity();
  SetWorldMatrices(identity, identity);
  for (fFragmentGeometryRecord* r = first; r != end; r = r->Next()) {
    fFragmentObject* object = r->object;
    fFragmentPassClient* itemClient = object->PassClient(passIndex);
    fFragmentMaterialInstance* material = object->MaterialInstance();
    fFragmentPassBinding* itemBinding = material ? material->Binding(passIndex) : nullptr;
    bool changed = false;
    if (firstItem || itemClient != client) {
      client = itemClient;
      ApplyLightSet(client);
      ApplyLightSetTextures(client);
      changed = true;
    }
    if (firstItem || itemBinding != binding) {
      binding = itemBinding;
      m_currentBinding = binding;
      if (binding) binding->ApplyParameters();
      changed = true;
    }
    firstItem = false;
    f3dxEffect* effect = binding ? binding->Effect() : nullptr;
    const uint32_t passes = binding ? binding->EffectPassCount() : 0;
    // Pass 0 is applied again after a change, after a failed apply, and when
    // the previous item left a later pass of the technique on the device.
    if (changed || !applied || passes > 1) {
      if (effect) effect->Context()->SetCurrent(effect, 0);
      applied = effect && EffectApplyPass(effect, 0);
    }
    if (!applied) continue;
    object->Setup(m_device);
    object->Draw(m_device);
    for (uint32_t i = 1; i < passes; ++i) {
      effect->Context()->SetCurrent(effect, i);
      if (EffectApplyPass(effect, i)) object->Draw(m_device);
    }
    object->Finish(m_device);
  }
  return end;
}
