// The 2D trail renderer and the sprite batches' draw (see the header).
#include "Code/Game/SpriteEffect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Code/Game/Camera2D.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGame.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectFile.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"

namespace {

SpriteEffect* g_effect = nullptr;

const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

void FreeRecord(TrailDrawRecord* record) {
  if (record->texture) record->texture->Release();
  delete record;
}

}  // namespace

SpriteEffect::SpriteEffect(f3dDevice* device, f3dxContext* context, const char* effectPath)
    : m_device(device), m_context(context) {
  if (m_device) {
    const f3dVertexElement trail[3] = {{kF3dFormatR32G32f_In32, "position", 0},
                                       {kF3dFormatB8G8R8A8un_In32, "colour", 0},
                                       {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_trailDeclaration = m_device->GetVertexDeclaration(trail, 3, kF3dStreamPerVertex, -1);
    const f3dVertexElement sprite[3] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                        {kF3dFormatB8G8R8A8un_In32, "colour", 0},
                                        {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_spriteDeclaration = m_device->GetVertexDeclaration(sprite, 3, kF3dStreamPerVertex, -1);
  }
  m_effect = EffectLoadFile(m_context, effectPath);
  if (m_effect) {
    m_viewMatrix = EffectFindParameter(m_effect, nullptr, "c_spriteViewMatrix", true);
    m_baseTexture = EffectFindParameter(m_effect, nullptr, "t_base", true);
  }
  if (!g_effect) g_effect = this;
}

SpriteEffect::~SpriteEffect() {
  if (g_effect == this) g_effect = nullptr;
  if (m_effect) m_effect->Release();
  if (m_trailDeclaration) m_trailDeclaration->Release();
  if (m_spriteDeclaration) m_spriteDeclaration->Release();
  // Records still listed belong to their trails, which free them through
  // ReleaseNode whether or not a renderer exists.
}

SpriteEffect* SpriteEffect::Get() { return g_effect; }

Matrix44 SpriteEffect::TrailViewMatrix() {
  Matrix44 m = kIdentity;
  SubGame* sub = SubGame::Current();
  if (!sub) return m;
  Camera2D* camera = GetPlayerCamera2D(sub->GetPlayerIndexForSlot(sub->GetSlotOfActivePlayer(0)));
  if (!camera) return m;
  LuaSubgame* lua = LuaSubgame::Current();
  const int32_t current = lua ? lua->GetCurrentPlayerIndex() : sub->GetPlayerIndexForSlot(sub->GetSlotOfActivePlayer(0));
  fRect area;
  if (!camera->GetVisibleArea(sub->SplitScreenMode(), sub->PlayerCount(), sub->GetActivePlayerOrdinal(current + 1),
                              true, &area))
    return m;
  const float cx = (area.min.x + area.max.x) / 2.0f, cy = (area.min.y + area.max.y) / 2.0f;
  // A zoom of 0 sees nothing; a tiny area keeps the matrix finite.
  constexpr float kMinHalfSize = 1e-6f;
  const float hx = std::max((area.max.x - area.min.x) / 2.0f, kMinHalfSize);
  const float hy = std::max((area.max.y - area.min.y) / 2.0f, kMinHalfSize);
  m.row[0].x = 1.0f / hx;
  m.row[1].y = 1.0f / hy;
  m.row[3].x = -cx / hx;
  m.row[3].y = -cy / hy;
  return m;
}

void SpriteEffect::Draw(const void* vertices, uint32_t count, f3dVertexDeclaration* declaration, f3dTexture* texture,
                        const Matrix44& view) {
  if (!count || !m_device || !declaration || !m_effect || !m_context) return;
  m_context->Begin();
  if (m_viewMatrix) EffectSetParameterValue(m_effect, m_viewMatrix, &view.row[0].x);
  if (m_baseTexture) EffectSetParameterObject(m_effect, m_baseTexture, texture);
  m_context->SetCurrent(m_effect, texture ? kTexturedTechnique : kUntexturedTechnique);
  // The pass first, then the vertices, in the order of the kit's own draws.
  if (EffectApplyPass(m_effect, 0)) {
    if (void* target = m_device->LockDynamicVertices(0, declaration, count)) {
      std::memcpy(target, vertices, size_t(count) * declaration->Stride());
      m_device->UnlockDynamicVertices(0);
      m_device->DrawPrimitive(kF3dTriangleList, count / 3, 0);
    }
  }
  m_context->End();
}

void SpriteEffect::Flush() {
  if (!m_records.Count()) return;
  const Matrix44 view = TrailViewMatrix();
  for (TrailDrawRecord* record : m_records)
    if (record->vertices.Count())
      Draw(record->vertices.Items(), record->vertices.Count(), m_trailDeclaration, record->texture, view);
  if (m_baseTexture && m_effect) EffectSetParameterObject(m_effect, m_baseTexture, nullptr);
}

void SpriteEffect::DrawSprites(SpriteRenderer* renderer) {
  if (!renderer) return;
  if (renderer->InPass()) renderer->EndPass();
  for (const SpriteBatch& batch : renderer->Batches())
    Draw(batch.first, batch.count, m_spriteDeclaration, batch.texture, batch.matrix);
  if (m_baseTexture && m_effect) EffectSetParameterObject(m_effect, m_baseTexture, nullptr);
  renderer->EndFrame();
}

// ---- the trails' side ---------------------------------------------------------

TrailDrawRecord* TextureTrail2D::AddNode(const fResHandle* texture) {
  SpriteEffect* effect = SpriteEffect::Get();
  if (!effect) return nullptr;
  TrailDrawRecord* record = new (std::nothrow) TrailDrawRecord;
  if (!record) return nullptr;
  const auto* data = texture ? static_cast<const fTextureResource*>(texture->Data()) : nullptr;
  record->texture = data ? data->texture.Get() : nullptr;
  if (!effect->m_records.PushBack(record)) {
    delete record;
    return nullptr;
  }
  if (record->texture) record->texture->AddRef();
  return record;
}

void TextureTrail2D::ReleaseNode(TrailDrawRecord* record) {
  if (!record) return;
  if (SpriteEffect* effect = SpriteEffect::Get()) {
    DynArray<TrailDrawRecord*>& records = effect->m_records;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < records.Count(); ++i)
      if (records[i] != record) records[kept++] = records[i];
    records.EraseRange(records.begin() + kept, records.end());
  }
  FreeRecord(record);
}

void TextureTrail2D::ClearStrip(TrailDrawRecord* record) {
  if (record) record->vertices.EraseRange(record->vertices.begin(), record->vertices.end());
}

void TextureTrail2D::BuildStrip(TrailDrawRecord* record, const Vec4& p0, const Vec4& p1, const Vec4& p2,
                                const Vec4& p3, uint32_t colour, float s0, float t0, float s1, float t1) {
  if (!record) return;
  DynArray<TrailVertex>& v = record->vertices;
  const uint32_t at = v.Count();
  if (!v.MakeRoom(at, 6)) return;
  TrailVertex* out = v.Items() + at;
  out[0] = {p0.x, p0.y, colour, s0, t0};
  out[1] = {p3.x, p3.y, colour, s1, t1};
  out[2] = {p2.x, p2.y, colour, s0, t1};
  out[3] = {p0.x, p0.y, colour, s0, t0};
  out[4] = {p1.x, p1.y, colour, s1, t0};
  out[5] = {p3.x, p3.y, colour, s1, t1};
  v.SetCount(at + 6);
}
