// Light sets into the scene globals. Shadowed lights go first in each array
// (sorted on a small index array, list order kept within each kind), so a
// shader reads shadow k beside light k. Positions and shadow transforms are
// rewritten for camera-relative positions. Every array write stops at the
// global's own element count, whatever the set holds.
#include <algorithm>
#include <cmath>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentRenderLayer.h"

namespace {

constexpr uint32_t kMax = fFragmentLightSet::kMaxLights;

// Shadowed lights first, then the rest, each in list order; null entries
// are left out. Returns the number of shadowed ones; *total the entries.
template <typename T, typename Shadowed>
uint32_t Order(T* const* list, uint8_t count, T** out, uint32_t* total, Shadowed shadowed) {
  const uint32_t n = std::min<uint32_t>(count, kMax);
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (list[i] && shadowed(*list[i])) out[m++] = list[i];
  uint32_t at = m;
  for (uint32_t i = 0; i < n; ++i)
    if (list[i] && !shadowed(*list[i])) out[at++] = list[i];
  *total = at;
  return m;
}

// A shadow row r made to apply to camera-relative positions.
Vec4 RelativeRow(const Vec4& r, const Vec4& p) { return {r.x, r.y, r.z, r.w + r.x * p.x + r.y * p.y + r.z * p.z}; }

// The four registers of transpose(T x m), T the translation by p.
void RelativeTransform(const Matrix44& m, const Vec4& p, Vec4 out[4]) {
  Matrix44 t = m;
  t.row[3] = Mat44TransformPoint(p, m);
  const float* f = &t.row[0].x;
  for (int r = 0; r < 4; ++r) out[r] = {f[r], f[4 + r], f[8 + r], f[12 + r]};
}

// The attenuation pair of a light of range R whose full intensity reaches
// `radius`: (R x P, -P) with P = 1 / (1 / L - 1). L stays below 1 so P stays
// finite.
void Falloff(float range, float radius, float* rp, float* minusP) {
  const float l = std::min(std::max(radius / std::max(range, 0.0001f), 0.0001f), 0.9999f);
  const float p = 1.0f / (1.0f / l - 1.0f);
  *rp = range * p;
  *minusP = -p;
}

}  // namespace

void SceneConstantBinder::WriteElement(const f3dxEffectParameter* array, uint32_t i, const float* values,
                                       uint32_t count) {
  if (!array || !m_globals) return;
  if (const f3dxEffectParameter* element = EffectGetParameterElement(array, i)) WriteFloats(element, values, count);
}

void fFragmentDrawContext::ClearSpotLightCounts() {
  WriteInt(m_handles[kGHasSpotLights], 0);
  WriteInt(m_handles[kGNumSpotLights], 0);
  WriteInt(m_handles[kGNumSpotShadows], 0);
}

