// The game-object manager: builds script-created objects by kind, names them
// by handle (an integer hash map), counts their references and keeps them in
// five intrusive lists with head and tail sentinels: 2D objects and 2D trails
// by decreasing depth from the head (kept sorted at insertion, so the 2D pass
// is one linear merge), 3D objects, bloom models and 3D trails in arrival
// order. Each kind's class registers an entry of plain calls; the manager
// knows nothing else of the kinds. One manager is current at a time.
#pragma once
#include <cstdint>

#include "Code/LuaGameObject.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMaths.h"

class SpatialGrid;
class SpriteRenderer;
class fFragmentView;

struct ObjectCreateRecord {
  GameObjectHandle handle;
  int32_t kind;
  int32_t type;
  bool mirrored;
  bool delayed;
};

// What the manager calls of one kind; calls a kind has no use for stay null.
struct ObjectKindEntry {
  // Allocates and constructs the object (null when that failed).
  LuaGameObject* (*construct)(const ObjectCreateRecord& record) = nullptr;
  // Runs once as each manager is built (the 2D class's drawing set-up).
  void (*startUp)() = nullptr;
  // Kinds 2 and 7: the depth the list is ordered by.
  float (*depth)(const LuaGameObject* object) = nullptr;
  // Kind 2: drops its waypoints and leaves the spatial grid before deletion.
  void (*detach)(LuaGameObject* object) = nullptr;
  // The per-frame step: kind 2 advances, marks its grid entry when moving and
  // counts down its lifetime; kind 7 advances its nodes; kinds 3 and 8 advance.
  void (*advance)(LuaGameObject* object, float dt, float realDt) = nullptr;
  // After the animation block cache's collection: kind 3's animation
  // post-advance, kind 8's PostAdvance.
  void (*postAdvance)(LuaGameObject* object, float dt) = nullptr;
  // Kind 3: reads its root motion, after every 3D object's post-advance.
  void (*rootMotion)(LuaGameObject* object) = nullptr;
  // Kinds 3 and 8: ObjectManager::AnimateModels.
  void (*animate)(LuaGameObject* object) = nullptr;
  // Kinds 3 and 8: the 3D pass of a view.
  void (*render3D)(LuaGameObject* object, fFragmentView* view, bool mainView) = nullptr;
  // Kinds 2 and 7: the 2D pass (a trail only when visible to the view's slot).
  void (*render2D)(LuaGameObject* object, SpriteRenderer* sprites) = nullptr;
  // Kind 2: the circle the spatial grid files the object by.
  void (*boundingCircle)(const LuaGameObject* object, float* x, float* y, float* radius) = nullptr;
};

// A list between its own head and tail sentinels; empty when the head's next
// is the tail. An unlinked node has null neighbours.
class ObjectList {
 public:
  ObjectList();
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  bool Empty() const { return m_head.next == &m_tail; }
  // The first node; the tail (whose next is null) when the list is empty.
  ObjectListNode* First() const { return m_head.next; }
  ObjectListNode* Head() { return &m_head; }
  ObjectListNode* Tail() { return &m_tail; }
  uint32_t Count() const;

  void PushFront(ObjectListNode* node) { InsertAfter(&m_head, node); }
  void PushBack(ObjectListNode* node) { InsertAfter(m_tail.previous, node); }
  static void InsertAfter(ObjectListNode* at, ObjectListNode* node);
  static void Unlink(ObjectListNode* node);

  // Calls f(object) for every node from the head; the next node is taken
  // before f runs, so f may unlink or delete its own object.
  template <class T, class F>
  void ForEach(F&& f) const {
    for (ObjectListNode* n = m_head.next; n->next;) {
      ObjectListNode* next = n->next;
      f(static_cast<T*>(n->object));
      n = next;
    }
  }

 private:
  ObjectListNode m_head;
  ObjectListNode m_tail;
};

class ObjectManager {
 public:
  static constexpr uint32_t kInitialBuckets = 1031;  // the smallest prime not below 1025
  static constexpr float kTrailDepthLimit = 1e9f;
  // Random ids drawn before the manager scans for a free one.
  static constexpr uint32_t kRandomDraws = 65536;

