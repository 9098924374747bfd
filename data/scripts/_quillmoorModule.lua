-- The sub-game's script module: the game table "Quillmoor" and its phase
-- functions, which the game calls by name each frame. A placeholder until
-- the sub-game's own scripts replace it: every phase exists and does nothing.
Quillmoor = {}

local phases = {
  "GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup",
  "GameInit", "ServerInit", "MachineLocalInit", "PlayerInit",
  "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
  "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui",
  "HandleControlInput",
  "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown",
}
for _, name in ipairs(phases) do
  Quillmoor[name] = function() end
end
