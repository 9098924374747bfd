// The trail system and its pooled 3D trails: ring upkeep and trimming, the
// geometry written into a pooled vertex buffer each frame the trail is drawn,
// and the pools' life from start-up to shut-down.
#include "Code/Game/TrailSystem.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Code/Game/LightManager.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ObjectManager.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fReport.h"

namespace {

struct TrailStyle {
  char name[16];
  FragmentMaterialHandle* material;
};

struct SystemState {
  bool running = false;
  f3dDevice* device = nullptr;
  fResSymbolSource* container = nullptr;
  fFragmentStage* stage = nullptr;
  f3dVertexDeclaration* declaration = nullptr;
  f3dIndexBuffer* indices = nullptr;
  ObjectList freeTrails;
  DynArray<LuaTextureTrail3D*> records;  // every record, lent or free
  TrailBufferEntry bufferHead;  // sentinel of the circular buffer pool
  DynArray<TrailStyle> styles;
};

SystemState& State() {
  static SystemState* state = new SystemState;  // the arena's, never freed
  static bool linked = [] {
    state->bufferHead.next = state->bufferHead.previous = &state->bufferHead;
    return true;
  }();
  (void)linked;
  return *state;
}

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "TrailSystem", 0, __FILE__, __LINE__, __func__);
}

void AppendBuffer(TrailBufferEntry* entry) {
  TrailBufferEntry& head = State().bufferHead;
  entry->previous = head.previous;
  entry->next = &head;
  head.previous->next = entry;
  head.previous = entry;
}

void UnlinkBuffer(TrailBufferEntry* entry) {
  entry->previous->next = entry->next;
  entry->next->previous = entry->previous;
  entry->next = entry->previous = nullptr;
}

f3dVertexBuffer* NewBuffer(f3dDevice* device, uint32_t vertexCount) {
  SystemState& s = State();
  return device && s.declaration ? device->CreateVertexBuffer(s.declaration, vertexCount, 32) : nullptr;
}

bool SameVec3(const Vec4& a, const TrailPoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// ---- the renderable -----------------------------------------------------------

TrailRenderable::TrailRenderable(fFragmentStage* stage, const fResHandle& material)
    : fFragmentRenderable(stage, material, nullptr, nullptr) {}

TrailRenderable::~TrailRenderable() {
  if (m_vertices) TrailSystem::GiveBackVertexBuffer(m_vertices);
}

void TrailRenderable::BindBuffers(f3dDevice* device) {
  device->SetIndices(TrailSystem::IndexBuffer(), 0);
  f3dVertexBuffer* buffer = m_vertices ? m_vertices->buffer : nullptr;
  device->SetStreamSource(0, buffer, 0, buffer ? buffer->Declaration() : nullptr);
}

void TrailRenderable::Draw(f3dDevice* device) {
  device->DrawIndexedPrimitive(kF3dTriangleList, m_indexCount / 3, 0, m_vertexCount, 0, 0);
  fFrameCountAdd(kCountTrail3DDraws);
}

// ---- the trail ------------------------------------------------------------------

LuaTextureTrail3D::LuaTextureTrail3D() {
  m_listNode.object = this;
  m_nodes = new (std::nothrow) TrailNode3D[kInitialNodes]();
  if (m_nodes) m_capacity = kInitialNodes;
}

LuaTextureTrail3D::~LuaTextureTrail3D() {
  delete m_renderable;
  delete[] m_nodes;
}

void LuaTextureTrail3D::AddNode(const Vec4& a, const Vec4& b) {
  if (Capacity() == 0) return;
  if (!m_timelike && m_count > 0 && (SameVec3(a, NodeAt(0).a) || SameVec3(b, NodeAt(0).b))) return;
  if (m_count == kMaxNodes) {
    m_count = kMaxNodes - 1;
  } else if (m_count == Capacity()) {
    // Doubled; the nodes move, newest first, into the new upper half.
    const uint32_t old = Capacity();
    auto* nodes = new (std::nothrow) TrailNode3D[old * 2]();
    if (!nodes) return;
    for (uint32_t k = 0; k < m_count; ++k) nodes[old + k] = NodeAt(k);
    delete[] m_nodes;
    m_nodes = nodes;
    m_capacity = old * 2;
    m_head = uint16_t(old);
  }
  const bool remembered = m_count > 0;
  const TrailNode3D previous = remembered ? NodeAt(0) : TrailNode3D{};
  m_head = uint16_t((m_head - 1) & (Capacity() - 1));
  ++m_count;
  TrailNode3D& node = NodeAt(0);
  node = {{a.x, a.y, a.z, 0.0f}, {b.x, b.y, b.z, 0.0f}, 0.0f, 0.0f};
  if (remembered) {
    const float dx = (previous.a.x + previous.b.x) - (a.x + b.x);
    const float dy = (previous.a.y + previous.b.y) - (a.y + b.y);
    const float dz = (previous.a.z + previous.b.z) - (a.z + b.z);
    node.segmentLength = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f;
    if (!m_timelike) node.ageOrLength = node.segmentLength;
  }
  if (!m_timelike) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < m_count; ++i) {
      sum += NodeAt(i).ageOrLength;
      if (sum >= m_duration) {
        if (i + 1 < m_count) m_count = uint16_t(i + 1);
        break;
      }
    }
  }
}

