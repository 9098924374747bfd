-- The controls. The keyboard also drives player 1's controller through its
-- control map (arrows and A/D on the d-pad, W on d-pad up, Enter and Space on
-- cross, Escape on start, Tab on select), so the pad queries serve both; P and
-- S are read as keys of their own.
--
-- Poll reads every query once a frame, whatever the game's state: a key's
-- Pressed query re-arms only when it sees the key up, and a pad's Pressed
-- query consumes the press, so no query may be skipped (by a state that does
-- not need it, or by a short-circuit).
local controls = {}

local kDeadZone = 0.25

local pressed = {}
local moveX = 0

function controls.Poll()
  local enter = LuaLib.IsKeyEnterPressed()
  local p = LuaLib.IsKeyPPressed()
  local s = LuaLib.IsKeySPressed()
  local cross = LuaLib.IsCrossPressed()
  local start = LuaLib.IsStartPressed()
  local back = LuaLib.IsSelectPressed()
  local up = LuaLib.IsDupPressed()
  pressed.start = enter or cross
  pressed.skip = start
  pressed.pause = p or start
  pressed.save = s or back
  pressed.jump = up or cross

  local x = LuaLib.AxisLeftXValue()
  if math.abs(x) < kDeadZone then x = 0 end
  local left = LuaLib.IsDleftDown() or LuaLib.IsKeyADown()
  local right = LuaLib.IsDrightDown() or LuaLib.IsKeyDDown()
  if left and not right then x = -1 end
  if right and not left then x = 1 end
  moveX = x
end

-- Enter, or pad button A (cross): leave the title.
function controls.Start()
  return pressed.start
end

-- Escape or the pad's Start (the start button alone): skip the splash movie.
function controls.Skip()
  return pressed.skip
end

-- P, Escape or the pad's Start: pause and resume.
function controls.Pause()
  return pressed.pause
end

-- S, or the pad's Back (select): save.
function controls.Save()
  return pressed.save
end

-- Up, W, d-pad up, or pad button A: jump.
function controls.Jump()
  return pressed.jump
end

-- -1 (left) .. 1 (right): the d-pad and its keys win over the left stick.
function controls.MoveX()
  return moveX
end

return controls
