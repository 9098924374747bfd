// Message boxes: the headless answer (default button, text on stderr), the
// scripted responder tests use in place of the screen, and the box that never
// uses a screen.
#include "platform/window/wMessageBox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/window/wWindow.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/PollUntil.h"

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

// A process's state letter and parent from /proc; false once it is gone.
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // pid (name) state ppid ...: the name may hold blanks, so read after its ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  return bool(rest >> *state >> *parent);
}

// A running process whose parent is `parent`, or -1.
pid_t ChildOf(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = pid_t(atoi(entry->d_name));
    char state = 0;
    pid_t ppid = 0;
    if (pid > 0 && ReadStat(pid, &state, &ppid) && ppid == parent && state != 'Z') found = pid;
  }
  closedir(proc);
  return found;
}

// True once `pid` has ended; reaped when it is (or has become) this process's child.
bool Ended(pid_t pid) {
  if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
  char state = 0;
  pid_t ppid = 0;
  return !ReadStat(pid, &state, &ppid) || state == 'Z' || state == 'X';
}

// A box on a display runs in a process of its own. A game told to end
// (SIGTERM, or SIGINT from the terminal) while a box is up, its window behind
// the box, ends, and the box's process goes with it rather than staying on the
// screen.
TEST(MessageBoxOnScreen, EndingTheGameLeavesNoProcessOfIt) {
  OwnXServer server(640, 480);
  ASSERT_TRUE(server.Running()) << server.Error();
  // A process left behind comes to this one, so it can be seen and reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t game = fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
      RegisterClass({0, DefWindowProc, nullptr, nullptr, "box-owner"});
      HWND window = CreateWindow(0, "box-owner", "Game", WS_CAPTION | WS_SYSMENU, 0, 0, 320, 200, nullptr);
      if (window) SetWindowPos(window, 10, 10, 326, 229, SWP_SHOWWINDOW);
      MessageBox(window, "The game's data is incomplete", "Game", MB_ABORTRETRYIGNORE | MB_ICONERROR);
      _exit(window ? 0 : 3);
    }
    pid_t box = -1;
    const PollResult shown =
        PollUntil([&] { return (box = ChildOf(game)) > 0 || Ended(game); }, kPollBoundSeconds, 10);
    EXPECT_GT(box, 0) << "no box came up: " << shown;
    if (box > 0) {
      kill(game, signal);
      const PollResult gameEnded = PollUntil([&] { return Ended(game); }, kPollBoundSeconds, 10);
      EXPECT_TRUE(gameEnded.met) << "the game is still running: " << gameEnded;
      if (gameEnded.met) {
        const PollResult boxEnded = PollUntil([&] { return Ended(box); }, kPollBoundSeconds, 10);
        EXPECT_TRUE(boxEnded.met) << "the box's process outlived the game: " << boxEnded;
      }
    }
    for (pid_t left : {game, box})
      if (left > 0 && kill(left, SIGKILL) == 0) waitpid(left, nullptr, 0);
  }
}

}  // namespace
