// The 3D model object's model instance, lighting and drawing: the lighting
// parameter block, the irradiance samples, the frustum test and the queueing
// of the instance. Everything goes through the model-object render table, so
// its decisions can be watched without a device; the object itself lives in
// LuaGameObject3D.cpp.
#include <cstring>
#include <new>

#include "Code/LuaGameObject3D.h"
#include "Code/world/ModelObjectRender.h"
#include "core/device/f3dObject.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/f3dx/f3dxCamera.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"

namespace {

const char* const kSHNames[LuaGameObject3D::kSHVectors] = {
    "pSHLightingData0", "pSHLightingData1", "pSHLightingData2", "pSHLightingData3",
    "pSHLightingData4", "pSHLightingData5", "pSHLightingData6"};
// Which sample entries fill the lanes of each SH vector: three groups of
// nine coefficients, each giving its first four and next four to two
// vectors, the three ninth ones (and the 28th entry) going into the last.
const uint8_t kSHLanes[LuaGameObject3D::kSHVectors][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {9, 10, 11, 12}, {13, 14, 15, 16}, {18, 19, 20, 21}, {22, 23, 24, 25}, {8, 17, 26, 27}};

}  // namespace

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
