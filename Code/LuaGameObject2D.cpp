// The 2D sprite object (see the header).
#include "Code/LuaGameObject2D.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/Camera2D.h"
#include "Code/Game/GameUtility.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/lualib/SpriteLib.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fString.h"

namespace {

constexpr float kPi = 3.14159265358979f;

constexpr float kArcBand = kPi / 100.0f;

SpatialGrid* CurrentGrid() {
  ObjectManager* manager = ObjectManager::Current();
  return manager ? manager->Grid() : nullptr;
}

// Vectors carry meaning in x and y only.
Vec4 V(float x, float y) { return Vec4{x, y, 0.0f, 0.0f}; }
Vec4 Sub(const Vec4& a, const Vec4& b) { return V(a.x - b.x, a.y - b.y); }
Vec4 Add(const Vec4& a, const Vec4& b) { return V(a.x + b.x, a.y + b.y); }
Vec4 Scale(const Vec4& a, float k) { return V(a.x * k, a.y * k); }
float Length(const Vec4& a) { return std::sqrt(a.x * a.x + a.y * a.y); }
bool Same(const Vec4& a, const Vec4& b) { return a.x == b.x && a.y == b.y; }
bool IsZero(const Vec4& a) { return a.x == 0.0f && a.y == 0.0f; }
// A zero vector has no direction: (0, 1) stands in for it.
Vec4 Unit(const Vec4& a) {
  const float length = Length(a);
  const Vec4 u = V(a.x / length, a.y / length);
  return std::isnan(u.x) || std::isnan(u.y) ? V(0.0f, 1.0f) : u;
}
float Angle(const Vec4& from, const Vec4& to) { return SignedAngle2D(from.x, from.y, to.x, to.y); }
// Turned clockwise by w (the arc's own sense of turning).
Vec4 TurnClockwise(const Vec4& a, float w) {
  const float c = std::cos(w), s = std::sin(w);
  return V(a.x * c + a.y * s, a.y * c - a.x * s);
}

// The current player's visible 2D area and split-screen cell.
bool PlayerViewRects(fRect* area, fRect* cell) {
  LuaSubgame* game = LuaSubgame::Current();
  Screen* screen = GetScreen();
  if (!game || !screen) return false;
  Camera2D* camera = GetPlayerCamera2D(game->GetCurrentPlayerIndex());
  if (!camera) return false;
  const int32_t slot = game->CurrentSlot();
  const int32_t ordinal = game->GetActivePlayerOrdinal(slot < 5 ? slot : 5);
  if (!camera->GetVisibleArea(game->SplitScreenMode(), game->PlayerCount(), ordinal, false, area)) return false;
  screen->GetPlayerViewExtent(*cell, game->SplitScreenMode(), game->PlayerCount(), ordinal);
  return true;
}

Vec4 MapRect(const Vec4& p, const fRect& from, const fRect& to) {
  const float fw = from.max.x - from.min.x, fh = from.max.y - from.min.y;
  const float tw = to.max.x - to.min.x, th = to.max.y - to.min.y;
  if (fw == 0.0f || fh == 0.0f || tw == 0.0f || th == 0.0f) return p;
  return V((p.x - from.min.x) / fw * tw + to.min.x, (p.y - from.min.y) / fh * th + to.min.y);
}

// The walks between their first step and the end of the list.
CollisionRecord* g_walking = nullptr;

}  // namespace

LuaGameObject2D::LuaGameObject2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed)
    : LuaGameObject(handle, kObjectKind2D, type, mirrored, delayed), m_gridEntry(CurrentGrid(), this) {
  m_node2D.object = this;
  m_waypointHead.next = &m_waypointTail;
  m_waypointTail.previous = &m_waypointHead;
}

LuaGameObject2D::~LuaGameObject2D() { Detach(nullptr); }

void LuaGameObject2D::Detach(ObjectManager*) {
  CollisionRecord::ForgetObject(this);
  EmptyWaypoints();
  m_gridEntry.Remove();
}

