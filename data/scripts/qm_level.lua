-- The level: the static ground from the level's Hitcheck2D geometry (a
-- floor whose top is the line y = 0 between two walls), its ground tiles, and
-- the crates as physics bodies with sprites that follow them.
local util = require("qm_util")

local level = {}

-- Overlay "production\levels\q01_m\q01_meadow" holds the Hitcheck2D "Q01".
level.kName = "Q01_Meadow"
-- The inner faces of the walls.
level.kLeft = -19
level.kRight = 19
level.kCrateIdBase = 100
-- Physics categories, as flag numbers: the level's ground and walls (the
-- geometry's own) and the crates (what physics.CreateBody gives).
level.kGroundCategory = 20
level.kCrateCategory = 0

local kTypeGround = 3
local kTypeCrate = 2
local kTileWidth = 2
local kTileHeight = 0.5
local kCrateSize = 1
local kCrateXs = { 3, 6, 6 }
local kCrateYs = { 0.5, 0.5, 1.5 }
-- Room left between a place moved clear of the crates and the crate beside
-- it, more than the reach at which the physics makes a contact.
local kClearance = 0.1
local kContactReach = 0.03

local tiles = {}
local crates = {}

-- A sprite object of this machine, shown in player 1's view.
function level.Sprite(kind, name, x, y, depth)
  local object = LuaLib.CreateGameObject2D(kind, false)
  object:SetVisibleOnPlayer(1, true)
  object:SetSprite(name)
  object:SetPosition(x, y)
  object:SetZDepth(depth)
  return object
end

function level.Load()
  VelmarshLib.Create(level.kName, "")
  LuaLib.RegisterSprite("ground")
  LuaLib.RegisterSprite("crate")
  for x = level.kLeft + kTileWidth / 2, level.kRight, kTileWidth do
    tiles[#tiles + 1] = level.Sprite(kTypeGround, "ground", x, -kTileHeight / 2, 0.6)
  end
  for i = 1, #kCrateXs do
    local x, y = kCrateXs[i], kCrateYs[i]
    local body = physics.CreateBody()
    body:MakeRectangle(kCrateSize, kCrateSize)
    body:SetDensity(0.5)
    body:SetPhysicsParams(0.6, 0)
    body:SetPositionAlsoSmoothed(util.V2(x, y))
    body:SetObjectID(level.kCrateIdBase + i)
    crates[i] = { body = body, sprite = level.Sprite(kTypeCrate, "crate", x, y, 0.5) }
  end
end

-- Whether a square of half side `half` at (x, y) overlaps a crate's start place.
local function OnCrateStart(x, y, half)
  local reach = kCrateSize / 2 + half
  for i = 1, #kCrateXs do
    if math.abs(x - kCrateXs[i]) < reach and math.abs(y - kCrateYs[i]) < reach then return true end
  end
  return false
end

-- The x nearest the given one at which a square of half side `half` at
-- height y overlaps no crate's start place: the crates stand there again
-- whenever the level loads, whatever place a save kept.
function level.ClearOfCrateStarts(x, y, half)
  if not OnCrateStart(x, y, half) then return x end
  local best
  local reach = kCrateSize / 2 + half + kClearance
  for i = 1, #kCrateXs do
    for side = -1, 1, 2 do
      local at = kCrateXs[i] + side * reach
      if not OnCrateStart(at, y, half) and (not best or math.abs(at - x) < math.abs(best - x)) then best = at end
    end
  end
  return best or x
end

-- The ids of the crates whose bounds meet, or all but meet, a square of half
-- side `half` at (x, y).
function level.CratesMeeting(x, y, half)
  local ids = {}
  for i = 1, #crates do
    local body = crates[i].body
    local p = body:GetPosition()
    local a = body:GetOrientation()
    local reach = kCrateSize / 2 * (math.abs(math.cos(a)) + math.abs(math.sin(a))) + half + kContactReach
    if math.abs(util.X(p) - x) < reach and math.abs(util.Y(p) - y) < reach then
      ids[#ids + 1] = level.kCrateIdBase + i
    end
  end
  return ids
end

-- Whether the id names one of the crates.
function level.IsCrate(id)
  local i = id - level.kCrateIdBase
  return i >= 1 and i <= #crates
end

-- The crate's drawn position.
function level.CratePosition(id)
  local p = crates[id - level.kCrateIdBase].body:GetSmoothedPosition()
  return util.X(p), util.Y(p)
end

-- Whether the level is loaded with its crates' bodies there. A script that
-- unloads the level under the game takes every body in it along, the
-- player's too.
function level.Alive()
  if #crates == 0 then return false end
  for i = 1, #crates do
    if not crates[i].body:GetPosition() then return false end
  end
  return true
end

-- The sprites take their bodies' poses.
function level.Advance()
  for i = 1, #crates do
    local c = crates[i]
    local p = c.body:GetSmoothedPosition()
    c.sprite:SetPosition(util.X(p), util.Y(p))
    c.sprite:SetGfxAngle(c.body:GetSmoothedOrientation())
  end
end

function level.Unload()
  for i = 1, #crates do
    physics.DestroyBody(crates[i].body)
    LuaLib.DestroyGameObject(crates[i].sprite)
  end
  for i = 1, #tiles do
    LuaLib.DestroyGameObject(tiles[i])
  end
  crates = {}
  tiles = {}
  VelmarshLib.Destroy()
end

return level
