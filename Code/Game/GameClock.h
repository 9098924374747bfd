// The game's microsecond clock as the sub-game's timer and the message post
// read it: the game manager's clock unless another source is put in its
// place (a replay, or a test that steps time by hand).
#pragma once
#include <cstdint>

using GameClockSource = uint64_t (*)();
uint64_t GameClock();
// Null puts the game manager's clock back.
void SetGameClockSource(GameClockSource source);