void LuaGameObject2D::EmptyWaypoints() {
  for (WaypointNode* node = m_waypointHead.next; node != &m_waypointTail;) {
    WaypointNode* next = node->next;
    delete node->point;
    delete node;
    node = next;
  }
  m_waypointHead.next = &m_waypointTail;
  m_waypointTail.previous = &m_waypointHead;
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
  ScriptAssetRegistry* assets = ScriptAssetRegistry::Current();
  m_spriteAssetIndex = assetIndex;
  SetSpriteHandle(assets ? assets->GetByIndex(assetIndex) : nullptr);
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
  const int32_t n = data->animations.Load(m_animationIndex).directionCount;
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
  const SpriteTrack* at = data ? data->GetTrack(m_animationIndex, m_gfxAngle) : nullptr;
  if (!at) return;
  const SpriteTrack track = fLoadAt(at);
  const float t = m_animationTime + m_playbackRate * dt;
  if (!(m_flags2D & k2DAnimationLoops) && (t > track.total || t < 0.0f)) {
    m_animationPlaying = false;
    m_animationTime = m_playbackRate > 0.0f ? track.total : 0.0f;
    return;
  }
  m_animationTime = t;
  if (m_playbackRate > 0.0f && m_animationTime > track.loopEnd)
    m_animationTime = m_animationTime - track.loopEnd + track.loopStart;
  else if (m_playbackRate <= 0.0f && m_animationTime < track.loopStart)
    m_animationTime = track.loopEnd - (track.loopStart - m_animationTime);
  UpdateFrame();
}

void LuaGameObject2D::GetCorners(Vec4 corners[4]) const {
  if (!m_currentFrame) {
    for (int i = 0; i < 4; ++i) corners[i] = m_position;
    return;
  }
  const SpriteRect r = fLoadAt(m_currentFrame).GetRect();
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
  const SpriteRect r = fLoadAt(m_currentFrame).GetRect();
  return Vec4{(r.x1 - r.x0) * m_scale.x, (r.y1 - r.y0) * m_scale.y, 0.0f, 0.0f};
}

Vec4 LuaGameObject2D::GetHotpointOffset(int32_t hotpoint) const {
  const SpriteData* data = Sprite();
  if (!m_currentFrame || !data || hotpoint < 0 || hotpoint >= data->HotpointNameCount()) return Vec4{};
  float x = 0.0f, y = 0.0f;
  const SpriteFrame frame = fLoadAt(m_currentFrame);
  frame.GetHotpoint(frame.hotpoints.Load(hotpoint), &x, &y);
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
  const SpriteFrame f = fLoadAt(m_currentFrame);
  sprites->AddSprite(c[0], c[1], c[2], c[3], 0xFFFFFFFFu, f.texture.Get(), f.left, f.top, f.right, f.bottom);
}

// ---- movement ----

void LuaGameObject2D::Advance(float dt) {
  if (m_mirrored) return;
  if (!IsZero(m_acceleration)) {
    m_velocity = Add(m_velocity, Scale(m_acceleration, dt));
    UpdateSteering();
  }
  // The camera may have carried screen-relative waypoints across the world.
  if (m_flags2D & k2DWaypointsOnScreen) UpdateSteering();

  if (HasWaypoints() && Length(Sub(m_position, GetFirstWaypoint())) < Length(m_velocity) * dt) {
    if (m_flags2D & k2DWaypointsLoop)
      CycleFirstWaypoint();
    else
      PopFirstWaypoint();
    switch (m_movementType) {
      case 1:
        if (!HasWaypoints()) {
          m_velocity = Vec4{};
        } else {
          const Vec4 w = GetFirstWaypoint();
          if (!Same(m_position, w)) m_velocity = Scale(Unit(Sub(w, m_position)), Length(m_velocity));
        }
        break;
      case 2:
        // The arc to the next waypoint is the circle through it: the turn
        // rates bound only the arcs that steering sets.
        if (HasWaypoints() && !IsZero(m_velocity)) m_turnCentre = ArcCentre(GetFirstWaypoint(), false);
        break;
      case 3:
        if (!HasWaypoints()) m_velocity = Vec4{};
        break;
      default: break;
    }
  }

  m_idealPosition = m_position;
  const bool linear = !HasWaypoints() || m_movementType == 0 || m_movementType == 1 || m_movementType == 3;
  if (HasWaypoints() && m_movementType == 2) StepOnArc(dt);
  if (HasWaypoints() && m_movementType == 3) TurnTowardWaypoint(dt);
  if (linear) m_idealPosition = Add(m_idealPosition, Scale(m_velocity, dt));
  if (!(m_flags2D & k2DNoAutoMove)) m_position = m_idealPosition;

  AdvanceAnimation(dt);
  Fade(dt);
}

