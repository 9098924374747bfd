// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), so a test's windows are alone on their screen and a full-screen
// window covers nobody else's. The whole start keeps to one deadline on the
// monotonic clock (a busy machine can take many seconds), well inside the
// test's own limit; a server that exits before taking connections is started
// again within it, one that hangs is not, and the failure quotes what Xvfb
// said. The test fails, naming the package, only where Xvfb cannot be run at
// all: the window tests must not pass by being skipped.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class OwnXServer {
 public:
  // Longer than any start seen on a loaded machine, well inside the test's
  // own limit (600 s), so a server that hangs still fails with its words.
  static constexpr double kStartSeconds = 120;

  // extra: further arguments of Xvfb, such as "-extension GLX" for a server
  // without GLX; startSeconds: the bound on the whole start, every attempt.
  OwnXServer(int width, int height, const std::vector<std::string>& extra = {}, double startSeconds = kStartSeconds) {
    std::vector<std::string> words = {"Xvfb", "-displayfd", "", "-screen", "0",
                                      std::to_string(width) + "x" + std::to_string(height) + "x24",
                                      "-nolisten", "tcp"};
    words.insert(words.end(), extra.begin(), extra.end());
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(startSeconds));
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      bool hung = false;
      const std::string why = Start(words, deadline, startSeconds, hung);
      if (why.empty()) {
        m_error.clear();
        setenv("DISPLAY", m_display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        return;
      }
      m_error += (m_error.empty() ? "" : "; ") + ("attempt " + std::to_string(attempt) + ": " + why);
      // No program, a server that hung (another would likely hang too) or no
      // time left: starting it again cannot help.
      if (m_missing || hung || Clock::now() >= deadline) break;
    }
    m_error = (m_missing ? "Xvfb could not be started: install the Debian package xvfb (scripts/setup installs it): "
                         : "Xvfb could not be started: ") + m_error;
  }
  ~OwnXServer() { Stop(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  bool Running() const { return !m_display.empty(); }
  const std::string& Error() const { return m_error; }
  const std::string& Display() const { return m_display; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kAttempts = 3;
  // How long a server told to end is given before it is killed.
  static constexpr auto kStopGrace = std::chrono::seconds(5);

  // Runs the server once, until the deadline at most; empty when it took
  // connections, else why not (hung: it was still silent at the deadline).
  std::string Start(std::vector<std::string> words, Clock::time_point deadline, double startSeconds, bool& hung) {
    int fds[2];
    if (pipe(fds) != 0) return std::string("no pipe: ") + strerror(errno);
    char errPath[] = "/tmp/ownxserver-XXXXXX";
    const int err = mkstemp(errPath);
    if (err < 0) {
      close(fds[0]);
      close(fds[1]);
      return std::string("no file for its messages: ") + strerror(errno);
    }
    unlink(errPath);
    words[2] = std::to_string(fds[1]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      dup2(err, 2);
      execvp(argv[0], argv.data());
      dprintf(2, "%s: %s\n", argv[0], strerror(errno));
      _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
      close(fds[0]);
      close(err);
      return std::string("fork failed: ") + strerror(errno);
    }
    // The server writes its display number once it takes connections; the
    // pipe closes without one when it exits first. A wait that a signal
    // interrupts goes on to the same deadline.
    std::string number;
    bool ended = false;
    while (!ended) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p = {fds[0], POLLIN, 0};
      const int ready = poll(&p, 1, int(left < INT_MAX ? left : INT_MAX));
      if ((ready < 0 && errno == EINTR) || ready == 0) continue;
      char c = 0;
      const ssize_t got = ready > 0 ? read(fds[0], &c, 1) : -1;
      if (got < 0 && errno == EINTR) continue;
      if (got == 1 && c != '\n') number += c;
      else ended = true;
    }
    close(fds[0]);
    if (ended && !number.empty()) {
      close(err);
      m_display = ":" + number;
      return {};
    }
    hung = !ended;
    const int status = Stop();
    std::string said = Said(err);
    close(err);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && said.find(words[0] + ": ") == 0) m_missing = true;
    char bound[32];
    snprintf(bound, sizeof bound, "%g", startSeconds);
    std::string why = hung ? std::string("no display number within the start's ") + bound + " s"
                           : WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                           : WIFSIGNALED(status) ? "it was ended by signal " + std::to_string(WTERMSIG(status))
                                                 : "it closed its display pipe";
    if (!said.empty()) why += ", saying: " + said;
    return why;
  }

  // Ends the server (if it still runs) and answers its wait status. One that
  // does not end when told (a hung one may not) is killed.
  int Stop() {
    int status = 0;
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      const Clock::time_point killAt = Clock::now() + kStopGrace;
      bool killed = false;
      for (;;) {
        const pid_t got = waitpid(m_pid, &status, killed ? 0 : WNOHANG);
        if (got == m_pid || (got < 0 && errno != EINTR)) break;
        if (got == 0 && Clock::now() >= killAt) {
          kill(m_pid, SIGKILL);
          killed = true;
        } else if (got == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    m_pid = -1;
    m_display.clear();
    return status;
  }

  // The last lines the server wrote to its standard error, on one line.
  static std::string Said(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    for (char& c : text)
      if (c == '\n') c = ' ';
    return text;
  }

  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
  bool m_missing = false;
};
