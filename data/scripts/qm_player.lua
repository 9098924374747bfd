-- The player: a body that does not turn, pushed by setting its horizontal
-- speed, with a sprite that follows it. Its contacts with crates become hits:
-- a crate counts again only after it has been out of touch for a while, so
-- pushing one along is a single hit. A crate the player is against when play
-- begins (a continued game can put it there) is no hit either.
local util = require("qm_util")
local level = require("qm_level")

local player = {}

player.kId = 1
player.kStartX = -2
player.kStartY = 0.5
-- The body's side.
player.kSize = 0.9

local kType = 1
local kSize = player.kSize
local kSpeed = 4
local kJumpSpeed = 9
local kRetouchTime = 0.3
-- The body's physics category, its own: the ground check starts inside the
-- body and looks for the ground's and the crates' categories only.
local kCategory = 2
-- How far the foot's sides stand in from the body's.
local kFootInset = 0.05

local body
local sprite
local lastTouch = {}
-- Whether NewHits has run since the player was made.
local begun = false

function player.Create(x, y)
  LuaLib.RegisterSprite("player")
  body = physics.CreateBody(true)
  body:SetFilterCategory(Flagset.New(kCategory))
  -- Two shapes fill the square: a thin foot under the rest, narrower, so
  -- that only the foot meets what the player stands on and only the rest
  -- meets a wall or a crate's side. The rest has no friction (a key held
  -- against a wall would hold the player up in the air); the foot, made
  -- after, keeps a new shape's friction of 0.2 for the ground.
  local h, f = kSize / 2, kSize / 2 - kFootInset
  body:MakePolygon({ util.V2(-h, -f), util.V2(h, -f), util.V2(h, h), util.V2(-h, h) })
  body:SetPhysicsParams(0, 0)
  body:MakePolygon({ util.V2(-f, -h), util.V2(f, -h), util.V2(f, -f), util.V2(-f, -f) })
  body:SetDensity(2)
  body:SetPositionAlsoSmoothed(util.V2(x, y))
  body:SetObjectID(player.kId)
  body:SetCollisionRecording(true)
  sprite = level.Sprite(kType, "player", x, y, 0.4)
  lastTouch = {}
  begun = false
end

function player.Position()
  local p = body:GetSmoothedPosition()
  return util.X(p), util.Y(p)
end

-- Standing on the level's ground or on a crate.
local function OnGround()
  local p = body:GetPosition()
  local x, y = util.X(p), util.Y(p)
  local below = Flagset.New(level.kGroundCategory, level.kCrateCategory)
  return physics.RayHitCheck2D(util.V2(x, y), util.V2(x, y - kSize / 2 - 0.1), below)
end

function player.Advance(moveX, jump)
  local vy = util.Y(body:GetVelocity())
  if jump and OnGround() then vy = kJumpSpeed end
  body:SetVelocity(util.V2(moveX * kSpeed, vy))
  local x, y = player.Position()
  sprite:SetPosition(x, y)
  if moveX < 0 then sprite:SetFlipH(true) elseif moveX > 0 then sprite:SetFlipH(false) end
end

-- The crates touched anew since the last call, as a list of ids; now is the
-- game's own time in seconds.
function player.NewHits(now)
  -- The first call comes before the player has moved: the crates it is
  -- against then count as touched just now. (Their contacts cannot tell:
  -- the world steps at its own rate, so the first pull may hold none.)
  if not begun then
    begun = true
    local p = body:GetPosition()
    local against = level.CratesMeeting(util.X(p), util.Y(p), kSize / 2)
    for i = 1, #against do lastTouch[against[i]] = now end
  end
  local hits, seen = {}, {}
  local contacts = body:PullRecentCollisions()
  for i = 1, #contacts do
    local other = contacts[i].cUserdata
    if other then
      local id = other:GetObjectID()
      if level.IsCrate(id) then
        local last = lastTouch[id]
        if (last == nil or now - last > kRetouchTime) and not seen[id] then
          seen[id] = true
          hits[#hits + 1] = id
        end
        lastTouch[id] = now
      end
    end
  end
  return hits
end

function player.Destroy()
  physics.DestroyBody(body)
  LuaLib.DestroyGameObject(sprite)
  body = nil
  sprite = nil
end

return player
