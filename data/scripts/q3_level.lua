-- The 3D level "Q02_Meadow": its world (landscape, scenery, water and volume
-- bodies, lights and shadows, post effects, snow and particles). The game
-- flow loads it, advances it each frame and unloads it; players stand where
-- StartPosition says, on the ground GroundHeight gives, and where Confine
-- keeps them.
--
-- The ground is the landscape's two flat pieces at y = 0, x from -8 to 8 and
-- z from -4 to 4 ("Meadow" grass on one side of the gate, "Hollow" stone on
-- the other). In front of it (toward -z, where the cameras stand) lies a
-- pond; behind it rises an earth bank. Everything the level draws with comes
-- from its overlay (level3d.pack) and the effects archive.
local level3d = {}

level3d.kName = "Q02_Meadow"
level3d.kGroundMin = { x = -8, z = -4 }
level3d.kGroundMax = { x = 8, z = 4 }

-- Scenery crates: x, z and a turn about the vertical axis (radians).
local kCrates = { { -5, 2, 0 }, { -4.2, 2.6, 0.5 }, { 5, 1.5, 0.3 } }
-- The pond and the bank: box corners.
local kPondMin, kPondMax = { -8, -0.6, -9 }, { 8, -0.05, -4 }
local kBankMin, kBankMax = { -8, -0.5, 4 }, { 8, 1.2, 7 }
-- The point light drifts along the gate.
local kLampHeight = 1.2
local kLampSpeed = 0.8
-- Particle effect ids of the level's descriptions.
local kSnow = 21
local kEmbers = 22
local kSnowMask = 1

local loaded = false
local crates = {}
local pond, bank
local snowfield, snowRegion
local snow, embers
local lampTime = 0

local function V3(x, y, z)
  local v = fv3_const(0, 0, 0)
  fv3_setx(v, x)
  fv3_sety(v, y)
  fv3_setz(v, z)
  return v
end

local function Corner(c)
  return V3(c[1], c[2], c[3])
end

