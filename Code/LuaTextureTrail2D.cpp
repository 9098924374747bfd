// The 2D texture trail: node ring upkeep, length and age trimming, and the
// strip builder that lays the texture along the trail and keeps the edges
// from twisting or folding back at sharp turns.
#include "Code/LuaTextureTrail2D.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <new>

#include "Code/Game/SpriteEffect.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"

namespace {

constexpr TrailStripCalls kBatcher = {TextureTrail2D::AddNode, TextureTrail2D::ReleaseNode,
                                      TextureTrail2D::ClearStrip, TextureTrail2D::BuildStrip};
const TrailStripCalls* g_strips = &kBatcher;

constexpr float kFar = 1e9f;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

struct P2 {
  float x, y;
};
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator*(float s, P2 a) { return {s * a.x, s * a.y}; }
float Dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }

// A NaN from an overflowing or degenerate length becomes (0, 1).
P2 Normalised(P2 a) {
  const float length = std::sqrt(Dot(a, a));
  P2 n{a.x / length, a.y / length};
  if (std::isnan(n.x) || std::isnan(n.y)) n = {0.0f, 1.0f};
  return n;
}

// True when p and q lie strictly on opposite sides of the line a..b.
bool OppositeSides(P2 a, P2 b, P2 p, P2 q) {
  const P2 d = b - a;
  const P2 f{-d.y, d.x};
  const float sp = Dot(f, p - a), sq = Dot(f, q - a);
  return (sp > 0 && sq < 0) || (sp < 0 && sq > 0);
}

Vec4 V(P2 p) { return {p.x, p.y, 0.0f, 1.0f}; }

}  // namespace

LuaTextureTrail2D::LuaTextureTrail2D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed)
    : LuaGameObject(handle, kObjectKindTrail2D, type, mirrored, delayed) {
  m_nodes = new (std::nothrow) TrailNode2D[kGrowStep]();
  if (m_nodes) m_capacity = kGrowStep;
}

LuaTextureTrail2D::~LuaTextureTrail2D() {
  if (m_strip) g_strips->release(m_strip);
  delete[] m_nodes;
}

void LuaTextureTrail2D::SetStripCalls(const TrailStripCalls* calls) { g_strips = calls ? calls : &kBatcher; }

void LuaTextureTrail2D::Keep(uint32_t kept) {
  if (kept >= m_count) return;
  m_dropped = uint16_t(m_dropped + (m_count - kept));
  m_count = uint8_t(kept);
}

void LuaTextureTrail2D::AddNode(float x, float y) {
  if (!m_nodes) return;
  const P2 p{x, y};
  if (!m_timelike && m_count > 0) {
    const P2 d = p - P2{NodeAt(0).x, NodeAt(0).y};
    if (Dot(d, d) < 0.001f) return;
  }
  if (m_count == kMaxNodes) {
    m_dropped = uint16_t(m_dropped + 1);
    m_count = kMaxNodes - 1;
  } else if (m_count == m_capacity) {
    // Grown so the nodes keep their order and end at the last slot.
    const uint32_t capacity = m_capacity + kGrowStep;
    TrailNode2D* nodes = new (std::nothrow) TrailNode2D[capacity]();
    if (!nodes) return;
    for (uint32_t k = 0; k < m_count; ++k) nodes[kGrowStep + k] = NodeAt(k);
    delete[] m_nodes;
    m_nodes = nodes;
    m_capacity = uint8_t(capacity);
    m_head = kGrowStep;
  }

  const P2 previous = m_count > 0 ? P2{NodeAt(0).x, NodeAt(0).y} : P2{kFar, kFar};
  bool add = m_count < 3;
  if (!add) {
    P2 a = p - previous;
    P2 b = previous - P2{NodeAt(1).x, NodeAt(1).y};
    if (Dot(a, a) > 0 && Dot(b, b) > 0) {
      a = Normalised(a);
      b = Normalised(b);
    }
    add = Dot(a, b) >= -0.8f;
  }
  P2 start;
  if (add) {
    m_head = uint8_t(m_head == 0 ? m_capacity - 1 : m_head - 1);
    ++m_count;
    m_added = uint16_t(m_added + 1);
    start = previous;
  } else {
    start = {NodeAt(1).x, NodeAt(1).y};  // a sharp turn back moves the head instead
  }
  TrailNode2D& head = NodeAt(0);
  const P2 s = p - start;
  head.x = x;
  head.y = y;
  head.segmentLength = std::sqrt(Dot(s, s));
  head.ageOrLength = m_timelike ? 0.0f : head.segmentLength;

  if (!m_timelike) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < m_count; ++i) {
      sum += NodeAt(i).ageOrLength;
      if (sum >= m_duration) {
        Keep(i + 2);
        break;
      }
    }
  }
}

