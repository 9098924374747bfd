// One process-wide sink, main thread only, like every step it hears.
#include "Code/Game/GameSteps.h"

#include <cstdarg>
#include <cstdio>

namespace {

GameStepSink g_sink = nullptr;
void* g_user = nullptr;

}  // namespace

void SetGameStepSink(GameStepSink sink, void* user) {
  g_sink = sink;
  g_user = user;
}

void GameStep(const char* name) {
  if (g_sink) g_sink(name, g_user);
}

void GameStepF(const char* format, ...) {
  if (!g_sink) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_sink(text, g_user);
}
