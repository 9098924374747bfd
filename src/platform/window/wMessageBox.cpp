// MessageBoxA over SDL_ShowMessageBox; the responder and the headless answer
// are wMessageBoxAnswer.cpp's.
#include "platform/window/wMessageBox.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/window/wMessageBoxButtons.h"

namespace wnd {
namespace {

bool Headless() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0)) return true;
  return !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY");
}

// SDL shows a box on X from a child process it forks, and waits for it. That
// child must not outlive the game: it holds the game's display connection, so
// the game's window would stay on the screen with it. While a box is up, the
// child forked by the box's thread asks to be killed when the game goes (and
// leaves at once if the game went before it asked), and SIGTERM and SIGINT
// end the game at once: its own quit cannot run while its thread waits on the
// box.
std::mutex g_boxLock;  // one box at a time
std::atomic<bool> g_boxUp{false};
pthread_t g_boxThread;
pid_t g_gamePid = 0;

void OnForkInChild() {
  if (!g_boxUp.load() || !pthread_equal(pthread_self(), g_boxThread)) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_gamePid) _exit(1);
}

class BoxUp {
 public:
  BoxUp() : m_hold(g_boxLock) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &OnForkInChild); });
    g_boxThread = pthread_self();
    g_gamePid = getpid();
    struct sigaction end {};
    end.sa_handler = SIG_DFL;
    sigemptyset(&end.sa_mask);
    sigaction(SIGTERM, &end, &m_previousTerm);
    sigaction(SIGINT, &end, &m_previousInt);
    g_boxUp.store(true);
  }
  ~BoxUp() {
    g_boxUp.store(false);
    sigaction(SIGTERM, &m_previousTerm, nullptr);
    sigaction(SIGINT, &m_previousInt, nullptr);
  }
  BoxUp(const BoxUp&) = delete;
  BoxUp& operator=(const BoxUp&) = delete;

 private:
  std::lock_guard<std::mutex> m_hold;
  struct sigaction m_previousTerm {};
  struct sigaction m_previousInt {};
};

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
  // The box grows to its longest line: keep every line inside the screen,
  // reckoning a character of the box's font at no more than 8 pixels.
  SDL_DisplayMode mode;
  const int screen = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 ? mode.w : 1024;
  const std::string wrapped = WrapMessageText(text, size_t(std::max(40, (screen - 120) / 8)));
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.title = caption;
  data.message = wrapped.c_str();
  data.numbuttons = set.count;
  data.buttons = buttons;
  int pressed = 0;
  {
    BoxUp up;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return 0;
  }
  // Closing the box without a button is the escape answer: Cancel where there is one.
  if (pressed < 0) {
    for (int i = 0; i < set.count; ++i)
      if (set.ids[i] == IDCANCEL) return IDCANCEL;
    return set.ids[def];
  }
  return pressed;
}

}  // namespace

std::string WrapMessageText(const std::string& text, size_t columns) {
  if (columns == 0) return text;
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // One line of the text, broken until every piece fits.
    size_t at = start;
    while (end - at > columns) {
      size_t cut = text.rfind(' ', at + columns);
      if (cut == std::string::npos || cut <= at) {
        out.append(text, at, columns);
        at += columns;
      } else {
        out.append(text, at, cut - at);
        at = cut + 1;
      }
      out += '\n';
    }
    out.append(text, at, end - at);
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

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
