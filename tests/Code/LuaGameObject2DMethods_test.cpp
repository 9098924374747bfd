// The 58 script methods of a 2D object, called from Lua: each setter and the
// getter that reads it back, the setters whose effect only the native object
// shows, every error message, the collision methods, and a destroyed
// object's methods answering nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Code/LuaGameObject2D.h"
#include "tests/Code/sprite_script_fixture.h"

namespace {

class LuaGameObject2DMethods : public SpriteScriptFixture {
 protected:
  void SetUp() override {
    SpriteScriptFixture::SetUp();
    m_object = Make("o", 0, 0, "walker");
    ASSERT_EQ(Run("colour = require 'colour'"), "");
  }
  LuaGameObject2D* m_object = nullptr;
};

// Each row: setter (false for none) and its arguments, then the getter, its
// arguments and the results it must give (a function for a range check;
// `exact` compares numbers for equality).
// The rows run in order on one object, so each starts from the last.
const char kSetThenGet[] = R"(
local pi = math.pi
local function angle(a) return a > -pi and a <= pi end
local function unit(t) return t >= 0 and t <= 1 end
local green = colour.new(0, 1, 0, 0)
local cases = {
  {'SetPosition', {3, 4}, 'GetPosition', {}, {3, 4}},
  {false, {}, 'GetIdealPosition', {}, {3, 4}},
  {'SetVelocity', {1, 2}, 'GetVelocity', {}, {1, 2}},
  {'SetAcceleration', {0.5, -1}, 'GetAcceleration', {}, {0.5, -1}},
  {'SetZDepth', {1.5}, 'GetZDepth', {}, {1}},
  {'SetZDepth', {-0.2}, 'GetZDepth', {}, {0}},
  {'SetGfxAngle', {4}, 'GetGfxAngle', {}, {4 - 2 * pi}},
  {'SetGfxAngle', {-pi}, 'GetGfxAngle', {}, {pi}, exact = true},
  {'SetGfxAngle', {1 / 0}, 'GetGfxAngle', {}, {pi}},
  {'SetGfxAngle', {0 / 0}, 'GetGfxAngle', {}, {pi}},
  {'SetGfxAngle', {1e30}, 'GetGfxAngle', {}, angle},
  {'SetGfxAngle', {-7 * pi}, 'GetGfxAngle', {}, {pi}},
  {'SetGfxAngle', {0}, 'GetGfxAngle', {}, {0}},
  {'SetGfxAngle', {pi}, 'GetGfxAngle', {}, {pi}, exact = true},
  {'SetGfxAngle', {0}, 'GetGfxAngle', {}, {0}},
  {'SetScale', {2}, 'GetScale', {}, {2}},
  {'SetHScale', {3}, 'GetHScale', {}, {3}},
  {'SetVScale', {0.5}, 'GetVScale', {}, {0.5}},
  {false, {}, 'GetScale', {}, {3}},
  {false, {}, 'GetSize', {}, {6, 1}},
  {'SetScale', {1}, 'GetSize', {}, {2, 2}},
  {'SetFlipH', {true}, 'GetFlipH', {}, {1}},
  {'SetFlipV', {true}, 'GetFlipV', {}, {1}},
  {'SetFlipV', {false}, 'GetFlipV', {}, {0}},
  {'SetAlpha', {0.5}, 'GetAlpha', {}, {127 / 255}},
  {'SetColour', {2, 0.5, -1}, 'GetColour', {}, {1, 127 / 255, 0}},
  {false, {}, 'GetAlpha', {}, {127 / 255}},
  {'SetColour', {green}, 'GetColour', {}, {0, 1, 0}},
  {'SetAlpha', {2}, 'GetAlpha', {}, {1}},
  {'SetLifetime', {2.5}, 'GetLifetime', {}, {2.5}},
  {'SetSprite', {'box'}, 'GetAnimation', {}, {n = 1}},
  {false, {}, 'GetAnimDuration', {}, {0}},
  {'SetSprite', {'walker'}, 'GetAnimation', {}, {'walk'}},
  {'SetAnimation', {'clip'}, 'GetAnimation', {}, {'clip'}},
  {'SetAnimation', {'nothing'}, 'GetAnimation', {}, {'clip'}},
  {false, {}, 'GetAnimDuration', {}, {2}},
  {'SetAnimPropThrough', {0.25}, 'GetAnimPropThrough', {}, {0.25}},
  {'SetAnimPropThrough', {2.25}, 'GetAnimPropThrough', {}, {0.25}},
  {'SetAnimPropThrough', {-0.25}, 'GetAnimPropThrough', {}, {0.75}},
  {'SetAnimPropThrough', {1}, 'GetAnimPropThrough', {}, {1}},
  {'SetAnimPropThrough', {1e30}, 'GetAnimPropThrough', {}, unit},
  {'SetAnimPropThrough', {0}, 'GetAnimPropThrough', {}, {0}},
  {'AddWaypoint', {1, 2}, 'GetWaypoint', {}, {1, 2}},
  {'AddWaypoint', {5, 6}, 'GetWaypoint', {}, {1, 2}},
  {'UpdateWaypoint', {7, 8}, 'GetWaypoint', {}, {7, 8}},
  {'UpdateWaypoint', {1, 2, 5}, 'GetWaypoint', {}, {7, 8}},
  {'UpdateWaypoint', {9, 9, -3}, 'GetWaypoint', {}, {9, 9}},
  {'EmptyWaypointList', {}, 'GetWaypoint', {}, {n = 0}},
  {false, {}, 'GetHotpointIndex', {'hand'}, {0}},
  {false, {}, 'GetHotpointIndex', {'foot'}, {-1}},
  {false, {}, 'GetHotpointOffset', {'hand'}, {-0.125, -0.25}},
  {'SetFlipH', {false}, 'GetHotpointOffset', {0}, {0.125, -0.25}},
  {false, {}, 'GetHotpointOffset', {5}, {0, 0}},
  {false, {}, 'GetFlipH', {}, {0}},
}
local failures = {}
local function pack(...) return {n = select('#', ...), ...} end
local function fail(i, text) failures[#failures + 1] = 'row ' .. i .. ': ' .. text end
for i, c in ipairs(cases) do
  if c[1] then o[c[1]](o, unpack(c[2])) end
  local got = pack(o[c[3]](o, unpack(c[4])))
  local want = c[5]
  if type(want) == 'function' then
    if got.n ~= 1 or not want(got[1]) then fail(i, c[3] .. ' out of range: ' .. tostring(got[1])) end
  else
    local count = want.n or #want
    if got.n ~= count then fail(i, c[3] .. ' gave ' .. got.n .. ' results') end
    for k = 1, count do
      local g, w = got[k], want[k]
      local close = type(w) == 'number' and (c.exact and g == w or not c.exact and math.abs(g - w) < 1e-4)
      local same = type(g) == type(w) and (type(w) ~= 'number' and g == w or close)
      if not same then fail(i, c[3] .. ' result ' .. k .. ': ' .. tostring(g) .. ' for ' .. tostring(w)) end
    end
  end
end
failed = table.concat(failures, '\n')
)";

TEST_F(LuaGameObject2DMethods, EachSetterIsReadBackByItsGetter) {
  ASSERT_EQ(Run(kSetThenGet), "");
  EXPECT_EQ(String("failed"), "");
}

TEST_F(LuaGameObject2DMethods, SettersWithoutGettersChangeTheObject) {
  LuaGameObject2D& o = *m_object;
  LuaGameObject2D* other = Make("p", 5, 0, "box", 0.3f);
  using Check = std::function<bool()>;
  const struct {
    const char* code;
    Check holds;
  } cases[] = {
      {"o:SetFadeRate(0.5)", [&] { return o.m_fadeRate == 0.0f; }},  // already opaque
      {"o:SetAlpha(0.5) o:SetFadeRate(0.5)", [&] { return o.m_fadeRate == 0.5f; }},
      {"o:SetAlpha(0) o:SetFadeRate(-1)", [&] { return o.m_fadeRate == 0.0f; }},  // already clear
      {"o:SetAlpha(0.5) o:SetFadeRate(-1)", [&] { return o.m_fadeRate == -1.0f; }},
      {"o:SetLight(3, colour.new(1, 0, 0, 1))",
       [&] { return o.m_lightRadius == 3.0f && o.m_lightColour.argb == 0xFFFF0000u; }},
      {"o:SetLight(2, 2, 0.5, -1, 1)", [&] { return o.m_lightRadius == 2.0f && o.m_lightColour.argb == 0xFFFF7F00u; }},
      {"o:SetAutoMovement(false)", [&] { return (o.m_flags2D & k2DNoAutoMove) != 0; }},
      {"o:SetAutoMovement(true)", [&] { return (o.m_flags2D & k2DNoAutoMove) == 0; }},
      {"o:PlayAnimation(true)", [&] { return o.m_animationPlaying && (o.m_flags2D & k2DAnimationLoops); }},
      {"o:StopAnimation()", [&] { return !o.m_animationPlaying && !(o.m_flags2D & k2DAnimationLoops); }},
      {"o:PlayAnimation(false)", [&] { return o.m_animationPlaying && !(o.m_flags2D & k2DAnimationLoops); }},
      {"o:SetAnimPlaybackRate(-2)", [&] { return o.m_playbackRate == -2.0f; }},
      {"o:SetMovementType(1, true)", [&] { return o.m_movementType == 1 && (o.m_flags2D & k2DWaypointsLoop); }},
      {"o:SetMovementType(2.9)", [&] { return o.m_movementType == 2 && !(o.m_flags2D & k2DWaypointsLoop); }},
      {"o:SetMovementType(1, true, false, 4)",
       [&] { return o.m_movementType == 0 && !(o.m_flags2D & k2DWaypointsLoop); }},  // too many: as none
      {"o:SetMaxTurnRate(4) o:SetMinTurnRate(0.5)", [&] { return o.m_maxTurnRate == 4.0f && o.m_minTurnRate == 0.5f; }},
      {"o:SetCollidable(false)", [&] { return !(o.m_flags2D & k2DCollidable); }},
      {"o:SetCollidable(true)", [&] { return (o.m_flags2D & k2DCollidable) != 0; }},
      {"o:SetCollidesWith(9, true) o:SetCollidesWith(0, false)", [&] { return (o.m_flags2D & 0xFFFFu) == 0x00FFu; }},
      {"o:SetCollidesWith(1, false)", [&] { return (o.m_flags2D & 0xFFFFu) == 0x00FEu; }},
      {"o:SetCollidesWith(1, true) o:SetDoesNotCollideWith(3, true)",
       [&] { return (o.m_flags2D & 0xFFFFu) == 0x04FFu; }},
      {"o:ResetDoesNotCollideWith()", [&] { return (o.m_flags2D & k2DIgnores) == 0; }},
      {"o:SetZDepth(0.1)", [&] { return m_manager->Objects2D().First()->object == other; }},  // re-filed by depth
      {"o:SetZDepth(0.9)", [&] { return m_manager->Objects2D().First()->object == &o; }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.code), "") << c.code;
    EXPECT_TRUE(c.holds()) << c.code;
  }
}

