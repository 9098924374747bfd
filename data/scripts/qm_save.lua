-- Progress through the save system. Working snapshot 1 carries the player's
-- position (vaveX, vaveY) and the number of hits (collectables); saving copies
-- it into stored slot 0 and writes the save file. The level name marks a
-- stored slot as this game's. A loaded save is hostile until checked: a save
-- without this game's progress counts as unreadable (its file is kept beside
-- the next save), and a place outside the level gives way to the level's
-- start; either way the player is told once, in the game's words.
local level = require("qm_level")
local player = require("qm_player")

local save = {}

local kWorking = 1
local kSlot = 0
local kTag = "Quillmoor"
-- The player's centre stays between the walls' inner faces and above the
-- ground's top (y = 0); no jump takes it this high.
local kHighest = 16

local told = false

-- The word for the player (a text key), the first time there is one.
local function Once(word)
  if not word or told then return nil end
  told = true
  return word
end

local function Finite(v)
  return type(v) == "number" and v == v and v > -math.huge and v < math.huge
end

-- The saved place and hits as the level can take them; true when a value
-- had to give way.
local function Checked(t)
  local x, y, hits = t.vaveX, t.vaveY, t.collectables
  local moved = false
  if not (Finite(x) and Finite(y) and x >= level.kLeft and x <= level.kRight and y >= 0 and y <= kHighest) then
    x, y, moved = player.kStartX, player.kStartY, true
  end
  -- A centre within half the player's side of a wall or the ground (the
  -- physics lets bodies sink a little) comes back just clear of it; the
  -- crates are back at their start whatever place was saved, so a place
  -- among them comes back beside them.
  local half = player.kSize / 2
  x = math.max(level.kLeft + half, math.min(level.kRight - half, x))
  y = math.max(half, y)
  x = level.ClearOfCrateStarts(x, y, half)
  if not (Finite(hits) and hits >= 0 and hits == math.floor(hits)) then
    hits, moved = 0, true
  end
  return { x = x, y = y, hits = hits }, moved
end

-- The saved progress {x, y, hits}, or nil when the loaded save holds none;
-- then, once, the text key of what the player is told about the save.
function save.Load()
  LuaLib.QKLoadSnapshot(kWorking, kSlot)
  local t = LuaLib.QKGetSnapshot(kWorking)
  if not (t.bUsed and t.sCurLevel == kTag) then
    local unreadable = LuaLib.QKKeepUnreadableSave() or LuaLib.QKSaveLoadState() == "unreadable"
    return nil, Once(unreadable and "SaveUnreadableText")
  end
  local progress, moved = Checked(t)
  return progress, Once(moved and "SaveMovedText")
end

-- True when the save file was written.
function save.Write(x, y, hits)
  LuaLib.QKInitSnapshot(kWorking, kTag, x, y)
  local t = LuaLib.QKGetSnapshot(kWorking)
  t.collectables = hits
  if not LuaLib.QKSetSnapshot(kWorking, t) then return false end
  LuaLib.QKSaveSnapshot(kWorking, kSlot)
  return LuaLib.QKAutosave() == true
end

return save
