-- Quillmoor: the game script the sub-game loads. Its global table holds the
-- phase functions the sub-game calls; the game runs in player 1's phases
-- (slot 1), where the pad queries answer. The game moves from the splash
-- movie to the title, from the title to play, and between play and pause:
--   splash - the splash movie over the whole screen; Escape or the pad's
--            Start skips it; the level loads when it has ended;
--   title  - the level behind the title text; Enter or pad A starts, 3 or
--            pad Y goes to the 3D level instead, Q or pad Back quits;
--   play   - the player runs and jumps, pushes crates (each new touch is a
--            hit: sparks and the bump sound); S or pad Back saves;
--   paused - the world and the music stand still until the pause key again;
--            the window losing the focus pauses too (unless the player's
--            options say not to); Q or pad Back goes back to the title;
--   meadow - the 3D level (q3_game), whose own pause offers Q or pad Back to
--            go back to the title. Pad A there brings in player 2 on the pad
--            and splits the screen; player 1 keeps the keyboard.
local controls = require("qm_controls")
local level = require("qm_level")
local player = require("qm_player")
local fx = require("qm_fx")
local hud = require("qm_hud")
local save = require("qm_save")
local util = require("qm_util")
local game3d = require("q3_game")

local kPlayerSlot = 1
local kViewHeight = 8
-- The 2D view's bottom edge, in world units. The camera's view matrix puts
-- the bottom of the screen at the camera's y - 0.5 whatever the zoom (its
-- visible-area query centres the area on the camera instead), so the camera
-- is placed from the bottom edge.
local kViewBottom = -1
-- The 3D camera the particles are drawn through looks along +z from this far
-- in front of the level's plane, its field of view spanning the 2D view's
-- height there, so that sparks land where the sprites are.
local kSideOnDistance = 16
local kSideOnFov = 2 * math.atan(kViewHeight / 2 / kSideOnDistance)

-- The splash movie ("Videos/splash.wmv"), fitted inside the screen over a
-- quad of background colour 0 (black).
local kSplashMovie = "splash"
local kSplashFit = 0
local kSplashBackground = 0

-- How long the word on a save stays up, in seconds of play.
local kNoticeSeconds = 2

-- The game's state, readable by tests and tools. notice is the text key of
-- what the last save (or the load at start) came to, shown while noticeTime
-- lasts; that runs down in play only. missing, what the level the player
-- last asked for lacked when it failed to load (shown at the title): the 3D
-- level, or with failed2D the 2D level; damaged, true when that was a file
-- there that could not be read; blocked, true when that level (with
-- failed2D, the 2D level) could not start because another level stands.
local game = { state = "none", hits = 0, time = 0, notice = nil, noticeTime = 0 }

Quillmoor = { game = game, meadow = game3d }

-- The camera follows the player until the view's edge meets a wall. The
-- view's width is its height at the screen's shape, read every frame; a view
-- wider than the level stays on the level's middle.
local function FollowCamera()
  local x = player.Position()
  if not x then return end
  local half = camera.getvisiblewidth2d() / 2
  local left, right = level.kLeft + half, level.kRight - half
  if left > right then
    x = (level.kLeft + level.kRight) / 2
  else
    x = math.max(left, math.min(right, x))
  end
  camera.setposition2d(x, kViewBottom + 0.5)
  camera.setposition(util.V3(x, kViewBottom + kViewHeight / 2, -kSideOnDistance))
end

-- Whether the 2D level's file failed its last load: the title then says so
-- rather than load it again every frame (it is tried again when the title
-- comes back from the 3D level or from play).
local lost2D = false

-- Says at the title what the level failed by (nil: nothing to say), or
-- that another level keeps it from starting.
local function Tell(missing, damaged, is2D, blocked)
  game.missing = missing
  game.damaged = missing ~= nil and damaged == true
  game.blocked = missing == nil and blocked == true
  game.failed2D = (missing ~= nil or game.blocked) and is2D == true
end