void LuaGameObject2D::StepOnArc(float dt) {
  if (Same(m_idealPosition, m_turnCentre) || IsZero(m_velocity)) return;
  const Vec4 r = Sub(m_idealPosition, m_turnCentre);
  const float sense = Angle(Sub(m_turnCentre, m_idealPosition), m_velocity) > 0.0f ? 1.0f : -1.0f;
  const float w = Length(m_velocity) / Length(r) * dt * sense;
  m_idealPosition = Add(m_turnCentre, TurnClockwise(r, w));
  // The heading stays tangent, so the next arc starts from the real direction.
  m_velocity = TurnClockwise(m_velocity, w);
}

void LuaGameObject2D::TurnTowardWaypoint(float dt) {
  const Vec4 w = GetFirstWaypoint();
  if (Same(m_idealPosition, w) || IsZero(m_velocity)) return;
  float step = Angle(m_velocity, Sub(w, m_idealPosition));
  if (m_maxTurnRate != 0.0f) {
    const float limit = std::fabs(m_maxTurnRate * dt);
    step = step < -limit ? -limit : (step > limit ? limit : step);
  }
  m_velocity = TurnClockwise(m_velocity, -step);
}

void LuaGameObject2D::Fade(float dt) {
  if (m_fadeRate != 0.0f) {
    float a = float(m_colour.argb >> 24) / 255.0f + dt * m_fadeRate;
    a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
    m_colour.argb = (m_colour.argb & 0x00FFFFFFu) | (uint32_t(a * 255.0f) << 24);
  }
  const float a = float(m_colour.argb >> 24) / 255.0f;
  if (a < 1.0f / 255.0f || a >= 254.0f / 255.0f) m_fadeRate = 0.0f;
}

void LuaGameObject2D::MarkGridIfMoving() {
  if ((!IsZero(m_velocity) || m_animationPlaying) && (m_flags2D & k2DCollidable)) m_gridEntry.MarkMoved();
}

void LuaGameObject2D::CountDownLifetime(float dt) {
  if (m_lifetime > 0.0f) m_lifetime -= dt;
}

void LuaGameObject2D::SetPosition(float x, float y) {
  if (x == m_position.x && y == m_position.y) return;
  m_position = m_idealPosition = V(x, y);
  UpdateSteering();
  if (m_flags2D & k2DCollidable) m_gridEntry.MarkMoved();
}

void LuaGameObject2D::SetMovementType(int32_t type, bool looping, bool screenRelative) {
  const bool loops = (m_flags2D & k2DWaypointsLoop) != 0, onScreen = (m_flags2D & k2DWaypointsOnScreen) != 0;
  if (type == m_movementType && loops == looping && !onScreen) return;
  m_movementType = type;
  m_flags2D = looping ? (m_flags2D | k2DWaypointsLoop) : (m_flags2D & ~k2DWaypointsLoop);
  if (screenRelative != onScreen) {
    ConvertWaypoints(screenRelative);
    m_flags2D ^= k2DWaypointsOnScreen;
  }
}

Vec4 LuaGameObject2D::ArcCentre(const Vec4& w, bool limited) const {
  const Vec4 v = Unit(m_velocity), d = Unit(Sub(w, m_position));
  float theta = Angle(d, v);
  // Straight ahead or behind no circle fits: the nearest edge of the band.
  const float sign = theta < 0.0f ? -1.0f : 1.0f;
  if (std::fabs(theta) < kArcBand) theta = sign * kArcBand;
  if (std::fabs(theta) > kPi - kArcBand) theta = sign * (kPi - kArcBand);
  float radius = (Length(Sub(w, m_position)) / 2.0f) / std::sin(theta);
  if (limited) {
    const float speed = Length(m_velocity);
    const float sign2 = radius < 0.0f ? -1.0f : 1.0f;
    if (m_maxTurnRate != 0.0f && std::fabs(radius) < speed / std::fabs(m_maxTurnRate))
      radius = sign2 * speed / std::fabs(m_maxTurnRate);
    if (m_minTurnRate != 0.0f && std::fabs(radius) > speed / std::fabs(m_minTurnRate))
      radius = sign2 * speed / std::fabs(m_minTurnRate);
  }
  return Add(m_position, Scale(V(v.y, -v.x), radius));
}

