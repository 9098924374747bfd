-- The controls. The keyboard also drives player 1's controller through its
-- control map (arrows and A/D on the d-pad, W and S on d-pad up and down,
-- Enter and Space on cross, Escape on start, Tab on select), so the pad
-- queries serve both; P, S, Q and 3 are read as keys of their own. With two
-- players in the 3D level the keyboard and the pad part: player 1 keeps the
-- W A S D keys, player 2 the pad's left stick, which no key drives.
--
-- Poll reads every query once a frame, whatever the game's state: a key's
-- Pressed query re-arms only when it sees the key up, and a pad's Pressed
-- query consumes the press, so no query may be skipped (by a state that does
-- not need it, or by a short-circuit).
local controls = {}

local kDeadZone = 0.25

local pressed = {}
local away = false
local moveX = 0
local moveZ = 0
local keys = { 0, 0 }
local stick = { 0, 0 }

local function Axis(value, negative, positive)
  if math.abs(value) < kDeadZone then value = 0 end
  if negative and not positive then value = -1 end
  if positive and not negative then value = 1 end
  return value
end

function controls.Poll()
  local enter = LuaLib.IsKeyEnterPressed()
  local p = LuaLib.IsKeyPPressed()
  local s = LuaLib.IsKeySPressed()
  local cross = LuaLib.IsCrossPressed()
  local start = LuaLib.IsStartPressed()
  local back = LuaLib.IsSelectPressed()
  local up = LuaLib.IsDupPressed()
  local three = LuaLib.IsKey3Pressed()
  local triangle = LuaLib.IsTrianglePressed()
  local q = LuaLib.IsKeyQPressed()
  -- Alt+Enter is the window's full-screen chord, not the game's Enter: held
  -- with Alt, Enter and the cross it drives through the control map count
  -- for nothing.
  local chord = LuaLib.IsKeyAltDown()
  if chord then
    enter = false
    cross = false
  end
  pressed.start = enter or cross
  pressed.skip = start
  pressed.pause = p or start
  pressed.save = s or back
  pressed.jump = up or cross
  pressed.meadow = three or triangle
  pressed.leave = q or back
  -- The window losing the focus (when the player wants a pause for it)
  -- counts once, on the frame it goes.
  local gone = LuaLib.ExternalNeedForPause()
  pressed.focusLost = gone and not away
  away = gone
  -- Pad A: a cross press that neither of its keys made.
  pressed.padA = cross and not (LuaLib.IsKeyEnterDown() or LuaLib.IsKeySpaceDown())

  local left = LuaLib.IsDleftDown() or LuaLib.IsKeyADown()
  local right = LuaLib.IsDrightDown() or LuaLib.IsKeyDDown()
  moveX = Axis(LuaLib.AxisLeftXValue(), left, right)
  local toward = LuaLib.IsDdownDown() or LuaLib.IsKeySDown()
  local forward = LuaLib.IsDupDown() or LuaLib.IsKeyWDown()
  moveZ = Axis(LuaLib.AxisLeftYValue(), toward, forward)
  keys[1] = Axis(0, LuaLib.IsKeyADown(), LuaLib.IsKeyDDown())
  keys[2] = Axis(0, LuaLib.IsKeySDown(), LuaLib.IsKeyWDown())
  stick[1] = Axis(LuaLib.AxisLeftXValue(), false, false)
  stick[2] = Axis(LuaLib.AxisLeftYValue(), false, false)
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

-- The window has just lost the focus: the game pauses (held keys have ended).
function controls.FocusLost()
  return pressed.focusLost
end

-- S, or the pad's Back (select): save.
function controls.Save()
  return pressed.save
end

-- Up, W, d-pad up, or pad button A: jump.
function controls.Jump()
  return pressed.jump
end

-- 3, or pad button Y (triangle): from the title into the 3D level.
function controls.Meadow()
  return pressed.meadow
end

-- Q, or the pad's Back: leave the paused level (2D or 3D) for the title; at
-- the title, quit.
function controls.Leave()
  return pressed.leave
end

-- The pad's A button alone (not Enter or Space): a second player joins.
function controls.Join()
  return pressed.padA
end

-- The keyboard's own move, x and z (-1..1): A/D across, S/W back and forth.
function controls.KeysMove()
  return keys[1], keys[2]
end

-- The pad's left stick, x and z (-1..1, up is forward), past its dead zone.
function controls.StickMove()
  return stick[1], stick[2]
end

-- -1 (left) .. 1 (right): the d-pad and its keys win over the left stick.
function controls.MoveX()
  return moveX
end

-- -1 (back, towards the camera) .. 1 (forward): d-pad down/up, S/W and the
-- arrows, else the left stick.
function controls.MoveZ()
  return moveZ
end

return controls
