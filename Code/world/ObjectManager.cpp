// The object manager: ids and the handle map, the five lists and their depth
// order, releases and tear-down, and the per-frame advance and render passes.
#include "Code/world/ObjectManager.h"

#include <algorithm>
#include <limits>
#include <new>

#include "Code/Game/LuaSubgame.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/world/SpatialGrid.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimBlockCache.h"

namespace {

ObjectManager* g_current = nullptr;
const ObjectKindEntry* g_kinds[9] = {};
ObjectManager::Trail3DRender g_trail3DRender = nullptr;

constexpr float kNoLimit = std::numeric_limits<float>::max();

bool KnownKind(int32_t kind) {
  return kind == kObjectKind2D || kind == kObjectKind3D || kind == kObjectKindTrail2D || kind == kObjectKindBloom;
}

LuaGameObject* ObjectOf(const ObjectListNode* node) { return static_cast<LuaGameObject*>(node->object); }

// The depth a node sorts and merges by: a trail's is clamped so that the
// neighbour walk stops at the sentinels' fixed depths.
float SortDepth(const ObjectKindEntry* entry, const ObjectListNode* node, float limit) {
  return entry ? std::clamp(entry->depth(ObjectOf(node)), -limit, limit) : 0.0f;
}

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "ObjectManager", 0, __FILE__, __LINE__, __func__);
}

// Moves the node one neighbour at a time until previous >= own >= next; the
// sentinels stand for the fixed depths `first` and `last`.
void SortByDepth(ObjectListNode* node, const ObjectKindEntry* entry, float first, float last, float limit) {
  auto depthOf = [&](const ObjectListNode* n, float end) { return n->object ? SortDepth(entry, n, limit) : end; };
  const float own = depthOf(node, 0.0f);
  if (own < depthOf(node->next, last)) {
    while (own < depthOf(node->next, last)) {
      ObjectListNode* next = node->next;
      ObjectList::Unlink(node);
      ObjectList::InsertAfter(next, node);
    }
  } else {
    while (own > depthOf(node->previous, first)) {
      ObjectListNode* before = node->previous->previous;
      ObjectList::Unlink(node);
      ObjectList::InsertAfter(before, node);
    }
  }
}

}  // namespace

ObjectList::ObjectList() {
  m_head.next = &m_tail;
  m_tail.previous = &m_head;
}

uint32_t ObjectList::Count() const {
  uint32_t count = 0;
  for (const ObjectListNode* n = m_head.next; n->next; n = n->next) ++count;
  return count;
}

void ObjectList::InsertAfter(ObjectListNode* at, ObjectListNode* node) {
  node->previous = at;
  node->next = at->next;
  at->next->previous = node;
  at->next = node;
}

void ObjectList::Unlink(ObjectListNode* node) {
  if (node->previous) node->previous->next = node->next;
  if (node->next) node->next->previous = node->previous;
  node->next = node->previous = nullptr;
}

ObjectManager::ObjectManager() : m_handles(kInitialBuckets - 1) {
  for (const ObjectKindEntry* entry : g_kinds)
    if (entry && entry->startUp) entry->startUp();
  m_grid = new (std::nothrow) SpatialGrid;
  g_current = this;
}

ObjectManager::~ObjectManager() {
  if (g_current == this) g_current = nullptr;
  DestroyAll();
  delete m_grid;
}

ObjectManager* ObjectManager::Current() { return g_current; }

bool ObjectManager::RegisterKind(int32_t kind, const ObjectKindEntry* entry) {
  if (!KnownKind(kind)) return false;
  bool sorted = kind == kObjectKind2D || kind == kObjectKindTrail2D;
  if (entry && (!entry->construct || (sorted && !entry->depth))) return false;
  g_kinds[kind] = entry;
  return true;
}

const ObjectKindEntry* ObjectManager::KindEntry(int32_t kind) { return KnownKind(kind) ? g_kinds[kind] : nullptr; }

void ObjectManager::SetTrail3DRender(Trail3DRender render) { g_trail3DRender = render; }

ObjectList* ObjectManager::ListOf(int32_t kind) {
  switch (kind) {
    case kObjectKind2D: return &m_objects2D;
    case kObjectKind3D: return &m_objects3D;
    case kObjectKindTrail2D: return &m_trails2D;
    case kObjectKindBloom: return &m_blooms;
    default: return nullptr;
  }
}

