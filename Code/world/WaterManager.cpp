// Water bodies: records, the wave phase, the strip and surface geometry and
// their draw in the main view. The geometry writers fill caller arrays sized
// by the body's grid, so a box from a script can never write past its buffers.
#include "Code/world/WaterManager.h"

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

WaterManager* g_current = nullptr;

constexpr float kLowestDrawn = 0.05f;
constexpr float kFrontWave = 0.05f;
constexpr float kDepthWave = 0.04f;
// Columns are capped so that the surface (nx + nz - 1 quads) keeps at least one row.
constexpr uint32_t kMaxColumns = kLevelMeshMaxVertices / 8;
constexpr uint32_t kMaxQuads = kLevelMeshMaxVertices / 4;

constexpr uint32_t kStripNormal = 0x7F7F7F00u;    // (0, 0, -1)
constexpr uint32_t kSurfaceNormal = 0x7F7F007Fu;  // (0, -1, 0)
constexpr uint32_t kStripLower = 0x80FFFFFFu;
constexpr uint32_t kStripUpper = 0xFF808080u;
constexpr uint32_t kSurfaceNear = 0xA4FFFFFFu;
constexpr uint32_t kSurfaceFar = 0xFF808080u;

f3dColour Cursed(float alpha) { return f3dColour::FromFloatRGBA(0.205f, 0.205f, 0.9375f, alpha); }

uint32_t Cells(float extent, float perCell, uint32_t cap) {
  const float cells = std::ceil(extent * perCell);
  if (!(cells > 0.0f)) return 0;
  return cells < float(cap) ? uint32_t(cells) : cap;
}

void Put(WaterVertex& v, float x, float y, float z, uint32_t normal, f3dColour colour, float u, float tv) {
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.normal = normal;
  v.colour = colour.argb;
  v.uv[0] = u;
  v.uv[1] = tv;
}

void PutQuad(uint16_t* out, uint32_t first, const uint16_t (&pattern)[6]) {
  for (int k = 0; k < 6; ++k) out[k] = uint16_t(first + pattern[k]);
}

const uint16_t kColumnQuad[6] = {0, 2, 1, 2, 3, 1};
const uint16_t kRowQuad[6] = {0, 1, 2, 2, 1, 3};

}  // namespace

// ---- WaterRecord ----

WaterRecord WaterRecord::Free() {
  WaterRecord r{};
  r.id = -1;
  return r;
}

void WaterRecord::CreateFragments(fFragmentStage* stage, fResSymbolSource* container) {
  surface = MakeLevelMeshFragment(stage, "WaterTile", container);
  strip = MakeLevelMeshFragment(stage, "WaterBody", container);
  for (WaterFragment* fragment : {surface, strip})
    if (fragment) fragment->SetDrawCount(kCountWaterDraws);
}

void WaterRecord::SetBox(const Vec4& min, const Vec4& max, bool waveFlag) {
  const bool same = min.x == boxMin.x && min.y == boxMin.y && min.z == boxMin.z && max.x == boxMax.x &&
                    max.y == boxMax.y && max.z == boxMax.z && (wave != 0) == waveFlag;
  if (same) return;
  boxMin = min;
  boxMax = max;
  wave = waveFlag ? 1 : 0;
  changed = 1;
}

WaterGrid WaterRecord::Grid() const {
  WaterGrid g;
  if (!FiniteBox(boxMin, boxMax) || !(boxMax.x - boxMin.x > 0.0f) || !(boxMax.z - boxMin.z > 0.0f)) return g;
  g.nx = Cells(boxMax.x - boxMin.x, 0.5f, kMaxColumns);
  g.nz = Cells(boxMax.z - boxMin.z, 0.25f, kMaxQuads + 1 - g.nx);
  if (g.nx == 0 || g.nz == 0) g = {};
  return g;
}

void WaterRecord::FillStrip(const WaterGrid& grid, float phase, bool cursed, WaterVertex* vertices,
                            uint16_t* indices) const {
  const float w = boxMax.x - boxMin.x;
  const float amplitude = wave ? kFrontWave : 0.0f;
  const auto front = [&](float x) { return boxMax.y + amplitude * std::sin(0.5f * x + 12.0f * phase); };
  const f3dColour lower = cursed ? Cursed(0.5f) : f3dColour{kStripLower};
  const f3dColour upper = cursed ? Cursed(1.0f) : f3dColour{kStripUpper};
  const float n = float(grid.nx);
  float top0 = boxMax.y;
  for (uint32_t i = 1; i <= grid.nx; ++i) {
    const float x0 = boxMin.x + float(i - 1) * w / n;
    const float x1 = boxMin.x + float(i) * w / n;
    const float u0 = i == 1 ? 1.0f / (16.0f * n) : float(i - 1) / n;
    const float u1 = float(i) / n;
    const float top1 = front(x1);
    WaterVertex* q = vertices + 4 * (i - 1);
    Put(q[0], x0, boxMin.y, boxMin.z, kStripNormal, lower, u0, 0.0f);
    Put(q[1], x1, boxMin.y, boxMin.z, kStripNormal, lower, u1, 0.0f);
    Put(q[2], x0, top0, boxMin.z, kStripNormal, upper, u0, 0.0625f);
    Put(q[3], x1, top1, boxMin.z, kStripNormal, upper, u1, 0.0625f);
    PutQuad(indices + 6 * (i - 1), 4 * (i - 1), kColumnQuad);
    top0 = top1;
  }
}

