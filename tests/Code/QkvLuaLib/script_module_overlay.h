// The sub-game's script module as the overlay holds it, shared by the LuaLib
// game fixture and the frame benchmark: a "VRAX:LuaModule:lua" block
// ({three words, its length, the text}) under the symbol the sub-game's
// description names, added to the first part of an overlay.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

// Phase functions the sub-game calls; every one must exist.
inline const char* const kQuietPhases =
    "Quillmoor = {}\n"
    "for _, name in ipairs({'GameStartup', 'ServerStartup', 'MachineLocalStartup', 'PlayerStartup', 'GameInit',\n"
    "    'ServerInit', 'MachineLocalInit', 'PlayerInit', 'PlayerAdvance', 'ServerAdvance', 'MachineLocalAdvance',\n"
    "    'PreRenderWorld', 'RenderWorldPostEffect', 'RenderGui', 'RenderFullScreenGui', 'HandleControlInput',\n"
    "    'GameShutdown', 'ServerShutdown', 'MachineLocalShutdown', 'PlayerShutdown'}) do\n"
    "  Quillmoor[name] = function() end\n"
    "end\n";

// Adds the module text (kQuietPhases followed by the script) to the overlay.
inline void AddQuillmoorModule(overlaywriter::Overlay& overlay, const std::string& script) {
  using namespace overlaywriter;
  const std::vector<uint8_t> block = LuaModuleBlock(std::string(kQuietPhases) + script);
  overlay.types.push_back({"VRAX:LuaModule:lua", 3});
  const uint32_t symbol = uint32_t(overlay.symbols.size());
  overlay.symbols.push_back({"_quillmoorModule", uint32_t(overlay.types.size() - 1), 0});
  Part& part = overlay.parts[0];
  part.plainGroups[0].blocks.push_back(Block{block, symbol});
  part.definitions.push_back({symbol, uint32_t(part.plainGroups[0].blocks.size() - 1), 0});
}