int32_t* ObjectManager::CounterOf(int32_t kind) {
  switch (kind) {
    case kObjectKind2D:
    case kObjectKindTrail2D: return &m_drawn2DCount;
    case kObjectKind3D: return &m_count3D;
    case kObjectKindBloom: return &m_bloomCount;
    default: return nullptr;
  }
}

uint32_t ObjectManager::NextRandom() {
  // The sequence of the Windows runtime's rand(), seeded with 1: 0..32767.
  m_randomState = m_randomState * 214013u + 2531011u;
  return (m_randomState >> 16) & 0x7FFF;
}

int32_t ObjectManager::NewId(uint8_t owner) {
  if (!m_randomIds) {
    uint16_t id = uint16_t(m_idCounter++);
    if (id != 0xFFFF) return id;
    m_randomIds = true;
  }
  const uint32_t ownerBits = uint32_t(owner) << 8;
  for (uint32_t draw = 0; draw < kRandomDraws; ++draw) {
    uint32_t id = NextRandom() % 65536;
    if (!m_handles.Find((id << 16) | ownerBits)) return int32_t(id);
  }
  // So many live handles that drawing rarely hits a free one: look for it.
  for (uint32_t id = 0; id <= 0x7FFF; ++id)
    if (!m_handles.Find((id << 16) | ownerBits)) return int32_t(id);
  return -1;
}

LuaGameObject* ObjectManager::CreateObject(int32_t kind, int32_t type, bool mirrored, bool delayed) {
  if (!KindEntry(kind)) return nullptr;
  int32_t id = NewId(0);
  if (id < 0) {
    Report("No free game object id is left");
    return nullptr;
  }
  return AddObject({uint32_t(id) << 16, kind, type, mirrored, delayed});
}

LuaGameObject* ObjectManager::AddObject(const ObjectCreateRecord& record) {
  const ObjectKindEntry* entry = KindEntry(record.kind);
  if (!entry) return nullptr;
  if (m_handles.Find(record.handle)) {
    // Mapping a second object under the handle would lose the first one.
    Report("A game object with this handle exists already");
    return nullptr;
  }
  LuaGameObject* object = entry->construct(record);
  if (!object) return nullptr;

  ObjectListNode* node = &object->m_listNode;
  node->object = object;
  ObjectList* list = ListOf(record.kind);
  if (record.kind == kObjectKind2D || record.kind == kObjectKindTrail2D) {
    if (entry->depth(object) < 0.5f)
      list->PushFront(node);
    else
      list->PushBack(node);
    if (record.kind == kObjectKind2D)
      Sort2D(object);
    else
      SortTrail2D(object);
  } else {
    list->PushBack(node);
  }

  object->SetRefCount(1);
  LuaGameObject** slot = m_handles.FindOrInsert(record.handle);
  if (!slot) {
    Report("No memory for the game object's handle");
    Unlink(object, entry);
    delete object;
    return nullptr;
  }
  *slot = object;
  ++*CounterOf(record.kind);
  return object;
}

LuaGameObject* ObjectManager::FindObject(GameObjectHandle handle) {
  LuaGameObject** slot = m_handles.Find(handle);
  return slot ? *slot : nullptr;
}

void ObjectManager::Unlink(LuaGameObject* object, const ObjectKindEntry* entry) {
  // Detached while still linked: a collision walk standing on the object
  // steps back to its predecessor.
  if (entry && entry->detach) entry->detach(object);
  ObjectList::Unlink(&object->m_listNode);
}

void ObjectManager::Delete(LuaGameObject* object) {
  // Scripts may still hold wrappers: they must read null from now on.
  frLuaForgetGameObject(object);
  if (int32_t* counter = CounterOf(object->SubType())) --*counter;
  delete object;
}

void ObjectManager::ReleaseObject(LuaGameObject* object) {
  if (!object || object->Release() != 0) return;
  Unlink(object, KindEntry(object->SubType()));
  m_handles.Erase(object->Handle());
  Delete(object);
}

void ObjectManager::DestroyAll() {
  for (ObjectList* list : {&m_objects2D, &m_objects3D, &m_blooms, &m_trails2D}) {
    while (!list->Empty()) {
      LuaGameObject* object = ObjectOf(list->First());
      Unlink(object, KindEntry(object->SubType()));
      object->SetRefCount(0);
      Delete(object);
    }
  }
  if (m_grid) m_grid->PruneAll();
  // The map would otherwise keep the deleted objects under their handles.
  m_handles.Clear();
}

