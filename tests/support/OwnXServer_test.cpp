// The window tests' own X server on a machine where Xvfb is slow, fails once,
// fails every time, never answers or is not there: a stand-in named Xvfb,
// first on PATH, plays each, handing over to the real server where it should
// start.
#include "tests/support/OwnXServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string RealXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/Xvfb";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A folder with a script named Xvfb put first on PATH for the test's life;
// each run of it appends a line to `runs`.
class FakeXvfb {
 public:
  explicit FakeXvfb(const std::string& body) {
    char folder[] = "/tmp/fakexvfb-XXXXXX";
    m_folder = mkdtemp(folder) ? folder : "";
    m_runs = m_folder + "/runs";
    std::ofstream script(m_folder + "/Xvfb");
    script << "#!/bin/sh\necho run >> '" << m_runs << "'\nruns=$(wc -l < '" << m_runs << "')\n" << body << "\n";
    script.close();
    chmod((m_folder + "/Xvfb").c_str(), 0755);
    const char* path = getenv("PATH");
    m_path = path ? path : "";
    setenv("PATH", (m_folder + ":" + m_path).c_str(), 1);
  }
  ~FakeXvfb() {
    setenv("PATH", m_path.c_str(), 1);
    std::remove((m_folder + "/Xvfb").c_str());
    std::remove(m_runs.c_str());
    rmdir(m_folder.c_str());
  }
  int Runs() const {
    std::ifstream in(m_runs);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  std::string m_folder, m_runs, m_path;
};

void Tick(int) {}

// Signals arrive all through the wait, as they do for a test whose process
// has timers or children.
class SignalsMeanwhile {
 public:
  SignalsMeanwhile() {
    struct sigaction action = {};
    action.sa_handler = Tick;  // no SA_RESTART: a wait in progress is interrupted
    sigaction(SIGALRM, &action, &m_old);
    itimerval every = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~SignalsMeanwhile() {
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &m_old, nullptr);
  }

 private:
  struct sigaction m_old;
};

TEST(OwnXServer, AServerThatTakesThirtySecondsToStartIsWaitedForThroughSignals) {
  const std::string real = RealXvfb();
  ASSERT_FALSE(real.empty()) << "Xvfb is not installed: install the Debian package xvfb (scripts/setup installs it)";
  FakeXvfb fake("sleep 30\nexec '" + real + "' \"$@\"");
  SignalsMeanwhile signals;
  OwnXServer server(64, 48);
  ASSERT_TRUE(server.Running()) << server.Error();
  EXPECT_EQ(fake.Runs(), 1);
  EXPECT_EQ(std::string(getenv("DISPLAY")), server.Display());
}

// A server that says something and then never answers, nor ends when told:
// the start ends at its deadline (a short one here), which signals every
// 50 ms do not stretch, kills the server, tries no second one, and quotes
// what the server said.
TEST(OwnXServer, AServerThatNeverAnswersFailsAtTheDeadlineWithItsWords) {
  FakeXvfb fake("trap '' TERM\necho '(II) waiting for a device that never comes' >&2\nexec sleep 600");
  SignalsMeanwhile signals;
  constexpr double kDeadline = 3;
  const auto started = std::chrono::steady_clock::now();
  OwnXServer server(64, 48, {}, kDeadline);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(fake.Runs(), 1) << "a server that hung is started again";
  EXPECT_NE(server.Error().find("waiting for a device that never comes"), std::string::npos) << server.Error();
  EXPECT_NE(server.Error().find("no display number within the start's 3 s"), std::string::npos) << server.Error();
  EXPECT_GE(took, kDeadline);
  // The deadline, the few seconds a server that ignores its ending is given,
  // and a loaded machine's slack: far from the wait of a second try, or of
  // one that signals keep going.
  EXPECT_LT(took, kDeadline + 40) << server.Error();
}

TEST(OwnXServer, AServerThatExitsBeforeTakingConnectionsIsStartedAgain) {
  const std::string real = RealXvfb();
  ASSERT_FALSE(real.empty()) << "Xvfb is not installed: install the Debian package xvfb (scripts/setup installs it)";
  FakeXvfb fake("if [ \"$runs\" -lt 2 ]; then echo '_XSERVTransMakeAllCOTSServerListeners: server already running' >&2; "
                "exit 1; fi\nexec '" + real + "' \"$@\"");
  OwnXServer server(64, 48);
  ASSERT_TRUE(server.Running()) << server.Error();
  EXPECT_EQ(fake.Runs(), 2);
}

TEST(OwnXServer, AFailureQuotesWhatTheServerSaidAndNamesThePackageOnlyWhenItIsMissing) {
  {
    FakeXvfb fake("echo 'Fatal server error:' >&2\necho '(EE) Cannot establish any listening sockets' >&2\nexit 1");
    OwnXServer server(64, 48);
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(fake.Runs(), 3);
    EXPECT_NE(server.Error().find("Cannot establish any listening sockets"), std::string::npos) << server.Error();
    EXPECT_NE(server.Error().find("status 1"), std::string::npos) << server.Error();
    EXPECT_EQ(server.Error().find("install the Debian package"), std::string::npos) << server.Error();
  }
  {
    const char* path = getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", "/nonexistent", 1);
    OwnXServer server(64, 48);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(server.Running());
    EXPECT_NE(server.Error().find("install the Debian package xvfb"), std::string::npos) << server.Error();
    EXPECT_EQ(server.Error().find("attempt 2"), std::string::npos) << server.Error();
  }
}

}  // namespace