void WaterRecord::FillSurface(const WaterGrid& grid, float phase, bool cursed, WaterVertex* vertices,
                              uint16_t* indices) const {
  const float w = boxMax.x - boxMin.x, d = boxMax.z - boxMin.z;
  const float amplitude = wave ? kFrontWave : 0.0f;
  const auto front = [&](float x) { return boxMax.y + amplitude * std::sin(0.5f * x + 12.0f * phase); };
  const auto back = [&](float z) { return boxMax.y + kDepthWave * std::sin(0.2f * (z - boxMin.z) + 6.0f * phase); };
  const f3dColour near = cursed ? Cursed(1.0f) : f3dColour{kSurfaceNear};
  const f3dColour far = cursed ? Cursed(1.0f) : f3dColour{kSurfaceFar};
  const auto colourAt = [&](float z) { return LerpColour(near, far, (z - boxMin.z) / d); };
  const float n = float(grid.nx);
  const float uEdge = (w / 4.0f) / 16.0f;

  // The first row is 4 units deep whatever the depth; its front edge follows the strip's wave.
  const float zBack = boxMin.z + 4.0f;
  const float yBack = back(zBack);
  const f3dColour frontColour = colourAt(boxMin.z), backColour = colourAt(zBack);
  float top0 = boxMax.y;
  for (uint32_t i = 1; i <= grid.nx; ++i) {
    const float x0 = boxMin.x + float(i - 1) * w / n;
    const float x1 = boxMin.x + float(i) * w / n;
    const float u0 = -uEdge + 2.0f * uEdge * float(i - 1) / n;
    const float u1 = -uEdge + 2.0f * uEdge * float(i) / n;
    const float top1 = front(x1);
    WaterVertex* q = vertices + 4 * (i - 1);
    Put(q[0], x0, top0, boxMin.z, kSurfaceNormal, frontColour, u0, 0.0f);
    Put(q[1], x1, top1, boxMin.z, kSurfaceNormal, frontColour, u1, 0.0f);
    Put(q[2], x0, yBack, zBack, kSurfaceNormal, backColour, u0, 1.0f / 128.0f);
    Put(q[3], x1, yBack, zBack, kSurfaceNormal, backColour, u1, 1.0f / 128.0f);
    PutQuad(indices + 6 * (i - 1), 4 * (i - 1), kColumnQuad);
    top0 = top1;
  }
  for (uint32_t r = 1; r < grid.nz; ++r) {
    const float z0 = boxMin.z + 4.0f * float(r);
    // The last row takes the rest, also when the count was capped.
    const float z1 = r + 1 == grid.nz ? boxMax.z : std::fmin(z0 + 4.0f, boxMax.z);
    const float y0 = back(z0), y1 = back(z1);
    const f3dColour c0 = colourAt(z0), c1 = colourAt(z1);
    const uint32_t first = 4 * (grid.nx + r - 1);
    WaterVertex* q = vertices + first;
    Put(q[0], boxMin.x, y0, z0, kSurfaceNormal, c0, -uEdge, 0.0f);
    Put(q[1], boxMax.x, y0, z0, kSurfaceNormal, c0, uEdge, 0.0f);
    Put(q[2], boxMin.x, y1, z1, kSurfaceNormal, c1, -uEdge, (z1 - z0) / 512.0f);
    Put(q[3], boxMax.x, y1, z1, kSurfaceNormal, c1, uEdge, (z1 - z0) / 512.0f);
    PutQuad(indices + 6 * (grid.nx + r - 1), first, kRowQuad);
  }
}

// ---- WaterManager ----

WaterManager::WaterManager(f3dDevice* device, fFragmentStage* stage, fResSymbolSource* container)
    : m_device(device), m_stage(stage), m_container(container) {
  for (uint32_t i = 0; i < kInitialRecords; ++i) m_records.PushBack(WaterRecord::Free());
  if (device) {
    // The normal travels packed as a second colour.
    const f3dVertexElement elements[4] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatB8G8R8A8un_In32, "color", 0},
                                          {kF3dFormatB8G8R8A8un_In32, "color", 1},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = device->GetVertexDeclaration(elements, 4, kF3dStreamPerVertex, -1);
  }
  g_current = this;
}

WaterManager::~WaterManager() {
  for (int32_t i = 0; i < m_bodyCount; ++i) DestroyFragments(m_records[uint32_t(i)]);
  if (m_declaration) m_declaration->Release();
  m_declaration = nullptr;
  if (g_current == this) g_current = nullptr;
}