TEST_F(LuaGameObject2DMethods, EveryErrorRaisesItsMessageAndChangesNothing) {
  const std::string longName(300, 'z');
  const std::string wantEither =
      "Incorrect argument to function 'GameObject2D:SetColour' - expected either one lua colour or three numbers.";
  const std::string light = "Incorrect argument to function 'GameObject2D:SetLight' - ";
  const std::string move = "LuaGameObject2D::Lua_SetMovementType: ";
  const struct {
    std::string code;
    std::string message;
  } cases[] = {
      {"o:SetPosition('x', 1)", "GameObject2D:SetPosition expected two floats'"},
      {"o:SetVelocity(1)", "GameObject2D:SetVelocity expected two floats'"},
      {"o:SetAcceleration(nil, 1)", "GameObject2D:SetAcceleration expected two floats'"},
      {"o:SetZDepth('a')", "incorrect argument to function `GameObject2D:SetZDepth' (expected float)"},
      {"o:SetGfxAngle()", "incorrect argument to function `GameObject2D:SetGfxAngle'"},
      {"o:SetScale({})", "incorrect argument to function `GameObject2D:SetScale': expected float"},
      {"o:SetHScale()", "incorrect argument to function `GameObject2D:SetHScale': expected float"},
      {"o:SetVScale(true)", "incorrect argument to function `GameObject2D:SetVScale': expected float"},
      {"o:SetFlipH(1)", "incorrect argument to function `GameObject2D:SetFlipH' (expected a boolean)"},
      {"o:SetFlipV('x')", "incorrect argument to function `GameObject2D:SetFlipV' (expected a boolean)"},
      {"o:SetAlpha()", "incorrect argument to function `GameObject2D:SetAlpha' (expected float)"},
      {"o:SetColour(1, 2)", wantEither},
      {"o:SetColour(1)", wantEither},
      {"o:SetColour()", wantEither},
      {"o:SetColour(1, 'x', 3)", "incorrect argument to function `GameObject2D:SetColour' (expected three numbers)"},
      {"o:SetFadeRate()", "incorrect argument to function `GameObject2D:SetFadeRate' (expected float)"},
      {"o:SetLight('x', colour.new())", light + "first parameter must be a number (radius)."},
      {"o:SetLight(1, 2)", light + "expected a radius plus either one lua colour or four numbers."},
      {"o:SetLight(1, 2, 3, 'x', 5)",
       "incorrect argument to function `GameObject2D:SetLight' (expected radius plus four numbers)"},
      {"o:SetLight(1, 2, 3)", light + "expected radius plus either one lua colour or four numbers."},
      {"o:SetLifetime()", "incorrect argument to function `GameObject2D:SetLifetime' (expected float)"},
      {"o:SetAutoMovement(1)", "LuaGameObject2D:Lua_SetAutoMovement expects one boolean."},
      {"o:SetSprite({})", "incorrect argument to function `GameObject2D:SetSprite'"},
      {"o:SetSprite('nope')",
       "Error trying to set sprite nope: cannot get the sprite resource. Has it been registered?"},
      {"o:SetSprite('" + longName + "')",
       "Error trying to set sprite " + longName + ": cannot get the sprite resource. Has it been registered?"},
      {"o:SetAnimation()", "incorrect argument to function `LuaGameObject2D:SetAnimation'"},
      {"o:PlayAnimation()", "incorrect argument to function `LuaGameObject2D:PlayAnimation'"},
      {"o:SetAnimPlaybackRate()",
       "incorrect argument to function `LuaGameObject2D:SetAnimPlaybackRate' (expected float)"},
      {"o:SetAnimPropThrough('x')",
       "incorrect argument to function `LuaGameObject2D:SetAnimPropThrough' (expected float)"},
      {"o:SetMovementType('x')", move + "first parameter should be an enum (movement type)."},
      {"o:SetMovementType(1, 1)", move + "second parameter should be a boolean (looping movement flag)."},
      {"o:SetMovementType(1, true, 1)", move + "third parameter should be a boolean (screen relative waypoints flag)."},
      {"o:SetMaxTurnRate()", "GameObject2D:SetMaxTurnRate expected one number"},
      {"o:SetMinTurnRate('x')", "GameObject2D:SetMinTurnRate expected one number"},
      {"o:AddWaypoint(1)", "GameObject2D:AddWaypoint expected two floats'"},
      {"o:UpdateWaypoint(1)", "LuaGameObject2D::UpdateWaypoint - requires 'self' + 2 or 3 parameters."},
      {"o:UpdateWaypoint(1, 2, 3, 4)", "LuaGameObject2D::UpdateWaypoint - requires 'self' + 2 or 3 parameters."},
      {"o:UpdateWaypoint(1, 'x')", "LuaGameObject2D::UpdateWaypoint() - expects two or three number parameters."},
      {"o:SetCollidable()", "incorrect argument to function `GameObject2D:SetCollidable' (expected a boolean)"},
      {"o:SetCollidesWith(1)",
       "incorrect argument to function `GameObject2D:SetCollidesWith' (expected a number and a boolean)"},
      {"o:SetDoesNotCollideWith(true, 1)",
       "incorrect argument to function `GameObject2D:SetDoesNotCollideWith' (expected a number and a boolean)"},
      {"o:IsTouching(5)",
       "incorrect argument to function `LuaGameObject2D::IsTouching': 1 param (other object) expected."},
      {"o:GetHotpointIndex({})", "LuaGameObject2D::Lua_GetHotpointIndex: first parameter should be a string."},
      {"o:GetHotpointOffset({})", "LuaGameObject2D::Lua_GetHotpointOffset: Expected either a string or number parameter."},
      {"o:GetHotpointOffset('foot')", "LuaGameObject2D::Lua_GetHotpointOffset: Unknown hotpoint requested."},
      {"o:GetHotpointOffset(-1)", "LuaGameObject2D::Lua_GetHotpointOffset: Unknown hotpoint requested."},
      {"LuaGameObject2D.GetPosition(5)", "LuaGameObject2D.GetPosition: self is not a LuaGameObject2D."},
  };
  ASSERT_EQ(Run("LuaGameObject2D = require 'LuaGameObject2D'"), "");
  const LuaGameObject2D& o = *m_object;
  const Vec4 position = o.m_position, scale = o.m_scale;
  const uint32_t flags = o.m_flags2D, argb = o.m_colour.argb, lightArgb = o.m_lightColour.argb;
  const int32_t sprite = o.m_spriteAssetIndex, movement = o.m_movementType;
  for (const auto& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
  EXPECT_EQ(o.m_position.x, position.x);
  EXPECT_EQ(o.m_position.y, position.y);
  EXPECT_EQ(o.m_scale.x, scale.x);
  EXPECT_EQ(o.m_flags2D, flags);
  EXPECT_EQ(o.m_colour.argb, argb);
  EXPECT_EQ(o.m_lightColour.argb, lightArgb);
  EXPECT_EQ(o.m_spriteAssetIndex, sprite);
  EXPECT_EQ(o.m_movementType, movement);
  EXPECT_FALSE(o.HasWaypoints());
}

TEST_F(LuaGameObject2DMethods, CollisionMethodsWalkAndRecordHits) {
  Make("p", 0.5f, 0, "box", 0.3f);
  Make("q", 10, 0, "box", 0.2f);
  ASSERT_EQ(Run("touching, apart = o:IsTouching(p), o:IsTouching(q)\n"
                "hitbox = o:GetCollidingHitbox()\n"
                "o:StartCollisionDetection()\n"
                "first = o:GetNextCollidingObject(); current = o:GetCollidingObject()\n"
                "rest = select('#', o:GetNextCollidingObject())\n"
                "afterEnd = select('#', o:GetCollidingObject())\n"
                "o:StartCollisionDetection(); o:SetCollidable(false)\n"
                "uncollidable = select('#', o:GetNextCollidingObject())"),
            "");
  EXPECT_EQ(Run("assert(touching == true and apart == false)\n"
                "assert(first == p and current == p, 'the same wrapper as the one scripts hold')"),
            "");
  EXPECT_EQ(Number("hitbox"), 3.0);
  EXPECT_EQ(Number("rest"), 0.0);
  EXPECT_EQ(Number("afterEnd"), 0.0);
  EXPECT_EQ(Number("uncollidable"), 0.0);
  m_object->m_collidingHitbox = -1;
  ASSERT_EQ(Run("none = select('#', o:GetCollidingHitbox())"), "");
  EXPECT_EQ(Number("none"), 0.0);
  lua_getglobal(L, "p");
  m_manager->ReleaseObject(frLuaToLuaGameObject2D(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(Run("assert(o:IsTouching(p) == false, 'a destroyed object touches nothing')"), "");
}

TEST_F(LuaGameObject2DMethods, ADestroyedObjectsMethodsAnswerNothing) {
  m_manager->ReleaseObject(m_object);
  m_object = nullptr;
  ASSERT_EQ(Run("local class = require 'LuaGameObject2D'\n"
                "methods, answers = 0, 0\n"
                "for name, f in pairs(class) do\n"
                "  if type(f) == 'function' and name:sub(1, 2) ~= '__' then\n"
                "    methods = methods + 1\n"
                "    answers = answers + select('#', f(o, 'hand', true, 3))\n"
                "  end\n"
                "end\n"
                "base = select('#', o:GetHandle())"),
            "");
  EXPECT_EQ(Number("methods"), 58.0);
  EXPECT_EQ(Number("answers"), 0.0);
  EXPECT_EQ(Number("base"), 0.0);
}

}  // namespace
