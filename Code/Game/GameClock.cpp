// The replaceable source of the game clock.
#include "Code/Game/GameClock.h"

#include "Code/Game/GameManager.h"

namespace {
GameClockSource g_source = &GameManager::GetClock;
}

uint64_t GameClock() { return g_source(); }

void SetGameClockSource(GameClockSource source) { g_source = source ? source : &GameManager::GetClock; }
