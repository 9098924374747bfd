// The object manager with small test kinds registered for the four kinds:
// each records what the manager calls of it into one log, with the script
// slot current at the call, so order and owner-slot steps can be compared.
#include "Code/world/ObjectManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Code/Game/LuaSubgame.h"
#include "res/franim/frAnimBlockCache.h"

namespace {

std::vector<std::string> g_log;
float g_nextDepth = 0.5f;  // the depth the next 2D object or trail is built with
int g_deleted = 0;
AnimBlockEntry* g_block = nullptr;  // a 3D object's advance marks it pending in the block cache

class TestObject : public LuaGameObject {
 public:
  TestObject(const ObjectCreateRecord& r) : LuaGameObject(r.handle, r.kind, r.type, r.mirrored, r.delayed) {}
  ~TestObject() override { ++g_deleted; }
  float depth = g_nextDepth;
  std::string name;
};

TestObject* AsTest(LuaGameObject* object) { return static_cast<TestObject*>(object); }

void Log(LuaGameObject* object, const char* step) {
  LuaSubgame* game = LuaSubgame::Current();
  g_log.push_back(std::string(step) + ":" + AsTest(object)->name + "@" +
                  (game ? std::to_string(game->CurrentSlot()) : std::string("-")));
}

LuaGameObject* Construct(const ObjectCreateRecord& r) { return new TestObject(r); }
float Depth(const LuaGameObject* object) { return static_cast<const TestObject*>(object)->depth; }

const ObjectKindEntry k2D{
    .construct = Construct,
    .depth = Depth,
    .detach = [](LuaGameObject* o) { Log(o, "detach"); },
    .advance = [](LuaGameObject* o, float, float) { Log(o, "2D"); },
    .render2D = [](LuaGameObject* o, SpriteRenderer*) { Log(o, "draw"); },
};
const ObjectKindEntry k3D{
    .construct = Construct,
    .advance =
        [](LuaGameObject* o, float, float) {
          Log(o, "3D");
          if (frAnimBlockCache* cache = frAnimGetBlockCache()) {
            cache->Acquire(g_block);
            cache->Release(g_block);
          }
        },
    .postAdvance =
        [](LuaGameObject* o, float) {
          Log(o, g_block && (g_block->state & kBlockPending) ? "post(uncollected)" : "post");
        },
    .rootMotion = [](LuaGameObject* o) { Log(o, "root"); },
    .animate = [](LuaGameObject* o) { Log(o, "animate"); },
    .render3D = [](LuaGameObject* o, fFragmentView*, bool) { Log(o, "render3D"); },
};
const ObjectKindEntry kTrail{
    .construct = Construct,
    .depth = Depth,
    .advance = [](LuaGameObject* o, float, float) { Log(o, "trail"); },
    .render2D = [](LuaGameObject* o, SpriteRenderer*) { Log(o, "draw"); },
};
const ObjectKindEntry kBloom{
    .construct = Construct,
    .advance = [](LuaGameObject* o, float, float) {
      Log(o, g_block && (g_block->state & kBlockPending) ? "bloom(uncollected)" : "bloom");
    },
    .postAdvance = [](LuaGameObject* o, float) { Log(o, "bloomPost"); },
    .animate = [](LuaGameObject* o) { Log(o, "animate"); },
    .render3D = [](LuaGameObject* o, fFragmentView*, bool) { Log(o, "render3D"); },
};

class RecordingManager : public ObjectManager {
 protected:
  void StepGrid() override { g_log.push_back("grid"); }
};

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

}  // namespace

class ObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_deleted = 0;
    g_nextDepth = 0.5f;
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind2D, &k2D));
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind3D, &k3D));
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKindTrail2D, &kTrail));
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKindBloom, &kBloom));
  }
  void TearDown() override {
    for (int32_t kind : {2, 3, 7, 8}) ObjectManager::RegisterKind(kind, nullptr);
  }
  TestObject* Make(int32_t kind, const char* name, float depth = 0.5f, uint8_t owner = 0) {
    g_nextDepth = depth;
    LuaGameObject* object = owner ? m.AddObject({(uint32_t(m.NewId(owner)) << 16) | uint32_t(owner) << 8, kind, 0,
                                                 false, false})
                                  : m.CreateObject(kind, 0, false, false);
    if (object) AsTest(object)->name = name;
    return AsTest(object);
  }
  // The names of a list, head to tail.
  static std::string Names(const ObjectList& list) {
    std::vector<std::string> names;
    list.ForEach<TestObject>([&](TestObject* o) { names.push_back(o->name); });
    return Joined(names);
  }
  RecordingManager m;
};

TEST_F(ObjectManagerTest, KindsAndRegistrationRules) {
  EXPECT_EQ(ObjectManager::Current(), &m);
  EXPECT_FALSE(ObjectManager::RegisterKind(5, &k3D));
  // Each manager runs the kinds' start-up steps as it is built.
  static int startUps = 0;
  ObjectKindEntry withStartUp = k2D;
  withStartUp.startUp = [] { ++startUps; };
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind2D, &withStartUp));
  {
    ObjectManager second;
    EXPECT_EQ(ObjectManager::Current(), &second);
  }
  EXPECT_EQ(startUps, 1);
  EXPECT_EQ(ObjectManager::Current(), nullptr);
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind2D, &k2D));
  ObjectKindEntry noDepth = k2D;
  noDepth.depth = nullptr;
  EXPECT_FALSE(ObjectManager::RegisterKind(kObjectKind2D, &noDepth));

  // A kind without an entry builds nothing, counts nothing and takes no id.
  EXPECT_EQ(m.CreateObject(5, 0, false, false), nullptr);
  ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKindBloom, nullptr));
  EXPECT_EQ(m.CreateObject(kObjectKindBloom, 0, false, false), nullptr);
  EXPECT_EQ(m.BloomCount(), 0);
  EXPECT_EQ(m.HandleCount(), 0u);
  TestObject* first = Make(kObjectKind3D, "a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Handle(), 0u);

  // A handle already taken is refused rather than mapped over.
  EXPECT_EQ(m.AddObject({0, kObjectKind3D, 0, false, false}), nullptr);
  EXPECT_EQ(m.FindObject(0), first);
  EXPECT_EQ(m.Count3D(), 1);
}

TEST_F(ObjectManagerTest, IdsRunSequentiallyThenRandomlyAroundLiveHandlesUntilNoneIsFree) {
  std::vector<LuaGameObject*> objects;
  for (uint32_t i = 0; i < 0xFFFF; ++i) objects.push_back(m.CreateObject(kObjectKind3D, 0, false, false));
  EXPECT_EQ(objects.front()->Handle(), 0u);
  EXPECT_EQ(objects[1]->Handle(), 0x10000u);
  EXPECT_EQ(objects.back()->Handle(), 0xFFFEu << 16);
  EXPECT_EQ(m.Count3D(), 0xFFFF);

  // Every id 0..32767 is live: free 40 of them, and random ids find exactly those.
  std::set<uint32_t> freed;
  for (uint32_t id = 5000; id < 5040; ++id) {
    freed.insert(id);
    m.ReleaseObject(objects[id]);
  }
  std::set<uint32_t> given;
  for (size_t i = 0; i < freed.size(); ++i) {
    LuaGameObject* object = m.CreateObject(kObjectKind3D, 0, false, false);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Handle() & 0xFFFF, 0u);
    given.insert(object->Handle() >> 16);
  }
  EXPECT_EQ(given, freed);
  // Full: the next creation fails and counts nothing.
  EXPECT_EQ(m.CreateObject(kObjectKind3D, 0, false, false), nullptr);
  EXPECT_EQ(m.Count3D(), 0xFFFF);
  EXPECT_EQ(m.HandleCount(), 0xFFFFu);
  // Another owner's ids are still free.
  EXPECT_GE(m.NewId(1), 0);
}

