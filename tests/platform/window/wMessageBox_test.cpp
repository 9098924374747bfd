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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/window/wWindow.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/PollUntil.h"
#include "tests/support/XwdImage.h"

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

// A child of this process that is waited for once, its wait status kept.
struct Child {
  pid_t pid = -1;
  bool ended = false;
  int status = 0;

  // True once it has ended; false while it runs, or when it is no child of ours.
  bool Ended() {
    if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return ended;
  }
  bool KilledBy(int signal) const { return ended && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  void EndIfLeft() {
    if (pid > 0 && !ended && kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
    ended = true;
  }
};

std::ostream& operator<<(std::ostream& out, const Child& c) {
  if (!c.ended) return out << "running";
  if (WIFSIGNALED(c.status)) return out << "ended by " << strsignal(WTERMSIG(c.status));
  return out << "exited with " << WEXITSTATUS(c.status);
}

// A font folder for the test's own X server. Xvfb alone has only "fixed",
// whose width is semicondensed, and SDL's box asks for a medium, roman,
// normal-width 12-point font: without one the box cannot come up and the game
// answers on stderr. One small bitmap font (a block for every printable
// character) under that name, in the character sets of UTF-8 and C locales.
class BoxFonts {
 public:
  BoxFonts() {
    std::string folder = (std::filesystem::temp_directory_path() / "box-fonts-XXXXXX").string();
    if (!mkdtemp(folder.data())) return;
    m_folder = folder;
    const char* const sets[] = {"iso10646-1", "iso8859-1"};
    std::ofstream list(m_folder + "/fonts.dir");
    list << std::size(sets) << "\n";
    for (const char* set : sets) {
      const std::string name = std::string("-test-box-medium-r-normal--13-120-75-75-p-80-") + set;
      const std::string file = std::string("box-") + set + ".bdf";
      list << file << " " << name << "\n";
      std::ofstream bdf(m_folder + "/" + file);
      bdf << "STARTFONT 2.1\nFONT " << name << "\nSIZE 12 75 75\nFONTBOUNDINGBOX 8 13 0 -2\n"
          << "STARTPROPERTIES 2\nFONT_ASCENT 11\nFONT_DESCENT 2\nENDPROPERTIES\nCHARS 95\n";
      for (int c = ' '; c <= '~'; ++c) {
        bdf << "STARTCHAR c" << c << "\nENCODING " << c << "\nSWIDTH 480 0\nDWIDTH 8 0\nBBX 8 13 0 -2\nBITMAP\n";
        for (int row = 0; row < 13; ++row) bdf << (c == ' ' || row >= 11 ? "00\n" : "7E\n");
        bdf << "ENDCHAR\n";
      }
      bdf << "ENDFONT\n";
      m_written = m_written && bool(bdf.flush());
    }
    m_written = m_written && bool(list.flush());
  }
  ~BoxFonts() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  BoxFonts(const BoxFonts&) = delete;
  BoxFonts& operator=(const BoxFonts&) = delete;

  bool Written() const { return !m_folder.empty() && m_written; }
  // Xvfb's font path: this folder, then the server's own fonts.
  std::string FontPath() const { return m_folder + ",built-ins"; }

 private:
  std::string m_folder;
  bool m_written = true;
};

// The game's window in the top left corner of the screen; the box, which has
// no owner on the screen, comes up in the middle, clear of it.
constexpr int kGameWidth = 166, kGameHeight = 129;

// Pixels of the screen that differ from the empty screen, beyond the game's
// window (and a margin round it for its frame).
size_t ShownBesideTheGame(const XwdImage& screen, const XwdImage& empty) {
  if (screen.rgba.size() != empty.rgba.size()) return 0;
  size_t shown = 0;
  for (uint32_t y = 0; y < screen.height; ++y)
    for (uint32_t x = 0; x < screen.width; ++x) {
      if (x < kGameWidth + 8 && y < kGameHeight + 8) continue;
      const size_t at = (size_t(y) * screen.width + x) * 4;
      if (!std::equal(&screen.rgba[at], &screen.rgba[at + 3], &empty.rgba[at])) ++shown;
    }
  return shown;
}

// A box on a display runs in a process of its own. A game told to end
// (SIGTERM, or SIGINT from the terminal) while a box is up, its window behind
// the box, ends, and the box's process goes with it rather than staying on the
// screen. What the screen shows tells when the box is up and when it has
// gone, however long either takes.
TEST(MessageBoxOnScreen, EndingTheGameLeavesNoProcessOfIt) {
  BoxFonts fonts;
  ASSERT_TRUE(fonts.Written());
  OwnXServer server(640, 480, {"-fp", fonts.FontPath()});
  ASSERT_TRUE(server.Running()) << server.Error();
  const std::string shoot = "xwd -silent -root -display '" + server.Display() + "'";
  std::string error;
  XwdImage empty, screen;
  ASSERT_TRUE(CaptureXwd(shoot, &empty, &error)) << error;
  const auto look = [&] {
    error.clear();
    return CaptureXwd(shoot, &screen, &error);
  };
  // Far fewer than a box's pixels, more than a pointer's.
  const size_t kBoxPixels = 1000;
  // A process left behind comes to this one, so it can be seen and reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Child game;
    game.pid = fork();
    ASSERT_GE(game.pid, 0);
    if (game.pid == 0) {
      RegisterClass({0, DefWindowProc, nullptr, nullptr, "box-owner"});
      HWND window = CreateWindow(0, "box-owner", "Game", WS_CAPTION | WS_SYSMENU, 0, 0, 160, 100, nullptr);
      if (window) SetWindowPos(window, 0, 0, kGameWidth, kGameHeight, SWP_SHOWWINDOW);
      MessageBox(window, "The game's data is incomplete", "Game", MB_ABORTRETRYIGNORE | MB_ICONERROR);
      _exit(window ? 0 : 3);
    }
    const PollResult shown = PollUntil(
        [&] { return (look() && ShownBesideTheGame(screen, empty) >= kBoxPixels) || game.Ended(); },
        kPollBoundSeconds, 20);
    Child box;
    if (shown.met && !game.Ended()) {
      // With its box on the screen, the game's one child is the box's process.
      box.pid = ChildOf(game.pid);
      EXPECT_GT(box.pid, 0) << "a box is on the screen, but the game has no process of it";
      kill(game.pid, signal);
      const PollResult gameEnded = PollUntil([&] { return game.Ended(); }, kPollBoundSeconds, 10);
      EXPECT_TRUE(game.KilledBy(signal)) << "the game, told to end: " << game << ", " << gameEnded;
      // Once the game has ended, what it left is this process's child.
      if (game.ended && box.pid > 0) {
        const PollResult boxEnded = PollUntil([&] { return box.Ended(); }, kPollBoundSeconds, 10);
        EXPECT_TRUE(box.ended) << "the box's process outlived the game: " << boxEnded;
      }
    } else {
      // A game whose box fails answers on stderr and goes on.
      ADD_FAILURE() << "no box came up; the game: " << game << ", " << shown << " " << error;
    }
    game.EndIfLeft();
    box.EndIfLeft();
    // Nothing of the game stays on the screen, and the next round starts from an empty one.
    const PollResult cleared = PollUntil([&] { return look() && screen.rgba == empty.rgba; }, kPollBoundSeconds, 20);
    EXPECT_TRUE(cleared.met) << "the screen still shows the game or its box: " << cleared << " " << error;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