void LuaTextureTrail2D::AdvanceNodes(float dt, float realDt) {
  if (!m_timelike) return;
  const float step = m_advanceWhenPaused ? realDt : dt;
  for (uint32_t i = 0; i < m_count; ++i) {
    TrailNode2D& node = NodeAt(i);
    node.ageOrLength += step;
    if (node.ageOrLength >= m_duration) {
      Keep(i + 1);
      break;
    }
  }
}

void LuaTextureTrail2D::Render() {
  if (m_strip) g_strips->clear(m_strip);
  if (!m_texture.IsLoaded() || m_count < 2) return;
  if (!m_strip) m_strip = g_strips->add(&m_texture);
  if (!m_strip) return;

  const float half = m_width * 0.5f;
  float total = 0.0f;
  for (uint32_t k = 0; k < m_count; ++k) total += NodeAt(k).segmentLength;
  float d = 1.0f;
  if (m_tailLength > 0.0f) d = std::fmin(total / m_tailLength, 1.0f);
  // A duration of 0 or less lays the whole texture at r = 0 rather than
  // dividing by zero.
  const bool byDuration = m_duration > 0.0f;

  P2 prevMinus{}, prevPlus{};
  float prevU = 0.0f;
  float running = NodeAt(0).segmentLength;
  const auto point = [&](uint32_t k) { return P2{NodeAt(k).x, NodeAt(k).y}; };
  for (uint32_t k = 0; k < m_count; ++k) {
    const P2 c = point(k);
    const bool oldest = k + 1 == m_count;
    P2 dir = k == 0 ? c - point(1) : oldest ? point(k - 1) - c : point(k - 1) - point(k + 1);
    P2 m{-dir.y, dir.x};
    if (m.x != 0.0f || m.y != 0.0f) m = half * Normalised(m);

    P2 minus = c - m, plus = c + m;
    if (k >= 1) running += NodeAt(k - 1).segmentLength;
    float r = 0.0f;
    if (byDuration) r = (m_timelike ? NodeAt(k).ageOrLength : running) / m_duration;
    const float u = r + (1.0f - r) * (1.0f - d);

    if (k == 1) {
      const P2 c0 = point(0);
      prevMinus = c0 - m;
      prevPlus = c0 + m;
    }
    if (oldest && k > 0) {
      const P2 offset = 0.5f * (prevPlus - prevMinus);
      minus = c + offset;
      plus = c - offset;
    }
    if (k > 0) {
      if (OppositeSides(prevPlus, plus, minus, prevMinus)) std::swap(plus, minus);
      if (OppositeSides(prevMinus, minus, plus, prevPlus)) std::swap(plus, minus);
    }

    const P2 s = k == 0 ? c : c - point(k - 1);
    bool draw = true;
    if (Dot(s, s) > 1e-5f) {
      const P2 sn = Normalised(s);
      bool minusBack = false, plusBack = false;
      const P2 dm = minus - prevMinus, dp = plus - prevPlus;
      if (k > 0 && Dot(dm, dm) > 1e-5f && Dot(Normalised(dm), sn) < 0) {
        minus = prevMinus;
        minusBack = true;
      }
      if (k > 0 && Dot(dp, dp) > 1e-5f && Dot(Normalised(dp), sn) < 0) {
        plus = prevPlus;
        plusBack = true;
      }
      draw = !(minusBack && plusBack);
    } else {
      draw = false;
      if (k >= 1) {
        minus = prevMinus;
        plus = prevPlus;
      }
    }
    if (k >= 1 && draw) {
      g_strips->build(m_strip, V(plus), V(prevPlus), V(minus), V(prevMinus), kWhite, u, 0.0f, prevU, 1.0f);
    }
    prevMinus = minus;
    prevPlus = plus;
    prevU = u;
  }
}

