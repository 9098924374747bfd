// The level script library: the one current level and the shared physics
// world. Every world is deleted once, by its owner: a level's own world goes
// with the level; the shared pointer owns only a world made by
// InitSharedPhyWorld, and otherwise names the current level's own world
// (a level created without the shared flag) and is emptied with it.
#pragma once
#include "lua/lua.h"

class PhysicsWorld;

// The shared physics world, or null.
PhysicsWorld* GetSharedPhysicsWorld();
// Whether the shared pointer owns its world (InitSharedPhyWorld made it).
bool SharedPhysicsWorldIsOwned();
// The Lua sub-game's tear-down: the current level, then the shared world
// when the pointer owns it; both pointers end empty. A Create that runs
// meanwhile (from a finaliser) is refused, so no level is left behind.
void DestroySharedLevelState();
