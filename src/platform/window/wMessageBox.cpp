// MessageBoxA over SDL_ShowMessageBox; the responder and the headless answer
// are wMessageBoxAnswer.cpp's.
#include "platform/window/wMessageBox.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/window/wMessageBoxButtons.h"

namespace wnd {
namespace {

bool Headless() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0)) return true;
  return !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY");
}

int32_t ShowWithSdl(const char* text, const char* caption, UINT type) {
  ButtonSet set = ButtonsOf(type);
  int def = DefaultIndex(type, set.count);
  SDL_MessageBoxButtonData buttons[3];
  for (int i = 0; i < set.count; ++i) {
    buttons[i].flags = i == def ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    buttons[i].buttonid = set.ids[i];
    buttons[i].text = set.labels[i];
  }
  Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  switch (type & 0xF0) {
    case MB_ICONERROR: flags |= SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONWARNING: flags |= SDL_MESSAGEBOX_WARNING; break;
    default: flags |= SDL_MESSAGEBOX_INFORMATION; break;
  }
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.title = caption;
  data.message = text;
  data.numbuttons = set.count;
  data.buttons = buttons;
  int pressed = 0;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return 0;
  // Closing the box without a button is the escape answer: Cancel where there is one.
  if (pressed < 0) {
    for (int i = 0; i < set.count; ++i)
      if (set.ids[i] == IDCANCEL) return IDCANCEL;
    return set.ids[def];
  }
  return pressed;
}

}  // namespace

int32_t MessageBox(HWND, const char* text, const char* caption, UINT type) {
  if (!text) text = "";
  if (!caption) caption = "Error";
  int32_t answer;
  if (AnswerFromResponder(caption, text, type, &answer)) return answer;
  if (!Headless()) {
    if (int32_t shown = ShowWithSdl(text, caption, type)) return shown;
  }
  return AnswerOnStderr(caption, text, type);
}

}  // namespace wnd