void LuaTextureTrail3D::Advance(float step) {
  if (!m_timelike) return;
  for (uint32_t i = 0; i < m_count; ++i) {
    TrailNode3D& node = NodeAt(i);
    node.ageOrLength += step;
    if (node.ageOrLength >= m_duration) {
      m_count = uint16_t(i + 1);
      break;
    }
  }
}

void LuaTextureTrail3D::MakeRenderable() {
  SystemState& s = State();
  m_renderable = new (std::nothrow) TrailRenderable(s.stage, m_material);
  if (m_renderable) BindMaterialTextures3(m_renderable);
}

void LuaTextureTrail3D::SetStyle(const char* name) {
  if (!name) return;
  SystemState& s = State();
  const FragmentMaterialHandle* found = nullptr;
  for (const TrailStyle& style : s.styles)
    if (strcasecmp(style.name, name) == 0) found = style.material;
  FragmentMaterialHandle named;
  if (!found || !found->IsLoaded()) {
    named.ConstructFromCString(name, s.container, true);
    found = &named;
  }
  if (found->Material() != m_material.Material()) {
    m_material.Assign(*found);
    if (m_renderable) {
      fFragmentRenderLayer* layer = s.stage ? s.stage->Layer() : nullptr;
      fFragmentMaterialInstance* instance =
          layer ? layer->GetMaterialInstance(m_material, nullptr, nullptr, false, 0) : nullptr;
      m_renderable->SetMaterialInstance(instance);
      if (instance) instance->Release();
    } else {
      MakeRenderable();
    }
  } else if (!m_renderable) {
    m_material.Assign(*found);
    MakeRenderable();
  }
}

bool LuaTextureTrail3D::BuildGeometry() {
  if (!m_renderable || m_count < 2) return false;
  TrailRenderable& r = *m_renderable;
  r.m_vertexCount = 3u * m_count;
  r.m_indexCount = 9u * m_count - 9u;
  if (!r.m_vertices) r.m_vertices = TrailSystem::TakeVertexBuffer(TrailSystem::kPoolVertices);
  f3dVertexBuffer* buffer = r.m_vertices ? r.m_vertices->buffer : nullptr;
  auto* out = buffer ? static_cast<TrailVertex3D*>(buffer->Lock(0, r.m_vertexCount, kF3dLockDiscard)) : nullptr;
  if (!out) return false;
  // A duration of 0 or less lays u = 0 rather than dividing by zero.
  const float scale = m_duration > 0.0f ? 0.0625f / m_duration : 0.0f;
  float sum = 0.0f;
  for (uint32_t i = 0; i < m_count; ++i) {
    const TrailNode3D& node = NodeAt(i);
    const float e = m_timelike ? node.ageOrLength : sum;
    sum += node.ageOrLength;
    const float u = e * scale;
    const TrailPoint3 mid{(node.a.x + node.b.x) * 0.5f, (node.a.y + node.b.y) * 0.5f, (node.a.z + node.b.z) * 0.5f,
                          0.0f};
    const bool oldest = i + 1 == m_count;
    const TrailPoint3& a = oldest ? mid : node.a;
    const TrailPoint3& b = oldest ? mid : node.b;
    out[3 * i + 0] = {a.x, a.y, a.z, u, 0.0f};
    out[3 * i + 1] = {mid.x, mid.y, mid.z, u, 0.03125f};
    out[3 * i + 2] = {b.x, b.y, b.z, u, 0.0625f};
  }
  buffer->Unlock();
  return true;
}

