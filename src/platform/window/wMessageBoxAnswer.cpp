// Message boxes without a screen: button sets, the default answer, the test
// responder (MessageBoxScript) and the headless answer on stderr. Nothing here
// touches SDL, so a program that only reports links no window library.
#include <cstdio>
#include <mutex>

#include "platform/window/wMessageBoxButtons.h"

namespace wnd {
namespace {

const char* LabelOf(int32_t id) {
  static const char* const labels[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  return id >= 0 && id <= IDNO ? labels[id] : "";
}

std::mutex g_responderLock;
MessageBoxResponder g_responder = nullptr;
void* g_responderContext = nullptr;

}  // namespace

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

int32_t MessageBoxDefaultAnswer(UINT type) {
  ButtonSet set = ButtonsOf(type);
  return set.ids[DefaultIndex(type, set.count)];
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* context) {
  std::lock_guard<std::mutex> hold(g_responderLock);
  g_responder = responder;
  g_responderContext = context;
}

bool AnswerFromResponder(const char* caption, const char* text, UINT type, int32_t* answer) {
  MessageBoxResponder responder;
  void* context;
  {
    std::lock_guard<std::mutex> hold(g_responderLock);
    responder = g_responder;
    context = g_responderContext;
  }
  if (!responder) return false;
  *answer = responder(context, caption, text, type);
  return true;
}

int32_t AnswerOnStderr(const char* caption, const char* text, UINT type) {
  int32_t answer = MessageBoxDefaultAnswer(type);
  fprintf(stderr, "%s\n%s\n[%s]\n", caption, text, LabelOf(answer));
  fflush(stderr);
  return answer;
}

int32_t MessageBoxOffScreen(const char* caption, const char* text, UINT type) {
  if (!text) text = "";
  if (!caption) caption = "Error";
  int32_t answer;
  if (AnswerFromResponder(caption, text, type, &answer)) return answer;
  return AnswerOnStderr(caption, text, type);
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
