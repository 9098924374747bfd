-- Texts over the level, looked up in the game's texts: the title and its
-- prompt, the paused notice and the hit count. GUI space runs from 0 at the
-- bottom to 1 at the top, centred on x = 0; its width is the screen's shape
-- (about 1.8 at 16:9, 1.33 at 4:3), read every frame.
local util = require("qm_util")

local hud = {}

local kWhite = 0
local kTitleSize = 0.12
local kLineSize = 0.05
local kSmallSize = 0.035
-- The hit count's left edge lies this far in from the screen's: at x -0.7
-- on a 16:9 screen.
local kHitsInset = 16 / 9 / 2 - 0.7
-- A line of GUI text breaks where it would come this near the screen's
-- sides: at a width of 1.7 on a 16:9 screen.
local kWrapMargin = (16 / 9 - 1.7) / 2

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

-- The pause says how to go on or back to the title. notice: the text key of
-- a word on the last save; hits: the 2D level's count (none in 3D);
-- missing: what the 3D level (with failed2D, the 2D level) lacked, named at
-- the title's top; damaged: true when that is a file there that could not
-- be read, not one that is gone; blocked: the 3D level (with failed2D, the
-- 2D level) cannot start while another level stands.
function hud.Draw(state, hits, notice, missing, damaged, failed2D, blocked)
  if not panel then return end
  gui.drawbegin()
  if state == "title" then
    Text("TitleText", 0, 0.65, kTitleSize, true)
    Text("TitlePrompt", 0, 0.45, kLineSize, true)
    Text("TitleMeadow", 0, 0.37, kLineSize, true)
    Text("TitleQuit", 0, 0.29, kLineSize, true)
    if missing then
      local heading = (failed2D and "Meadow2D" or "Meadow") .. (damaged and "DamagedText" or "MissingText")
      Text(heading, 0, 0.93, kSmallSize, true)
      -- A file name is no text of the game's: drawn as it is, centred, and
      -- broken into lines where it is wider than the screen.
      local wrap = screen.width() - 2 * kWrapMargin
      gui.drawtext(missing, 0, 0, 0.88, 0, 0.88 + kSmallSize, 0, gui.halign_centre, gui.valign_top, wrap)
    elseif blocked then
      Text((failed2D and "Meadow2D" or "Meadow") .. "BlockedText", 0, 0.93, kSmallSize, true)
    elseif notice then
      Text(notice, 0, 0.85, kLineSize, true)
    end
  else
    if hits then Text("HitsText", kHitsInset - screen.width() / 2, 0.95, kLineSize, false, hits) end
    if notice then Text(notice, 0, 0.85, kLineSize, true) end
    if state == "paused" then
      Text("PausedText", 0, 0.6, kTitleSize, true)
      Text("PausedWays", 0, 0.45, kLineSize, true)
    end
  end
  gui.drawend()
end

function hud.Destroy()
  if panel then gui.DestroyMinigameGUI(panel) end
  panel = nil
end

return hud