void LuaTextureTrail3D::SubmitRender(fFragmentView* view, bool mainView) {
  if (!m_renderable || !mainView || !BuildGeometry()) return;
  if (fFragmentStage* stage = m_renderable->Stage()) stage->AddToView(view, m_renderable, 0xFFFFFFFFu);
}

// ---- the system ---------------------------------------------------------------

namespace TrailSystem {

LuaTextureTrail3D* AcquireTrail() {
  SystemState& s = State();
  if (!s.running || s.freeTrails.Empty()) return nullptr;
  ObjectListNode* node = s.freeTrails.First();
  ObjectList::Unlink(node);
  if (ObjectManager* manager = ObjectManager::Current()) manager->AddTrail3D(node);
  return static_cast<LuaTextureTrail3D*>(node->object);
}

LuaTextureTrail3D* ReleaseTrail(LuaTextureTrail3D* trail) {
  if (!trail) return nullptr;
  SystemState& s = State();
  // A wrapper kept by a script must not drive the record's next user.
  frLuaForgetGameObject(trail);
  trail->Reset();
  if (trail->m_listNode.next) ObjectList::Unlink(&trail->m_listNode);
  s.freeTrails.PushBack(&trail->m_listNode);
  return trail;
}

bool BuildIndexBuffer(f3dDevice* device, uint32_t segments) {
  SystemState& s = State();
  const uint32_t count = segments * 9;
  s.indices = device ? device->CreateIndexBuffer(kF3dFormatR16u_In16, count, 0) : nullptr;
  auto* out = s.indices ? static_cast<uint16_t*>(s.indices->Lock(0, count, kF3dLockDiscard)) : nullptr;
  if (!out) return false;
  for (uint32_t k = 0; k < segments; ++k) {
    const uint16_t n = uint16_t(3 * k);
    const uint16_t pattern[9] = {n, uint16_t(n + 3), uint16_t(n + 1), uint16_t(n + 3), uint16_t(n + 5),
                                 uint16_t(n + 1), uint16_t(n + 1), uint16_t(n + 5), uint16_t(n + 2)};
    std::memcpy(out + 9 * k, pattern, sizeof(pattern));
  }
  s.indices->Unlock();
  return true;
}

bool FillVertexBufferPool(f3dDevice* device, uint32_t vertexCount, uint32_t bufferCount) {
  for (uint32_t i = 0; i < bufferCount; ++i) {
    auto* entry = new (std::nothrow) TrailBufferEntry;
    if (!entry) return false;
    entry->buffer = NewBuffer(device, vertexCount);
    if (!entry->buffer) {
      delete entry;
      return false;
    }
    AppendBuffer(entry);
  }
  return true;
}

TrailBufferEntry* TakeVertexBuffer(uint32_t vertexCount) {
  SystemState& s = State();
  TrailBufferEntry* first = s.bufferHead.next;
  if (first != &s.bufferHead) {
    UnlinkBuffer(first);
    return first;
  }
  auto* entry = new (std::nothrow) TrailBufferEntry;
  if (!entry) return nullptr;
  entry->buffer = NewBuffer(s.device, vertexCount);
  return entry;
}

void GiveBackVertexBuffer(TrailBufferEntry* entry) {
  if (State().running) {
    AppendBuffer(entry);
    return;
  }
  if (entry->buffer) entry->buffer->Release();
  delete entry;
}

void FreeVertexBufferPool() {
  SystemState& s = State();
  while (s.bufferHead.next != &s.bufferHead) {
    TrailBufferEntry* entry = s.bufferHead.next;
    UnlinkBuffer(entry);
    if (entry->buffer) entry->buffer->Release();
    delete entry;
  }
}

void SetStage(fFragmentStage* stage) { State().stage = stage; }
f3dIndexBuffer* IndexBuffer() { return State().indices; }
f3dVertexDeclaration* Declaration() { return State().declaration; }
uint32_t FreeTrailCount() { return State().freeTrails.Count(); }

uint32_t FreeBufferCount() {
  uint32_t count = 0;
  const TrailBufferEntry* head = &State().bufferHead;
  for (const TrailBufferEntry* e = head->next; e != head; e = e->next) ++count;
  return count;
}

}  // namespace TrailSystem

