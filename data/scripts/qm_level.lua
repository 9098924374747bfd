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
-- Whether the current level is the one Load made (Unload not yet run).
local loaded = false
-- Counts loads and unloads. A finaliser may unload or load the level while a
-- load runs (at any allocation); that load then finds the count moved on and
-- lets go of what it holds in hand.
local generation = 0

-- A sprite object of this machine, shown in player 1's view.
function level.Sprite(kind, name, x, y, depth)
  local object = LuaLib.CreateGameObject2D(kind, false)
  object:SetVisibleOnPlayer(1, true)
  object:SetSprite(name)
  object:SetPosition(x, y)
  object:SetZDepth(depth)
  return object
end

-- Loads the level unless it is loaded; true when it stands whole. Else
-- false, and when its overlay gave it no ground the file that failed it and
-- whether that file is there but damaged (nothing left loaded); or false,
-- nil, false, true when another level stands (a script's, left as it is).
-- False alone when it could not be made for now: the level went (or was
-- loaded again) while this load ran.
function level.Load()
  if loaded then return level.Alive() end
  local made, missing, damaged = VelmarshLib.Create(level.kName, "")
  if made ~= true then
    if made == false then VelmarshLib.Destroy() end
    -- Create answers nothing while a level stands; a finaliser run under it
    -- may have loaded this one.
    return false, missing, damaged == true, made == nil and not loaded
  end
  loaded = true
  generation = generation + 1
  local mine = generation
  LuaLib.RegisterSprite("ground")
  LuaLib.RegisterSprite("crate")
  for x = level.kLeft + kTileWidth / 2, level.kRight, kTileWidth do
    local tile = level.Sprite(kTypeGround, "ground", x, -kTileHeight / 2, 0.6)
    if generation ~= mine then
      LuaLib.DestroyGameObject(tile)
      return false
    end
    tiles[#tiles + 1] = tile
  end
  for i = 1, #kCrateXs do
    local x, y = kCrateXs[i], kCrateYs[i]
    local body = physics.CreateBody()
    if generation ~= mine then
      physics.DestroyBody(body)
      return false
    end
    -- No body: the level was destroyed under this load.
    if not body then
      level.Unload()
      return false
    end
    body:MakeRectangle(kCrateSize, kCrateSize)
    body:SetDensity(0.5)
    body:SetPhysicsParams(0.6, 0)
    body:SetPositionAlsoSmoothed(util.V2(x, y))
    body:SetObjectID(level.kCrateIdBase + i)
    -- Made whole before the count is looked at: storing it then runs no
    -- collection, so nothing can come between.
    local crate = { body = body, sprite = level.Sprite(kTypeCrate, "crate", x, y, 0.5) }
    if generation ~= mine then
      physics.DestroyBody(body)
      LuaLib.DestroyGameObject(crate.sprite)
      return false
    end
    crates[i] = crate
  end
  return level.Alive()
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
  if not loaded or #crates < #kCrateXs then return false end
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
    -- A body whose level went answers nothing.
    if p then
      c.sprite:SetPosition(util.X(p), util.Y(p))
      c.sprite:SetGfxAngle(c.body:GetSmoothedOrientation())
    end
  end
end

-- Unloads what Load made; nothing more when nothing is loaded, so it may run
-- any number of times, in a finaliser too.
function level.Unload()
  -- The new lists first: making them may run a finaliser, which must find
  -- the level as it was or as it left it, never half unloaded.
  local noCrates, noTiles = {}, {}
  generation = generation + 1
  local oldCrates, oldTiles, wasLoaded = crates, tiles, loaded
  crates, tiles, loaded = noCrates, noTiles, false
  for i = 1, #oldCrates do
    physics.DestroyBody(oldCrates[i].body)
    LuaLib.DestroyGameObject(oldCrates[i].sprite)
  end
  for i = 1, #oldTiles do
    LuaLib.DestroyGameObject(oldTiles[i])
  end
  if wasLoaded then VelmarshLib.Destroy() end
end

return level