WaterManager* WaterManager::Current() { return g_current; }

fFragmentStage* WaterManager::Stage() const {
  if (m_stage) return m_stage;
  const LightManager* lights = LightManager::Get();
  return lights ? lights->SceneStage2() : nullptr;
}

fResSymbolSource* WaterManager::Container() const { return LevelResourceContainer(m_container); }

int32_t WaterManager::AddBody(const Vec4& boxMin, const Vec4& boxMax, int32_t) {
  if (uint32_t(m_bodyCount) == m_records.Count() && !m_records.PushBack(WaterRecord::Free())) return -1;
  WaterRecord& body = m_records[uint32_t(m_bodyCount)];
  body = WaterRecord::Free();
  body.id = m_nextId++;
  body.changed = 1;
  ++m_bodyCount;
  body.CreateFragments(Stage(), Container());
  body.SetBox(boxMin, boxMax, true);
  return body.id;
}

WaterRecord* WaterManager::Find(int32_t id) {
  for (int32_t i = 0; i < m_bodyCount; ++i)
    if (m_records[uint32_t(i)].id == id) return &m_records[uint32_t(i)];
  return nullptr;
}

void WaterManager::ModifyBody(int32_t id, const Vec4& boxMin, const Vec4& boxMax, bool wave) {
  if (WaterRecord* body = Find(id)) body->SetBox(boxMin, boxMax, wave);
}

void WaterManager::DestroyFragments(WaterRecord& body) {
  delete body.surface;
  delete body.strip;
  body.surface = body.strip = nullptr;
  body.buffersMade = 0;
  body.id = -1;
}

void WaterManager::RemoveBody(int32_t id) {
  for (int32_t i = 0; i < m_bodyCount; ++i) {
    WaterRecord& body = m_records[uint32_t(i)];
    if (body.id != id) continue;
    DestroyFragments(body);
    const WaterRecord freed = body;
    body = m_records[uint32_t(m_bodyCount - 1)];
    m_records[uint32_t(m_bodyCount - 1)] = freed;
    --m_bodyCount;
    return;
  }
}

void WaterManager::Advance(float dt) {
  m_phase += dt * 0.33333334f;
  if (m_phase > kTwoPi) m_phase -= kTwoPi;
}

void WaterManager::Update(WaterRecord& body) {
  if (!body.strip || !body.surface) return;
  const WaterGrid grid = body.Grid();
  if (body.changed) {
    body.changed = 0;
    body.buffersMade = 0;
    if (!body.strip->EnsureBuffers(m_device, m_declaration, grid.StripVertices(), grid.StripIndices(), true) ||
        !body.surface->EnsureBuffers(m_device, m_declaration, grid.SurfaceVertices(), grid.SurfaceIndices(), true)) {
      body.changed = 1;  // tried again on the next draw
      return;
    }
    body.stripIndexCount = grid.StripIndices();
    body.surfaceIndexCount = grid.SurfaceIndices();
    body.buffersMade = 1;
  }
  if (!body.buffersMade || grid.nx == 0) return;
  const bool cursed = m_cursed != 0;
  struct Mesh {
    WaterFragment* fragment;
    uint32_t vertices, indices;
    bool strip;
  };
  for (const Mesh& mesh : {Mesh{body.strip, grid.StripVertices(), grid.StripIndices(), true},
                           Mesh{body.surface, grid.SurfaceVertices(), grid.SurfaceIndices(), false}}) {
    f3dVertexBuffer* vb = mesh.fragment->VertexBuffer();
    f3dIndexBuffer* ib = mesh.fragment->IndexBuffer();
    if (!vb || !ib) continue;
    auto* v = static_cast<WaterVertex*>(vb->Lock(0, mesh.vertices, kF3dLockDiscard));
    auto* i = static_cast<uint16_t*>(ib->Lock(0, mesh.indices, kF3dLockDiscard));
    if (v && i) {
      if (mesh.strip)
        body.FillStrip(grid, m_phase, cursed, v, i);
      else
        body.FillSurface(grid, m_phase, cursed, v, i);
    }
    if (v) vb->Unlock();
    if (i) ib->Unlock();
  }
}

void WaterManager::Render(fFragmentView* view) {
  if (!view) return;
  for (int32_t n = 0; n < m_bodyCount; ++n) {
    WaterRecord& body = m_records[uint32_t(n)];
    if (body.id == -1 || !(body.boxMax.y - body.boxMin.y >= kLowestDrawn) || body.Grid().nx == 0) continue;
    if (view->cullingFrustum.TestBox(body.boxMin, body.boxMax) == -1) continue;
    Update(body);
    if (!body.buffersMade) continue;
    for (WaterFragment* fragment : {body.strip, body.surface}) {
      fFragmentStage* stage = fragment->Stage();
      if (stage && stage->AddToView(view, fragment, 0xFFFFFFFFu)) ++m_queued;
    }
  }
}
