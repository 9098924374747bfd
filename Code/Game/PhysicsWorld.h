// The level's 2D collision world: the world module's PhysicsWorld, made
// through a registered maker so that a level without one has no world and
// level tests can register a recording world.
#pragma once
#include "Code/world/PhysicsWorld.h"

using PhysicsWorldMaker = PhysicsWorld* (*)();
void SetPhysicsWorldMaker(PhysicsWorldMaker maker);
// A new world from the registered maker; null without one.
PhysicsWorld* CreatePhysicsWorld();
