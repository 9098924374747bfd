// The level mesh fragment and the colour helpers of the level's meshes.
#include "Code/world/LevelMesh.h"

#include <cmath>
#include <new>

#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dObject.h"

LevelMeshFragment::LevelMeshFragment(fFragmentStage* stage, const FragmentMaterialHandle& material)
    : fFragmentRenderable(stage, material, nullptr, nullptr) {
  m_material.Assign(material);
}

LevelMeshFragment::~LevelMeshFragment() { ReleaseBuffers(); }

void LevelMeshFragment::SetStreams(f3dDevice* device) {
  device->SetStreamSource(0, m_vertices, 0, m_vertices ? m_vertices->Declaration() : nullptr);
  device->SetIndices(m_indices, 0);
}

void LevelMeshFragment::Draw(f3dDevice* device) {
  if (!m_indices || m_indexCount < 3) return;
  device->DrawIndexedPrimitive(kF3dTriangleList, m_indexCount / 3, 0, m_vertexCount, 0, 0);
  fFrameCountAdd(m_drawCount);
}

void LevelMeshFragment::ReleaseBuffers() {
  if (m_vertices) m_vertices->Release();
  if (m_indices) m_indices->Release();
  m_vertices = nullptr;
  m_indices = nullptr;
  m_vertexCount = m_indexCount = 0;
}

bool LevelMeshFragment::EnsureBuffers(f3dDevice* device, f3dVertexDeclaration* declaration, uint32_t vertices,
                                      uint32_t indices, bool keepLarger) {
  const bool fits = m_vertices && m_indices && m_vertices->Count() >= vertices && m_indices->Count() >= indices;
  if (!(keepLarger && fits)) {
    ReleaseBuffers();
    if (vertices == 0 || indices == 0) return true;
    if (!device || !declaration) return false;
    m_vertices = device->CreateVertexBuffer(declaration, vertices, kF3dUsageDynamic);
    m_indices = device->CreateIndexBuffer(kF3dFormatR16u_In16, indices, kF3dUsageDynamic);
    if (!m_vertices || !m_indices) {
      ReleaseBuffers();
      return false;
    }
  }
  m_vertexCount = vertices;
  m_indexCount = indices;
  return true;
}

LevelMeshFragment* MakeLevelMeshFragment(fFragmentStage* stage, const char* materialName,
                                         fResSymbolSource* container) {
  FragmentMaterialHandle material;
  material.ConstructFromCString(materialName, container, true);
  auto* fragment = new (std::nothrow) LevelMeshFragment(stage, material);
  if (fragment) BindMaterialTextures3(fragment);
  return fragment;
}

fResSymbolSource* LevelResourceContainer(fResSymbolSource* given) {
  if (given) return given;
  const OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

f3dColour LerpColour(f3dColour a, f3dColour b, float t) {
  // Not a number reads as 0: the first colour.
  t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float from = float((a.argb >> shift) & 0xFF);
    const float to = float((b.argb >> shift) & 0xFF);
    // The small bias keeps a channel that lands on a whole value from
    // truncating one below it.
    const uint32_t channel = uint32_t(from + t * (to - from) + 1e-3f);
    out |= (channel > 255 ? 255u : channel) << shift;
  }
  return f3dColour{out};
}

bool FiniteBox(const Vec4& boxMin, const Vec4& boxMax) {
  return std::isfinite(boxMin.x) && std::isfinite(boxMin.y) && std::isfinite(boxMin.z) && std::isfinite(boxMax.x) &&
         std::isfinite(boxMax.y) && std::isfinite(boxMax.z);
}

void NormalFrom(const Vec4& c, float px, float py, float pz, float out[3]) {
  const float dx = px - c.x, dy = py - c.y, dz = pz - c.z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 0.0f) || !std::isfinite(length)) {
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 1.0f;
    return;
  }
  out[0] = dx / length;
  out[1] = dy / length;
  out[2] = dz / length;
}
