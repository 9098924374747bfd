// Volume bodies: records, the two faces' geometry and their draw in the main
// view. The geometry writers fill caller arrays sized by the body's counts,
// so a box from a script can never write past its buffers.
#include "Code/world/VolumeBodyManager.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "Code/Game/LightManager.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"

namespace {

VolumeBodyManager* g_current = nullptr;

constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Gradients treat thinner bands as this high.
constexpr float kThinnestBand = 0.01f;
constexpr float kLowestDrawn = 0.05f;

void Put(VolumeBodyVertex& v, const Vec4& c, float x, float y, float z, f3dColour colour, float u, float tv) {
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  NormalFrom(c, x, y, z, v.normal);
  v.colour = colour.argb;
  v.uv[0] = u;
  v.uv[1] = tv;
}

void PutQuadIndices(uint16_t* out, uint32_t first, const uint16_t (&pattern)[6]) {
  for (int k = 0; k < 6; ++k) out[k] = uint16_t(first + pattern[k]);
}

}  // namespace

// ---- VolumeBody ----

VolumeBody VolumeBody::Free() {
  VolumeBody b{};
  b.id = -1;
  b.tileSize = 4.0f;
  b.frontColours[0] = b.frontColours[1] = b.frontColours[2] = f3dColour{kWhite};
  b.topColours[0] = b.topColours[1] = f3dColour{kWhite};
  b.tilingStyle = 1;
  b.frontIndexCount = kFrontIndices;
  b.frontVertexCount = kFrontVertices;
  return b;
}

void VolumeBody::SetBox(const Vec4& min, const Vec4& max) {
  if (min.x != boxMin.x || min.y != boxMin.y || min.z != boxMin.z) boxMin = min;
  if (max.x != boxMax.x || max.y != boxMax.y || max.z != boxMax.z) boxMax = max;
  changed = 1;
}

void VolumeBody::SetFrontVertexDiffuse(f3dColour topColour, f3dColour middle, f3dColour bottom, float band) {
  frontColours[0] = topColour;
  frontColours[1] = middle;
  frontColours[2] = bottom;
  bandHeight = band;
}

void VolumeBody::SetTopVertexDiffuse(f3dColour frontColour, f3dColour back) {
  topColours[0] = frontColour;
  topColours[1] = back;
}

void VolumeBody::CreateFragments(fFragmentStage* stage, fResSymbolSource* container, const char* frontMaterial,
                                 const char* topMaterial) {
  front = MakeLevelMeshFragment(stage, frontMaterial ? frontMaterial : "", container);
  top = MakeLevelMeshFragment(stage, topMaterial ? topMaterial : "", container);
  for (VolumeBodyFragment* fragment : {front, top})
    if (fragment) fragment->SetDrawCount(kCountVolumeBodyDraws);
}

uint32_t VolumeBody::TopTiles() const {
  const float tiles = std::ceil((boxMax.z - boxMin.z) / tileSize);
  // Also false for not-a-number, which a bad box or tile size gives.
  if (!(tiles > 0.0f)) return 0;
  return tiles < float(kMaxTopTiles) ? uint32_t(tiles) : kMaxTopTiles;
}

void VolumeBody::FillFront(VolumeBodyVertex* vertices, uint16_t* indices) const {
  const Vec4 c{(boxMin.x + boxMax.x) * 0.5f, (boxMin.y + boxMax.y) * 0.5f, (boxMin.z + boxMax.z) * 0.5f, 0.0f};
  const float u = ((boxMax.x - boxMin.x) * 0.5f / tileSize) / 16.0f;
  const float yTop = boxMax.y, yBot = boxMin.y;
  const float bandEdge = boxMax.y - bandHeight;  // where the middle colour sits
  const float yMid = bandEdge > yBot ? bandEdge : yBot;
  const float upperSpan = bandHeight < kThinnestBand ? kThinnestBand : bandHeight;
  const float lowerHeight = bandEdge - yBot;
  const float lowerSpan = lowerHeight < kThinnestBand ? kThinnestBand : lowerHeight;
  const auto colourAt = [&](float y) {
    if (y >= bandEdge) return LerpColour(frontColours[0], frontColours[1], (yTop - y) / upperSpan);
    return LerpColour(frontColours[1], frontColours[2], (bandEdge - y) / lowerSpan);
  };
  // Style 1 lines the tiles up with the bottom edge, any other with the top.
  const float vStart = tilingStyle == 1 ? std::fmod(yTop - yBot, tileSize) / tileSize : 0.0f;
  const float bands[3] = {yTop, yMid, yBot};
  float v = vStart / 16.0f;
  f3dColour upperColour = frontColours[0];
  static const uint16_t kPattern[6] = {2, 1, 0, 1, 2, 3};
  for (uint32_t band = 0; band < 2; ++band) {
    const float upper = bands[band], lower = bands[band + 1];
    const float vLower = v - ((upper - lower) / tileSize) / 16.0f;
    const f3dColour lowerColour = colourAt(lower);
    VolumeBodyVertex* q = vertices + 4 * band;
    Put(q[0], c, boxMax.x, upper, boxMin.z, upperColour, u, v);
    Put(q[1], c, boxMin.x, upper, boxMin.z, upperColour, -u, v);
    Put(q[2], c, boxMax.x, lower, boxMin.z, lowerColour, u, vLower);
    Put(q[3], c, boxMin.x, lower, boxMin.z, lowerColour, -u, vLower);
    PutQuadIndices(indices + 6 * band, 4 * band, kPattern);
    upperColour = lowerColour;
    v = vLower;
  }
}

