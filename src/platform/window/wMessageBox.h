// Message boxes: MessageBoxA's types and answers over SDL_ShowMessageBox.
// Headless (no display, or SDL_VIDEODRIVER=dummy) a box writes its caption and
// text to stderr and answers with its default button. Tests install a
// responder (MessageBoxScript) that answers in their place. MessageBoxOffScreen
// is the box without SDL, for programs that open no window.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace wnd {

// Button sets (low 4 bits), icons and default buttons, with MessageBoxA's values.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_SETFOREGROUND = 0x10000;

constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// Shows a modal box and returns the button pressed (IDOK...), or 0 on failure.
int32_t MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// The responder's answer, else MessageBox's headless answer, never a screen.
int32_t MessageBoxOffScreen(const char* caption, const char* text, UINT type);

// The text broken into lines of at most `columns` characters, at the last
// blank that keeps a line short enough (a word longer than a line is cut);
// the box on screen shows it so, never wider than the screen.
std::string WrapMessageText(const std::string& text, size_t columns);

// The answer a box of this type gives when nobody presses a button.
int32_t MessageBoxDefaultAnswer(UINT type);

// Answers in place of the screen. Returns the previous responder (null: none).
using MessageBoxResponder = int32_t (*)(void* context, const char* caption, const char* text, UINT type);
void SetMessageBoxResponder(MessageBoxResponder responder, void* context);

// A scripted responder for tests: answers the boxes in order with the given
// buttons (the default button once they run out) and records every box.
class MessageBoxScript {
 public:
  struct Box {
    std::string caption;
    std::string text;
    UINT type;
  };
  explicit MessageBoxScript(std::initializer_list<int32_t> answers = {});
  ~MessageBoxScript();
  MessageBoxScript(const MessageBoxScript&) = delete;
  MessageBoxScript& operator=(const MessageBoxScript&) = delete;

  const std::vector<Box>& Shown() const { return m_shown; }

 private:
  static int32_t Respond(void* context, const char* caption, const char* text, UINT type);
  std::vector<int32_t> m_answers;
  size_t m_next = 0;
  std::vector<Box> m_shown;
};

}  // namespace wnd