void fFragmentDrawContext::ApplyLightSet(fFragmentPassClient* client) {
  const fFragmentLightSet* s = client ? client->LightSet() : nullptr;
  const Vec4 p = CameraPosition();
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  const float* ambient = s && s->ambient ? &s->ambient->x : zero;
  WriteFloats(m_handles[kGAmbientColour], ambient, 3);
  f3dTexture* environment = s && s->environment ? s->environment : m_defaultEnvironment;
  WriteObject(m_handles[kGEnvmapTexture], static_cast<f3dRefCounted*>(environment));

  // Directional lights: shadowed ones need their node drawing this frame.
  fFragmentDirectionalLight* directional[kMax];
  uint32_t n = 0;
  const uint32_t m = s ? Order(s->directional, s->directionalCount, directional, &n,
                               [](const fFragmentDirectionalLight& l) {
                                 return l.shadowReady && l.castsShadow && l.shadowTexture;
                               })
                       : 0;
  const uint32_t total = std::max(n, m_minimumDirectionalLights);
  WriteInt(m_handles[kGHasDirectionalLights], total > 0 ? 1 : 0);
  WriteInt(m_handles[kGNumDirectionalLights], int32_t(total));
  for (uint32_t i = 0; i < std::min<uint32_t>(total, m_directionalCapacity); ++i) {
    Vec4 dir = {}, diffuse = {}, specular = {};
    if (i < n) {
      const fFragmentDirectionalLight& l = *directional[i];
      const float sc = l.colour.w;
      dir = {l.direction.x, l.direction.y, l.direction.z, 0.0f};
      diffuse = {l.colour.x, l.colour.y, l.colour.z, 0.0f};
      specular = {l.colour.x * sc, l.colour.y * sc, l.colour.z * sc, 0.0f};
    }
    WriteElement(m_handles[kGDirectionalLightDir], i, &dir.x, 4);
    WriteElement(m_handles[kGDirectionalLightDiffuse], i, &diffuse.x, 4);
    WriteElement(m_handles[kGDirectionalLightSpecular], i, &specular.x, 4);
  }
  // With none shadowed the arrays keep what they held, unless a shadow is forced.
  WriteInt(m_handles[kGNumDirectionalShadows], m == 0 && m_forceDirectionalShadow ? 1 : int32_t(m));
  if (m > 0) {
    f3dRefCounted* textures[kMax];
    for (uint32_t k = 0; k < m; ++k) {
      const fFragmentDirectionalLight& l = *directional[k];
      for (uint32_t c = 0; c < fFragmentDirectionalLight::kCascades; ++c) {
        const Vec4 u = RelativeRow(l.shadowU[c], p), v = RelativeRow(l.shadowV[c], p),
                   d = RelativeRow(l.shadowDepth[c], p);
        WriteElement(m_handles[kGDirectionalShadowUs], 4 * k + c, &u.x, 4);
        WriteElement(m_handles[kGDirectionalShadowVs], 4 * k + c, &v.x, 4);
        WriteElement(m_handles[kGDirectionalShadowDepths], 4 * k + c, &d.x, 4);
      }
      const float fade[4] = {l.fadeData.x, l.fadeData.y, 0.0f, 0.0f};
      WriteElement(m_handles[kGDirectionalShadowEndDistances], k, l.cascadeEnd, 4);
      WriteElement(m_handles[kGDirectionalShadowFadeData], k, fade, 4);
      WriteElement(m_handles[kGDirectionalShadowMapSizes], k, &l.mapSizes.x, 4);
      WriteElement(m_handles[kGDirectionalShadowFrustumSelect], k, &l.frustumSelect.x, 4);
      textures[k] = l.shadowTexture;
    }
    if (m_globals && m_handles[kGDirectionalShadowMapTexture])
      EffectSetParameterObjects(m_globals, m_handles[kGDirectionalShadowMapTexture], textures, m);
  } else if (m_forceDirectionalShadow) {
    f3dRefCounted* white = m_white;
    if (m_globals && m_handles[kGDirectionalShadowMapTexture])
      EffectSetParameterObjects(m_globals, m_handles[kGDirectionalShadowMapTexture], &white, 1);
  }

  if (!s) {
    ClearSpotLightCounts();
    WriteInt(m_handles[kGShadowBoxEnabled], 0);
    if (m_groundFog) {
      WriteFloats(m_handles[kGGroundFogColour], zero, 3);
      WriteFloats(m_handles[kGGroundFogData0], zero, 3);
    }
    return;
  }

  // Spot lights, then point lights, into the one spot array.
  fFragmentSpotLight* spots[kMax];
  uint32_t spotCount = 0;
  const uint32_t t =
      Order(s->spots, s->spotCount, spots, &spotCount, [](const fFragmentSpotLight& l) { return l.castsShadow && l.shadowTexture; });
  fFragmentPointLight* points[kMax];
  uint32_t pointCount = 0;
  Order(s->points, s->pointCount, points, &pointCount, [](const fFragmentPointLight&) { return false; });
  WriteInt(m_handles[kGHasSpotLights], spotCount + pointCount > 0 ? 1 : 0);
  WriteInt(m_handles[kGNumSpotLights], int32_t(spotCount + pointCount));
  const uint32_t capacity = m_spotCapacity;
  auto relative = [&](const Vec4& position) -> Vec4 {
    return {position.x - p.x, position.y - p.y, position.z - p.z, 1.0f};
  };
  auto writeCommon = [&](uint32_t i, const Vec4& pos, const Vec4& colour, const float data[4]) {
    const float sc = colour.w;
    const Vec4 diffuse = {colour.x, colour.y, colour.z, 0.0f};
    const Vec4 specular = {colour.x * sc, colour.y * sc, colour.z * sc, 0.0f};
    WriteElement(m_handles[kGSpotLightPos], i, &pos.x, 4);
    WriteElement(m_handles[kGSpotLightDiffuse], i, &diffuse.x, 4);
    WriteElement(m_handles[kGSpotLightSpecular], i, &specular.x, 4);
    WriteElement(m_handles[kGSpotLightData], i, data, 4);
  };
  uint32_t written = 0;
  for (; written < std::min(capacity, spotCount); ++written) {
    const fFragmentSpotLight& l = *spots[written];
    const float outer = std::cos(l.outerAngle * 0.5f);
    const float d = std::max(std::cos(l.innerAngle * 0.5f) - outer, 0.0001f);
    float data[4] = {-1.0f / d, -outer / d, 0.0f, 0.0f};
    Falloff(l.range, l.fullRadius, &data[2], &data[3]);
    writeCommon(written, relative(l.position), l.colour, data);
    const Vec4 dir = {l.direction.x, l.direction.y, l.direction.z, 0.0f};
    WriteElement(m_handles[kGSpotLightDir], written, &dir.x, 4);
  }
  for (uint32_t j = 0; j < pointCount && written < capacity; ++j, ++written) {
    const fFragmentPointLight& l = *points[j];
    float data[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    Falloff(l.range, l.fullRadius, &data[2], &data[3]);
    writeCommon(written, relative(l.position), l.colour, data);
  }
  for (; written < capacity; ++written) {
    const Vec4 none = {};
    const float data[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    writeCommon(written, none, none, data);
  }
  WriteInt(m_handles[kGNumSpotShadows], int32_t(t));
  if (t > 0) {
    for (uint32_t k = 0; k < t; ++k) {
      const fFragmentSpotLight& l = *spots[k];
      Vec4 rows[4];
      RelativeTransform(l.shadowMatrix, p, rows);
      for (uint32_t r = 0; r < 4; ++r) WriteElement(m_handles[kGSpotShadowTransform], 4 * k + r, &rows[r].x, 4);
      WriteElement(m_handles[kGSpotShadowViewport], k, &l.atlasViewport.x, 4);
      const float data[4] = {l.shadowData, 0.0f, 0.0f, 0.0f};
      WriteElement(m_handles[kGSpotShadowData], k, data, 4);
    }
    // Every spot shadow of a node lives in one atlas.
    WriteObject(m_handles[kGSpotShadowMapTexture], static_cast<f3dRefCounted*>(spots[0]->shadowTexture));
  }

  if (const fFragmentShadowBox* box = s->box) {
    Vec4 rows[4];
    RelativeTransform(box->shadowMatrix, p, rows);
    if (const f3dxEffectParameter* h = m_handles[kGShadowBoxTransform]) {
      if (h->flags & kF3dxCompound)
        for (uint32_t r = 0; r < 4; ++r) WriteElement(h, r, &rows[r].x, 4);
      else
        WriteMatrixRows(h, rows);
    }
    const float depth = box->depthRange;
    const float data[4] = {1.0f / (0.09f * depth), -(0.9f * depth) / (0.09f * depth), 1.0f - box->opacity, 0.0f};
    WriteFloats(m_handles[kGShadowBoxData], data, 4);
    WriteFloats(m_handles[kGShadowBoxMapSize], &box->mapSize.x, 4);
    WriteObject(m_handles[kGShadowBoxMapTexture], static_cast<f3dRefCounted*>(box->shadowTexture));
    WriteInt(m_handles[kGShadowBoxEnabled], 1);
  } else {
    WriteInt(m_handles[kGShadowBoxEnabled], 0);
  }

  if (const fFragmentGroundFog* fog = s->groundFog) {
    const float data[4] = {fog->height - p.y, fog->data1, fog->data2, 0.0f};
    WriteFloats(m_handles[kGGroundFogColour], &fog->colour.x, 3);
    WriteFloats(m_handles[kGGroundFogData0], data, 3);
  } else if (m_groundFog) {
    WriteFloats(m_handles[kGGroundFogColour], zero, 3);
    WriteFloats(m_handles[kGGroundFogData0], zero, 3);
  }

  if (const fFragmentDistanceFog* fog = s->distanceFog) {
    WriteInt(m_handles[kGFogEnabled], fog->enabled ? 1 : 0);
    WriteFloats(m_handles[kGDistanceFogData0], fog->data, 3);
    WriteFloats(m_handles[kGDistanceFogColour], &fog->colour.x, 3);
  } else if (m_distanceFog) {
    WriteInt(m_handles[kGFogEnabled], 0);
  }

  if (s->hook) s->hook->Applied(m_layer);
}

void fFragmentDrawContext::ApplyLightSetTextures(fFragmentPassClient* client) {
  const fFragmentLightSet* s = client ? client->LightSet() : nullptr;
  if (m_lightMapping) {
    static const float kWholeMap[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const fFragmentAmbientMap* map = s ? s->ambientMap : nullptr;
    if (s) WriteFloats(m_drawHandles[kGLightMappingAutoUVScaleOffset], map ? &map->uvScaleOffset.x : kWholeMap, 4);
    f3dTexture* texture = map && map->texture ? map->texture : m_white;
    WriteObject(m_drawHandles[kGAmbientMapTexture], static_cast<f3dRefCounted*>(texture));
  }
  f3dTextureBinding* index = s && s->lightIndex && s->lightIndex->binding ? s->lightIndex->binding : m_lightIndex;
  WriteObject(m_drawHandles[kGLidlLightIndexTexture], static_cast<f3dRefCounted*>(index));
  if (s && s->lightIndexRow >= 0) SetLidlSetOffset(uint32_t(s->lightIndexRow));
}
