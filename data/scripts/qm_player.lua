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
-- Counts makings and destructions: a finaliser run while Create makes the
-- player (at any allocation) may destroy or make it, and Create then lets go
-- of what it holds in hand.
local generation = 0

-- Makes the player, in place of one there is; false when the level has no
-- world to put it in, or the player was destroyed or made again meanwhile
-- (nothing of this call's is kept).
function player.Create(x, y)
  player.Destroy()
  local mine = generation
  LuaLib.RegisterSprite("player")
  local made = physics.CreateBody(true)
  if not made or generation ~= mine then
    physics.DestroyBody(made)
    return false
  end
  made:SetFilterCategory(Flagset.New(kCategory))
  -- Two shapes fill the square: a thin foot under the rest, narrower, so
  -- that only the foot meets what the player stands on and only the rest
  -- meets a wall or a crate's side. The rest has no friction (a key held
  -- against a wall would hold the player up in the air); the foot, made
  -- after, keeps a new shape's friction of 0.2 for the ground.
  local h, f = kSize / 2, kSize / 2 - kFootInset
  made:MakePolygon({ util.V2(-h, -f), util.V2(h, -f), util.V2(h, h), util.V2(-h, h) })
  made:SetPhysicsParams(0, 0)
  made:MakePolygon({ util.V2(-f, -h), util.V2(f, -h), util.V2(f, -f), util.V2(-f, -f) })
  made:SetDensity(2)
  made:SetPositionAlsoSmoothed(util.V2(x, y))
  made:SetObjectID(player.kId)
  made:SetCollisionRecording(true)
  local shown = level.Sprite(kType, "player", x, y, 0.4)
  if generation ~= mine then
    physics.DestroyBody(made)
    LuaLib.DestroyGameObject(shown)
    return false
  end
  body, sprite = made, shown
  lastTouch = {}
  begun = false
  return true
end

-- Whether the player's body is there, in a level that stands.
function player.Alive()
  return body ~= nil and body:GetPosition() ~= nil
end

-- The drawn place; nil when there is no player or its level went.
function player.Position()
  local p = body and body:GetSmoothedPosition()
  if not p then return nil end
  return util.X(p), util.Y(p)
end

-- Where the ground check looks down from: the body's middle and just inside
-- each side, so that the foot's end on a crate's edge counts (a crate is
-- wider than the body, so one that is not under the middle reaches past a
-- side). Nothing past the sides counts: the physics keeps bodies a skin
-- apart, so a probe there would find the top of a crate the body only passes
-- beside, and a jump would start in mid-air. (A body at rest on a corner
-- past its side is found by CornerRestedOn.)
local kSkin = 0.02
local kUnder = { -kSize / 2 + kSkin, 0, kSize / 2 - kSkin }
-- Where the step up looks down from on the side the player moves toward,
-- and where a body resting on a crate's corner finds it: just inside a side
-- and just past it, reaching the top of a crate the body is beside.
local kAhead = { kSize / 2 - kSkin, kSize / 2 + kSkin }
-- A top counts as ground from 0.1 below the sole up to this far above it;
-- moving toward such a top, the player steps up onto it.
local kStepHeight = 0.1
-- How far above the top a step puts the sole: clear of it for the fall of a
-- physics step or two.
local kStepClearance = 0.03
-- Below this vertical speed the body is at rest. A jump's own speed, 9 less
-- 2/3 each physics step, never comes that close to 0.
local kRestSpeed = 0.2

-- Where the ray from (x0, y0) to (x1, y1) first meets the ground or a crate,
-- or nil. A ray that starts inside one meets it where it starts.
local function FirstSolid(x0, y0, x1, y1)
  local solid = Flagset.New(level.kGroundCategory, level.kCrateCategory)
  local hit, _, at = physics.RayHitCheck2D(util.V2(x0, y0), util.V2(x1, y1), solid)
  if hit then return util.X(at), util.Y(at) end
  return nil
end

-- The top of the ground or a crate under the body at x + dx, or nil. The ray
-- starts a step above the sole: one that starts inside a crate (beside the
-- body, taller than a step) meets it where it starts, which is no top.
local function TopUnder(x, y, dx)
  local from = y - kSize / 2 + kStepHeight
  local _, top = FirstSolid(x + dx, from, x + dx, from - kStepHeight - 0.1)
  if top and top < from then return top end
  return nil
end

-- Standing on the level's ground or on a crate.
local function OnGround(x, y)
  for i = 1, #kUnder do
    if TopUnder(x, y, kUnder[i]) then return true end
  end
  return false
end

-- Moving toward a side (the sign of moveX) with a top ahead above the sole,
-- the player steps up onto that top rather than pushing its crate along.
-- True when it did.
local function StepUp(x, y, moveX)
  local side = moveX > 0 and 1 or -1
  local top = -math.huge
  for i = 1, #kAhead do
    top = math.max(top, TopUnder(x, y, side * kAhead[i]) or -math.huge)
  end
  if top <= y - kSize / 2 then return false end
  body:SetPosition(util.V2(x, top + kSize / 2 + kStepClearance))
  return true
end

-- A crate's corner the body rests on with the foot beside the crate, as the
-- side (-1 or 1) it is on and the x of the crate's side, or nil. Come down
-- with only the outer edge of its underside over a corner (or so fast that
-- the thin foot sinks past the corner within a physics step), the body rests
-- on the corner with its flat underside, the foot hanging beside the crate
-- below its top. A body passing a crate's side in a jump is never at rest
-- there, and a foot sunk into a crate's top from above is lifted out by the
-- physics.
local function CornerRestedOn(x, y, vy)
  if math.abs(vy) > kRestSpeed then return nil end
  for side = -1, 1, 2 do
    for i = 1, #kAhead do
      local top = TopUnder(x, y, side * kAhead[i])
      if top and top > y - kSize / 2 then
        local edge = FirstSolid(x, top - kSkin / 2, x + side * kAhead[#kAhead], top - kSkin / 2)
        if edge and side * (edge - x) > kSize / 2 - kFootInset then return edge, side end
      end
    end
  end
  return nil
end

-- Moves a body resting on a crate's corner off it, clear of the crate's side
-- at x `edge` on a side (-1 or 1): its foot has missed the crate and its
-- weight is beside it, so it drops there. Left on the corner, it would hang
-- in the air until it crept off by itself.
local function SlideOff(y, edge, side)
  body:SetPosition(util.V2(edge - side * (kSize / 2 + kSkin), y))
end

-- The sprite takes the body's drawn place.
function player.Show()
  local x, y = player.Position()
  if x then sprite:SetPosition(x, y) end
end

function player.Advance(moveX, jump)
  local p = body:GetPosition()
  local x, y = util.X(p), util.Y(p)
  local vy = util.Y(body:GetVelocity())
  local edge, side = CornerRestedOn(x, y, vy)
  local jumped = jump and (edge or OnGround(x, y))
  if jumped then vy = kJumpSpeed end
  if moveX ~= 0 and StepUp(x, y, moveX) then
    vy = math.max(vy, 0)
  elseif edge and not jumped then
    SlideOff(y, edge, side)
  end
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

-- Destroys the player; nothing when there is none, so it may run any number
-- of times, in a finaliser too.
function player.Destroy()
  generation = generation + 1
  local oldBody, oldSprite = body, sprite
  body, sprite = nil, nil
  if oldBody then physics.DestroyBody(oldBody) end
  if oldSprite then LuaLib.DestroyGameObject(oldSprite) end
end

return player