-- The 2D level and its player, at the save's place when there is one. What
-- the player is told about the save stays up on the title and into play.
-- True when it stands; else false, and, when its file failed it, the file
-- and whether it is there but damaged (nothing of the level left loaded),
-- or nil, false, true when another level stands.
local function Make2D()
  local loaded, missing, damaged, blocked = level.Load()
  lost2D = not loaded and missing ~= nil
  if not loaded then return false, missing, damaged, blocked end
  local saved, word = save.Load()
  if word then
    game.notice = word
    game.noticeTime = kNoticeSeconds
  end
  local made
  if saved then
    game.hits = saved.hits
    made = player.Create(saved.x, saved.y)
  else
    made = player.Create(player.kStartX, player.kStartY)
  end
  if not made then return false end
  -- The level is flat and draws nothing into the depth pass, so depth of
  -- field would take the whole scene (the sparks) for far and blur it: off.
  LuaLib.SetDOFOverride(true)
  camera.setzoom2d(kViewHeight)
  camera.setfov(kSideOnFov)
  FollowCamera()
  return true
end

local function Unload2D()
  player.Destroy()
  level.Unload()
end

-- The same, for the title: when the level's file fails it, or another level
-- stands in its way, the title says so. The 3D level's word that the same
-- level keeps it out stays: it answers the key the player pressed last.
local function Load2D()
  local loaded, missing, damaged, blocked = Make2D()
  local blocked3D = game.blocked and not game.failed2D
  if missing or (blocked and not blocked3D) then
    Tell(missing, damaged, true, blocked)
  elseif loaded and (game.failed2D or game.blocked) then
    Tell(nil)
  end
  return loaded
end

local function Begin()
  Load2D()
  fx.Init()
  hud.Create()
  fx.StartMusic()
  game.state = "title"
end

-- A movie that cannot start leaves no player behind, so the splash then
-- ends on its first frame.
local function StartSplash()
  game.state = "splash"
  LuaLib.PlayMovieFile(kSplashMovie, false, kSplashFit, kSplashBackground)
end

-- The application removes a stopped movie's player within two frames;
-- only then is the splash over.
local function Splash()
  if controls.Skip() then LuaLib.StopMoviePlayback() end
  if LuaLib.MoviePlaybackDone() then
    LuaLib.OnSplashMovieFinished()
    Begin()
  end
end

-- From the title into the 3D level; the title stays when it cannot load,
-- saying what is missing or damaged, or that another level stands.
local function EnterMeadow()
  Unload2D()
  -- The 3D level has depth, so its depth of field is the level's own.
  LuaLib.SetDOFOverride(false)
  local entered, missing, damaged, blocked = game3d.Enter()
  if entered then
    game.state = "meadow"
    Tell(nil)
  else
    if blocked then
      Tell(nil, false, false, true)
    else
      Tell(missing or "?", damaged, false)
    end
    Make2D()
  end
end

local function Meadow(dt)
  if controls.Join() then game3d.Join(2) end
  local moves
  if game3d.Joined(2) then
    moves = { { controls.KeysMove() }, { controls.StickMove() } }
  else
    moves = { { controls.MoveX(), controls.MoveZ() } }
  end
  local pause = controls.Pause() or (controls.FocusLost() and game3d.state == "play")
  if game3d.Advance(dt, pause, controls.Leave(), moves) == "left" then
    Load2D()
    game.state = "title"
  end
end

local function SetPaused(paused)
  LuaLib.SetTimeFactor(paused and 0 or 1)
  fx.PauseMusic(paused)
  game.state = paused and "paused" or "play"
end

-- From the pause back to the title: the level starts over as a new run
-- would find it, at the save's place when there is one.
local function LeavePlay()
  SetPaused(false)
  Unload2D()
  game.hits = 0
  game.time = 0
  game.noticeTime = 0
  Load2D()
  game.state = "title"
end

