-- The 3D level "Q02_Meadow": its world (landscape, scenery, water and volume
-- bodies, lights and shadows, post effects, snow and particles). The game
-- flow loads it, advances it each frame and unloads it; players stand where
-- StartPosition says and on the ground GroundHeight gives.
local level3d = {}

function level3d.Load()
end

function level3d.Advance(dt)
end

function level3d.Unload()
end

-- Where the player of the slot (1 or 2) starts: x, y, z.
function level3d.StartPosition(slot)
  return 2 * slot - 3, 0, 0
end

-- The ground's height under a point.
function level3d.GroundHeight(x, z)
  return 0
end

return level3d
