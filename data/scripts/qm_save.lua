-- Progress through the save system. Working snapshot 1 carries the player's
-- position (vaveX, vaveY) and the number of hits (collectables); saving copies
-- it into stored slot 0 and writes the save file. The level name marks a
-- stored slot as this game's.
local save = {}

local kWorking = 1
local kSlot = 0
local kTag = "Quillmoor"

-- The saved progress {x, y, hits}, or nil when the loaded save holds none.
function save.Load()
  LuaLib.QKLoadSnapshot(kWorking, kSlot)
  local t = LuaLib.QKGetSnapshot(kWorking)
  if t.bUsed and t.sCurLevel == kTag then
    return { x = t.vaveX, y = t.vaveY, hits = t.collectables }
  end
  return nil
end

-- True when the save file was written.
function save.Write(x, y, hits)
  LuaLib.QKInitSnapshot(kWorking, kTag, x, y)
  local t = LuaLib.QKGetSnapshot(kWorking)
  t.collectables = hits
  LuaLib.QKSetSnapshot(kWorking, t)
  LuaLib.QKSaveSnapshot(kWorking, kSlot)
  return LuaLib.QKAutosave() == true
end

return save