void LuaGameObject2D::UpdateSteering() {
  if (!HasWaypoints()) return;
  const Vec4 w = GetFirstWaypoint();
  if (m_movementType == 1) {
    m_velocity = Same(m_position, w) ? Vec4{} : Scale(Unit(Sub(w, m_position)), Length(m_velocity));
  } else if (m_movementType == 2) {
    if (IsZero(m_velocity))
      m_turnCentre = m_position;
    else if (!Same(m_position, w))
      m_turnCentre = ArcCentre(w, true);
  }
}

void LuaGameObject2D::AddWaypoint(float x, float y) {
  Vec4 point = V(x, y);
  if (m_flags2D & k2DWaypointsOnScreen) point = WorldToScreen(point);
  Vec4* stored = new (std::nothrow) Vec4(point);
  WaypointNode* node = stored ? new (std::nothrow) WaypointNode : nullptr;
  if (!node) {
    delete stored;
    return;
  }
  node->point = stored;
  node->next = &m_waypointTail;
  node->previous = m_waypointTail.previous;
  m_waypointTail.previous->next = node;
  m_waypointTail.previous = node;
  UpdateSteering();
}

bool LuaGameObject2D::UpdateWaypoint(int32_t n, float x, float y) {
  WaypointNode* node = m_waypointHead.next;
  for (int32_t i = 0; i < n && node != &m_waypointTail; ++i) node = node->next;
  if (node == &m_waypointTail) {
    AddWaypoint(x, y);
    return true;
  }
  if (node->point->x == x && node->point->y == y) return false;
  Vec4 point = V(x, y);
  *node->point = (m_flags2D & k2DWaypointsOnScreen) ? WorldToScreen(point) : point;
  UpdateSteering();
  return true;
}

int32_t LuaGameObject2D::WaypointCount() const {
  int32_t n = 0;
  for (const WaypointNode* node = m_waypointHead.next; node != &m_waypointTail; node = node->next) ++n;
  return n;
}

Vec4 LuaGameObject2D::GetFirstWaypoint() const {
  const Vec4& stored = *m_waypointHead.next->point;
  return (m_flags2D & k2DWaypointsOnScreen) ? ScreenToWorld(stored) : stored;
}

void LuaGameObject2D::PopFirstWaypoint() {
  WaypointNode* node = m_waypointHead.next;
  if (node == &m_waypointTail) return;
  m_waypointHead.next = node->next;
  node->next->previous = &m_waypointHead;
  delete node->point;
  delete node;
}

void LuaGameObject2D::CycleFirstWaypoint() {
  WaypointNode* node = m_waypointHead.next;
  if (node == &m_waypointTail || node->next == &m_waypointTail) return;
  m_waypointHead.next = node->next;
  node->next->previous = &m_waypointHead;
  node->next = &m_waypointTail;
  node->previous = m_waypointTail.previous;
  m_waypointTail.previous->next = node;
  m_waypointTail.previous = node;
}

void LuaGameObject2D::ConvertWaypoints(bool toScreen) {
  for (WaypointNode* node = m_waypointHead.next; node != &m_waypointTail; node = node->next)
    *node->point = toScreen ? WorldToScreen(*node->point) : ScreenToWorld(*node->point);
}

Vec4 LuaGameObject2D::WorldToScreen(const Vec4& point) {
  fRect area, cell;
  return PlayerViewRects(&area, &cell) ? MapRect(point, area, cell) : point;
}

Vec4 LuaGameObject2D::ScreenToWorld(const Vec4& point) {
  fRect area, cell;
  return PlayerViewRects(&area, &cell) ? MapRect(point, cell, area) : point;
}

// ---- collision tests ----

SpritePlacement LuaGameObject2D::Placement() const {
  const SpriteData* data = Sprite();
  SpritePlacement at;
  at.x = m_position.x;
  at.y = m_position.y;
  at.sx = m_scale.x;
  at.sy = m_scale.y;
  at.angle = data && data->Turns() ? m_drawAngle : 0.0f;
  at.flipH = (m_flags2D & k2DFlipH) != 0;
  at.flipV = (m_flags2D & k2DFlipV) != 0;
  return at;
}

