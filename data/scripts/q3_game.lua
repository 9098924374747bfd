-- The flow of the 3D level: it loads the level and the players' assets,
-- makes player 1's walker and camera, advances the level, the walkers and
-- their cameras each frame, and stands everything still while paused. From
-- the pause, the leave key unloads it all again (the caller goes back to the
-- title). A second player joining splits the screen: two players stacked,
-- player 1 on top (split-screen layout 7). States: "none" (not loaded),
-- "play", "paused".
local level3d = require("q3_level")
local player3d = require("q3_player")
local camera3d = require("q3_camera")

local game3d = { state = "none", time = 0 }

local function Place(slot)
  if not player3d.Create(slot) then return false end
  local x, y, z = player3d.Pose(slot)
  camera3d.Place(slot, x, y, z)
  return true
end

-- Loads the level and makes player 1; false (nothing left loaded) and what
-- is missing when the level's overlay or the walker's assets are, or when
-- its object cannot be made; then true when that is a file there but damaged.
-- False, nil, false, true when another level stands.
function game3d.Enter()
  if game3d.state ~= "none" then return true end
  local loaded, missing, damaged, blocked = level3d.Load()
  if not loaded then return false, missing, damaged, blocked end
  if not player3d.Register() then
    level3d.Unload()
    return false, "the walker's model and clips (" .. player3d.kModel .. ")"
  end
  if not Place(1) then
    level3d.Unload()
    return false, "room for the walker"
  end
  game3d.time = 0
  game3d.state = "play"
  return true
end

local kSplitLayout = 7

-- A second player takes slot 2 (once), while the level plays.
function game3d.Join(slot)
  if game3d.state ~= "play" or player3d.Exists(slot) then return end
  if Place(slot) then LuaLib.SetSplitScreenMode(kSplitLayout, 2) end
end

function game3d.Joined(slot)
  return player3d.Exists(slot)
end

local function SetPaused(paused)
  LuaLib.SetTimeFactor(paused and 0 or 1)
  game3d.state = paused and "paused" or "play"
end

-- One frame of play; input is a table of per-slot moves {x, z} (-1..1).
local function Play(dt, moves)
  game3d.time = game3d.time + dt
  for slot = 1, 2 do
    if player3d.Exists(slot) then
      local move = moves[slot] or { 0, 0 }
      player3d.Advance(slot, dt, move[1], move[2])
      local x, y, z = player3d.Pose(slot)
      camera3d.Follow(slot, dt, x, y, z)
    end
  end
  level3d.Advance(dt)
end

-- One frame: pause toggles, leave (only while paused) unloads; returns
-- "left" once the level has gone.
function game3d.Advance(dt, pause, leave, moves)
  if game3d.state == "play" then
    if pause then
      SetPaused(true)
    else
      Play(dt, moves)
    end
  elseif game3d.state == "paused" then
    if leave then
      game3d.Leave()
      return "left"
    elseif pause then
      SetPaused(false)
    end
  end
  return game3d.state
end

function game3d.Leave()
  if game3d.state == "none" then return end
  if game3d.state == "paused" then LuaLib.SetTimeFactor(1) end
  for slot = 1, 2 do camera3d.Forget(slot) end
  if player3d.Exists(2) then LuaLib.SetSplitScreenMode(kSplitLayout, 1) end
  player3d.DestroyAll()
  level3d.Unload()
  game3d.state = "none"
end

return game3d
