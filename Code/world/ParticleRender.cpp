// The particle render pass: the shared quad buffer and index buffer with
// their start-up and shut-down, the per-emitter renderable, the quads of the
// four drawing modes and the texture-coordinate rule (atlas cells of a 16 x
// 16 grid, v counted upward).
#include "Code/world/ParticleRender.h"

#include <cmath>
#include <new>

#include "Code/Game/Camera.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/OverlayManager.h"
#include "Code/world/ParticleSystem.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"

namespace {

constexpr uint32_t kDynamicUsage = 32;

struct SharedBuffers {
  f3dDevice* device = nullptr;
  f3dVertexDeclaration* declaration = nullptr;
  f3dVertexBuffer* vertices = nullptr;  // 500 quads
  f3dIndexBuffer* indices = nullptr;    // the quad pattern, grown on demand
  fFragmentStage* stage = nullptr;
  int32_t used = 0;  // quads this frame
  ParticleVertex* lock = nullptr;
  bool closed = false;
};
SharedBuffers g_shared;

// Quad q uses b, b + 1, b + 2, b + 2, b + 1, b + 3 with b = 4q.
f3dIndexBuffer* MakeQuadIndices(f3dDevice* device, int32_t quads) {
  const uint32_t count = uint32_t(quads) * 6;
  f3dIndexBuffer* buffer = device ? device->CreateIndexBuffer(kF3dFormatR16u_In16, count, 0) : nullptr;
  auto* out = buffer ? static_cast<uint16_t*>(buffer->Lock(0, count, kF3dLockDiscard)) : nullptr;
  if (!out) {
    if (buffer) buffer->Release();
    return nullptr;
  }
  for (int32_t q = 0; q < quads; ++q) {
    const uint16_t b = uint16_t(4 * q);
    uint16_t* i = out + 6 * q;
    i[0] = b;
    i[1] = uint16_t(b + 1);
    i[2] = uint16_t(b + 2);
    i[3] = uint16_t(b + 2);
    i[4] = uint16_t(b + 1);
    i[5] = uint16_t(b + 3);
  }
  buffer->Unlock();
  return buffer;
}

Vec4 Scaled(const Vec4& v, float s) { return {v.x * s, v.y * s, v.z * s, 0}; }
Vec4 Sum(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 0}; }

// An atlas point to texture coordinates.
float MapU(float u) { return u * 0.0625f; }
float MapV(float v) { return (1.0f - v) * 0.0625f; }

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and shut-down

void InitParticleVertexDecl(f3dDevice* device) {
  if (!device || g_shared.declaration) return;
  const f3dVertexElement elements[3] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                        {kF3dFormatB8G8R8A8un_In32, "color", 0},
                                        {kF3dFormatR32G32f_In32, "texcoord", 0}};
  g_shared.device = device;
  g_shared.declaration = device->GetVertexDeclaration(elements, 3, kF3dStreamPerVertex, -1);
}

void InitParticleIndexBuffer(f3dDevice* device) {
  if (!device || !g_shared.declaration || g_shared.vertices) return;
  g_shared.vertices = device->CreateVertexBuffer(g_shared.declaration, 4 * kParticleSharedQuads, kDynamicUsage);
  g_shared.indices = MakeQuadIndices(device, kParticleSharedQuads);
  g_shared.used = 0;
  g_shared.closed = false;
}

void ShutdownParticleIndexBuffer() {
  if (g_shared.lock && g_shared.vertices) g_shared.vertices->Unlock();
  g_shared.lock = nullptr;
  if (g_shared.vertices) g_shared.vertices->Release();
  if (g_shared.indices) g_shared.indices->Release();
  g_shared.vertices = nullptr;
  g_shared.indices = nullptr;
}

void ShutdownParticleVertexDecl() {
  if (g_shared.declaration) g_shared.declaration->Release();
  g_shared.declaration = nullptr;
  g_shared.device = nullptr;
  g_shared.stage = nullptr;  // the render set-up that made it goes next
}

void SetParticleRenderStage(fFragmentStage* stage) { g_shared.stage = stage; }
fFragmentStage* ParticleRenderStage() { return g_shared.stage; }
f3dIndexBuffer* ParticleIndexBuffer() { return g_shared.indices; }
f3dVertexDeclaration* ParticleVertexDeclaration() { return g_shared.declaration; }

// ---------------------------------------------------------------------------
// The shared quad buffer