void TrailSystemInitialise(f3dDevice* device, fResSymbolSource* container) {
  SystemState& s = State();
  if (s.running) return;
  s.device = device;
  s.container = container;
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                        {kF3dFormatR32G32f_In32, "texcoord", 0}};
  s.declaration = device ? device->GetVertexDeclaration(elements, 2, kF3dStreamPerVertex, -1) : nullptr;
  if (!TrailSystem::BuildIndexBuffer(device, TrailSystem::kSegments) ||
      !TrailSystem::FillVertexBufferPool(device, TrailSystem::kPoolVertices, TrailSystem::kPoolTrails)) {
    Report("The 3D trails' buffers could not be made; trails will not be drawn.");
  }
  for (uint32_t i = 0; i < TrailSystem::kPoolTrails; ++i) {
    auto* trail = new (std::nothrow) LuaTextureTrail3D;
    if (!trail || !s.records.PushBack(trail)) {
      delete trail;
      break;
    }
    s.freeTrails.PushBack(&trail->m_listNode);
  }
  for (const char* name : {"WindTrail", "SpeedTrail"}) {
    TrailStyle style{};
    std::strncpy(style.name, name, sizeof(style.name) - 1);
    style.material = new (std::nothrow) FragmentMaterialHandle;
    if (!style.material) continue;
    style.material->ConstructFromCString(name, container, true);
    s.styles.PushBack(style);
  }
  ObjectManager::SetTrail3DRender([](void* trail, fFragmentView* view, bool mainView) {
    static_cast<LuaTextureTrail3D*>(trail)->SubmitRender(view, mainView);
  });
  s.running = true;
}

void TrailSystemShutdown() {
  SystemState& s = State();
  if (!s.running) return;
  // Records still lent out are taken back first, so no list or script
  // wrapper keeps them.
  for (LuaTextureTrail3D* trail : s.records) TrailSystem::ReleaseTrail(trail);
  s.running = false;
  ObjectManager::SetTrail3DRender(nullptr);
  for (LuaTextureTrail3D* trail : s.records) {
    ObjectList::Unlink(&trail->m_listNode);
    delete trail;
  }
  s.records.EraseRange(s.records.begin(), s.records.end());
  TrailSystem::FreeVertexBufferPool();
  if (s.indices) s.indices->Release();
  if (s.declaration) s.declaration->Release();
  s.indices = nullptr;
  s.declaration = nullptr;
  for (TrailStyle& style : s.styles) delete style.material;
  s.styles.EraseRange(s.styles.begin(), s.styles.end());
  s.device = nullptr;
  s.container = nullptr;
}

// ---- the script classes ---------------------------------------------------------