void ObjectManager::Advance(float dt, float realDt) {
  LuaSubgame* game = LuaSubgame::Current();
  auto advance = [&](const ObjectList& list, bool ownerSlot) {
    list.ForEach<LuaGameObject>([&](LuaGameObject* object) {
      if (ownerSlot && game) game->SetCurrentSlot(object->Owner());
      const ObjectKindEntry* entry = KindEntry(object->SubType());
      if (entry && entry->advance) entry->advance(object, dt, realDt);
    });
  };
  advance(m_objects2D, true);
  advance(m_trails2D, true);
  advance(m_objects3D, true);
  advance(m_blooms, false);

  if (frAnimBlockCache* cache = frAnimGetBlockCache()) cache->Collect();

  m_objects3D.ForEach<LuaGameObject>([&](LuaGameObject* object) {
    const ObjectKindEntry* entry = KindEntry(object->SubType());
    if (entry && entry->postAdvance) entry->postAdvance(object, dt);
  });
  m_objects3D.ForEach<LuaGameObject>([&](LuaGameObject* object) {
    const ObjectKindEntry* entry = KindEntry(object->SubType());
    if (entry && entry->rootMotion) entry->rootMotion(object);
  });
  m_blooms.ForEach<LuaGameObject>([&](LuaGameObject* object) {
    const ObjectKindEntry* entry = KindEntry(object->SubType());
    if (entry && entry->postAdvance) entry->postAdvance(object, dt);
  });
  StepGrid();
}

void ObjectManager::StepGrid() {
  if (m_grid) m_grid->Advance();
}

void ObjectManager::AnimateModels() {
  for (const ObjectList* list : {&m_objects3D, &m_blooms}) {
    list->ForEach<LuaGameObject>([](LuaGameObject* object) {
      const ObjectKindEntry* entry = KindEntry(object->SubType());
      if (entry && entry->animate) entry->animate(object);
    });
  }
}

void ObjectManager::Render3D(fFragmentView* view, bool mainView) {
  for (const ObjectList* list : {&m_objects3D, &m_blooms}) {
    list->ForEach<LuaGameObject>([&](LuaGameObject* object) {
      const ObjectKindEntry* entry = KindEntry(object->SubType());
      if (entry && entry->render3D) entry->render3D(object, view, mainView);
    });
  }
  if (g_trail3DRender) m_trails3D.ForEach<void>([&](void* trail) { g_trail3DRender(trail, view, mainView); });
}

void ObjectManager::Render2D(const Matrix44&, int32_t, SpriteRenderer* sprites) {
  // The caller has set the current slot to the view's player slot; 0 (the
  // server) selects no bit, so no trail is drawn for it.
  LuaSubgame* game = LuaSubgame::Current();
  const int32_t slot = game ? game->CurrentSlot() : 0;
  const uint32_t bit = slot <= 0 ? 0u : slot <= 4 ? 1u << slot : uint32_t(kGameObjectDestroyRequested);
  const ObjectKindEntry* objects = KindEntry(kObjectKind2D);
  const ObjectKindEntry* trails = KindEntry(kObjectKindTrail2D);

  // Merged until both lists are used up, so a trail at the lowest depth is
  // still drawn after the last 2D object.
  ObjectListNode* o = m_objects2D.First();
  ObjectListNode* t = m_trails2D.First();
  while (o->next || t->next) {
    bool trailFirst = !o->next;
    if (o->next && t->next) {
      trailFirst = SortDepth(trails, t, kTrailDepthLimit) >= SortDepth(objects, o, kNoLimit);
    }
    if (trailFirst) {
      ObjectListNode* next = t->next;
      LuaGameObject* trail = ObjectOf(t);
      if ((trail->Flags() & bit) && trails && trails->render2D) trails->render2D(trail, sprites);
      t = next;
    } else {
      ObjectListNode* next = o->next;
      if (objects && objects->render2D) objects->render2D(ObjectOf(o), sprites);
      o = next;
    }
  }
}

void ObjectManager::Sort2D(LuaGameObject* object) {
  const ObjectKindEntry* entry = KindEntry(kObjectKind2D);
  if (entry && object->m_listNode.next) SortByDepth(&object->m_listNode, entry, 1.0f, 0.0f, kNoLimit);
}

void ObjectManager::SortTrail2D(LuaGameObject* trail) {
  const ObjectKindEntry* entry = KindEntry(kObjectKindTrail2D);
  if (entry && trail->m_listNode.next)
    SortByDepth(&trail->m_listNode, entry, kTrailDepthLimit, -kTrailDepthLimit, kTrailDepthLimit);
}