namespace ParticleQuadBuffer {

void BeginFrame() {
  g_shared.used = 0;
  g_shared.closed = false;
}

ParticleVertex* Alloc(int32_t n, int32_t& first) {
  first = -1;
  if (g_shared.closed || !g_shared.vertices) return nullptr;
  if (g_shared.used + n <= kParticleSharedQuads) {
    if (g_shared.used == 0) {
      g_shared.lock =
          static_cast<ParticleVertex*>(g_shared.vertices->Lock(0, 4 * kParticleSharedQuads, kF3dLockDiscard));
      if (!g_shared.lock) {
        first = kParticleLockFailed;
        return nullptr;
      }
    }
    first = g_shared.used * 4;
    g_shared.used += n;
    return g_shared.lock + first;
  }
  EndFrame();
  return nullptr;
}

void EndFrame() {
  if (!g_shared.closed && g_shared.used > 0 && g_shared.lock) {
    g_shared.vertices->Unlock();
    g_shared.lock = nullptr;
  }
  g_shared.closed = g_shared.closed || g_shared.used > 0;
}

int32_t Used() { return g_shared.used; }
bool Closed() { return g_shared.closed; }
f3dVertexBuffer* Buffer() { return g_shared.vertices; }

}  // namespace ParticleQuadBuffer

// ---------------------------------------------------------------------------
// The renderable

ParticleMaterialHolder::ParticleMaterialHolder(const char* materialName) {
  OverlayManager* overlays = OverlayManager::Get();
  material.ConstructFromCString(materialName ? materialName : "", overlays ? overlays->GetContainer() : nullptr,
                                true);
}

ParticleRenderable::ParticleRenderable(int32_t quadCapacity, const char* materialName)
    : ParticleMaterialHolder(materialName),
      fFragmentRenderable(ParticleRenderStage(), material, nullptr, nullptr),
      m_quadCapacity(quadCapacity > 0 ? quadCapacity : 0) {
  // The instance comes from the scene's main layer; the base took it from
  // the stage's layer, which in the game is that same layer.
  const LightManager* lights = LightManager::Get();
  fFragmentRenderLayer* main = lights ? lights->Layer() : nullptr;
  if (main && (!Stage() || Stage()->Layer() != main)) {
    fFragmentMaterialInstance* instance = main->GetMaterialInstance(material, nullptr, nullptr, false, 0);
    SetMaterialInstance(instance);
    if (instance) instance->Release();
  }
  BindMaterialTextures3(this);
}

ParticleRenderable::~ParticleRenderable() {
  if (m_own) m_own->Release();
}

ParticleVertex* ParticleRenderable::AllocVertices(int32_t n) {
  m_quads = 0;
  int32_t first = -1;
  ParticleVertex* shared = ParticleQuadBuffer::Alloc(n, first);
  m_first = first == kParticleLockFailed ? -1 : first;
  if (shared) {
    m_quads = n;
    return shared;
  }
  if (first == kParticleLockFailed) return nullptr;  // skipped for this frame
  f3dDevice* device = g_shared.device;
  if (!device || !g_shared.declaration || n > m_quadCapacity) return nullptr;
  if (!m_own) m_own = device->CreateVertexBuffer(g_shared.declaration, 4 * uint32_t(m_quadCapacity), kDynamicUsage);
  if (!m_own) return nullptr;
  const uint32_t needed = 6 * uint32_t(m_quadCapacity);
  if (!g_shared.indices || g_shared.indices->Count() < needed) {
    f3dIndexBuffer* grown = MakeQuadIndices(device, m_quadCapacity);
    if (!grown) return nullptr;
    if (g_shared.indices) g_shared.indices->Release();
    g_shared.indices = grown;
  }
  auto* out = static_cast<ParticleVertex*>(m_own->Lock(0, 4 * uint32_t(n), kF3dLockDiscard));
  if (out) m_quads = n;
  return out;
}

void ParticleRenderable::FinishVertices() {
  if (m_first == -1 && m_own && m_quads > 0) m_own->Unlock();
}

void ParticleRenderable::SetStreams(f3dDevice* device) {
  if (m_quads <= 0) return;
  f3dVertexBuffer* buffer = m_first != -1 ? g_shared.vertices : m_own;
  device->SetStreamSource(0, buffer, 0, nullptr);
  device->SetIndices(g_shared.indices, 0);
}

void ParticleRenderable::Draw(f3dDevice* device) {
  if (m_quads <= 0 || (m_first == -1 && !m_own)) return;
  const uint32_t n = uint32_t(m_quads);
  device->DrawIndexedPrimitive(kF3dTriangleList, 2 * n, 0, 4 * n, 0, m_first != -1 ? m_first : 0);
  fFrameCountAdd(Snow() ? kCountSnowDraws : kCountParticleDraws);
}

