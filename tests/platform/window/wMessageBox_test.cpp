// Message boxes: the headless answer (default button, text on stderr), the
// scripted responder tests use in place of the screen, and the box that never
// uses a screen.
#include "platform/window/wMessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace wnd;

TEST(MessageBox, HeadlessAnswersWithTheDefaultButtonAndWritesTheBox) {
  const char* previous = getenv("SDL_VIDEODRIVER");
  std::string saved = previous ? previous : "";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  struct Case {
    UINT type;
    int32_t answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONERROR, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_DEFBUTTON3, IDIGNORE},
      {MB_ABORTRETRYIGNORE | MB_ICONWARNING, IDABORT},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_SETFOREGROUND, IDCANCEL},
      {MB_OK | MB_DEFBUTTON3, IDOK},  // no third button: the first
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "Something broke", "Runtime Error", c.type), c.answer) << c.type;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Runtime Error\nSomething broke\n"), std::string::npos) << err;
  }
  if (previous)
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  else
    unsetenv("SDL_VIDEODRIVER");
}

TEST(MessageBox, ScriptAnswersInOrderThenWithDefaults) {
  {
    MessageBoxScript script{IDRETRY, IDABORT};
    EXPECT_EQ(MessageBox(nullptr, "a", "A", MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(MessageBox(nullptr, "b", "B", MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBox(nullptr, "c", "C", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
    ASSERT_EQ(script.Shown().size(), 3u);
    EXPECT_EQ(script.Shown()[1].caption, "B");
    EXPECT_EQ(script.Shown()[1].text, "b");
    EXPECT_EQ(script.Shown()[2].type, MB_ABORTRETRYIGNORE | MB_DEFBUTTON3);
  }
  // Removed with the script: the next box is no longer recorded.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "d", "D", MB_OK), IDOK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("D\nd\n"), std::string::npos);
}

// A program without a window answers the same way, whatever the display.
TEST(MessageBox, OffScreenAnswersByTheScriptElseOnStderr) {
  {
    MessageBoxScript script{IDRETRY};
    EXPECT_EQ(MessageBoxOffScreen("Runtime Error", "a", MB_ABORTRETRYIGNORE), IDRETRY);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].caption, "Runtime Error");
    EXPECT_EQ(script.Shown()[0].text, "a");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxOffScreen("Runtime Error", "b", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
  EXPECT_EQ(MessageBoxOffScreen(nullptr, nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime Error\nb\n[Ignore]\nError\n\n[Cancel]\n");
}

// A long report becomes lines no longer than the box may be wide: broken at
// blanks, a word longer than a line cut, its own line breaks kept.
TEST(MessageBox, LongTextIsWrappedToTheColumns) {
  const struct {
    const char* text;
    size_t columns;
    const char* wrapped;
  } cases[] = {
      {"short", 10, "short"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"exactly nine", 12, "exactly nine"},
      {"/a/very/long/path/name", 8, "/a/very/\nlong/pat\nh/name"},
      {"keep\nmy lines as they are", 11, "keep\nmy lines as\nthey are"},
      {"", 5, ""},
      {"trailing\n", 20, "trailing\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wnd::WrapMessageText(c.text, c.columns), c.wrapped) << c.text;
}

}  // namespace
