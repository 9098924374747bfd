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

-- Where the ground check and the step up look down from: the body's middle,
-- just inside each side and just past it (the physics keeps bodies a skin
-- apart, so a side can rest on a corner it does not quite reach), left to
-- right. Whatever part of the player rests on a crate counts: its middle may
-- be past the crate's edge while the foot stands on it, or only the body's
-- outer edge, beside the foot, may rest on the crate's corner; a crate is
-- wider than the body, so one that is not under the middle reaches past a
-- side.
local kSkin = 0.02
local kProbes = { -kSize / 2 - kSkin, -kSize / 2 + kSkin, 0, kSize / 2 - kSkin, kSize / 2 + kSkin }
-- A top counts as ground from 0.1 below the sole up to this far above it
-- (where the body's outer edge rests on a corner, the sole hangs kFootInset
-- below the top); moving toward such a top, the player steps up onto it.
local kStepHeight = 0.1
-- How far above the top a step puts the sole: clear of it for the fall of a
-- physics step or two.
local kStepClearance = 0.03

-- The top of the ground or a crate under the body at x + dx, or nil. The ray
-- starts a step above the sole: one that starts inside a crate (beside the
-- body, taller than a step) meets it where it starts, which is no top.
local function TopUnder(x, y, dx)
  local from = y - kSize / 2 + kStepHeight
  local below = Flagset.New(level.kGroundCategory, level.kCrateCategory)
  local hit, _, at = physics.RayHitCheck2D(util.V2(x + dx, from), util.V2(x + dx, from - kStepHeight - 0.1), below)
  if hit and util.Y(at) < from then return util.Y(at) end
  return nil
end

-- Standing on the level's ground or on a crate.
local function OnGround(x, y)
  for i = 1, #kProbes do
    if TopUnder(x, y, kProbes[i]) then return true end
  end
  return false
end

-- Moving toward a side (the sign of moveX) with a top under it above the
-- sole, the player steps up onto that top rather than pushing its crate
-- along. True when it did.
local function StepUp(x, y, moveX)
  local first = moveX > 0 and #kProbes - 1 or 1
  local top = math.max(TopUnder(x, y, kProbes[first]) or -math.huge, TopUnder(x, y, kProbes[first + 1]) or -math.huge)
  if top <= y - kSize / 2 then return false end
  body:SetPosition(util.V2(x, top + kSize / 2 + kStepClearance))
  return true
end

-- The sprite takes the body's drawn place.
function player.Show()
  local x, y = player.Position()
  sprite:SetPosition(x, y)
end

function player.Advance(moveX, jump)
  local p = body:GetPosition()
  local x, y = util.X(p), util.Y(p)
  local vy = util.Y(body:GetVelocity())
  if jump and OnGround(x, y) then vy = kJumpSpeed end
  if moveX ~= 0 and StepUp(x, y, moveX) then vy = math.max(vy, 0) end
  body:SetVelocity(util.V2(moveX * kSpeed, vy))
  player.Show()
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
