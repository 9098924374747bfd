-- The 3D level's follow cameras, one per player slot: each sits up and
-- behind its walker along the world's -z and looks at a point just above it.
-- The camera does not turn with the walker, so the controls' axes stay the
-- screen's (right is +x, forward +z); it eases after the walker instead of
-- jumping with it.
local util = require("qm_util")

local camera3d = {}

local kBack = 7
local kHeight = 3.5
local kLookHeight = 1
-- The share of the remaining distance the camera closes each second.
local kCatchUp = 6
local kFov = 1.0

local placed = {}

local function Normalised(x, y, z)
  local length = math.sqrt(x * x + y * y + z * z)
  return x / length, y / length, z / length
end

-- Puts the slot's view at (cx, cy, cz) looking at (tx, ty, tz), level (no roll).
local function Aim(slot, cx, cy, cz, tx, ty, tz)
  local fx, fy, fz = Normalised(tx - cx, ty - cy, tz - cz)
  -- right = up x forward, up = forward x right
  local rx, ry, rz = Normalised(fz, 0, -fx)
  local ux, uy, uz = fy * rz - fz * ry, fz * rx - fx * rz, fx * ry - fy * rx
  camera.setposition(slot, util.V3(cx, cy, cz))
  camera.setorientation(slot, util.V3(rx, ry, rz), util.V3(ux, uy, uz), util.V3(fx, fy, fz))
end

-- Places the slot's camera behind the walker at once (a player's start).
function camera3d.Place(slot, x, y, z)
  camera.setfov(slot, kFov, false)
  placed[slot] = { x = x, y = y + kHeight, z = z - kBack }
  local c = placed[slot]
  Aim(slot, c.x, c.y, c.z, x, y + kLookHeight, z)
end

-- Eases the slot's camera after the walker at (x, y, z) over dt seconds.
function camera3d.Follow(slot, dt, x, y, z)
  local c = placed[slot]
  if not c then return camera3d.Place(slot, x, y, z) end
  local share = math.min(1, kCatchUp * dt)
  c.x = c.x + (x - c.x) * share
  c.y = c.y + (y + kHeight - c.y) * share
  c.z = c.z + (z - kBack - c.z) * share
  Aim(slot, c.x, c.y, c.z, x, y + kLookHeight, z)
end

function camera3d.Forget(slot)
  placed[slot] = nil
end

return camera3d
