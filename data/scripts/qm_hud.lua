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

-- key drawn centred at (x, y) with characters of the given height; number
-- replaces "%s" in the text.
local function Text(key, x, y, size, halign, number)
  panel:DrawText(key, 1, kWhite, util.V2(x, y), util.V2(0, 0), halign, gui.valign_centre, 0, 1.0,
                 util.V2(size, size), number or 0)
end

function hud.Draw(state, hits)
  if not panel then return end
  gui.drawbegin()
  if state == "title" then
    Text("TitleText", 0, 0.65, kTitleSize, gui.halign_centre)
    Text("TitlePrompt", 0, 0.45, kLineSize, gui.halign_centre)
  else
    Text("HitsText", -0.6, 0.92, kLineSize, gui.halign_left, hits)
    if state == "paused" then
      Text("PausedText", 0, 0.6, kTitleSize, gui.halign_centre)
    end
  end
  gui.drawend()
end

function hud.Destroy()
  if panel then gui.DestroyMinigameGUI(panel) end
  panel = nil
end

return hud
