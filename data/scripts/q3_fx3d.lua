-- What the 3D level hangs on each player's model object: the cloth part, the
-- trail behind a hand, the bloom model and the bone override or mask. The
-- player module attaches it after making the object, advances it each frame
-- with the player's speed and detaches it before destroying the object.
--
-- The cape is the walker model's own cloth part: the model stage simulates
-- it wherever the walker is drawn, so nothing here drives it. The right hand
-- leaves a speed trail; the left hand carries a glowing lantern (a bloom
-- model with its dynamic light). The "wave" clip drives the right arm only:
-- played in its own animation slot at a higher priority than the idle and
-- run clips, it takes over those bones while the legs keep walking, and it
-- fades in while the player stands and out while it runs.
local util = require("qm_util")

local fx3d = {}

fx3d.kLantern = "lantern"
fx3d.kWave = "wave"
fx3d.kTrailStyle = "SpeedTrail"
-- The animation slot of the wave; the player's object needs one slot more
-- than its idle and run slots (fx3d.kAnimSlots in all).
fx3d.kWaveSlot = 2
fx3d.kAnimSlots = 3

-- The walker's bones (make_sample.py's order).
local kArmR, kForearmR, kArmL, kForearmL = 8, 9, 6, 7
local kTrailSeconds = 0.35
local kWavePriority = 2
local kWaveFade = 0.4
-- Below this speed (units a second) the player stands and waves.
local kStandSpeed = 0.5

local attached = {}
local registered = false

-- The lantern's model and the wave clip, registered once their overlay is
-- loaded; false when one is missing (the player then goes without them).
local function Register()
  if not registered then
    registered = LuaLib.RegisterModel(fx3d.kLantern) and LuaLib.RegisterModelAnim(fx3d.kWave)
  end
  return registered
end

local function Components(v)
  return fv3_getx(v), fv3_gety(v), fv3_getz(v)
end

-- Where the forearm of (arm, forearm) ends: one forearm's length past the
-- elbow, along the upper arm's line from the shoulder. Both in world space.
local function Hand(object, arm, forearm)
  local sx, sy, sz = Components(object:GetAnimBoneWorldPositionFromIdx(arm))
  local ex, ey, ez = Components(object:GetAnimBoneWorldPositionFromIdx(forearm))
  return ex, ey, ez, 2 * ex - sx, 2 * ey - sy, 2 * ez - sz
end

function fx3d.Attach(slot, object)
  fx3d.Detach(slot)
  local fx = { object = object, waving = false }
  attached[slot] = fx
  local trail = LuaLib.CreateTextureTrail3D()
  trail:SetTexture(fx3d.kTrailStyle)
  trail:SetTimelike(true)
  trail:SetDuration(kTrailSeconds)
  fx.trail = trail
  if not Register() then return end
  local lantern = LuaLib.CreateGameObjectBloomModel()
  if lantern then
    lantern:SetModel(fx3d.kLantern)
    lantern:EnableDynamicLight(true)
    fx.lantern = lantern
  end
  -- The wave plays from the start, looping, with no weight until the
  -- player stands still; a slot the object lacks leaves it out.
  if object:SetAnimation(fx3d.kWaveSlot, fx3d.kWave) then
    object:PlayAnimation(fx3d.kWaveSlot, true, kWavePriority, true, 0, 0, 1, false, 0)
    fx.wave = true
  end
end

function fx3d.Advance(dt, slot, speed)
  local fx = attached[slot]
  if not fx then return end
  local object = fx.object
  local ex, ey, ez, hx, hy, hz = Hand(object, kArmR, kForearmR)
  fx.trail:SetPosition(util.V3(ex, ey, ez), util.V3(hx, hy, hz))
  fx.trail:Advance(dt)
  if fx.lantern then
    local _, _, _, lx, ly, lz = Hand(object, kArmL, kForearmL)
    fx.lantern:SetPosition(util.V3(lx, ly - 0.1, lz))
  end
  if fx.wave then
    local stands = speed < kStandSpeed
    if stands ~= fx.waving then
      object:DoAnimFade(fx3d.kWaveSlot, stands and 1 or 0, kWaveFade)
      fx.waving = stands
    end
  end
end

function fx3d.Detach(slot)
  local fx = attached[slot]
  if not fx then return end
  LuaLib.DestroyTextureTrail3D(fx.trail)
  if fx.lantern then LuaLib.DestroyGameObject(fx.lantern) end
  attached[slot] = nil
end

return fx3d
