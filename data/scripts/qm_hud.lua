-- Texts over the level, looked up in the game's texts: the title and its
-- prompt, the paused notice and the hit count. GUI space runs from 0 at the
-- bottom to 1 at the top, centred on x = 0.
local util = require("qm_util")

local hud = {}

local kWhite = 0
local kTitleSize = 0.12
local kLineSize = 0.05

local panel

function hud.Create()
  panel = gui.CreateMinigameGUI()
end

-- The text of key with characters of the given height, its top left corner
-- at (x, y), or centred on (x, y); number takes the place of the text's
-- placeholder. The block is placed here from its measured size and drawn
-- with alignment codes 0 (left, top), the one pair the gui library and the
-- GUI's text layout agree on.
local function Text(key, x, y, size, centred, number)
  local charSize = util.V2(size, size)
  if centred then
    local extent = panel:CalcTextSize(key, 1, 0, charSize)
    x = x - util.X(extent) / 2
    y = y + util.Y(extent) / 2
  end
  local at = util.V2(x, y)
  panel:DrawText(key, 1, kWhite, at, at, 0, 0, 0, 1.0, charSize, number or 0)
end

-- Without a hit count (the 3D level) the pause also says how to go on or
-- back to the title. notice: the text key of a word on the last save.
function hud.Draw(state, hits, notice)
  if not panel then return end
  gui.drawbegin()
  if state == "title" then
    Text("TitleText", 0, 0.65, kTitleSize, true)
    Text("TitlePrompt", 0, 0.45, kLineSize, true)
    Text("TitleMeadow", 0, 0.37, kLineSize, true)
    Text("TitleQuit", 0, 0.29, kLineSize, true)
    if notice then Text(notice, 0, 0.85, kLineSize, true) end
  else
    if hits then Text("HitsText", -0.7, 0.95, kLineSize, false, hits) end
    if notice then Text(notice, 0, 0.85, kLineSize, true) end
    if state == "paused" then
      Text("PausedText", 0, 0.6, kTitleSize, true)
      if not hits then Text("PausedMeadow", 0, 0.45, kLineSize, true) end
    end
  end
  gui.drawend()
end

function hud.Destroy()
  if panel then gui.DestroyMinigameGUI(panel) end
  panel = nil
end

return hud