  // A 3D trail's submission to a view's 3D pass; the trail system's own.
  using Trail3DRender = void (*)(void* trail, fFragmentView* view, bool mainView);

  ObjectManager();
  // Deletes what DestroyAll has not (the shut-down calls it first).
  virtual ~ObjectManager();
  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

  static ObjectManager* Current();
  // A kind's class enters (or with null removes) its entry; only kinds 2, 3,
  // 7 and 8 exist, and 2 and 7 need a depth. False for anything else.
  static bool RegisterKind(int32_t kind, const ObjectKindEntry* entry);
  static const ObjectKindEntry* KindEntry(int32_t kind);
  static void SetTrail3DRender(Trail3DRender render);

  // Owner 0, a fresh id. Null, counting nothing, for a kind without an entry,
  // when no id is free or when memory ran out.
  LuaGameObject* CreateObject(int32_t kind, int32_t type, bool mirrored, bool delayed);
  // Builds, links, counts (reference count 1) and maps the object; null
  // (with a report) when its handle is already taken.
  LuaGameObject* AddObject(const ObjectCreateRecord& record);
  // Sequential 0..0xFFFE, then random ids 0..32767 that avoid the owner's
  // live handles; -1 when every one of those is live.
  int32_t NewId(uint8_t owner);

  virtual LuaGameObject* FindObject(GameObjectHandle handle);
  // Drops one reference; at exactly 0 unlinks, unmaps and deletes the object,
  // whose script wrappers go dead. Null does nothing.
  virtual void ReleaseObject(LuaGameObject* object);
  void DestroyObject(LuaGameObject* object) { ReleaseObject(object); }
  // Deletes every object of the four owned lists, empties the grid and the
  // handle map; 3D trails stay, and the manager stays usable.
  void DestroyAll();

  virtual void Advance(float dt, float realDt);
  virtual void AnimateModels();
  virtual void Render3D(fFragmentView* view, bool mainView);
  // 2D objects and 2D trails merged by decreasing depth; at equal depth the
  // trail first. Neither the matrix nor the pass affects the merge.
  virtual void Render2D(const Matrix44& view, int32_t pass, SpriteRenderer* sprites);

  void Sort2D(LuaGameObject* object);
  void SortTrail2D(LuaGameObject* trail);
  // The trail system lends a trail: its node (object = the trail) joins the
  // 3D-trail list; the trail system unlinks it again (ObjectList::Unlink).
  void AddTrail3D(ObjectListNode* node) { m_trails3D.PushBack(node); }

  const ObjectList& Objects2D() const { return m_objects2D; }
  const ObjectList& Objects3D() const { return m_objects3D; }
  const ObjectList& Blooms() const { return m_blooms; }
  const ObjectList& Trails2D() const { return m_trails2D; }
  const ObjectList& Trails3D() const { return m_trails3D; }
  int32_t Drawn2DCount() const { return m_drawn2DCount; }
  int32_t Count3D() const { return m_count3D; }
  int32_t BloomCount() const { return m_bloomCount; }
  uint32_t HandleCount() const { return m_handles.Count(); }
  uint32_t HandleBuckets() const { return m_handles.BucketCount(); }
  SpatialGrid* Grid() const { return m_grid; }

 protected:
  // The spatial grid's per-frame step, the last of the advance.
  virtual void StepGrid();

 private:
  ObjectList* ListOf(int32_t kind);
  int32_t* CounterOf(int32_t kind);
  void Unlink(LuaGameObject* object, const ObjectKindEntry* entry);
  void Delete(LuaGameObject* object);
  uint32_t NextRandom();

  ObjectList m_objects2D;
  ObjectList m_objects3D;
  ObjectList m_blooms;
  ObjectList m_trails2D;
  ObjectList m_trails3D;
  IntHashMap<LuaGameObject*> m_handles;
  int32_t m_drawn2DCount = 0;  // kinds 2 and 7
  int32_t m_count3D = 0;
  int32_t m_bloomCount = 0;
  uint32_t m_idCounter = 0;
  bool m_randomIds = false;
  uint32_t m_randomState = 1;
  SpatialGrid* m_grid = nullptr;
};
