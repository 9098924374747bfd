// What the end-to-end tests give the game to run without the content pack: a
// small window's settings and a sub-game module whose callbacks do nothing
// (without one the game stops on its first frames, as a damaged install
// should), written into a GameRun's data copy.
#pragma once
#include <string>

#include "tests/support/GameRun.h"

// The Lua source of the sub-game module; extra is appended (more callbacks).
std::string IdleSubGameScript(const std::string& extra = "");
// config.xml (width x height) when missing, and the module overlay.
void PrepareIdleGame(GameRun& run, int width, int height, const std::string& extra = "");

// Fails the test when the run's error output holds a sanitizer's report.
void ExpectNoSanitizerReport(const GameRun& run);