void LuaTextureTrail2D::SetTexture(const fResHandle& texture) {
  m_texture.Assign(texture);
  if (m_strip) {
    g_strips->release(m_strip);
    m_strip = nullptr;
  }
}

void LuaTextureTrail2D::SetTextureIndex(int32_t index) {
  m_textureIndex = index;
  ScriptAssetRegistry* assets = ScriptAssetRegistry::Current();
  const fResHandle* handle = assets ? assets->GetByIndex(index) : nullptr;
  static const fResHandle kUnbound;
  SetTexture(handle ? *handle : kUnbound);
}

bool LuaTextureTrail2D::Live(int32_t number, uint32_t* k) const {
  // Distances modulo 65536, since both totals wrap.
  const uint16_t sinceDropped = uint16_t(uint32_t(number) - m_dropped);
  const uint16_t live = uint16_t(m_added - m_dropped);
  if (number < 0 || number > 0xFFFF || sinceDropped >= live || sinceDropped >= m_count) return false;
  *k = uint32_t(m_count - 1 - sinceDropped);  // k counts from the newest
  return true;
}

void LuaTextureTrail2D::SetNodePos(int32_t number, float x, float y) {
  uint32_t k;
  if (!Live(number, &k)) return;
  NodeAt(k).x = x;
  NodeAt(k).y = y;
}

void LuaTextureTrail2D::GetNodePos(int32_t number, float* x, float* y) const {
  uint32_t k;
  *x = *y = 0.0f;
  if (!Live(number, &k)) return;
  *x = Node(k).x;
  *y = Node(k).y;
}

void LuaTextureTrail2D::SetTimelike(bool timelike) {
  if (timelike == m_timelike) return;
  m_timelike = timelike;
  m_count = 0;
}

void LuaTextureTrail2D::SetZDepth(float depth) {
  if (std::isnan(depth) || depth == m_depth) return;
  m_depth = depth;
  if (ObjectManager* manager = ObjectManager::Current()) manager->SortTrail2D(this);
}

void LuaTextureTrail2D::Reset() {
  m_count = 0;
  m_head = 0;
  if (m_strip) g_strips->clear(m_strip);
}

// ---- the manager's entry -------------------------------------------------------

namespace {

LuaGameObject* Construct(const ObjectCreateRecord& r) {
  auto* trail = new (std::nothrow) LuaTextureTrail2D(r.handle, r.type, r.mirrored, r.delayed);
  if (trail && trail->Capacity() == 0) {
    delete trail;
    return nullptr;
  }
  return trail;
}

float Depth(const LuaGameObject* object) { return static_cast<const LuaTextureTrail2D*>(object)->Depth(); }

void Advance(LuaGameObject* object, float dt, float realDt) {
  static_cast<LuaTextureTrail2D*>(object)->AdvanceNodes(dt, realDt);
}

void Render2D(LuaGameObject* object, SpriteRenderer*) { static_cast<LuaTextureTrail2D*>(object)->Render(); }

ObjectKindEntry MakeEntry() {
  ObjectKindEntry entry;
  entry.construct = Construct;
  entry.depth = Depth;
  entry.advance = Advance;
  entry.render2D = Render2D;
  return entry;
}
const ObjectKindEntry kEntry = MakeEntry();

}  // namespace

bool LuaTextureTrail2D::RegisterKind() { return ObjectManager::RegisterKind(kObjectKindTrail2D, &kEntry); }
void LuaTextureTrail2D::UnregisterKind() { ObjectManager::RegisterKind(kObjectKindTrail2D, nullptr); }

// ---- the script class ------------------------------------------------------------