local function Play(dt)
  if controls.Pause() or controls.FocusLost() then
    SetPaused(true)
    return
  end
  if controls.Save() then
    local x, y = player.Position()
    game.notice = save.Write(x, y, game.hits) and "SavedText" or "SaveFailedText"
    game.noticeTime = kNoticeSeconds
  end
  game.noticeTime = math.max(0, game.noticeTime - dt)
  game.time = game.time + dt
  player.Advance(controls.MoveX(), controls.Jump())
  level.Advance()
  local hits = player.NewHits(game.time)
  for i = 1, #hits do
    game.hits = game.hits + 1
    local px, py = player.Position()
    local cx = level.CratePosition(hits[i])
    local side = cx >= px and 1 or -1
    -- Thrown up and back from the top of the touch: the sprites are drawn
    -- over the particles, which would hide sparks thrown into the player.
    fx.Bump((px + cx) / 2, py + 0.5, -side, 2)
  end
  FollowCamera()
end

local function Advance(dt)
  controls.Poll()
  if game.state == "splash" then
    Splash()
  elseif game.state == "title" then
    -- The world goes on behind the title, and the sprites show it: a
    -- continued game's player, saved standing on a crate that is back at
    -- its start now, comes down in view. A level whose bodies are gone (a
    -- script unloaded it) is loaded again rather than read; one whose file
    -- failed it is not, and Enter starts nothing. Another level a script
    -- left standing is not taken down (the script may still use it): the
    -- level is tried each frame, and starts once that one is gone.
    local alive = level.Alive() and player.Alive()
    if not alive and not lost2D then
      Unload2D()
      alive = Load2D()
    end
    player.Show()
    level.Advance()
    if controls.Start() then
      -- Nothing starts a level that is not there.
      if alive then game.state = "play" end
    elseif controls.Meadow() then
      EnterMeadow()
    elseif controls.Leave() then
      LuaLib.Quit()
    end
  elseif game.state == "meadow" then
    Meadow(dt)
  elseif game.state == "play" then
    Play(dt)
  elseif game.state == "paused" then
    if controls.Leave() then
      LeavePlay()
    elseif controls.Pause() then
      SetPaused(false)
      -- The world steps again in this frame: the player's body takes the
      -- keys held now, not the run it had when the pause was taken.
      player.Advance(controls.MoveX(), controls.Jump())
    else
      -- The world stands and draws its bodies where they are: the picture
      -- takes those places now, so that it does not move on after the
      -- resume.
      player.Show()
      level.Advance()
      FollowCamera()
    end
  end
end

local function Finish()
  if game.state == "none" then return end
  if game.state == "splash" then
    LuaLib.StopMoviePlayback()
    game.state = "none"
    return
  end
  if game.state == "paused" then LuaLib.SetTimeFactor(1) end
  fx.StopMusic()
  hud.Destroy()
  if game.state == "meadow" then
    game3d.Leave()
  else
    Unload2D()
  end
  game.state = "none"
end

local function Nothing() end

Quillmoor.GameStartup = Nothing
Quillmoor.ServerStartup = Nothing
Quillmoor.MachineLocalStartup = Nothing
Quillmoor.PlayerStartup = Nothing
Quillmoor.GameInit = Nothing
Quillmoor.ServerInit = Nothing
Quillmoor.MachineLocalInit = Nothing
Quillmoor.ServerAdvance = Nothing
Quillmoor.MachineLocalAdvance = Nothing
Quillmoor.PreRenderWorld = Nothing
Quillmoor.RenderWorldPostEffect = Nothing
Quillmoor.RenderGui = Nothing
Quillmoor.HandleControlInput = Nothing
Quillmoor.GameShutdown = Nothing
Quillmoor.ServerShutdown = Nothing
Quillmoor.MachineLocalShutdown = Nothing

function Quillmoor.PlayerInit(slot)
  if slot == kPlayerSlot and game.state == "none" then StartSplash() end
end

function Quillmoor.PlayerAdvance(dt, slot)
  if slot == kPlayerSlot then Advance(dt) end
end

function Quillmoor.RenderFullScreenGui()
  if game.state == "meadow" then
    hud.Draw(game3d.state)
  elseif game.state ~= "none" and game.state ~= "splash" then
    hud.Draw(game.state, game.hits, game.noticeTime > 0 and game.notice or nil, game.missing,
      game.damaged, game.failed2D, game.blocked)
  end
end

function Quillmoor.PlayerShutdown(slot)
  if slot == kPlayerSlot then Finish() end
end
