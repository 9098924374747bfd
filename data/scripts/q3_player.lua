-- The 3D level's players, one per slot (1 and 2): a skinned walker that the
-- controls move over the ground and turn towards where it goes. Its two
-- looping clips play in animation slots of their own, idle and run, and
-- their weights follow the walker's speed, so the root blends the two poses.
local util = require("qm_util")
local level3d = require("q3_level")
local fx3d = require("q3_fx3d")

local player3d = {}

player3d.kModel = "walker"
player3d.kIdle = "idle"
player3d.kRun = "run"
player3d.kMaterial = "q3_walker"

local kType = 1
local kIdleSlot = 0
local kRunSlot = 1
local kTopSpeed = 4
-- How fast the velocity follows the stick, in units a second a second: the
-- blend eases between the clips instead of jumping.
local kAcceleration = 12
-- The run clip plays at its authored rate at this speed.
local kRunClipSpeed = 4
local kBlobSize = 0.5
-- How far the walker's body reaches from its centre over the ground.
local kRadius = 0.3

local players = {}

-- The walker faces +z at rest; turned by the heading about the up axis.
local function Facing(heading)
  local s, c = math.sin(heading), math.cos(heading)
  return orientation.new(util.V3(c, 0, -s), util.V3(0, 1, 0), util.V3(s, 0, c))
end

-- The assets the players need, registered once the overlay holding them has
-- loaded; false when one is missing.
function player3d.Register()
  local model = LuaLib.RegisterModel(player3d.kModel)
  local idle = LuaLib.RegisterModelAnim(player3d.kIdle)
  local run = LuaLib.RegisterModelAnim(player3d.kRun)
  return model and idle and run
end

-- Makes the slot's walker; false when no object can be had.
function player3d.Create(slot)
  local x, _, z = level3d.StartPosition(slot)
  local y = level3d.GroundHeight(x, z)
  local object = LuaLib.CreateGameObject3D(kType, true)
  if not object then return false end
  object:SetModel(player3d.kModel)
  object:SetRenderStyle("default=" .. player3d.kMaterial)
  -- Slots 0 and 1 are the idle and run; the effects may want more.
  object:CreateAnimManager(math.max(2, fx3d.kAnimSlots or 0))
  object:SetAnimation(kIdleSlot, player3d.kIdle)
  object:SetAnimation(kRunSlot, player3d.kRun)
  -- Both loop from the start; the run begins at weight 0.
  object:PlayAnimation(kIdleSlot, true)
  object:PlayAnimation(kRunSlot, true, 1, true, 0, 0, 1, false, 0)
  object:SetProjectsShadow(true, kBlobSize)
  object:SetPositionAndOrientation(util.V3(x, y, z), Facing(0))
  fx3d.Attach(slot, object)
  players[slot] = { object = object, x = x, y = y, z = z, heading = 0, speed = 0, vx = 0, vz = 0 }
  return true
end

function player3d.Exists(slot)
  return players[slot] ~= nil
end

-- Moves the slot's walker by the controls (-1..1 across, -1..1 forward) for
-- dt seconds; a stick held part way gives part of the top speed. The
-- walker's velocity eases towards the stick's and then becomes the ground
-- it covered: held back by an edge, the bank or a crate it slides along
-- them or stands, and its stride and blend follow that, not the stick.
function player3d.Advance(slot, dt, moveX, moveZ)
  local p = players[slot]
  if not p then return end
  local length = math.sqrt(moveX * moveX + moveZ * moveZ)
  if length > 1 then
    moveX, moveZ, length = moveX / length, moveZ / length, 1
  end
  local dvx, dvz = moveX * kTopSpeed - p.vx, moveZ * kTopSpeed - p.vz
  local gap = math.sqrt(dvx * dvx + dvz * dvz)
  local step = kAcceleration * dt
  if gap > step then dvx, dvz = dvx * step / gap, dvz * step / gap end
  if length > 0 then p.heading = math.atan2(moveX, moveZ) end
  local x, z = level3d.Confine(p.x + (p.vx + dvx) * dt, p.z + (p.vz + dvz) * dt, kRadius)
  if dt > 0 then p.vx, p.vz = (x - p.x) / dt, (z - p.z) / dt end
  p.speed = math.sqrt(p.vx * p.vx + p.vz * p.vz)
  p.x, p.z = x, z
  p.y = level3d.GroundHeight(p.x, p.z)
  local object = p.object
  object:SetPositionAndOrientation(util.V3(p.x, p.y, p.z), Facing(p.heading))
  local run = p.speed / kTopSpeed
  object:SetAnimWeight(kIdleSlot, 1 - run)
  object:SetAnimWeight(kRunSlot, run)
  -- The stride keeps up with the ground: the run clip speeds up with the walker.
  object:SetAnimPlaybackRate(kRunSlot, math.max(0.5, p.speed / kRunClipSpeed))
  fx3d.Advance(dt, slot, p.speed)
end

-- x, y, z and the heading (radians about the up axis, 0 facing +z).
function player3d.Pose(slot)
  local p = players[slot]
  if not p then return 0, 0, 0, 0 end
  return p.x, p.y, p.z, p.heading
end

function player3d.Speed(slot)
  local p = players[slot]
  return p and p.speed or 0
end

function player3d.Destroy(slot)
  local p = players[slot]
  if not p then return end
  fx3d.Detach(slot)
  LuaLib.DestroyGameObject(p.object)
  players[slot] = nil
end

function player3d.DestroyAll()
  for slot in pairs(players) do player3d.Destroy(slot) end
end

return player3d
