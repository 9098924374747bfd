// What the end-to-end tests give the game to run without the content pack: a
// small window's settings and a sub-game module whose callbacks do nothing
// (without one the game stops on its first frames, as a damaged install
// should), written into a GameRun's data copy.
#pragma once
#include <map>
#include <string>

#include "tests/support/GameRun.h"

// The Lua source of the sub-game module; extra is appended (more callbacks).
std::string IdleSubGameScript(const std::string& extra = "");
// config.xml (width x height) when missing, and the module overlay.
void PrepareIdleGame(GameRun& run, int width, int height, const std::string& extra = "");

// Fails the test when the run's error output holds a sanitizer's report.
void ExpectNoSanitizerReport(const GameRun& run);

// The work counts the run's step log ends with ("Count <Name> <n>"), by name.
std::map<std::string, unsigned long long> WorkCounts(const GameRun& run);

// Fails the test unless the run's saved frame matches the image of that name
// in tests/e2e/golden (within the compilers' float rounding at edges).
void ExpectFrameMatches(const GameRun& run, const char* golden);

// The content pack's game opens with its splash movie. Escape (the start
// button) at frame 20, when the sub-game reads its controls, skips it; the
// title is then up from frame 24, kSplashFrames later than a game without the
// splash would show it, and scripted frames after the skip count from there.
extern const char kSkipSplash[];
constexpr int kSplashFrames = 14;
