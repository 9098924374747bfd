#include "physics_fixture.h"

#include <box2d/box2d.h>

void PhysicsTest::AddLevelBox(float cx, float cy, float hw, float hh) {
  b2PolygonShape box;
  box.SetAsBox(hw, hh, b2Vec2(cx, cy), 0.0f);
  PhysicsShapeData* data = new PhysicsShapeData;
  data->filter.category = 0x100000;
  b2FixtureDef def;
  def.shape = &box;
  def.friction = 0.2f;
  def.userData.pointer = reinterpret_cast<uintptr_t>(data);
  world.GetGroundBody()->CreateFixture(&def);
}

PhysicsBody* PhysicsTest::DynamicBox(float x, float y, float w, float h, const uint32_t* category) {
  PhysicsBody* b = world.CreateBody(false, category);
  b->MakeRectangle(w, h);
  b->SetDensity(1.0f);
  b->SetPositionAlsoSmoothed(x, y);
  return b;
}
