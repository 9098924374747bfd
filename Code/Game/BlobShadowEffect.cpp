// Blob shadows (see BlobShadowEffect.h).
#include "Code/Game/BlobShadowEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Game/Camera.h"
#include "core/f3dx/f3dxEffectFile.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/Game/ShadowWorld.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/fres/fResType.h"
#include "core/runtime/f3dColour.h"

namespace {

constexpr float kLift = 0.03f;
constexpr float kRayLength = 10.0f;
constexpr float kMaxFraction = 1.0001f;
constexpr float kAlphaStep = 0.01f;

Vec4 Cross3(const Vec4& a, const Vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// The texture of the loaded "BlobShadow" Texture resource, one reference held.
f3dTexture* FindBlobTexture() {
  OverlayManager* overlays = OverlayManager::Get();
  fResType* type = TextureType();
  if (!overlays || !overlays->GetContainer() || !type) return nullptr;
  fString name("BlobShadow:");
  name += type->Extension().CStr();
  fResHandle handle(name, overlays->GetContainer());
  const fTextureResource* record = static_cast<const fTextureResource*>(handle.Data());
  f3dTexture* texture = record ? record->texture.Get() : nullptr;
  if (texture) texture->AddRef();
  return texture;
}

}  // namespace

BlobShadowEffect::BlobShadowEffect(f3dDevice* device, f3dxContext* context, f3dxCamera* camera, void* parent)
    : m_device(device), m_context(context), m_camera(camera), m_parent(parent) {
  if (m_device) {
    const f3dVertexElement elements[3] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatA8R8G8B8, "colour", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetVertexDeclaration(elements, 3, kF3dStreamPerVertex, -1);
  }
  m_effect = EffectLoadFile(m_context, kEffectPath);
  if (m_effect) {
    m_textureParameter = EffectFindParameter(m_effect, nullptr, "c_texture", true);
    m_transformParameter = EffectFindParameter(m_effect, nullptr, "c_transform", true);
  }
  m_texture = FindBlobTexture();
}

BlobShadowEffect::~BlobShadowEffect() {
  if (m_texture) m_texture->Release();
  if (m_effect) m_effect->Release();
  if (m_declaration) m_declaration->Release();
}

void BlobShadowEffect::Update(const ProjectedShadowSet* set) {
  m_vertices.Clear();
  Camera* camera = GetPlayerCamera(0);
  if (!camera) return;
  if (camera->flags & Camera::kChanged) camera->UpdateViewVolume();
  Vec4 direction;
  LuaSubgame* subgame = LuaSubgame::Current();
  const LightManager* lights = LightManager::Get();
  const fFragmentDirectionalLight* sun = lights ? lights->ShadowSun() : nullptr;
  if (subgame && subgame->ShadowDirectionSet())
    direction = subgame->ShadowDirection();
  else if (sun)
    direction = sun->direction;
  else
    return;
  if (ShadowWorld* world = GetShadowWorld()) Build(world, camera->viewVolume, direction, set);
}

void BlobShadowEffect::Build(ShadowWorld* world, const ViewVolume& volume, const Vec4& direction,
                             const ProjectedShadowSet* set) {
  m_vertices.Clear();
  for (ShadowCaster* object = world->NextObject3D(nullptr); object; object = world->NextObject3D(object)) {
    if (set && set->HasSlot(object)) continue;
    if (!object->ProjectsShadow(volume, 1.0f)) continue;
    const Matrix44 m = object->GetWorldMatrix();
    const Vec4 origin = m.row[3];
    Vec4 source = origin;
    if (object->shadowTrackBone != ShadowCaster::kNoTrackBone)
      source = Mat44TransformPoint(object->GetBonePosition(object->shadowTrackBone), m);
    const float radius = object->shadowSize[0] + object->shadowSize[1];
    const float rise = source.y - origin.y;
    Cast(world, object, source, direction, radius, rise > 0.5f ? rise : 0.0f);
  }
}

void BlobShadowEffect::Cast(ShadowWorld* world, ShadowCaster* object, const Vec4& source, const Vec4& direction,
                            float radius, float height) {
  const Vec4 start{source.x - direction.x, source.y - direction.y, source.z - direction.z, 1.0f};
  const Vec4 end{source.x + kRayLength * direction.x, source.y + kRayLength * direction.y,
                 source.z + kRayLength * direction.z, 1.0f};
  const Vec4 along{end.x - start.x, end.y - start.y, end.z - start.z, 0.0f};
  const auto at = [&](float t) { return Vec4{start.x + t * along.x, start.y + t * along.y, start.z + t * along.z, 1.0f}; };
  float fraction = 0.0f;
  Vec4 normal{0.0f, 1.0f, 0.0f, 0.0f};
  const bool hit = world->RayCast(start, along, kGroundMask, &fraction, &normal) && fraction <= kMaxFraction;
  if (hit) AddBlob(object, at(fraction), normal, fraction, radius, height);
  if (SeasonCategoryMask() != kWinterCategoryMask) return;
  float second = 0.0f;
  Vec4 secondNormal{0.0f, 1.0f, 0.0f, 0.0f};
  if (world->RayCast(start, along, kWinterGroundMask, &second, &secondNormal) && hit && second < fraction)
    AddBlob(object, at(second), secondNormal, second, radius, height);
}

void BlobShadowEffect::AddBlob(ShadowCaster* object, const Vec4& point, const Vec4& normal, float fraction,
                               float radius, float height) {
  const Vec4 q{point.x, point.y + kLift, point.z, 1.0f};
  // A vector off the normal's largest axis, so the cross product is never short.
  Vec4 t1 = std::fabs(normal.x) > std::fabs(normal.z) ? Vec4{-normal.y, normal.x, 0.0f, 0.0f}
                                                      : Vec4{0.0f, -normal.z, normal.y, 0.0f};
  const float length = std::sqrt(t1.x * t1.x + t1.y * t1.y + t1.z * t1.z);
  t1 = length > 1e-6f ? Vec4{t1.x / length, t1.y / length, t1.z / length, 0.0f} : Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  const Vec4 t2 = Cross3(t1, normal);

  const float m = std::max(height, fraction);
  const float target = std::clamp(0.4f - (m - 0.08f), 0.0f, 0.4f) * 1.25f;
  const float sizeFactor = std::clamp(0.5f - (m - 0.11f), 0.0f, 0.5f);
  const float half = radius * std::max(2.0f * sizeFactor, 0.15f);

  float alpha = target;
  if (object->blobAlpha >= 0.0f) {
    const float d = target - object->blobAlpha;
    alpha = std::fabs(d) <= kAlphaStep ? target : object->blobAlpha + (d > 0.0f ? kAlphaStep : -kAlphaStep);
  }
  object->blobAlpha = alpha;
  const uint32_t colour = f3dColour::FromFloatRGBA(alpha, alpha, alpha, alpha).argb;

  const auto corner = [&](float a, float b, float u, float v) {
    return BlobShadowVertex{q.x + half * (a * t1.x + b * t2.x), q.y + half * (a * t1.y + b * t2.y),
                            q.z + half * (a * t1.z + b * t2.z), colour, u, v};
  };
  const BlobShadowVertex c00 = corner(-1, -1, 0, 0), c10 = corner(1, -1, 1, 0), c11 = corner(1, 1, 1, 1),
                         c01 = corner(-1, 1, 0, 1);
  for (const BlobShadowVertex& v : {c00, c10, c11, c00, c11, c01}) m_vertices.PushBack(v);
}

void BlobShadowEffect::Draw() {
  const uint32_t count = m_vertices.Count();
  if (!count || !m_device || !m_declaration || !Ready() || !m_context || !m_camera) return;
  void* v = m_device->LockDynamicVertices(0, m_declaration, count);
  if (!v) return;
  std::memcpy(v, m_vertices.Items(), count * sizeof(BlobShadowVertex));
  m_device->UnlockDynamicVertices(0);
  // The view camera's caches are rebuilt only when asked for.
  if (m_camera->dirty & (f3dxCamera::kDirtyView | f3dxCamera::kDirtyProjection | f3dxCamera::kDirtyViewProjection))
    m_camera->UpdateViewProjection();
  m_context->Begin();
  EffectSetParameterObject(m_effect, m_textureParameter, m_texture);
  EffectSetParameterValue(m_effect, m_transformParameter, &m_camera->viewProjection.row[0].x);
  for (uint32_t t = 0; t < m_effect->Shared()->m_techniqueCount; ++t) {
    m_context->SetCurrent(m_effect, t);
    if (EffectApplyPass(m_effect, 0)) m_device->DrawPrimitive(kF3dTriangleList, count / 3, 0);
  }
  m_context->End();
}