TEST_F(ObjectManagerTest, TheHandleMapGrowsAtItsBucketCountAndKeepsEveryHandle) {
  EXPECT_EQ(m.HandleBuckets(), 1031u);
  std::vector<LuaGameObject*> objects;
  for (int i = 0; i < 1030; ++i) objects.push_back(m.CreateObject(kObjectKind3D, 0, false, false));
  EXPECT_EQ(m.HandleBuckets(), 1031u);
  objects.push_back(m.CreateObject(kObjectKind3D, 0, false, false));
  EXPECT_EQ(m.HandleBuckets(), 1549u);
  for (LuaGameObject* object : objects) ASSERT_EQ(m.FindObject(object->Handle()), object);
}

TEST_F(ObjectManagerTest, DepthListsStayInDecreasingOrder) {
  Make(kObjectKind2D, "a", 0.8f);
  Make(kObjectKind2D, "b", 0.5f);
  Make(kObjectKind2D, "c", 0.2f);
  Make(kObjectKind2D, "new", 0.5f);
  EXPECT_EQ(Names(m.Objects2D()), "a b new c");
  Make(kObjectKind2D, "top", 1.0f);
  Make(kObjectKind2D, "bottom", 0.0f);
  EXPECT_EQ(Names(m.Objects2D()), "top a b new c bottom");

  // Trails: depths past +-1e9 sort as the ends and the walk stays in the list.
  TestObject* t0 = Make(kObjectKindTrail2D, "t0", 0.0f);
  Make(kObjectKindTrail2D, "low", -5e9f);
  Make(kObjectKindTrail2D, "high", 5e9f);
  Make(kObjectKindTrail2D, "t1", 0.3f);
  EXPECT_EQ(Names(m.Trails2D()), "high t1 t0 low");
  // A trail's depth change re-sorts it; past the limit it ties with "high".
  t0->depth = 2e9f;
  m.SortTrail2D(t0);
  EXPECT_EQ(Names(m.Trails2D()), "high t0 t1 low");
  t0->depth = -1.0f;
  m.SortTrail2D(t0);
  EXPECT_EQ(Names(m.Trails2D()), "high t1 t0 low");
  EXPECT_EQ(m.Drawn2DCount(), 10);
}

TEST_F(ObjectManagerTest, ReleasesDeleteAtZeroOnly) {
  TestObject* object = Make(kObjectKind2D, "a");
  TestObject* other = Make(kObjectKind2D, "b");
  const GameObjectHandle handle = object->Handle();
  EXPECT_EQ(object->RefCount(), 1);
  object->SetRefCount(2);
  m.ReleaseObject(object);
  EXPECT_EQ(m.FindObject(handle), object);
  EXPECT_EQ(g_deleted, 0);
  EXPECT_EQ(m.Drawn2DCount(), 2);
  m.DestroyObject(object);
  EXPECT_EQ(m.FindObject(handle), nullptr);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(m.Drawn2DCount(), 1);
  EXPECT_EQ(Names(m.Objects2D()), "b");
  EXPECT_EQ(Joined(g_log), "detach:a@-");
  m.ReleaseObject(nullptr);
  EXPECT_EQ(m.FindObject(other->Handle()), other);
}

TEST_F(ObjectManagerTest, DestroyAllEmptiesTheOwnedListsAndTheMapButKeeps3DTrails) {
  Make(kObjectKind2D, "a");
  Make(kObjectKindTrail2D, "t");
  TestObject* model = Make(kObjectKind3D, "m");
  Make(kObjectKindBloom, "b");
  ObjectListNode trail3D;
  int trail3DValue = 0;
  trail3D.object = &trail3DValue;
  m.AddTrail3D(&trail3D);
  const GameObjectHandle modelHandle = model->Handle();

  m.DestroyAll();
  EXPECT_EQ(g_deleted, 4);
  EXPECT_EQ(Joined(g_log), "detach:a@-");
  for (const ObjectList* list : {&m.Objects2D(), &m.Objects3D(), &m.Blooms(), &m.Trails2D()})
    EXPECT_TRUE(list->Empty());
  EXPECT_EQ(m.Drawn2DCount() + m.Count3D() + m.BloomCount(), 0);
  EXPECT_EQ(m.HandleCount(), 0u);
  EXPECT_EQ(m.FindObject(modelHandle), nullptr);
  EXPECT_EQ(m.Trails3D().First(), &trail3D);

  TestObject* again = Make(kObjectKind2D, "again");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(m.FindObject(again->Handle()), again);
  EXPECT_EQ(m.Drawn2DCount(), 1);
  ObjectList::Unlink(&trail3D);
  EXPECT_TRUE(m.Trails3D().Empty());
}

