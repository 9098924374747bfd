// The level's 2D collision world: the world module's PhysicsWorld, made
// through a replaceable maker so that level tests can register a recording
// world.
#pragma once
#include "Code/world/PhysicsWorld.h"

using PhysicsWorldMaker = PhysicsWorld* (*)();
void SetPhysicsWorldMaker(PhysicsWorldMaker maker);
// A new world from the registered maker, else a PhysicsWorld; null when
// memory runs out.
PhysicsWorld* CreatePhysicsWorld();
