// Walks the current object manager's 3D list; every object there is a
// LuaGameObject3D, whose shadow side is a ShadowCaster.
#include "Code/world/GameShadowWorld.h"

#include "Code/Game/Level.h"
#include "Code/LuaGameObject3D.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/PhysicsWorld.h"

namespace {

// The current level's world holds the static geometry blobs land on: the
// level ray query.
bool CastThroughCurrentLevel(const Vec4& start, const Vec4& displacement, uint32_t categoryMask, float* fraction,
                             Vec4* normal) {
  const Vec4 end{start.x + displacement.x, start.y + displacement.y, start.z + displacement.z, 1.0f};
  LevelRayHit hit;
  if (!LevelRayQuery(start, end, categoryMask, &hit)) return false;
  *fraction = hit.fraction;
  *normal = hit.normal;
  return true;
}

GameShadowWorld::StaticRayCast g_rayCast = CastThroughCurrentLevel;

ShadowCaster* CasterOf(ObjectListNode* node) {
  return node && node->next ? static_cast<LuaGameObject3D*>(static_cast<LuaGameObject*>(node->object)) : nullptr;
}

}  // namespace

ShadowCaster* GameShadowWorld::NextObject3D(ShadowCaster* after) {
  ObjectManager* manager = ObjectManager::Current();
  if (!manager) return nullptr;
  if (!after) return CasterOf(manager->Objects3D().First());
  return CasterOf(static_cast<LuaGameObject3D*>(after)->m_listNode.next);
}

bool GameShadowWorld::RayCast(const Vec4& start, const Vec4& displacement, uint32_t categoryMask, float* fraction,
                              Vec4* normal) {
  return g_rayCast && g_rayCast(start, displacement, categoryMask, fraction, normal);
}

void GameShadowWorld::SetStaticRayCast(StaticRayCast cast) { g_rayCast = cast; }

GameShadowWorld& GameShadowWorld::Instance() {
  static GameShadowWorld world;
  return world;
}
