#include "game_fixture.h"

#include <gtest/gtest.h>

#include "tests/Code/Game/overlay_fixture.h"

std::string IdleSubGameScript(const std::string& extra) {
  return R"lua(
Quillmoor = {}
for _, name in ipairs({"GameStartup", "ServerStartup", "MachineLocalStartup", "PlayerStartup", "GameInit",
    "ServerInit", "MachineLocalInit", "PlayerInit", "PlayerAdvance", "ServerAdvance", "MachineLocalAdvance",
    "PreRenderWorld", "RenderWorldPostEffect", "RenderGui", "RenderFullScreenGui", "HandleControlInput",
    "GameShutdown", "ServerShutdown", "MachineLocalShutdown", "PlayerShutdown"}) do
  Quillmoor[name] = function() end
end
)lua" + extra;
}

void PrepareIdleGame(GameRun& run, int width, int height, const std::string& extra) {
  run.WriteConfigIfMissing(width, height);
  WriteModuleOverlay((run.Work() / "_Win32/production/quillmoor").string(),
                     {{"_quillmoorModule", IdleSubGameScript(extra)}});
}

void ExpectNoSanitizerReport(const GameRun& run) {
  const std::string errors = run.Errors();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}