namespace {

const char* const kTrail3DName = "LuaTextureTrail3D";
const char* const kFakeTrail3DName = "LuaFakeTextureTrail3D";
extern const frLuaClassDesc kTrail3DClass;
extern const frLuaClassDesc kFakeTrail3DClass;
using Trail3DClass = frLuaClass<kTrail3DClass>;
using FakeTrail3DClass = frLuaClass<kFakeTrail3DClass>;

// What the placeholder's wrapper points at; never read.
char g_placeholder;

LuaTextureTrail3D* Self(lua_State* L, const char* method) {
  return Trail3DClass::SelfObject<LuaTextureTrail3D>(L, method);
}

int Advance(lua_State* L) {
  if (LuaTextureTrail3D* t = Self(L, "Advance")) t->Advance(float(frLuaReadNumber(L, 1)));
  return 0;
}

int SetDuration(lua_State* L) {
  if (LuaTextureTrail3D* t = Self(L, "SetDuration")) t->SetDuration(float(frLuaReadNumber(L, 1)));
  return 0;
}

int SetPosition(lua_State* L) {
  if (LuaTextureTrail3D* t = Self(L, "SetPosition")) t->AddNode(frLuaReadVector(L, 1), frLuaReadVector(L, 2));
  return 0;
}

int SetTexture(lua_State* L) {
  LuaTextureTrail3D* t = Self(L, "SetTexture");
  if (t && lua_type(L, 1) == LUA_TSTRING) t->SetStyle(lua_tostring(L, 1));
  return 0;
}

int SetTimelike(lua_State* L) {
  if (LuaTextureTrail3D* t = Self(L, "SetTimelike")) t->SetTimelike(frLuaReadBoolean(L, 1));
  return 0;
}

int Reset(lua_State* L) {
  if (LuaTextureTrail3D* t = Self(L, "Reset")) t->Reset();
  return 0;
}

// The placeholder's methods read their arguments and do nothing.
int FakeNumber(lua_State* L) {
  FakeTrail3DClass::SelfObject<void>(L, "method");
  frLuaReadNumber(L, 1);
  return 0;
}
int FakePosition(lua_State* L) {
  FakeTrail3DClass::SelfObject<void>(L, "SetPosition");
  frLuaReadVector(L, 1);
  frLuaReadVector(L, 2);
  return 0;
}
int FakeTexture(lua_State* L) {
  FakeTrail3DClass::SelfObject<void>(L, "SetTexture");
  frLuaReadString(L, 1);
  return 0;
}
int FakeTimelike(lua_State* L) {
  FakeTrail3DClass::SelfObject<void>(L, "SetTimelike");
  frLuaReadBoolean(L, 1);
  return 0;
}

struct Method {
  const char* name;
  lua_CFunction function;
};

void SetMethods(lua_State* L, const Method (&methods)[7]) {
  for (const Method& method : methods) frLuaSetFunction({L}, method.name, method.function, -1);
}

void Functions(lua_State* L) {
  static const Method kMethods[7] = {{"Advance", Advance},         {"Render", frLuaNoResultMethod},
                                     {"SetDuration", SetDuration}, {"SetPosition", SetPosition},
                                     {"SetTexture", SetTexture},   {"SetTimelike", SetTimelike},
                                     {"Reset", Reset}};
  SetMethods(L, kMethods);
}

void FakeFunctions(lua_State* L) {
  static const Method kMethods[7] = {{"Advance", FakeNumber},        {"Render", frLuaNoResultMethod},
                                     {"SetDuration", FakeNumber},    {"SetPosition", FakePosition},
                                     {"SetTexture", FakeTexture},    {"SetTimelike", FakeTimelike},
                                     {"Reset", frLuaNoResultMethod}};
  SetMethods(L, kMethods);
}

// Scripts never own trails (the pool does): no __gc, no __eq.
const frLuaClassDesc kTrail3DClass{.name = &kTrail3DName, .preload = Trail3DClass::Preload, .functions = Functions};
const frLuaClassDesc kFakeTrail3DClass{
    .name = &kFakeTrail3DName, .preload = FakeTrail3DClass::Preload, .functions = FakeFunctions};

}  // namespace

void LuaTextureTrail3D::PushAcquired(lua_State* L) {
  if (LuaTextureTrail3D* trail = TrailSystem::AcquireTrail()) {
    Trail3DClass::PushTracked(L, trail);
    return;
  }
  // Its class table is made the first time it is needed.
  FakeTrail3DClass::PushTracked(L, &g_placeholder);
}

bool LuaTextureTrail3D::DestroyFromScript(lua_State* L, int index) {
  auto* trail = Trail3DClass::To<LuaTextureTrail3D>(L, index);
  if (!trail) return false;
  TrailSystem::ReleaseTrail(trail);
  return true;
}

const frLuaClassDesc& LuaTextureTrail3D::ScriptClass() { return kTrail3DClass; }
const frLuaClassDesc& LuaTextureTrail3D::FakeScriptClass() { return kFakeTrail3DClass; }

void LuaPreload_LuaTextureTrail3D(lua_State* L) { Trail3DClass::Preload(L); }
