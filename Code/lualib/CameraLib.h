// The camera script library and the view rules it shares with the screen
// library: which player a script's current camera and split-screen cell
// belong to, and the cell's extent.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class Screen;

// The player index (0..3) whose camera and split-screen cell are a script's
// own: the current slot's player; the server slot and the machine-local
// slots take the first active player, and 0 stands in when even that names
// no player (or there is no Lua sub-game).
int32_t ScriptCurrentPlayer();
// The split-screen mode and player count of the current sub-game (0 and 1 without one).
int32_t ScriptSplitScreenMode();
int32_t ScriptPlayerCount();
// The game's screen, or a 640 x 480 one before the game has made it.
const Screen& ScriptScreen();
// The split-screen cell of the player in the current split-screen mode.
void ScriptCellExtent(fRect& out, int32_t player);