bool LuaGameObject2D::CanCollideWith(const LuaGameObject2D* other) const {
  if (!other) return true;
  return Handle() != other->Handle() && (m_flags2D & k2DCollidable) && (other->m_flags2D & k2DCollidable) &&
         (m_flags2D & other->m_flags2D & k2DCollidesWith) && !(m_flags2D & other->m_flags2D & k2DIgnores) &&
         (m_flags & other->m_flags & kGameObjectVisibleOnPlayers);
}

void LuaGameObject2D::GetBoundingCircle(float* x, float* y, float* radius) const {
  float squared = 0.0f;
  GetBoundingCircleSquared(x, y, &squared);
  *radius = std::sqrt(squared);
}

void LuaGameObject2D::GetBoundingCircleSquared(float* x, float* y, float* radiusSquared) const {
  *x = m_position.x;
  *y = m_position.y;
  *radiusSquared = 0.0f;
  if (!m_currentFrame) return;
  const SpriteRect r = fLoadAt(m_currentFrame).GetRect();
  const float w = (r.x1 - r.x0) * m_scale.x, h = (r.y1 - r.y0) * m_scale.y;
  *radiusSquared = (w * w + h * h) / 4.0f;
  float cx = (r.x0 + r.x1) / 2.0f * m_scale.x, cy = (r.y0 + r.y1) / 2.0f * m_scale.y;
  if (m_flags2D & k2DFlipH) cx = -cx;
  if (m_flags2D & k2DFlipV) cy = -cy;
  *x += cx;
  *y += cy;
}

int32_t LuaGameObject2D::TestOverlap(LuaGameObject2D* other) {
  if (!other || m_mirrored || other->m_mirrored || !CanCollideWith(other)) return -1;
  float ax, ay, ar, bx, by, br;
  GetBoundingCircle(&ax, &ay, &ar);
  other->GetBoundingCircle(&bx, &by, &br);
  if ((ar + br) * (ar + br) < (ax - bx) * (ax - bx) + (ay - by) * (ay - by)) return -1;
  if (!m_currentFrame || !other->m_currentFrame) return -1;
  const SpritePlacement pa = Placement(), pb = other->Placement();
  const SpriteFrame fa = fLoadAt(m_currentFrame);
  const SpriteFrame fb = fLoadAt(other->m_currentFrame);
  for (int32_t i = 0; i < fa.hitboxCount; ++i) {
    const SpriteHitbox a = fa.hitboxes.Load(i);
    for (int32_t j = 0; j < fb.hitboxCount; ++j) {
      const SpriteHitbox b = fb.hitboxes.Load(j);
      if (!a.Overlaps(pa, b, pb)) continue;
      m_collidingHitbox = a.id;
      other->m_collidingHitbox = b.id;
      return b.id;
    }
  }
  return -1;
}

bool LuaGameObject2D::ContainsPoint(float x, float y, const LuaGameObject2D* source) const {
  if (m_mirrored || !CanCollideWith(source) || !(m_flags2D & k2DCollidable)) return false;
  float cx, cy, r;
  GetBoundingCircle(&cx, &cy, &r);
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) return false;
  if (!m_currentFrame) return false;
  const SpritePlacement at = Placement();
  const SpriteFrame frame = fLoadAt(m_currentFrame);
  for (int32_t i = 0; i < frame.hitboxCount; ++i)
    if (frame.hitboxes.Load(i).ContainsPoint(x - at.x, y - at.y, at)) return true;
  return false;
}

float LuaGameObject2D::RayHit(float sx, float sy, float dx, float dy, const LuaGameObject2D* source) {
  if (m_mirrored) return -1.0f;
  LuaSubgame* game = LuaSubgame::Current();
  const int32_t slot = game ? game->CurrentSlot() : 0;
  if (slot >= 1 && slot <= 4 && !(m_flags & (1u << slot))) return -1.0f;
  if (!(m_flags2D & k2DCollidable)) return -1.0f;
  if (source && (source->Handle() == Handle() || !(source->m_flags2D & m_flags2D & k2DCollidesWith) ||
                 (source->m_flags2D & m_flags2D & k2DIgnores)))
    return -1.0f;
  // The squared radius: the line query asks this of every object, so no root.
  float bx, by, r2;
  GetBoundingCircleSquared(&bx, &by, &r2);
  const float h = ((bx - sx) * dx + (by - sy) * dy) / (dx * dx + dy * dy);
  const float qx = sx + h * dx - bx, qy = sy + h * dy - by;
  if (!(r2 > qx * qx + qy * qy)) return -1.0f;
  if (!m_currentFrame) return -1.0f;
  const SpritePlacement at = Placement();
  float best = -1.0f;
  int32_t bestId = 0;
  const SpriteFrame frame = fLoadAt(m_currentFrame);
  for (int32_t i = 0; i < frame.hitboxCount; ++i) {
    const SpriteHitbox box = frame.hitboxes.Load(i);
    const float t = box.RayHit(sx, sy, dx, dy, at);
    if (t >= 0.0f && (best < 0.0f || t < best)) {
      best = t;
      bestId = box.id;
    }
  }
  if (best >= 0.0f) m_collidingHitbox = bestId;
  return best;
}