local function PlaceScenery()
  for i = 1, #kCrates do
    local c = kCrates[i]
    local index = LuaLib.CreateSceneryInstance("crate")
    -- A model that is not loaded answers 2^32: nothing to place.
    if index < 4294967296 then
      LuaLib.SetSceneryInstancePos(index, V3(c[1], 0, c[2]))
      local turn = orientation.new()
      turn:setToIdentity()
      turn:rotateY(c[3])
      LuaLib.SetSceneryInstanceOr(index, turn)
      LuaLib.SetSceneryInstanceMaterialOverride(index, "default=q3_crate")
      crates[#crates + 1] = index
    end
  end
end

local function PlaceBodies()
  pond = LuaLib.AddWaterBody(Corner(kPondMin), Corner(kPondMax))
  bank = LuaLib.AddVolumeBody(Corner(kBankMin), Corner(kBankMax), "q3_bank", "", "q3_bank")
  LuaLib.SetTextureTileSize(bank, 2)
end

-- Shadows and post effects: the players' objects cast projected shadows
-- along the sun (blob shadows where no slot is free); depth of field blurs
-- what lies beyond 25 units (the near range is left off: it blurs the whole
-- picture); glare and bloom; grey distance fog from 12 to 40 units, up to
-- half strength, which the light scatter hands to the ground's effects.
local function SetLook()
  LuaLib.SetProjectedShadowDir(true, V3(-0.1, -0.88, 0.46))
  LuaLib.SetProjectedShadowFadeDistScalar(1)
  LuaLib.SetProjectedShadowColour(V3(20, 25, 40), 150)
  LuaLib.SetDOFOverride(true, true, 0.5, 25, 128, 0, 200, 1, 80, 1)
  LuaLib.SetBloomOverride(true)
  LuaLib.SetFogOverride(true, true, nil, 40, 12, 0.2, 0.5, 1)
end

local function StartEffects()
  LuaLib.CacheParticleEffectDescriptions({
    [kSnow] = {
      NumParticles = 120,
      Lifetime = 4,
      MaterialName = "q3_snow",
      InitialAge = 3,
      MinSize = 0.05,
      MaxSize = 0.1,
      InitialSpeedMin = 0.2,
      InitialSpeedMax = 0.5,
      EmitterCone = 3,
      Gravity = V3(0, -0.6, 0),
      Drag = 0.5,
      EmitterSize = V3(16, 0.5, 8),
      AlphaInTime = 0.3,
      AlphaOutTime = 0.5,
    },
    [kEmbers] = {
      NumParticles = 40,
      Lifetime = 1.2,
      MaterialName = "spark",
      MinSize = 0.08,
      MaxSize = 0.16,
      InitialSpeedMin = 1.5,
      InitialSpeedMax = 2.5,
      EmitterCone = 0.5,
      Gravity = V3(0, -2, 0),
      AlphaOutTime = 0.4,
    },
  })
  snow = LuaLib.ParticleCreate("Quasi2D", kSnow, V3(0, 2.5, 1), V3(0, -1, 0))
  embers = LuaLib.ParticleCreate("Quasi2D", kEmbers, V3(3, 0.2, -2), V3(0, 1, 0))
  -- The snow lands on the ground: a region spanning the ground's width just
  -- above y = 0 (regions lie in the level's x-y plane).
  snowfield = LuaLib.CreateSnowfield()
  if snowfield then
    snowRegion = snowfield:AddRegion_AABB()
    snowfield:ModifyRegion_AABB(snowRegion, V3(-8, -0.5, 0), V3(8, 0.05, 0))
    snowfield:SetCullFlags_AABB(snowRegion, kSnowMask)
    snowfield:AddParticleEffect(snow, kSnowMask)
  end
end

-- Loads the level; false, the file that failed it and whether that file is
-- there but damaged (nothing left loaded) when its overlay gave it no ground;
-- false, nil, false, true when another level stands (a script's, left as it
-- is: nothing of this level goes into it).
function level3d.Load()
  if loaded then return true end
  local made, missing, damaged = VelmarshLib.Create(level3d.kName, "")
  if made == nil then return false, nil, false, true end
  if made == false then
    VelmarshLib.Destroy()
    return false, missing, damaged
  end
  PlaceScenery()
  PlaceBodies()
  SetLook()
  StartEffects()
  lampTime = 0
  LuaLib.UpdateFireLight(true, V3(0, kLampHeight, 0))
  loaded = true
  return true
end

function level3d.Advance(dt)
  if not loaded then return end
  lampTime = lampTime + dt
  LuaLib.UpdateFireLight(true, V3(0, kLampHeight, 2 * math.sin(lampTime * kLampSpeed)))
  if snowfield then snowfield:Advance() end
end

function level3d.Unload()
  if not loaded then return end
  loaded = false
  if snowfield then
    snowfield:RemoveParticleEffect(snow)
    LuaLib.DestroySnowfield(snowfield)
    snowfield = nil
  end
  LuaLib.ParticleDestroy(snow)
  LuaLib.ParticleDestroy(embers)
  for i = 1, #crates do
    LuaLib.DestroySceneryInstance(crates[i])
  end
  crates = {}
  LuaLib.RemoveWaterBody(pond)
  LuaLib.RemoveVolumeBody(bank)
  LuaLib.SetProjectedShadowDir(false)
  LuaLib.SetDOFOverride(false)
  LuaLib.SetBloomOverride(false)
  LuaLib.SetFogOverride(false)
  LuaLib.UpdateFireLight(false, V3(0, 0, 0))
  LuaLib.LuaLevelUnloaded()
  VelmarshLib.Destroy()
end

-- Where the player of the slot (1 or 2) starts: x, y, z.
function level3d.StartPosition(slot)
  return 2 * slot - 3, 0, -1
end

-- The ground's height under a point: the landscape's top, y = 0, over its
-- extent; below it, off the edge, the pond's floor.
function level3d.GroundHeight(x, z)
  if x < level3d.kGroundMin.x or x > level3d.kGroundMax.x or z < level3d.kGroundMin.z or z > level3d.kGroundMax.z then
    return kPondMin[2]
  end
  return 0
end

-- Half the width of a crate (its model is 0.8 units across) reached from its
-- centre in any turn: a walker kept this far plus its own radius away
-- touches no corner.
local kCrateReach = 0.4 * math.sqrt(2)

local function Clamp(v, low, high)
  return math.max(low, math.min(high, v))
end

-- The nearest place to (x, z) where a walker of the given radius stands on
-- the ground, wholly: inside the ground's edges (the pond lies before it,
-- the bank rises behind it) and out of every crate. Two crates stand close
-- enough that leaving one can mean entering the other, so the passes repeat
-- until none moves the walker (they close in on the notch between the two).
function level3d.Confine(x, z, radius)
  x = Clamp(x, level3d.kGroundMin.x + radius, level3d.kGroundMax.x - radius)
  z = Clamp(z, level3d.kGroundMin.z + radius, level3d.kGroundMax.z - radius)
  local reach = kCrateReach + radius
  for _ = 1, 16 do
    local moved = false
    for i = 1, #kCrates do
      local dx, dz = x - kCrates[i][1], z - kCrates[i][2]
      local d = math.sqrt(dx * dx + dz * dz)
      if d < reach * (1 - 1e-6) then
        -- Straight out from the centre; from the very centre, towards the camera.
        if d == 0 then dx, dz, d = 0, -1, 1 end
        x, z = kCrates[i][1] + dx / d * reach, kCrates[i][2] + dz / d * reach
        moved = true
      end
    end
    if not moved then break end
  end
  return x, z
end

return level3d
