-- Music, the collision sound and the spark effect.
local util = require("qm_util")

local fx = {}

local kSpark = 1

function fx.Init()
  LuaLib.CacheParticleEffectDescriptions({
    [kSpark] = {
      NumParticles = 16,
      Trigger = 12,
      Lifetime = 0.5,
      MaterialName = "spark",
      MinSize = 0.12,
      MaxSize = 0.25,
      InitialSpeedMin = 2,
      InitialSpeedMax = 4,
      EmitterCone = 1.2,
      Gravity = util.V3(0, -8, 0),
      AlphaOutTime = 0.3,
      Drag = 0.5,
    },
  })
end

function fx.StartMusic()
  music.play("theme", music.Transition_Immediate, 0)
end

function fx.PauseMusic(paused)
  music.pause(paused)
end

function fx.StopMusic()
  music.stop(music.Transition_Immediate, 0)
end

-- A spark burst at (x, y) thrown back along (dx, dy), and the bump sound
-- (kept as the last one played).
function fx.Bump(x, y, dx, dy)
  LuaLib.ParticleSpotEffect("Quasi2D", kSpark, util.V3(x, y, 0), util.V3(dx, dy, 0))
  fx.lastBump = Sound.Play("bump")
end

return fx