float LuaGameObject2D::DistanceToPoint(float x, float y) const {
  const float qx = x - m_position.x, qy = y - m_position.y;
  if (!m_currentFrame) return std::sqrt(qx * qx + qy * qy);
  const SpriteRect r = fLoadAt(m_currentFrame).GetRect();
  auto gap = [](float q, float lo, float hi) {
    const float g = q < lo ? q - lo : (q > hi ? q - hi : 0.0f);
    // Gaps count in whole units, kept as the game has always measured them.
    return std::trunc(g);
  };
  const float gx = gap(qx, r.x0, r.x1), gy = gap(qy, r.y0, r.y1);
  return std::sqrt(gx * gx + gy * gy);
}

// ---- the collision walk ----

void CollisionRecord::StopWalking() {
  if (!m_walking) return;
  if (m_previousWalking)
    m_previousWalking->m_nextWalking = m_nextWalking;
  else
    g_walking = m_nextWalking;
  if (m_nextWalking) m_nextWalking->m_previousWalking = m_previousWalking;
  m_nextWalking = m_previousWalking = nullptr;
  m_walking = false;
}

void CollisionRecord::StartQuery() {
  ObjectManager* manager = ObjectManager::Current();
  if (SpatialGrid::IsDirty() && manager && manager->Grid()) manager->Grid()->UpdateDirtyEntries();
  StopWalking();
  spare = 0;
  candidate = nullptr;
  current = nullptr;
  cursor = -1;
  m_finished = false;
  queryStamp = SpatialGrid::NextQueryStamp();
}

LuaGameObject2D* CollisionRecord::NextColliding() {
  if (m_finished) return nullptr;
  if (!current) {
    ObjectManager* manager = ObjectManager::Current();
    if (!manager) return nullptr;
    current = const_cast<ObjectList&>(manager->Objects2D()).Head();
    m_nextWalking = g_walking;
    if (g_walking) g_walking->m_previousWalking = this;
    g_walking = this;
    m_walking = true;
  }
  for (current = current->next; current && current->next; current = current->next) {
    candidate = static_cast<LuaGameObject2D*>(current->object);
    candidate->m_collision.lastVisited = queryStamp;
    if (owner->TestOverlap(candidate) != -1) return candidate;
  }
  // The end of the list: nothing more until the next query.
  candidate = nullptr;
  current = nullptr;
  m_finished = true;
  StopWalking();
  return nullptr;
}

void CollisionRecord::ForgetObject(LuaGameObject2D* object) {
  object->m_collision.StopWalking();
  ObjectListNode* node = &object->m_listNode;
  for (CollisionRecord* r = g_walking; r; r = r->m_nextWalking) {
    if (r->current == node) r->current = node->previous;
    if (r->candidate == object) r->candidate = nullptr;
  }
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

void AdvanceObject(LuaGameObject* object, float dt, float) {
  auto* o = static_cast<LuaGameObject2D*>(object);
  o->Advance(dt);
  o->MarkGridIfMoving();
  o->CountDownLifetime(dt);
}
void BoundingCircle(const LuaGameObject* object, float* x, float* y, float* radius) {
  static_cast<const LuaGameObject2D*>(object)->GetBoundingCircle(x, y, radius);
}

const ObjectKindEntry kEntry{.construct = Construct,
                             .startUp = LuaGameObject2D::InitDrawing,
                             .depth = Depth,
                             .detach = DetachObject,
                             .advance = AdvanceObject,
                             .render2D = Render2D,
                             .boundingCircle = BoundingCircle};

}  // namespace

void RegisterLuaGameObject2DKind() { ObjectManager::RegisterKind(kObjectKind2D, &kEntry); }
