// The registered shadow world and the physics category mask (see ShadowWorld.h).
#include "Code/Game/ShadowWorld.h"

#include <algorithm>
#include <vector>

namespace {
ShadowWorld* g_shadowWorld = nullptr;
uint32_t g_categoryMask = kSummerCategoryMask;
std::vector<ShadowCasterKeeper*> g_keepers;
}  // namespace

ShadowCaster::~ShadowCaster() {
  for (ShadowCasterKeeper* keeper : g_keepers) keeper->ForgetCaster(this);
}

void AddShadowCasterKeeper(ShadowCasterKeeper* keeper) {
  if (keeper && std::find(g_keepers.begin(), g_keepers.end(), keeper) == g_keepers.end()) g_keepers.push_back(keeper);
}

void RemoveShadowCasterKeeper(ShadowCasterKeeper* keeper) {
  g_keepers.erase(std::remove(g_keepers.begin(), g_keepers.end(), keeper), g_keepers.end());
}

ShadowWorld* GetShadowWorld() { return g_shadowWorld; }
void SetShadowWorld(ShadowWorld* world) { g_shadowWorld = world; }
uint32_t SeasonCategoryMask() { return g_categoryMask; }
void SetSeasonCategoryMask(uint32_t mask) { g_categoryMask = mask; }
