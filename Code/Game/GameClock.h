// The game's microsecond clock as the sub-game's timer and the message post
// read it: the game manager's clock unless another source is put in its
// place (a replay, or a test that steps time by hand).
#pragma once
#include <cstdint>

using GameClockSource = uint64_t (*)();
uint64_t GameClock();
// Null puts the game manager's clock back.
void SetGameClockSource(GameClockSource source);

// A 64-bit microsecond timer over the game clock: elapsed = clock - start.
struct ElapsedTimer {
  uint64_t elapsed = 0;
  uint64_t start = 0;
  void Clear() { elapsed = start = 0; }
  void Start() {
    start = GameClock();
    elapsed = 0;
  }
  void Update() { elapsed = GameClock() - start; }
};