namespace {

const char* const kTrail2DName = "LuaTextureTrail2D";
extern const frLuaClassDesc kTrail2DClass;
using Trail2DClass = frLuaClass<kTrail2DClass>;

LuaTextureTrail2D* Self(lua_State* L, const char* method) {
  return Trail2DClass::SelfObject<LuaTextureTrail2D>(L, method);
}

int SetDuration(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetDuration")) t->SetDuration(float(frLuaReadNumber(L, 1)));
  return 0;
}

int SetPosition(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetPosition")) t->AddNode(float(frLuaReadNumber(L, 1)), float(frLuaReadNumber(L, 2)));
  return 0;
}

int SetTailLength(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetTailLength")) t->SetTailLength(float(frLuaReadNumber(L, 1)));
  return 0;
}

int SetTexture(lua_State* L) {
  LuaTextureTrail2D* t = Self(L, "SetTexture");
  if (!t) return 0;
  const char* name = frLuaReadString(L, 1);
  const int32_t index = ScriptAssetRegistry::FindCurrentIndexByName(name, kAssetTexture);
  if (index == 0) {
    // The name is cut so the message keeps to its buffer.
    char message[256];
    std::snprintf(message, sizeof(message),
                  "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture '%.160s'. Was it registered?",
                  name);
    lua_pushstring(L, message);
    return lua_error(L);
  }
  if (index != t->TextureIndex()) t->SetTextureIndex(index);
  return 0;
}

int SetTimelike(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetTimelike")) t->SetTimelike(frLuaReadBoolean(L, 1));
  return 0;
}

int SetWidth(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetWidth")) t->SetWidth(float(frLuaReadNumber(L, 1)));
  return 0;
}

int SetZDepth(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetZDepth")) t->SetZDepth(float(frLuaReadNumber(L, 1)));
  return 0;
}

int Reset(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "Reset")) t->Reset();
  return 0;
}

int GetNumNodes(lua_State* L) {
  LuaTextureTrail2D* t = Self(L, "GetNumNodes");
  return t ? frLuaPushVisitor::ForFunction(L).VisitInteger(t->NodesAdded()) : 0;
}

int GetFirstActiveNode(lua_State* L) {
  LuaTextureTrail2D* t = Self(L, "GetFirstActiveNode");
  return t ? frLuaPushVisitor::ForFunction(L).VisitInteger(t->NodesDropped()) : 0;
}

int GetNodePos(lua_State* L) {
  LuaTextureTrail2D* t = Self(L, "GetNodePos");
  if (!t) return 0;
  float x, y;
  t->GetNodePos(frLuaReadInteger(L, 1), &x, &y);
  lua_pushvector2(L, x, y);
  return 1;
}

int SetNodePos(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetNodePos")) {
    const Vec4 p = frLuaReadVector(L, 2);
    t->SetNodePos(frLuaReadInteger(L, 1), p.x, p.y);
  }
  return 0;
}

int SetAdvanceWhenPaused(lua_State* L) {
  if (LuaTextureTrail2D* t = Self(L, "SetAdvanceWhenPaused")) t->SetAdvanceWhenPaused(frLuaReadBoolean(L, 1));
  return 0;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kMethods[] = {
      {"SetDuration", SetDuration},
      {"SetPosition", SetPosition},
      {"SetTailLength", SetTailLength},
      {"SetTexture", SetTexture},
      {"SetTimelike", SetTimelike},
      {"SetWidth", SetWidth},
      {"SetZDepth", SetZDepth},
      {"Reset", Reset},
      {"GetNumNodes", GetNumNodes},
      {"GetFirstActiveNode", GetFirstActiveNode},
      {"GetNodePos", GetNodePos},
      {"SetNodePos", SetNodePos},
      {"SetAdvanceWhenPaused", SetAdvanceWhenPaused},
  };
  for (const auto& method : kMethods) frLuaSetFunction({L}, method.name, method.function, -1);
}

// Scripts never own trails (the manager does): no __gc, no __eq.
const frLuaClassDesc kTrail2DClass{
    .name = &kTrail2DName, .preload = Trail2DClass::Preload, .base = &kLuaGameObjectClass, .functions = Functions};

}  // namespace

const frLuaClassDesc& LuaTextureTrail2D::ScriptClass() { return kTrail2DClass; }
void LuaTextureTrail2D::PushTracked(lua_State* L) { Trail2DClass::PushTracked(L, this); }

void LuaPreload_LuaTextureTrail2D(lua_State* L) { Trail2DClass::Preload(L); }