void VolumeBody::FillTop(VolumeBodyVertex* vertices, uint16_t* indices, uint32_t tiles) const {
  const Vec4 c{(boxMin.x + boxMax.x) * 0.5f, (boxMin.y + boxMax.y) * 0.5f, (boxMin.z + boxMax.z) * 0.5f, 0.0f};
  const float u = ((boxMax.x - boxMin.x) * 0.5f / tileSize) / 16.0f;
  static const uint16_t kPattern[6] = {3, 1, 2, 2, 1, 0};
  for (uint32_t i = 0; i < tiles; ++i) {
    const float z0 = boxMin.z + float(i) * tileSize;
    // The last tile takes the rest, also when the count was capped.
    const float z1 = i + 1 == tiles ? boxMax.z : std::fmin(z0 + tileSize, boxMax.z);
    const f3dColour near = LerpColour(topColours[0], topColours[1], float(i) / float(tiles));
    const f3dColour far = LerpColour(topColours[0], topColours[1], float(i + 1) / float(tiles));
    const float v1 = ((z1 - z0) / tileSize) / 16.0f;
    VolumeBodyVertex* q = vertices + 4 * i;
    Put(q[0], c, boxMin.x, boxMax.y, z0, near, -u, 0.0f);
    Put(q[1], c, boxMax.x, boxMax.y, z0, near, u, 0.0f);
    Put(q[2], c, boxMin.x, boxMax.y, z1, far, -u, v1);
    Put(q[3], c, boxMax.x, boxMax.y, z1, far, u, v1);
    PutQuadIndices(indices + 6 * i, 4 * i, kPattern);
  }
}

// ---- VolumeBodyManager ----

VolumeBodyManager::VolumeBodyManager(f3dDevice* device, fFragmentStage* stage, fResSymbolSource* container)
    : m_device(device), m_stage(stage), m_container(container), m_scratch(VolumeBody::Free()) {
  for (uint32_t i = 0; i < kInitialRecords; ++i) m_records.PushBack(VolumeBody::Free());
  if (device) {
    const f3dVertexElement elements[4] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatR32G32B32f_In32, "normal", 0},
                                          {kF3dFormatB8G8R8A8un_In32, "color", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = device->GetVertexDeclaration(elements, 4, kF3dStreamPerVertex, -1);
  }
  g_current = this;
}

VolumeBodyManager::~VolumeBodyManager() {
  for (int32_t i = 0; i < m_bodyCount; ++i) DestroyFragments(m_records[uint32_t(i)]);
  if (m_declaration) m_declaration->Release();
  m_declaration = nullptr;
  if (g_current == this) g_current = nullptr;
}

VolumeBodyManager* VolumeBodyManager::Current() { return g_current; }

fFragmentStage* VolumeBodyManager::Stage() const {
  if (m_stage) return m_stage;
  const LightManager* lights = LightManager::Get();
  return lights ? lights->SceneStage1() : nullptr;
}

fResSymbolSource* VolumeBodyManager::Container() const { return LevelResourceContainer(m_container); }

