// The registered shadow world and the physics category mask (see ShadowWorld.h).
#include "Code/Game/ShadowWorld.h"

namespace {
ShadowWorld* g_shadowWorld = nullptr;
uint32_t g_categoryMask = kSummerCategoryMask;
}  // namespace

ShadowWorld* GetShadowWorld() { return g_shadowWorld; }
void SetShadowWorld(ShadowWorld* world) { g_shadowWorld = world; }
uint32_t SeasonCategoryMask() { return g_categoryMask; }
void SetSeasonCategoryMask(uint32_t mask) { g_categoryMask = mask; }
