// The 2D sprite object (see the header).
#include "Code/LuaGameObject2D.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/GameModuleStubs.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fres/fResHandle.h"

namespace {

constexpr float kPi = 3.14159265358979f;

SpatialGrid* CurrentGrid() {
  ObjectManager* manager = ObjectManager::Current();
  return manager ? manager->Grid() : nullptr;
}

}  // namespace

LuaGameObject2D::LuaGameObject2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed)
    : LuaGameObject(handle, kObjectKind2D, type, mirrored, delayed), m_gridEntry(CurrentGrid(), this) {
  m_node2D.object = this;
  m_waypointHead.next = &m_waypointTail;
  m_waypointTail.previous = &m_waypointHead;
}

LuaGameObject2D::~LuaGameObject2D() { Detach(nullptr); }

void LuaGameObject2D::Detach(ObjectManager*) {
  for (WaypointNode* node = m_waypointHead.next; node != &m_waypointTail;) {
    WaypointNode* next = node->next;
    delete node->point;
    delete node;
    node = next;
  }
  m_waypointHead.next = &m_waypointTail;
  m_waypointTail.previous = &m_waypointHead;
  m_gridEntry.Remove();
}

void LuaGameObject2D::InitDrawing() {
  for (int32_t player = 1; player <= 4; ++player) SetGlobalSpriteColourForPlayer(player, 1.0f, 1.0f, 1.0f, 1.0f);
  // The glow texture is looked up for its load side effects only; no
  // pointer to it is kept once its handle goes, and nothing draws it.
  OverlayManager* overlays = OverlayManager::Get();
  fResHandle glow(fString("LGO2DGlow:tex"), overlays ? overlays->GetContainer() : nullptr);
}

const SpriteData* LuaGameObject2D::Sprite() const {
  if (!m_sprite) return nullptr;
  const void* block = m_sprite->Data();
  if (!block) return nullptr;
  if (block == m_vettedBlock) return static_cast<const SpriteData*>(block);
  const SpriteData* data = SpriteDataFromHandle(*m_sprite);
  m_vettedBlock = data;
  return data;
}

void LuaGameObject2D::UpdateFrame() {
  const SpriteData* data = Sprite();
  if (!data) {
    m_currentFrame = nullptr;
    return;
  }
  m_currentFrame = data->GetFrame(m_animationIndex, m_gfxAngle, m_animationTime);
  if (!m_currentFrame && data->FrameCount() > 0) m_currentFrame = data->frames.Get();
}

void LuaGameObject2D::SetSpriteIndex(int32_t assetIndex) {
  LuaSubgame* game = LuaSubgame::Current();
  m_spriteAssetIndex = assetIndex;
  SetSpriteHandle(game && game->Assets() ? game->Assets()->GetByIndex(assetIndex) : nullptr);
}

void LuaGameObject2D::SetSpriteHandle(const fResHandle* sprite) {
  m_sprite = sprite;
  m_vettedBlock = nullptr;
  m_animationTime = 0.0f;
  m_animationIndex = 0;
  UpdateFrame();
  if (m_flags2D & k2DCollidable) m_gridEntry.MarkMoved();
}

void LuaGameObject2D::SetAnimation(const char* name) {
  const SpriteData* data = Sprite();
  if (!data) return;
  const int32_t index = data->FindAnimation(name);
  if (index == -1 || index == m_animationIndex) return;
  m_animationTime = 0.0f;
  m_animationIndex = index;
  UpdateFrame();
}

void LuaGameObject2D::SetGfxAngle(float x) {
  if (x == m_gfxAngle) return;
  m_gfxAngle = m_drawAngle = x;
  const SpriteData* data = Sprite();
  if (!data || m_animationIndex < 0 || m_animationIndex >= data->AnimationCount()) return;
  const int32_t n = data->animations.Get()[m_animationIndex].directionCount;
  if (n < 2) return;
  if (data->Turns()) {
    const float d = kPi / float(n);
    const float e = std::fmod(x + d, 2.0f * d);
    m_drawAngle = e >= 0.0f ? e - d : e + d;
  } else {
    m_drawAngle = 0.0f;
  }
  UpdateFrame();
}

