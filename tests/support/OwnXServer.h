// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), so a test's windows are alone on their screen and a full-screen
// window covers nobody else's. The test fails, naming the package, where Xvfb
// is not installed: the window tests must not pass by being skipped.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class OwnXServer {
 public:
  // extra: further arguments of Xvfb, such as "-extension GLX" for a server without GLX.
  OwnXServer(int width, int height, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) {
      m_error = "no pipe for Xvfb";
      return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
      words.insert(words.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    while (m_pid > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      int status = 0;
      if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
      }
      m_pid = -1;
      m_error = "Xvfb could not be started: install the Debian package xvfb (scripts/setup installs it)";
      return;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  ~OwnXServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  bool Running() const { return !m_display.empty(); }
  const std::string& Error() const { return m_error; }
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};
