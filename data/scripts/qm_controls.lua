-- The controls. The keyboard also drives player 1's controller through its
-- control map (arrows and A/D on the d-pad, W on d-pad up, Enter and Space on
-- cross, Escape on start, Tab on select), so the pad queries serve both; P and
-- S are read as keys of their own.
--
-- Every query of a function runs each time it is called: a Pressed query
-- consumes its press, so none may be skipped by a short-circuit.
local controls = {}

local kDeadZone = 0.25

-- Enter, or pad button A (cross), leaves the title.
function controls.Start()
  local enter = LuaLib.IsKeyEnterPressed()
  local cross = LuaLib.IsCrossPressed()
  return enter or cross
end

-- P, Escape or the pad's Start pauses and resumes.
function controls.Pause()
  local p = LuaLib.IsKeyPPressed()
  local start = LuaLib.IsStartPressed()
  return p or start
end

-- S, or the pad's Back (select), saves.
function controls.Save()
  local s = LuaLib.IsKeySPressed()
  local back = LuaLib.IsSelectPressed()
  return s or back
end

-- Up, W, d-pad up, or pad button A jumps.
function controls.Jump()
  local up = LuaLib.IsDupPressed()
  local cross = LuaLib.IsCrossPressed()
  return up or cross
end

-- -1 (left) .. 1 (right): the d-pad and its keys win over the left stick.
function controls.MoveX()
  local x = LuaLib.AxisLeftXValue()
  if math.abs(x) < kDeadZone then x = 0 end
  local left = LuaLib.IsDleftDown() or LuaLib.IsKeyADown()
  local right = LuaLib.IsDrightDown() or LuaLib.IsKeyDDown()
  if left and not right then x = -1 end
  if right and not left then x = 1 end
  return x
end

return controls
