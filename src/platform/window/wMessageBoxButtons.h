// What the two halves of the message box share: a type's buttons and default,
// the test responder's answer and the headless answer on stderr. The box on a
// screen (SDL) is wMessageBox.cpp; everything here works without SDL.
#pragma once
#include <cstdint>

#include "platform/window/wMessageBox.h"

namespace wnd {

struct ButtonSet {
  int count;
  int32_t ids[3];
  const char* labels[3];
};

ButtonSet ButtonsOf(UINT type);
int DefaultIndex(UINT type, int count);

// True, with *answer, when a test responder is installed.
bool AnswerFromResponder(const char* caption, const char* text, UINT type, int32_t* answer);

// Writes the caption, the text and the default button's label; returns that button.
int32_t AnswerOnStderr(const char* caption, const char* text, UINT type);

}  // namespace wnd
