// MessageBoxA over SDL_ShowMessageBox, with a headless answer and a test responder.
#include "platform/window/wMessageBox.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wnd {
namespace {

struct ButtonSet {
  int count;
  int32_t ids[3];
  const char* labels[3];
};

ButtonSet ButtonsOf(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {2, {IDOK, IDCANCEL}, {"OK", "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {3, {IDABORT, IDRETRY, IDIGNORE}, {"Abort", "Retry", "Ignore"}};
    case MB_YESNOCANCEL: return {3, {IDYES, IDNO, IDCANCEL}, {"Yes", "No", "Cancel"}};
    case MB_YESNO: return {2, {IDYES, IDNO}, {"Yes", "No"}};
    case MB_RETRYCANCEL: return {2, {IDRETRY, IDCANCEL}, {"Retry", "Cancel"}};
    default: return {1, {IDOK}, {"OK"}};
  }
}

int DefaultIndex(UINT type, int count) {
  int index = int((type >> 8) & 0xF);
  return index < count ? index : 0;
}

const char* LabelOf(int32_t id) {
  static const char* const labels[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  return id >= 0 && id <= IDNO ? labels[id] : "";
}

bool Headless() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0)) return true;
  return !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY");
}

std::mutex g_responderLock;
MessageBoxResponder g_responder = nullptr;
void* g_responderContext = nullptr;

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

int32_t MessageBoxDefaultAnswer(UINT type) {
  ButtonSet set = ButtonsOf(type);
  return set.ids[DefaultIndex(type, set.count)];
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* context) {
  std::lock_guard<std::mutex> hold(g_responderLock);
  g_responder = responder;
  g_responderContext = context;
}

int32_t MessageBox(HWND, const char* text, const char* caption, UINT type) {
  if (!text) text = "";
  if (!caption) caption = "Error";
  MessageBoxResponder responder;
  void* context;
  {
    std::lock_guard<std::mutex> hold(g_responderLock);
    responder = g_responder;
    context = g_responderContext;
  }
  if (responder) return responder(context, caption, text, type);
  if (!Headless()) {
    if (int32_t answer = ShowWithSdl(text, caption, type)) return answer;
  }
  int32_t answer = MessageBoxDefaultAnswer(type);
  fprintf(stderr, "%s\n%s\n[%s]\n", caption, text, LabelOf(answer));
  fflush(stderr);
  return answer;
}

MessageBoxScript::MessageBoxScript(std::initializer_list<int32_t> answers) : m_answers(answers) {
  SetMessageBoxResponder(&MessageBoxScript::Respond, this);
}

MessageBoxScript::~MessageBoxScript() { SetMessageBoxResponder(nullptr, nullptr); }

int32_t MessageBoxScript::Respond(void* context, const char* caption, const char* text, UINT type) {
  auto* self = static_cast<MessageBoxScript*>(context);
  self->m_shown.push_back({caption, text, type});
  if (self->m_next < self->m_answers.size()) return self->m_answers[self->m_next++];
  return MessageBoxDefaultAnswer(type);
}

}  // namespace wnd