// ---------------------------------------------------------------------------
// Quads

void ParticleEmitterState::BuildVertices(const Camera* camera, ParticleRenderable& renderable) const {
  renderable.ClearQuads();
  if (m_ring.count == 0 || !m_frameTable) return;
  ParticleVertex* out = renderable.AllocVertices(m_ring.count);
  if (!out) {
    renderable.ClearQuads();
    return;
  }
  const ParticleParams& q = m_params;
  enum { kTumble, kAnimated, kSpin, kFacing } mode = kFacing;
  if (q.rotSpeed3D > 0)
    mode = kTumble;
  else if (q.animationFrames >= 2)
    mode = kAnimated;
  else if (q.spinMax > 0)
    mode = kSpin;

  const Vec4 camR = camera ? camera->right : Vec4{1, 0, 0, 0};
  const Vec4 camU = camera ? camera->up : Vec4{0, 1, 0, 0};
  Matrix33 facing;
  if (mode == kFacing) {
    const Vec4& f = q.initialFacingDirection;
    const float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    Vec4 n{f.x / length, f.y / length, f.z / length, 0};
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) n = {0, 0, 1, 0};
    Mat33OrientF(facing, n);
  }
  const int32_t frames = LiveFrames();

  for (int32_t k = 0; k < m_ring.count; ++k) {
    const Particle& p = At(k);
    const float w = p.size.x, h = p.size.y;
    Vec4 A, B;
    int32_t frame = 0;
    switch (mode) {
      case kTumble: {
        const Vec4 x = p.tumble ? p.tumble->xImage : Vec4{1, 0, 0, 0};
        const Vec4 y = p.tumble ? p.tumble->yImage : Vec4{0, 1, 0, 0};
        A = Scaled(x, w * 0.5f);
        B = Scaled(y, h * 0.5f);
        break;
      }
      case kAnimated:
        A = Scaled(camR, w * 0.5f);
        B = Scaled(camU, h * 0.5f);
        frame = p.frame < frames ? p.frame : 0;
        break;
      case kSpin: {
        __m128 c;
        const float s = _mm_cvtss_f32(FastSinCos(_mm_set_ss(p.angle), &c));
        const float cs = _mm_cvtss_f32(c);
        A = Scaled(Sum(Scaled(camR, 0.5f * cs), Scaled(camU, 0.5f * s)), w);
        B = Scaled(Sum(Scaled(camU, 0.5f * cs), Scaled(camR, -0.5f * s)), h);
        break;
      }
      case kFacing:
        A = Scaled(facing.R, w * 0.5f);
        B = Scaled(facing.U, h * 0.5f);
        break;
    }
    const ParticleFrame& r = m_frameTable[frame];
    const float a = MapU(r.minU), b = MapV(r.minV), e = MapU(r.maxU), d = MapV(r.maxV);
    const Vec4& c = p.position;
    ParticleVertex* v = out + 4 * k;
    v[0] = {c.x - A.x - B.x, c.y - A.y - B.y, c.z - A.z - B.z, p.colour, a, d};
    v[1] = {c.x - A.x + B.x, c.y - A.y + B.y, c.z - A.z + B.z, p.colour, a, b};
    v[2] = {c.x + A.x - B.x, c.y + A.y - B.y, c.z + A.z - B.z, p.colour, e, d};
    v[3] = {c.x + A.x + B.x, c.y + A.y + B.y, c.z + A.z + B.z, p.colour, e, b};
  }
  renderable.FinishVertices();
}

// ---------------------------------------------------------------------------
// The pass

namespace {

// One emitter's quads for this frame, queued on the view unless it has no
// particles or lies wholly outside the culling frustum.
void RenderEmitter(ParticleEmitter* e, const Camera* camera, fFragmentView* view) {
  ParticleRenderable& renderable = e->Renderable();
  renderable.ClearQuads();
  Vec4 min, max;
  if (!e->GetBounds(min, max)) return;
  if (view && view->cullingFrustum.TestBox(min, max) == -1) return;
  e->BuildVertices(camera, &renderable);
  if (renderable.Quads() == 0) return;
  if (fFragmentStage* stage = renderable.Stage(); stage && view) stage->AddToView(view, &renderable, 0xFFFFFFFFu);
}

}  // namespace

void ParticleSystem::Render(fFragmentView* view) {
  ParticleQuadBuffer::BeginFrame();
  const Camera* camera = GetPlayerCamera(0);
  for (int32_t i = 0; i < m_live; ++i) RenderEmitter(m_items[i], camera, view);
  ParticleQuadBuffer::EndFrame();
}
