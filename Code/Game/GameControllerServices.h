// What the input code's controllers read of the game: the rumble option, the
// screen, whether the game state lets idle time count, and the language.
// The game registers it at start-up, beside the control-map files.
#pragma once

class ControllerServices;

ControllerServices* GetGameControllerServices();
void RegisterGameControllerServices();