int32_t VolumeBodyManager::Add(const Vec4& boxMin, const Vec4& boxMax, const char* frontMaterial, const char*,
                               const char* topMaterial) {
  if (uint32_t(m_bodyCount) == m_records.Count() && !m_records.PushBack(VolumeBody::Free())) return -1;
  VolumeBody& body = m_records[uint32_t(m_bodyCount)];
  body = VolumeBody::Free();
  body.id = m_nextId++;
  ++m_bodyCount;
  body.SetBox(boxMin, boxMax);
  body.CreateFragments(Stage(), Container(), frontMaterial, topMaterial);
  return body.id;
}

VolumeBody* VolumeBodyManager::Find(int32_t id) {
  for (int32_t i = 0; i < m_bodyCount; ++i)
    if (m_records[uint32_t(i)].id == id) return &m_records[uint32_t(i)];
  // Changes through the scratch record are never seen.
  m_scratch = VolumeBody::Free();
  return &m_scratch;
}

void VolumeBodyManager::DestroyFragments(VolumeBody& body) {
  delete body.front;
  delete body.top;
  body.front = body.top = nullptr;
  body.buffersMade = 0;
  body.id = -1;
}

void VolumeBodyManager::Remove(int32_t id) {
  for (int32_t i = 0; i < m_bodyCount; ++i) {
    VolumeBody& body = m_records[uint32_t(i)];
    if (body.id != id) continue;
    DestroyFragments(body);
    // Array order is not kept: the last body takes the freed record.
    const VolumeBody freed = body;
    body = m_records[uint32_t(m_bodyCount - 1)];
    m_records[uint32_t(m_bodyCount - 1)] = freed;
    --m_bodyCount;
    return;
  }
}

void VolumeBodyManager::SetTextureTileSize(int32_t id, float size) {
  if (!(size > 0.001f) || !std::isfinite(size)) return;
  VolumeBody* body = Find(id);
  if (body->tileSize == size) return;
  body->tileSize = size;
  body->changed = 1;
}

void VolumeBodyManager::SetTilingStyle(int32_t id, int32_t style) {
  VolumeBody* body = Find(id);
  if (body->tilingStyle == style) return;
  body->tilingStyle = style;
  body->changed = 1;
}

void VolumeBodyManager::Rebuild(VolumeBody& body) {
  body.changed = 0;
  const uint32_t tiles = body.TopTiles();
  body.topVertexCount = 4 * tiles;
  body.topIndexCount = 6 * tiles;
  body.buffersMade = 0;
  if (!body.front || !body.top) return;
  // Buffers of the right size are written again rather than made anew.
  if (!body.front->EnsureBuffers(m_device, m_declaration, body.frontVertexCount, body.frontIndexCount, true) ||
      !body.top->EnsureBuffers(m_device, m_declaration, body.topVertexCount, body.topIndexCount, true))
    return;
  struct Face {
    VolumeBodyFragment* fragment;
    uint32_t vertices, indices;
  };
  for (const Face& face : {Face{body.front, body.frontVertexCount, body.frontIndexCount},
                           Face{body.top, body.topVertexCount, body.topIndexCount}}) {
    if (face.vertices == 0) continue;
    auto* v = static_cast<VolumeBodyVertex*>(face.fragment->VertexBuffer()->Lock(0, face.vertices, kF3dLockDiscard));
    auto* i = static_cast<uint16_t*>(face.fragment->IndexBuffer()->Lock(0, face.indices, kF3dLockDiscard));
    if (v && i) {
      if (face.fragment == body.front)
        body.FillFront(v, i);
      else
        body.FillTop(v, i, tiles);
    }
    if (v) face.fragment->VertexBuffer()->Unlock();
    if (i) face.fragment->IndexBuffer()->Unlock();
    if (!v || !i) return;
  }
  body.buffersMade = 1;
}

void VolumeBodyManager::Render(fFragmentView* view) {
  if (!view) return;
  for (int32_t n = 0; n < m_bodyCount; ++n) {
    VolumeBody& body = m_records[uint32_t(n)];
    if (!(body.boxMax.y - body.boxMin.y >= kLowestDrawn) || !FiniteBox(body.boxMin, body.boxMax)) continue;
    if (view->cullingFrustum.TestBox(body.boxMin, body.boxMax) == -1) continue;
    Rebuild(body);
    if (!body.buffersMade) continue;
    for (VolumeBodyFragment* fragment : {body.front, body.top}) {
      fFragmentStage* stage = fragment->Stage();
      if (stage && stage->AddToView(view, fragment, 0xFFFFFFFFu)) ++m_queued;
    }
  }
}
