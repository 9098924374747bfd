-- What the 3D level hangs on each player's model object: the cloth part, the
-- trail behind a hand, the bloom model and the bone override or mask. The
-- player module attaches it after making the object, advances it each frame
-- with the player's speed and detaches it before destroying the object.
local fx3d = {}

function fx3d.Attach(slot, object)
end

function fx3d.Advance(dt, slot, speed)
end

function fx3d.Detach(slot)
end

return fx3d
