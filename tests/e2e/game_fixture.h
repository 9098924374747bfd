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

// Fails the test when the run's error output holds a sanitizer's report, or
// when the run was to draw on the OpenGL device and drew on the software one.
void ExpectCleanRun(const GameRun& run);

// Whether this test program's runs draw on the OpenGL device
// (QUENDRICK_D3D9_DEVICE=opengl, set by the test's registration). Such a
// program skips every test where no OpenGL 3.3 core context can be made.
bool OnOpenGLDevice();

// The work counts the run's step log ends with ("Count <Name> <n>"), by name.
std::map<std::string, unsigned long long> WorkCounts(const GameRun& run);

// How far a frame drawn on the OpenGL device may stray from the software
// device's golden: no channel differs by more than `channel` on at least
// `share` of the pixels.
struct GLFrameTolerance {
  int channel = 2;
  double share = 0.995;
};

// Whether the run's saved frame matches the image of that name in
// tests/e2e/golden: on the software device within the compilers' float
// rounding at edges; on the OpenGL device within `gl`. *why says how it
// differs when it does not.
bool FrameMatches(const GameRun& run, const char* golden, GLFrameTolerance gl = {}, std::string* why = nullptr);
// Fails the test unless it does.
void ExpectFrameMatches(const GameRun& run, const char* golden, GLFrameTolerance gl = {});

// The content pack's game opens with its splash movie. Escape (the start
// button) at frame 20, when the sub-game reads its controls, skips it; the
// title is then up from frame 24, kSplashFrames later than a game without the
// splash would show it, and scripted frames after the skip count from there.
extern const char kSkipSplash[];
constexpr int kSplashFrames = 14;