TEST_F(ObjectManagerTest, AdvanceRunsKindsInOrderWithTheOwnerSlotSet) {
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  frAnimBlockCache* cache = frAnimBlockCacheCreate();
  ASSERT_NE(cache, nullptr);
  g_block = new AnimBlockEntry{};
  Make(kObjectKind2D, "a", 0.6f, 2);
  Make(kObjectKind2D, "b", 0.4f, 3);
  Make(kObjectKindTrail2D, "t", 0.0f, 4);
  Make(kObjectKind3D, "m", 0.5f, 1);
  Make(kObjectKind3D, "n", 0.5f, 7);
  Make(kObjectKindBloom, "g", 0.5f, 0);
  game.SetCurrentSlot(6);
  g_log.clear();
  m.Advance(0.02f, 0.03f);
  // Bloom models keep the slot the last 3D object left.
  EXPECT_EQ(Joined(g_log),
            "2D:a@2 2D:b@3 trail:t@4 3D:m@1 3D:n@7 bloom(uncollected):g@7 post:m@7 post:n@7 root:m@7 root:n@7 "
            "bloomPost:g@7 grid");

  g_log.clear();
  ObjectListNode trail;
  std::string trailName = "trail3D";
  trail.object = &trailName;
  m.AddTrail3D(&trail);
  ObjectManager::SetTrail3DRender([](void* t, fFragmentView*, bool main) {
    g_log.push_back(*static_cast<std::string*>(t) + (main ? ":main" : ":other"));
  });
  m.AnimateModels();
  m.Render3D(nullptr, true);
  EXPECT_EQ(Joined(g_log),
            "animate:m@7 animate:n@7 animate:g@7 render3D:m@7 render3D:n@7 render3D:g@7 trail3D:main");
  ObjectManager::SetTrail3DRender(nullptr);
  ObjectList::Unlink(&trail);
  m.DestroyAll();
  frAnimBlockCacheDestroy();
  delete g_block;
  g_block = nullptr;
}

TEST_F(ObjectManagerTest, TheTwoDPassMergesByDepthAndShowsTrailsByTheViewSlot) {
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  Make(kObjectKind2D, "o8", 0.8f);
  Make(kObjectKind2D, "o5", 0.5f);
  Make(kObjectKind2D, "o0", 0.0f);
  TestObject* t5 = Make(kObjectKindTrail2D, "t5", 0.5f);
  TestObject* t9 = Make(kObjectKindTrail2D, "t9", 0.9f);
  TestObject* low = Make(kObjectKindTrail2D, "low", -3e9f);
  t5->SetFlags(0x04);   // player 2
  t9->SetFlags(0x20);   // machine-local slots
  low->SetFlags(0x3E);  // everyone
  const Matrix44 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const struct {
    int32_t slot;
    const char* drawn;
  } cases[] = {
      {2, "o8 t5 o5 o0 low"},
      {1, "o8 o5 o0 low"},
      {5, "t9 o8 o5 o0 low"},
      {8, "t9 o8 o5 o0 low"},
      {0, "o8 o5 o0"},
  };
  for (const auto& c : cases) {
    game.SetCurrentSlot(c.slot);
    g_log.clear();
    m.Render2D(identity, 0, nullptr);
    std::vector<std::string> names;
    for (const std::string& entry : g_log) names.push_back(entry.substr(5, entry.find('@') - 5));
    EXPECT_EQ(Joined(names), c.drawn) << "slot " << c.slot;
  }
  m.DestroyAll();
}
