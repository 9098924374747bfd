// The game's step log: the application object and the game manager name each
// start-up, shut-down and per-frame step as they run it, whether the module
// behind the step exists yet or not. Nothing listens in a normal run; tests
// and the program's step-log option attach one sink and compare orders.
#pragma once

typedef void (*GameStepSink)(const char* name, void* user);

// Null detaches.
void SetGameStepSink(GameStepSink sink, void* user);
void GameStep(const char* name);
// A step whose arguments belong to its name ("ScreenFader::FadeOut -1").
void GameStepF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The step of deleting an owned object: named, deleted (null is fine), cleared.
template <typename T>
void GameStepDelete(const char* name, T*& owned) {
  GameStep(name);
  delete owned;
  owned = nullptr;
}