void LuaGameObject2D::AdvanceAnimation(float dt) {
  if (!m_animationPlaying) return;
  const SpriteData* data = Sprite();
  const SpriteTrack* track = data ? data->GetTrack(m_animationIndex, m_gfxAngle) : nullptr;
  if (!track) return;
  const float t = m_animationTime + m_playbackRate * dt;
  if (!(m_flags2D & k2DAnimationLoops) && (t > track->total || t < 0.0f)) {
    m_animationPlaying = false;
    m_animationTime = m_playbackRate > 0.0f ? track->total : 0.0f;
    return;
  }
  m_animationTime = t;
  if (m_playbackRate > 0.0f && m_animationTime > track->loopEnd)
    m_animationTime = m_animationTime - track->loopEnd + track->loopStart;
  else if (m_playbackRate <= 0.0f && m_animationTime < track->loopStart)
    m_animationTime = track->loopEnd - (track->loopStart - m_animationTime);
  UpdateFrame();
}

void LuaGameObject2D::GetCorners(Vec4 corners[4]) const {
  if (!m_currentFrame) {
    for (int i = 0; i < 4; ++i) corners[i] = m_position;
    return;
  }
  const SpriteRect r = m_currentFrame->GetRect();
  const float sx = (m_flags2D & k2DFlipH) ? -m_scale.x : m_scale.x;
  const float sy = (m_flags2D & k2DFlipV) ? -m_scale.y : m_scale.y;
  const float c = std::cos(m_drawAngle), s = std::sin(m_drawAngle);
  const float xs[4] = {r.x0, r.x1, r.x0, r.x1};
  const float ys[4] = {r.y0, r.y0, r.y1, r.y1};
  for (int i = 0; i < 4; ++i) {
    const float x = xs[i] * sx, y = ys[i] * sy;
    corners[i] = Vec4{m_position.x + x * c - y * s, m_position.y + x * s + y * c, m_position.z, m_position.w};
  }
}

Vec4 LuaGameObject2D::GetScaledFrameSize() const {
  if (!m_currentFrame) return Vec4{};
  const SpriteRect r = m_currentFrame->GetRect();
  return Vec4{(r.x1 - r.x0) * m_scale.x, (r.y1 - r.y0) * m_scale.y, 0.0f, 0.0f};
}

Vec4 LuaGameObject2D::GetHotpointOffset(int32_t hotpoint) const {
  const SpriteData* data = Sprite();
  if (!m_currentFrame || !data || hotpoint < 0 || hotpoint >= data->HotpointNameCount()) return Vec4{};
  float x = 0.0f, y = 0.0f;
  m_currentFrame->GetHotpoint(m_currentFrame->hotpoints.Get()[hotpoint], &x, &y);
  x *= m_scale.x;
  y *= m_scale.y;
  if (m_flags2D & k2DFlipH) x = -x;
  if (m_flags2D & k2DFlipV) y = -y;
  return Vec4{x, y, 0.0f, 0.0f};
}

void LuaGameObject2D::Render(SpriteRenderer* sprites) const {
  if (m_mirrored || !sprites) return;
  LuaSubgame* game = LuaSubgame::Current();
  const int32_t slot = game ? game->CurrentSlot() : 0;
  if (slot <= 0) return;
  const uint32_t need = slot <= 4 ? 2u << (slot - 1) : 0x20u;
  if (!(m_flags & need) || !(m_flags & kGameObjectVisible) || !m_sprite || !m_currentFrame) return;
  Vec4 c[4];
  GetCorners(c);
  // Queued opaque white: tint, alpha, light and the global sprite colours
  // are kept for the scripts and do not reach the batcher.
  const SpriteFrame& f = *m_currentFrame;
  sprites->AddSprite(c[0], c[1], c[2], c[3], 0xFFFFFFFFu, f.texture.Get(), f.left, f.top, f.right, f.bottom);
}

namespace {

LuaGameObject* Construct(const ObjectCreateRecord& r) {
  return new (std::nothrow) LuaGameObject2D(r.handle, r.type, r.mirrored, r.delayed);
}
float Depth(const LuaGameObject* object) { return static_cast<const LuaGameObject2D*>(object)->m_depth; }
void DetachObject(LuaGameObject* object) { static_cast<LuaGameObject2D*>(object)->Detach(ObjectManager::Current()); }
void Render2D(LuaGameObject* object, SpriteRenderer* sprites) {
  static_cast<LuaGameObject2D*>(object)->Render(sprites);
}

const ObjectKindEntry kEntry{.construct = Construct,
                             .startUp = LuaGameObject2D::InitDrawing,
                             .depth = Depth,
                             .detach = DetachObject,
                             .render2D = Render2D};

}  // namespace

void RegisterLuaGameObject2DKind() { ObjectManager::RegisterKind(kObjectKind2D, &kEntry); }
